// The plug-in object: what the host talks to. It owns the trigger engine, the
// sixteen program records and the editor, and binds the engine to the host.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/trigger_engine.h"
#include "plugin/defaults_store.h"
#include "plugin/programs.h"
#include "vst/audioeffect.h"

class AGainEditor;

class AGain : public vst::AudioEffectX {
public:
    static constexpr int kNumPrograms = 16;
    static constexpr int kNumParams = 31;
    static constexpr vst::VstInt32 kUniqueId = vst::fourCharCode('K', 'w', 'Z', 'q');

    /// [user-interface thread] The defaults file lives below `appDataFolder`;
    /// the default is the machine's all-users application-data folder.
    explicit AGain(vst::HostCallback audioMaster);
    AGain(vst::HostCallback audioMaster, const std::string& appDataFolder);
    ~AGain() override;

    // ---- state [user-interface thread] ---------------------------------------
    /// Also reads the defaults file ahead for the one-shot defaults check.
    void resume() override;

    // ---- processing [audio thread] --------------------------------------------
    void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
    vst::VstInt32 processEvents(vst::VstEvents* events) override;

    // ---- parameters [either thread] -------------------------------------------
    void setParameter(vst::VstInt32 index, float value) override;
    float getParameter(vst::VstInt32 index) override;
    void setParameterAutomated(vst::VstInt32 index, float value) override;
    void getParameterLabel(vst::VstInt32 index, char* label) override;
    void getParameterDisplay(vst::VstInt32 index, char* text) override;
    void getParameterName(vst::VstInt32 index, char* text) override;

    // ---- programs -------------------------------------------------------------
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
    ProgramRecord& currentRecord() { return (*programs)[static_cast<std::size_t>(curProgram)]; }
    /// Stores a normalised value in the current program; nothing without programs.
    void storeInProgram(int slot, float value) {
        if (programs && slot >= 0) currentRecord().slots[static_cast<std::size_t>(slot)] = value;
    }
    ProgramRecord& record(int program) { return (*programs)[static_cast<std::size_t>(program)]; }
    AGainEditor* getGainEditor() const { return gainEditor; }

private:
    /// Binds the engine's outward calls to this object and its host.
    class EngineBinding final : public engine::EngineHost {
    public:
        explicit EngineBinding(AGain& plugin) : plugin(plugin) {}
        void setParameter(int index, float value) override { plugin.setParameter(index, value); }
        void setParameterAutomated(int index, float value) override {
            plugin.setParameterAutomated(index, value);
        }
        float getParameter(int index) override { return plugin.getParameter(index); }
        void setProgram(int program) override { plugin.setProgram(program); }
        void updateDisplay() override { plugin.updateDisplay(); }
        bool hasEditor() const override { return plugin.gainEditor != nullptr; }
        void editorSetParameter(int index, float value) override;
        void readDefaults() override { plugin.readDefaults(); }
        void writeDefaults() override { plugin.writeDefaults(); }
        void sendEvents(vst::VstEvents* events) override { plugin.sendVstEventsToHost(events); }

    private:
        AGain& plugin;
    };

    EngineBinding binding{*this};
    engine::TriggerEngine engine;
    std::unique_ptr<std::array<ProgramRecord, kNumPrograms>> programs;
    AGainEditor* gainEditor = nullptr;  // owned by the base class
    DefaultsStore defaultsStore;
    engine::Relaxed<bool> processingStarted = false;
    std::atomic<std::thread::id> audioThread{};  // the thread of the last processing call

    friend struct ParameterTable;
};
