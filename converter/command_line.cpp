#include "converter/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "converter/settings.h"
#include "core/parameter_ids.h"
#include "version/version.h"

namespace converter {

namespace {

constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kHelpColumn = 24;

constexpr const char* kUsage = R"(Usage: brannowick-convert [OPTION]... INPUT...

Runs the Brannowick FREE plug-in over each INPUT, a trigger recording, and
writes the MIDI the plug-in would have sent a host: every note-on and note-off
at its exact sample, on the plug-in's own channel unless --channel says
otherwise. The plug-in object is the same code the VST library holds, driven
the way a host drives it. Events due after the end of the recording are still
written: the plug-in is fed silence until it has handed over every note-off.

INPUT is any file libsndfile reads (WAV, FLAC, AIFF, OGG, ...), mono or
stereo, at any rate the plug-in takes (1000 to 1000000 Hz). A mono file
feeds both plug-in inputs. "-" reads standard input, which may be a pipe
(sox take.flac -t wav - | brannowick-convert - -o take.mid); a pipe may carry
WAV, AIFF, AU, FLAC or OGG, the formats libsndfile reads front to back.
Several INPUTs are converted in parallel, on threads of this one process:
each conversion has a plug-in core and a crosstalk level of its own, so none
hears another's strokes, and each gives what it gives converted alone.
)";

constexpr const char* kExitStatus = R"(Exit status: 0 when every INPUT was converted; 1 when one failed; 2 for a
command-line error; 3 when every INPUT was converted but one held less than
its header promised (a truncated file: what it holds is converted and written,
with a warning). Each error is one line on standard error naming the file or
option. SIGINT, SIGTERM and SIGHUP stop every conversion and leave no output
or temporary file behind.
)";

/// `text` wrapped at word boundaries to lines of kHelpWidth, each but the
/// first starting at `indent`.
std::string wrapped(const std::string& text, std::size_t firstColumn, std::size_t indent) {
    std::string out;
    std::size_t column = firstColumn;
    std::size_t at = 0;
    bool lineEmpty = true;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!lineEmpty && column + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out;
}

/// The spellings of an option as the help shows them: "-o, --output".
std::string shownNames(const std::string& names) {
    std::string out;
    bool longOnly = true;
    std::size_t at = 0;
    while (at <= names.size()) {
        const std::size_t end = std::min(names.find(',', at), names.size());
        std::string name = names.substr(at, end - at);
        at = end + 1;
        if (!name.empty() && name[0] == '!') name.erase(0, 1);
        if (name.empty()) continue;
        if (name.size() == 2) longOnly = false;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return (longOnly ? "    " : "") + out;
}

bool wholeNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0 && errno == 0 && value >= low && value <= high;
}

double seconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end != 0 || !std::isfinite(value) || value < 0.0)
        throw "\"" + text + "\" is not a time in seconds";
    return value;
}

double number(const std::string& text, double low, double high, const char* what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end != 0 || !std::isfinite(value) || value < low || value > high)
        throw "\"" + text + "\" is not " + what;
    return value;
}

ParameterValue setting(const std::string& text, bool shown) {
    std::string why;
    const auto parsed = parseSetting(text, shown, why);
    if (!parsed) throw why;
    return *parsed;
}

/// A name of `option` as it stands in `arguments` with `value` (attached or
/// as the next argument); the option's own name when none is found.
std::string spellingOf(const CLI::Option& option, const std::vector<std::string>& arguments, const std::string& value) {
    std::vector<std::string> names;
    for (const std::string& name : option.get_snames()) names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        for (const std::string& name : names) {
            const std::string& argument = arguments[i];
            if (argument == name && (value.empty() || (i + 1 < arguments.size() && arguments[i + 1] == value)))
                return name;
            if (argument == name + "=" + value) return name;
            if (name.size() == 2 && !value.empty() && argument == name + value) return name;
        }
    return option.get_name();
}

/// Help and version: the program is done.
struct Finished {
    int status;
};

}  // namespace

