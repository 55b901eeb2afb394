// Reading the defaults file: the one reader of the plug-in and of the
// converter, so that both take the same settings from the same bytes.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "defaults/defaults_format.h"

namespace defaults {

/// The settings found in a defaults file, in file order, as they are applied.
struct Reading {
    struct Setting {
        int parameter;
        float value;
    };
    /// Settings kept at most; the file has 21, later lines are skipped.
    static constexpr int kMaxSettings = 256;
    std::array<Setting, kMaxSettings> settings{};
    int count = 0;
};

/// Reads at most kMaxFileBytes through `read(buffer, size)` (0 at the end) and
/// keeps, in file order, each complete "key;value" line whose key
/// `parameterOf(key)` knows (it answers -1 for any other) and whose value lies
/// within float's range, until kMaxSettings are kept. A key given on several
/// lines gives several settings: applied in order, the last one kept wins.
/// Allocates nothing.
template <typename Read, typename ParameterOf>
void readSettings(Read&& read, ParameterOf&& parameterOf, Reading& reading) {
    reading.count = 0;
    std::size_t taken = 0;
    forEachLine(
        [&read, &taken](char* buffer, std::size_t size) -> std::size_t {
            if (size > kMaxFileBytes - taken) size = kMaxFileBytes - taken;
            const std::size_t count = size > 0 ? read(buffer, size) : 0;
            taken += count;
            return count;
        },
        [&](std::string_view line) {
            if (reading.count >= Reading::kMaxSettings) return;
            std::string_view key;
            std::string_view valueText;
            if (!splitLine(line, key, valueText)) return;
            const double number = parseNumber(valueText);
            // Beyond float's range there is no value to apply.
            if (!(std::fabs(number) <= 3.4028234663852886e38)) return;
            const int parameter = parameterOf(key);
            if (parameter < 0) return;
            reading.settings[static_cast<std::size_t>(reading.count++)] = {parameter, static_cast<float>(number)};
        });
}

}  // namespace defaults
