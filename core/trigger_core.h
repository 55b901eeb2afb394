// The plug-in without a format: the trigger engine, the 31 parameters, the 16
// programs and their names, the learned-value path, the defaults store and
// the feed the editor reads. A front end (the VST 2.4 object, the converter)
// owns one, forwards the host's calls to it and carries out what it asks
// through FrontEnd. It includes no plug-in format and no GUI kit.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "core/defaults_store.h"
#include "core/front_end.h"
#include "core/parameter_ids.h"
#include "core/programs.h"
#include "engine/crosstalk_bus.h"
#include "engine/trigger_engine.h"

class TriggerCore {
public:
    static constexpr int kNumPrograms = 16;
    static constexpr int kNumParams = kParameterCount;

    /// [user-interface thread] The defaults file lives below `appDataFolder`
    /// (empty: none is read or written); the engine listens for crosstalk on
    /// `crosstalk`. Nothing is applied until `start`.
    TriggerCore(FrontEnd& frontEnd, const std::string& appDataFolder, engine::CrosstalkBus& crosstalk);
    TriggerCore(const TriggerCore&) = delete;
    TriggerCore& operator=(const TriggerCore&) = delete;

    /// [user-interface thread] With the editor's feed, or none: creates the
    /// programs, applies program 0 (which starts a calibration and so already
    /// tells the host of several values) and reads the defaults file ahead.
    void start(EditorFeed* editor);

    // ---- state [user-interface thread] ----------------------------------------
    /// A rate the engine cannot use is ignored and the previous one stays.
    void setSampleRate(double rate) { engine.setSampleRate(rate); }
    /// Also reads the defaults file ahead for the one-shot defaults check and
    /// starts the defaults writer.
    void resume();

    // ---- processing [audio thread] --------------------------------------------
    void process(const float* const* inputs, float* const* outputs, int sampleFrames);
    int processEvents(std::span<const engine::MidiEvent> events) { return engine.processEvents(events); }

    // ---- parameters [either thread] -------------------------------------------
    /// A stored parameter's value also lands in the current program; "InL
    /// Scaler" to "GUI CLP" go on to the editor.
    void setParameter(int index, float value);
    float getParameter(int index);
    /// `setParameter`, then the host records the change.
    void setAutomated(int index, float value);
    /// The value a parameter's display text shows (its declared text rule says how).
    double shownValue(int index);
    /// [either thread] Shows a value in the editor, when there is one.
    void feedEditor(int index, float value) {
        if (editor) editor->show(index, value);
    }
    bool hasEditor() const { return editor != nullptr; }

    // ---- programs [user-interface thread] -------------------------------------
    /// Waits while the audio thread holds the programs (until its block ends,
    /// at most `kProgramWaitLimit`; see `programsBusy`), then makes the
    /// program current and applies it. The defaults check applies program 0
    /// on the audio thread, through the engine binding, while its block holds
    /// the programs. Numbers outside 0..15 are ignored.
    void setProgram(int program);
    int getProgram() const { return currentProgram.load(std::memory_order_relaxed); }
    void setProgramName(const char* name);
    /// "Init 1" .. "Init 16" for programs still called "Init"; nothing without programs.
    void getProgramName(char* name);
    bool getProgramNameIndexed(int index, char* text);

    // ---- defaults file ----------------------------------------------------------
    /// [audio thread] Hands the current program's record to the writer thread.
    void writeDefaults();
    /// [audio thread] Applies the file as read ahead (at `start` or the last
    /// `resume`) to the current program and the engine, line by line.
    void readDefaults();
    /// [either thread] "Save Default" raised. Ignored before the first processed
    /// block: a host restoring a project sets the button's stored value then,
    /// and that is no request of the user's.
    void requestSave();
    /// [user-interface thread] Returns once every save handed over is written.
    void finishSaves() { defaultsStore.finish(); }

    engine::TriggerEngine& getEngine() { return engine; }
    bool hasPrograms() const { return programs != nullptr; }
    ProgramRecord& currentRecord() { return record(getProgram()); }
    ProgramRecord& record(int program) { return (*programs)[static_cast<std::size_t>(program)]; }
    /// Stores a normalised value in the current program; nothing without programs.
    void storeInProgram(int slot, float value) { storeInProgram(getProgram(), slot, value); }
    void storeInProgram(int program, int slot, float value) {
        if (programs && slot >= 0) record(program).slots[static_cast<std::size_t>(slot)] = value;
    }

private:
    /// Makes the program current and applies its record; the caller holds `programsBusy`.
    void applyProgram(int program);
    /// [audio thread] Takes the programs for the rest of the block if they
    /// are free and no program change waits for them; true while held.
    bool holdPrograms();
    /// [audio thread, programs held] Notes the program changes made since the
    /// audio thread last looked (false if there were any) and sets the live
    /// learned settings again if the engine learned while one ran.
    bool catchUpWithPrograms();
    /// [audio thread] A parameter write of the engine's (the reset's
    /// re-application, the latch, the clip lamp).
    void engineSetParameter(int index, float value, bool automated);
    /// [audio thread] Sets the learned settings again from the current program,
    /// after a block in which the engine learned while a program change ran.
    void resyncLearnedSettings();

