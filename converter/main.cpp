// brannowick-convert: runs the plug-in over trigger recordings and writes what
// it would have sent a host.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "converter/audio_file.h"
#include "converter/conversion.h"
#include "converter/engine_view.h"
#include "converter/outputs.h"
#include "converter/plot.h"
#include "converter/settings.h"
#include "converter/summary.h"
#include "core/parameter_ids.h"
#include "version/version.h"

namespace {

using namespace converter;

constexpr const char* kProgram = "brannowick-convert";

constexpr const char* kHelp = R"(Usage: brannowick-convert [OPTION]... INPUT...

Runs the Brannowick FREE plug-in over each INPUT, a trigger recording, and
writes the MIDI the plug-in would have sent a host: every note-on and note-off
at its exact sample, on the events' own channel. The plug-in object is the
same code the VST library holds, driven the way a host drives it. Events due
after the end of the recording are still written: the plug-in is fed silence
until it has handed over every note-off.

INPUT is any file libsndfile reads (WAV, FLAC, AIFF, OGG, ...), mono or
stereo, at any rate the plug-in takes (1000 to 1000000 Hz). A mono file
feeds both plug-in inputs. Several INPUTs are converted in parallel, each in
a process of its own, so that no conversion hears another's strikes through
the plug-in's crosstalk level.

Outputs (written under a temporary name and renamed when complete, so a
failed conversion leaves no partial file):
  -o, --output FILE     the MIDI file (one INPUT only); default: INPUT with
                        its extension replaced by .mid, in --output-dir
  -d, --output-dir DIR  where the outputs go; default: beside each INPUT
      --csv             also write a .csv file beside the MIDI file:
                        sample,seconds,status,channel,note,velocity,class
      --jsonl           also write a .jsonl file beside the MIDI file, one
                        JSON object per event with the same fields
      --no-midi         write no MIDI file
      --plot FILE.png   draw the recording with every stroke marked (one
                        INPUT only); see --from and --to
      --from SECONDS, --to SECONDS
                        the time range the picture shows; default: all

The MIDI file is a Standard MIDI File, format 0, one track, whose tempo and
division make one tick one sample (48000 Hz: 24000 ticks per quarter at 120
bpm); at the rare rates where no such pair exists, each event lies at the
tick nearest its own time. Classes: head hit, side-stick, diagnostic (notes
of "Debug"), other.

Plug-in settings (applied in this order, before processing starts):
      --machine-defaults  first apply the machine's shared defaults file
                        (/var/lib/Quarrybell/Brannowick/BrannowickFree.dat),
                        which a host's instance would read; off by default,
                        so that results do not depend on the machine
      --settings FILE   apply a file in the defaults file's format (key;value
                        lines, as "Save Default" writes them), read by the
                        plug-in's own rules
      --channel left|right
                        the input channel that carries the trigger
                        ("Swap L & R" off or on); default left
      --debug, --no-debug
                        "Debug" diagnostic notes on or off; default off
  -s, --set NAME=VALUE  set a parameter by its host name (any letter case)
                        or its index 0..30, with VALUE in the normalised form
                        0..1 that hosts automate: --set "Hit Curve=0.7"
@SETTINGS@
Processing:
  -b, --block-size N    samples per processing call, as a host would use
                        (1..65536, default 512); the events do not depend on it
  -j, --jobs N          conversions at a time with several INPUTs (default:
                        the number of processors)

Report:
  After each conversion a summary goes to standard output: strokes by class,
  velocity range and histogram, strokes per second, and the settings the
  plug-in ended with after its calibration, as the host shows them.
      --json            the summary as one JSON object per line instead
  -q, --quiet           no summary
  Progress (percentage, speed, time left) goes to standard error when it is a
  terminal, nothing when it is not.

  -h, --help            this text
      --version         the version

Exit status: 0 when every INPUT was converted, 1 when one failed, 2 for a
command-line error. Each error is one line on standard error naming the file
or option.
)";

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::string outputDir;
    bool csv = false;
    bool jsonl = false;
    bool midi = true;
    std::string plot;
    std::optional<double> from;
    std::optional<double> to;
    std::vector<ParameterValue> parameters;
    int blockSize = 512;
    int jobs = 0;
    bool json = false;
    bool quiet = false;
};

void errorLine(const std::string& subject, const std::string& why) {
    const std::string line = std::string(kProgram) + ": " + subject + ": " + why + "\n";
    // One write, so that lines of parallel conversions do not mix.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

bool wholeNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0 && errno == 0 && value >= low && value <= high;
}

bool seconds(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0 && std::isfinite(value) && value >= 0.0;
}

