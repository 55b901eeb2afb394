#include "core/trigger_core.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/parameter_table.h"
#include "engine/numeric.h"
#include "params/number_text.h"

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
    // constructor-only values. A block processed before the front end gives a
    // rate times its notes by this one, not by none.
    engine.setSampleRate(kDefaultSampleRate);
}

void TriggerCore::setSampleRate(double rate) {
    if (!engine::TriggerEngine::usableSampleRate(rate)) return;
    if (writesDirectly()) {
        engine.setSampleRate(rate);
        return;
    }
    queuedRate.store(rate, std::memory_order_relaxed);
    queue(Change{Change::Kind::SampleRate, 0, 0.0f});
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
    if (!frontEndFileWork) defaultsStore.readAhead();
}

void TriggerCore::resume() {
    // The latest file for the defaults check, unless the host restored the
    // instance's settings (then the check reads nothing).
    if (!frontEndFileWork) {
        if (!engine.commands.defaultsApplied) defaultsStore.readAhead();
        // Started here, before processing, so that a "Save Default" that the
        // host delivers on its audio thread is written at once too.
        defaultsStore.startWorker();
    }
    // Other threads read the shadows from here on; the blocks before kept none.
    shadowsStale = true;
    refreshShadows();
    resumed.store(true, std::memory_order_release);
}

void TriggerCore::suspend() {
    resumed.store(false, std::memory_order_release);
    // No block runs while suspended: this thread is the writer now.
    applyQueuedChanges();
    refreshShadows();
}

// ---- processing --------------------------------------------------------------

void TriggerCore::process(const float* const* inputs, float* const* outputs, int sampleFrames) {
    if (!onAudioThread()) audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // Before the first block counts as started: a "Save Default" a host
    // restored before processing is no request (see requestSave).
    applyQueuedChanges();
    processingStarted = true;
    insideEngine = true;
    engine.process(inputs, outputs, sampleFrames);
    insideEngine = false;
    announceAllLearned();
    // Only while resumed do other threads read the shadows (a front end that
    // never resumes, as the LV2 instance, has every read answered directly).
    if (resumed.load(std::memory_order_relaxed)) refreshShadows();
    // Saves are written on the store's own thread; a failed one reaches the
    // editor here, with the other updates of the audio thread.
    if (const std::uint32_t failures = defaultsStore.failures(); failures != saveFailuresShown) {
        saveFailuresShown = failures;
        if (editor) editor->showSaveFailed();
    }
}

void TriggerCore::applyQueuedChanges() {
    Change change{};
    while (changes.pop(change)) {
        if (change.kind == Change::Kind::SampleRate) {
            engine.setSampleRate(queuedRate.load(std::memory_order_relaxed));
        } else if (change.kind == Change::Kind::Program) {
            applyProgram(change.index, false);
            for (int index : kSlotParameter) unapplied[static_cast<std::size_t>(index)].fetch_sub(1);
        } else {
            applyParameter(change.index, change.value, false, change.byUser);
            unapplied[static_cast<std::size_t>(change.index)].fetch_sub(1);
        }
    }
}

void TriggerCore::refreshShadows() {
    // Unless a setting changed, only the requests (which the engine lowers)
    // and the latch can read back otherwise than at the last refresh.
    static constexpr std::array<int, 3> kEngineLowered = {kSaveDefault, kDefaultsLatch, kReset};
    if (!shadowsStale) {
        for (int index : kEngineLowered) {
            const auto i = static_cast<std::size_t>(index);
            if (unapplied[i].load(std::memory_order_acquire) == 0)
                shadow[i].store(kParameterTable[i].readBack(*this), std::memory_order_relaxed);
        }
        // A learned value read back in its own row only.
        for (std::uint32_t stale = learnedStale; stale; stale &= stale - 1) {
            const auto i =
                static_cast<std::size_t>(kLearnedParameter[static_cast<std::size_t>(std::countr_zero(stale))]);
            if (unapplied[i].load(std::memory_order_acquire) != 0) continue;
            const ParameterRow& row = kParameterTable[i];
            shadow[i].store(row.readBack(*this), std::memory_order_relaxed);
            shownShadow[i].store(row.shown(*this), std::memory_order_relaxed);
        }
        learnedStale = 0;
        return;
    }
    shadowsStale = false;
    learnedStale = 0;
    for (int index = 0; index < kParameterCount; ++index) {
        const auto i = static_cast<std::size_t>(index);
        if (unapplied[i].load(std::memory_order_acquire) != 0) continue;
        const ParameterRow& row = kParameterTable[i];
        shadow[i].store(row.readBack(*this), std::memory_order_relaxed);
        shownShadow[i].store(row.shown(*this), std::memory_order_relaxed);
    }
}

