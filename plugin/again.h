// The plug-in object: what the host talks to. It owns the trigger engine, the
// sixteen program records and the editor, and binds the engine to the host.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/trigger_engine.h"
#include "plugin/defaults_store.h"
#include "plugin/midi_events.h"
#include "plugin/parameter_ids.h"
#include "plugin/programs.h"
#include "vst/audioeffect.h"

class AGainEditor;

class AGain : public vst::AudioEffectX {
public:
    static constexpr int kNumPrograms = 16;
    static constexpr int kNumParams = kParameterCount;
    static constexpr vst::VstInt32 kUniqueId = vst::fourCharCode('K', 'w', 'Z', 'q');

    /// [user-interface thread] The defaults file lives below `appDataFolder`;
    /// the default is the machine's all-users application-data folder. The
    /// engine listens for crosstalk on `crosstalk`; the default is the bus
    /// that every instance of this library in the process shares.
    explicit AGain(vst::HostCallback audioMaster);
    AGain(vst::HostCallback audioMaster, const std::string& appDataFolder);
    AGain(vst::HostCallback audioMaster, const std::string& appDataFolder, engine::CrosstalkBus& crosstalk);
    /// The crosstalk bus of the instances a host loads into one process.
    static engine::CrosstalkBus& processCrosstalkBus();
    ~AGain() override;

    // ---- state [user-interface thread] ---------------------------------------
    /// A rate the engine cannot use (not finite, below 1 kHz or above 1 MHz)
    /// is ignored, from the host's request as from its answer: the previous
    /// rate stays.
    void setSampleRate(float rate) override;
    float updateSampleRate() override;
    /// Also reads the defaults file ahead for the one-shot defaults check.
    void resume() override;

    // ---- processing [audio thread] --------------------------------------------
    void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
    vst::VstInt32 processEvents(vst::VstEvents* events) override;

    // ---- parameters [either thread] -------------------------------------------
    /// A stored parameter's value also lands in the current program.
    void setParameter(vst::VstInt32 index, float value) override;
    float getParameter(vst::VstInt32 index) override;
    void setParameterAutomated(vst::VstInt32 index, float value) override;
    void getParameterLabel(vst::VstInt32 index, char* label) override;
    void getParameterDisplay(vst::VstInt32 index, char* text) override;
    void getParameterName(vst::VstInt32 index, char* text) override;

    // ---- programs [user-interface thread] ---------------------------------------
    /// Waits while the audio thread holds the programs (until its block ends,
    /// at most `kProgramWaitLimit`; see `programsBusy`), then makes the
    /// program current and applies it. The defaults check applies program 0 on the audio thread,
    /// through the engine binding, while its block holds the programs.
    void setProgram(vst::VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(vst::VstInt32 category, vst::VstInt32 index, char* text) override;

    // ---- identity [user-interface thread] ---------------------------------------
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst::VstInt32 getVendorVersion() override { return 1000; }
    vst::VstInt32 canDo(char* text) override;

    // ---- defaults file ----------------------------------------------------------
    /// [audio thread] Hands the current program's record to the writer thread.
    void writeDefaults();
    /// [audio thread] Applies the file as read ahead (at construction or the
    /// last `resume`) to the current program and the engine, line by line.
    void readDefaults();
    /// [either thread] "Save Default" raised. Ignored before the first processed
    /// block: a host restoring a project sets the button's stored value then,
    /// and that is no request of the user's.
    void requestSave();
    /// [user-interface thread] Returns once every save handed over is written.
    void finishSaves() { defaultsStore.finish(); }

    engine::TriggerEngine& getEngine() { return engine; }
    ProgramRecord& currentRecord() { return (*programs)[static_cast<std::size_t>(curProgram.load())]; }
    /// Stores a normalised value in the current program; nothing without programs.
    void storeInProgram(int slot, float value) { storeInProgram(curProgram.load(), slot, value); }
    void storeInProgram(int program, int slot, float value) {
        if (programs && slot >= 0) record(program).slots[static_cast<std::size_t>(slot)] = value;
    }
    ProgramRecord& record(int program) { return (*programs)[static_cast<std::size_t>(program)]; }
    AGainEditor* getGainEditor() const { return gainEditor; }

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
    /// [audio thread] A parameter write of the engine's (a learned value, the
    /// reset's re-application, the latch, the clip lamp).
    void engineSetParameter(int index, float value, bool automated);
    /// [audio thread] Sets the learned settings again from the current program,
    /// after a block in which the engine learned while a program change ran.
    void resyncLearnedSettings();

    /// Binds the engine's outward calls to this object and its host.
    class EngineBinding final : public engine::EngineHost {
    public:
        explicit EngineBinding(AGain& plugin) : plugin(plugin) {}
        void reportLearned(engine::Learned value, double plain) override;
        void editorSetIndicator(engine::Indicator indicator, float value) override;
        void setIndicatorAutomated(engine::Indicator indicator, float value) override;
        void reannounceParameters() override;
        bool defaultsLatched() override { return plugin.getParameter(kDefaultsLatch) != 0.0f; }
        void latchDefaults() override { plugin.engineSetParameter(kDefaultsLatch, 1.0f, false); }
        // Only called while the block holds the programs (the defaults check
        // waits for such a sample).
        void setProgram(int program) override {
            if (!plugin.programs || program < 0 || program >= kNumPrograms || !plugin.holdPrograms()) return;
            plugin.catchUpWithPrograms();
            plugin.applyProgram(program);
            plugin.catchUpWithPrograms();  // the engine now works in this program
        }
        void updateDisplay() override { plugin.updateDisplay(); }
        bool hasEditor() const override { return plugin.gainEditor != nullptr; }
        void readDefaults() override { plugin.readDefaults(); }
        void writeDefaults() override { plugin.writeDefaults(); }
        void sendEvents(std::span<const engine::MidiEvent> events) override {
            plugin.sendVstEventsToHost(plugin.hostEvents.fill(events));
        }
        bool programsSettled() const override {
            if (!plugin.holdPrograms()) return false;
            plugin.catchUpWithPrograms();
            return true;
        }

    private:
        AGain& plugin;
    };

    EngineBinding binding{*this};
    HostEventList hostEvents;
    engine::TriggerEngine engine;
    std::unique_ptr<std::array<ProgramRecord, kNumPrograms>> programs;
    AGainEditor* gainEditor = nullptr;  // owned by the base class
    DefaultsStore defaultsStore;
    engine::Relaxed<bool> processingStarted = false;
    std::atomic<std::thread::id> audioThread{};  // the thread of the last processing call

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

    friend struct ParameterTable;
};
