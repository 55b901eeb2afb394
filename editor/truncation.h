// Float-to-integer conversion for what the panel shows and draws.
#pragma once

/// Truncation toward zero that saturates instead of leaving the int range; NaN gives 0.
inline int truncSaturated(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(x);
}
