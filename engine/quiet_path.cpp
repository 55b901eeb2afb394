// The quiet-sample fast path: stretches of samples at which the full
// per-sample step (trigger_engine.cpp) would only move the clocks, the meter
// hold, the slope, the dips and the running peak. It gives the same state to
// the bit as the full step would; `setQuietPathEnabled(false)` turns it off,
// so the two can be run side by side. The loop itself, two passes over
// chunks of up to 64 samples, is in quiet_loop.inc, written once over a lanes
// type (quiet_lanes.h) and compiled here for one lane (the plain reference),
// four (SSE2) and, for processors with AVX2, eight; `setQuietLanes` picks one.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/numeric.h"
#include "engine/quiet_lanes.h"
#include "engine/sample_rules.h"
#include "engine/steadiness.h"
#include "engine/trigger_engine.h"

// An eight-lane copy of the loop, for processors with AVX2 (no FMA: the
// products and conversions round as the other lanes' do). Chosen at run
// time, so the library still runs, with the same results, without AVX2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRANNOWICK_HAVE_WIDE_LANES 1
#endif

namespace engine {

using namespace rules;

#define BRANNOWICK_QUIET_LOOP runQuietSamplesScalar
#define BRANNOWICK_QUIET_LANES lanes::ScalarLanes
#include "engine/quiet_loop.inc"
#undef BRANNOWICK_QUIET_LOOP
#undef BRANNOWICK_QUIET_LANES

#if defined(__SSE2__)
#define BRANNOWICK_QUIET_LOOP runQuietSamplesNarrow
#define BRANNOWICK_QUIET_LANES lanes::Sse2Lanes
#include "engine/quiet_loop.inc"
#undef BRANNOWICK_QUIET_LOOP
#undef BRANNOWICK_QUIET_LANES
#endif

#ifdef BRANNOWICK_HAVE_WIDE_LANES
// Everything from here to the end of the region is built for AVX2, the
// loop's lambdas included; nothing outside it is.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic push
// The lanes' operations and the loop's lambdas are always inlined: no call
// passes a 256-bit vector, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
}  // namespace engine
#include "engine/quiet_lanes_avx2.h"
namespace engine {
#define BRANNOWICK_QUIET_LOOP runQuietSamplesWide
#define BRANNOWICK_QUIET_LANES lanes::Avx2Lanes
#include "engine/quiet_loop.inc"
#undef BRANNOWICK_QUIET_LOOP
#undef BRANNOWICK_QUIET_LANES
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
#endif

bool TriggerEngine::wideLanesAvailable() {
#ifdef BRANNOWICK_HAVE_WIDE_LANES
    // Read once, when the library loads: the audio thread only reads the answer.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

int TriggerEngine::quietLanesAvailable() {
    if (wideLanesAvailable()) return 8;
#if defined(__SSE2__)
    return 4;
#else
    return 1;
#endif
}

std::int32_t TriggerEngine::runQuietSamples(const float* left, const float* right, std::int32_t from, std::int32_t to,
                                            bool& atCrossing, bool& crossingDone, float& crossingSample,
                                            float& crossingLevel) {
#ifdef BRANNOWICK_HAVE_WIDE_LANES
    if (quietLanes == 8)
        return runQuietSamplesWide(left, right, from, to, atCrossing, crossingDone, crossingSample, crossingLevel);
#endif
#if defined(__SSE2__)
    if (quietLanes == 4)
        return runQuietSamplesNarrow(left, right, from, to, atCrossing, crossingDone, crossingSample, crossingLevel);
#endif
    return runQuietSamplesScalar(left, right, from, to, atCrossing, crossingDone, crossingSample, crossingLevel);
}

}  // namespace engine
