// The defaults file's text format: one "key;value" line per stored setting,
// CR LF line ends, values printed as "%f" with a full stop whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace defaults {

constexpr const char* kVendorFolder = "Quarrybell";
constexpr const char* kProductFolder = "Brannowick";
constexpr const char* kFileName = "BrannowickFree.dat";

/// Longest line the reader takes, line end not counted; longer lines are skipped.
constexpr std::size_t kMaxLineLength = 39;

/// Bytes the reader takes from the file at most (the file is a few hundred);
/// what follows is skipped, as an unfinished last line is.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

/// How values are written: "%f" as the plug-in saves them, or the fewest
/// digits that read back as the same float (with an exponent where shorter,
/// which the reader takes), for settings whose small values six decimals
/// would round (a noise threshold of 0.0015259 is "0.001526" in six).
enum class Digits { SixDecimals, Exact };

/// Writes one "key;value\r\n" line per entry into `out`. Returns the bytes
/// used, or 0 when they do not fit.
std::size_t formatLines(const char* const* keys, const float* values, int count, char* out, std::size_t capacity,
                        Digits digits = Digits::SixDecimals);

/// Splits a line at runs of spaces and semicolons. False when there is no
/// second token; tabs are not separators.
bool splitLine(std::string_view line, std::string_view& key, std::string_view& valueText);

/// Reads a decimal number as atof does, but always with a full stop: leading
/// white space, a sign, digits with a fraction, an exponent; reading stops at
/// the first character that does not fit and text without a number gives 0.
double parseNumber(std::string_view text);

/// Feeds complete lines to `onLine`: CR LF and a bare LF both end a line, a
/// final line without a line end is not taken, and a line longer than
/// kMaxLineLength is skipped whole. `read(buffer, size)` returns 0 at the end.
template <typename Read, typename OnLine>
void forEachLine(Read&& read, OnLine&& onLine) {
    char line[kMaxLineLength + 1];
    std::size_t length = 0;
    bool overlong = false;
    bool pendingCarriageReturn = false;
    char chunk[512];
    auto append = [&](char c) {
        if (length < kMaxLineLength)
            line[length++] = c;
        else
            overlong = true;
    };
    for (;;) {
        const std::size_t count = read(chunk, sizeof chunk);
        if (count == 0) return;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                pendingCarriageReturn = false;  // CR LF is one line end
                if (!overlong) onLine(std::string_view(line, length));
                length = 0;
                overlong = false;
                continue;
            }
            if (pendingCarriageReturn) append('\r');
            pendingCarriageReturn = (c == '\r');
            if (!pendingCarriageReturn) append(c);
        }
    }
}

}  // namespace defaults
