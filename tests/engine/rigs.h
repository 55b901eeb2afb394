// Test rigs: an engine driven through a recording EngineHost, and the whole
// plug-in object driven through a recording host callback. Both record every
// event with the absolute frame it stands for (block start + deltaFrames).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/parameter_table.h"
#include "engine/trigger_engine.h"
#include "plugin/midi_events.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/engine/signals.h"

namespace rigs {

struct Event {
    std::int64_t time;  // absolute frame
    std::int32_t deltaFrames;
    std::int32_t blockLength;
    unsigned status, note, velocity;
    int offVelocity;
    int reserved1;
    vst::VstMidiEvent raw;  // the record as handed over
    bool operator==(const Event& other) const {
        return time == other.time && status == other.status && note == other.note && velocity == other.velocity &&
               offVelocity == other.offVelocity && reserved1 == other.reserved1;
    }
};

inline bool isNoteOn(const Event& e) { return (e.status & 0xF0) == 0x90; }
inline bool isNoteOff(const Event& e) { return (e.status & 0xF0) == 0x80; }

/// Records what the engine hands over; `blockStart`/`blockLength` are set by the rig.
struct EventLog {
    std::vector<Event> events;
    std::int64_t blockStart = 0;
    std::int32_t blockLength = 0;
    void take(const vst::VstEvents* list) {
        vst::VstEvent* const* pointers = list->events;
        for (int i = 0; i < list->numEvents; ++i) take(*reinterpret_cast<const vst::VstMidiEvent*>(pointers[i]));
    }
    /// The engine's events as the plug-in hands them to a host.
    void take(std::span<const engine::MidiEvent> list) {
        for (const engine::MidiEvent& event : list) take(toHostRecord(event));
    }
    void take(const vst::VstMidiEvent& midi) {
        events.push_back(Event{
            blockStart + midi.deltaFrames, midi.deltaFrames, blockLength, static_cast<unsigned char>(midi.midiData[0]),
            static_cast<unsigned char>(midi.midiData[1]), static_cast<unsigned char>(midi.midiData[2]),
            static_cast<unsigned char>(midi.noteOffVelocity), static_cast<unsigned char>(midi.reserved1), midi});
    }
    std::vector<Event> notesOn(unsigned note) const {
        std::vector<Event> found;
        for (const Event& e : events)
            if (isNoteOn(e) && e.note == note) found.push_back(e);
        return found;
    }
    std::vector<Event> allNotesOn() const {
        std::vector<Event> found;
        for (const Event& e : events)
            if (isNoteOn(e)) found.push_back(e);
        return found;
    }
};

/// An EngineHost that records every call, mapped onto the plug-in's
/// parameter indices through its table. Parameter writes change nothing
/// unless `apply` is set; the latch is kept so that it reads back.
struct FakeHost final : engine::EngineHost {
    bool editor = true;
    EventLog log;
    std::vector<std::pair<int, float>> automations, writes, editorCalls;
    std::function<void(int, float)> apply;
    float latch = 0.0f;
    int defaultsReads = 0, defaultsWrites = 0, displayUpdates = 0;
    std::vector<int> programs;

