// The converter's command line: one table of options, from which both the
// parser and the help text are made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "converter/console.h"
#include "converter/conversion.h"

namespace converter {

/// What the command line asks for.
struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::string outputDir;
    bool csv = false;
    bool jsonl = false;
    bool midi = true;
    std::string plot;
    std::string labels;
    std::optional<double> from;
    std::optional<double> to;
    /// The MIDI file's timing and channel; unset: as midiTimingFor() picks,
    /// and the plug-in's own channel.
    std::optional<double> tempo;
    std::optional<int> ppq;
    std::optional<int> midiChannel;
    /// The settings the plug-in ended with, in the defaults file's format.
    std::string saveSettings;
    /// Seconds of silence fed before the recording, as a stopped transport feeds.
    double leadIn = 0.0;
    /// Written in this order: the machine's defaults, the settings file,
    /// --input and --debug, then --set and --set-shown as given.
    std::vector<ParameterValue> parameters;
    int blockSize = 512;
    int jobs = 0;
    bool json = false;
    bool quiet = false;
};

/// What the options gather while the command line is read; the settings
/// files are read once it is all known.
struct CommandLine {
    Options options;
    bool machineDefaults = false;
    std::string settingsFile;
    std::optional<bool> debug;
    std::optional<bool> swapped;
    std::vector<ParameterValue> later;  // --set and --set-shown
};

/// One option: its spellings, the name of its value in the help (none for a
/// switch), its help text and what it does with its value. `apply` refuses a
/// value by throwing the reason as a std::string; a switch gets "1", or "0"
/// from a spelling marked "!" (its negation).
struct OptionRow {
    std::string names;  // "-o,--output", "--debug,!--no-debug"
    std::string value;  // "FILE"
    std::string help;
    std::function<void(CommandLine&, const std::string& value)> apply;
};

/// Options under one heading of the help, with text before and after them.
struct OptionSection {
    std::string heading;
    std::vector<OptionRow> rows;
    std::string after;
};

/// The converter's options, in the order the help shows them.
std::vector<OptionSection> optionTable();

/// The whole help text, made from `table`.
std::string helpText(const std::vector<OptionSection>& table);

/// Parses the command line; answers the exit status when the program is done
/// (help, version, or a command-line error already reported).
std::optional<int> parseCommandLine(int argc, char** argv, Options& options);

}  // namespace converter