void TriggerCore::predict(int index, float value) {
    const auto i = static_cast<std::size_t>(index);
    const ParameterRow& row = kParameterTable[i];
    const params::Parameter& p = params::parameter(index);
    unapplied[i].fetch_add(1, std::memory_order_acq_rel);
    if (row.plain) {
        // The setting's own arithmetic, on a scratch copy of the settings.
        engine::Settings scratch;
        row.plain->store(scratch, params::plainFromNormalised(p, value));
        const double plain = row.plain->load(scratch);
        shadow[i].store(params::normalisedFromPlain(p, plain), std::memory_order_relaxed);
        shownShadow[i].store(params::shownFromPlain(p, plain), std::memory_order_relaxed);
    } else if ((p.kind == params::Kind::Request || p.kind == params::Kind::Latch) && value > 0.5f) {
        shadow[i].store(1.0f, std::memory_order_relaxed);  // raised; only the audio thread lowers it
    }
}

// ---- parameters --------------------------------------------------------------

void TriggerCore::setParameter(int index, float value) { writeParameter(index, value, false); }

void TriggerCore::writeParameter(int index, float value, bool byUser) {
    const ParameterRow* row = rowOf(index);
    // A non-finite value has no meaning for any parameter and changes nothing.
    if (!row || !std::isfinite(value)) return;
    if (writesDirectly()) {
        applyParameter(index, value, true, byUser);
        if (!onAudioThread()) refreshShadows();
        return;
    }
    // The writer thread cannot be started on the audio thread.
    if (index == kSaveDefault && value > 0.5f && !frontEndFileWork) defaultsStore.startWorker();
    predict(index, value);
    // The program and the editor take the value as it is written; the audio
    // thread stores it again when it applies it.
    if (programs && row->slot >= 0) currentRecord().slots[static_cast<std::size_t>(row->slot)] = value;
    if (index <= kGuiClip) feedEditor(index, value);
    if (!queue(Change{Change::Kind::Parameter, index, value, byUser}))
        unapplied[static_cast<std::size_t>(index)].fetch_sub(1, std::memory_order_acq_rel);
}

bool TriggerCore::queue(const Change& change) {
    if (changes.push(change)) return true;
    const auto deadline = std::chrono::steady_clock::now() + kQueueFullWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        if (changes.push(change)) return true;
    }
    return false;
}

void TriggerCore::applyParameter(int index, float value, bool feed, bool byUser) {
    const ParameterRow& row = kParameterTable[static_cast<std::size_t>(index)];
    if (anyLearnedWaiting && onAudioThread()) announceLearnedOf(index);
    shadowsStale = true;
    if (byUser && index == kSaveDefault) {
        if (value > 0.5f) requestSave(true);
    } else {
        row.apply(*this, value);
    }
    storeInProgram(row.slot, value);
    if (feed && index <= kGuiClip) feedEditor(index, value);
    frontEnd.parameterWritten(index);
}

float TriggerCore::getParameter(int index) {
    const ParameterRow* row = rowOf(index);
    if (!row) return 0.0f;
    return writesDirectly() ? row->readBack(*this) : shadow[static_cast<std::size_t>(index)].load();
}

void TriggerCore::setAutomated(int index, float value) {
    setParameter(index, value);
    frontEnd.automate(index, value);
}

// ---- the user's changes --------------------------------------------------------

void TriggerCore::userAutomated(int index, float value) {
    writeParameter(index, value, true);
    frontEnd.automate(index, value);
}

void TriggerCore::userChange(int index, float value) {
    if (!params::isIndex(index) || !std::isfinite(value)) return;
    switch (index) {
        case kInputScaler:
            userAutomated(kInputScaler, value);
            // The first turn after calibration was switched on keeps it running.
            if (!autoInputArmed.exchange(false, std::memory_order_relaxed)) userAutomated(kAutoInput, 0.0f);
            return;
        case kAutoInput:
            if (value > 0.5f) {
                autoInputArmed.store(true, std::memory_order_relaxed);
                userAutomated(kInputScaler, 1.0f);
            }
            userAutomated(kAutoInput, value);
            return;
        default:
            userAutomated(index, value);
            return;
    }
}

double TriggerCore::shownValue(int index) {
    const ParameterRow* row = rowOf(index);
    if (!row) return 0.0;
    return writesDirectly() ? row->shown(*this) : shownShadow[static_cast<std::size_t>(index)].load();
}

void TriggerCore::displayText(int index, char* text, int maxLength) {
    if (!params::isIndex(index)) return;
    const double shown = shownValue(index);
    switch (params::parameter(index).text) {
        case params::Text::None:
            return;
        case params::Text::Number:
            params::numberText(static_cast<float>(shown), text, maxLength);
            return;
        case params::Text::Integer:
            params::integerText(engine::truncToInt(shown), text, maxLength);
            return;
        case params::Text::OnOff:
            copyText(text, shown > 0.5 ? "On" : "Off", static_cast<std::size_t>(maxLength));
            return;
        case params::Text::NoteName:
            copyText(text, noteName(engine::truncToInt(shown)), static_cast<std::size_t>(maxLength));
            return;
    }
}

// ---- programs ----------------------------------------------------------------

