#include "converter/conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "converter/engine_view.h"
#include "plugin/again.h"
#include "plugin/parameter_ids.h"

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

/// A host of one plug-in instance: answers its callbacks and keeps the
/// events it sends, each at its place in the recording.
class Host {
public:
    Host(double sampleRate, int blockSize) : sampleRate(sampleRate), blockSize(blockSize) {}

    static vst::VstIntPtr VST_CALLBACK callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32,
                                                vst::VstIntPtr, void* ptr, float) {
        // The constructor already calls back, before the host could tell the
        // plug-in apart: one host per thread is in construction at a time.
        Host* host = effect && effect->user ? static_cast<Host*>(effect->user) : constructing;
        switch (opcode) {
            case vst::audioMasterVersion:
                return vst::kVstVersion;
            case vst::audioMasterGetSampleRate:
                return host ? static_cast<vst::VstIntPtr>(host->sampleRate) : 0;
            case vst::audioMasterProcessEvents:
                if (host && ptr) host->receive(static_cast<const vst::VstEvents*>(ptr));
                return 1;
            default:
                return 0;
        }
    }

    void receive(const vst::VstEvents* list) {
        for (vst::VstInt32 i = 0; i < list->numEvents; ++i) {
            const vst::VstEvent* event = list->events[i];
            if (!event || event->type != vst::kVstMidiType) continue;
            const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
            NoteEvent note{};
            note.sample = blockStart + midi->deltaFrames;
            note.status = static_cast<std::uint8_t>(midi->midiData[0]);
            note.note = static_cast<std::uint8_t>(midi->midiData[1]);
            note.velocity = static_cast<std::uint8_t>(midi->midiData[2]);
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
        if (note.note == EngineView::hitNote(*plugin)) return EventClass::HeadHit;
        if (note.note == EngineView::ssNote(*plugin)) return EventClass::SideStick;
        return EngineView::debugOn(*plugin) ? EventClass::Diagnostic : EventClass::Other;
    }

    static thread_local Host* constructing;
    double sampleRate;
    int blockSize;
    AGain* plugin = nullptr;
    std::int64_t blockStart = 0;
    std::vector<NoteEvent> events;
};

thread_local Host* Host::constructing = nullptr;

}  // namespace

Conversion convert(const FrameSource& source, std::int64_t expectedFrames, double sampleRate,
                   const ConversionSettings& settings) {
    Conversion result;
    result.sampleRate = sampleRate;
    const int blockSize = std::max(1, settings.blockSize);
    Host host(sampleRate, blockSize);
    Host::constructing = &host;
    // An empty application-data folder: the plug-in reads and writes no
    // defaults file of its own; the converter applies settings itself.
    std::unique_ptr<AGain> plugin(new AGain(&Host::callback, std::string()));
    Host::constructing = nullptr;
    host.plugin = plugin.get();
    vst::AEffect* effect = plugin->getAeffect();
    effect->user = &host;
    host.events.clear();  // nothing is due before processing; automations are not events

    // Set as a host sets it when it restores an instance: the plug-in's
    // one-shot defaults check then keeps the settings given here.
    effect->setParameter(effect, kDefaultsLatch, 1.0f);
    for (const ParameterValue& parameter : settings.parameters)
        effect->setParameter(effect, parameter.index, parameter.value);
    effect->dispatcher(effect, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    effect->dispatcher(effect, vst::effSetBlockSize, 0, blockSize, nullptr, 0.0f);
    effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);

    // Blocks are cut from a larger staging buffer, so the block size the
    // plug-in sees does not depend on how the source delivers frames.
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
    const bool swapped = effect->getParameter(effect, kSwap) > 0.5f;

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
                    const Probe probe{EngineView::noiseThreshold(*plugin), EngineView::onsetLevel(*plugin)};
                    if (settings.onProbe)
                        settings.onProbe(at, probe);
                    else
                        result.probes.push_back(probe);
                }
                float* inputs[2] = {blockLeft + done, blockRight + done};
                effect->processReplacing(effect, inputs, outputs, piece);
                host.blockStart += piece;
                done += piece;
            }
            return;
        }
        float* inputs[2] = {blockLeft, blockRight};
        effect->processReplacing(effect, inputs, outputs, frames);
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
    while ((EngineView::pendingEvents(*plugin) > 0 || EngineView::strikeInProgress(*plugin)) &&
           host.blockStart - result.frames < tailLimit) {
        float* inputs[2] = {left.data(), right.data()};
        effect->processReplacing(effect, inputs, outputs, blockSize);
        host.blockStart += blockSize;
    }
    result.processedFrames = host.blockStart;

    for (int index : kReportedSettings) {
        char name[64] = {};
        char display[64] = {};
        effect->dispatcher(effect, vst::effGetParamName, index, 0, name, 0.0f);
        effect->dispatcher(effect, vst::effGetParamDisplay, index, 0, display, 0.0f);
        result.finalSettings.push_back(FinalSetting{index, name, display, effect->getParameter(effect, index)});
    }
    for (int index = 0; index < kParameterCount; ++index)
        result.finalValues.push_back(effect->getParameter(effect, index));
    result.events = std::move(host.events);
    effect->dispatcher(effect, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->user = nullptr;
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
