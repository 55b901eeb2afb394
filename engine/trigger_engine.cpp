#include "engine/trigger_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

#include "engine/numeric.h"

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86_FP)
#include <xmmintrin.h>
#define BRANNOWICK_HAVE_MXCSR 1
#endif

#define BRANNOWICK_INLINE [[gnu::always_inline]] inline

namespace engine {

namespace {

constexpr float kMaxInputGain = 5.0f;
constexpr float kMinInputGain = 1.0f;
constexpr double kFloorLevel = 0.003;            // raw level added to every threshold
constexpr std::int32_t kDefaultsCheckDelay = 1000;  // idle samples before the defaults check
constexpr double kSaveHoldMs = 900.0;
constexpr double kNoteOffDelayMs = 50.0;
constexpr std::int32_t kClockLimit = 100000000;  // idle clocks restart below this ...
constexpr std::int32_t kClockRestart = 400;      // ... from here
/// A conditioned sample is kept within this magnitude, so that sums of peaks
/// and slope products stay finite whatever gain a host set.
constexpr float kLevelLimit = 1.0e9f;
constexpr double kMeterHoldMs = 100.0;
constexpr double kClipHoldMs = 10000.0;
/// Raw magnitude above which the lamp lights. Single precision, so that a raw
/// sample of 0.999 itself does not count as a clip.
constexpr float kClipLevel = 0.999f;
/// Below this raw magnitude no sample can clip (see feedMeterAndClip).
constexpr float kClipCandidate = 0.99f;

double product(float a, float b) { return static_cast<double>(a) * static_cast<double>(b); }

/// Flushes denormals to zero (FTZ and DAZ) for the life of one processing
/// call and restores the host's setting afterwards.
class DenormalGuard {
public:
#ifdef BRANNOWICK_HAVE_MXCSR
    DenormalGuard() noexcept : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(saved); }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved;
#endif
};

}  // namespace

TriggerEngine::TriggerEngine(EngineHost& host) : host(host) {
    new (hostListStorage) vst::VstEvents{};
    resetEngine();
    floorOffset = 0.003f;
    crosstalkRatio = 0.1f;
    samplesPerMs = 0.0;
    hitNote = 38;
    ssNote = 37;
    maskPeak = 0.0f;
    sharedStrikeLevel.store(0, std::memory_order_relaxed);
    eventCount = 0;
    saveHoldCount = 0;
    resetRequest = false;
    saveRequest = false;
    defaultsApplied = false;
    defaultsChecked = false;
    debugOn = false;
    crosstalkGate = false;
    ownNoteSent = false;
    sinceCrossing = 0;
}

void TriggerEngine::resetEngine() {
    peakHistory.fill(0.0f);
    durationHistory.fill(0);
    dipPos.fill(0);
    dipLevel.fill(0.0f);
    inputGain = 5.0f;
    ssGain = 12.0f;
    hitCurve = 0.5f;
    ssCurve = 0.5f;
    decayRate = -0.02f;
    scanCycles = 2;
    autoInput = true;
    hitOn = true;
    ssOn = true;
    hitMinVel = 1;
    ssMinVel = 1;
    hitMaxVel = 127;
    ssMaxVel = 127;
    phaseInvert = false;
    swapInputs = false;
    resetRequest = false;
    // The hold count goes with the request: a count left running would make
    // the next "Save Default" skip its write.
    saveRequest = false;
    saveHoldCount = 0;
    clipOn = false;
    strikeActive = false;
    onsetPending = false;
    detectArmed = false;
    incomingHold = false;
    lateLobeSeen = false;
    noiseThreshold = 0.0f;
    inputRefLevel = 0.0f;
    ssRefLevel = 0.0f;
    shortSsMs = 0.0f;
    longSsMs = 0.0f;
    vuLevel = 0.0f;
    prevSample = 0.0f;
    slope = 0.0f;
    prevSlope = 0.0f;
    strikePeak = 0.0f;
    firstLobePeak = 0.0f;
    onsetSlope = 0.0f;
    maskPeak = 0.0f;
    peakTimeMs = 0.0f;
    peakClockPending = false;
    vuHoldCount = 0;
    clipHoldCount = 0;
    maskClock = 0;
    idleClock = 0;
    onsetPosition = 0;
    strikeHalfWave = 0;
    tailHalfWaves = 0;
    frameInBlock = 0;
    incomingHoldCount = 0;
    mainLobe = 0;
    decayRelaxCount = 0;
    decayTightenCount = 0;
}

