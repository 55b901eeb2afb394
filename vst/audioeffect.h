// Base classes of a VST 2.4 plug-in: they own the effect record handed to the
// host, turn the host's dispatcher calls into virtual operations, and wrap the
// host callbacks a plug-in makes.
#pragma once

#include <atomic>

#include "vst/aeffect.h"

namespace vst {

class AudioEffect;

/// Key event passed with effEditKeyDown / effEditKeyUp.
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

/// Base of a plug-in's editor. The plug-in owns it; the host reaches it through
/// the editor opcodes. [user-interface thread] unless stated.
class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;
    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    virtual bool getRect(ERect** rect) {
        *rect = nullptr;
        return false;
    }
    virtual bool open(void* parentWindow) {
        systemWindow = parentWindow;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}
    virtual bool onKeyDown(VstKeyCode&) { return false; }
    virtual bool onKeyUp(VstKeyCode&) { return false; }
    virtual bool setKnobMode(VstInt32) { return false; }

    AudioEffect* getEffect() const { return effect; }

protected:
    AudioEffect* effect;
    /// Also read on the audio thread, where the engine feeds the editor.
    std::atomic<void*> systemWindow{nullptr};
};

/// The plug-in side of the interface. A subclass sets its identity in its
/// constructor and overrides what it implements; the rest answers as an
/// interface-conforming default.
class AudioEffect {
public:
    AudioEffect(HostCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    /// The record the entry point hands to the host.
    AEffect* getAeffect() { return &cEffect; }

    /// [either thread] Turns one host request into the virtual operation.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // ---- state -----------------------------------------------------------
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }

    // ---- processing [audio thread] ----------------------------------------
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;

    // ---- parameters --------------------------------------------------------
    virtual void setParameter(VstInt32, float) {}
    virtual float getParameter(VstInt32) { return 0.0f; }
    /// Sets the parameter, then tells the host that it changed.
    virtual void setParameterAutomated(VstInt32 index, float value);
    virtual void getParameterLabel(VstInt32, char*) {}
    virtual void getParameterDisplay(VstInt32, char*) {}
    virtual void getParameterName(VstInt32, char*) {}

    // ---- programs ----------------------------------------------------------
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(char*) {}
    virtual void getProgramName(char* name) { *name = 0; }

    // ---- setup, for the subclass's constructor -----------------------------
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void canProcessReplacing(bool state = true);
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() const { return editor; }

    // ---- host callbacks ----------------------------------------------------
    /// Asks the host for its rate; a positive answer replaces the stored one.
    virtual float updateSampleRate();
    virtual VstInt32 updateBlockSize();
    float getSampleRate() const { return sampleRate; }
    virtual bool beginEdit(VstInt32 index);
    virtual bool endEdit(VstInt32 index);
    virtual bool updateDisplay();
    HostCallback getHostCallback() const { return audioMaster; }

    // ---- text helpers: at most maxLen characters and a terminator ----------
    static void float2string(float value, char* text, VstInt32 maxLen);
    static void int2string(VstInt32 value, char* text, VstInt32 maxLen);

protected:
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);

    HostCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 numPrograms;
    VstInt32 numParams;
    /// Set on the user-interface thread and, in some plug-ins, by the audio
    /// thread; read on both.
    std::atomic<VstInt32> curProgram{0};
    AEffect cEffect{};
};

/// The 2.x extensions: events, names, capabilities.
class AudioEffectX : public AudioEffect {
public:
    using AudioEffect::AudioEffect;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    /// [audio thread] Events for the coming block; answers 1 when taken.
    virtual VstInt32 processEvents(VstEvents*) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32) { return true; }
    virtual bool getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }
    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    /// 1 yes, -1 no, 0 don't know.
    virtual VstInt32 canDo(char*) { return 0; }
    virtual VstInt32 getPlugCategory() { return kPlugCategUnknown; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstInt32 getGetTailSize() { return 0; }

    /// [audio thread] Hands events to the host; false when the host has no callback.
    bool sendVstEventsToHost(VstEvents* events);
};

}  // namespace vst
