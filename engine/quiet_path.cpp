// The quiet-sample fast path: stretches of samples at which the full
// per-sample step (trigger_engine.cpp) would only move the clocks, the meter
// hold, the slope, the dips and the running peak. It gives the same state to
// the bit as the full step would; `setQuietPathEnabled(false)` turns it off,
// so the two can be run side by side. The loop itself, two passes over
// chunks of up to 64 samples, is in quiet_loop.inc, compiled here once for
// four lanes and, where the compiler can, once for eight.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/numeric.h"
#include "engine/sample_rules.h"
#include "engine/trigger_engine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define BRANNOWICK_HAVE_SSE2 1
#endif
// An eight-lane copy of the loop, for processors with AVX2 (no FMA: the
// products and conversions round as the four-lane ones do). Chosen at run
// time, so the library still runs, with the same results, without AVX2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define BRANNOWICK_HAVE_WIDE_LANES 1
#endif

namespace engine {

using namespace rules;

#define BRANNOWICK_QUIET_LOOP runQuietSamplesNarrow
#define BRANNOWICK_QUIET_WIDE 0
#include "engine/quiet_loop.inc"
#undef BRANNOWICK_QUIET_LOOP
#undef BRANNOWICK_QUIET_WIDE

#ifdef BRANNOWICK_HAVE_WIDE_LANES
#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic push
// The loop's vector helpers are lambdas, always inlined: no call passes a
// 256-bit vector, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#define BRANNOWICK_QUIET_LOOP runQuietSamplesWide
#define BRANNOWICK_QUIET_WIDE 1
#include "engine/quiet_loop.inc"
#undef BRANNOWICK_QUIET_LOOP
#undef BRANNOWICK_QUIET_WIDE
#pragma GCC diagnostic pop
#pragma GCC pop_options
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

std::int32_t TriggerEngine::runQuietSamples(const float* left, const float* right, std::int32_t from, std::int32_t to,
                                            bool& atCrossing, bool& crossingDone, float& crossingSample,
                                            float& crossingLevel) {
#ifdef BRANNOWICK_HAVE_WIDE_LANES
    if (wideLanes)
        return runQuietSamplesWide(left, right, from, to, atCrossing, crossingDone, crossingSample, crossingLevel);
#endif
    return runQuietSamplesNarrow(left, right, from, to, atCrossing, crossingDone, crossingSample, crossingLevel);
}

}  // namespace engine
