// The trigger engine: a sample-by-sample state machine that finds drum strikes
// in one conditioned input channel, classes them as head hit or side-stick,
// gives each a velocity, emits MIDI note pairs, calibrates itself from the
// signal and feeds the editor's indicators.
//
// It runs on plain float buffers. Everything it needs from outside (parameter
// writes that the host must record, the editor feed, the defaults file, the
// hand-off of events) goes through the narrow EngineHost interface, so tests,
// benchmarks and the offline converter drive it without a plug-in host.
//
// Where things are:
//   engine_state.h    the state in parts (settings, commands, detector,
//                     calibration, note output, indicators), each with its reset
//   trigger_engine.cpp  the block and the full per-sample step, the commands
//   quiet_path.cpp    the fast path for quiet stretches, same results to the bit;
//                     its loop quiet_loop.inc, over the lanes of quiet_lanes.h
//   strike_path.cpp   the fast path for a strike's samples between its crossings
//   sample_rules.h    the rules both paths share (floor, dips, crosstalk gate)
//   detection.cpp     crossings, the strike's stages, decision, classification
//   calibration.cpp   learning from the signal;  note_output.cpp  notes, hand-off
//   indicators.cpp    meter and clip lamp;  diagnostics.h  the "Debug" notes
//   host_terms.h      what the engine reports, by name (learned values,
//                     indicators); the plug-in maps them onto its parameters
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "engine/crosstalk_bus.h"
#include "engine/diagnostics.h"
#include "engine/engine_state.h"
#include "engine/float_math.h"
#include "engine/host_terms.h"
#include "engine/numeric.h"
#include "engine/pending_events.h"
#include "engine/relaxed.h"

namespace engine {

enum class Steadiness;  // steadiness.h

/// What the engine calls while it processes. Every call is made on the audio
/// thread, from inside `TriggerEngine::process`. The engine names what it
/// reports in its own terms (host_terms.h); the plug-in maps them onto its
/// parameters.
class EngineHost {
public:
    virtual ~EngineHost() = default;
    /// A value the calibration learnt, in the engine's own units (a gain
    /// factor, ms, a raw level, an exponent per ms, a count of half-waves):
    /// the plug-in normalises it, stores it and tells the host of the change.
    /// The noise threshold comes again within one block only when it changed
    /// or another call came between (see TriggerEngine::report).
    virtual void reportLearned(Learned value, double plain) = 0;
    /// The editor's update of an indicator, called only while an editor exists.
    virtual void editorSetIndicator(Indicator indicator, float value) = 0;
    /// An indicator that the host records as well as the editor shows (the clip lamp).
    virtual void setIndicatorAutomated(Indicator indicator, float value) = 0;
    /// A command reached at the current sample: after a reset the plug-in
    /// announces its parameters again, at the defaults check it applies the
    /// defaults file unless its settings were restored, on "Save Default" it
    /// writes them.
    virtual void commandReached(Command command) = 0;
    virtual void updateDisplay() = 0;
    /// Whether an editor object exists; the editor feed is skipped without one.
    virtual bool hasEditor() const = 0;
    /// Hands events to the host as one list, in time order, each with a
    /// deltaFrames inside the current block.
    virtual void sendEvents(std::span<const MidiEvent> events) = 0;
};

class TriggerEngine {
public:
    static constexpr int kEventSlotCount = NoteOutput::kEventSlotCount;
    /// Pointers one hand-off call can carry; a larger hand-off is split.
    static constexpr int kEventListCapacity = 64;
    /// `sinceCrossing` stops here on a signal that never crosses zero (DC).
    /// No half-wave that long occurs in a trigger signal (over an hour at
    /// 192 kHz), so no decision depends on counting further.
    static constexpr std::int32_t kSinceCrossingLimit = 1 << 30;

    /// The engine sets the bus's level to 0, as every new instance does.
    TriggerEngine(EngineHost& host, CrosstalkBus& crosstalk);
    TriggerEngine(const TriggerEngine&) = delete;
    TriggerEngine& operator=(const TriggerEngine&) = delete;