StrikeStage TriggerEngine::stage() const {
    if (!strikeActive) return StrikeStage::Idle;
    if (strikeHalfWave == 0) return StrikeStage::OnsetHalfWave;
    if (strikeHalfWave == 1) return StrikeStage::SecondHalfWave;
    return StrikeStage::LaterHalfWaves;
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
    if (autoInput && inputRefLevel < rawMagnitude) adaptInputGain(rawMagnitude);

    gain = inputGain;
    // floorOffset = 0.003 / inputGain at every sample; the division only runs
    // when the gain (or the stored floor) changed since it last ran.
    if (std::bit_cast<std::uint32_t>(gain) != floorGainBits ||
        std::bit_cast<std::uint32_t>(floorOffset) != floorValueBits) {
        floorOffset = toFloat(kFloorLevel / static_cast<double>(gain));
        floorGainBits = std::bit_cast<std::uint32_t>(gain);
        floorValueBits = std::bit_cast<std::uint32_t>(floorOffset);
    }
    if (phaseInvert) x = -x;

    float y = toFloat(static_cast<double>(x) * static_cast<double>(gain));
    if (std::isnan(y)) y = 0.0f;  // a NaN gain from a host
    if (y > kLevelLimit) y = kLevelLimit;
    if (y < -kLevelLimit) y = -kLevelLimit;
    return y;
}

BRANNOWICK_INLINE void TriggerEngine::feedMeterAndClip(float level, float rawMagnitude, float gain) {
    if (vuLevel < level) meterRise(level);
    if (vuHoldCount > meterHoldLimit)
        meterExpire();
    else
        saturatingIncrement(vuHoldCount);

    if (clipOn) {
        saturatingIncrement(clipHoldCount);
        if (clipHoldCount > clipHoldLimit) clipHoldEnd();
        return;
    }
    // level / inputGain > 0.999: with the gain the level was made with, the
    // quotient is within two roundings of the raw magnitude, so below 0.99 it
    // cannot clip and the division is skipped.
    const float nowGain = inputGain;
    if (rawMagnitude < kClipCandidate && std::bit_cast<std::uint32_t>(nowGain) == std::bit_cast<std::uint32_t>(gain))
        return;
    if (level / nowGain > kClipLevel) clipStart();
}

BRANNOWICK_INLINE void TriggerEngine::advanceClocks() {
    ++frameInBlock;
    if (sinceCrossing < kSinceCrossingLimit) ++sinceCrossing;
    if (!strikeActive) {
        ++maskClock;  // both clocks stay below kClockLimit + 1 (restart above)
        ++idleClock;
    }
}

BRANNOWICK_INLINE void TriggerEngine::runCrosstalkWindows() {
    if (incomingHold) saturatingIncrement(incomingHoldCount);
    if (incomingHoldCount > crosstalkWindow) {
        sharedStrikeLevel.store(0, std::memory_order_relaxed);
        incomingHold = false;
        incomingHoldCount = 0;
    }
    if (idleClock == crosstalkWindow)
        crosstalkWindowEnd();
    else if (sharedStrikeLevel.load(std::memory_order_relaxed) != 0)
        crosstalkGate = !ownNoteSent;
    else if (!ownNoteSent)
        crosstalkGate = false;
}

BRANNOWICK_INLINE bool TriggerEngine::onsetConditionsHold(float y, float a) {
    // All four conditions are pure; the mask, with its power function, goes last.
    return detectArmed && a > product(noiseThreshold, inputGain) + floorOffset && product(slope, y) > 0.0 &&
           retriggerMaskPasses(y);
}

BRANNOWICK_INLINE void TriggerEngine::analyseSample(float y, float a) {
    // A. Slope and dips.
    slope = toFloat(static_cast<double>(y) - prevSample);
    if (product(slope, prevSlope) < 0.0 && product(y, slope) > 0.0) shiftDips(a);

    // B. Zero crossing; exact zeros count, so digital silence crosses at every sample.
    if ((prevSample <= 0.0f && y >= 0.0f) || (prevSample >= 0.0f && y <= 0.0f)) atZeroCrossing();

    // C. Running peak of the current half-wave; its time in ms is derived
    // only where it is used (peakTime).
    if (peakHistory[0] < a) {
        peakHistory[0] = a;
        peakClock = idleClock;
        peakClockPending = true;
    }

    // D. Onset.
    if (!strikeActive && onsetConditionsHold(y, a)) startStrike(y);

    // E. Tracking, from the onset sample on.
    if (strikeActive) trackStrike(y, a);
}

