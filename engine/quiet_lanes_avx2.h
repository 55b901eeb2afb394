// The quiet loop's eight lanes, for AVX2 (see quiet_lanes.h for what each
// operation gives). Included only inside a region compiled for AVX2
// (quiet_path.cpp), so that nothing else is built with it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/quiet_lanes.h"

namespace engine::lanes {

// Maps each lane operation onto eight floats in one 256-bit register, so the shared quiet loop can
// run eight samples a round. The type holds no state: vectors pass through the static operations,
// and comparisons come back as eight-bit masks that keep can turn into lane selections again.
struct Avx2Lanes {
    static constexpr int kCount = 8;
    using Vector = __m256;
    BRANNOWICK_LANES_INLINE Vector load(const float* p) { return _mm256_loadu_ps(p); }
    // The address must be a multiple of 32 bytes, or the instruction faults; store has the same
    // need and no unaligned twin.
    BRANNOWICK_LANES_INLINE Vector loadAligned(const float* p) { return _mm256_load_ps(p); }
    BRANNOWICK_LANES_INLINE void store(float* p, Vector v) { _mm256_store_ps(p, v); }
    BRANNOWICK_LANES_INLINE Vector splat(float value) { return _mm256_set1_ps(value); }
    BRANNOWICK_LANES_INLINE Vector gainProduct(Vector raw, Vector gain) { return _mm256_mul_ps(raw, gain); }
    BRANNOWICK_LANES_INLINE Vector magnitude(Vector v) {
        return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    }
    BRANNOWICK_LANES_INLINE Vector difference(Vector a, Vector b) { return _mm256_sub_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector sum(Vector a, Vector b) { return _mm256_add_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector product(Vector a, Vector b) { return _mm256_mul_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector quotient(Vector a, Vector b) { return _mm256_div_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector shiftIn(Vector v, Vector earlier) {
        // Joins the upper half of earlier to the lower half of v, because alignr shifts within
        // each 128-bit half only. With earlier e0..e7 this gives e4..e7, v0..v3, and the shift by
        // 12 bytes then yields e7, v0..v6.
        const __m256 joined = _mm256_permute2f128_ps(earlier, v, 0x21);
        return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(v), _mm256_castps_si256(joined), 12));
    }
    BRANNOWICK_LANES_INLINE Vector max(Vector a, Vector b) { return _mm256_max_ps(a, b); }
    BRANNOWICK_LANES_INLINE Vector keep(Vector v, std::uint32_t bits) {
        const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i spread = _mm256_set1_epi32(static_cast<int>(bits & 0xFFu));
        // Comparing with laneBits makes a full-width mask: bits = 5 keeps lanes 0 and 2.
        return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(spread, laneBits), laneBits)));
    }
    BRANNOWICK_LANES_INLINE float largest(Vector v) {
        // Folds eight candidates to four, then two, then one, which ends in lane 0.
        __m128 half = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        half = _mm_max_ps(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(1, 0, 3, 2)));
        half = _mm_max_ps(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(half);
    }
    BRANNOWICK_LANES_INLINE std::uint32_t signMask(Vector v) {
        // Reads sign bits alone, so -0 counts too; comparison results, all ones or all zeros a
        // lane, pack the same way.
        return static_cast<std::uint32_t>(_mm256_movemask_ps(v));
    }
    BRANNOWICK_LANES_INLINE std::uint32_t zeroMask(Vector v) {
        return signMask(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
    BRANNOWICK_LANES_INLINE std::uint32_t aboveMask(Vector a, Vector b) {
        return signMask(_mm256_cmp_ps(a, b, _CMP_GT_OQ));
    }
    BRANNOWICK_LANES_INLINE std::uint32_t notAtMostMask(Vector a, Vector b) {
        // The unordered predicate keeps NaN lanes set, which a greater-than test would clear.
        return signMask(_mm256_cmp_ps(a, b, _CMP_NLE_UQ));
    }
    BRANNOWICK_LANES_INLINE std::uint32_t equalMask(Vector a, Vector b) {
        return signMask(_mm256_cmp_ps(a, b, _CMP_EQ_OQ));
    }
};

}  // namespace engine::lanes
