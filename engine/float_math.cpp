#include "engine/float_math.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "engine/numeric.h"

// Error bounds are in units of u = 2^-53, the relative rounding error of one
// double operation in round-to-nearest.

namespace engine {

using namespace detail;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ln 2 as a double-double, within 2^-108 of it.
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kLn2Tail = 0x1.abc9e3b39803fp-56;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// The double just above sqrt(2): mantissas above it are halved.
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;

// The power's double result is normal and far from a float's range edges
// within these: e^89 > 2^128 overflows any float, e^-104.5 < 2^-150 rounds to
// zero, and |t| < 2^-30 keeps e^t between the floats next to 1.
constexpr double kOverflowPower = 89.0;
constexpr double kNearOnePower = 0x1p-30;

// Fast paths: the true result lies within this factor of the approximation
// (the bounds proven below, with a wide margin); the float is decided where
// the interval widened by it rounds to one float.
constexpr double kPowBracket = 0x1p-38;  // over a bound of 1000 u < 2^-43 (powToFloat)

/// x = 2^k m with m in [sqrt(2)/2, sqrt(2)), for a positive normal double.
struct Reduced {
    int k;
    double m;
};

constexpr Reduced reduce(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    int k = static_cast<int>(bits >> 52) - 1023;
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > kSqrt2) {
        m *= 0.5;
        ++k;
    }
    return {k, m};
}

