// The engine's own logarithm and power. Each result the engine keeps is a
// float, so each function gives the float that the correctly rounded double
// result rounds to: a double approximation with a proven error bound answers
// when the whole interval it stands for rounds to one float; otherwise a
// double-double evaluation decides. Only double additions, multiplications and
// divisions in round-to-nearest are used, no intermediate is subnormal, and no
// library function is called, so the floats are the same on every build and
// under any x87 precision control or denormal flags. The arguments are read
// as the caller's conversion to double reads them (a subnormal float is zero
// while denormals are treated as zero, as for any other operation).
//
// Error bounds are in units of u = 2^-53, the relative rounding error of one
// double operation.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace engine {

namespace detail {

struct DoubleDouble {
    double hi;
    double lo;
};

// ln 2 in pieces: kLn2Hi has 37 significant bits, so k kLn2Hi is exact for
// |k| < 2^16, and kLn2Hi + kLn2Lo is within 2^-93 of ln 2; the same for the
// pieces of ln 2 / 32.
inline constexpr double kLn2Hi = 0x1.62e42fefa0000p-1;
inline constexpr double kLn2Lo = 0x1.cf79abc9e3b3ap-40;
inline constexpr double kLn2By32Hi = kLn2Hi / 32.0;
inline constexpr double kLn2By32Lo = kLn2Lo / 32.0;
inline constexpr double k32ByLn2 = 0x1.71547652b82fep+5;

/// ln x = k ln 2 + ln m0 for m0 in [1, 2), split at its 7 leading fraction
/// bits j into 128 intervals. Each has a reciprocal `inverse` of its middle
/// with at most 22 bits, so r = m0 inverse - 1 is exact (m0 has 24 bits: x
/// came from a float; the product is within a factor 2 of 1), |r| < 2^-8 +
/// 2^-21; and -ln(inverse) as a double-double. From j = 53 (m0 >= 1.4140625)
/// on, the entry is taken for m0 / 2 and k + 1, so that no sum with k ln 2
/// cancels. The first and the last interval take inverse 1 and 1/2: ln is
/// then r's alone near x = 1, where |r| < 2^-7.
struct LogEntry {
    double inverse;
    double logHi;  // -ln(inverse), or -ln(2 inverse) where `shift`
    double logLo;
    int shift;
};
inline constexpr int kLogIntervals = 128;
extern const std::array<LogEntry, kLogIntervals> kLogTable;

/// 2^(j/32) for j in [0, 32), within 2^-100.
inline constexpr int kExpSteps = 32;
extern const std::array<DoubleDouble, kExpSteps> kExpTable;

/// The fast logarithm's bracket, far wider than its bound.
inline constexpr double kLogBracket = 0x1p-40;

/// ln x for x a positive normal double that came from a float, within 8 u of
/// the result.
///
/// ln x = k' ln 2 + L + ln(1 + r) with the table's entry (k' = k + shift,
/// L = logHi + logLo within 2^-100 of its value, r exact, |r| < 2^-7). The
/// series of ln(1 + r) to r^7 leaves out |r|^8 / 8 < 2^-52 |r|; its terms
/// beyond r are under 2^-7.9 |r| in all, so their roundings (at most 4 u of
/// each) add under 0.05 u |r|, and the sum with r one u: p is within 1.2 u of
/// ln(1 + r). Then y = (k' kLn2Hi + logHi) + ((k' kLn2Lo + logLo) + p), k'
/// kLn2Hi exact, |k'| <= 150, so the pieces of ln 2 carry under 2^-85.
/// - k' = 0, L = 0: y = p, within 1.2 u.
/// - k' = 0, L != 0: |p| < 2^-8 + 2^-20 and |y| >= ln(1 + 2^-8) (x lies
///   outside the first and the last interval); the two sums add u of |p| and
///   u of |y|, with p's 1.2 u |p|: under 3.3 u.
/// - k' != 0: |y| >= ln 1.4140625 > 0.3465 and |L|, |p| <= 0.347; the four
///   roundings add at most u |k' kLn2Hi + logHi| <= u (|y| + 0.0041),
///   2^-60 |y|, u |...|< u 0.0041 and u |y|, with p's: under 2.1 u.
/// Hence 8 u with a margin. r's powers are normal: r is 0 or above 2^-45.
inline double logApproximation(double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int k = static_cast<int>(bits >> 52) - 1023;
    const LogEntry& entry = kLogTable[static_cast<std::size_t>((bits >> 45) & (kLogIntervals - 1))];
    const double m0 = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const double r = m0 * entry.inverse - 1.0;
    const double r2 = r * r;
    const double tail = (-0.5 + (1.0 / 3.0) * r) + r2 * ((-0.25 + 0.2 * r) + r2 * (-(1.0 / 6.0) + (1.0 / 7.0) * r));
    const double p = r + r2 * tail;
    const double kd = k + entry.shift;
    return (kd * kLn2Hi + entry.logHi) + ((kd * kLn2Lo + entry.logLo) + p);
}

/// Special values (zero, negative, infinite, NaN) and the arguments whose
/// bracket does not decide the float.
float logToFloatUndecided(float x) noexcept;

}  // namespace detail

