// Velocity mapping: a strike's level through a power curve into a velocity
// range. Pure, so the offline converter and the curve view can share it.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/numeric.h"

namespace engine {

/// Level L (gained head-hit peak or scaled side-stick level) to a velocity in
/// [minVel, maxVel]. The exponent is 1 / (3 curve + 0.3), each step rounded to
/// float; a level above 1.0 lands on the maximum.
inline std::int32_t mapVelocity(float level, float curve, std::int32_t minVel, std::int32_t maxVel) noexcept {
    const float base = toFloat(static_cast<double>(curve) * 3.0 + 0.3);
    const float exponent = toFloat(1.0 / static_cast<double>(base));
    const float shaped = powToFloat(level, exponent);
    std::int32_t velocity = truncToInt(static_cast<double>(shaped) * (static_cast<double>(maxVel) - minVel) + minVel);
    if (velocity < minVel) velocity = minVel;
    if (velocity > maxVel) velocity = maxVel;
    return velocity;
}

}  // namespace engine
