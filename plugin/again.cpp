#include "plugin/again.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "editor/again_editor.h"
#include "engine/numeric.h"
#include "platform/files.h"
#include "plugin/parameter_table.h"

namespace {

constexpr const char* kEffectName = "Brannowick FREE";
constexpr const char* kVendorName = "Quarrybell";

void copyText(char* destination, const char* source, std::size_t maxLength) {
    std::size_t length = std::strlen(source);
    if (length > maxLength) length = maxLength;
    std::memcpy(destination, source, length);
    destination[length] = 0;
}

const ParameterRow* rowOf(vst::VstInt32 index) {
    if (index < 0 || index >= kParameterCount) return nullptr;
    return &kParameterTable[static_cast<std::size_t>(index)];
}

}  // namespace

// ---- construction ------------------------------------------------------------

AGain::AGain(vst::HostCallback audioMaster) : AGain(audioMaster, platform::commonAppDataFolder()) {}

AGain::AGain(vst::HostCallback audioMaster, const std::string& appDataFolder)
    : AGain(audioMaster, appDataFolder, processCrosstalkBus()) {}

AGain::AGain(vst::HostCallback audioMaster, const std::string& appDataFolder, engine::CrosstalkBus& crosstalk)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParams), engine(binding, crosstalk), defaultsStore(appDataFolder) {
    canProcessReplacing();
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(kUniqueId);
    // The engine's constructor has run its reset routine and set the
    // constructor-only values.
    gainEditor = new (std::nothrow) AGainEditor(this);
    setEditor(gainEditor);

    programs.reset(new (std::nothrow) std::array<ProgramRecord, kNumPrograms>());
    if (programs) {
        for (ProgramRecord& program : *programs)
            for (int slot = 0; slot < kProgramSlots; ++slot)
                program.slots[static_cast<std::size_t>(slot)] =
                    kParameterTable[static_cast<std::size_t>(kSlotParameter[static_cast<std::size_t>(slot)])].init;
        setProgram(0);
    }
    defaultsStore.readAhead();
}

AGain::~AGain() = default;

engine::CrosstalkBus& AGain::processCrosstalkBus() {
    static engine::CrosstalkBus bus;
    return bus;
}  // the base class destroys the editor last

void AGain::setSampleRate(float rate) {
    if (engine::TriggerEngine::usableSampleRate(rate)) sampleRate = rate;
}

float AGain::updateSampleRate() {
    const auto answer = static_cast<double>(callHost(vst::audioMasterGetSampleRate));
    if (engine::TriggerEngine::usableSampleRate(answer)) sampleRate = static_cast<float>(answer);
    return sampleRate;
}

void AGain::resume() {
    engine.setSampleRate(static_cast<double>(updateSampleRate()));
    // The latest file for the defaults check, unless the host restored the
    // instance's settings (then the check reads nothing).
    if (!engine.commands.defaultsApplied) defaultsStore.readAhead();
    // Started here, before processing, so that a "Save Default" that the host
    // delivers on its audio thread is written at once too.
    defaultsStore.startWorker();
}

// ---- processing --------------------------------------------------------------