void TriggerEngine::process(const float* const* inputs, float* const* outputs, int sampleFrames) {
    if (sampleFrames <= 0) return;
    DenormalGuard flushDenormals;

    blockLength = sampleFrames;
    msScale = samplesPerMs;
    crosstalkWindow = saturateToInt(static_cast<std::int64_t>(truncToInt(msScale)) * 80);
    // trunc(50 ms + frame) - frame, taken for the first frame of a block: the
    // same delay at every frame, so that rounding cannot make it depend on
    // where the sample falls in its block.
    noteOffDelay = saturateToInt(static_cast<std::int64_t>(truncToInt(msScale * kNoteOffDelayMs + 1.0)) - 1);
    meterHoldLimit = countThreshold(msScale * kMeterHoldMs);
    clipHoldLimit = countThreshold(msScale * kClipHoldMs);
    nextPendingTime = pending.empty() ? std::numeric_limits<std::int64_t>::max() : pending.front().time;
    frameInBlock = 0;

    // The first sample by whose end the earliest pending event is due.
    const auto dueSample = [this](std::int64_t time) {
        return time == std::numeric_limits<std::int64_t>::max() ? time : time - processedFrames - 1;
    };
    std::int64_t firstDueSample = dueSample(nextPendingTime);

    const float* left = inputs ? inputs[0] : nullptr;
    const float* right = inputs ? inputs[1] : nullptr;
    for (std::int32_t i = 0; i < sampleFrames; ++i) {
        sampleInBlock = i;
        // The idle clocks restart per sample rather than per block, so that the
        // block partition cannot move the restart.
        if (maskClock > kClockLimit) maskClock = kClockRestart;
        if (idleClock > kClockLimit) idleClock = kClockRestart;

        const float* channel = swapInputs ? right : left;
        float rawMagnitude;
        float gain;
        const float y = conditionInput(channel ? channel[i] : 0.0f, rawMagnitude, gain);
        const float a = std::fabs(y);

        feedMeterAndClip(a, rawMagnitude, gain);
        if (resetRequest) runResetCommand();
        if (!defaultsChecked && maskClock > kDefaultsCheckDelay) runDefaultsCheck();
        if (saveRequest) runSaveCommand();
        advanceClocks();
        runCrosstalkWindows();
        analyseSample(y, a);
        prevSlope = slope;
        prevSample = y;

        // Events due by the end of this sample go to the host now.
        if (eventCount != 0 || i >= firstDueSample) {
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
    inputRefLevel = magnitude;
    double gain = 1.0 / static_cast<double>(magnitude);
    if (gain > kMaxInputGain) gain = kMaxInputGain;
    if (gain < kMinInputGain) gain = kMinInputGain;
    inputGain = toFloat(gain);
    host.setParameterAutomated(kInputScaler, toFloat((static_cast<double>(inputGain) - 1.0) * 0.25));
}

void TriggerEngine::runResetCommand() {
    if (!resetRequest) return;
    const bool saveInterrupted = saveRequest || saveHoldCount > 0;
    resetEngine();
    if (host.hasEditor()) {
        for (int index = 0; index <= kSaveDefault; ++index) {
            host.setParameterAutomated(index, host.getParameter(index));
            host.updateDisplay();
        }
    }
    if (host.hasEditor()) {
        // A save cut short by the reset will not turn its button off itself.
        if (saveInterrupted) host.editorSetParameter(kSaveDefault, 0.0f);
        host.editorSetParameter(kReset, 0.0f);
    }
}

void TriggerEngine::runDefaultsCheck() {
    if (defaultsChecked || maskClock <= kDefaultsCheckDelay) return;
    defaultsChecked = true;
    if (host.getParameter(kDefaultsLatch) == 0.0f) {
        host.readDefaults();
        host.setProgram(0);
    }
    host.setParameter(kDefaultsLatch, 1.0f);
}

void TriggerEngine::runSaveCommand() {
    if (!saveRequest) return;
    if (saveHoldCount == 0) host.writeDefaults();
    saturatingIncrement(saveHoldCount);
    if (msScale * kSaveHoldMs < saveHoldCount) {
        saveRequest = false;
        saveHoldCount = 0;
        if (host.hasEditor()) host.editorSetParameter(kSaveDefault, 0.0f);
    }
}

}  // namespace engine
