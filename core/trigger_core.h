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

#include "core/change_queue.h"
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

    /// [user-interface thread, before `start`] The front end does the
    /// defaults file's I/O on a thread of its choosing (a host's worker): the
    /// core then reads nothing at `start` or `resume` and starts no writer
    /// thread; see "the front end's file work" below.
    void leaveFileWorkToFrontEnd() { frontEndFileWork = true; }

    /// [user-interface thread] With the editor's feed, or none: creates the
    /// programs, applies program 0 (which starts a calibration and so already
    /// tells the host of several values) and reads the defaults file ahead
    /// (unless the front end does the file work).
    void start(EditorFeed* editor);

    // ---- state [user-interface thread] ----------------------------------------
    /// The rate until the front end gives one: the one VST 2.4 hosts assume.
    static constexpr double kDefaultSampleRate = 44100.0;
    /// [either thread] A rate the engine cannot use is ignored and the
    /// previous one stays. While resumed it is queued like a change.
    void setSampleRate(double rate);
    /// Also reads the defaults file ahead for the one-shot defaults check and
    /// starts the defaults writer (both unless the front end does the file
    /// work). From here on, changes from any thread but
    /// the audio thread wait in a queue for the next block's start.
    void resume();
    /// Changes apply at once again; those still queued apply now.
    void suspend();

    // ---- processing [audio thread] --------------------------------------------
    void process(const float* const* inputs, float* const* outputs, int sampleFrames);
    int processEvents(std::span<const engine::MidiEvent> events) { return engine.processEvents(events); }

    // ---- parameters [either thread] -------------------------------------------
    // The audio thread is the one writer of the engine's settings. A change
    // from another thread while the plug-in is resumed is queued and applied
    // at the start of the next block, in order with the other changes; while
    // it is suspended it applies at once. Reads from other threads answer
    // from per-parameter shadow values: those of the last block's end, or the
    // value a queued change will give.

    /// A stored parameter's value also lands in the current program; "InL
    /// Scaler" to "GUI CLP" go on to the editor.
    void setParameter(int index, float value);
    float getParameter(int index);
    /// `setParameter`, then the host records the change.
    void setAutomated(int index, float value);

    // ---- the user's changes [user-interface thread] ---------------------------
    // What a panel sends: every change is recorded by the host, and two of
    // them are coupled. A click that switches "Auto Input" on first puts "InL
    // Scaler" to full scale and arms; a turn of the gain then switches "Auto
    // Input" off, except for the first turn after arming, which keeps the
    // calibration running. Only these changes ask for a "Save Default" write:
    // the same value from the host (automation, a restored project, its own
    // control for the parameter) shows, but writes nothing.

    /// The user's change of a parameter, normalised. Whatever it moves comes
    /// back through the editor's feed.
    void userChange(int index, float value);
    /// The user starts and ends changing a parameter: the front end tells its host.
    void beginGesture(int index) {
        if (params::isIndex(index)) frontEnd.beginGesture(index);
    }
    void endGesture(int index) {
        if (params::isIndex(index)) frontEnd.endGesture(index);
    }
    /// Calibration was switched on by the user's click and the gain has not
    /// been turned since.
    bool isAutoInputArmed() const { return autoInputArmed.load(std::memory_order_relaxed); }
    /// The value a parameter's display text shows (its declared text rule says how).
    double shownValue(int index);
    /// The display text as hosts show it, at most `maxLength` characters and
    /// a terminator; nothing is written for a parameter without one.
    void displayText(int index, char* text, int maxLength);
    /// [either thread] Shows a value in the editor, when there is one.
    void feedEditor(int index, float value) {
        if (editor) editor->show(index, value);
    }
    bool hasEditor() const { return editor != nullptr; }

    // ---- programs [user-interface thread] -------------------------------------
    /// Makes the program current at once and applies it (queued like any
    /// change while resumed: it never waits for the audio thread). The
    /// defaults check applies program 0 on the audio thread. Numbers outside
    /// 0..15 are ignored.
    void setProgram(int program);
    int getProgram() const { return currentProgram.load(std::memory_order_relaxed); }
    void setProgramName(const char* name);
    /// "Init 1" .. "Init 16" for programs still called "Init"; nothing without programs.
    void getProgramName(char* name);
    bool getProgramNameIndexed(int index, char* text);

    // ---- defaults file ----------------------------------------------------------
    /// [audio thread] Hands the record of the program the engine works in to
    /// the writer thread.
    void writeDefaults();
    /// [audio thread] Applies the file as read ahead (at `start` or the last
    /// `resume`) to that program and the engine, line by line.
    void readDefaults();
    /// [the writer's thread] "Save Default" raised: the processing block
    /// lowers it 900 ms later, and writes the file only when `byUser` (a
    /// userChange) raised it. Ignored before the first processed block, when
    /// the defaults check has not run yet.
    void requestSave(bool byUser);
    /// [user-interface thread] Returns once every save handed over is written.
    void finishSaves() { defaultsStore.finish(); }

    // ---- the front end's file work (after leaveFileWorkToFrontEnd) ------------
    /// [audio thread] True once, when the defaults check will need the file:
    /// the front end then has `readDefaultsFile` run off the audio thread and
    /// calls `defaultsFileRead` once it has run (or could not be run). A
    /// defaults check due before that waits for it, with the latch down.
    bool defaultsReadWanted();
    /// [the front end's file thread] Reads the file ahead, as `start` does
    /// otherwise; not on the audio thread.
    void readDefaultsFile() { defaultsStore.readAhead(); }
    /// [audio thread] The read asked for is done: a defaults check that
    /// waited for it runs now.
    void defaultsFileRead();

    /// [audio thread] The frame of the block at which the engine, while it
    /// processes, reaches a command (a reset, the defaults check) or sets an
    /// indicator: where a front end places what the core announces in that
    /// call. -1 outside the engine's processing (the block's end, a message).
    std::int32_t frameOfChange() const { return insideEngine ? engine.currentSample() : -1; }

    engine::TriggerEngine& getEngine() { return engine; }
    bool hasPrograms() const { return programs != nullptr; }
    ProgramRecord& currentRecord() { return record(getProgram()); }
    ProgramRecord& record(int program) { return (*programs)[static_cast<std::size_t>(program)]; }
    /// [the writer's thread] Stores a normalised value in the program the
    /// engine works in; nothing without programs.
    void storeInProgram(int slot, float value) {
        storeInProgram(engineProgram.load(std::memory_order_relaxed), slot, value);
    }
    void storeInProgram(int program, int slot, float value) {
        if (programs && slot >= 0) record(program).slots[static_cast<std::size_t>(slot)] = value;
    }

