// The VST 2.4 plug-in object: what the host talks to. A thin wrapper of the
// format-neutral core (core/trigger_core.h): it forwards the host's calls,
// writes the display texts with the interface's conversions, owns the editor
// and carries the core's requests (automation, events) to the host.
#pragma once

#include <string>

#include "core/front_end.h"
#include "core/parameter_ids.h"
#include "core/trigger_core.h"
#include "engine/crosstalk_bus.h"
#include "plugin/midi_events.h"
#include "vst/audioeffect.h"

class EditorLink;

class VstTriggerPlugin : public vst::AudioEffectX, private FrontEnd, private EditorFeed {
public:
    static constexpr int kNumPrograms = TriggerCore::kNumPrograms;
    static constexpr int kNumParams = kParameterCount;
    static constexpr vst::VstInt32 kUniqueId = vst::fourCharCode('K', 'w', 'Z', 'q');

    /// [user-interface thread] The defaults file lives below `appDataFolder`;
    /// the default is the machine's all-users application-data folder. The
    /// engine listens for crosstalk on `crosstalk`; the default is the bus
    /// that every instance of this library in the process shares.
    explicit VstTriggerPlugin(vst::HostCallback audioMaster);
    VstTriggerPlugin(vst::HostCallback audioMaster, const std::string& appDataFolder);
    VstTriggerPlugin(vst::HostCallback audioMaster, const std::string& appDataFolder, engine::CrosstalkBus& crosstalk);
    ~VstTriggerPlugin() override;
    /// The crosstalk bus of the instances a host loads into one process.
    static engine::CrosstalkBus& processCrosstalkBus();

    // ---- state [user-interface thread] ---------------------------------------
    /// A rate the engine cannot use (not finite, below 1 kHz or above 1 MHz)
    /// is ignored, from the host's request as from its answer: the previous
    /// rate stays. 44,100 Hz until the host gives one; a rate the host sets
    /// applies at once (while resumed, from the next block).
    void setSampleRate(float rate) override;
    float updateSampleRate() override;
    /// Also reads the defaults file ahead for the one-shot defaults check.
    void resume() override;
    void suspend() override { core.suspend(); }

    // ---- processing [audio thread] --------------------------------------------
    void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
    vst::VstInt32 processEvents(vst::VstEvents* events) override;

    // ---- parameters [either thread] -------------------------------------------
    void setParameter(vst::VstInt32 index, float value) override { core.setParameter(index, value); }
    float getParameter(vst::VstInt32 index) override { return core.getParameter(index); }
    void getParameterLabel(vst::VstInt32 index, char* label) override;
    void getParameterDisplay(vst::VstInt32 index, char* text) override;
    void getParameterName(vst::VstInt32 index, char* text) override;

    // ---- programs [user-interface thread] ---------------------------------------
    void setProgram(vst::VstInt32 program) override { core.setProgram(program); }
    vst::VstInt32 getProgram() override { return core.getProgram(); }
    void setProgramName(char* name) override { core.setProgramName(name); }
    void getProgramName(char* name) override { core.getProgramName(name); }
    bool getProgramNameIndexed(vst::VstInt32, vst::VstInt32 index, char* text) override {
        return core.getProgramNameIndexed(index, text);
    }

    // ---- identity [user-interface thread] ---------------------------------------
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst::VstInt32 getVendorVersion() override { return 1000; }
    vst::VstInt32 canDo(char* text) override;

    // ---- the core, for tests, benchmarks and the editor -------------------------
    TriggerCore& getCore() { return core; }
    engine::TriggerEngine& getEngine() { return core.getEngine(); }
    ProgramRecord& currentRecord() { return core.currentRecord(); }
    ProgramRecord& record(int program) { return core.record(program); }
    void storeInProgram(int slot, float value) { core.storeInProgram(slot, value); }
    void writeDefaults() { core.writeDefaults(); }
    void readDefaults() { core.readDefaults(); }
    /// [user-interface thread] Returns once every save handed over is written.
    void finishSaves() { core.finishSaves(); }
    /// The editor the host opens; null when it could not be made.
    EditorLink* getEditorLink() const { return editorLink; }

private:
    // FrontEnd: the core's requests, carried to the host.
    void automate(int index, float value) override { callHost(vst::audioMasterAutomate, index, 0, nullptr, value); }
    void displayChanged() override { AudioEffectX::updateDisplay(); }
    void sendEvents(std::span<const engine::MidiEvent> events) override {
        sendVstEventsToHost(hostEvents.fill(events));
    }
    void beginGesture(int index) override { beginEdit(index); }
    void endGesture(int index) override { endEdit(index); }
    // EditorFeed: every editor update of the core reaches the editor here.
    void show(int index, float value) override;
    void showSaveFailed() override;

    HostEventList hostEvents;
    TriggerCore core;
    EditorLink* editorLink = nullptr;  // owned by the base class
};
