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

/// Reads a file in the defaults file's format the way the plug-in reads its
/// defaults file, line by line, and appends the writes it makes to `out`.
/// `gainSlot` is the stored "InL Scaler" value before the file, which decides
/// whether "calInput" may start a calibration; it is updated. False with
/// `error` set when the file cannot be read.
bool readSettingsFile(const std::string& path, float& gainSlot, std::vector<ParameterValue>& out, std::string& error);

/// The machine's shared defaults file.
std::string machineDefaultsPath();

/// The help text of --set-shown and of what may be set, made from the
/// parameters' declarations: each shown range, the switches, and those
/// that only take --set.
std::string settingsHelp();

/// Host name of a parameter, empty for index 20.
std::string parameterName(int index);

}  // namespace converter
