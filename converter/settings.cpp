#include "converter/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "defaults/defaults_format.h"
#include "defaults/defaults_reading.h"
#include "platform/files.h"
#include "plugin/defaults_store.h"
#include "plugin/parameter_ids.h"
#include "plugin/parameter_table.h"

namespace converter {

namespace {

bool isSetting(int index) {
    return (index >= kInputScaler && index <= kSsNote) || (index >= kSsScaler && index <= kDebug);
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

/// A whole text that is one finite decimal number.
bool wholeNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == 0 && errno == 0 && std::isfinite(value);
}

std::string formatRange(double low, double high) {
    char text[80];
    std::snprintf(text, sizeof text, "%g to %g", low, high);
    return text;
}

/// The shown value `text` of parameter `index` as a normalised value.
bool fromShown(int index, const std::string& text, float& value, std::string& error) {
    std::string name = parameterName(index);
    name.insert(name.begin(), '"');
    name.push_back('"');
    switch (index) {
        case kAutoInput:
        case kPhase:
        case kSwap:
        case kHitOn:
        case kSsOn:
        case kDebug:
            if (strcasecmp(text.c_str(), "on") == 0)
                value = 1.0f;
            else if (strcasecmp(text.c_str(), "off") == 0)
                value = 0.0f;
            else {
                error = name + " shows On or Off, not \"" + text + "\"";
                return false;
            }
            return true;
        case kHitNote:
        case kSsNote:
            error = name +
                    " shows a pitch name without octave, which does not fix the "
                    "note; give note/127 with --set";
            return false;
        case kShortSs:
        case kLongSs:
        case kNoiseThreshold:
        case kRingLimit:
            error = name + " has no display text; give its normalised value with --set";
            return false;
        default:
            break;
    }
    double number = 0.0;
    if (!wholeNumber(text, number)) {
        error = "value \"" + text + "\" of " + name + " is not a number";
        return false;
    }
    struct Shown {
        double low, high;
        bool whole;
    };
    Shown range{};
    switch (index) {
        case kInputScaler:
            range = {1.0, 5.0, false};
            break;
        case kHitMinVel:
        case kHitMaxVel:
        case kSsMinVel:
        case kSsMaxVel:
            range = {1.0, 127.0, true};
            break;
        case kHitCurve:
        case kSsCurve:
            range = {0.0, 1.0, false};
            break;
        case kSsScaler:
            range = {1.0, 12.0, false};
            break;
        case kHitDecay:
            range = {0.0, 0.95, false};
            break;
        case kScanTime:
            range = {2.0, 10.0, true};
            break;
        default:
            break;
    }
    if (number < range.low || number > range.high || (range.whole && number != std::floor(number))) {
        error = "value " + text + " of " + name + " is out of range (" + formatRange(range.low, range.high) +
                (range.whole ? ", whole numbers" : "") + ")";
        return false;
    }
    double normalised = number;
    switch (index) {
        case kInputScaler:
            normalised = (number - 1.0) / 4.0;
            break;
        case kHitMinVel:
        case kHitMaxVel:
        case kSsMinVel:
        case kSsMaxVel:
            normalised = (number - 1.0) / 126.0;
            break;
        case kSsScaler:
            normalised = (number - 1.0) / 11.0;
            break;
        case kHitDecay:
            normalised = number / 0.95;
            break;
        case kScanTime:
            normalised = (number - 2.0) / 8.0;
            break;
        default:
            break;
    }
    value = static_cast<float>(normalised);
    return true;
}

}  // namespace

std::string parameterName(int index) {
    if (index < 0 || index >= kParameterCount) return {};
    const char* name = kParameterTable[static_cast<std::size_t>(index)].name;
    return name ? name : "";
}

std::optional<ParameterValue> parseSetting(const std::string& text, bool shown, std::string& error) {
    const auto equals = text.rfind('=');
    if (equals == std::string::npos) {
        error = "\"" + text + "\" is not NAME=VALUE";
        return std::nullopt;
    }
    const std::string key = trim(text.substr(0, equals));
    const std::string valueText = trim(text.substr(equals + 1));
    int index = -1;
    double number = 0.0;
    if (wholeNumber(key, number) && number == std::floor(number) && number >= 0 && number < kParameterCount) {
        index = static_cast<int>(number);
    } else {
        int matches = 0;
        for (int i = 0; i < kParameterCount; ++i) {
            const std::string name = parameterName(i);
            if (!name.empty() && strcasecmp(name.c_str(), key.c_str()) == 0) {
                index = i;
                ++matches;
            }
        }
        if (matches > 1) {
            error = "parameter name \"" + key +
                    "\" is ambiguous; give its index (26 noise threshold, 29 ringing "
                    "limit)";
            return std::nullopt;
        }
        if (matches == 0) {
            error = "unknown parameter \"" + key + "\"";
            return std::nullopt;
        }
    }
    if (!isSetting(index)) {
        error = "parameter " + std::to_string(index) + " (\"" + parameterName(index) + "\") is not a setting";
        return std::nullopt;
    }
    ParameterValue result{index, 0.0f};
    if (shown) {
        if (!fromShown(index, valueText, result.value, error)) return std::nullopt;
        return result;
    }
    if (!wholeNumber(valueText, number)) {
        error = "value \"" + valueText + "\" of \"" + parameterName(index) + "\" is not a number";
        return std::nullopt;
    }
    if (number < 0.0 || number > 1.0) {
        error = "value " + valueText + " of \"" + parameterName(index) + "\" is out of range (normalised, 0 to 1)";
        return std::nullopt;
    }
    result.value = static_cast<float>(number);
    return result;
}

namespace {

/// The settings of a reading, with the plug-in's rule for "calInput" applied.
void applyReading(const defaults::Reading& reading, float& gainSlot, std::vector<ParameterValue>& out) {
    for (int i = 0; i < reading.count; ++i) {
        const auto& setting = reading.settings[static_cast<std::size_t>(i)];
        float value = setting.value;
        // As the plug-in applies it: "calInput" starts a calibration only
        // over a gain that is stored as uncalibrated.
        if (setting.parameter == kAutoInput && !(gainSlot > 0.999f && value > 0.5f)) value = 0.0f;
        if (setting.parameter == kInputScaler) gainSlot = value;
        if (setting.parameter == kAutoInput && value > 0.5f) gainSlot = 1.0f;
        out.push_back(ParameterValue{setting.parameter, value});
    }
}

}  // namespace

bool readSettingsFile(const std::string& path, float& gainSlot, std::vector<ParameterValue>& out, std::string& error) {
    // Non-blocking, so that a pipe given as the file cannot stall the run
    // before it is refused.
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(file);
        error = S_ISDIR(status.st_mode) ? "is a directory" : "is not a regular file";
        return false;
    }
    auto reading = std::make_unique<defaults::Reading>();
    bool failed = false;
    defaults::readSettings(
        [file, &failed](char* buffer, std::size_t size) -> std::size_t {
            for (;;) {
                const ssize_t got = ::read(file, buffer, size);
                if (got >= 0) return static_cast<std::size_t>(got);
                if (errno == EINTR) continue;
                failed = true;
                return 0;
            }
        },
        defaultsParameterOf, *reading);
    const int readError = errno;
    ::close(file);
    if (failed) {
        error = std::string("cannot be read: ") + std::strerror(readError);
        return false;
    }
    applyReading(*reading, gainSlot, out);
    return true;
}

