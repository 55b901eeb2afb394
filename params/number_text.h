// The texts hosts show for a parameter's number: the VST 2.4 interface's
// conversions (sign, integer digits, point, decimals filling eight
// characters; plain decimal integers), for every front end to show the same.
#pragma once

#include <cstdint>

namespace params {

/// At most `maxLen` characters and a terminator; "Huge!" beyond the width.
void numberText(float value, char* text, int maxLen);
void integerText(std::int32_t value, char* text, int maxLen);

}  // namespace params
