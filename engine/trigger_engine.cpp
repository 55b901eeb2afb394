#include "engine/trigger_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

#include "engine/numeric.h"
#include "engine/sample_rules.h"

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86_FP)
#include <xmmintrin.h>
#define BRANNOWICK_HAVE_MXCSR 1
#endif

namespace engine {

using namespace rules;

namespace {

/// The floating-point state the engine's results are defined in, for the
/// life of one processing call: denormals flushed to zero (FTZ and DAZ) and
/// rounding to nearest, whatever the host left; its own state comes back
/// afterwards.
class FloatStateGuard {
public:
#ifdef BRANNOWICK_HAVE_MXCSR
    FloatStateGuard() noexcept : saved(_mm_getcsr()) {
        _mm_setcsr((saved & ~kRoundingControl) | kFlushToZero | kDenormalsAreZero);
    }
    ~FloatStateGuard() { _mm_setcsr(saved); }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    static constexpr unsigned kRoundingControl = 0x6000;  // 0: to nearest
    unsigned saved;
#endif
};

}  // namespace

TriggerEngine::TriggerEngine(EngineHost& host, CrosstalkBus& crosstalk) : hostInterface(host), crosstalk(crosstalk) {
    // Every other start value is in the field's declaration (engine_state.h).
    crosstalk.setLevel(0);
}

void TriggerEngine::resetEngine() {
    settings.reset();
    commands.reset();
    detector.reset();
    calibration.reset();
    output.reset();
    indicators.reset();
    peakClockPending = false;
}

// ---- the per-sample steps, inlined into the loop --------------------------------
//
// Only the rare branches (anything that calls the host or the editor, the
// per-crossing work, strike tracking) leave the loop. Every setting is read
// where the step reads it, after any host call before it, since a host call can
// write settings back through the parameter table.

BRANNOWICK_INLINE float TriggerEngine::conditionInput(float raw, float& rawMagnitude, float& gain) {
    // A host's NaN or infinity is taken as silence: it carries no level, and
    // letting it in would leave NaN in the slope and the peak histories.
    float x = std::isfinite(raw) ? raw : 0.0f;
    rawMagnitude = std::fabs(x);
    if (settings.autoInput && settings.inputRefLevel < rawMagnitude) adaptInputGain(rawMagnitude);

    gain = settings.inputGain;
    refreshFloorOffset(gain);
    if (settings.phaseInvert) x = -x;

    float y = toFloat(static_cast<double>(x) * static_cast<double>(gain));
    if (std::isnan(y)) y = 0.0f;  // a NaN gain from a host
    if (y > kLevelLimit) y = kLevelLimit;
    if (y < -kLevelLimit) y = -kLevelLimit;
    return y;
}

BRANNOWICK_INLINE void TriggerEngine::feedMeterAndClip(float level, float rawMagnitude, float gain) {
    if (indicators.vuLevel < level) meterRise(level);
    if (indicators.vuHoldCount > meterHoldLimit)
        meterExpire();
    else
        saturatingIncrement(indicators.vuHoldCount);

    if (indicators.clipOn) {
        saturatingIncrement(indicators.clipHoldCount);
        if (indicators.clipHoldCount > clipHoldLimit) clipHoldEnd();
        return;
    }
    // level / inputGain > 0.999: with the gain the level was made with, the
    // quotient is within two roundings of the raw magnitude, so below 0.99 it
    // cannot clip and the division is skipped.
    const float nowGain = settings.inputGain;
    if (rawMagnitude < kClipCandidate && std::bit_cast<std::uint32_t>(nowGain) == std::bit_cast<std::uint32_t>(gain))
        return;
    if (level / nowGain > kClipLevel) clipStart();
}

BRANNOWICK_INLINE void TriggerEngine::advanceClocks() {
    ++detector.frameInBlock;
    if (detector.sinceCrossing < kSinceCrossingLimit) ++detector.sinceCrossing;
    if (!detector.strikeActive()) {
        ++detector.maskClock;  // both clocks stay below kClockLimit + 1 (restart above)
        ++detector.idleClock;
    }
}

BRANNOWICK_INLINE void TriggerEngine::runCrosstalkWindows() {
    if (output.incomingHold) saturatingIncrement(output.incomingHoldCount);
    if (output.incomingHoldCount > crosstalkWindow) {
        crosstalk.setLevel(0);
        output.incomingHold = false;
        output.incomingHoldCount = 0;
    }
    if (detector.idleClock == crosstalkWindow)
        crosstalkWindowEnd();
    else
        output.crosstalkGate = crosstalkGateAfter(output.crosstalkGate);
}

BRANNOWICK_INLINE bool TriggerEngine::onsetConditionsHold(float y, float a) {
    // All four conditions are pure; the mask, with its power function, goes last.
    return calibration.detectArmed && a > product(settings.noiseThreshold, settings.inputGain) + detector.floorOffset &&
           product(detector.slope, y) > 0.0 && retriggerMaskPasses(y);
}

BRANNOWICK_INLINE void TriggerEngine::trackSlope(float y, float a) {
    // A. Slope and dips.
    detector.slope = toFloat(static_cast<double>(y) - detector.prevSample);
    if (product(detector.slope, detector.prevSlope) < 0.0 && product(y, detector.slope) > 0.0)
        pushDip(detector.dipNewest, detector.sinceCrossing, a);
}

BRANNOWICK_INLINE void TriggerEngine::analyseSample(float y, float a, bool crossingDone) {
    // B. Zero crossing; exact zeros count, so digital silence crosses at every sample.
    if (!crossingDone && ((detector.prevSample <= 0.0f && y >= 0.0f) || (detector.prevSample >= 0.0f && y <= 0.0f)))
        atZeroCrossing();

    // C. Running peak of the current half-wave; its time in ms is derived
    // only where it is used (peakTime).
    if (detector.peakHistory[0] < a) {
        detector.peakHistory[0] = a;
        peakClock = detector.idleClock;
        peakClockPending = true;
    }

    // D. Onset.
    if (!detector.strikeActive() && onsetConditionsHold(y, a)) startStrike(y);

    // E. Tracking, from the onset sample on.
    if (detector.strikeActive()) trackStrike(y, a);
}

void TriggerEngine::process(const float* const* inputs, float* const* outputs, int sampleFrames) {
    if (sampleFrames <= 0) return;
    FloatStateGuard floatState;

    blockLength = sampleFrames;
    noiseReportHolds = false;  // the host announced the last block's values
    const double scale = samplesPerMs;
    msScale = scale;
    // The limits below depend on the rate alone.
    const std::uint64_t scaleBits = std::bit_cast<std::uint64_t>(scale);
    if (!limitsKnown || scaleBits != limitsScaleBits) {
        limitsKnown = true;
        limitsScaleBits = scaleBits;
        crosstalkWindow = saturateToInt(static_cast<std::int64_t>(truncToInt(scale)) * 80);
        // trunc(50 ms + frame) - frame, taken for the first frame of a block:
        // the same delay at every frame, so that rounding cannot make it depend
        // on where the sample falls in its block. Never negative: a note-off
        // never comes before its note-on.
        noteOffDelay = std::max<std::int32_t>(
            0, saturateToInt(static_cast<std::int64_t>(truncToInt(scale * kNoteOffDelayMs + 1.0)) - 1));
        meterHoldLimit = countThreshold(scale * kMeterHoldMs);
        clipHoldLimit = countThreshold(scale * kClipHoldMs);
        deriveCalibrationLimits();
    }
    // The slots hold only the events forwarded for this block. One whose
    // deltaFrames lies beyond the block goes out at its last frame, so that
    // only the plug-in's own note-offs wait for later blocks.
    for (std::int32_t k = 0; k < output.eventCount; ++k) {
        MidiEvent& event = output.eventSlots[static_cast<std::size_t>(k)];
        if (event.deltaFrames >= sampleFrames) event.deltaFrames = sampleFrames - 1;
    }
    nextPendingTime = pending.empty() ? std::numeric_limits<std::int64_t>::max() : pending.front().time;
    detector.frameInBlock = 0;

    // The first sample by whose end the earliest pending event is due.
    const auto dueSample = [this](std::int64_t time) {
        return time == std::numeric_limits<std::int64_t>::max() ? time : time - processedFrames - 1;
    };
    std::int64_t firstDueSample = dueSample(nextPendingTime);

    const float* left = inputs ? inputs[0] : nullptr;
    const float* right = inputs ? inputs[1] : nullptr;
    for (std::int32_t i = 0; i < sampleFrames; ++i) {
        // Stretches where nothing but the signal state moves take the quiet
        // loop; it stops before the first sample that needs the full step, or
        // inside a crossing sample once the steps before the crossing (and
        // with `crossingDone` the crossing's own work) are done.
        const std::int64_t quietEnd = std::min<std::int64_t>(sampleFrames, firstDueSample);
        bool atCrossing = false;
        bool crossingDone = false;
        float y = 0.0f;
        float a = 0.0f;
        // A strike's samples take the strike's own fast path instead, which
        // stops at each of its crossings.
        if (quietPathEnabled && i < quietEnd) {
            const auto end = static_cast<std::int32_t>(quietEnd);
            if (detector.strikeActive())
                i = runStrikeSamples(left, right, i, end);
            else
                i = runQuietSamples(left, right, i, end, atCrossing, crossingDone, y, a);
            if (i >= sampleFrames) break;
        }

        if (!atCrossing) {
            sampleInBlock = i;
            // The idle clocks restart per sample rather than per block, so that
            // the block partition cannot move the restart.
            if (detector.maskClock > kClockLimit) detector.maskClock = kClockRestart;
            if (detector.idleClock > kClockLimit) detector.idleClock = kClockRestart;

            const float* channel = settings.swapInputs ? right : left;
            float rawMagnitude;
            float gain;
            y = conditionInput(channel ? channel[i] : 0.0f, rawMagnitude, gain);
            a = std::fabs(y);

            feedMeterAndClip(a, rawMagnitude, gain);
            if (commands.resetRequest) runResetCommand();
            if (!commands.defaultsChecked && detector.maskClock > kDefaultsCheckDelay) runDefaultsCheck();
            if (commands.saveRequest) runSaveCommand();
            advanceClocks();
            runCrosstalkWindows();
            trackSlope(y, a);
        }
        analyseSample(y, a, crossingDone);
        detector.prevSlope = detector.slope;
        detector.prevSample = y;

        // Events due by the end of this sample go to the host now.
        if (output.eventCount != 0 || i >= firstDueSample) {
            handOff(i);
            firstDueSample = dueSample(nextPendingTime);
        }
    }
    // The outputs are silent. Written after the loop, once every input sample
    // has been read, so that outputs which are the inputs themselves work.
    if (outputs) {
        if (outputs[0]) std::fill_n(outputs[0], sampleFrames, 0.0f);
        if (outputs[1]) std::fill_n(outputs[1], sampleFrames, 0.0f);
    }
    peakTime();  // no peak time is left in the block's sample rate
    processedFrames += sampleFrames;
}

void TriggerEngine::adaptInputGain(float magnitude) {
    settings.inputRefLevel = magnitude;
    double gain = 1.0 / static_cast<double>(magnitude);
    if (gain > kMaxInputGain) gain = kMaxInputGain;
    if (gain < kMinInputGain) gain = kMinInputGain;
    settings.inputGain = toFloat(gain);
    report(Learned::InputGain, settings.inputGain);
}

void TriggerEngine::runResetCommand() {
    if (!commands.resetRequest) return;
    const bool saveInterrupted = commands.saveRequest || commands.saveHoldCount > 0;
    resetEngine();
    otherHostCall().commandReached(Command::Reset);
    if (hostInterface.hasEditor()) {
        // A save cut short by the reset will not turn its button off itself.
        if (saveInterrupted) otherHostCall().editorSetIndicator(Indicator::SaveButton, 0.0f);
        otherHostCall().editorSetIndicator(Indicator::ResetButton, 0.0f);
    }
}

void TriggerEngine::runDefaultsCheck() {
    if (commands.defaultsChecked || detector.maskClock <= kDefaultsCheckDelay) return;
    commands.defaultsChecked = true;
    otherHostCall().commandReached(Command::DefaultsCheck);
}

void TriggerEngine::runSaveCommand() {
    if (!commands.saveRequest) return;
    if (commands.saveHoldCount == 0) otherHostCall().commandReached(Command::SaveDefaults);
    saturatingIncrement(commands.saveHoldCount);
    if (msScale * kSaveHoldMs < commands.saveHoldCount) {
        commands.saveRequest = false;
        commands.saveHoldCount = 0;
        if (hostInterface.hasEditor()) otherHostCall().editorSetIndicator(Indicator::SaveButton, 0.0f);
    }
}

}  // namespace engine
