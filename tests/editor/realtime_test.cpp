// The audio thread's rule with the panel up: processing strikes that light
// the drum pad, move the meter and feed learned values to the panel
// allocates nothing, while the user-interface thread idles the panel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "editor/again_editor.h"
#include "plugin/again.h"
#include "tests/integration/trigger_signal.h"

namespace {
// Only the audio thread of the test counts.
thread_local bool counting = false;
std::atomic<int> allocations{0};
}  // namespace

// The pair replaces the global one, so the compiler's new/free mismatch
// warning does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
void* allocate(std::size_t size) noexcept {
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* allocateOrThrow(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

vst::VstIntPtr VST_CALLBACK silentHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                                       float) {
    if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
    if (opcode == vst::audioMasterGetSampleRate) return 48000;
    return opcode == vst::audioMasterProcessEvents ? 1 : 0;
}

TEST(PanelRealtime, ProcessingWithThePanelOpenAllocatesNothing) {
    AGain plugin(&silentHost, std::string());
    plugin.setParameter(20, 1.0f);
    plugin.resume();
    AGainEditor* editor = plugin.getGainEditor();
    ASSERT_TRUE(editor->openOffscreen());
    // Calibrating, with a clip: learned values, the clip light, strokes and the meter all reach the panel.
    const triggersignal::Recorder recording = triggersignal::render(
        triggersignal::Shape{.sampleRate = 48000.0}, triggersignal::mixedStrikes(10, 3, 0.5, 1.2), 8, 700.0, 120.0, 200.0);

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
