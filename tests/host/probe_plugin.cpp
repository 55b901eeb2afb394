// A plug-in that makes known callbacks at known moments, so the host tests
// can check what the test host records against what was really sent.
//
// - Entry: asks the version, refuses on 0; before returning, automates
//   (3, 0.25) with its not yet announced effect.
// - processReplacing: copies input to output and, in every block of at least
//   two samples, sends one note-on at frame (size / 2) with note = block number.
// - effProcessEvents: sends the received list straight back to the host.
// - effMainsChanged 1: asks the sample rate; effVendorSpecific answers it.
// - setParameter (i, v): beginEdit (i), automate (i, v), endEdit (i),
//   updateDisplay; getParameter answers the last value set.
// Built once with both entry symbols and once with only main.
#include <cstring>
#include <new>

#include "vst/aeffect.h"

namespace {

struct Probe {
    vst::AEffect effect{};
    vst::HostCallback host = nullptr;
    int block = 0;
    vst::VstIntPtr sampleRate = -1;
    float lastValue = 0.0f;
    vst::VstMidiEvent note{};
    vst::VstEvents list{};
};

Probe* probeOf(vst::AEffect* effect) { return static_cast<Probe*>(effect->object); }

vst::VstIntPtr VST_CALLBACK dispatch(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr value,
                                     void* ptr, float) {
    Probe* probe = probeOf(effect);
    switch (opcode) {
        case vst::effClose:
            delete probe;
            return 1;
        case vst::effMainsChanged:
            if (value) probe->sampleRate = probe->host(effect, vst::audioMasterGetSampleRate, 0, 0, nullptr, 0.0f);
            return 0;
        case vst::effVendorSpecific:
            return probe->sampleRate;
        case vst::effProcessEvents:
            return probe->host(effect, vst::audioMasterProcessEvents, 0, 0, ptr, 0.0f);
        case vst::effGetEffectName:
            std::strcpy(static_cast<char*>(ptr), "Probe");
            return 1;
        default:
            return 0;
    }
}

void VST_CALLBACK processReplacing(vst::AEffect* effect, float** inputs, float** outputs, vst::VstInt32 frames) {
    Probe* probe = probeOf(effect);
    for (int channel = 0; channel < 2; ++channel)
        for (vst::VstInt32 i = 0; i < frames; ++i) outputs[channel][i] = inputs[channel][i];
    if (frames >= 2) {
        probe->note = {};
        probe->note.type = vst::kVstMidiType;
        probe->note.byteSize = sizeof(vst::VstMidiEvent);
        probe->note.deltaFrames = frames / 2;
        probe->note.midiData[0] = static_cast<char>(0x90);
        probe->note.midiData[1] = static_cast<char>(probe->block % 128);
        probe->note.midiData[2] = 100;
        probe->list.numEvents = 1;
        probe->list.events[0] = reinterpret_cast<vst::VstEvent*>(&probe->note);
        probe->host(effect, vst::audioMasterProcessEvents, 0, 0, &probe->list, 0.0f);
    }
    ++probe->block;
}

void VST_CALLBACK setParameter(vst::AEffect* effect, vst::VstInt32 index, float value) {
    Probe* probe = probeOf(effect);
    probe->lastValue = value;
    probe->host(effect, vst::audioMasterBeginEdit, index, 0, nullptr, 0.0f);
    probe->host(effect, vst::audioMasterAutomate, index, 0, nullptr, value);
    probe->host(effect, vst::audioMasterEndEdit, index, 0, nullptr, 0.0f);
    probe->host(effect, vst::audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}

float VST_CALLBACK getParameter(vst::AEffect* effect, vst::VstInt32) { return probeOf(effect)->lastValue; }

vst::AEffect* create(vst::HostCallback host) {
    if (!host || host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    Probe* probe = new (std::nothrow) Probe;
    if (!probe) return nullptr;
    probe->host = host;
    vst::AEffect& effect = probe->effect;
    effect.magic = vst::kEffectMagic;
    effect.dispatcher = dispatch;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.numParams = 4;
    effect.flags = vst::effFlagsCanReplacing;
    effect.object = probe;
    effect.uniqueID = vst::fourCharCode('P', 'r', 'b', 'e');
    effect.processReplacing = processReplacing;
    host(&effect, vst::audioMasterAutomate, 3, 0, nullptr, 0.25f);
    return &effect;
}

}  // namespace

extern "C" {

#ifndef PROBE_LEGACY_ENTRY_ONLY
vst::AEffect* VSTPluginMain(vst::HostCallback host) { return create(host); }
#endif

vst::AEffect* legacyMain(vst::HostCallback host) __asm__("main");
vst::AEffect* legacyMain(vst::HostCallback host) { return create(host); }
}
