#include "core/trigger_core.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/parameter_table.h"

namespace {

void copyText(char* destination, const char* source, std::size_t maxLength) {
    std::size_t length = std::strlen(source);
    if (length > maxLength) length = maxLength;
    std::memcpy(destination, source, length);
    destination[length] = 0;
}

const ParameterRow* rowOf(int index) {
    if (index < 0 || index >= kParameterCount) return nullptr;
    return &kParameterTable[static_cast<std::size_t>(index)];
}

}  // namespace

// ---- construction ------------------------------------------------------------

TriggerCore::TriggerCore(FrontEnd& frontEnd, const std::string& appDataFolder, engine::CrosstalkBus& crosstalk)
    : frontEnd(frontEnd), engine(binding, crosstalk), defaultsStore(appDataFolder) {
    // The engine's constructor has run its reset routine and set the
    // constructor-only values.
}

void TriggerCore::start(EditorFeed* editorFeed) {
    editor = editorFeed;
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

void TriggerCore::resume() {
    // The latest file for the defaults check, unless the host restored the
    // instance's settings (then the check reads nothing).
    if (!engine.commands.defaultsApplied) defaultsStore.readAhead();
    // Started here, before processing, so that a "Save Default" that the host
    // delivers on its audio thread is written at once too.
    defaultsStore.startWorker();
}

// ---- processing --------------------------------------------------------------

void TriggerCore::process(const float* const* inputs, float* const* outputs, int sampleFrames) {
    if (audioThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    processingStarted = true;
    if (holdPrograms()) catchUpWithPrograms();
    engine.process(inputs, outputs, sampleFrames);
    announceAllLearned();
    if (blockOwnsPrograms) programsBusy.store(false, std::memory_order_release);
    blockOwnsPrograms = false;
}

bool TriggerCore::holdPrograms() {
    // A waiting program change goes first: the block leaves the programs to it.
    if (!blockOwnsPrograms && programWaiters.load(std::memory_order_acquire) == 0 &&
        !programsBusy.exchange(true, std::memory_order_acquire))
        blockOwnsPrograms = true;
    return blockOwnsPrograms;
}

bool TriggerCore::catchUpWithPrograms() {
    // Stable while held, unless a change went ahead without the programs:
    // while that runs the count is odd, and nothing is decided on its settings.
    const std::uint32_t epoch = programEpoch.load(std::memory_order_acquire);
    if (epoch & 1u) return false;
    const bool unchanged = epoch == epochSeen;
    epochSeen = epoch;
    if (learnedDuringChange) resyncLearnedSettings();
    return unchanged;
}

// ---- parameters --------------------------------------------------------------

void TriggerCore::setParameter(int index, float value) {
    const ParameterRow* row = rowOf(index);
    // A non-finite value has no meaning for any parameter and changes nothing.
    if (!row || !std::isfinite(value)) return;
    if (anyLearnedWaiting && audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
        announceLearnedOf(index);
    row->apply(*this, value);
    storeInProgram(row->slot, value);
    if (index <= kGuiClip) feedEditor(index, value);
}

float TriggerCore::getParameter(int index) {
    const ParameterRow* row = rowOf(index);
    return row ? row->readBack(*this) : 0.0f;
}

void TriggerCore::setAutomated(int index, float value) {
    setParameter(index, value);
    frontEnd.automate(index, value);
}

double TriggerCore::shownValue(int index) {
    const ParameterRow* row = rowOf(index);
    return row ? row->shown(*this) : 0.0;
}

// ---- programs ----------------------------------------------------------------

void TriggerCore::setProgram(int program) {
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

void TriggerCore::applyProgram(int program) {
    programEpoch.fetch_add(2, std::memory_order_relaxed);  // even: see catchUpWithPrograms
    currentProgram.store(program, std::memory_order_relaxed);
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

void TriggerCore::setProgramName(const char* name) {
    if (programs) copyText(currentRecord().name, name, kProgramNameLength);
}

void TriggerCore::getProgramName(char* name) {
    if (!programs) {
        *name = 0;
        return;
    }
    const ProgramRecord& r = currentRecord();
    if (std::strcmp(r.name, "Init") == 0)
        std::snprintf(name, kProgramNameLength + 1, "%s %d", r.name, getProgram() + 1);
    else
        copyText(name, r.name, kProgramNameLength);
}

bool TriggerCore::getProgramNameIndexed(int index, char* text) {
    if (!programs || index < 0 || index >= kNumPrograms) return false;
    copyText(text, record(index).name, kProgramNameLength);
    return true;
}

// ---- defaults file -------------------------------------------------------------

static_assert(std::atomic<std::thread::id>::is_always_lock_free);

void TriggerCore::requestSave() {
    if (!processingStarted) {
        // Not taken, so no block will turn the button off after 900 ms.
        feedEditor(kSaveDefault, 0.0f);
        return;
    }
    // The worker cannot be started on the audio thread; `resume` has started
    // it for a host that raises the request there.
    if (audioThread.load(std::memory_order_relaxed) != std::this_thread::get_id()) defaultsStore.startWorker();
    engine.commands.saveRequest = true;
}

void TriggerCore::writeDefaults() {
    if (!programs || !defaultsStore.enabled()) return;
    announceAllLearned();  // the file holds what the program holds now
    DefaultsRecord values;
    const ProgramRecord& r = currentRecord();
    for (int line = 0; line < kDefaultsLineCount; ++line) {
        const ParameterRow& row =
            kParameterTable[static_cast<std::size_t>(kDefaultsFileOrder[static_cast<std::size_t>(line)])];
        values[static_cast<std::size_t>(line)] = r.slots[static_cast<std::size_t>(row.slot)];
    }
    defaultsStore.post(values);  // a full queue drops the save
}

void TriggerCore::readDefaults() {
    const DefaultsReading* reading = defaultsStore.takeReading();
    if (!reading || !programs) return;
    for (int i = 0; i < reading->count; ++i) {
        const int index = reading->settings[static_cast<std::size_t>(i)].parameter;
        float value = reading->settings[static_cast<std::size_t>(i)].value;
        announceLearnedOf(index);
        ProgramRecord& r = currentRecord();
        if (index == kAutoInput && !(r.slots[0] > 0.999f && value > 0.5f)) value = 0.0f;
        r.slots[static_cast<std::size_t>(kParameterTable[static_cast<std::size_t>(index)].slot)] = value;
        setParameter(index, value);
    }
}

// ---- engine binding ------------------------------------------------------------

void TriggerCore::engineSetParameter(int index, float value, bool automated) {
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
        setAutomated(index, value);
    else
        setParameter(index, value);
}

void TriggerCore::resyncLearnedSettings() {
    learnedDuringChange = false;
    // What waited was decided on settings the change replaced.
    learnedWaiting.fill(false);
    anyLearnedWaiting = false;
    if (!programs) return;
    const ProgramRecord& r = currentRecord();
    // The settings the engine learns: their rows only set engine fields.
    for (int index : kLearnedParameter) {
        const ParameterRow& row = kParameterTable[static_cast<std::size_t>(index)];
        row.apply(*this, r.slots[static_cast<std::size_t>(row.slot)]);
    }
}

void TriggerCore::learn(engine::Learned value, double plain) {
    const int index = parameterOf(value);
    const float normalised = normalisedFromPlain(index, plain);
    // As any store of the engine's: dropped when a program change ran meanwhile.
    const bool held = holdPrograms();
    if (!held || !catchUpWithPrograms()) {
        learnedDuringChange = true;
        if (held) resyncLearnedSettings();
        return;
    }
    // The learned rows only set their engine field.
    kParameterTable[static_cast<std::size_t>(index)].apply(*this, normalised);
    const auto k = static_cast<std::size_t>(value);
    learnedValue[k] = normalised;
    learnedWaiting[k] = true;
    anyLearnedWaiting = true;
}

void TriggerCore::announceLearned(std::size_t k) {
    learnedWaiting[k] = false;
    const int index = kLearnedParameter[k];
    const float value = learnedValue[k];
    storeInProgram(kParameterTable[static_cast<std::size_t>(index)].slot, value);
    if (index <= kGuiClip) feedEditor(index, value);
    frontEnd.automate(index, value);
}

void TriggerCore::announceLearnedOf(int index) {
    if (!anyLearnedWaiting) return;
    for (std::size_t k = 0; k < engine::kLearnedCount; ++k)
        if (learnedWaiting[k] && kLearnedParameter[k] == index) announceLearned(k);
}

void TriggerCore::announceAllLearned() {
    if (!anyLearnedWaiting) return;
    anyLearnedWaiting = false;
    for (std::size_t k = 0; k < engine::kLearnedCount; ++k)
        if (learnedWaiting[k]) announceLearned(k);
}

void TriggerCore::EngineBinding::editorSetIndicator(engine::Indicator indicator, float value) {
    core.feedEditor(parameterOf(indicator), value);
}

void TriggerCore::EngineBinding::setIndicatorAutomated(engine::Indicator indicator, float value) {
    core.engineSetParameter(parameterOf(indicator), value, true);
}

void TriggerCore::EngineBinding::reannounceParameters() {
    for (int index = 0; index < kShownParameterCount; ++index) {
        core.engineSetParameter(index, core.getParameter(index), true);
        core.frontEnd.displayChanged();
    }
}