private:
    /// A change on its way to the audio thread.
    struct Change {
        enum class Kind : std::uint8_t { Parameter, Program, SampleRate } kind;
        int index;  // the parameter, or the program
        float value;
        bool byUser = false;  // a userChange
    };
    /// Changes waiting at most. No host sends that many between two blocks;
    /// a thread that finds the queue full gives the audio thread up to
    /// `kQueueFullWait` to make room, then drops the change.
    static constexpr std::size_t kQueueLength = 8192;
    static constexpr std::chrono::milliseconds kQueueFullWait{1000};
    /// [other thread] Queues a change, as above; false when it was dropped.
    bool queue(const Change& change);

    /// The calling thread is the audio thread (of the last processing call).
    bool onAudioThread() const { return audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    /// This thread may write the engine's settings now: the audio thread, or
    /// any thread while the plug-in is not resumed.
    bool writesDirectly() const { return !resumed.load(std::memory_order_acquire) || onAudioThread(); }
    /// [writer] The parameter write itself; `feed`: the value goes on to the
    /// editor (a queued change showed it when it was made).
    void applyParameter(int index, float value, bool feed, bool byUser = false);
    /// [either thread] setParameter, or the user's change with `byUser`.
    void writeParameter(int index, float value, bool byUser);
    /// [user-interface thread] writeParameter, then the host records the change.
    void userAutomated(int index, float value);
    /// [writer] Makes the program the one the engine works in (and, with
    /// `current`, the current one) and applies its record.
    void applyProgram(int program, bool current);
    /// [writer] Applies every queued change, in order.
    void applyQueuedChanges();
    /// [writer] The shadows of every parameter without a queued change, from the engine.
    void refreshShadows();
    /// [other thread] The shadow of a parameter after a queued write of `value`.
    void predict(int index, float value);
    /// [audio thread] A parameter write of the engine's (the reset's
    /// re-application, the latch, the clip lamp).
    void engineSetParameter(int index, float value, bool automated) {
        automated ? setAutomated(index, value) : setParameter(index, value);
    }
    /// [audio thread] After a reset, with an editor: every parameter the
    /// editor shows is set again to the value it reads back and the host is
    /// told of it, with a display update after each.
    void reannounceParameters();
    /// [audio thread] The one-shot defaults check: unless the host restored
    /// the settings (the latch), the defaults file is applied to the current
    /// program and program 0 is applied; then the latch is raised.
    void runDefaultsCheck();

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
        void commandReached(engine::Command command) override;
        void updateDisplay() override { core.frontEnd.displayChanged(); }
        bool hasEditor() const override { return core.editor != nullptr; }
        void sendEvents(std::span<const engine::MidiEvent> events) override { core.frontEnd.sendEvents(events); }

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
    /// The raised "Save Default" is the user's (writer only).
    engine::Relaxed<bool> saveByUser = false;
    std::atomic<bool> autoInputArmed{false};
    std::uint32_t saveFailuresShown = 0;  // audio thread only
    bool frontEndFileWork = false;        // set before start
    /// The front end's read of the file for the defaults check (audio thread only).
    enum class DefaultsRead : std::uint8_t { NotAsked, Asked, Done } defaultsRead = DefaultsRead::NotAsked;
    bool defaultsCheckWaiting = false;           // the check is due, the read not done (audio thread only)
    bool insideEngine = false;                   // in engine.process (audio thread only)
    std::atomic<std::thread::id> audioThread{};  // the thread of the last processing call

    /// Learned values waiting for the block's end, in `engine::Learned` order
    /// (audio thread only).
    std::array<float, engine::kLearnedCount> learnedValue{};
    std::array<bool, engine::kLearnedCount> learnedWaiting{};
    bool anyLearnedWaiting = false;

    ChangeQueue<Change, kQueueLength> changes;
    std::atomic<bool> resumed{false};
    /// The rate a queued rate change applies.
    std::atomic<double> queuedRate{kDefaultSampleRate};
    /// The program the engine works in: the current one, but for a program
    /// change still queued.
    std::atomic<int> engineProgram{0};
    /// What getParameter and the display answer on other threads.
    std::array<std::atomic<float>, kParameterCount> shadow{};
    std::array<std::atomic<double>, kParameterCount> shownShadow{};
    /// A setting changed since the shadows were last refreshed (writer only).
    bool shadowsStale = true;
    /// The learned values set since then, a bit each (engine::Learned): each
    /// sets its own row's field only, so only those rows read back anew.
    std::uint32_t learnedStale = 0;
    /// Queued changes per parameter: its shadow is the prediction until they apply.
    std::array<std::atomic<std::uint32_t>, kParameterCount> unapplied{};
};
