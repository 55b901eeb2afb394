// The engine's logarithm and power against the C library's result rounded to
// float, over the arguments the engine gives them (millions, swept and
// seeded), with denormals flushed and not, and on 32-bit Windows under each
// x87 precision. Where the C library is glibc each result is compared with
// it; every build compares a digest of all results with the digest of
// glibc's, recorded below, and every 16th result with the double-double one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/float_math.h"
#include "engine/numeric.h"
#include "engine/trigger_engine.h"
#include "tests/common/random.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define FLOAT_MATH_TEST_MXCSR 1
#endif
#if defined(_WIN32) && !defined(_WIN64)
#include <float.h>
#define FLOAT_MATH_TEST_X87 1
#endif
#if defined(__GLIBC__)
#define FLOAT_MATH_TEST_GLIBC 1
#endif

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float value) { return value != value ? 0x7FC00000u : std::bit_cast<std::uint32_t>(value); }

/// A host's floating-point state the results must not depend on.
struct FpState {
    bool flushDenormals;
    int x87Bits;  // 0 where the build has no x87 arithmetic
    std::string name() const {
        return std::string(flushDenormals ? "denormals flushed" : "denormals kept") +
               (x87Bits ? ", x87 at " + std::to_string(x87Bits) + " bits" : "");
    }
};

std::vector<FpState> fpStates() {
    std::vector<FpState> states;
    for (const bool flush : {false, true}) {
#if FLOAT_MATH_TEST_X87
        for (const int bits : {24, 53, 64}) states.push_back({flush, bits});
#else
        states.push_back({flush, 0});
#endif
    }
    return states;
}

class StateScope {
public:
    explicit StateScope(const FpState& state) {
#if FLOAT_MATH_TEST_MXCSR
        savedCsr = _mm_getcsr();
        _mm_setcsr(state.flushDenormals ? savedCsr | 0x8040u : savedCsr & ~0x8040u);
#endif
#if FLOAT_MATH_TEST_X87
        savedControl = _controlfp(0, 0);
        _controlfp(state.x87Bits == 24 ? _PC_24 : state.x87Bits == 53 ? _PC_53 : _PC_64, _MCW_PC);
#endif
        (void)state;
    }
    ~StateScope() {
#if FLOAT_MATH_TEST_MXCSR
        _mm_setcsr(savedCsr);
#endif
#if FLOAT_MATH_TEST_X87
        _controlfp(savedControl, _MCW_PC);
#endif
    }
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

private:
#if FLOAT_MATH_TEST_MXCSR
    unsigned savedCsr = 0;
#endif
#if FLOAT_MATH_TEST_X87
    unsigned savedControl = 0;
#endif
};

/// What one pass over an argument set found.
struct Outcome {
    std::uint64_t digest = 0xCBF29CE484222325ull;  // FNV-1a over the result bits
    long checked = 0;
    long unlikeLibrary = 0;  // glibc builds only
    long unlikeExact = 0;    // against the double-double path, on every 16th argument
    std::string firstDifference;

    void add(std::uint32_t bits) {
        for (int shift = 0; shift < 32; shift += 8) {
            digest ^= (bits >> shift) & 0xFFu;
            digest *= 0x100000001B3ull;
        }
    }
    void record(long& count, const std::string& what) {
        if (count++ == 0) firstDifference = what;
    }
};

std::string describe(const char* what, float a, float b, float result, float expected) {
    char text[200];
    std::snprintf(text, sizeof text, "%s(%a, %a) = %a, expected %a", what, static_cast<double>(a),
                  static_cast<double>(b), static_cast<double>(result), static_cast<double>(expected));
    return text;
}

