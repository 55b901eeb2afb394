// brannowick-convert: runs the plug-in over trigger recordings and writes what
// it would have sent a host.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "converter/audio_file.h"
#include "converter/command_line.h"
#include "converter/conversion.h"
#include "converter/engine_view.h"
#include "converter/outputs.h"
#include "converter/plot.h"
#include "converter/settings.h"
#include "converter/summary.h"
#include "converter/take_pool.h"
#include "core/parameter_ids.h"

namespace {

using namespace converter;

// Exit statuses, as the README lists them; a failure outweighs a short input.
constexpr int kConverted = 0;
constexpr int kFailed = 1;
constexpr int kShortInput = 3;  // converted, but shorter than its header promised

int worse(int a, int b) {
    if (a == kFailed || b == kFailed) return kFailed;
    return std::max(a, b);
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

/// Every output of an input, the MIDI file first.
std::vector<std::string> outputsOf(const std::string& input, const Options& options) {
    std::vector<std::string> paths;
    const std::string midiPath = midiPathFor(input, options);
    if (options.midi) paths.push_back(midiPath);
    if (options.csv) paths.push_back(withExtension(midiPath, ".csv"));
    if (options.jsonl) paths.push_back(withExtension(midiPath, ".jsonl"));
    if (!options.plot.empty()) paths.push_back(options.plot);
    if (!options.labels.empty()) paths.push_back(options.labels);
    if (!options.saveSettings.empty()) paths.push_back(options.saveSettings);
    return paths;
}

bool toStandardOutput(const Options& options) {
    return options.output == "-" || options.plot == "-" || options.saveSettings == "-" || options.labels == "-";
}

/// `source` after `frames` of silence.
FrameSource afterSilence(FrameSource source, std::int64_t frames) {
    return [source = std::move(source), left = frames](float* l, float* r, std::int64_t count) mutable {
        if (left <= 0) return source(l, r, count);
        const std::int64_t silent = std::min(left, count);
        std::fill_n(l, silent, 0.0f);
        std::fill_n(r, silent, 0.0f);
        left -= silent;
        return silent;
    };
}

/// The conversion as from the recording's first sample, without the `frames`
/// of lead-in fed before it: events during the lead-in go, and the probes
/// start at the probe nearest the recording's start (within half a probe
/// interval, for the picture only).
void dropLeadIn(Conversion& conversion, std::int64_t frames) {
    std::erase_if(conversion.events, [frames](const NoteEvent& event) { return event.sample < frames; });
    for (NoteEvent& event : conversion.events) event.sample -= frames;
    conversion.frames -= frames;
    conversion.processedFrames -= frames;
    conversion.traceStart -= frames;
    const auto probes =
        static_cast<std::size_t>((frames + Conversion::kProbeInterval / 2) / Conversion::kProbeInterval);
    conversion.probes.erase(
        conversion.probes.begin(),
        conversion.probes.begin() + static_cast<std::ptrdiff_t>(std::min(probes, conversion.probes.size())));
}

/// What the picture and the labels need besides the conversion.
struct PictureRun {
    std::vector<NoteEvent> diagnostics;
    std::unique_ptr<PlotColumns> columns;
};

/// The recording once more, with "Debug" on so that the diagnostic notes give
/// the reasons, reduced to the picture's columns as it streams past. (Not in
/// the conversion itself: "Debug" notes share the plug-in's few event slots a
/// block with the notes, so they could change what a conversion gives.)
std::optional<PictureRun> pictureRun(const std::string& input, const Options& options, std::int64_t leadIn,
                                     const PlotRange& range, std::string& error) {
    AudioFile audio(input);
    if (!audio.ok()) {
        error = audio.error();
        return std::nullopt;
    }
    const double rate = audio.sampleRate();
    // The finest row of any page sets the columns' width.
    double secondsPerColumn = 1e9;
    for (const PlotRange& page : plotPages(range))
        for (const PlotRow& row : plotLayout(page).rows)
            secondsPerColumn = std::min(secondsPerColumn, (row.to - row.from) / row.width);
    PictureRun run;
    run.columns = std::make_unique<PlotColumns>(static_cast<std::int64_t>(std::floor(range.from * rate)),
                                                static_cast<std::int64_t>(std::ceil(range.to * rate)) + 1,
                                                secondsPerColumn * rate);
    PlotColumns& columns = *run.columns;
    ConversionSettings settings;
    settings.blockSize = Conversion::kProbeInterval;
    settings.parameters = options.parameters;
    settings.parameters.push_back(ParameterValue{kDebug, 1.0f});
    settings.keepTrace = true;
    settings.traceTo = 0;  // no samples kept: the columns take them
    settings.onProbe = [&columns, leadIn](std::int64_t at, const Probe& probe) {
        columns.addProbe(at - leadIn, probe);
    };
    bool swapped = false;
    for (const ParameterValue& parameter : options.parameters)
        if (parameter.index == kSwap) swapped = parameter.value > 0.5f;
    FrameSource source = leadIn > 0 ? afterSilence(audio.source(), leadIn) : audio.source();
    std::int64_t position = -leadIn;
    FrameSource tapped = [&](float* left, float* right, std::int64_t count) {
        const std::int64_t got = source(left, right, count);
        if (got > 0) columns.addSamples(position, swapped ? right : left, got);
        position += std::max<std::int64_t>(got, 0);
        return got;
    };
    Conversion traced = convert(tapped, audio.frames() > 0 ? leadIn + audio.frames() : 0, rate, settings);
    if (!audio.error().empty()) {
        error = audio.error();
        return std::nullopt;
    }
    if (leadIn > 0) dropLeadIn(traced, leadIn);
    // Only the diagnostic notes, and none from outside the picture.
    const auto from = static_cast<std::int64_t>(std::floor(range.from * rate)) - static_cast<std::int64_t>(rate);
    const auto to = static_cast<std::int64_t>(std::ceil(range.to * rate)) + static_cast<std::int64_t>(rate);
    for (const NoteEvent& event : traced.events)
        if (event.kind == EventClass::Diagnostic && (event.status & 0xF0) == 0x90 && event.sample >= from &&
            event.sample <= to)
            run.diagnostics.push_back(event);
    return run;
}

/// Converts one input; its report is appended to `report`. Answers an exit status.
int convertInput(const std::string& input, const Options& options, bool showProgress, std::string& report) {
    AudioFile audio(input);
    if (!audio.ok()) {
        errorLine(input, audio.error());
        return kFailed;
    }
    if (audio.sampleRate() < EngineView::lowestSampleRate() || audio.sampleRate() > EngineView::highestSampleRate()) {
        char range[96];
        std::snprintf(range, sizeof range, "sample rate %d Hz is outside the plug-in's %.0f to %.0f Hz",
                      audio.sampleRate(), EngineView::lowestSampleRate(), EngineView::highestSampleRate());
        errorLine(input, range);
        return kFailed;
    }
    const std::vector<std::string> paths = outputsOf(input, options);
    // By where the paths lead, not by how they are spelt.
    const std::optional<FilePlace> inputPlace = inputPlaceOf(input);
    for (const std::string& path : paths)
        if (inputPlace && placeOf(path) == inputPlace) {
            errorLine(path, "would overwrite the input");
            return kFailed;
        }
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const std::string& path : paths) files.push_back(std::make_unique<OutputFile>(path));
    OutputFile* midi = options.midi ? files[0].get() : nullptr;
    std::size_t next = options.midi ? 1 : 0;
    OutputFile* csv = options.csv ? files[next++].get() : nullptr;
    OutputFile* jsonl = options.jsonl ? files[next++].get() : nullptr;
    OutputFile* png = !options.plot.empty() ? files[next++].get() : nullptr;
    OutputFile* labels = !options.labels.empty() ? files[next++].get() : nullptr;
    OutputFile* saved = !options.saveSettings.empty() ? files[next++].get() : nullptr;
    // A PNG holds one page: a recording too long for one is refused before
    // the work, as the picture would refuse it after.
    if (png && std::filesystem::path(options.plot).extension() != ".pdf" && audio.frames() > 0) {
        const double seconds = static_cast<double>(audio.frames()) / audio.sampleRate();
        const PlotRange range{options.from.value_or(0.0), std::min(options.to.value_or(seconds), seconds)};
        if (plotPages(range).size() > 1) {
            errorLine(options.plot, "a PNG holds one page of at most 80 s: give a .pdf name, or --from and --to");
            return kFailed;
        }
    }
    // Every output is opened before the work starts, so that an unwritable
    // place is reported at once.
    for (auto& file : files)
        if (!file->open()) {
            errorLine(file->path(), file->error());
            return kFailed;
        }

    ConversionSettings settings;
    settings.blockSize = options.blockSize;
    settings.parameters = options.parameters;
    const std::int64_t leadIn = std::llround(options.leadIn * audio.sampleRate());
    const std::int64_t expected = audio.frames() > 0 ? leadIn + audio.frames() : 0;
    std::optional<Progress> progress;
    if (showProgress) {
        progress.emplace(expected, audio.sampleRate());
        settings.progress = [&progress](std::int64_t done) { progress->update(done); };
    }
    Conversion conversion = convert(leadIn > 0 ? afterSilence(audio.source(), leadIn) : audio.source(), expected,
                                    audio.sampleRate(), settings);
    if (leadIn > 0) dropLeadIn(conversion, leadIn);
    if (options.midiChannel) moveToChannel(conversion.events, *options.midiChannel);
    const MidiTiming timing = midiTimingFor(conversion.sampleRate, options.tempo, options.ppq);
    progress.reset();
    if (!audio.error().empty()) {
        errorLine(input, audio.error());
        return kFailed;
    }

    const std::string name = std::filesystem::path(input).filename().string();
    bool written = true;
    if (midi) written = written && midi->write(midiFile(conversion, "Brannowick FREE: " + name, timing));
    if (csv && written) written = csv->write(csvText(conversion));
    if (jsonl && written) written = jsonl->write(jsonLinesText(conversion));
    if ((png || labels) && written) {
        PlotRange range;
        range.from = options.from.value_or(0.0);
        range.to = options.to.value_or(static_cast<double>(conversion.frames) / conversion.sampleRate);
        std::string why;
        const std::optional<PictureRun> run = pictureRun(input, options, leadIn, range, why);
        if (!run) {
            errorLine(input, why);
            return kFailed;
        }
        const std::vector<PlotMark> marks =
            plotMarks(conversion.events, run->diagnostics, *run->columns, conversion.sampleRate);
        if (png) {
            const bool pdf = std::filesystem::path(options.plot).extension() == ".pdf";
            if (!drawPicture(
                    conversion, *run->columns, marks, range, name, pdf,
                    [png](const char* data, std::size_t size) { return png->write(std::string(data, size)); }, why)) {
                errorLine(png->path(), png->error().empty() ? why : png->error());
                return kFailed;
            }
        }
        if (labels)
            written = labels->write(std::filesystem::path(options.labels).extension() == ".svl"
                                        ? sonicVisualiserLayer(marks, conversion.sampleRate, conversion.frames, name)
                                        : audacityLabels(marks, conversion.sampleRate));
    }
    if (saved && written) written = saved->write(settingsFileText(conversion.finalValues));
    for (auto& file : files) {
        if (!written) break;
        if (!file->commit()) written = false;
    }
    if (!written) {
        for (auto& file : files)
            if (!file->error().empty()) errorLine(file->path(), file->error());
        return kFailed;
    }
    if (!options.quiet) {
        Summary summary = summarise(input, conversion);
        if (midi) {
            char text[96];
            std::snprintf(text, sizeof text, "%g bpm, %d ticks per quarter note, ", timing.beatsPerMinute(),
                          timing.division);
            summary.midiTiming = text + timing.note(conversion.sampleRate);
        }
        report += options.json ? summaryJson(summary, conversion) : summaryText(summary, conversion);
    }
    if (conversion.frames < audio.promisedFrames()) {
        char why[160];
        std::snprintf(why, sizeof why,
                      "warning: holds %.3f s of the %.3f s its header promises; what it holds was converted",
                      static_cast<double>(conversion.frames) / audio.sampleRate(),
                      static_cast<double>(audio.promisedFrames()) / audio.sampleRate());
        errorLine(input, why);
        return kShortInput;
    }
    return kConverted;
}

/// The same; what is thrown ends this conversion only, and the outputs'
/// temporary files go with it.
int convertOne(const std::string& input, const Options& options, bool showProgress, std::string& report) {
    try {
        return convertInput(input, options, showProgress, report);
    } catch (const std::bad_alloc&) {
        errorLine(input, "out of memory");
    } catch (const std::exception& error) {
        errorLine(input, error.what());
    }
    return kFailed;
}

/// Two inputs whose outputs lead to one file would overwrite each other, and
/// one input's output may be another's input.
bool outputsApart(const Options& options) {
    std::map<FilePlace, std::size_t> inputs, outputs;
    for (std::size_t i = 0; i < options.inputs.size(); ++i)
        if (const auto place = inputPlaceOf(options.inputs[i])) inputs.emplace(*place, i);
    for (std::size_t i = 0; i < options.inputs.size(); ++i)
        for (const std::string& path : outputsOf(options.inputs[i], options)) {
            const auto place = placeOf(path);
            if (!place) continue;  // reported when it is opened
            if (const auto other = inputs.find(*place); other != inputs.end() && other->second != i) {
                errorLine(path, "would overwrite the input " + options.inputs[other->second]);
                return false;
            }
            const auto [known, added] = outputs.emplace(*place, i);
            if (!added) {
                errorLine(path, known->second == i ? "is given for two outputs" : "would be written for two inputs");
                return false;
            }
        }
    return true;
}

/// An interrupted run leaves no temporary file behind, and no conversion
/// goes on once it is gone.
extern "C" void onSignal(int signal) {
    abandonTemporaryFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    // Handled, and not held as a parent may have left them: a signal that
    // stops the run must reach the handler that cleans up.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, onSignal);
        sigaddset(&handled, signal);
    }
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    Options options;
    try {
        if (const auto status = parseCommandLine(argc, argv, options)) return *status;
        if (!outputsApart(options)) return 2;
        // With an output on standard output, the summary goes beside the progress.
        const int reportTo = toStandardOutput(options) ? STDERR_FILENO : STDOUT_FILENO;
        int result = kConverted;
        if (options.inputs.size() == 1) {
            std::string report;
            result = convertOne(options.inputs[0], options, true, report);
            writeText(reportTo, report);
            return result;
        }
        // Each take on an engine and a crosstalk bus of its own, so that none
        // hears another's strokes, whether they run at once or not.
        const int limit =
            options.jobs > 0 ? options.jobs : static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
        const std::size_t atOnce = std::min(options.inputs.size(), static_cast<std::size_t>(limit));
        reserveTemporaries(atOnce * outputsOf(options.inputs[0], options).size());
        runOnThreads(
            options.inputs.size(), limit,
            [&options](std::size_t task, std::string& report) {
                return convertOne(options.inputs[task], options, false, report);
            },
            [&](std::size_t task, int status, const std::string& report, const std::string& failure) {
                if (!failure.empty()) errorLine(options.inputs[task], failure);
                writeText(reportTo, report);
                result = worse(result, status);
                showStatus(std::to_string(task + 1) + " of " + std::to_string(options.inputs.size()) + " files done",
                           task + 1 == options.inputs.size());
            });
        return result;
    } catch (const std::bad_alloc&) {
        errorLine("brannowick-convert", "out of memory");
    } catch (const std::exception& error) {
        errorLine("brannowick-convert", error.what());
    }
    return kFailed;
}
