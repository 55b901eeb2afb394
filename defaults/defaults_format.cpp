/*
 * Turns settings into "key;value" text and takes such text apart again. formatLines fills a buffer
 * the caller owns; in the other direction splitLine cuts one line into two tokens and parseNumber
 * turns a value token into a double. The functions share no state, and the tokens are views into
 * the caller's line, valid only as long as it is.
 */
#include "defaults/defaults_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace defaults {
namespace {

bool isSeparator(char c) { return c == ' ' || c == ';'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t formatLines(const char* const* keys, const float* values, int count, char* out, std::size_t capacity,
                        Digits digits) {
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t keyLength = std::strlen(keys[i]);
        // `used` never exceeds `capacity`, so this unsigned subtraction cannot wrap. After a
        // return of 0, `out` may already hold earlier lines.
        if (capacity - used < keyLength + 1) return 0;
        std::memcpy(out + used, keys[i], keyLength);
        used += keyLength;
        out[used++] = ';';
        // "%f": fixed notation, six decimals, rounded; to_chars ignores the locale.
        const auto result = digits == Digits::Exact
                                ? std::to_chars(out + used, out + capacity, values[i])
                                : std::to_chars(out + used, out + capacity, static_cast<double>(values[i]),
                                                std::chars_format::fixed, 6);
        if (result.ec != std::errc()) return 0;
        used = static_cast<std::size_t>(result.ptr - out);
        if (capacity - used < 2) return 0;
        out[used++] = '\r';
        out[used++] = '\n';
    }
    return used;
}

bool splitLine(std::string_view line, std::string_view& key, std::string_view& valueText) {
    std::string_view tokens[2];
    int found = 0;
    std::size_t i = 0;
    while (found < 2) {
        while (i < line.size() && isSeparator(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !isSeparator(line[i])) ++i;
        // Tokens after the second are ignored: " gain;;0.5 x" gives "gain" and "0.5".
        tokens[found++] = line.substr(start, i - start);
    }
    // Both outputs stay untouched on failure.
    if (found < 2) return false;
    key = tokens[0];
    valueText = tokens[1];
    return true;
}

double parseNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // The longest prefix that is a number: digits, a fraction, an exponent with digits.
    const std::size_t start = i;
    // Counts digits on both sides of the point, so "5." and ".5" are numbers but "." gives 0.
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // `j` looks ahead while `end` stays before the 'e' until a digit is found: "2e+" reads as
        // 2.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            end = j;
        }
    }
    double value = 0.0;
    // The sign is left out because from_chars rejects a leading '+'; it is applied on return.
    const char* first = text.data() + start;
    const char* last = text.data() + end;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large is infinite; too small is zero.
        const std::string_view number(first, static_cast<std::size_t>(last - first));
        const std::size_t exponent = number.find_first_of("eE");
        // from_chars reports both extremes with the same error and leaves `value` unchanged, so
        // the exponent's sign decides: "1e-999" gives 0, "1e999" infinity.
        const bool tiny =
            exponent != std::string_view::npos && exponent + 1 < number.size() && number[exponent + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

}  // namespace defaults
