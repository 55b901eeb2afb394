// The audio thread's rule with the panel up: processing strikes that light
// the drum pad, move the meter and feed learned values to the panel
// allocates nothing, while the user-interface thread idles the panel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "plugin/editor_link.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/common/counting_new.h"
#include "tests/integration/trigger_signal.h"

namespace {
// Only the audio thread of the test counts.
thread_local bool counting = false;
std::atomic<int> allocations{0};
}  // namespace

void noteAllocation() noexcept {
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}

namespace {

vst::VstIntPtr VST_CALLBACK silentHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                                       float) {
    if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
    if (opcode == vst::audioMasterGetSampleRate) return 48000;
    return opcode == vst::audioMasterProcessEvents ? 1 : 0;
}

TEST(PanelRealtime, ProcessingWithThePanelOpenAllocatesNothing) {
    VstTriggerPlugin plugin(&silentHost, std::string());
    plugin.setParameter(20, 1.0f);
    plugin.resume();
    TriggerEditor* editor = &plugin.getEditorLink()->getEditor();
    ASSERT_TRUE(editor->openOffscreen());
    // Calibrating, with a clip: learned values, the clip light, strokes and the meter all reach the panel.
    const triggersignal::Recorder recording =
        triggersignal::render(triggersignal::Shape{.sampleRate = 48000.0}, triggersignal::mixedStrikes(10, 3, 0.5, 1.2),
                              8, 700.0, 120.0, 200.0);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        const std::vector<float>& signal = recording.samples();
        std::vector<float> silent(128), left(128), right(128);
        float* outputs[] = {left.data(), right.data()};
        counting = true;
        for (std::size_t at = 0; at + 128 <= signal.size(); at += 128) {
            float* inputs[] = {const_cast<float*>(signal.data() + at), silent.data()};
            plugin.processReplacing(inputs, outputs, 128);
        }
        counting = false;
        done = true;
    });
    while (!done.load()) {
        editor->idle();
        std::this_thread::yield();
    }
    audio.join();
    editor->idle();
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(editor->getInputSection()->clipLed.control->getValue(), 1.0f) << "the clip reached the panel";
    editor->close();
}

}  // namespace
