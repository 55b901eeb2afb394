#include "converter/conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "converter/engine_view.h"
#include "core/parameter_ids.h"
#include "core/trigger_core.h"
#include "params/parameters.h"

namespace converter {

const int kReportedSettings[8] = {kInputScaler, kNoiseThreshold, kHitDecay, kScanTime,
                                  kShortSs,     kLongSs,         kSsScaler, kRingLimit};

const char* className(EventClass kind) {
    switch (kind) {
        case EventClass::HeadHit:
            return "head hit";
        case EventClass::SideStick:
            return "side-stick";
        case EventClass::Diagnostic:
            return "diagnostic";
        case EventClass::Other:
            return "other";
    }
    return "other";
}

namespace {

/// The front end of one core: keeps the events it is handed, each at its
/// place in the recording. Automation and display updates have no listener.
class Host final : public FrontEnd {
public:
    void automate(int, float) override {}
    void displayChanged() override {}
    void sendEvents(std::span<const engine::MidiEvent> list) override {
        for (const engine::MidiEvent& event : list) {
            NoteEvent note{};
            note.sample = blockStart + event.deltaFrames;
            note.status = event.data[0];
            note.note = event.data[1];
            note.velocity = event.data[2];
            note.kind = classify(note);
            events.push_back(note);
        }
    }

    EventClass classify(const NoteEvent& note) const {
        const int type = note.status & 0xF0;
        if (type != 0x90 && type != 0x80) return EventClass::Other;
        // The engine's notes are told apart by their note numbers as set at
        // the moment they are handed over; with "Debug" on, a note that is
        // neither is a diagnostic note.
        if (note.note == EngineView::hitNote(*core)) return EventClass::HeadHit;
        if (note.note == EngineView::ssNote(*core)) return EventClass::SideStick;
        return EngineView::debugOn(*core) ? EventClass::Diagnostic : EventClass::Other;
    }

