// Settings given in the users' terms: a parameter by its host name or index
// with a value, and files in the defaults file's format.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "converter/conversion.h"

namespace converter {

/// "NAME=VALUE" or "INDEX=VALUE". With `shown` false the value is the
/// normalised 0..1 form; with `shown` true it is in the units the host's
/// display shows. Empty answer with `error` set when the text is refused.
std::optional<ParameterValue> parseSetting(const std::string& text, bool shown, std::string& error);

/// Reads a file in the defaults file's format with the plug-in's own reader
/// and bounds, and appends the writes it makes to `out`. Anything but a
/// regular file is refused without waiting on it.
/// `gainSlot` is the stored "InL Scaler" value before the file, which decides
/// whether "calInput" may start a calibration; it is updated. False with
/// `error` set when the file cannot be read.
bool readSettingsFile(const std::string& path, float& gainSlot, std::vector<ParameterValue>& out, std::string& error);

/// The settings `values` (every parameter's normalised value, by index) in
/// the defaults file's format, the lines "Save Default" writes, with "Auto
/// Input" off (read back by --settings or as a defaults file, they are used
/// as they are instead of being learned again) and each value in the digits
/// that read back as the same float.
std::string settingsFileText(const std::vector<float>& values);

/// The machine's shared defaults file.
std::string machineDefaultsPath();

/// Reads the machine's shared defaults file as a host's instance reads it (no
/// symbolic link below the shared folder, a regular file only) and appends its
/// writes to `out` as readSettingsFile() does. A machine without the file adds
/// nothing. False with `error` set when the file is there but the plug-in
/// would not read it.
bool readMachineDefaults(float& gainSlot, std::vector<ParameterValue>& out, std::string& error);

/// The help of --set-shown and of what may be set, made from the parameters'
/// declarations: each shown range, the switches, and those that only take
/// --set; the option table lays both out.
struct SettingsHelp {
    std::string setShown;  // what --set-shown takes
    std::string settable;  // which parameters can be set at all
};
SettingsHelp settingsHelp();

/// Host name of a parameter, empty for index 20.
std::string parameterName(int index);

}  // namespace converter
