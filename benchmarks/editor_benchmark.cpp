// Cost of the editor's drawing, on the panel opened off screen in the plug-in
// object: (a) one idle pass that redraws the whole panel, (b) one stroke
// indicator update, which redraws the drum pad before it returns, and (c) the
// same update posted from another thread and shown by the next idle.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "plugin/editor_link.h"
#include "plugin/vst_trigger_plugin.h"

namespace {

vst::VstIntPtr VST_CALLBACK hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                                         float) {
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

struct OpenPanel {
    OpenPanel()
        : plugin(std::make_unique<VstTriggerPlugin>(hostCallback, std::string())),
          editor(&plugin->getEditorLink()->getEditor()) {
        editor->openOffscreen();
        editor->idle();
    }
    std::unique_ptr<VstTriggerPlugin> plugin;
    TriggerEditor* editor;
};

void FullRedraw(benchmark::State& state) {
    OpenPanel panel;
    for (auto _ : state) {
        panel.editor->getFrame()->invalid();  // everything dirty: the pass draws all 31 views
        panel.editor->idle();
    }
}
BENCHMARK(FullRedraw)->Unit(benchmark::kMicrosecond);

void IndicatorUpdate(benchmark::State& state) {
    OpenPanel panel;
    float velocity = 1.0f;
    for (auto _ : state) {
        // Alternate frames so that every update draws.
        velocity = velocity == 1.0f ? 0.5f : 1.0f;
        panel.editor->parameterChanged(14, velocity);
    }
}
BENCHMARK(IndicatorUpdate)->Unit(benchmark::kMicrosecond);

void PostedIndicatorUpdate(benchmark::State& state) {
    OpenPanel panel;
    float velocity = 1.0f;
    for (auto _ : state) {
        state.PauseTiming();
        velocity = velocity == 1.0f ? 0.5f : 1.0f;
        std::thread audio([&] { panel.editor->parameterChanged(14, velocity); });
        audio.join();
        state.ResumeTiming();
        panel.editor->idle();
    }
}
BENCHMARK(PostedIndicatorUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