    /// [audio thread] One block: two input channels in, two silent output channels out.
    void process(const float* const* inputs, float* const* outputs, int sampleFrames);
    /// [audio thread] The host's incoming MIDI events for the coming block; answers 1.
    int processEvents(std::span<const MidiEvent> events);
    /// [audio thread, inside `process`, for the "Reset" command; or before
    /// processing starts] Start values of the reset routine.
    void resetEngine();
    /// Rates the engine runs at. Outside them the time limits lose their
    /// meaning: no note-off delay, or counts beyond the idle clocks' range.
    /// The retrigger mask: base of its decay (the float nearest 2.71828),
    /// how long after a strike only a level above kMaskPeakFactor times its
    /// peak passes, and the excess a level needs over it with "Auto Input"
    /// off and on.
    static constexpr double kMaskBase = static_cast<double>(2.71828f);
    static inline const double kMaskLogBase = nearestLog(static_cast<float>(kMaskBase));
    static constexpr double kMaskOpenMs = 25.0;
    static constexpr double kMaskPeakFactor = 3.0;
    static constexpr double kQuietMargin = 0.015;
    static constexpr double kCalibratingMargin = 0.05;
    static constexpr double kMinSampleRate = 1000.0;
    static constexpr double kMaxSampleRate = 1000000.0;
    /// A finite rate within the bounds above (NaN is not).
    static bool usableSampleRate(double rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }
    /// [user-interface thread] Fixes every time limit: host rate / 1000. A rate
    /// the engine cannot use is ignored and the previous one stays.
    void setSampleRate(double sampleRate) {
        if (!usableSampleRate(sampleRate)) return;
        samplesPerMs = sampleRate / 1000.0;
        msScale = samplesPerMs;
    }

    // ---- detector pieces with a meaning of their own [audio thread] --------
    /// The retrigger mask `ms` after the last strike ended, as a gained level:
    /// the strike's peak decaying at "Hit Decay" over the noise threshold and
    /// the floor, rounded as the detector rounds it. (Until kMaskOpenMs only a
    /// level above kMaskPeakFactor times the peak passes, whatever this is.)
    float maskLevel(float ms) const;
    /// Its bound: no maskLevel at `ms` or later lies below it (the mask only
    /// falls as the time grows, for a decay rate at or below 0, and the bound
    /// stays under it whatever the rounding of the power function).
    float maskLevelBound(float ms) const;
    /// Passes a level that clears the decaying retrigger mask of the last strike.
    bool retriggerMaskPasses(float sample);
    /// Estimated start of a half-wave's main part, in samples from its crossing.
    std::int32_t lobeStart(std::int32_t length, float peak);
    /// Estimated end of a half-wave's main part.
    std::int32_t lobeEnd(std::int32_t start, std::int32_t length, float peak) const;
    enum class Stroke { HeadHit, SideStick };
    /// A decided strike's main-lobe duration (samples) in ms, never below 0.
    float lobeMs(std::int32_t duration) const;
    /// While calibrating, widens the side-stick window to take the lobe and
    /// raises the ringing limit, each through the host.
    void learnSideStickWindow(float ms);
    /// The stroke, by polarity and the side-stick window.
    Stroke classify(float ms);
    /// What every decision does: learn, then classify by what was learnt.
    bool learnAndClassify(std::int32_t duration);

    /// [either thread, between blocks] Frames processed since construction:
    /// the absolute time of the next block's first frame.
    std::int64_t framesProcessed() const { return processedFrames; }
    /// [either thread, between blocks] Events held for a later block.
    int pendingEventCount() const { return pending.size(); }
    /// [audio thread, in a call the engine makes from `process`] The block's
    /// sample at which a command is reached or an indicator set.
    std::int32_t currentSample() const { return sampleInBlock; }
    /// [either thread, between blocks] Whether quiet stretches and a strike's
    /// samples take the fast paths (on by default); off, every sample runs
    /// the full step, with the same results. For checking the one against the
    /// other.
    void setQuietPathEnabled(bool enabled) { quietPathEnabled = enabled; }
    /// [either thread, between blocks] The samples the fast path takes a
    /// round: 8 where the processor has AVX2, 4 (SSE2), or 1 (plain C++, the
    /// reference); a width the machine lacks gives the widest below it. All
    /// give the same results. The default is the widest there is.
    void setQuietLanes(int lanes) {
        const int widest = quietLanesAvailable();
        quietLanes = lanes >= 8 && widest >= 8 ? 8 : lanes >= 4 && widest >= 4 ? 4 : 1;
    }
    int quietLaneCount() const { return quietLanes; }
    static int quietLanesAvailable();
    static bool wideLanesAvailable();
    /// [either thread, between blocks] Whether the strikes before the first
    /// that stands kMaskPeakFactor times above the background (the noise's
    /// own peaks, before any mask stands) keep their notes back (the
    /// default). Off, they send them as any strike does; nothing else
    /// depends on it.
    void setLeadInScreen(bool enabled) { leadInScreen = enabled; }