std::vector<OptionSection> optionTable() {
    using C = CommandLine;
    using V = const std::string&;
    return {
        {"Outputs (written under a temporary name and renamed when complete, so a failed conversion leaves no "
         "partial file; only a regular file is ever replaced, and never an INPUT)",
         {
             {"-o,--output", "FILE",
              "the MIDI file (one INPUT only); default: INPUT with its extension replaced by .mid, in "
              "--output-dir; \"-\" writes it to standard output (and the summary to standard error)",
              [](C& c, V v) { c.options.output = v; }},
             {"-d,--output-dir", "DIR", "where the outputs go; default: beside each INPUT",
              [](C& c, V v) { c.options.outputDir = v; }},
             {"--csv", "",
              "also write a .csv file beside the MIDI file: sample,seconds,status,channel,note,velocity,class",
              [](C& c, V) { c.options.csv = true; }},
             {"--jsonl", "",
              "also write a .jsonl file beside the MIDI file, one JSON object per event with the "
              "same fields",
              [](C& c, V) { c.options.jsonl = true; }},
             {"--no-midi", "", "write no MIDI file", [](C& c, V) { c.options.midi = false; }},
             {"--tempo", "BPM",
              "the MIDI file's tempo, 10..1000 bpm (default 120): give the session's, so that a host that places "
              "notes by beats puts each at its time",
              [](C& c, V v) { c.options.tempo = number(v, 10.0, 1000.0, "a tempo from 10 to 1000 bpm"); }},
             {"--ppq", "N",
              "ticks per quarter note, 1..32767 (default: one tick a sample where it fits, see below); events lie "
              "at their nearest tick",
              [](C& c, V v) {
                  long ticks = 0;
                  if (!wholeNumber(v, 1, 32767, ticks))
                      throw "\"" + v + "\" is not a number of ticks per quarter from 1 to 32767";
                  c.options.ppq = static_cast<int>(ticks);
              }},
             {"--channel", "N",
              "the MIDI channel of every event, 1..16; default 1, the channel the plug-in sends on, so that the "
              "file holds what a host records from it; 10 is General MIDI's drum channel. (left and right are "
              "taken too, as the older spelling of --input)",
              [](C& c, V v) {
                  long channel = 0;
                  if (v == "left" || v == "right")
                      c.swapped = v == "right";
                  else if (wholeNumber(v, 1, 16, channel))
                      c.options.midiChannel = static_cast<int>(channel);
                  else
                      throw "\"" + v + "\" is not a MIDI channel from 1 to 16";
              }},
             {"--save-settings", "FILE",
              "write the settings the plug-in ended with, learned and given, in the defaults file's format "
              "(one INPUT only), with \"Auto Input\" off: --settings FILE uses them as they are, and so does "
              "the plug-in as its defaults file",
              [](C& c, V v) { c.options.saveSettings = v; }},
             {"--plot", "FILE.png|FILE.pdf",
              "draw the recording with every stroke marked with its velocity and the reason for its class, the "
              "candidates that were dropped and why, double triggers, and the levels in dBFS (one INPUT only); up "
              "to 80 s make one page, a PNG; longer recordings make pages of 60 s, which a PDF holds; see --from "
              "and --to",
              [](C& c, V v) { c.options.plot = v; }},
             {"--labels", "FILE",
              "write the same marks as labels for an audio editor (one INPUT only): FILE.svl as a Sonic "
              "Visualiser layer, any other name as an Audacity label track",
              [](C& c, V v) { c.options.labels = v; }},
             {"--from", "SECONDS", "where the picture starts; default: the start",
              [](C& c, V v) { c.options.from = seconds(v); }},
             {"--to", "SECONDS", "where the picture ends; default: the end",
              [](C& c, V v) { c.options.to = seconds(v); }},
         },
         "The MIDI file is a Standard MIDI File, format 0, one track, at 120 bpm unless --tempo says otherwise. "
         "Its division makes one tick one sample where that fits (48000 Hz: 24000 ticks per quarter; 44100 Hz: "
         "22050); at 88200 Hz and above a tick is a few samples (96000 Hz: 2), and the summary says so. Each "
         "event lies at the tick nearest its own time. Classes: head hit, side-stick, diagnostic (notes of "
         "\"Debug\"), other."},
        {"Plug-in settings (applied in this order, before processing starts)",
         {
             {"--machine-defaults", "",
              "first apply the machine's shared defaults file (" + machineDefaultsPath() +
                  "), which a host's instance would read, by the plug-in's own rules; off by default, so that "
                  "results do not depend on the machine",
              [](C& c, V) { c.machineDefaults = true; }},
             {"--settings", "FILE",
              "apply a file in the defaults file's format (key;value lines, as \"Save Default\" writes them), "
              "read by the plug-in's own rules",
              [](C& c, V v) { c.settingsFile = v; }},
             {"--input", "left|right",
              "the input channel that carries the trigger (\"Swap L & R\" off or on); default left",
              [](C& c, V v) {
                  if (v != "left" && v != "right") throw "\"" + v + "\" is neither left nor right";
                  c.swapped = v == "right";
              }},
             {"--debug,!--no-debug", "", "\"Debug\" diagnostic notes on or off; default off",
              [](C& c, V v) { c.debug = v == "1"; }},
             {"-s,--set", "NAME=VALUE",
              "set a parameter by its host name (any letter case) or its index 0..30, with VALUE in the "
              "normalised form 0..1 that hosts automate: --set \"Hit Curve=0.7\"",
              [](C& c, V v) { c.later.push_back(setting(v, false)); }},
             {"-S,--set-shown", "NAME=VALUE", settingsHelp().setShown,
              [](C& c, V v) { c.later.push_back(setting(v, true)); }},
         },
         settingsHelp().settable},
        {"Processing",
         {
             {"-b,--block-size", "N",
              "samples per processing call, as a host would use (1..65536, default 512); the events do not "
              "depend on it",
              [](C& c, V v) {
                  long size = 0;
                  if (!wholeNumber(v, 1, 65536, size)) throw "\"" + v + "\" is not a block size from 1 to 65536";
                  c.options.blockSize = static_cast<int>(size);
              }},
             {"--lead-in", "SECONDS",
              "feed this much silence before the recording (0..3600, default 0), as a host feeds the plug-in while "
              "its transport stands before recording; events during it are not written, and times count from the "
              "recording's start",
              [](C& c, V v) { c.options.leadIn = number(v, 0.0, 3600.0, "a time from 0 to 3600 seconds"); }},
             {"-j,--jobs", "N",
              "conversions at a time with several INPUTs, each on a thread of its own (default: the number of "
              "processors); the outputs do not depend on it, and the summaries come in the order of the INPUTs",
              [](C& c, V v) {
                  long jobs = 0;
                  if (!wholeNumber(v, 1, 1024, jobs)) throw "\"" + v + "\" is not a number of jobs from 1 to 1024";
                  c.options.jobs = static_cast<int>(jobs);
              }},
         },
         ""},
        {"Report (after each conversion a summary goes to standard output: strokes by class, velocity range and "
         "histogram, strokes per second, and the settings the plug-in ended with after its calibration, as the "
         "host shows them)",
         {
             {"--json", "", "the summary as one JSON object per line instead", [](C& c, V) { c.options.json = true; }},
             {"-q,--quiet", "", "no summary", [](C& c, V) { c.options.quiet = true; }},
             {"-h,--help", "", "this text",
              [](C&, V) {
                  std::fputs(helpText(optionTable()).c_str(), stdout);
                  throw Finished{0};
              }},
             {"--version", "", "the version",
              [](C&, V) {
                  std::printf("brannowick-convert %s (Brannowick FREE, vendor version 1000)\n", brannowick::kVersion);
                  throw Finished{0};
              }},
         },
         "Progress (percentage, speed, time left) goes to standard error when it is a terminal, nothing when it "
         "is not."},
    };
}