std::string settingsFileText(const std::vector<float>& values) {
    std::array<const char*, kDefaultsLineCount> keys{};
    std::array<float, kDefaultsLineCount> record{};
    for (std::size_t line = 0; line < keys.size(); ++line) {
        const int index = kDefaultsFileOrder[line];
        keys[line] = kParameterTable[static_cast<std::size_t>(index)].defaultsKey;
        record[line] = index == kAutoInput || static_cast<std::size_t>(index) >= values.size()
                           ? 0.0f
                           : values[static_cast<std::size_t>(index)];
    }
    char text[4096];
    const std::size_t size = defaults::formatLines(keys.data(), record.data(), kDefaultsLineCount, text, sizeof text,
                                                   defaults::Digits::Exact);
    return std::string(text, size);
}

std::string machineDefaultsPath() {
    const std::string folder = platform::commonAppDataFolder();
    if (folder.empty()) return {};
    return folder + "/" + defaults::kVendorFolder + "/" + defaults::kProductFolder + "/" + defaults::kFileName;
}

bool readMachineDefaults(float& gainSlot, std::vector<ParameterValue>& out, std::string& error) {
    const std::string base = platform::commonAppDataFolder();
    if (base.empty()) return true;
    const std::string folders = std::string(defaults::kVendorFolder) + "/" + defaults::kProductFolder;
    platform::InputFile file(base.c_str(), folders.c_str(), defaults::kFileName);
    if (!file.isOpen()) {
        // Nothing there: a host's instance starts from Init, and so does the
        // conversion. Something the plug-in refuses to read is named.
        std::string path = base;
        for (const char* part : {defaults::kVendorFolder, defaults::kProductFolder, defaults::kFileName}) {
            path += std::string("/") + part;
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) return true;
            if (S_ISLNK(status.st_mode)) {
                error = "is reached through a symbolic link (" + path + "), which the plug-in does not follow";
                return false;
            }
            if (part != defaults::kFileName && !S_ISDIR(status.st_mode)) return true;
        }
        error = "is not a regular file, which the plug-in does not read";
        return false;
    }
    auto reading = std::make_unique<defaults::Reading>();
    defaults::readSettings([&file](char* buffer, std::size_t size) { return file.read(buffer, size); },
                           defaultsParameterOf, *reading);
    applyReading(*reading, gainSlot, out);
    return true;
}

}  // namespace converter