/// One power's result into the digest, against glibc's rounded to float
/// (glibc builds) and, on every 16th, against the double-double path.
void checkPower(Outcome& outcome, float base, float e, float result) {
    outcome.add(bitsOf(result));
#if FLOAT_MATH_TEST_GLIBC
    const float library = engine::toFloat(std::pow(static_cast<double>(base), static_cast<double>(e)));
    if (bitsOf(result) != bitsOf(library))
        outcome.record(outcome.unlikeLibrary, describe("pow", base, e, result, library));
#endif
    if (outcome.checked++ % 16 == 0) {
        const float exact = engine::detail::powToFloatExact(base, e);
        if (bitsOf(result) != bitsOf(exact))
            outcome.record(outcome.unlikeExact, describe("pow (exact)", base, e, result, exact));
    }
}

// ---- the argument sets -------------------------------------------------------

/// The decay fit takes the logarithm of any positive float (a ratio of two
/// peaks less the background): every 97th positive pattern (each binade, the
/// subnormals, up to infinity), every float within 2^20 units of 1, where
/// the result is smallest, and the values outside the domain.
template <typename Visit>
void forEachLogArgument(Visit visit) {
    for (std::uint32_t bits = 0; bits <= 0x7F800000u; bits += 97) visit(fromBits(bits));
    for (std::int32_t k = -(1 << 20); k <= (1 << 20); ++k) visit(fromBits(static_cast<std::uint32_t>(0x3F800000 + k)));
    for (const float x :
         {0.0f, -0.0f, -1.0f, -1e-40f, -kInf, kInf, kNaN, 1.0f, 2.0f, 0.5f, std::numeric_limits<float>::max(),
          std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min()})
        visit(x);
}

/// The mask raises its base to the elapsed time times the (negative) decay
/// rate: a dense sweep over the exponents where the power is a float, every
/// 257th pattern of the negative floats down to where it is zero, and seeded
/// patterns of any float.
template <typename Visit>
void forEachMaskExponent(Visit visit) {
    for (int k = -1100000; k <= 920000; ++k) visit(static_cast<float>(k) * 1e-4f);
    for (std::uint32_t bits = 0x80000000u; bits <= 0xC2E00000u; bits += 257) visit(fromBits(bits));
    testsupport::Random random(18);
    for (int k = 0; k < 500000; ++k) visit(fromBits(static_cast<std::uint32_t>(random.next())));
    for (const float e : {0.0f, -0.0f, kInf, -kInf, kNaN, 1.0f, 2.0f, 3.0f, -1.0f}) visit(e);
}

/// The velocity law raises a level to 1 / (3 curve + 0.3), each step rounded
/// to float, for curves in [0, 1]: levels from zero to a little above full
/// scale (seeded patterns, the steps near 0 and 1) under 4097 curves, and the
/// library's special values.
template <typename Visit>
void forEachVelocityPower(Visit visit) {
    testsupport::Random random(1800);
    for (int c = 0; c <= 4096; ++c) {
        const float curve = static_cast<float>(c) / 4096.0f;
        const float base = engine::toFloat(static_cast<double>(curve) * 3.0 + 0.3);
        const float exponent = engine::toFloat(1.0 / static_cast<double>(base));
        for (int k = 0; k < 900; ++k)
            visit(fromBits(static_cast<std::uint32_t>(random.next() % 0x3F900000u)), exponent);
        for (std::uint32_t k = 0; k < 50; ++k) {
            visit(fromBits(k), exponent);
            visit(fromBits(0x3F800000u - k), exponent);
        }
    }
    const float specials[] = {0.0f,   -0.0f,   1.0f,  -1.0f,  2.0f,    -2.0f,    0.5f, 3.0f,  -3.0f, 2.5f,
                              1e-40f, -1e-40f, 1e30f, -1e30f, 4097.0f, 66049.0f, kInf, -kInf, kNaN};
    for (const float b : specials)
        for (const float e : specials) visit(b, e);
    // Powers that land exactly on a float's midpoint: 4097^2, 257^3.
    visit(4097.0f, 2.0f);
    visit(257.0f, 3.0f);
    visit(66049.0f, 1.5f);
}

// ---- the passes ----------------------------------------------------------------

