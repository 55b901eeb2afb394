// The background test of the calibration: whether the last fourteen half-wave
// peaks are steady (the largest below twice the mean, each over the gain).
// Internal to the engine's sources and its tests.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace engine {

enum class Steadiness {
    Steady,     // arm, with the largest as the noise threshold
    Silent,     // disarm
    Neither,    // leave the arming as it is
    Undecided,  // (quick test only) too close to call: take the exact test
};

using PeakHistory = std::array<float, 14>;

/// The test as the calibration defines it: fourteen quotients, their sum in
/// order, the ratio of the largest to the mean. `largest` is the largest quotient.
Steadiness steadinessByQuotients(const PeakHistory& peaks, float gain, float& largest);

/// The same answer without the quotients where a margin makes it plain (and
/// then the same `largest`), otherwise Undecided.
Steadiness steadinessByPeaks(const PeakHistory& peaks, float gain, float& largest);

/// The quick test's limits: the silence level, its margin on "largest < 2 x
/// mean", and the peak sums and quotients up to which they round as the
/// analysis has it.
inline constexpr double kSilenceLevel = 1e-6;
inline constexpr double kSteadyMargin = 1e-5;
inline constexpr double kLargestPeakSum = 1e30;
inline constexpr float kLargestQuotient = 1e30f;

/// The quick test from the history's sum (in double, in any order: each lies
/// within 1e-15 of the exact sum, far inside the margin) and its extremes
/// (both taken from 0).
inline Steadiness steadinessFrom(double sum, float highest, float lowest, float gain, float& largest) {
    // With a finite, normal, positive gain the largest quotient is the
    // largest peak over the gain (a correctly rounded division keeps the
    // order), and the mean of the quotients lies within about 1e-6 of the
    // peaks' mean over the gain; so a margin of 1e-5 on "largest < 2 x mean"
    // decides it as the quotients would. Peaks are finite levels, never
    // negative; anything else is left to the exact test.
    if (!(gain >= std::numeric_limits<float>::min() && gain <= std::numeric_limits<float>::max()))
        return Steadiness::Undecided;
    if (!(sum <= kLargestPeakSum) || lowest < 0.0f) return Steadiness::Undecided;  // also a NaN peak
    const float quotient = highest / gain;
    if (!(quotient <= kLargestQuotient)) return Steadiness::Undecided;
    largest = quotient;
    if (largest < kSilenceLevel) return Steadiness::Silent;
    // largest / mean < 2, with the mean of the quotients (sum / 14 gain).
    const double scaledLargest = static_cast<double>(largest) * gain * 7.0;
    if (scaledLargest < sum * (1.0 - kSteadyMargin)) return Steadiness::Steady;
    if (scaledLargest > sum * (1.0 + kSteadyMargin)) return Steadiness::Neither;
    return Steadiness::Undecided;
}

/// The quick test of the history a zero crossing makes: the half-wave just
/// begun (0), the one that `ended`, then the twelve `older` peaks, the newest
/// first. Read before the crossing shifts the history, it waits on no store.
/// Inline, for the quiet loop's crossings.
inline Steadiness steadinessAfterShift(const float* older, float ended, float gain, float& largest) {
    // The history the crossing makes: 0 (the half-wave just begun), `ended`,
    // then the twelve `older` peaks.
#ifdef __SSE2__
    // In three loads, the same the shift makes: the stores of the last shift
    // are long done, while a load over the coming shift's stores would wait
    // for them.
    const __m128 a = _mm_loadu_ps(older);
    const __m128 b = _mm_loadu_ps(older + 4);
    const __m128 c = _mm_loadu_ps(older + 8);
    const auto halves = [](__m128 v) { return _mm_add_pd(_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))); };
    const __m128d pairs = _mm_add_pd(_mm_add_pd(halves(a), halves(b)), halves(c));
    const double sum = _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs))) + static_cast<double>(ended);
    // maxps and minps answer the second operand where the two are equal or
    // either is NaN: 0 and `ended` go last, so that -0 peaks give +0 as the
    // loop from 0 does (a NaN makes the sum NaN, which the test leaves alone).
    __m128 high = _mm_max_ps(_mm_max_ps(a, b), c);
    __m128 low = _mm_min_ps(_mm_min_ps(a, b), c);
    high = _mm_max_ps(high, _mm_shuffle_ps(high, high, 0x4E));
    high = _mm_max_ps(high, _mm_shuffle_ps(high, high, 0xB1));
    low = _mm_min_ps(low, _mm_shuffle_ps(low, low, 0x4E));
    low = _mm_min_ps(low, _mm_shuffle_ps(low, low, 0xB1));
    const float highest = _mm_cvtss_f32(_mm_max_ss(_mm_max_ss(high, _mm_set_ss(ended)), _mm_setzero_ps()));
    const float lowest = _mm_cvtss_f32(_mm_min_ss(_mm_min_ss(low, _mm_set_ss(ended)), _mm_setzero_ps()));
    return steadinessFrom(sum, highest, lowest, gain, largest);
#else
    PeakHistory after{};
    after[1] = ended;
    for (std::size_t j = 2; j < after.size(); ++j) after[j] = older[j - 2];
    return steadinessByPeaks(after, gain, largest);
#endif
}

/// The peaks and gains for which the quick test of many histories at once
/// (the quiet loop's, in float lanes) answers: peaks from 0 to kWindowPeakLimit, a gain
/// within kWindowGainLow to kWindowGainHigh. Then no sum or quotient comes
/// near its limits above.
inline constexpr float kWindowPeakLimit = 1.0e9f;
inline constexpr float kWindowGainLow = 0x1p-20f;
inline constexpr float kWindowGainHigh = 0x1p20f;

/// The largest float below the silence level: a quotient is silent exactly
/// when it is at most this.
inline constexpr float kSilentQuotient = [] {
    const float near = static_cast<float>(kSilenceLevel);
    if (static_cast<double>(near) < kSilenceLevel) return near;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(near) - 1u);
}();

inline Steadiness steadinessAfterShift(const PeakHistory& before, float ended, float gain, float& largest) {
    return steadinessAfterShift(&before[1], ended, gain, largest);
}

}  // namespace engine
