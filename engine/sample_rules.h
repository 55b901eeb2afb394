// The rules that the full per-sample step and the quiet-sample fast path
// share: their constants, and one helper for each rule both apply (the floor
// offset, the dip shift, the crosstalk gate), so that neither path carries a
// second copy of a rule. Internal to the engine's sources.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "engine/numeric.h"
#include "engine/trigger_engine.h"

#define BRANNOWICK_INLINE [[gnu::always_inline]] inline
/// For a lambda that must be inlined where it is called (after its parameter list).
#define BRANNOWICK_INLINE_LAMBDA __attribute__((always_inline))

namespace engine::rules {

constexpr float kMaxInputGain = 5.0f;
constexpr float kMinInputGain = 1.0f;
constexpr double kFloorLevel = 0.003;               // raw level added to every threshold
constexpr std::int32_t kDefaultsCheckDelay = 1000;  // idle samples before the defaults check
constexpr double kSaveHoldMs = 900.0;
constexpr double kNoteOffDelayMs = 50.0;
constexpr std::int32_t kClockLimit = 100000000;  // idle clocks restart below this ...
constexpr std::int32_t kClockRestart = 400;      // ... from here
/// A conditioned sample is kept within this magnitude, so that sums of peaks
/// and slope products stay finite whatever gain a host set.
constexpr float kLevelLimit = 1.0e9f;
/// Shortly after a strike, a half-wave this many times its peak lengthens the scan time.
constexpr double kScanRiseFactor = 1.15;
/// The decay rates the fit takes (numeric.h, beside its screens).
using engine::kFitRateHigh;
using engine::kFitRateLow;
constexpr double kMeterHoldMs = 100.0;
constexpr double kClipHoldMs = 10000.0;
/// Raw magnitude above which the lamp lights. Single precision, so that a raw
/// sample of 0.999 itself does not count as a clip.
constexpr float kClipLevel = 0.999f;
/// Below this raw magnitude no sample can clip (see feedMeterAndClip).
constexpr float kClipCandidate = 0.99f;
/// The largest float below kClipCandidate.
constexpr float kBelowClipCandidate = std::bit_cast<float>(std::bit_cast<std::uint32_t>(kClipCandidate) - 1u);

inline double product(float a, float b) { return static_cast<double>(a) * static_cast<double>(b); }

/// The next float toward minus infinity from a value that is not NaN or -inf.
inline float floatBelow(float value) {
    if (value == 0.0f) return -std::numeric_limits<float>::denorm_min();
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return std::bit_cast<float>(value > 0.0f ? bits - 1u : bits + 1u);
}

/// The largest float not above `value` and the smallest not below it (NaN
/// for NaN; an infinity beyond the float range).
inline float floatAtMost(double value) {
    const float near = static_cast<float>(value);
    return static_cast<double>(near) > value ? floatBelow(near) : near;
}
inline float floatAtLeast(double value) { return -floatAtMost(-value); }

}  // namespace engine::rules

namespace engine {

BRANNOWICK_INLINE void TriggerEngine::refreshFloorOffset(float gain) {
    // floorOffset = 0.003 / inputGain at every sample; the division only runs
    // when the gain (or the stored floor) changed since it last ran.
    if (std::bit_cast<std::uint32_t>(gain) != floorGainBits ||
        std::bit_cast<std::uint32_t>(detector.floorOffset) != floorValueBits) {
        detector.floorOffset = toFloat(rules::kFloorLevel / static_cast<double>(gain));
        floorGainBits = std::bit_cast<std::uint32_t>(gain);
        floorValueBits = std::bit_cast<std::uint32_t>(detector.floorOffset);
    }
}

BRANNOWICK_INLINE void TriggerEngine::pushDip(std::int32_t& newest, std::int32_t position, float level) {
    // Over the oldest: the ring moves on one slot.
    const std::int32_t slot = newest == 4 ? 0 : newest + 1;
    newest = slot;
    detector.dipPos[static_cast<std::size_t>(slot)] = position;
    detector.dipLevel[static_cast<std::size_t>(slot)] = level;
}

BRANNOWICK_INLINE float TriggerEngine::rawQuietLimit() const {
    float limit = rules::kBelowClipCandidate;
    if (settings.autoInput) {
        const float reference = settings.inputRefLevel;
        if (reference < limit) limit = reference;
    }
    return limit;
}

BRANNOWICK_INLINE bool TriggerEngine::crosstalkGateAfter(bool gate) const {
    // While another instance's strike is recent, gated unless this instance
    // sounded; with no strike anywhere, open unless this instance's own note
    // holds it.
    if (crosstalk.level() != 0) return !output.ownNoteSent;
    if (!output.ownNoteSent) return false;
    return gate;
}

}  // namespace engine
