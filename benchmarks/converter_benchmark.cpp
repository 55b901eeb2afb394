// brannowick-convert's work on a 10-minute 48 kHz stereo 16-bit WAV file (the
// bundled example, repeated): reading the file, the plug-in over every sample
// and the silence after it, the MIDI file in memory. No picture. The figure is
// the process CPU time per conversion and the counter `x_realtime`, the
// recording's length over that time; the target is under 1 s, over 600 x.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "converter/audio_file.h"
#include "converter/conversion.h"
#include "converter/outputs.h"

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 600.0;

/// The ten-minute file, written once per run of the program.
const std::string& tenMinuteFile() {
    static const std::string path = [] {
        converter::AudioFile example(BRANNOWICK_EXAMPLE_PATH);
        const converter::Recording take = example.readAll();
        std::vector<short> frames;
        const auto total = static_cast<std::size_t>(kSeconds * kRate);
        frames.reserve(2 * total);
        for (std::size_t i = 0; i < total; ++i) {
            const float x = take.left[i % take.left.size()];
            const auto pcm = static_cast<short>(x * 32767.0f);
            frames.push_back(pcm);
            frames.push_back(static_cast<short>(pcm / 4));  // the other pad's channel, quieter
        }
        std::string name = "/tmp/brannowick-benchmark-XXXXXX.wav";
        const int fd = mkstemps(name.data(), 4);
        if (fd >= 0) close(fd);
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
        if (file) {
            sf_writef_short(file, frames.data(), static_cast<sf_count_t>(total));
            sf_close(file);
        }
        std::atexit([] { std::remove(tenMinuteFile().c_str()); });
        return name;
    }();
    return path;
}

void ConvertTenMinutes(benchmark::State& state) {
    const std::string& path = tenMinuteFile();
    std::size_t events = 0;
    for (auto _ : state) {
        converter::AudioFile audio(path);
        if (!audio.ok()) {
            state.SkipWithError(audio.error().c_str());
            return;
        }
        converter::ConversionSettings settings;
        settings.blockSize = static_cast<int>(state.range(0));
        const converter::Conversion conversion =
            converter::convert(audio.source(), audio.frames(), audio.sampleRate(), settings);
        const std::string midi =
            converter::midiFile(conversion, "benchmark", converter::midiTimingFor(conversion.sampleRate));
        benchmark::DoNotOptimize(midi.data());
        events = conversion.events.size();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(events);
}

BENCHMARK(ConvertTenMinutes)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