    // ---- state, by job (engine_state.h) -------------------------------------
    Settings settings;
    Commands commands;
    Detector detector;
    Calibration calibration;
    NoteOutput output;
    Indicators indicators;
    /// Host rate / 1000; every time limit rests on it.
    Relaxed<double> samplesPerMs = 0.0;

private:
    /// A bound on the retrigger mask over a stretch of samples, with one
    /// power function for the whole stretch: the mask only falls as its clock
    /// runs, so it is at least its value at the stretch's last clock (and
    /// always at least its floor), and the excess at most the level over that.
    struct MaskBound {
        double peakLimit;  // a level above it passes at once
        double noise;
        double floor;
        double lowMask;  // no sample's mask lies below it, rounded as the mask is
        double margin;
        bool usable;
        bool closed;  // under 25 ms since the strike at every sample of the stretch
        /// True only where retriggerMaskPasses would fail with the same settings.
        bool surelyFails(float a) const {
            if (!usable || a > peakLimit) return false;
            if (closed || !(a > lowMask)) return true;
            const float excess = static_cast<float>((static_cast<double>(a) - lowMask) + noise + floor);
            return !(excess > margin);
        }
        /// The largest level that surely fails (surelyFails holds up to it
        /// and not above, as each of its tests only switches as the level
        /// rises), or -infinity.
        float surelyFailingLevel() const;
    };
    /// The bound for samples whose mask clock is at most `lastMaskClock`.
    MaskBound maskBound(std::int64_t lastMaskClock) const;

    // ---- per-sample steps (trigger_engine.cpp), inlined into the loop --------
    float conditionInput(float raw, float& rawMagnitude, float& gain);
    void feedMeterAndClip(float level, float rawMagnitude, float gain);
    void advanceClocks();
    void runCrosstalkWindows();
    void trackSlope(float sample, float level);
    void analyseSample(float sample, float level, bool crossingDone);
    bool onsetConditionsHold(float sample, float level);
    float peakTime();
    /// Runs the samples from `from` on, up to `to`, that need none of the
    /// full step's rare work; answers the first sample left for the full step
    /// (with `atCrossing`, a sample done up to its zero crossing; with
    /// `crossingDone` also, one whose crossing work is done).
    std::int32_t runQuietSamples(const float* left, const float* right, std::int32_t from, std::int32_t to,
                                 bool& atCrossing, bool& crossingDone, float& crossingSample, float& crossingLevel);
    // The loop of quiet_loop.inc, one, four and eight lanes a round.
    std::int32_t runQuietSamplesScalar(const float* left, const float* right, std::int32_t from, std::int32_t to,
                                       bool& atCrossing, bool& crossingDone, float& crossingSample,
                                       float& crossingLevel);
    std::int32_t runQuietSamplesNarrow(const float* left, const float* right, std::int32_t from, std::int32_t to,
                                       bool& atCrossing, bool& crossingDone, float& crossingSample,
                                       float& crossingLevel);
    std::int32_t runQuietSamplesWide(const float* left, const float* right, std::int32_t from, std::int32_t to,
                                     bool& atCrossing, bool& crossingDone, float& crossingSample, float& crossingLevel);
    /// Runs the samples of a strike from `from` on, up to `to`, at which the
    /// full step would only move the signal state and the strike's peaks;
    /// answers the first sample left for the full step (strike_path.cpp).
    std::int32_t runStrikeSamples(const float* left, const float* right, std::int32_t from, std::int32_t to);

