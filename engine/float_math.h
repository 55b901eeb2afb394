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
#pragma once

namespace engine {

/// toFloat(ln(x)) with the logarithm correctly rounded to double; log(0) is
/// -infinity, a negative x or NaN gives NaN.
float logToFloat(float x) noexcept;

/// toFloat(base^exponent) with the power correctly rounded to double, and the
/// special values of the C library's pow (a zero, infinite or negative base,
/// an infinite exponent, NaN).
float powToFloat(float base, float exponent) noexcept;

/// The double nearest ln(x) for a positive finite float x: the exact
/// logarithm rounded once.
double nearestLog(float x) noexcept;

/// e^t for |t| <= kExpArgumentLimit, within kExpErrorBound times the result.
/// For a caller that brackets the result itself.
double expApproximation(double t) noexcept;
inline constexpr double kExpArgumentLimit = 104.5;
inline constexpr double kExpErrorBound = 0x1p-46;

namespace detail {
/// The double-double evaluations alone (the decision where the fast path
/// cannot decide), for tests that check the fast path against them.
float logToFloatExact(float x) noexcept;
float powToFloatExact(float base, float exponent) noexcept;
}  // namespace detail

}  // namespace engine
