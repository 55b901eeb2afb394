/*
 * Turns a float or a 32-bit integer into decimal text without locale or printf. Both converters
 * reject values too wide for the display, collect digits lowest first in a local buffer, reverse
 * them into a second one, and pass the result to one bounded copy that cuts it to the caller's
 * length.
 */
#include "params/number_text.h"

#include <cmath>
#include <cstring>

namespace params {

namespace {

// The destination needs maxLen + 1 bytes, since the terminator may land at index maxLen. With
// maxLen 3, "Huge!" becomes "Hug"; at zero or below nothing is written, not even a terminator.
void copyText(char* destination, const char* source, int maxLen) {
    if (maxLen <= 0) return;
    std::size_t length = std::strlen(source);
    if (length > static_cast<std::size_t>(maxLen)) length = static_cast<std::size_t>(maxLen);
    std::memcpy(destination, source, length);
    destination[length] = 0;
}

}  // namespace

void numberText(float value, char* text, int maxLen) {
    if (maxLen <= 0) return;
    double magnitude = static_cast<double>(value);
    const bool negative = magnitude < 0.0;
    if (negative) magnitude = -magnitude;
    // Sign, integer digits and point share the width; decimals fill the rest.
    if (!std::isfinite(magnitude) || magnitude >= (negative ? 1e7 : 1e8)) {
        copyText(text, "Huge!", maxLen);
        return;
    }
    constexpr int kWidth = 8;
    char digits[16];
    int digitCount = 0;
    double integerPart = std::floor(magnitude);
    // Runs once even for 0, so 0.5 keeps its leading zero.
    do {
        digits[digitCount++] = static_cast<char>('0' + static_cast<int>(std::fmod(integerPart, 10.0)));
        integerPart = std::floor(integerPart / 10.0);
    } while (integerPart >= 1.0 && digitCount < 8);

    char result[32];
    int length = 0;
    if (negative) result[length++] = '-';
    for (int i = digitCount - 1; i >= 0; --i) result[length++] = digits[i];
    result[length++] = '.';
    // For -2.5, "-2." leaves five decimals: "-2.50000". Eight integer digits and the point make
    // nine characters, so this is -1 and no decimals follow.
    int decimals = kWidth - length;
    double fraction = magnitude - std::floor(magnitude);
    for (; decimals > 0; --decimals) {
        fraction *= 10.0;
        // Decimals are cut off, never rounded, so no carry can reach the integer digits already
        // written.
        const double digit = std::floor(fraction);
        result[length++] = static_cast<char>('0' + static_cast<int>(digit));
        fraction -= digit;
    }
    result[length] = 0;
    copyText(text, result, maxLen);
}

void integerText(std::int32_t value, char* text, int maxLen) {
    if (maxLen <= 0) return;
    if (value >= 100000000 || value <= -10000000) {
        copyText(text, "Huge!", maxLen);
        return;
    }
    char result[16];
    int length = 0;
    long long magnitude = value;
    if (magnitude < 0) {
        result[length++] = '-';
        magnitude = -magnitude;
    }
    char digits[12];
    int digitCount = 0;
    do {
        digits[digitCount++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    while (digitCount > 0) result[length++] = digits[--digitCount];
    result[length] = 0;
    copyText(text, result, maxLen);
}

}  // namespace params