    // ---- rules shared by the full step and the fast path (sample_rules.h) -----
    void refreshFloorOffset(float gain);
    /// A turning point moving away from zero: the newest of the five dips.
    /// `newest` is the ring's slot of the newest: detector.dipNewest, or the
    /// fast path's copy of it, which it stores back before anything reads it.
    void pushDip(std::int32_t& newest, std::int32_t position, float level);
    /// The crosstalk gate after a sample outside the window's end.
    bool crosstalkGateAfter(bool gate) const;
    /// The raw magnitude up to which a sample neither raises the automatic
    /// gain nor can clip (nor is NaN or infinite, which the full step takes
    /// as silence): the fast paths leave any sample above it to the full step.
    float rawQuietLimit() const;

    /// Every learned value goes to the host through here; the count tells the
    /// fast path that a host call happened. A steady background sets the
    /// noise threshold at every crossing, most often to the value it holds:
    /// such a report, made again in the same block with no other host call
    /// since and the setting still as the last one left it, would change
    /// nothing in the host (which announces each learned value once a
    /// block, as it ends the block), and is not made.
    void report(Learned value, double plain) {
        const bool noise = value == Learned::NoiseThreshold;
        if (noise && noiseReportRepeats(plain)) return;
        ++learnedReports;
        hostInterface.reportLearned(value, plain);
        noiseReportHolds = noise;
        if (noise) {
            noiseReportPlain = std::bit_cast<std::uint64_t>(plain);
            noiseReportSetting = std::bit_cast<std::uint32_t>(static_cast<float>(settings.noiseThreshold));
        }
    }
    /// Whether a noise threshold of `plain` would be such a report again.
    bool noiseReportRepeats(double plain) const {
        return noiseReportHolds && std::bit_cast<std::uint64_t>(plain) == noiseReportPlain &&
               std::bit_cast<std::uint32_t>(static_cast<float>(settings.noiseThreshold)) == noiseReportSetting;
    }
    /// Every other host call but the editor query goes through here.
    EngineHost& otherHostCall() {
        noiseReportHolds = false;
        return hostInterface;
    }

    // ---- rare branches of the per-sample steps --------------------------------
    void adaptInputGain(float magnitude);
    void runResetCommand();
    void runDefaultsCheck();
    void runSaveCommand();

    // ---- indicators (indicators.cpp) ------------------------------------------
    void meterRise(float level);
    void meterExpire();
    void clipHoldEnd();
    void clipStart();

    // ---- detection (detection.cpp) ------------------------------------------
    /// The crossing work of the full step: endHalfWave and the ring growth.
    void atZeroCrossing();
    /// The crossing work but the ring growth, which only a strike reads: the
    /// fast path derives it once, from the last crossing of its stretch.
    void endHalfWave();
    /// Whether a strike's peak stands kMaskPeakFactor times above the
    /// background (the noise threshold and the floor).
    bool standsAboveBackground(float peak) const;
    void startStrike(float sample);
    void trackStrike(float sample, float level);
    void trackSecondHalfWave(float sample, float level, std::int32_t position);
    void trackLaterHalfWave(float sample, float level, std::int32_t position);
    // The tracking's tests that hold between two crossings of a strike, each
    // reduced to what the sample brings (its position and levels), so that
    // the strike path stops where the full step would act.
    /// The position in the second half-wave past which the late decision for
    /// a head hit comes, or the largest position where none comes.
    std::int32_t lateHeadHitDecisionAfter() const;
    /// A later half-wave is the late main lobe once its position passes
    /// `length` with its running peak above `peak` (never once one was seen).
    struct LateLobeTest {
        double length;
        double peak;
        bool holds(std::int32_t position, float runningPeak) const { return length < position && peak < runningPeak; }
    };
    LateLobeTest lateLobeTest() const;
    /// A level above this restarts the detector from a later half-wave.
    double restartLevel() const { return kMaskPeakFactor * detector.strikePeak; }
    /// Whether the tail or the count of half-waves decides a later half-wave's strike.
    bool laterDecisionDue() const;
    void dropStrike();
    enum class Decision { AtSecondHalfWave, Later };
    /// Classes, emits and ends the strike: the detector's way back to idle
    /// from a decision (a drop goes straight to endStrike).
    void decideStrike(std::int32_t duration, Decision decision);
    void emitStrike(float peak, std::int32_t duration, bool sideStick);
    /// The one transition back to idle.
    void endStrike();
    /// The ring growth of the eleven completed half-waves from history entry
    /// `newest` on.
    float ringGrowthFrom(std::size_t newest) const;