void AGain::processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) {
    if (audioThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    processingStarted = true;
    if (holdPrograms()) catchUpWithPrograms();
    engine.process(inputs, outputs, sampleFrames);
    if (blockOwnsPrograms) programsBusy.store(false, std::memory_order_release);
    blockOwnsPrograms = false;
}

bool AGain::holdPrograms() {
    // A waiting program change goes first: the block leaves the programs to it.
    if (!blockOwnsPrograms && programWaiters.load(std::memory_order_acquire) == 0 &&
        !programsBusy.exchange(true, std::memory_order_acquire))
        blockOwnsPrograms = true;
    return blockOwnsPrograms;
}

bool AGain::catchUpWithPrograms() {
    // Stable while held, unless a change went ahead without the programs:
    // while that runs the count is odd, and nothing is decided on its settings.
    const std::uint32_t epoch = programEpoch.load(std::memory_order_acquire);
    if (epoch & 1u) return false;
    const bool unchanged = epoch == epochSeen;
    epochSeen = epoch;
    if (learnedDuringChange) resyncLearnedSettings();
    return unchanged;
}

vst::VstInt32 AGain::processEvents(vst::VstEvents* events) { return forwardHostEvents(engine, events); }

// ---- parameters --------------------------------------------------------------

void AGain::setParameter(vst::VstInt32 index, float value) {
    const ParameterRow* row = rowOf(index);
    // A non-finite value has no meaning for any parameter and changes nothing.
    if (!row || !std::isfinite(value)) return;
    row->apply(*this, value);
    storeInProgram(row->slot, value);
    if (gainEditor && index <= kGuiClip) gainEditor->setParameter(index, value);
}

float AGain::getParameter(vst::VstInt32 index) {
    const ParameterRow* row = rowOf(index);
    return row ? row->readBack(*this) : 0.0f;
}

void AGain::setParameterAutomated(vst::VstInt32 index, float value) {
    AudioEffectX::setParameterAutomated(index, value);
}

void AGain::getParameterLabel(vst::VstInt32 index, char* label) {
    const ParameterRow* row = rowOf(index);
    if (row && row->label) copyText(label, row->label, vst::kVstMaxParamStrLen);
}

void AGain::getParameterDisplay(vst::VstInt32 index, char* text) {
    const ParameterRow* row = rowOf(index);
    if (!row) return;
    const double shown = row->shown(*this);
    switch (row->display) {
        case DisplayKind::None:
            return;
        case DisplayKind::Number:
            float2string(static_cast<float>(shown), text, vst::kVstMaxParamStrLen);
            return;
        case DisplayKind::Integer:
            int2string(engine::truncToInt(shown), text, vst::kVstMaxParamStrLen);
            return;
        case DisplayKind::OnOff:
            copyText(text, shown > 0.5 ? "On" : "Off", vst::kVstMaxParamStrLen);
            return;
        case DisplayKind::NoteName:
            copyText(text, noteName(engine::truncToInt(shown)), vst::kVstMaxParamStrLen);
            return;
    }
}

void AGain::getParameterName(vst::VstInt32 index, char* text) {
    if (index < 0) return;
    const ParameterRow* row = rowOf(index);
    if (!row) {
        copyText(text, "Internal", 31);
        return;
    }
    if (row->name) copyText(text, row->name, 31);
}

// ---- programs ----------------------------------------------------------------

void AGain::setProgram(vst::VstInt32 program) {
    if (!programs || program < 0 || program >= kNumPrograms) return;
    // The audio thread holds the programs for at most the block it is in;
    // while anyone waits here it takes them for no further block.
    // A block that holds them far longer than any block takes is stuck in a
    // host callback, perhaps one that waits for this thread: the change then
    // goes ahead without them rather than deadlock, and the block drops what
    // it learns after the change (the epoch tells it).
    programWaiters.fetch_add(1, std::memory_order_acq_rel);
    const auto deadline = std::chrono::steady_clock::now() + kProgramWaitLimit;
    bool owned = false;
    while (!(owned = !programsBusy.exchange(true, std::memory_order_acquire)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    programWaiters.fetch_sub(1, std::memory_order_acq_rel);
    if (owned) {
        applyProgram(program);
        programsBusy.store(false, std::memory_order_release);
        return;
    }
    programEpoch.fetch_add(1, std::memory_order_acq_rel);  // odd: a change runs unheld
    applyProgram(program);
    programEpoch.fetch_add(1, std::memory_order_release);
}

void AGain::applyProgram(int program) {
    programEpoch.fetch_add(2, std::memory_order_relaxed);  // even: see catchUpWithPrograms
    curProgram = program;
    const ProgramRecord& r = record(program);
    auto slot = [&r](int k) { return r.slots[static_cast<std::size_t>(k)].load(); };
    // Every stored parameter in table order, each value read from the record
    // at the moment of its call: earlier calls (the calibration start, the
    // pair rules) may rewrite later slots. "Auto Input" follows the input
    // section (gain, phase, swap): a program whose gain was already
    // calibrated does not calibrate again.
    const int autoInputSlot = kParameterTable[kAutoInput].slot;
    const int gainSlot = kParameterTable[kInputScaler].slot;
    for (int index = 0; index < kParameterCount; ++index) {
        const ParameterRow& row = kParameterTable[static_cast<std::size_t>(index)];
        if (row.slot < 0 || index == kAutoInput) continue;
        setParameter(index, slot(row.slot));
        if (index == kSwap) {
            const bool calibrated = slot(gainSlot) < 1.0f && slot(autoInputSlot) > 0.5f;
            setParameter(kAutoInput, calibrated ? 0.0f : slot(autoInputSlot));
        }
    }
}

void AGain::setProgramName(char* name) {
    if (programs) copyText(currentRecord().name, name, kProgramNameLength);
}

void AGain::getProgramName(char* name) {
    if (!programs) {
        *name = 0;
        return;
    }
    const ProgramRecord& r = currentRecord();
    if (std::strcmp(r.name, "Init") == 0)
        std::snprintf(name, kProgramNameLength + 1, "%s %d", r.name, static_cast<int>(curProgram.load()) + 1);
    else
        copyText(name, r.name, kProgramNameLength);
}

bool AGain::getProgramNameIndexed(vst::VstInt32, vst::VstInt32 index, char* text) {
    if (!programs || index < 0 || index >= kNumPrograms) return false;
    copyText(text, record(index).name, kProgramNameLength);
    return true;
}

// ---- identity ----------------------------------------------------------------

bool AGain::getEffectName(char* name) {
    copyText(name, kEffectName, vst::kVstMaxEffectNameLen);
    return true;
}

bool AGain::getProductString(char* text) {
    copyText(text, kEffectName, vst::kVstMaxEffectNameLen);
    return true;
}

bool AGain::getVendorString(char* text) {
    copyText(text, kVendorName, vst::kVstMaxEffectNameLen);
    return true;
}

vst::VstInt32 AGain::canDo(char* text) {
    static constexpr const char* kCapabilities[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                                                    "sendVstEvents", "sendVstMidiEvent"};
    for (const char* capability : kCapabilities)
        if (std::strcmp(text, capability) == 0) return 1;
    return -1;
}

// ---- defaults file -------------------------------------------------------------

static_assert(std::atomic<std::thread::id>::is_always_lock_free);

void AGain::requestSave() {
    if (!processingStarted) {
        // Not taken, so no block will turn the button off after 900 ms.
        if (gainEditor) gainEditor->setParameter(kSaveDefault, 0.0f);
        return;
    }
    // The worker cannot be started on the audio thread; `resume` has started
    // it for a host that raises the request there.
    if (audioThread.load(std::memory_order_relaxed) != std::this_thread::get_id()) defaultsStore.startWorker();
    engine.commands.saveRequest = true;
}

void AGain::writeDefaults() {
    if (!programs || !defaultsStore.enabled()) return;
    DefaultsRecord values;
    const ProgramRecord& r = currentRecord();
    for (int line = 0; line < kDefaultsLineCount; ++line) {
        const ParameterRow& row =
            kParameterTable[static_cast<std::size_t>(kDefaultsFileOrder[static_cast<std::size_t>(line)])];
        values[static_cast<std::size_t>(line)] = r.slots[static_cast<std::size_t>(row.slot)];
    }
    defaultsStore.post(values);  // a full queue drops the save
}

void AGain::readDefaults() {
    const DefaultsReading* reading = defaultsStore.takeReading();
    if (!reading || !programs) return;
    for (int i = 0; i < reading->count; ++i) {
        const int index = reading->settings[static_cast<std::size_t>(i)].parameter;
        float value = reading->settings[static_cast<std::size_t>(i)].value;
        ProgramRecord& r = currentRecord();
        if (index == kAutoInput && !(r.slots[0] > 0.999f && value > 0.5f)) value = 0.0f;
        r.slots[static_cast<std::size_t>(kParameterTable[static_cast<std::size_t>(index)].slot)] = value;
        setParameter(index, value);
    }
}

// ---- engine binding ------------------------------------------------------------

void AGain::engineSetParameter(int index, float value, bool automated) {
    const ParameterRow* row = rowOf(index);
    if (row && row->slot >= 0) {
        // Held now, and held since before the engine decided: the current
        // program is the one the value was decided in. Otherwise a program
        // change ran on the other thread meanwhile and the value rests on
        // the settings of neither program alone: it is dropped, and the live
        // learned settings (which the engine may have set itself) are set
        // again from the current program as soon as the programs are held.
        const bool held = holdPrograms();
        if (!held || !catchUpWithPrograms()) {
            learnedDuringChange = true;
            if (held) resyncLearnedSettings();
            return;
        }
    }
    if (automated)
        setParameterAutomated(index, value);
    else
        setParameter(index, value);
}

void AGain::resyncLearnedSettings() {
    learnedDuringChange = false;
    if (!programs) return;
    const ProgramRecord& r = currentRecord();
    // The settings the engine learns: their rows only set engine fields.
    for (int index : kLearnedParameter) {
        const ParameterRow& row = kParameterTable[static_cast<std::size_t>(index)];
        row.apply(*this, r.slots[static_cast<std::size_t>(row.slot)]);
    }
}

void AGain::EngineBinding::reportLearned(engine::Learned value, double plain) {
    const int index = parameterOf(value);
    plugin.engineSetParameter(index, normalisedFromPlain(index, plain), true);
}

void AGain::EngineBinding::editorSetIndicator(engine::Indicator indicator, float value) {
    if (plugin.gainEditor) plugin.gainEditor->setParameter(parameterOf(indicator), value);
}

void AGain::EngineBinding::setIndicatorAutomated(engine::Indicator indicator, float value) {
    plugin.engineSetParameter(parameterOf(indicator), value, true);
}

void AGain::EngineBinding::reannounceParameters() {
    for (int index = 0; index < kShownParameterCount; ++index) {
        plugin.engineSetParameter(index, plugin.getParameter(index), true);
        plugin.updateDisplay();
    }
}
