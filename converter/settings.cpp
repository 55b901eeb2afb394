#include "converter/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "converter/console.h"
#include "core/defaults_store.h"
#include "core/parameter_ids.h"
#include "core/parameter_table.h"
#include "defaults/defaults_format.h"
#include "defaults/defaults_reading.h"
#include "params/parameters.h"
#include "platform/files.h"

namespace converter {

namespace {

bool isSetting(int index) { return params::isIndex(index) && params::isSetting(params::parameter(index)); }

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

/// The shown value `text` of parameter `index` as a normalised value, by the
/// parameter's declared text rule and shown range.
bool fromShown(int index, const std::string& text, float& value, std::string& error) {
    const params::Parameter& p = params::parameter(index);
    std::string name = parameterName(index);
    name.insert(name.begin(), '"');
    name.push_back('"');
    switch (p.text) {
        case params::Text::OnOff:
            if (strcasecmp(text.c_str(), "on") == 0)
                value = 1.0f;
            else if (strcasecmp(text.c_str(), "off") == 0)
                value = 0.0f;
            else {
                error = name + " shows On or Off, not \"" + text + "\"";
                return false;
            }
            return true;
        case params::Text::NoteName:
            error = name +
                    " shows a pitch name without octave, which does not fix the "
                    "note; give note/127 with --set";
            return false;
        case params::Text::None:
            error = name + " has no display text; give its normalised value with --set";
            return false;
        case params::Text::Number:
        case params::Text::Integer:
            break;
    }
    double number = 0.0;
    if (!wholeNumber(text, number)) {
        error = "value \"" + text + "\" of " + name + " is not a number";
        return false;
    }
    const bool whole = p.text == params::Text::Integer;
    if (number < p.shownLow || number > p.shownHigh || (whole && number != std::floor(number))) {
        error = "value " + text + " of " + name + " is out of range (" + formatRange(p.shownLow, p.shownHigh) +
                (whole ? ", whole numbers" : "") + ")";
        return false;
    }
    value = params::normalisedFromShown(p, number);
    return true;
}

}  // namespace

std::string parameterName(int index) {
    if (index < 0 || index >= kParameterCount) return {};
    const char* name = kParameterTable[static_cast<std::size_t>(index)].name;
    return name ? name : "";
}

namespace {

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

SettingsHelp settingsHelp() {
    // Each entry stays on one line: a name with its range is one word.
    std::vector<std::string> ranges, switches, setOnly;
    std::string settable;
    int runStart = -1;
    auto endRun = [&](int last) {
        if (runStart < 0) return;
        settable += (settable.empty() ? "" : ", ") + std::to_string(runStart) +
                    (last > runStart ? ".." + std::to_string(last) : "");
        runStart = -1;
    };
    for (const params::Parameter& p : params::kParameters) {
        if (!params::isSetting(p)) {
            endRun(p.index - 1);
            continue;
        }
        if (runStart < 0) runStart = p.index;
        const std::string name =
            p.name && std::string(p.name) != "Internal" ? std::string("\"") + p.name + "\"" : std::to_string(p.index);
        switch (p.text) {
            case params::Text::Number:
            case params::Text::Integer:
                ranges.push_back(name + " " + number(p.shownLow) + ".." + number(p.shownHigh) +
                                 (p.text == params::Text::Integer ? " (whole)" : ""));
                break;
            case params::Text::OnOff:
                switches.push_back(name);
                break;
            case params::Text::NoteName:
            case params::Text::None:
                setOnly.push_back(name);
                break;
        }
    }
    endRun(params::kParameterCount - 1);
    auto list = [](std::vector<std::string> entries, const std::string& last) {
        for (std::size_t k = 0; k + 1 < entries.size(); ++k) entries[k] += ",";
        if (!entries.empty()) entries.back() += last;
        return entries;
    };
    std::vector<std::string> words = split("the same with VALUE as the host's display shows it:");
    for (const std::string& entry : list(ranges, ";")) words.push_back(entry);
    for (const std::string& word : split("On or Off for")) words.push_back(word);
    for (const std::string& entry : list(switches, ".")) words.push_back(entry);
    for (const std::string& word : split("Notes (shown without octave) and the parameters without display text"))
        words.push_back(word);
    std::vector<std::string> only = list(setOnly, ")");
    if (!only.empty()) only.front() = "(" + only.front();
    for (const std::string& entry : only) words.push_back(entry);
    for (const std::string& word : split("take only --set")) words.push_back(word);

    std::string help;
    for (const std::string& word : words) help += (help.empty() ? "" : " ") + word;
    return {help, "Only settings can be set: " + settable +
                      ". \"Internal\" names two of them; give 26 (noise threshold) or 29 (ringing limit) by index."};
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
        error = errorText(errno);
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
        error = "cannot be read: " + errorText(readError);
        return false;
    }
    applyReading(*reading, gainSlot, out);
    return true;
}

std::string settingsFileText(const std::vector<float>& values) {
    std::array<const char*, params::kDefaultsLineCount> keys{};
    std::array<float, params::kDefaultsLineCount> record{};
    for (std::size_t line = 0; line < keys.size(); ++line) {
        const int index = params::kDefaultsFileOrder[line];
        keys[line] = params::parameter(index).defaultsKey;
        record[line] = index == kAutoInput || static_cast<std::size_t>(index) >= values.size()
                           ? 0.0f
                           : values[static_cast<std::size_t>(index)];
    }
    char text[4096];
    const std::size_t size = defaults::formatLines(keys.data(), record.data(), params::kDefaultsLineCount, text,
                                                   sizeof text, defaults::Digits::Exact);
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