/// toFloat(ln(x)) with the logarithm correctly rounded to double; log(0) is
/// -infinity, a negative x or NaN gives NaN. Inline: the decay fit takes it
/// for every half-wave it looks at.
inline float logToFloat(float x) noexcept {
    const double value = x;
    if (value > 0.0 && value <= 0x1.fffffffffffffp+1023) {
        const double estimate = detail::logApproximation(value);
        const auto low = static_cast<float>(estimate * (1.0 - detail::kLogBracket));
        const auto high = static_cast<float>(estimate * (1.0 + detail::kLogBracket));
        if (low == high) return low;
    }
    return detail::logToFloatUndecided(x);
}

/// toFloat(base^exponent) with the power correctly rounded to double, and the
/// special values of the C library's pow (a zero, infinite or negative base,
/// an infinite exponent, NaN).
float powToFloat(float base, float exponent) noexcept;

/// The double nearest ln(x) for a positive finite float x: the exact
/// logarithm rounded once.
double nearestLog(float x) noexcept;

/// e^t for |t| <= kExpArgumentLimit, within kExpErrorBound times the result.
/// For a caller that brackets the result itself.
inline constexpr double kExpArgumentLimit = 104.5;
inline constexpr double kExpErrorBound = 0x1p-50;

/// e^t = 2^(k/32) e^r = 2^i 2^(j/32) e^r with k = round(32 t / ln 2), k =
/// 32 i + j, r = t - k ln 2 / 32, |r| <= ln 2 / 64 (1 + 2^-40) < 0.01084.
/// r errs by under 2^-58 (0.03 u): the subtraction of the exact k kLn2By32Hi
/// rounds by at most u |r| (it is exact where Sterbenz's lemma applies), so
/// does the last one, the product with kLn2By32Lo by under 2^-85, and |k| <=
/// 4830 times 2^-98 for the pieces of ln 2 / 32. e^r - 1 through its series to
/// r^6 leaves out |r|^7 / 5040 / (1 - |r|) < 2^-58; the terms beyond r are
/// under 0.0055 |r|, so q is within 1.1 u of e^r - 1 (|q| <= 0.0109). The
/// result T (1 + q) = T.hi + (T.hi q + T.lo), with the table's T within
/// 2^-100, takes three roundings (at most u 0.011, u 2^-52 and u of it), q's
/// 1.1 u |q| and r's 0.03 u: under 1.1 u. The scaling by 2^i is exact (a
/// normal result). Hence well under 2^-50.
/// Arguments below 2^-60 give 1 + t (within t^2 < 2^-120), so that no power
/// of r is subnormal: r is 0 or above 2^-80.
inline double expApproximation(double t) noexcept {
    if (t < 0x1p-60 && t > -0x1p-60) return 1.0 + t;
    constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer
    const double kd = (t * detail::k32ByLn2 + kShifter) - kShifter;
    const double r = (t - kd * detail::kLn2By32Hi) - kd * detail::kLn2By32Lo;
    const auto k = static_cast<int>(kd);
    const int j = k & 31;
    const double r2 = r * r;
    const double q = r + r2 * ((0.5 + (1.0 / 6.0) * r) + r2 * ((1.0 / 24.0 + (1.0 / 120.0) * r) + r2 * (1.0 / 720.0)));
    const detail::DoubleDouble& power = detail::kExpTable[static_cast<std::size_t>(j)];
    return (power.hi + (power.hi * q + power.lo)) *
           std::bit_cast<double>(static_cast<std::uint64_t>((k - j) / 32 + 1023) << 52);
}

namespace detail {
/// The double-double evaluations alone (the decision where the fast path
/// cannot decide), for tests that check the fast path against them.
float logToFloatExact(float x) noexcept;
float powToFloatExact(float base, float exponent) noexcept;
}  // namespace detail

}  // namespace engine
