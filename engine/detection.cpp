// Hit detection: the signal is cut into half-waves at its zero crossings; a
// strike starts when a level clears the noise floor and the decaying retrigger
// mask while moving away from zero, and its following half-waves are tracked
// until a decision (emitStrike) or a drop (endStrike).
//
// Per-sample work (slope and dips, running peak, onset gate) is inlined into
// the processing loop (trigger_engine.cpp); from here come the onset's mask
// test, the tracking of a strike and the per-crossing work: duration
// estimates, histories, calibration.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/numeric.h"
#include "engine/trigger_engine.h"
#include "engine/velocity.h"

namespace engine {

namespace {

/// Single-precision value nearest to 2.71828: the base of every mask decay.
constexpr double kMaskBase = static_cast<double>(2.71828f);
constexpr double kMaskOpenMs = 25.0;       // only a level above 3 x the last peak passes before this
constexpr double kMaskPeakFactor = 3.0;
constexpr double kQuietMargin = 0.015;     // mask excess needed with "Auto Input" off
constexpr double kCalibratingMargin = 0.05;  // ... and with it on
constexpr double kDropMaskOffsetMs = 104.0;  // a drop restarts the mask this far down its decay
constexpr double kEarlyLobeMs = 3.0;
constexpr double kEarlyPeak = 0.1;
constexpr double kLateHeadHitLobeMs = 2.5;
constexpr double kTailMinLobeMs = 0.15;
constexpr double kOnsetLevelFactor = 5.0;  // onset position trusted above 5 x the floor

double product(float a, float b) { return static_cast<double>(a) * static_cast<double>(b); }

/// Moves entries first..N-2 one place up (the last entry is lost), from the
/// top down, so that no load waits on a store that has not landed yet.
template <typename T, std::size_t N>
void shiftUp(std::array<T, N>& entries, std::size_t first) {
    for (std::size_t i = N - 1; i > first; --i) entries[i] = entries[i - 1];
}

}  // namespace

void TriggerEngine::shiftDips(float a) {
    for (int i = 4; i > 0; --i) {
        dipPos[i] = dipPos[i - 1];
        dipLevel[i] = dipLevel[i - 1];
    }
    dipPos[0] = sinceCrossing;
    dipLevel[0] = a;
}

void TriggerEngine::atZeroCrossing() {
    const std::int32_t length = sinceCrossing;
    const float peak = peakHistory[0];
    const std::int32_t start = lobeStart(length, peak);
    const std::int32_t end = lobeEnd(start, length, peak);
    if (strikeActive && debugOn) debugNote(19, start, end);

    shiftUp(durationHistory, 1);
    durationHistory[1] = saturateToInt(static_cast<std::int64_t>(end) - start);

    sinceCrossing = 0;
    dipPos.fill(0);
    dipLevel.fill(0.0f);

    shiftUp(peakHistory, 0);
    peakHistory[0] = 0.0f;

    measureBackground();
    if (!strikeActive) updateRingGrowth();
    fitDecayAndScanTime();
}

void TriggerEngine::updateRingGrowth() {
    // Entries two apart are half-waves of one sign: add every rise from one
    // same-sign peak to the next over the last eleven completed half-waves.
    float growth = 0.0f;
    for (int j = 9; j >= 1; --j) {
        const float rise = peakHistory[j] - peakHistory[j + 2];
        if (rise > 0.0f) growth += rise;
    }
    ringGrowth = growth;
}

std::int32_t TriggerEngine::lobeStart(std::int32_t length, float peak) {
    if (onsetPending) {
        onsetPending = false;
        const std::int32_t onset = onsetPosition;
        const double floor = product(noiseThreshold, inputGain) + floorOffset;
        if (onset > length / 3 && peak > kOnsetLevelFactor * floor) return onset;
        for (int i = 0; i < 5; ++i)
            if (dipPos[i] < onset) return dipPos[i];
        return 0;
    }
    for (int i = 0; i < 5; ++i) {
        const std::int32_t position = dipPos[i];
        if (position != 0 && position < length)
            return truncToInt((1.0 - static_cast<double>(dipLevel[i]) / peak) * position);
    }
    return 0;
}

std::int32_t TriggerEngine::lobeEnd(std::int32_t start, std::int32_t length, float peak) const {
    if (start == length) return length;
    for (int i = 4; i >= 0; --i) {
        const std::int32_t position = dipPos[i];
        if (position == 0) return length;
        if (position > start && position >= length)
            return truncToInt((1.0 - static_cast<double>(dipLevel[i]) / peak) * position);
    }
    return length;
}

bool TriggerEngine::retriggerMaskPasses(float y) {
    const float a = std::fabs(y);
    if (a > kMaskPeakFactor * maskPeak) return true;
    const float elapsedMs = toFloat(maskClock / msScale);
    if (elapsedMs < kMaskOpenMs) return false;
    const double noise = product(noiseThreshold, inputGain);
    const float exponent = toFloat(product(elapsedMs, decayRate));
    const float decay = toFloat(std::pow(kMaskBase, static_cast<double>(exponent)));
    const float mask = toFloat(product(decay, maskPeak) + noise + floorOffset);
    if (!(a > mask)) return false;
    const float excess = toFloat((static_cast<double>(a) - mask) + noise + floorOffset);
    return excess > (autoInput ? kCalibratingMargin : kQuietMargin);
}

TriggerEngine::MaskBound TriggerEngine::maskBound() const {
    // The same operations as retriggerMaskPasses with the decaying part set
    // to 0; each is monotone, so the true mask is not below this one and the
    // true excess not above the bound's.
    MaskBound bound{};
    bound.peakLimit = kMaskPeakFactor * maskPeak;
    bound.noise = product(noiseThreshold, inputGain);
    bound.floor = floorOffset;
    bound.floorMask = toFloat(0.0 + bound.noise + bound.floor);
    bound.margin = autoInput ? kCalibratingMargin : kQuietMargin;
    bound.usable = !std::isnan(bound.floorMask) && maskPeak >= 0.0f;
    return bound;
}

void TriggerEngine::startStrike(float y) {
    onsetPosition = sinceCrossing;
    strikeActive = true;
    onsetPending = true;
    strikeHalfWave = 0;
    if (debugOn) {
        if (y < 0.0f) debugNote(1, sinceCrossing, 0);
        if (y > 0.0f) debugNote(2, sinceCrossing, 0);
    }
}

void TriggerEngine::trackStrike(float y, float a) {
    const std::int32_t position = sinceCrossing;
    if (onsetSlope == 0.0f) onsetSlope = slope;
    if (position == 0 && !onsetPending) ++strikeHalfWave;

    switch (stage()) {
        case StrikeStage::OnsetHalfWave:
            if (product(slope, prevSlope) <= 0.0 && strikePeak < a) strikePeak = a;
            return;
        case StrikeStage::SecondHalfWave:
            trackSecondHalfWave(y, a, position);
            return;
        case StrikeStage::LaterHalfWaves:
            trackLaterHalfWave(y, a, position);
            return;
        case StrikeStage::Idle:
            return;
    }
}

void TriggerEngine::trackSecondHalfWave(float y, float a, std::int32_t position) {
    const std::int32_t onsetLobe = durationHistory[1];

    // Early decision: a long onset lobe with a clear peak is the strike.
    if (position == 0 && onsetLobe > kEarlyLobeMs * msScale && strikePeak > kEarlyPeak) {
        const bool side = isSideStick(onsetLobe);
        emitStrike(strikePeak, onsetLobe, side);
        endStrike();
        return;
    }

    if (strikePeak < a) {
        if (firstLobePeak == 0.0f) {
            firstLobePeak = strikePeak;
            if (debugOn) debugNote(5, sinceCrossing, 0);
        }
        strikePeak = a;
    }

    // Polarity change: a second lobe well above the first is the real strike.
    if (firstLobePeak != 0.0f && product(slope, prevSlope) <= 0.0) {
        const double ratio = static_cast<double>(ringGrowth) / strikePeak / inputGain;
        const bool ringing = ringLimit * 1.5 < ratio;
        const double negativeFactor = ringing ? 2.5 : 3.0;
        const double positiveFactor = ringing ? 1.8 : 4.5;
        const bool opposite = product(onsetSlope, y) < 0.0;
        const bool negativeOnset = onsetSlope < 0.0f;
        if ((negativeOnset && a > negativeFactor * firstLobePeak && opposite) ||
            (onsetSlope > 0.0f && a > positiveFactor * firstLobePeak && opposite)) {
            onsetSlope = -onsetSlope;
            mainLobe = 1;
            if (debugOn) {
                const double growth = static_cast<double>(a) * 10.0 / firstLobePeak;
                debugNote(14, negativeOnset ? growth : growth + 70.0, 1000.0 * ringGrowth);
            }
        }
    }

    // Late decision for a head hit: the second half-wave outlasts the onset lobe.
    if (position > onsetLobe && onsetSlope < 0.0f && onsetLobe > kLateHeadHitLobeMs * msScale) {
        const bool side = isSideStick(onsetLobe);
        emitStrike(strikePeak, onsetLobe, side);
        endStrike();
    }
}

void TriggerEngine::trackLaterHalfWave(float y, float a, std::int32_t position) {
    const std::int32_t k = strikeHalfWave;

    // A faint positive strike over strong ringing is the ringing itself.
    if (k == 2 && position == 0 && ringGrowth > 0.2 && onsetSlope > 0.0f && strikePeak < 0.05) {
        endStrike();
        maskClock = truncToInt(kDropMaskOffsetMs * msScale);
        if (debugOn) debugNote(13, 1000.0 * ringGrowth, 0);
        return;
    }

    // Late main lobe: a long half-wave twice the peak so far.
    if (!lateLobeSeen && 2.5 * durationHistory[k - mainLobe] < position &&
        2.0 * strikePeak < peakHistory[0]) {
        if (product(onsetSlope, y) < 0.0) onsetSlope = -onsetSlope;
        mainLobe = k;
        lateLobeSeen = true;
        if (debugOn) debugNote(7, strikeHalfWave, 0);
    }

    if (position == 0) {
        const float ended = peakHistory[1];
        if (strikePeak < ended) {
            if (2.0 * strikePeak < ended) {
                mainLobe = k - 1;
                if (debugOn) debugNote(21, 10.0 * ended / strikePeak, 0);
            }
            tailHalfWaves = 0;
            strikePeak = ended;
        } else if (durationHistory[1] > kTailMinLobeMs * msScale) {
            saturatingIncrement(tailHalfWaves);
            if (debugOn) debugNote(15, strikeHalfWave, 0);
        }
    }

    // Restart: a new strike far above this one.
    if (a > kMaskPeakFactor * strikePeak) {
        endStrike();
        if (debugOn) debugNote(6, 2, 0);
        maskClock = truncToInt(kDropMaskOffsetMs * msScale);
        return;
    }

    const double cycles = scanCycles;
    if (tailHalfWaves > cycles || k > cycles + 5.0 + 0.5 * cycles || k > 19) {
        if (debugOn) debugNote(8, durationHistory[strikeHalfWave], 0);
        const std::int32_t duration = durationHistory[k - mainLobe];
        const bool side = isSideStick(duration);
        emitStrike(strikePeak, duration, side);
    }
}

bool TriggerEngine::isSideStick(std::int32_t duration) {
    // The end estimate of a lobe can fall before its start estimate; such a
    // lobe counts as 0 ms, so that the window learnt from it stays within its
    // parameters' range.
    float ms = toFloat(duration / msScale);
    if (ms < 0.0f) ms = 0.0f;
    if (autoInput) {
        if (shortSsMs == 0.0f && longSsMs == 0.0f) {
            const float window = toFloat(ms / 1000.0);
            host.setParameterAutomated(kLongSs, window);
            host.setParameterAutomated(kShortSs, window);
        }
        if (strikePeak > 0.08) {
            const double ratio = static_cast<double>(ringGrowth) / strikePeak / inputGain;
            if (ringLimit < ratio) host.setParameterAutomated(kRingLimit, toFloat(ratio / 1000.0));
        }
        if (longSsMs < ms) host.setParameterAutomated(kLongSs, toFloat(ms / 1000.0));
        if (shortSsMs > ms) host.setParameterAutomated(kShortSs, toFloat(ms / 1000.0));
    }
    if (onsetSlope < 0.0f) {
        if (debugOn) debugNote(18, 2, 2);
        return false;
    }
    if (shortSsMs == longSsMs) {
        if (debugOn) debugNote(18, 100, 6);
        return true;
    }
    if (shortSsMs * 0.8 < ms && ms < longSsMs * 1.2) {
        if (debugOn) debugNote(18, 100, 5);
        return true;
    }
    if (debugOn) debugNote(18, 2, 5);
    return false;
}

void TriggerEngine::emitStrike(float peak, std::int32_t duration, bool sideStick) {
    maskPeak = peak;
    if (debugOn) {
        debugNote(10, 100.0 * peak, 0);
        debugNote(4, 10000.0 * ringGrowth, 1000.0 * ringGrowth);
    }

    // Strong ringing before the onset turns a trained side-stick into a head hit.
    if (!autoInput && sideStick && ringLimit * 1.5 < static_cast<double>(ringGrowth) / strikePeak / inputGain) {
        sideStick = false;
        if (debugOn) debugNote(7, 1000.0 * ringGrowth, static_cast<double>(strikePeak) / inputGain);
    }

    if (ssOn && sideStick) {
        const float rawPeak = toFloat(static_cast<double>(peak) / inputGain);
        learnSideStickScaler(rawPeak);
        const float level = toFloat(product(rawPeak, ssGain));
        sendStrikeNote(true, peak, rawPeak, mapVelocity(level, ssCurve, ssMinVel, ssMaxVel));
    } else {
        sendStrikeNote(false, peak, 0.0f, mapVelocity(peak, hitCurve, hitMinVel, hitMaxVel));
    }

    if (debugOn) debugNote(11, duration, 0);
    endStrike();
}

void TriggerEngine::endStrike() {
    if (debugOn) debugNote(17, 100.0 * strikePeak, 0);
    strikeActive = false;
    maskClock = 0;
    idleClock = 0;
    strikeHalfWave = 0;
    tailHalfWaves = 0;
    mainLobe = 0;
    decayRelaxCount = 0;
    decayTightenCount = 0;
    strikePeak = 0.0f;
    onsetSlope = 0.0f;
    firstLobePeak = 0.0f;
    peakTimeMs = 0.0f;
    peakClockPending = false;
    lateLobeSeen = false;
}

}  // namespace engine
