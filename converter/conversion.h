// One recording through one plug-in core (the code every plug-in format
// wraps), driven the way a host drives the plug-in, with everything the core
// hands its front end recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace converter {

enum class EventClass { HeadHit, SideStick, Diagnostic, Other };

const char* className(EventClass kind);

/// One MIDI event the plug-in handed the host.
struct NoteEvent {
    std::int64_t sample;  // from the first sample of the recording
    std::uint8_t status;
    std::uint8_t note;
    std::uint8_t velocity;
    EventClass kind;
    bool operator==(const NoteEvent&) const = default;
};

/// A parameter write before processing starts: index and normalised value.
struct ParameterValue {
    int index;
    float value;
};

/// What the picture needs over time, taken every `kProbeInterval` samples.
struct Probe {
    float noiseThreshold;  // raw units
    float onsetLevel;      // raw units; NaN while no onset is looked for
};

/// A parameter as the plug-in ended: its host name, what the host would show,
/// and the normalised value.
struct FinalSetting {
    int index;
    std::string name;
    std::string display;
    float value;
};

struct Recording {
    std::vector<float> left;
    std::vector<float> right;
    double sampleRate = 48000.0;
};

struct ConversionSettings {
    int blockSize = 512;
    /// Written in order after construction, before the host resumes the plug-in.
    std::vector<ParameterValue> parameters;
    /// Keep the trace of the channel the plug-in reads, between these frames,
    /// and the probes.
    bool keepTrace = false;
    std::int64_t traceFrom = 0;
    std::int64_t traceTo = INT64_MAX;
    /// With keepTrace: each probe goes here, with its sample, instead of
    /// into the result.
    std::function<void(std::int64_t at, const Probe& probe)> onProbe;
    /// Called now and then with the samples of the recording done so far.
    std::function<void(std::int64_t done)> progress;
};

struct Conversion {
    std::vector<NoteEvent> events;
    std::int64_t frames = 0;           // length of the recording
    std::int64_t processedFrames = 0;  // with the silence after it
    double sampleRate = 0.0;
    std::vector<FinalSetting> finalSettings;
    /// Every parameter's normalised value at the end, by index.
    std::vector<float> finalValues;
    /// With keepTrace: the channel the plug-in read (before polarity and gain)
    /// from frame traceStart on, and a probe every kProbeInterval samples.
    std::vector<float> trace;
    std::int64_t traceStart = 0;
    std::vector<Probe> probes;
    static constexpr int kProbeInterval = 32;
};

/// A source of audio frames: fills up to `frames` frames of both channels and
/// answers how many it gave; 0 at the end.
using FrameSource = std::function<std::int64_t(float* left, float* right, std::int64_t frames)>;

/// Runs the plug-in over the frames of `source` at `sampleRate`, in blocks of
/// settings.blockSize, then over silence until every event it holds has been
/// handed over.
Conversion convert(const FrameSource& source, std::int64_t expectedFrames, double sampleRate,
                   const ConversionSettings& settings);

/// The same over a recording held in memory.
Conversion convert(const Recording& recording, const ConversionSettings& settings);

/// The parameters whose final values the summary reports: those the
/// calibration learns, in the order a user types them into a session.
extern const int kReportedSettings[8];

}  // namespace converter
