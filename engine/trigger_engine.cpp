#include "engine/trigger_engine.h"

#include <cmath>
#include <limits>
#include <new>

#include "engine/numeric.h"

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86_FP)
#include <xmmintrin.h>
#define BRANNOWICK_HAVE_MXCSR 1
#endif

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
    frameInBlock = 0;

    const float* left = inputs ? inputs[0] : nullptr;
    const float* right = inputs ? inputs[1] : nullptr;
    for (std::int32_t i = 0; i < sampleFrames; ++i) {
        sampleInBlock = i;
        // The idle clocks restart per sample rather than per block, so that the
        // block partition cannot move the restart.
        if (maskClock > kClockLimit) maskClock = kClockRestart;
        if (idleClock > kClockLimit) idleClock = kClockRestart;

        const float* channel = swapInputs ? right : left;
        const float y = conditionInput(channel ? channel[i] : 0.0f);
        const float a = std::fabs(y);

        feedMeterAndClip(a);
        runResetCommand();
        runDefaultsCheck();
        runSaveCommand();
        advanceClocks();
        runCrosstalkWindows();
        analyseSample(y, a);
        prevSlope = slope;
        prevSample = y;

        if (outputs) {
            if (outputs[0]) outputs[0][i] = 0.0f;
            if (outputs[1]) outputs[1][i] = 0.0f;
        }
        handOff(i);
    }
    processedFrames += sampleFrames;
}

float TriggerEngine::conditionInput(float raw) {
    // A host's NaN or infinity is taken as silence: it carries no level, and
    // letting it in would leave NaN in the slope and the peak histories.
    float x = std::isfinite(raw) ? raw : 0.0f;

    if (autoInput) {
        const float magnitude = std::fabs(x);
        if (inputRefLevel < magnitude) {
            inputRefLevel = magnitude;
            double gain = 1.0 / static_cast<double>(magnitude);
            if (gain > kMaxInputGain) gain = kMaxInputGain;
            if (gain < kMinInputGain) gain = kMinInputGain;
            inputGain = toFloat(gain);
            host.setParameterAutomated(kInputScaler, toFloat((static_cast<double>(inputGain) - 1.0) * 0.25));
        }
    }
    floorOffset = toFloat(kFloorLevel / static_cast<double>(inputGain));
    if (phaseInvert) x = -x;

    float y = toFloat(static_cast<double>(x) * static_cast<double>(inputGain));
    if (std::isnan(y)) y = 0.0f;  // a NaN gain from a host
    if (y > kLevelLimit) y = kLevelLimit;
    if (y < -kLevelLimit) y = -kLevelLimit;
    return y;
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

void TriggerEngine::advanceClocks() {
    ++frameInBlock;
    if (sinceCrossing < kSinceCrossingLimit) ++sinceCrossing;
    if (!strikeActive) {
        ++maskClock;  // both clocks stay below kClockLimit + 1 (restart above)
        ++idleClock;
    }
}

}  // namespace engine
