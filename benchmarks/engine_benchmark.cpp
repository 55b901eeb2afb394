// Cost of TriggerEngine::process per sample at 48 kHz, inside the plug-in
// object so that learned values go through the real parameter table and the
// editor feed runs as in a host: (a) steady background with the calibration
// armed, (b) 16 strikes a second over that background. Each case runs in
// blocks of 64 and of 512 samples; the counter "ns/sample" is the figure.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/vst_trigger_plugin.h"
#include "tests/integration/trigger_signal.h"

namespace {

constexpr double kRate = 48000.0;

vst::VstIntPtr VST_CALLBACK hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                                         float) {
    switch (opcode) {
        case vst::audioMasterVersion:
            return vst::kVstVersion;
        case vst::audioMasterGetSampleRate:
            return static_cast<vst::VstIntPtr>(kRate);
        case vst::audioMasterProcessEvents:
            return 1;
        default:
            return 0;
    }
}

/// Ten seconds of steady background, or of strikes every 62.5 ms over it.
std::vector<float> recording(bool strikes) {
    triggersignal::Recorder recorder(triggersignal::Shape{.sampleRate = kRate}, 5);
    if (!strikes) {
        recorder.background(10000.0);
        return recorder.samples();
    }
    const std::vector<triggersignal::Strike> hits = triggersignal::mixedStrikes(160, 9);
    for (const triggersignal::Strike& strike : hits) {
        const std::size_t start = recorder.strike(strike).start;
        recorder.backgroundUntil(start + triggersignal::samplesOf(62.5, kRate));
    }
    return recorder.samples();
}

void processPerSample(benchmark::State& state, bool strikes) {
    const int block = static_cast<int>(state.range(0));
    // No folder: the defaults file is never touched.
    auto plugin = std::make_unique<VstTriggerPlugin>(hostCallback, std::string());
    plugin->setParameter(kDefaultsLatch, 1.0f);
    plugin->setSampleRate(static_cast<float>(kRate));
    plugin->resume();
    engine::TriggerEngine& engine = plugin->getEngine();

    std::vector<float> silent(static_cast<std::size_t>(block), 0.0f), left(silent), right(silent);
    float* outputs[2] = {left.data(), right.data()};
    const auto play = [&](const std::vector<float>& signal, std::size_t& at) {
        if (at + static_cast<std::size_t>(block) > signal.size()) at = 0;
        const float* inputs[2] = {signal.data() + at, silent.data()};
        engine.process(inputs, outputs, block);
        at += static_cast<std::size_t>(block);
    };

    // The calibration measures the background for more than half a second
    // before it arms; a second of it, then one pass of the case's signal.
    const std::vector<float> background = recording(false);
    const std::vector<float> signal = strikes ? recording(true) : background;
    std::size_t at = 0;
    while (at + static_cast<std::size_t>(block) <= kRate) play(background, at);
    if (!engine.calibration.detectArmed) state.SkipWithError("the calibration did not arm");
    at = 0;
    for (std::size_t warm = 0; warm + static_cast<std::size_t>(block) <= signal.size();
         warm += static_cast<std::size_t>(block))
        play(signal, at);

    at = 0;
    for (auto _ : state) {
        play(signal, at);
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["ns/sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SteadyBackground(benchmark::State& state) { processPerSample(state, false); }
void DenseStrikes(benchmark::State& state) { processPerSample(state, true); }

}  // namespace

BENCHMARK(SteadyBackground)->Arg(64)->Arg(512);
BENCHMARK(DenseStrikes)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
