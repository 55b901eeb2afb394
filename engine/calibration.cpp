// Auto-calibration at zero crossings: arming from a steady background and the
// noise threshold it measures, the retrigger decay and scan time from how
// strikes ring out, and the side-stick scaler from the loudest side-stick.
// Every learned value goes through the host, so it lands in the program.
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/diagnostics.h"
#include "engine/numeric.h"
#include "engine/sample_rules.h"
#include "engine/steadiness.h"
#include "engine/trigger_engine.h"

namespace engine {

namespace {

constexpr double kSteadyAfterMs = 500.0;  // background measured only this long after a strike
constexpr double kSteadyPeakRatio = 2.0;  // max / mean of the last 14 half-wave peaks
constexpr float kFitFromMs = 0.01f;       // single precision, as the fit was tuned
constexpr double kFitUntilMs = 300.0;
constexpr double kScanWindowMs = 10.0;
constexpr double kTightenGap = kFitTightenGap;
constexpr double kTightenRelativeGap = 0.2;
constexpr double kRelaxRelativeGap = 0.3;
constexpr std::int32_t kRelaxRun = 10;  // peaks in a row below the mask before the decay relaxes

// The rate screen's candidates and what it needs of its inputs (numeric.h).
bool rateScreenUsable(float strike, double noise, double floor, float ms) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return strike > 0.0f && strike < kInfinity && std::isfinite(noise) && std::isfinite(floor) && ms > 0.0f &&
           ms < kInfinity;
}
/// e^power a little outward (clamped where the exponential's range ends:
/// such a candidate fails its check).
float outward(double power, double factor) {
    return toFloat(expApproximation(power < -100.0 ? -100.0 : power) * factor);
}
/// About the peak whose argument is `a`.
float endedNear(float a, float strike, double noise, double floor) {
    return toFloat(((static_cast<double>(a) + noise) + floor) * strike);
}
float msOfClock(std::int64_t clock, double msScale) {
    return msScale > 0.0 ? toFloat(static_cast<double>(clock) / msScale) : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

void FitRateScreen::boundBelow(float strike, double noise, double floor, float msHigh) noexcept {
    endedLow = std::numeric_limits<float>::quiet_NaN();
    if (!rateScreenUsable(strike, noise, floor, msHigh)) return;
    float argLow = outward(-kFitRateHigh * static_cast<double>(msHigh), 1.0 - 0x1p-12);
    if (!(fitRate(argLow, msHigh) >= kFitRateHigh)) argLow = 0.0f;
    float low = endedNear(argLow, strike, noise, floor);
    for (int step = 0; step < 4 && !(fitLogArgument(low, strike, noise, floor) <= argLow); ++step)
        low = std::nextafter(low, -std::numeric_limits<float>::infinity());
    if (fitLogArgument(low, strike, noise, floor) <= argLow) endedLow = low;
}

void FitRateScreen::boundAbove(float strike, double noise, double floor, float msLow) noexcept {
    endedHigh = std::numeric_limits<float>::quiet_NaN();
    if (!rateScreenUsable(strike, noise, floor, msLow)) return;
    const float argHigh = outward(-kFitRateLow * static_cast<double>(msLow), 1.0 + 0x1p-12);
    if (kFitRateLow < fitRate(argHigh, msLow)) return;
    float high = endedNear(argHigh, strike, noise, floor);
    for (int step = 0; step < 4 && !(fitLogArgument(high, strike, noise, floor) >= argHigh); ++step)
        high = std::nextafter(high, std::numeric_limits<float>::infinity());
    if (fitLogArgument(high, strike, noise, floor) >= argHigh) endedHigh = high;
}

void FitRateCover::deriveBelow(std::int64_t high, bool unclocked, float unclockedMs, float strike, double noise,
                               double floor, double msScale) noexcept {
    // Every clock up to belowUntil gives a time up to belowMs.
    belowUntil = high + kBelowSpan;
    belowMs = msOfClock(belowUntil, msScale);
    if (unclocked && !(unclockedMs <= belowMs)) belowMs = unclockedMs;
    screen.boundBelow(strike, noise, floor, belowMs);
}

void FitRateCover::deriveAbove(std::int64_t low, bool unclocked, float unclockedMs, float strike, double noise,
                               double floor, double msScale) noexcept {
    // Every clock from aboveFrom on gives a time from aboveMs on.
    aboveFrom = low;
    aboveMs = msOfClock(low, msScale);
    if (unclocked && !(unclockedMs >= aboveMs)) aboveMs = unclockedMs;
    screen.boundAbove(strike, noise, floor, aboveMs);
}

void TriggerEngine::deriveCalibrationLimits() {
    // Each test below is monotone in the count for any rate (a correctly
    // rounded quotient and its rounding to float never decrease as the count
    // grows), so a threshold decides it exactly.
    const double scale = msScale;
    steadyAfterCount = leastCountWhere([scale](std::int32_t c) { return c / scale > kSteadyAfterMs; });
    fitFromCount = leastCountWhere([scale](std::int32_t c) { return kFitFromMs < toFloat(c / scale); });
    fitUntilCount = leastCountWhere([scale](std::int32_t c) { return !(toFloat(c / scale) < kFitUntilMs); });
    scanWindowCount = leastCountWhere([scale](std::int32_t c) { return !(toFloat(c / scale) < kScanWindowMs); });
}

bool TriggerEngine::backgroundMeasured() const {
    // maskClock / msScale > 500 ms; a negative clock (a negative rate) is not
    // covered by the threshold.
    return settings.autoInput && (detector.maskClock >= 0 ? detector.maskClock >= steadyAfterCount
                                                          : detector.maskClock / msScale > kSteadyAfterMs);
}

void TriggerEngine::measureBackground(Steadiness steadiness, float largest) {
    if (!settings.autoInput) {
        calibration.detectArmed = true;
        return;
    }
    if (steadiness == Steadiness::Neither) return;  // also: not measured here
    if (steadiness == Steadiness::Undecided)
        steadiness = steadinessByQuotients(detector.peakHistory, settings.inputGain, largest);
    if (steadiness == Steadiness::Steady) {
        report(Learned::NoiseThreshold, largest);
        calibration.detectArmed = true;
    } else if (steadiness == Steadiness::Silent) {
        calibration.detectArmed = false;
    }
}

Steadiness steadinessByQuotients(const PeakHistory& peaks, float gain, float& largest) {
    // The quotients first (four at a time where the machine can: each is the
    // same correctly rounded division), then the sum in its fixed order.
    std::array<float, 14> raws;
#ifdef __SSE2__
    const __m128 gains = _mm_set1_ps(gain);
    for (std::size_t j = 0; j < 12; j += 4) _mm_storeu_ps(&raws[j], _mm_div_ps(_mm_loadu_ps(&peaks[j]), gains));
    raws[12] = peaks[12] / gain;
    raws[13] = peaks[13] / gain;
#else
    for (std::size_t j = 0; j < raws.size(); ++j) raws[j] = peaks[j] / gain;
#endif
    float sum = 0.0f;
    largest = 0.0f;
    for (float raw : raws) {
        sum += raw;
        if (raw > largest) largest = raw;
    }
    const float mean = toFloat(sum / 14.0);
    if (largest > kSilenceLevel && static_cast<double>(largest) / mean < kSteadyPeakRatio) return Steadiness::Steady;
    if (largest < kSilenceLevel) return Steadiness::Silent;
    return Steadiness::Neither;
}

Steadiness steadinessByPeaks(const PeakHistory& peaks, float gain, float& largest) {
    double sums[2] = {0.0, 0.0};
    float highest = 0.0f;
    float lowest = 0.0f;
    for (std::size_t j = 0; j < peaks.size(); ++j) {
        const float peak = peaks[j];
        sums[j % 2] += peak;
        highest = peak > highest ? peak : highest;
        lowest = peak < lowest ? peak : lowest;
    }
    return steadinessFrom(sums[0] + sums[1], highest, lowest, gain, largest);
}

void TriggerEngine::fitDecayAndScanTime() {
    if (!settings.autoInput || detector.strikeActive()) return;
    // The idle time in ms against 0.01, 300 and 10 (the scan window); a
    // negative clock (a negative rate) is not covered by the thresholds.
    const std::int32_t idle = detector.idleClock;
    bool inScanWindow;
    if (idle >= 0) {
        if (idle < fitFromCount || idle >= fitUntilCount) return;
        inScanWindow = idle < scanWindowCount;
    } else {
        const float idleMs = toFloat(idle / msScale);
        if (!(kFitFromMs < idleMs && idleMs < kFitUntilMs)) return;
        inScanWindow = idleMs < kScanWindowMs;
    }

    const float ended = detector.peakHistory[1];  // the half-wave that just ended
    const float strike = detector.maskPeak;
    const double noise = static_cast<double>(settings.noiseThreshold) * settings.inputGain;
    const double floor = detector.floorOffset;

    // Scan time: shortly after a strike a half-wave still rises above it.
    if (inScanWindow && ended > rules::kScanRiseFactor * strike && strike != 0.0f) {
        report(Learned::ScanCycles, static_cast<double>(settings.scanCycles) + 1.0);  // at most 10, by the table
        return;
    }

    // Where the mask's whole range for the strike leaves the gap inside its
    // dead band the fit ends here, before its divisions, logarithm and power.
    // The peak's time is read for its sign only, without deriving it.
    const bool peakTimeNonNegative =
        peakClockPending ? peakClock >= 0 && msScale > 0.0 : calibration.peakTimeMs >= 0.0f;
    if (FitGapScreen(strike, noise, floor, settings.decayRate).surelyIdle(ended, peakTimeNonNegative)) return;

    // The rate screen the quiet loop keeps, where the peak's time is still a
    // clock (mostly one it already covers).
    if (peakClockPending) {
        fitRateCover.cover(peakClock, peakClock, false, 0.0f, strike, noise, floor, msScale);
        if (fitRateCover.screen.surelyOutside(ended)) return;
    }

    // The decay rate the peak suggests; nothing is used unless it lies in
    // its bounds, so it goes first: the logarithm costs less than the power.
    const float logArgument = fitLogArgument(ended, strike, noise, floor);
    if (!(logArgument > 0.0f)) return;  // its logarithm gives no finite rate in the bounds
    // Derived only here: the time is kept as a clock until it is read, so
    // reading it later gives the same value.
    const float peakMs = peakTime();
    const float rate = fitRate(logArgument, peakMs);
    if (!(kFitRateLow < rate && rate < kFitRateHigh)) return;

    // The mask at the time of the peak (`strike` is its peak).
    const float mask = maskLevel(peakMs);
    if (!fitGapActs(mask, ended)) return;
    const float gap = toFloat(static_cast<double>(mask) - ended);
    const float relativeGap = toFloat(static_cast<double>(gap) / mask);
    const bool above = gap < 0.0f && std::fabs(gap) > kTightenGap;  // else well below it, by fitGapActs

    if (above) {
        // A ringing peak above the mask: slow the decay to the fitted rate.
        if (settings.debugOn)
            debugNote(DiagnosticNote::DecayFitAboveMask, 300.0 * ended - 300.0 * mask, 1000.0 * settings.decayRate);
        if (std::fabs(relativeGap) > kTightenRelativeGap)
            ++calibration.decayTightenCount;
        else
            calibration.decayTightenCount = 0;
        if (calibration.decayTightenCount > 0) {
            report(Learned::HitDecay, -static_cast<double>(rate));
            calibration.decayTightenCount = 0;
        }
    } else {
        // A run of peaks well below the mask: move a quarter of the way to the fit.
        if (settings.debugOn) debugNote(DiagnosticNote::DecayFitBelowMask, 300.0 * mask - 300.0 * ended, 0);
        if (std::fabs(relativeGap) > kRelaxRelativeGap)
            ++calibration.decayRelaxCount;
        else
            calibration.decayRelaxCount = 0;
        if (calibration.decayRelaxCount > kRelaxRun) {
            const float relaxed = toFloat((static_cast<double>(rate) - settings.decayRate * 3.0) * 0.25);
            report(Learned::HitDecay, -static_cast<double>(relaxed));
            calibration.decayRelaxCount = 0;
        }
    }
}

float TriggerEngine::peakTime() {
    if (peakClockPending) {
        calibration.peakTimeMs = toFloat(peakClock / msScale);
        peakClockPending = false;
    }
    return calibration.peakTimeMs;
}

void TriggerEngine::learnSideStickScaler(float rawPeak) {
    if (!settings.autoInput || !(settings.ssRefLevel < rawPeak)) return;
    settings.ssRefLevel = rawPeak;
    double gain = 1.0 / static_cast<double>(rawPeak);
    if (gain > 12.0) gain = 12.0;
    if (gain < 1.0) gain = 1.0;
    settings.ssGain = toFloat(gain);
    report(Learned::SideStickGain, settings.ssGain);
    otherHostCall().updateDisplay();
}

}  // namespace engine