Outcome logPass() {
    Outcome outcome;
    forEachLogArgument([&](float x) {
        const float result = engine::logToFloat(x);
        outcome.add(bitsOf(result));
#if FLOAT_MATH_TEST_GLIBC
        const float library = engine::toFloat(std::log(static_cast<double>(x)));
        if (bitsOf(result) != bitsOf(library))
            outcome.record(outcome.unlikeLibrary, describe("log", x, 0.0f, result, library));
#endif
        if (outcome.checked++ % 16 == 0) {
            const float exact = engine::detail::logToFloatExact(x);
            if (bitsOf(result) != bitsOf(exact))
                outcome.record(outcome.unlikeExact, describe("log (exact)", x, 0.0f, result, exact));
        }
    });
    return outcome;
}

Outcome maskPass() {
    const double base = engine::TriggerEngine::kMaskBase;
    const double logBase = engine::TriggerEngine::kMaskLogBase;
    const auto baseFloat = static_cast<float>(base);
    Outcome outcome;
    forEachMaskExponent([&](float e) {
        const float result = engine::powToFloat(base, logBase, e);
        const float general = engine::powToFloat(baseFloat, e);
        if (bitsOf(general) != bitsOf(result))
            outcome.record(outcome.unlikeExact, describe("pow (general)", baseFloat, e, general, result));
        checkPower(outcome, baseFloat, e, result);
    });
    return outcome;
}

Outcome velocityPass() {
    Outcome outcome;
    forEachVelocityPower([&](float level, float e) {
        const float result = engine::powToFloat(level, e);
        checkPower(outcome, level, e, result);
    });
    return outcome;
}

/// The digests of glibc's results rounded to float, denormals kept and
/// flushed; recorded on Linux, and checked there against glibc too.
struct Digests {
    std::uint64_t kept;
    std::uint64_t flushed;
};

template <typename Pass>
void expectLibraryResults(Pass pass, Digests library) {
    for (const FpState& state : fpStates()) {
        SCOPED_TRACE(state.name());
        Outcome outcome;
        {
            const StateScope scope(state);
            outcome = pass();
        }
        EXPECT_GT(outcome.checked, 1000000);
        EXPECT_EQ(outcome.unlikeLibrary, 0) << "first: " << outcome.firstDifference;
        EXPECT_EQ(outcome.unlikeExact, 0) << "first: " << outcome.firstDifference;
        EXPECT_EQ(outcome.digest, state.flushDenormals ? library.flushed : library.kept)
            << std::hex << "digest 0x" << outcome.digest;
    }
}

TEST(FloatMath, LogarithmIsTheLibrarysRoundedToFloat) {
    expectLibraryResults(logPass, {0x60a23f254916a844ull, 0x9184d11a662519c3ull});
}

TEST(FloatMath, MaskPowerIsTheLibrarysRoundedToFloat) {
    expectLibraryResults(maskPass, {0x99024b1b8899617full, 0xd0293a6cff151252ull});
}

TEST(FloatMath, VelocityPowerIsTheLibrarysRoundedToFloat) {
    expectLibraryResults(velocityPass, {0xf35e519cb3ce7426ull, 0x00e860a5c0f9d751ull});
}

TEST(FloatMath, NearestLogIsTheCorrectlyRoundedDouble) {
    // The doubles nearest the logarithms, from 40-digit values (ln 2.71828f =
    // 0.99999935566687738342883920149432562640...).
    struct Case {
        float x;
        double nearest;
    };
    for (const Case& c : {Case{static_cast<float>(engine::TriggerEngine::kMaskBase), 0x1.ffffea61387aap-1},
                          Case{2.0f, 0x1.62e42fefa39efp-1}, Case{10.0f, 0x1.26bb1bbb55516p+1},
                          Case{1.5f, 0x1.9f323ecbf984cp-2}, Case{1e-30f, -0x1.144f69ff6981bp+6}, Case{1.0f, 0.0}})
        EXPECT_EQ(engine::nearestLog(c.x), c.nearest) << c.x;
}

}  // namespace