    void setParameter(int index, float value) {
        writes.emplace_back(index, value);
        if (index == kDefaultsLatch && value > 0.5f) latch = 1.0f;
        if (apply) apply(index, value);
    }
    void setParameterAutomated(int index, float value) {
        automations.emplace_back(index, value);
        if (apply) apply(index, value);
    }
    /// Normalised by the plug-in's parameter table, as the plug-in does.
    void reportLearned(engine::Learned value, double plain) override {
        const int index = parameterOf(value);
        setParameterAutomated(index, normalisedFromPlain(index, plain));
    }
    void editorSetIndicator(engine::Indicator indicator, float value) override {
        editorCalls.emplace_back(parameterOf(indicator), value);
    }
    void setIndicatorAutomated(engine::Indicator indicator, float value) override {
        setParameterAutomated(parameterOf(indicator), value);
    }
    /// As the plug-in carries out its part of each command.
    void commandReached(engine::Command command) override {
        switch (command) {
            case engine::Command::Reset:
                if (!editor) return;
                for (int index = 0; index < kShownParameterCount; ++index) {
                    setParameterAutomated(index, getParameter(index));
                    updateDisplay();
                }
                return;
            case engine::Command::DefaultsCheck:
                if (getParameter(kDefaultsLatch) == 0.0f) {
                    ++defaultsReads;
                    if (onReadDefaults) onReadDefaults();
                    programs.push_back(0);
                }
                setParameter(kDefaultsLatch, 1.0f);
                return;
            case engine::Command::SaveDefaults:
                ++defaultsWrites;
                return;
        }
    }
    /// What a parameter reads back besides the latch; 0.0 unless a test says otherwise.
    std::function<float(int)> read;
    /// Runs inside `readDefaults`: a test's way to act in the middle of a block.
    std::function<void()> onReadDefaults;
    float getParameter(int index) {
        if (index == kDefaultsLatch) return latch;
        return read ? read(index) : 0.0f;
    }
    void updateDisplay() override { ++displayUpdates; }
    bool hasEditor() const override { return editor; }
    void sendEvents(std::span<const engine::MidiEvent> events) override { log.take(events); }

    int automationsOf(int index) const {
        return static_cast<int>(
            std::count_if(automations.begin(), automations.end(), [&](const auto& a) { return a.first == index; }));
    }
    int editorCallsOf(int index) const {
        return static_cast<int>(
            std::count_if(editorCalls.begin(), editorCalls.end(), [&](const auto& c) { return c.first == index; }));
    }
    int editorCallsOf(int index, float value) const {
        return static_cast<int>(std::count(editorCalls.begin(), editorCalls.end(), std::make_pair(index, value)));
    }
};

/// The plug-in's parameter table for the values the engine writes back: the
/// learned values and "Auto Input" (whose calibration start is left out), so
/// that a FakeHost behaves like the plug-in for the settings the engine reads
/// again. Only the settings themselves: no program, no pair rule.
inline std::function<void(int, float)> parameterTable(engine::TriggerEngine& e) {
    return [&e](int index, float v) {
        const bool learned =
            std::find(kLearnedParameter.begin(), kLearnedParameter.end(), index) != kLearnedParameter.end();
        if (learned || index == kAutoInput) storeSetting(e.settings, index, v);
    };
}

/// Feeds a signal (left channel, and `rightSignal` on the right when given)
/// through `process` in blocks of the given sizes, cycling through them;
/// 0-sample calls are made as listed.
template <typename Process>
void feed(const signals::Signal& signal, const std::vector<int>& blockSizes, EventLog& log, std::int64_t& clock,
          Process&& process, const signals::Signal* rightSignal = nullptr) {
    std::vector<float> right(signal.size() + 1, 0.0f), outLeft(signal.size() + 1), outRight(signal.size() + 1);
    if (rightSignal)
        std::copy(rightSignal->begin(),
                  rightSignal->begin() + static_cast<std::ptrdiff_t>(std::min(rightSignal->size(), signal.size())),
                  right.begin());
    std::size_t at = 0, which = 0;
    while (at < signal.size()) {
        const std::size_t wanted = static_cast<std::size_t>(blockSizes[which++ % blockSizes.size()]);
        const std::size_t n = std::min(wanted, signal.size() - at);
        const float* inputs[2] = {signal.data() + at, right.data() + at};
        float* outputs[2] = {outLeft.data() + at, outRight.data() + at};
        log.blockStart = clock;
        log.blockLength = static_cast<std::int32_t>(n);
        process(inputs, outputs, static_cast<int>(n));
        clock += static_cast<std::int64_t>(n);
        at += n;
    }
}

/// The engine alone, with calibration off and unit gain unless a test says otherwise.
struct EngineRig {
    FakeHost host;
    engine::CrosstalkBus ownCrosstalk;
    engine::CrosstalkBus& crosstalk;  // its own, or another rig's
    engine::TriggerEngine engine;
    double sampleRate;
    std::int64_t clock = 0;

