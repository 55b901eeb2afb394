// The background test of the calibration: whether the last fourteen half-wave
// peaks are steady (the largest below twice the mean, each over the gain).
// Internal to the engine's sources and its tests.
#pragma once

#include <array>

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

/// The quick test of the history a zero crossing makes from `before`: the
/// half-wave just begun (0), the one that ended, then `before`'s entries
/// 1..12. Read before the crossing shifts the history, it waits on no store.
Steadiness steadinessAfterShift(const PeakHistory& before, float ended, float gain, float& largest);
/// The same, with `older` the twelve peaks after `ended`, the newest first.
Steadiness steadinessAfterShift(const float* older, float ended, float gain, float& largest);

}  // namespace engine