    // ---- learned values, one report per parameter per block ---------------------
    /// [audio thread] The engine's own setting follows a learned value at
    /// once; the program, the editor and the host take it at the block's end,
    /// with the value it ends the block with.
    void learn(engine::Learned value, double plain);
    /// [audio thread] Stores and announces one waiting learned value.
    void announceLearned(std::size_t learned);
    /// [audio thread] Before another write of the same parameter in the block:
    /// the waiting learned value goes first, so that the later write stays the
    /// last one the host and the program see.
    void announceLearnedOf(int index);
    /// [audio thread] At the block's end: every waiting learned value.
    void announceAllLearned();

    /// Binds the engine's outward calls to the core and its front end.
    class EngineBinding final : public engine::EngineHost {
    public:
        explicit EngineBinding(TriggerCore& core) : core(core) {}
        void reportLearned(engine::Learned value, double plain) override { core.learn(value, plain); }
        void editorSetIndicator(engine::Indicator indicator, float value) override;
        void setIndicatorAutomated(engine::Indicator indicator, float value) override;
        void reannounceParameters() override;
        bool defaultsLatched() override { return core.getParameter(kDefaultsLatch) != 0.0f; }
        void latchDefaults() override { core.engineSetParameter(kDefaultsLatch, 1.0f, false); }
        // Only called while the block holds the programs (the defaults check
        // waits for such a sample).
        void setProgram(int program) override {
            if (!core.programs || program < 0 || program >= kNumPrograms || !core.holdPrograms()) return;
            core.catchUpWithPrograms();
            core.announceAllLearned();  // decided in the program being left
            core.applyProgram(program);
            core.catchUpWithPrograms();  // the engine now works in this program
        }
        void updateDisplay() override { core.frontEnd.displayChanged(); }
        bool hasEditor() const override { return core.editor != nullptr; }
        void readDefaults() override { core.readDefaults(); }
        void writeDefaults() override { core.writeDefaults(); }
        void sendEvents(std::span<const engine::MidiEvent> events) override { core.frontEnd.sendEvents(events); }
        bool programsSettled() const override {
            if (!core.holdPrograms()) return false;
            core.catchUpWithPrograms();
            return true;
        }

    private:
        TriggerCore& core;
    };

    FrontEnd& frontEnd;
    EditorFeed* editor = nullptr;
    EngineBinding binding{*this};
    engine::TriggerEngine engine;
    std::unique_ptr<std::array<ProgramRecord, kNumPrograms>> programs;
    std::atomic<int> currentProgram{0};
    DefaultsStore defaultsStore;
    engine::Relaxed<bool> processingStarted = false;
    std::atomic<std::thread::id> audioThread{};  // the thread of the last processing call

    /// Learned values waiting for the block's end, in `engine::Learned` order
    /// (audio thread only).
    std::array<float, engine::kLearnedCount> learnedValue{};
    std::array<bool, engine::kLearnedCount> learnedWaiting{};
    bool anyLearnedWaiting = false;

    // Program changes and the engine's stores, across the two threads. A
    // program is applied by one thread at a time, the one holding
    // `programsBusy`. The user-interface thread's `setProgram` waits for it;
    // the audio thread never waits: it takes it, for the rest of its block,
    // at the block's start or at the engine's next store or command, whenever
    // it is free and no program change waits for it. While the audio thread
    // holds it, the current program cannot change, so the engine's stores
    // land in the program they were decided in. A value the engine decided
    // while a change ran on the other thread is dropped (it rests on a mix of
    // two programs' settings), and the commands that touch whole programs
    // wait until the programs are held.
    std::atomic<bool> programsBusy{false};
    /// Far longer than any block takes to process.
    static constexpr std::chrono::milliseconds kProgramWaitLimit{500};
    std::atomic<int> programWaiters{0};
    /// Counts program applications in steps of two, odd while a change runs
    /// without the programs; the audio thread compares it with `epochSeen`.
    std::atomic<std::uint32_t> programEpoch{0};
    // Audio thread only.
    bool blockOwnsPrograms = false;
    std::uint32_t epochSeen = 0;
    bool learnedDuringChange = false;
};
