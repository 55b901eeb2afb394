#include "engine/float_math.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "engine/numeric.h"

// Error bounds are in units of u = 2^-53, the relative rounding error of one
// double operation; gamma_n = n u (1 + O(u)) bounds n roundings in a row.

namespace engine {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ln 2 in pieces. kLn2Hi has 41 significant bits, so k kLn2Hi is exact for
// |k| < 2^12; kLn2Hi + kLn2Lo is within 2^-95 of ln 2. kLn2 + kLn2Tail, the
// double-double form, is within 2^-108 of it.
constexpr double kLn2Hi = 0x1.62e42fefa3p-1;
constexpr double kLn2Lo = 0x1.3de6af278ece6p-42;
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
// (the bounds proven below, with margin); the float is decided when the
// interval widened by kBracket rounds to one float.
constexpr double kLogBracket = 0x1p-40;  // over a bound of 16.3 u < 2^-48.9
constexpr double kPowBracket = 0x1p-38;  // over a bound of 1855 u < 2^-42.1

/// x = 2^k m with m in [sqrt(2)/2, sqrt(2)), for a positive normal double.
struct Reduced {
    int k;
    double m;
};

Reduced reduce(double x) {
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
double powerOfTwo(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

bool isNaN(double x) { return x != x; }
double magnitude(double x) { return x < 0.0 ? -x : x; }

// ---- the double approximations --------------------------------------------

/// ln x for x a positive normal double that came from a float, within 16.3 u
/// of the result.
///
/// ln x = k ln 2 + ln m, ln m = 2 atanh(s) = 2 s P(s^2) with s = f / (2 + f),
/// f = m - 1 (exact: m is within a factor 2 of 1), |s| <= 0.17158, and
/// P(z) = sum z^j / (2j + 1), z <= 0.029438. Nine powers leave out
/// z^10 / 21 / (1 - z) < 2^-55.1 < 0.23 u of P >= 1. s carries 2 u (a sum and
/// a division), z = s^2 5 u, which moves P by under z P'/P x 5 u < 0.05 u. Every
/// term of P is positive, so its evaluation errs by at most the longest chain
/// of roundings a term passes: 11 u (the coefficient, z^8 = 7 u, a product,
/// two sums). 2 s P adds one product: ln m is within 14.3 u. For k != 0,
/// |ln x| >= ln 2 - ln sqrt(2) > 0.34657 while |ln m| <= 0.34658; the sums with
/// k ln 2 (k kLn2Hi exact, the rest under 150 x 2^-95) add 1 u of the result
/// and 1 u of |k kLn2Lo + ln m| <= 0.3467: 14.3 x 0.34658 / 0.34657 + 1 + 1 u.
/// f is a multiple of 2^-24 (x came from a float), so z >= 2^-50 and z^9
/// stays far from the subnormals.
double logApproximation(double x) {
    const Reduced r = reduce(x);
    const double f = r.m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double q0 = 1.0 + (1.0 / 3.0) * z;
    const double q1 = (1.0 / 5.0) + (1.0 / 7.0) * z;
    const double q2 = (1.0 / 9.0) + (1.0 / 11.0) * z;
    const double q3 = (1.0 / 13.0) + (1.0 / 15.0) * z;
    const double q4 = (1.0 / 17.0) + (1.0 / 19.0) * z;
    const double p = (q0 + z2 * q1) + z4 * (q2 + z2 * q3) + z8 * q4;
    const double logM = (2.0 * s) * p;
    const double k = r.k;
    return k * kLn2Hi + (k * kLn2Lo + logM);
}

}  // namespace

/// e^t = 2^k e^r with k = round(t / ln 2), r = t - k ln 2, |r| <= 0.34658
/// (k may be one off where t / ln 2 is near a half: r stays under
/// ln 2 / 2 (1 + 2^-50)). r errs by under 0.7 u: its two roundings of at most
/// u |r| each, and |k| <= 151 times the 2^-95 of kLn2Hi + kLn2Lo. e^r through
/// its Taylor polynomial of degree 13 leaves out |r|^14 / 14! / (1 - |r| / 15)
/// < 2^-57.6; each term passes at most 17 roundings (the coefficient 1 / j!,
/// one correctly rounded division of exact factorials, r^8 with 7 u, r^4, four
/// sums and products), so the evaluation errs by at most 17 u times
/// sum |r|^j / j! <= e^0.34658 < 1.4143, against a result >= e^-0.34658 >
/// 0.7071: 34.1 u. The scaling by 2^k is exact. In all under 35 u < 2^-47.8.
/// Arguments below 2^-60 give 1 + t (within t^2 < 2^-120); r below 2^-40 the
/// polynomial's first three terms (within |r|^3 / 6 < 2^-121), so that no
/// power of r is subnormal.
double expApproximation(double t) noexcept {
    if (magnitude(t) < 0x1p-60) return 1.0 + t;
    constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer
    const double kd = (t * kInvLn2 + kShifter) - kShifter;
    const double r = (t - kd * kLn2Hi) - kd * kLn2Lo;
    double p;
    if (magnitude(r) < 0x1p-40) {
        p = 1.0 + (r + 0.5 * r * r);
    } else {
        const double r2 = r * r;
        const double r4 = r2 * r2;
        const double r8 = r4 * r4;
        const double q0 = 1.0 + r;
        const double q1 = (1.0 / 2.0) + (1.0 / 6.0) * r;
        const double q2 = (1.0 / 24.0) + (1.0 / 120.0) * r;
        const double q3 = (1.0 / 720.0) + (1.0 / 5040.0) * r;
        const double q4 = (1.0 / 40320.0) + (1.0 / 362880.0) * r;
        const double q5 = (1.0 / 3628800.0) + (1.0 / 39916800.0) * r;
        const double q6 = (1.0 / 479001600.0) + (1.0 / 6227020800.0) * r;
        p = ((q0 + r2 * q1) + r4 * (q2 + r2 * q3)) + r8 * ((q4 + r2 * q5) + r4 * q6);
    }
    return p * powerOfTwo(static_cast<int>(kd));
}

namespace {

// ---- double-double arithmetic ---------------------------------------------
// A value hi + lo with |lo| <= half a unit of hi. Products split each factor
// into halves of 26 bits (no fused multiply-add is assumed). The operations
// below err by at most about 2^-104 of their result.

struct Dd {
    double hi;
    double lo;
};

Dd quickTwoSum(double a, double b) {  // |a| >= |b| or a == 0
    const double s = a + b;
    return {s, b - (s - a)};
}

Dd twoSum(double a, double b) {
    const double s = a + b;
    const double bPart = s - a;
    return {s, (a - (s - bPart)) + (b - bPart)};
}

Dd split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

Dd twoProduct(double a, double b) {
    const double p = a * b;
    const Dd x = split(a);
    const Dd y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Dd add(Dd a, Dd b) {
    Dd s = twoSum(a.hi, b.hi);
    const Dd t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}

Dd negate(Dd a) { return {-a.hi, -a.lo}; }

Dd multiply(Dd a, Dd b) {
    const Dd p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Dd multiply(Dd a, double b) {
    const Dd p = twoProduct(a.hi, b);
    return quickTwoSum(p.hi, p.lo + a.lo * b);
}

Dd divide(Dd a, Dd b) {
    const double q1 = a.hi / b.hi;
    Dd rest = add(a, negate(multiply(b, q1)));
    const double q2 = rest.hi / b.hi;
    rest = add(rest, negate(multiply(b, q2)));
    const double q3 = rest.hi / b.hi;
    return add(quickTwoSum(q1, q2), Dd{q3, 0.0});
}

Dd divide(Dd a, double b) {
    const double q1 = a.hi / b;
    const Dd p = twoProduct(q1, b);
    const double rest = ((a.hi - p.hi) - p.lo) + a.lo;  // a.hi - p.hi is exact
    return quickTwoSum(q1, rest / b);
}

/// ln x within about 2^-102 of the result, for a positive normal double from
/// a float: the same reduction as logApproximation, s to double-double, and
/// P to z^19 (leaving out z^20 / 41 / (1 - z) < 2^-107).
Dd logDd(double x) {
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
Dd expDd(Dd t) {
    constexpr double kShifter = 0x1.8p52;
    const double kd = (t.hi * kInvLn2 + kShifter) - kShifter;
    const Dd r = add(t, negate(multiply(Dd{kLn2, kLn2Tail}, kd)));
    Dd p{1.0, 0.0};
    for (int j = 24; j >= 1; --j) p = add(Dd{1.0, 0.0}, divide(multiply(r, p), static_cast<double>(j)));
    const double scale = powerOfTwo(static_cast<int>(kd));
    return {p.hi * scale, p.lo * scale};
}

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

float logToFloat(float x) noexcept {
    const double value = x;
    double special;
    if (logSpecial(value, special)) return toFloat(special);
    float result;
    if (bracketed(logApproximation(value), kLogBracket, result)) return result;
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

float logToFloatExact(float x) noexcept {
    const double value = x;
    double special;
    if (logSpecial(value, special)) return toFloat(special);
    return roundToFloat(logDd(value));
}

float powToFloatExact(float base, float exponent) noexcept {
    double b = base;
    bool negative;
    double special;
    if (powSpecial(b, exponent, negative, special)) return toFloat(special);
    return withSign(positivePowExact(b, exponent), negative);
}

}  // namespace detail

}  // namespace engine
