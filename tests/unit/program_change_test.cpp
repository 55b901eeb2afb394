// Changes from the user-interface thread while the audio thread processes:
// they reach the engine as queued changes at the start of the next block, in
// the order they were made, and a program change never waits for the audio
// thread, even one that a host holds inside a callback. While the plug-in is
// suspended a change applies at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/vst_trigger_plugin.h"
#include "tests/unit/recording_host.h"

namespace {

constexpr int kRate = 48000;

void processBlock(VstTriggerPlugin& plugin, float firstSample) {
    std::vector<float> left(256, 0.001f), right(256, 0.0f), outLeft(256), outRight(256);
    left[0] = firstSample;
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    plugin.processReplacing(inputs, outputs, 256);
}

/// A block on a thread of its own, as a host's audio thread runs it.
void processOnAudioThread(VstTriggerPlugin& plugin, float firstSample) {
    std::thread audio([&] { processBlock(plugin, firstSample); });
    audio.join();
}

TEST(ProgramChange, ChangesFromAnotherThreadApplyAtTheNextBlockInTheirOrder) {
    TemporaryFolder temp;
    VstTriggerPlugin plugin(RecordingHost::callback, temp.path().string());
    plugin.setParameter(kDefaultsLatch, 1.0f);  // no defaults file
    plugin.setParameter(kAutoInput, 0.0f);
    plugin.resume();
    processOnAudioThread(plugin, 0.0f);
    const engine::Settings& settings = plugin.getEngine().settings;
    ASSERT_EQ(settings.hitCurve, 0.5f);

    // Program 3 keeps "Hit Curve" 0.5 and has "Auto Input" on; the curve
    // written after the change lands in program 3, the velocity before it in 0.
    plugin.setParameter(kHitMinVel, 20.0f / 126.0f);
    plugin.setProgram(3);
    plugin.setParameter(kHitCurve, 0.75f);
    EXPECT_EQ(plugin.getProgram(), 3) << "the current program changes at once";
    EXPECT_EQ(plugin.getParameter(kHitCurve), 0.75f) << "the shadow answers for the queued change";
    char text[64] = {};
    plugin.getParameterDisplay(kHitCurve, text);
    EXPECT_STREQ(text, "0.750000");
    EXPECT_EQ(settings.hitCurve, 0.5f) << "the engine's settings wait for the audio thread";
    EXPECT_EQ(settings.hitMinVel, 1);

    processOnAudioThread(plugin, 0.0f);
    EXPECT_EQ(settings.hitCurve, 0.75f);
    EXPECT_EQ(settings.hitMinVel, 1) << "program 3's own minimum";
    EXPECT_TRUE(settings.autoInput) << "program 3 calibrates";
    EXPECT_EQ(plugin.record(0).slots[5], 20.0f / 126.0f);
    EXPECT_EQ(plugin.record(3).slots[7], 0.75f);
    EXPECT_EQ(plugin.record(0).slots[7], 0.5f);
    EXPECT_EQ(plugin.getParameter(kInputScaler), 1.0f) << "the shadows follow the block";

    // Suspended, a change applies at once.
    plugin.suspend();
    plugin.setParameter(kHitCurve, 0.25f);
    EXPECT_EQ(settings.hitCurve, 0.25f);
    EXPECT_EQ(plugin.getParameter(kHitCurve), 0.25f);
}

TEST(ProgramChange, AQueuedChangeReadsBackAsItWillApply) {
    // What another thread reads between a queued write and the block that
    // applies it is what it reads after that block, for every parameter.
    TemporaryFolder temp;
    VstTriggerPlugin plugin(RecordingHost::callback, temp.path().string());
    plugin.setParameter(kDefaultsLatch, 1.0f);
    plugin.resume();
    processOnAudioThread(plugin, 0.0f);
    for (int index = 0; index < kParameterCount; ++index) {
        if (index == kSaveDefault || index == kReset) continue;  // lowered by the block that acts on them
        for (float value : {0.0f, 0.37f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "parameter " << index << " = " << value);
            plugin.setParameter(kAutoInput, 0.0f);  // nothing learned meanwhile
            plugin.setParameter(index, value);
            const float queued = plugin.getParameter(index);
            char queuedText[64] = "none";
            plugin.getParameterDisplay(index, queuedText);
            processOnAudioThread(plugin, 0.0f);
            EXPECT_EQ(plugin.getParameter(index), queued);
            char appliedText[64] = "none";
            plugin.getParameterDisplay(index, appliedText);
            EXPECT_STREQ(appliedText, queuedText);
        }
    }
}

// A host whose automation callback on the audio thread waits until its
// user-interface thread is done (as a host does that takes one lock for both).
struct LockingHost {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id uiThread;
    bool audioInCallback = false;
    bool uiDone = false;
    bool audioGaveUp = false;

    static LockingHost*& instance() {
        static LockingHost* host = nullptr;
        return host;
    }
    static vst::VstIntPtr VST_CALLBACK callback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                                void*, float) {
        LockingHost* host = instance();
        if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
        if (opcode == vst::audioMasterGetSampleRate) return kRate;
        if (opcode != vst::audioMasterAutomate || !host) return 0;
        std::unique_lock lock(host->mutex);
        if (std::this_thread::get_id() == host->uiThread || host->audioInCallback) return 0;
        host->audioInCallback = true;
        host->changed.notify_all();
        if (!host->changed.wait_for(lock, std::chrono::seconds(10), [host] { return host->uiDone; }))
            host->audioGaveUp = true;
        return 0;
    }
};

TEST(ProgramChange, AProgramChangeNeverWaitsForTheAudioThread) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "brannowick-program-lock";
    std::filesystem::create_directories(folder);
    {
        VstTriggerPlugin plugin(&LockingHost::callback, folder.string());
        plugin.setParameter(kDefaultsLatch, 1.0f);
        plugin.resume();
        LockingHost host;
        LockingHost::instance() = &host;

        // The block learns a gain of 2.0 ("InL Scaler" 0.25) from a sample of
        // 0.5 and announces it; the host holds the audio thread in that
        // callback while its user-interface thread changes the program.
        std::thread audio([&] { processBlock(plugin, 0.5f); });
        {
            std::unique_lock lock(host.mutex);
            host.changed.wait(lock, [&] { return host.audioInCallback; });
            host.uiThread = std::this_thread::get_id();
        }
        plugin.setProgram(5);
        EXPECT_EQ(plugin.getProgram(), 5);
        {
            std::lock_guard lock(host.mutex);
            host.uiDone = true;
        }
        host.changed.notify_all();
        audio.join();
        LockingHost::instance() = nullptr;
        EXPECT_FALSE(host.audioGaveUp) << "the program change waited for the blocked audio thread";

        // The gain was learned in program 0, where the engine worked; program
        // 5 is applied at the next block and calibrates from full scale.
        EXPECT_EQ(plugin.record(0).slots[0], 0.25f);
        EXPECT_EQ(plugin.record(5).slots[0], 1.0f);
        processOnAudioThread(plugin, 0.0f);
        EXPECT_EQ(plugin.getEngine().settings.inputGain, 5.0f);
        EXPECT_EQ(plugin.record(0).slots[0], 0.25f);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
