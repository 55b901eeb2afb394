// The lanes the quiet loop (quiet_loop.inc) computes in: one type per
// instruction set, each with the same few operations, so that the loop's body
// is written once. `ScalarLanes` is the reference, one sample a round in
// plain C++; `Sse2Lanes` takes four. The eight-lane type for AVX2 is in
// quiet_lanes_avx2.h, compiled only inside a region built for AVX2.
//
// Every operation gives, lane by lane, what the scalar one gives: the
// products and differences are single float operations (no FMA), `max` is
// "a > b ? a : b" (the second operand where either is NaN, as maxps has it),
// and the masks carry one bit a lane, lane 0 lowest. Internal to the engine's
// sources.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define BRANNOWICK_LANES_INLINE [[gnu::always_inline]] static inline

namespace engine::lanes {

struct ScalarLanes {
    static constexpr int kCount = 1;
    using Vector = float;
    BRANNOWICK_LANES_INLINE Vector load(const float* p) { return *p; }
    BRANNOWICK_LANES_INLINE Vector loadAligned(const float* p) { return *p; }
    BRANNOWICK_LANES_INLINE void store(float* p, Vector v) { *p = v; }
    BRANNOWICK_LANES_INLINE Vector splat(float value) { return value; }
    /// The conditioned sample: raw times the (signed) gain, one float product.
    BRANNOWICK_LANES_INLINE Vector gainProduct(Vector raw, Vector gain) { return raw * gain; }
    BRANNOWICK_LANES_INLINE Vector magnitude(Vector v) { return std::fabs(v); }
    BRANNOWICK_LANES_INLINE Vector difference(Vector a, Vector b) { return a - b; }
    BRANNOWICK_LANES_INLINE Vector sum(Vector a, Vector b) { return a + b; }
    BRANNOWICK_LANES_INLINE Vector product(Vector a, Vector b) { return a * b; }
    BRANNOWICK_LANES_INLINE Vector quotient(Vector a, Vector b) { return a / b; }
    /// The last lane of `earlier`, then lanes 0..kCount-2 of v: each lane's predecessor.
    BRANNOWICK_LANES_INLINE Vector shiftIn(Vector, Vector earlier) { return earlier; }
    BRANNOWICK_LANES_INLINE Vector max(Vector a, Vector b) { return a > b ? a : b; }
    /// v in the lanes whose bit is set, +0 in the others.
    BRANNOWICK_LANES_INLINE Vector keep(Vector v, std::uint32_t bits) { return bits & 1u ? v : 0.0f; }
    /// The largest lane (lanes are never NaN where this is used).
    BRANNOWICK_LANES_INLINE float largest(Vector v) { return v; }
    BRANNOWICK_LANES_INLINE std::uint32_t signMask(Vector v) { return std::signbit(v) ? 1u : 0u; }
    BRANNOWICK_LANES_INLINE std::uint32_t zeroMask(Vector v) { return v == 0.0f ? 1u : 0u; }
    /// a > b (false where either is NaN).
    BRANNOWICK_LANES_INLINE std::uint32_t aboveMask(Vector a, Vector b) { return a > b ? 1u : 0u; }
    /// Not a <= b (true where either is NaN).
    BRANNOWICK_LANES_INLINE std::uint32_t notAtMostMask(Vector a, Vector b) { return !(a <= b) ? 1u : 0u; }
    BRANNOWICK_LANES_INLINE std::uint32_t equalMask(Vector a, Vector b) { return a == b ? 1u : 0u; }
};

#if defined(__SSE2__)
struct Sse2Lanes {
    static constexpr int kCount = 4;
    using Vector = __m128;
    BRANNOWICK_LANES_INLINE Vector load(const float* p) { return _mm_loadu_ps(p); }
    BRANNOWICK_LANES_INLINE Vector loadAligned(const float* p) { return _mm_load_ps(p); }
    BRANNOWICK_LANES_INLINE void store(float* p, Vector v) { _mm_store_ps(p, v); }
    BRANNOWICK_LANES_INLINE Vector splat(float value) { return _mm_set1_ps(value); }
    BRANNOWICK_LANES_INLINE Vector gainProduct(Vector raw, Vector gain) { return _mm_mul_ps(raw, gain); }
    BRANNOWICK_LANES_INLINE Vector magnitude(Vector v) {
        return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    }
    BRANNOWICK_LANES_INLINE Vector difference(Vector a, Vector b) { return _mm_sub_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector sum(Vector a, Vector b) { return _mm_add_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector product(Vector a, Vector b) { return _mm_mul_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector quotient(Vector a, Vector b) { return _mm_div_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector shiftIn(Vector v, Vector earlier) {
        const __m128 edge = _mm_shuffle_ps(earlier, v, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm_shuffle_ps(edge, v, _MM_SHUFFLE(2, 1, 2, 0));
    }
    BRANNOWICK_LANES_INLINE Vector max(Vector a, Vector b) { return _mm_max_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector keep(Vector v, std::uint32_t bits) {
        const __m128i laneBits = _mm_setr_epi32(1, 2, 4, 8);
        const __m128i spread = _mm_set1_epi32(static_cast<int>(bits & 0xFu));
        return _mm_and_ps(v, _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(spread, laneBits), laneBits)));
    }
    BRANNOWICK_LANES_INLINE float largest(Vector v) {
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(v);
    }
    BRANNOWICK_LANES_INLINE std::uint32_t signMask(Vector v) { return static_cast<std::uint32_t>(_mm_movemask_ps(v)); }
    BRANNOWICK_LANES_INLINE std::uint32_t zeroMask(Vector v) { return signMask(_mm_cmpeq_ps(v, _mm_setzero_ps())); }
    BRANNOWICK_LANES_INLINE std::uint32_t aboveMask(Vector a, Vector b) { return signMask(_mm_cmpgt_ps(a, b)); }
    BRANNOWICK_LANES_INLINE std::uint32_t notAtMostMask(Vector a, Vector b) { return signMask(_mm_cmpnle_ps(a, b)); }
    BRANNOWICK_LANES_INLINE std::uint32_t equalMask(Vector a, Vector b) { return signMask(_mm_cmpeq_ps(a, b)); }
};
#endif

}  // namespace engine::lanes