/// Parses the command line; answers the exit status when the program is done.
std::optional<int> parse(int argc, char** argv, Options& options) {
    float gainSlot = 1.0f;  // "InL Scaler" as a new program stores it
    bool machineDefaults = false;
    std::vector<ParameterValue> fromFile;
    std::vector<ParameterValue> later;
    std::string settingsFile;
    std::optional<bool> debug;
    std::optional<bool> swapped;
    bool onlyInputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> attached;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            name = arg.substr(0, arg.find('='));
            attached = arg.substr(arg.find('=') + 1);
        }
        auto value = [&](std::string& out) {
            if (attached) {
                out = *attached;
                return true;
            }
            if (i + 1 >= argc) {
                errorLine(name, "needs a value");
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (name == "--") {
            onlyInputs = true;
        } else if (name == "-h" || name == "--help") {
            // The settings' part is made from the parameters' declarations.
            std::string help = kHelp;
            help.replace(help.find("@SETTINGS@"), 10, settingsHelp());
            std::fputs(help.c_str(), stdout);
            return 0;
        } else if (name == "--version") {
            std::printf("brannowick-convert %s (Brannowick FREE, vendor version 1000)\n", brannowick::kVersion);
            return 0;
        } else if (name == "-o" || name == "--output") {
            if (!value(options.output)) return 2;
        } else if (name == "-d" || name == "--output-dir") {
            if (!value(options.outputDir)) return 2;
        } else if (name == "--csv") {
            options.csv = true;
        } else if (name == "--jsonl") {
            options.jsonl = true;
        } else if (name == "--no-midi") {
            options.midi = false;
        } else if (name == "--plot") {
            if (!value(options.plot)) return 2;
        } else if (name == "--from" || name == "--to") {
            double at = 0.0;
            if (!value(text)) return 2;
            if (!seconds(text, at)) {
                errorLine(name, "\"" + text + "\" is not a time in seconds");
                return 2;
            }
            (name == "--from" ? options.from : options.to) = at;
        } else if (name == "--machine-defaults") {
            machineDefaults = true;
        } else if (name == "--settings") {
            if (!value(settingsFile)) return 2;
        } else if (name == "--channel") {
            if (!value(text)) return 2;
            if (text != "left" && text != "right") {
                errorLine(name, "\"" + text + "\" is neither left nor right");
                return 2;
            }
            swapped = text == "right";
        } else if (name == "--debug" || name == "--no-debug") {
            debug = name == "--debug";
        } else if (name == "-s" || name == "--set" || name == "-S" || name == "--set-shown") {
            if (!value(text)) return 2;
            std::string why;
            const auto setting = parseSetting(text, name == "-S" || name == "--set-shown", why);
            if (!setting) {
                errorLine(name, why);
                return 2;
            }
            later.push_back(*setting);
        } else if (name == "-b" || name == "--block-size") {
            long size = 0;
            if (!value(text)) return 2;
            if (!wholeNumber(text, 1, 65536, size)) {
                errorLine(name, "\"" + text + "\" is not a block size from 1 to 65536");
                return 2;
            }
            options.blockSize = static_cast<int>(size);
        } else if (name == "-j" || name == "--jobs") {
            long jobs = 0;
            if (!value(text)) return 2;
            if (!wholeNumber(text, 1, 1024, jobs)) {
                errorLine(name, "\"" + text + "\" is not a number of jobs from 1 to 1024");
                return 2;
            }
            options.jobs = static_cast<int>(jobs);
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else {
            errorLine(arg, "unknown option (see --help)");
            return 2;
        }
    }
    if (options.inputs.empty()) {
        errorLine("usage", "no INPUT given (see --help)");
        return 2;
    }
    if (options.inputs.size() > 1 && (!options.output.empty() || !options.plot.empty())) {
        errorLine(!options.output.empty() ? "--output" : "--plot", "takes one INPUT only");
        return 2;
    }
    if (options.from && options.to && !(*options.from < *options.to)) {
        errorLine("--to", "must lie after --from");
        return 2;
    }
    if (machineDefaults) {
        const std::string path = machineDefaultsPath();
        std::string why;
        // A machine without the file behaves as a host's instance does: Init.
        if (!path.empty() && access(path.c_str(), F_OK) == 0 &&
            !readSettingsFile(path, gainSlot, options.parameters, why)) {
            errorLine(path, why);
            return 2;
        }
    }
    if (!settingsFile.empty()) {
        std::string why;
        if (!readSettingsFile(settingsFile, gainSlot, fromFile, why)) {
            errorLine(settingsFile, why);
            return 2;
        }
        options.parameters.insert(options.parameters.end(), fromFile.begin(), fromFile.end());
    }
    if (swapped) options.parameters.push_back(ParameterValue{kSwap, *swapped ? 1.0f : 0.0f});
    if (debug) options.parameters.push_back(ParameterValue{kDebug, *debug ? 1.0f : 0.0f});
    options.parameters.insert(options.parameters.end(), later.begin(), later.end());
    return std::nullopt;
}

/// Shows progress on standard error while it is a terminal.
class Progress {
public:
    Progress(std::int64_t total, double rate) : total(total), rate(rate), shown(isatty(STDERR_FILENO) == 1) {
        start = last = std::chrono::steady_clock::now();
    }
    void update(std::int64_t done) {
        if (!shown || total <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn && now - last < std::chrono::milliseconds(250)) return;
        last = now;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
        // Speed and time left once there is enough to judge them by.
        if (elapsed < 0.2) {
            std::fprintf(stderr, "\r%3.0f%%                                    ", percent);
        } else {
            const double speed = static_cast<double>(done) / rate / elapsed;
            const double left = speed > 0 ? static_cast<double>(total - done) / rate / speed : 0.0;
            std::fprintf(stderr, "\r%3.0f%%  %.0f x real time  %.0f s left   ", percent, speed, left);
        }
        std::fflush(stderr);
        drawn = true;
    }
    ~Progress() {
        if (drawn) std::fputs("\r                                          \r", stderr);
    }

private:
    std::int64_t total;
    double rate;
    bool shown;
    bool drawn = false;
    std::chrono::steady_clock::time_point start, last;
};

std::string withExtension(const std::string& path, const char* extension) {
    return std::filesystem::path(path).replace_extension(extension).string();
}

/// The MIDI file of an input; the other outputs lie beside it.
std::string midiPathFor(const std::string& input, const Options& options) {
    if (!options.output.empty()) return options.output;
    const std::filesystem::path in(input);
    const std::filesystem::path folder =
        options.outputDir.empty() ? in.parent_path() : std::filesystem::path(options.outputDir);
    return (folder / in.filename()).replace_extension(".mid").lexically_normal().string();
}

/// Converts one input; its report is appended to `report`. Answers 0 or 1.
int convertOne(const std::string& input, const Options& options, bool showProgress, std::string& report) {
    AudioFile audio(input);
    if (!audio.ok()) {
        errorLine(input, audio.error());
        return 1;
    }
    if (audio.sampleRate() < EngineView::lowestSampleRate() || audio.sampleRate() > EngineView::highestSampleRate()) {
        char range[96];
        std::snprintf(range, sizeof range, "sample rate %d Hz is outside the plug-in's %.0f to %.0f Hz",
                      audio.sampleRate(), EngineView::lowestSampleRate(), EngineView::highestSampleRate());
        errorLine(input, range);
        return 1;
    }
    const std::string midiPath = midiPathFor(input, options);
    std::vector<std::unique_ptr<OutputFile>> files;
    OutputFile* midi = nullptr;
    OutputFile* csv = nullptr;
    OutputFile* jsonl = nullptr;
    OutputFile* png = nullptr;
    auto add = [&](const std::string& path) {
        files.push_back(std::make_unique<OutputFile>(path));
        return files.back().get();
    };
    if (options.midi) midi = add(midiPath);
    if (options.csv) csv = add(withExtension(midiPath, ".csv"));
    if (options.jsonl) jsonl = add(withExtension(midiPath, ".jsonl"));
    if (!options.plot.empty()) png = add(options.plot);
    for (auto& file : files)
        if (std::filesystem::path(file->path()) == std::filesystem::path(input)) {
            errorLine(file->path(), "would overwrite the input");
            return 1;
        }
    // Every output is opened before the work starts, so that an unwritable
    // place is reported at once.
    for (auto& file : files)
        if (!file->open()) {
            errorLine(file->path(), file->error());
            return 1;
        }

    ConversionSettings settings;
    settings.blockSize = options.blockSize;
    settings.parameters = options.parameters;
    settings.keepTrace = png != nullptr;
    // The picture's samples only: a short range of a long file costs little.
    if (options.from) settings.traceFrom = static_cast<std::int64_t>(std::floor(*options.from * audio.sampleRate()));
    if (options.to) settings.traceTo = static_cast<std::int64_t>(std::ceil(*options.to * audio.sampleRate())) + 1;
    std::optional<Progress> progress;
    if (showProgress) {
        progress.emplace(audio.frames(), audio.sampleRate());
        settings.progress = [&progress](std::int64_t done) { progress->update(done); };
    }
    const Conversion conversion = convert(audio.source(), audio.frames(), audio.sampleRate(), settings);
    progress.reset();
    if (!audio.error().empty()) {
        errorLine(input, audio.error());
        return 1;
    }

    const std::string name = std::filesystem::path(input).filename().string();
    bool written = true;
    if (midi) written = written && midi->write(midiFile(conversion, "Brannowick FREE: " + name));
    if (csv && written) written = csv->write(csvText(conversion));
    if (jsonl && written) written = jsonl->write(jsonLinesText(conversion));
    if (png && written) {
        PlotRange range;
        range.from = options.from.value_or(0.0);
        range.to = options.to.value_or(static_cast<double>(conversion.frames) / conversion.sampleRate);
        std::string why;
        const std::string picture = plotPng(conversion, range, name, why);
        if (picture.empty()) {
            errorLine(png->path(), why);
            return 1;
        }
        written = png->write(picture);
    }
    for (auto& file : files) {
        if (!written) break;
        if (!file->commit()) written = false;
    }
    if (!written) {
        for (auto& file : files)
            if (!file->error().empty()) errorLine(file->path(), file->error());
        return 1;
    }
    if (!options.quiet) {
        const Summary summary = summarise(input, conversion);
        report += options.json ? summaryJson(summary, conversion) : summaryText(summary, conversion);
    }
    return 0;
}

void writeOut(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

/// Several inputs: one child process each, at most `jobs` at a time; their
/// reports are printed in the order of the inputs.
int convertInParallel(const Options& options) {
    struct Job {
        pid_t pid = -1;
        int fd = -1;
        std::string report;
        bool finished = false;
        int status = 1;
    };
    std::vector<Job> jobs(options.inputs.size());
    const int limit = options.jobs > 0 ? options.jobs : std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    std::size_t started = 0, printed = 0;
    int running = 0;
    int result = 0;
    const bool tty = isatty(STDERR_FILENO) == 1;
    std::fflush(stdout);
    while (printed < jobs.size()) {
        while (running < limit && started < jobs.size()) {
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0) {
                errorLine(options.inputs[started], std::string("cannot start: ") + std::strerror(errno));
                jobs[started].finished = true;
                ++started;
                continue;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                ::close(pipeEnds[0]);
                std::string report;
                const int status = convertOne(options.inputs[started], options, false, report);
                std::size_t done = 0;
                while (done < report.size()) {
                    const ssize_t written = ::write(pipeEnds[1], report.data() + done, report.size() - done);
                    if (written <= 0) break;
                    done += static_cast<std::size_t>(written);
                }
                _exit(status);
            }
            ::close(pipeEnds[1]);
            if (pid < 0) {
                ::close(pipeEnds[0]);
                errorLine(options.inputs[started], std::string("cannot start: ") + std::strerror(errno));
                jobs[started].finished = true;
            } else {
                jobs[started].pid = pid;
                jobs[started].fd = pipeEnds[0];
                ++running;
            }
            ++started;
        }
        std::vector<pollfd> watched;
        std::vector<std::size_t> owners;
        for (std::size_t i = 0; i < jobs.size(); ++i)
            if (jobs[i].fd >= 0) {
                watched.push_back(pollfd{jobs[i].fd, POLLIN, 0});
                owners.push_back(i);
            }
        if (!watched.empty() && poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t w = 0; w < watched.size(); ++w) {
            if (!(watched[w].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Job& job = jobs[owners[w]];
            char buffer[4096];
            const ssize_t got = ::read(job.fd, buffer, sizeof buffer);
            if (got > 0) {
                job.report.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            ::close(job.fd);
            job.fd = -1;
            int status = 0;
            while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
            }
            job.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            if (!WIFEXITED(status)) errorLine(options.inputs[owners[w]], "conversion ended abnormally");
            job.finished = true;
            --running;
        }
        while (printed < jobs.size() && jobs[printed].finished) {
            writeOut(jobs[printed].report);
            if (jobs[printed].status != 0) result = 1;
            ++printed;
        }
        if (tty)
            std::fprintf(stderr, "\r%zu of %zu files done   %s", printed, jobs.size(),
                         printed == jobs.size() ? "\n" : "");
    }
    return result;
}

/// An interrupted conversion leaves no temporary file behind.
void onSignal(int signal) {
    removeTemporaryFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onSignal);
    Options options;
    if (const auto status = parse(argc, argv, options)) return *status;
    // Two takes of the same name into one folder would overwrite each other.
    std::set<std::string> outputs;
    for (const std::string& input : options.inputs)
        if (!outputs.insert(midiPathFor(input, options)).second) {
            errorLine(midiPathFor(input, options), "would be written for two inputs");
            return 2;
        }
    if (options.inputs.size() == 1 || options.jobs == 1) {
        // In this process, one after another: each instance is constructed
        // after the last one is gone, and the constructor clears the shared
        // crosstalk level, so no conversion hears another.
        int result = 0;
        for (const std::string& input : options.inputs) {
            std::string report;
            if (convertOne(input, options, options.inputs.size() == 1, report) != 0) result = 1;
            writeOut(report);
        }
        return result;
    }
    return convertInParallel(options);
}
