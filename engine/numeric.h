// Arithmetic helpers of the engine: conversions that truncate toward zero and
// saturate instead of overflowing, and the float rounding points made visible.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/float_math.h"

namespace engine {

/// Truncates toward zero; values beyond the int32 range saturate, NaN gives 0.
/// (A plain cast is undefined for those, and a huge peak or an infinite ratio
/// reaches here in diagnostic velocities and duration estimates.)
inline std::int32_t truncToInt(double value) noexcept {
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    if (!(value == value)) return 0;
    if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
    if (value <= kMin) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

/// Narrows a result that is stored in single precision.
constexpr float toFloat(double value) noexcept { return static_cast<float>(value); }

/// Counters that run for as long as the host processes stop at the top.
inline void saturatingIncrement(std::int32_t& counter) noexcept {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

inline std::int32_t saturateToInt(std::int64_t value) noexcept {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

/// The integer form of the test `limit < count` for an int32 count: it holds
/// exactly when count > countThreshold(limit). A NaN limit never holds.
inline std::int64_t countThreshold(double limit) noexcept {
    if (!(limit < 2147483648.0)) return std::numeric_limits<std::int64_t>::max();  // also NaN
    if (limit < -2147483648.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::floor(limit));
}

/// The least count in [0, 2^31 - 1] at which `holds` becomes true, for a
/// test that is false up to some count and true from there on; 2^31 when it
/// never holds. Turns a per-sample test of a count against a rate into one
/// integer comparison with the same outcome.
template <typename Test>
std::int64_t leastCountWhere(Test holds) {
    std::int64_t low = 0;
    std::int64_t high = std::int64_t{1} << 31;  // holds(high) is taken as true
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (holds(static_cast<std::int32_t>(middle)))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

/// powToFloat(base, exponent) for a positive float base whose natural
/// logarithm is `logBase` (nearestLog(base)), at about half its cost: the
/// logarithm is known. The product's rounding and that of logBase move the
/// argument by at most 2 u |exponent x logBase| <= 209 u for |power| <=
/// kExpArgumentLimit, so with the exponential's own bound the estimate lies
/// within 2^-44.6 of the power. Where a bracket far wider than that narrows to
/// one float, that float is the power's (rounding is monotone); elsewhere, and
/// beyond that range, the power itself.
inline float powToFloat(double base, double logBase, float exponent) {
    const double power = static_cast<double>(exponent) * logBase;
    if (std::fabs(power) <= kExpArgumentLimit) {
        const double estimate = expApproximation(power);
        const float low = toFloat(estimate * (1.0 - 0x1p-40));
        const float high = toFloat(estimate * (1.0 + 0x1p-40));
        if (low == high) return low;
    }
    return powToFloat(static_cast<float>(base), exponent);
}

/// The decay fit's gap test, screened for a strike as a whole. The fit looks
/// at gap = toFloat(mask - ended), the mask at the peak's time against the
/// peak of the half-wave that ended, and acts only on gap < -kFitTightenGap
/// (a peak above the mask) or gap > kFitRelaxGap (one well below it); in
/// between it leaves everything as it is, whatever the fitted rate.
///
/// Why the screen never changes a result: the mask is toFloat((decay x
/// maskPeak + noise) + floor) with decay = powToFloat(e, toFloat(ms x
/// decayRate)), correctly rounded. For a peak time ms >= 0 and decayRate <= 0
/// the exponent is <= 0, so decay lies in [0, 1] and (maskPeak >= 0, the
/// product exact in double) decay x maskPeak in [0, maskPeak]. Every later
/// step rounds monotonically, so the mask lies in [maskLow, maskHigh] below,
/// and gap, monotone in the mask, in [toFloat(maskLow - ended),
/// toFloat(maskHigh - ended)]. Where that interval lies in [-kFitTightenGap,
/// kFitRelaxGap] the fit does nothing. A NaN anywhere fails the comparisons
/// and leaves the decision to the fit itself (which, for a NaN mask, also
/// does nothing). No margin is needed: the bounds are values the fit's own
/// roundings can reach, not estimates.
inline constexpr double kFitTightenGap = 0.015;
inline constexpr double kFitRelaxGap = 0.03;

/// Whether the fit acts on the gap of `ended` against `mask` (the mask at the
/// peak's time): false leaves everything as it is, whatever the rate.
inline bool fitGapActs(float mask, float ended) noexcept {
    const float gap = toFloat(static_cast<double>(mask) - ended);
    return gap < -kFitTightenGap || gap > kFitRelaxGap;
}

struct FitGapScreen {
    float maskLow = 0.0f;
    float maskHigh = 0.0f;
    bool usable = false;

    /// `noise` is noiseThreshold x inputGain, `floor` the floor offset, as
    /// the mask adds them.
    FitGapScreen(float maskPeak, double noise, double floor, float decayRate) noexcept
        : maskLow(toFloat((0.0 + noise) + floor)),
          maskHigh(toFloat((static_cast<double>(maskPeak) + noise) + floor)),
          usable(maskPeak >= 0.0f && decayRate <= 0.0f) {}

    /// True only where the fit surely leaves everything as it is for the
    /// ended peak, given that the peak's time is not negative; false where it
    /// may act.
    bool surelyIdle(float ended, bool peakTimeNonNegative) const noexcept {
        return usable && peakTimeNonNegative && surelyIdleBelow(maskHigh, ended);
    }
    /// The same with a tighter top, the mask at an earlier (or the same) time
    /// of the strike: the mask never rises with the time, by the same steps.
    bool surelyIdleBelow(float top, float ended) const noexcept {
        const float low = toFloat(static_cast<double>(maskLow) - ended);
        const float high = toFloat(static_cast<double>(top) - ended);
        return low >= -kFitTightenGap && high <= kFitRelaxGap;
    }
};

/// The decay rates the fit takes (per ms, strictly between them).
inline constexpr double kFitRateLow = 0.015;
inline constexpr double kFitRateHigh = 0.1;

/// The argument of the decay fit's logarithm: the ended peak against the
/// strike's, less the noise and the floor.
inline float fitLogArgument(float ended, float strike, double noise, double floor) noexcept {
    return toFloat(static_cast<double>(ended) / strike - noise - floor);
}

/// The rate the fit reads from a positive argument at the peak's time.
inline float fitRate(float logArgument, float peakMs) noexcept {
    return toFloat(-static_cast<double>(logToFloat(logArgument)) / peakMs);
}

/// The decay fit's rate test, screened by two bounds on the ended peak: at
/// or below endedLow the argument is at most argLow, where the rate is
/// kFitRateHigh or more (or the argument is not positive) for every peak time
/// up to msHigh; at or above endedHigh it is at least argHigh, where the rate
/// is kFitRateLow or less for every peak time from msLow on. Either way the
/// fit uses nothing of that peak, so it needs neither its divisions nor its
/// logarithm.
///
/// Why the screen never drops a peak whose rate lies in the bounds: each step
/// of the fit is monotone. For 0 < strike < infinity the argument a(e) =
/// fitLogArgument(e) never falls as e rises (correctly rounded operations and
/// a rounding to float); the float logarithm L(a) never falls as a rises; and
/// for a time p > 0 the rate toFloat(-L / p) never rises as L does, and where
/// -L >= 0 never rises as p does.
/// - e <= endedLow: a(e) <= a(endedLow) <= argLow, checked. An argument that
///   is not positive ends the fit before its logarithm (argLow = 0 claims no
///   more). Else L(a) <= L(argLow), and the check toFloat(-L(argLow) /
///   msHigh) >= kFitRateHigh makes -L(argLow) > 0, so for p in (0, msHigh]
///   the rate is at least that quotient: not below kFitRateHigh. A time that
///   is not positive (or NaN) gives -L / p = +infinity, a negative rate or
///   NaN: none in the bounds.
/// - e >= endedHigh: a(e) >= a(endedHigh) >= argHigh, checked, so L(a) >=
///   L(argHigh). Where -L(argHigh) >= 0 the rate for p >= msLow > 0 is at
///   most toFloat(-L(argHigh) / msLow), checked to be at most kFitRateLow;
///   where -L(argHigh) < 0 every such rate is negative.
/// The checks evaluate the fit's own expressions, so no margin for roundings
/// or for the logarithm's error is needed: the candidates (from the
/// exponential, a little outward) only have to be near, and one that fails
/// its check is dropped. A dropped bound is NaN, which no peak meets; nor
/// does a NaN peak meet either bound (the fit itself stops at its argument). No bound for a
/// strike that is not positive and finite, a noise or floor that is not
/// finite, or a time limit not within (0, infinity).
struct FitRateScreen {
    float endedLow = std::numeric_limits<float>::quiet_NaN();
    float endedHigh = std::numeric_limits<float>::quiet_NaN();

    /// endedLow for the peak times up to msHigh.
    void boundBelow(float strike, double noise, double floor, float msHigh) noexcept;
    /// endedHigh for the peak times from msLow on.
    void boundAbove(float strike, double noise, double floor, float msLow) noexcept;

    /// True only where the fit surely uses nothing of the ended peak (for a
    /// peak time the bounds were made for); false where it may.
    bool surelyOutside(float ended) const noexcept { return ended <= endedLow || ended >= endedHigh; }
};

/// The rate screen for the batches of crossings of a stretch, derived when
/// one first needs it and kept while later ones are covered: the lower bound
/// for the peak clocks up to a span beyond a batch's last, the upper one from
/// the first clock of an earlier batch on, both for the strike, the noise, the
/// floor and the clock's scale they were derived for (so that it can be kept
/// from one stretch to the next). Each is derived again (out of line) when
/// a batch leaves its range, the upper one also once its clock lies far
/// behind. Clock order is time order while msScale > 0; otherwise there is no
/// bound.
class FitRateCover {
public:
    FitRateScreen screen;

    /// Makes `screen` hold for the peak clocks in [low, high] and, where
    /// `unclocked`, for the peak time `unclockedMs` too.
    void cover(std::int64_t low, std::int64_t high, bool unclocked, float unclockedMs, float strike, double noise,
               double floor, double msScale) noexcept {
        const bool same = strike == keyStrike && noise == keyNoise && floor == keyFloor && msScale == keyScale;
        if (!same || high > belowUntil || (unclocked && !(unclockedMs <= belowMs)))
            deriveBelow(high, unclocked, unclockedMs, strike, noise, floor, msScale);
        if (!same || low < aboveFrom || low - aboveFrom > kAboveLag || (unclocked && !(unclockedMs >= aboveMs)))
            deriveAbove(low, unclocked, unclockedMs, strike, noise, floor, msScale);
        keyStrike = strike;
        keyNoise = noise;
        keyFloor = floor;
        keyScale = msScale;
    }

private:
    static constexpr std::int64_t kBelowSpan = 256;
    static constexpr std::int64_t kAboveLag = 2048;
    void deriveBelow(std::int64_t high, bool unclocked, float unclockedMs, float strike, double noise, double floor,
                     double msScale) noexcept;
    void deriveAbove(std::int64_t low, bool unclocked, float unclockedMs, float strike, double noise, double floor,
                     double msScale) noexcept;
    std::int64_t belowUntil = std::numeric_limits<std::int64_t>::min();
    std::int64_t aboveFrom = std::numeric_limits<std::int64_t>::max();
    float belowMs = 0.0f;
    float aboveMs = 0.0f;
    float keyStrike = 0.0f;
    double keyNoise = 0.0;
    double keyFloor = 0.0;
    double keyScale = 0.0;
};

constexpr std::int32_t clampInt(std::int32_t value, std::int32_t low, std::int32_t high) noexcept {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace engine