void TriggerCore::setProgram(int program) {
    if (!programs || program < 0 || program >= kNumPrograms) return;
    if (writesDirectly()) {
        applyProgram(program, true);
        if (!onAudioThread()) refreshShadows();
        return;
    }
    currentProgram.store(program, std::memory_order_relaxed);
    // The shadows as the record's values give them.
    const ProgramRecord& r = record(program);
    for (int index : kSlotParameter) {
        const auto slot = static_cast<std::size_t>(kParameterTable[static_cast<std::size_t>(index)].slot);
        float value = r.slots[slot];
        if (index == kAutoInput && r.slots[static_cast<std::size_t>(kParameterTable[kInputScaler].slot)] < 1.0f)
            value = 0.0f;
        predict(index, value);
    }
    if (!queue(Change{Change::Kind::Program, program, 0.0f}))
        for (int index : kSlotParameter) unapplied[static_cast<std::size_t>(index)].fetch_sub(1);
}

void TriggerCore::applyProgram(int program, bool current) {
    announceAllLearned();  // decided in the program being left
    engineProgram.store(program, std::memory_order_relaxed);
    if (current) currentProgram.store(program, std::memory_order_relaxed);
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
        applyParameter(index, slot(row.slot), true);
        if (index == kSwap) {
            const bool calibrated = slot(gainSlot) < 1.0f && slot(autoInputSlot) > 0.5f;
            applyParameter(kAutoInput, calibrated ? 0.0f : slot(autoInputSlot), true);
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

void TriggerCore::requestSave(bool byUser) {
    if (!processingStarted) {
        // Not taken, so no block will turn the button off after 900 ms.
        feedEditor(kSaveDefault, 0.0f);
        return;
    }
    // The worker cannot be started on the audio thread; `resume` has started
    // it for a host that raises the request there.
    if (!frontEndFileWork && audioThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        defaultsStore.startWorker();
    if (!engine.commands.saveRequest) {
        saveByUser = byUser;
    } else if (byUser && !saveByUser) {
        // The user's click while the host's request is held: past its first
        // sample the block writes nothing more for it, so the save is made here.
        saveByUser = true;
        if (engine.commands.saveHoldCount > 0) writeDefaults();
    }
    engine.commands.saveRequest = true;
}

void TriggerCore::writeDefaults() {
    if (!programs || !defaultsStore.enabled()) return;
    announceAllLearned();  // the file holds what the program holds now
    DefaultsRecord values;
    const ProgramRecord& r = record(engineProgram.load(std::memory_order_relaxed));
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
        ProgramRecord& r = record(engineProgram.load(std::memory_order_relaxed));
        if (index == kAutoInput && !(r.slots[0] > 0.999f && value > 0.5f)) value = 0.0f;
        r.slots[static_cast<std::size_t>(kParameterTable[static_cast<std::size_t>(index)].slot)] = value;
        setParameter(index, value);
    }
}

// ---- engine binding ------------------------------------------------------------

void TriggerCore::learn(engine::Learned value, double plain) {
    const int index = parameterOf(value);
    const float normalised = normalisedFromPlain(index, plain);
    // The learned rows only set their engine field.
    kParameterTable[static_cast<std::size_t>(index)].apply(*this, normalised);
    const auto k = static_cast<std::size_t>(value);
    learnedStale |= std::uint32_t{1} << k;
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

void TriggerCore::EngineBinding::commandReached(engine::Command command) {
    switch (command) {
        case engine::Command::Reset:
            core.shadowsStale = true;  // the engine's start values
            if (core.editor) core.reannounceParameters();
            return;
        case engine::Command::DefaultsCheck:
            core.runDefaultsCheck();
            return;
        case engine::Command::SaveDefaults:
            // Automation, a restore or the host's own control raise the
            // request too; only the user's click is written.
            if (core.saveByUser) core.writeDefaults();
            return;
    }
}

void TriggerCore::reannounceParameters() {
    for (int index = 0; index < kShownParameterCount; ++index) {
        engineSetParameter(index, getParameter(index), true);
        frontEnd.displayChanged();
    }
}

bool TriggerCore::defaultsReadWanted() {
    if (!frontEndFileWork || defaultsRead != DefaultsRead::NotAsked) return false;
    // No file to read for the check: none kept, one read already (the front
    // end read it itself), or a check that has run or will read nothing.
    if (!defaultsStore.enabled() || defaultsStore.hasReading() || engine.commands.defaultsChecked ||
        engine.commands.defaultsApplied) {
        defaultsRead = DefaultsRead::Done;
        return false;
    }
    defaultsRead = DefaultsRead::Asked;
    return true;
}

void TriggerCore::defaultsFileRead() {
    if (defaultsRead != DefaultsRead::Asked) return;
    defaultsRead = DefaultsRead::Done;
    if (defaultsCheckWaiting) {
        defaultsCheckWaiting = false;
        runDefaultsCheck();
    }
}

void TriggerCore::runDefaultsCheck() {
    if (defaultsRead == DefaultsRead::Asked) {
        defaultsCheckWaiting = true;  // runs when the reading is in
        return;
    }
    if (getParameter(kDefaultsLatch) == 0.0f) {
        readDefaults();
        if (programs) applyProgram(0, true);
    }
    engineSetParameter(kDefaultsLatch, 1.0f, false);
}