/// 2^k for a k that gives a normal double.
constexpr double powerOfTwo(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

constexpr bool isNaN(double x) { return x != x; }
constexpr double magnitude(double x) { return x < 0.0 ? -x : x; }

// ---- double-double arithmetic ---------------------------------------------
// A value hi + lo with |lo| <= half a unit of hi. Products split each factor
// into halves of 26 bits (no fused multiply-add is assumed). The operations
// below err by at most about 2^-104 of their result.

using Dd = detail::DoubleDouble;

constexpr Dd quickTwoSum(double a, double b) {  // |a| >= |b| or a == 0
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr Dd twoSum(double a, double b) {
    const double s = a + b;
    const double bPart = s - a;
    return {s, (a - (s - bPart)) + (b - bPart)};
}

constexpr Dd split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

constexpr Dd twoProduct(double a, double b) {
    const double p = a * b;
    const Dd x = split(a);
    const Dd y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr Dd add(Dd a, Dd b) {
    Dd s = twoSum(a.hi, b.hi);
    const Dd t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}

constexpr Dd negate(Dd a) { return {-a.hi, -a.lo}; }

constexpr Dd multiply(Dd a, Dd b) {
    const Dd p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr Dd multiply(Dd a, double b) {
    const Dd p = twoProduct(a.hi, b);
    return quickTwoSum(p.hi, p.lo + a.lo * b);
}

constexpr Dd divide(Dd a, Dd b) {
    const double q1 = a.hi / b.hi;
    Dd rest = add(a, negate(multiply(b, q1)));
    const double q2 = rest.hi / b.hi;
    rest = add(rest, negate(multiply(b, q2)));
    const double q3 = rest.hi / b.hi;
    return add(quickTwoSum(q1, q2), Dd{q3, 0.0});
}

constexpr Dd divide(Dd a, double b) {
    const double q1 = a.hi / b;
    const Dd p = twoProduct(q1, b);
    const double rest = ((a.hi - p.hi) - p.lo) + a.lo;  // a.hi - p.hi is exact
    return quickTwoSum(q1, rest / b);
}

/// ln x within about 2^-102 of the result, for a positive normal double from
/// a float: x = 2^k m with m in [sqrt(2)/2, sqrt(2)), ln m = 2 atanh(s) =
/// 2 s P(s^2), s = (m - 1) / (m + 1), |s| <= 0.17158, P(z) = sum z^j / (2j + 1)
/// to z^19 (leaving out z^20 / 41 / (1 - z) < 2^-107 for z <= 0.029438).
/// s >= 2^-25 or 0 (m - 1 is a multiple of 2^-24), so every value is normal.
constexpr Dd logDd(double x) {
    const Reduced r = reduce(x);
    const double f = r.m - 1.0;
    const Dd s = divide(Dd{f, 0.0}, twoSum(2.0, f));
    const Dd z = multiply(s, s);
    constexpr int kTerms = 20;
    Dd p = divide(Dd{1.0, 0.0}, 2.0 * (kTerms - 1) + 1.0);
    for (int j = kTerms - 2; j >= 0; --j) p = add(multiply(p, z), divide(Dd{1.0, 0.0}, 2.0 * j + 1.0));
    Dd logM = multiply(s, p);
    logM = {2.0 * logM.hi, 2.0 * logM.lo};
    return add(multiply(Dd{kLn2, kLn2Tail}, static_cast<double>(r.k)), logM);
}

/// e^t within about 2^-97 of the result for 2^-30 <= |t| <= kExpArgumentLimit
/// (the reduction's k ln 2, |k| <= 151, carries 151 x 2^-108 and a rounding
/// of kLn2Tail k): e^r = 1 + r (1 + r/2 (1 + r/3 (...))) to r^24, leaving out
/// |r|^25 / 25! < 2^-120. Every value stays normal: |r| is 0 or above 2^-100.
constexpr Dd expDd(Dd t) {
    constexpr double kShifter = 0x1.8p52;
    const double kd = (t.hi * kInvLn2 + kShifter) - kShifter;
    const Dd r = add(t, negate(multiply(Dd{kLn2, kLn2Tail}, kd)));
    Dd p{1.0, 0.0};
    for (int j = 24; j >= 1; --j) p = add(Dd{1.0, 0.0}, divide(multiply(r, p), static_cast<double>(j)));
    const double scale = powerOfTwo(static_cast<int>(kd));
    return {p.hi * scale, p.lo * scale};
}

// ---- the tables of the fast paths, computed by the compiler -----------------

// The logarithm's table (its layout in the header): entries from
// kLogFirstHalved on stand for m0 / 2 and k + 1.
constexpr int kLogFirstHalved = 53;

constexpr std::array<LogEntry, kLogIntervals> makeLogTable() {
    std::array<LogEntry, kLogIntervals> table{};
    for (int j = 0; j < kLogIntervals; ++j) {
        LogEntry& entry = table[static_cast<std::size_t>(j)];
        const bool halved = j >= kLogFirstHalved;
        double inverse = 1.0 / (1.0 + (j + 0.5) / kLogIntervals);
        inverse = static_cast<double>(static_cast<std::int64_t>(inverse * 0x1p21 + 0.5)) * 0x1p-21;
        if (j == 0) inverse = 1.0;
        if (j == kLogIntervals - 1) inverse = 0.5;
        entry.inverse = inverse;
        entry.shift = halved ? 1 : 0;
        const double scaled = halved ? 2.0 * inverse : inverse;  // ln(m0 / 2) = ln(m0) - ln 2
        if (scaled == 1.0) continue;
        const Dd l = negate(logDd(scaled));
        entry.logHi = l.hi;
        entry.logLo = l.lo;
    }
    return table;
}

}  // namespace

constexpr std::array<LogEntry, kLogIntervals> detail::kLogTable = makeLogTable();

namespace {

/// 2^(j/32) for j in [0, 32) as double-doubles.
constexpr std::array<Dd, kExpSteps> makeExpTable() {
    std::array<Dd, kExpSteps> table{};
    table[0] = {1.0, 0.0};
    for (int j = 1; j < kExpSteps; ++j)
        table[static_cast<std::size_t>(j)] = expDd(multiply(Dd{kLn2 / 32.0, kLn2Tail / 32.0}, static_cast<double>(j)));
    return table;
}

}  // namespace

constexpr std::array<DoubleDouble, kExpSteps> detail::kExpTable = makeExpTable();

namespace {

/// The correctly rounded double of a double-double within 2^-97 of a value,
/// narrowed: wrong only where the value lies within 2^-97 of a double's
/// midpoint.
float roundToFloat(Dd value) { return toFloat(quickTwoSum(value.hi, value.lo).hi); }

// ---- the cases both paths share --------------------------------------------

/// Where the logarithm of `x` is a special value, sets `result`.
bool logSpecial(double x, double& result) {
    if (x > 0.0 && x < kInfinity) return false;
    if (x == 0.0)
        result = -kInfinity;
    else if (x == kInfinity)
        result = kInfinity;
    else
        result = kNaN;
    return true;
}

enum class Parity { NotInteger, Even, Odd };

Parity parityOf(double y) {
    const double a = magnitude(y);
    if (a >= 0x1p53) return Parity::Even;  // every such double is an even integer
    const auto whole = static_cast<std::int64_t>(a);
    if (static_cast<double>(whole) != a) return Parity::NotInteger;
    return (whole & 1) != 0 ? Parity::Odd : Parity::Even;
}

/// The power's special values; otherwise a positive finite base, |base| and
/// the sign the result takes (a negative base with an integer exponent).
bool powSpecial(double& base, double exponent, bool& negative, double& result) {
    negative = false;
    if (exponent == 0.0 || base == 1.0) {
        result = 1.0;
        return true;
    }
    if (isNaN(base) || isNaN(exponent)) {
        result = base + exponent;
        return true;
    }
    if (magnitude(exponent) == kInfinity) {
        const double a = magnitude(base);
        result = a == 1.0 ? 1.0 : ((a < 1.0) == (exponent < 0.0) ? kInfinity : 0.0);
        return true;
    }
    const Parity parity = parityOf(exponent);
    const bool oddInteger = parity == Parity::Odd;
    const bool signedBase = std::bit_cast<std::uint64_t>(base) >> 63 != 0;  // also -0
    if (base == 0.0 || magnitude(base) == kInfinity) {
        const bool large = (base != 0.0) == (exponent > 0.0);
        const double value = large ? kInfinity : 0.0;
        result = signedBase && oddInteger ? -value : value;
        return true;
    }
    if (base < 0.0) {
        if (parity == Parity::NotInteger) {
            result = kNaN;
            return true;
        }
        negative = oddInteger;
        base = -base;
    }
    return false;
}

/// The float of e^t where t (within 2^-41.9 of its size) settles it without
/// evaluating: an overflow, a zero, or 1.
bool powerBeyondRange(double t, float& result) {
    if (t > kOverflowPower) {
        result = std::numeric_limits<float>::infinity();
    } else if (t < -kExpArgumentLimit) {
        result = 0.0f;
    } else if (magnitude(t) < kNearOnePower) {
        result = 1.0f;
    } else {
        return false;
    }
    return true;
}

float withSign(float value, bool negative) { return negative ? -value : value; }

/// The positive base's power by double-double; an exponent of 3 is
/// multiplied out exactly, since its result may lie on a double's midpoint.
float positivePowExact(double base, double exponent) {
    // The base came from a float: its square is exact (48 bits), and the
    // square and the cube are normal.
    if (exponent == 1.0) return toFloat(base);
    if (exponent == 2.0) return toFloat(base * base);
    if (exponent == 3.0) return roundToFloat(twoProduct(base * base, base));
    const Dd t = multiply(logDd(base), exponent);
    float result;
    if (powerBeyondRange(t.hi, result)) return result;
    return roundToFloat(expDd(t));
}

bool bracketed(double estimate, double width, float& result) {
    const float low = toFloat(estimate * (1.0 - width));
    const float high = toFloat(estimate * (1.0 + width));
    result = low;
    return low == high;
}

}  // namespace

float detail::logToFloatUndecided(float x) noexcept {
    const double value = x;
    double special;
    if (logSpecial(value, special)) return toFloat(special);
    return roundToFloat(logDd(value));
}

float powToFloat(float base, float exponent) noexcept {
    double b = base;
    const double e = exponent;
    bool negative;
    double special;
    if (powSpecial(b, e, negative, special)) return toFloat(special);
    const double t = e * logApproximation(b);
    float result;
    if (powerBeyondRange(t, result)) return withSign(result, negative);
    if (bracketed(expApproximation(t), kPowBracket, result)) return withSign(result, negative);
    return withSign(positivePowExact(b, e), negative);
}

double nearestLog(float x) noexcept {
    const double value = x;
    double special;
    if (logSpecial(value, special)) return special;
    const Dd l = logDd(value);
    return quickTwoSum(l.hi, l.lo).hi;
}

namespace detail {

float logToFloatExact(float x) noexcept { return logToFloatUndecided(x); }

float powToFloatExact(float base, float exponent) noexcept {
    double b = base;
    bool negative;
    double special;
    if (powSpecial(b, exponent, negative, special)) return toFloat(special);
    return withSign(positivePowExact(b, exponent), negative);
}

}  // namespace detail

}  // namespace engine