    TriggerCore* core = nullptr;
    std::int64_t blockStart = 0;
    std::vector<NoteEvent> events;
};

/// The panel a host would open: the core feeds it as it feeds an editor, and
/// nothing is shown.
class NoPanel final : public EditorFeed {
public:
    void show(int, float) override {}
};

/// The rate the engine runs at, chosen as the plug-in chooses it from a host
/// that sets `rate` and answers its whole hertz when asked.
double engineRate(double rate) {
    float chosen = 44100.0f;
    if (engine::TriggerEngine::usableSampleRate(static_cast<float>(rate))) chosen = static_cast<float>(rate);
    const auto answer = static_cast<double>(static_cast<std::int64_t>(rate));
    if (engine::TriggerEngine::usableSampleRate(answer)) chosen = static_cast<float>(answer);
    return static_cast<double>(chosen);
}

/// The characters a host's display text holds.
constexpr int kDisplayLength = 8;

}  // namespace

Conversion convert(const FrameSource& source, std::int64_t expectedFrames, double sampleRate,
                   const ConversionSettings& settings) {
    Conversion result;
    result.sampleRate = sampleRate;
    const int blockSize = std::max(1, settings.blockSize);
    Host host;
    NoPanel panel;
    // An empty application-data folder: the core reads and writes no
    // defaults file of its own; the converter applies settings itself. A
    // crosstalk bus of the take's own: takes converted in one process do not
    // hear each other's strikes.
    engine::CrosstalkBus crosstalk;
    const auto core = std::make_unique<TriggerCore>(host, std::string(), crosstalk);
    host.core = core.get();
    core->start(&panel);
    host.events.clear();  // nothing is due before processing

    // Set as a host sets it when it restores an instance: the one-shot
    // defaults check then keeps the settings given here.
    core->setParameter(kDefaultsLatch, 1.0f);
    for (const ParameterValue& parameter : settings.parameters) core->setParameter(parameter.index, parameter.value);
    core->setSampleRate(engineRate(sampleRate));
    core->resume();

    // Blocks are cut from a larger staging buffer, so the block size the
    // engine sees does not depend on how the source delivers frames.
    const std::int64_t chunk = std::max<std::int64_t>(blockSize, 16384);
    std::vector<float> left(static_cast<std::size_t>(chunk + blockSize)), right(left.size());
    std::vector<float> outLeft(static_cast<std::size_t>(blockSize)), outRight(outLeft.size());
    float* outputs[2] = {outLeft.data(), outRight.data()};
    result.traceStart = std::max<std::int64_t>(0, settings.traceFrom);
    if (settings.keepTrace && expectedFrames > 0) {
        const std::int64_t traced = std::min(expectedFrames, settings.traceTo) - result.traceStart;
        result.trace.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, traced)));
        if (!settings.onProbe)
            result.probes.reserve(static_cast<std::size_t>(expectedFrames / Conversion::kProbeInterval + 1));
    }
    const bool swapped = core->getParameter(kSwap) > 0.5f;

    auto runBlock = [&](float* blockLeft, float* blockRight, int frames) {
        if (settings.keepTrace) {
            // Probes at fixed places in the recording: cut the block there.
            // Where the host cuts its blocks does not change the events.
            int done = 0;
            while (done < frames) {
                const std::int64_t at = host.blockStart;
                const int toProbe = static_cast<int>(Conversion::kProbeInterval - at % Conversion::kProbeInterval);
                const int piece = std::min(frames - done, toProbe);
                if (at % Conversion::kProbeInterval == 0) {
                    const Probe probe{EngineView::noiseThreshold(*core), EngineView::onsetLevel(*core)};
                    if (settings.onProbe)
                        settings.onProbe(at, probe);
                    else
                        result.probes.push_back(probe);
                }
                const float* inputs[2] = {blockLeft + done, blockRight + done};
                core->process(inputs, outputs, piece);
                host.blockStart += piece;
                done += piece;
            }
            return;
        }
        const float* inputs[2] = {blockLeft, blockRight};
        core->process(inputs, outputs, frames);
        host.blockStart += frames;
    };

    std::int64_t buffered = 0;
    bool ended = false;
    while (!ended || buffered > 0) {
        while (!ended && buffered < blockSize) {
            const std::int64_t got = source(left.data() + buffered, right.data() + buffered, chunk);
            if (got <= 0) ended = true;
            buffered += std::max<std::int64_t>(got, 0);
        }
        std::int64_t used = 0;
        while (buffered - used >= blockSize || (ended && buffered > used)) {
            const int frames = static_cast<int>(std::min<std::int64_t>(blockSize, buffered - used));
            const std::int64_t from = std::max(host.blockStart, result.traceStart);
            const std::int64_t to = std::min(host.blockStart + frames, settings.traceTo);
            if (settings.keepTrace && from < to) {
                const float* read = (swapped ? right.data() : left.data()) + used - host.blockStart;
                result.trace.insert(result.trace.end(), read + from, read + to);
            }
            runBlock(left.data() + used, right.data() + used, frames);
            used += frames;
        }
        std::copy(left.begin() + used, left.begin() + buffered, left.begin());
        std::copy(right.begin() + used, right.begin() + buffered, right.begin());
        buffered -= used;
        if (settings.progress) settings.progress(host.blockStart);
    }
    result.frames = host.blockStart;

    // Silence until nothing is held back any more; a strike still being
    // tracked ends at once, as silence crosses zero at every sample.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    const std::int64_t tailLimit = static_cast<std::int64_t>(sampleRate) * 60;
    while ((EngineView::pendingEvents(*core) > 0 || EngineView::strikeInProgress(*core)) &&
           host.blockStart - result.frames < tailLimit) {
        const float* inputs[2] = {left.data(), right.data()};
        core->process(inputs, outputs, blockSize);
        host.blockStart += blockSize;
    }
    result.processedFrames = host.blockStart;

    for (int index : kReportedSettings) {
        char display[64] = {};
        core->displayText(index, display, kDisplayLength);
        const char* name = params::parameter(index).name;
        result.finalSettings.push_back(FinalSetting{index, name ? name : "", display, core->getParameter(index)});
    }
    for (int index = 0; index < kParameterCount; ++index) result.finalValues.push_back(core->getParameter(index));
    result.events = std::move(host.events);
    core->suspend();
    return result;
}

Conversion convert(const Recording& recording, const ConversionSettings& settings) {
    std::size_t next = 0;
    const std::size_t total = std::min(recording.left.size(), recording.right.size());
    FrameSource source = [&](float* left, float* right, std::int64_t frames) -> std::int64_t {
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(frames), total - next);
        std::copy_n(recording.left.begin() + static_cast<std::ptrdiff_t>(next), count, left);
        std::copy_n(recording.right.begin() + static_cast<std::ptrdiff_t>(next), count, right);
        next += count;
        return static_cast<std::int64_t>(count);
    };
    return convert(source, static_cast<std::int64_t>(total), recording.sampleRate, settings);
}

}  // namespace converter