std::string helpText(const std::vector<OptionSection>& table) {
    std::string out = kUsage;
    for (const OptionSection& section : table) {
        out += "\n" + wrapped(section.heading + ":", 0, 0) + "\n";
        for (const OptionRow& row : section.rows) {
            std::string line = "  " + shownNames(row.names);
            if (!row.value.empty()) line += " " + row.value;
            if (line.size() + 2 > kHelpColumn)
                line += "\n" + std::string(kHelpColumn, ' ');
            else
                line.resize(kHelpColumn, ' ');
            out += line + wrapped(row.help, kHelpColumn, kHelpColumn) + "\n";
        }
        if (!section.after.empty()) out += "  " + wrapped(section.after, 2, 2) + "\n";
    }
    return out + "\n" + kExitStatus;
}

std::optional<int> parseCommandLine(int argc, char** argv, Options& options) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLine line;
    CLI::App app;
    app.set_help_flag();
    app.add_option("INPUT", line.options.inputs);
    for (const OptionSection& section : optionTable())
        for (const OptionRow& row : section.rows) {
            auto option = std::make_shared<CLI::Option*>(nullptr);  // known once added
            auto apply = [&line, &arguments, option, apply = row.apply](const std::string& value,
                                                                        const std::string& given) {
                try {
                    apply(line, value);
                } catch (const std::string& why) {
                    throw std::make_pair(spellingOf(**option, arguments, given), why);
                }
            };
            if (row.value.empty()) {
                *option =
                    app.add_flag_function(row.names, [apply](std::int64_t count) { apply(count > 0 ? "1" : "0", ""); });
            } else {
                *option = app.add_option_function<std::string>(
                    row.names, [apply](const std::string& value) { apply(value, value); });
                (*option)->type_name(row.value);
            }
            // Each occurrence at once, in command-line order: a later one wins,
            // and --set and --set-shown keep their order between them.
            (*option)->trigger_on_parse()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        }
    try {
        app.parse(argc, argv);
    } catch (const Finished& finished) {
        return finished.status;
    } catch (const std::pair<std::string, std::string>& refused) {
        errorLine(refused.first, refused.second);
        return 2;
    } catch (const CLI::ExtrasError&) {
        for (const std::string& argument : app.remaining())
            if (!argument.empty() && argument[0] == '-') {
                errorLine(argument, "unknown option (see --help)");
                return 2;
            }
        errorLine("usage", "unexpected arguments (see --help)");
        return 2;
    } catch (const CLI::ArgumentMismatch& error) {
        // "--output: 1 required FILE missing": the option is the last one given.
        const std::string message = error.what();
        const std::string name = message.substr(0, message.find(':'));
        std::string spelt = name;
        if (const CLI::Option* option = app.get_option_no_throw(name))
            for (const std::string& argument : arguments)
                if (option->check_name(argument)) spelt = argument;
        errorLine(spelt, "needs a value");
        return 2;
    } catch (const CLI::ParseError& error) {
        errorLine("usage", std::string(error.what()) + " (see --help)");
        return 2;
    }

    options = std::move(line.options);
    if (options.inputs.empty()) {
        errorLine("usage", "no INPUT given (see --help)");
        return 2;
    }
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
        errorLine("-", "standard input can be read once only");
        return 2;
    }
    if (options.inputs.size() > 1 && (!options.output.empty() || !options.plot.empty() ||
                                      !options.saveSettings.empty() || !options.labels.empty())) {
        errorLine(!options.output.empty()   ? "--output"
                  : !options.plot.empty()   ? "--plot"
                  : !options.labels.empty() ? "--labels"
                                            : "--save-settings",
                  "takes one INPUT only");
        return 2;
    }
    if (options.inputs.size() == 1 && options.inputs[0] == "-" && (!options.plot.empty() || !options.labels.empty())) {
        errorLine(!options.plot.empty() ? "--plot" : "--labels",
                  "reads the recording a second time, which standard input cannot give (give the file)");
        return 2;
    }
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") == 1 && options.output.empty() &&
        (options.midi || options.csv || options.jsonl)) {
        errorLine("-", "standard input has no name to make the outputs' names from (give -o FILE or -o -)");
        return 2;
    }
    if (options.output == "-" && (options.csv || options.jsonl)) {
        errorLine(options.csv ? "--csv" : "--jsonl", "has no MIDI file to lie beside with -o - (give -o FILE)");
        return 2;
    }
    if (options.from && options.to && !(*options.from < *options.to)) {
        errorLine("--to", "must lie after --from");
        return 2;
    }
    float gainSlot = 1.0f;  // "InL Scaler" as a new program stores it
    std::string why;
    if (line.machineDefaults && !readMachineDefaults(gainSlot, options.parameters, why)) {
        errorLine(machineDefaultsPath(), why);
        return 2;
    }
    if (!line.settingsFile.empty() && !readSettingsFile(line.settingsFile, gainSlot, options.parameters, why)) {
        errorLine(line.settingsFile, why);
        return 2;
    }
    if (line.swapped) options.parameters.push_back(ParameterValue{kSwap, *line.swapped ? 1.0f : 0.0f});
    if (line.debug) options.parameters.push_back(ParameterValue{kDebug, *line.debug ? 1.0f : 0.0f});
    options.parameters.insert(options.parameters.end(), line.later.begin(), line.later.end());
    return std::nullopt;
}

}  // namespace converter