    // ---- calibration (calibration.cpp) ----------------------------------------
    void deriveCalibrationLimits();
    /// Whether a crossing now measures the background ("Auto Input" on, 500 ms after a strike).
    bool backgroundMeasured() const;
    /// Arms, disarms or reports by the quick test's answer on the history
    /// after the crossing (Undecided: the exact test decides; Neither, as
    /// when not measured: nothing).
    void measureBackground(Steadiness steadiness, float largest);
    void fitDecayAndScanTime();
    void learnSideStickScaler(float rawPeak);

    // ---- note output (note_output.cpp) --------------------------------------
    void sendNotePair(std::int32_t note, std::int32_t velocity);
    void debugNote(DiagnosticNote note, double velocity, double offVelocity);
    void appendPair(std::int32_t note, std::int32_t velocity, char offVelocity);
    void sendStrikeNote(bool sideStickPath, float peak, float rawPeak, std::int32_t velocity);
    void crosstalkWindowEnd();
    void handOff(std::int32_t sampleIndex);
    void handToHost(const MidiEvent& event, std::int64_t time);
    void flushHostList();

    EngineHost& hostInterface;
    CrosstalkBus& crosstalk;
    PendingEvents pending;
    /// Events of the hand-off in progress; a larger hand-off is split.
    std::array<MidiEvent, kEventListCapacity> handedRecords{};
    int handedCount = 0;

    std::int64_t processedFrames = 0;  // absolute frame of the current block's start
    bool quietPathEnabled = true;
    int quietLanes = quietLanesAvailable();
    bool leadInScreen = true;
    std::uint32_t learnedReports = 0;
    /// The last report of the block was the noise threshold, with these bit
    /// patterns of its value and of the setting after it (see report).
    bool noiseReportHolds = false;
    std::uint64_t noiseReportPlain = 0;
    std::uint32_t noiseReportSetting = 0;
    std::int32_t blockLength = 0;
    /// Index of the current sample in its block. Event times rest on it, not on
    /// `frameInBlock`, which a reset sets back in mid-block: an event's time
    /// must not depend on where the host cut the blocks.
    std::int32_t sampleInBlock = 0;
    /// `samplesPerMs`, read once per block (and set with the rate, for the
    /// pieces called outside processing).
    Relaxed<double> msScale = 0.0;
    /// `msScale` (bit pattern) that the limits below were derived from.
    std::uint64_t limitsScaleBits = 0;
    bool limitsKnown = false;
    // Hold limits of the block as integer thresholds (countThreshold).
    std::int64_t meterHoldLimit = 0;
    std::int64_t clipHoldLimit = 0;
    // The calibration's millisecond tests as the least clock that passes them.
    std::int64_t steadyAfterCount = 0;  // maskClock / msScale > 500
    std::int64_t fitFromCount = 0;      // 0.01 < idleClock / msScale (as float)
    std::int64_t fitUntilCount = 0;     // ... and not below 300 from here on
    std::int64_t scanWindowCount = 0;   // not below 10 (the scan window) from here on
    /// Absolute time of the earliest pending event, or the largest value.
    std::int64_t nextPendingTime = 0;
    /// The gain that `floorOffset` was last derived from and the result (bit
    /// patterns): the division runs again only when either no longer matches.
    std::uint32_t floorGainBits = 0x7F800000u;  // +inf, whose floor is +0
    std::uint32_t floorValueBits = 0;
    /// `idleClock` at the running peak; `peakTimeMs` is derived from it when
    /// read and at the end of the block, in the block's own `msScale`.
    std::int32_t peakClock = 0;
    bool peakClockPending = false;
    /// The power of the mask bound's last exponent (bit pattern): the quiet
    /// loop derives the bound again whenever the noise threshold moves, at
    /// the same time and so the same power.
    mutable std::uint32_t boundExponentBits = 0;
    mutable float boundPower = 0.0f;
    mutable bool boundPowerKnown = false;
    /// The decay fit's rate screen for the quiet loop's batches, kept from
    /// one stretch to the next: it rests only on what it was derived for.
    FitRateCover fitRateCover;
    std::int32_t crosstalkWindow = 0;  // t80
    std::int32_t noteOffDelay = 0;     // frames from a note-on to its note-off
};

}  // namespace engine