    explicit EngineRig(double rate = 48000.0, bool calibrating = false) : EngineRig(rate, calibrating, nullptr) {}
    /// On the crosstalk bus of `other`, as two instances in one host.
    EngineRig(double rate, EngineRig& other) : EngineRig(rate, false, &other.crosstalk) {}
    EngineRig(double rate, bool calibrating, engine::CrosstalkBus* shared)
        : crosstalk(shared ? *shared : ownCrosstalk), engine(host, crosstalk), sampleRate(rate) {
        engine.setSampleRate(rate);
        engine.settings.autoInput = calibrating;
        engine.settings.inputGain = 1.0f;
        engine.settings.inputRefLevel = 1.0f;
        engine.commands.defaultsChecked = true;  // most tests are not about the defaults file
    }
    void run(const signals::Signal& signal, std::vector<int> blocks = {512}) {
        feed(signal, blocks, host.log, clock,
             [&](const float* const* in, float* const* out, int n) { engine.process(in, out, n); });
    }
    void runStereo(const signals::Signal& left, const signals::Signal& right) {
        feed(
            left, {512}, host.log, clock,
            [&](const float* const* in, float* const* out, int n) { engine.process(in, out, n); }, &right);
    }
    /// One sample on the left input.
    void step(float sample) { run(signals::Signal{sample}, {1}); }
    /// Learned values and the latch land in the engine as the plug-in would put them.
    void useParameterTable() { host.apply = parameterTable(engine); }
    const std::vector<Event>& events() const { return host.log.events; }
};

/// The plug-in object through a recording host callback.
class PluginRig {
public:
    explicit PluginRig(double rate = 48000.0)
        : sampleRate(rate),
          folder(std::filesystem::temp_directory_path() / ("brannowick-engine-" + std::to_string(++serial()))) {
        std::filesystem::create_directories(folder);
        current() = this;
        plugin = std::make_unique<VstTriggerPlugin>(&PluginRig::callback, folder.string());
        registry()[plugin->getAeffect()] = this;
        plugin->resume();
    }
    ~PluginRig() {
        registry().erase(plugin->getAeffect());
        plugin.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    engine::TriggerEngine& engine() { return plugin->getEngine(); }
    void run(const signals::Signal& signal, std::vector<int> blocks = {512}) {
        feed(signal, blocks, log, clock, [&](const float* const* in, float* const* out, int n) {
            plugin->processReplacing(const_cast<float**>(in), const_cast<float**>(out), n);
        });
    }
    std::vector<float> automationsOf(int index) const {
        std::vector<float> values;
        for (const auto& a : automations)
            if (a.first == index) values.push_back(a.second);
        return values;
    }

    double sampleRate;
    std::filesystem::path folder;
    std::unique_ptr<VstTriggerPlugin> plugin;
    EventLog log;
    std::vector<std::pair<int, float>> automations;
    std::int64_t clock = 0;

private:
    static int& serial() {
        static int value = 0;
        return value;
    }
    static PluginRig*& current() {
        static PluginRig* rig = nullptr;
        return rig;
    }
    static std::map<vst::AEffect*, PluginRig*>& registry() {
        static std::map<vst::AEffect*, PluginRig*> map;
        return map;
    }
    static vst::VstIntPtr VST_CALLBACK callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                                vst::VstIntPtr, void* ptr, float opt) {
        auto found = registry().find(effect);
        PluginRig* rig = found != registry().end() ? found->second : current();  // during construction
        if (!rig) return 0;
        switch (opcode) {
            case vst::audioMasterVersion:
                return 2400;
            case vst::audioMasterGetSampleRate:
                return static_cast<vst::VstIntPtr>(rig->sampleRate);
            case vst::audioMasterAutomate:
                rig->automations.emplace_back(index, opt);
                return 0;
            case vst::audioMasterProcessEvents:
                rig->log.take(static_cast<vst::VstEvents*>(ptr));
                return 1;
            default:
                return 0;
        }
    }
};

}  // namespace rigs
