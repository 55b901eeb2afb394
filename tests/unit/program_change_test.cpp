// A program change on the user-interface thread that is still running when
// the audio thread processes a block: the audio thread does not wait for it,
// a value the engine learns meanwhile lands in neither program, and "Reset"
// waits for a block in which no change runs. A host whose automation callback
// waits for its user-interface thread does not deadlock a program change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/again.h"

namespace {

constexpr int kRate = 48000;

// The host: it holds the user-interface thread inside its first automation
// callback until the test lets it go, and records the automations that come
// from any other thread.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id heldThread;
    bool held = false;
    bool released = false;
    std::vector<std::pair<int, float>> otherAutomations;

    static Host*& instance() {
        static Host* host = nullptr;
        return host;
    }
    static vst::VstIntPtr VST_CALLBACK callback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index,
                                                vst::VstIntPtr, void*, float opt) {
        Host* host = instance();
        switch (opcode) {
            case vst::audioMasterVersion:
                return vst::kVstVersion;
            case vst::audioMasterGetSampleRate:
                return kRate;
            case vst::audioMasterAutomate: {
                std::unique_lock lock(host->mutex);
                if (std::this_thread::get_id() != host->heldThread) {
                    host->otherAutomations.emplace_back(index, opt);
                } else if (!host->held) {
                    host->held = true;
                    host->changed.notify_all();
                    host->changed.wait(lock, [host] { return host->released; });
                }
                return 0;
            }
            default:
                return 0;
        }
    }
};

void processBlock(AGain& plugin, float firstSample) {
    std::vector<float> left(256, 0.001f), right(256, 0.0f), outLeft(256), outRight(256);
    left[0] = firstSample;
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    plugin.processReplacing(inputs, outputs, 256);
}

TEST(ProgramChange, AudioThreadNeitherWaitsForNorMixesAChangeInProgress) {
    Host host;
    Host::instance() = &host;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "brannowick-program-change";
    std::filesystem::create_directories(folder);
    {
        AGain plugin(&Host::callback, folder.string());
        plugin.setParameter(kDefaultsLatch, 1.0f);  // no defaults file
        plugin.resume();
        // Program 0 calibrates: the gain is at full scale, its reference 0.2.
        ASSERT_EQ(plugin.getEngine().settings.inputGain, 5.0f);
        ASSERT_EQ(plugin.record(0).slots[0], 1.0f);

        // Program 5 holds "Auto Input" on, so applying it starts a calibration
        // whose first automation the host holds: the change stays in progress.
        std::thread ui([&] {
            {
                std::lock_guard lock(host.mutex);
                host.heldThread = std::this_thread::get_id();
            }
            plugin.setProgram(5);
        });
        {
            std::unique_lock lock(host.mutex);
            host.changed.wait(lock, [&] { return host.held; });
        }

        // A sample of 0.5 raises the gain's reference: the engine learns a
        // gain of 2.0 ("InL Scaler" 0.25) in the middle of the change.
        plugin.setParameter(kReset, 1.0f);
        {
            std::lock_guard lock(host.mutex);
            host.otherAutomations.clear();  // those of the construction
        }
        processBlock(plugin, 0.5f);
        {
            std::lock_guard lock(host.mutex);
            EXPECT_TRUE(host.otherAutomations.empty()) << "the learned gain is not announced";
        }
        EXPECT_EQ(plugin.record(0).slots[0], 1.0f) << "program 0 was left";
        EXPECT_EQ(plugin.record(5).slots[0], 1.0f) << "program 5 was not yet applied when the gain was learned";
        EXPECT_TRUE(plugin.getEngine().commands.resetRequest) << "the reset waits for the change";

        {
            std::lock_guard lock(host.mutex);
            host.released = true;
        }
        host.changed.notify_all();
        ui.join();
        EXPECT_EQ(plugin.getProgram(), 5);

        // The next block holds the programs: the reset runs, and what the
        // engine learns from then on lands in program 5 and reaches the host.
        processBlock(plugin, 0.0f);
        EXPECT_FALSE(plugin.getEngine().commands.resetRequest);
        {
            std::lock_guard lock(host.mutex);
            host.otherAutomations.clear();
        }
        processBlock(plugin, 0.5f);
        EXPECT_EQ(plugin.record(5).slots[0], 0.25f);
        EXPECT_EQ(plugin.record(0).slots[0], 1.0f);
        std::lock_guard lock(host.mutex);
        EXPECT_NE(std::find(host.otherAutomations.begin(), host.otherAutomations.end(),
                            std::pair<int, float>{kInputScaler, 0.25f}),
                  host.otherAutomations.end());
    }
    Host::instance() = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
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

TEST(ProgramChange, AHostCallbackThatWaitsForTheUserInterfaceThreadDoesNotDeadlockAChange) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "brannowick-program-lock";
    std::filesystem::create_directories(folder);
    {
        AGain plugin(&LockingHost::callback, folder.string());
        plugin.setParameter(kDefaultsLatch, 1.0f);
        plugin.resume();
        LockingHost host;
        LockingHost::instance() = &host;

        // The block learns a gain and announces it; the host holds the audio
        // thread in that callback while its user-interface thread changes
        // the program.
        plugin.setParameter(kReset, 1.0f);
        std::thread audio([&] { processBlock(plugin, 0.5f); });
        {
            std::unique_lock lock(host.mutex);
            host.changed.wait(lock, [&] { return host.audioInCallback; });
            host.uiThread = std::this_thread::get_id();
        }
        plugin.setProgram(5);
        {
            std::lock_guard lock(host.mutex);
            host.uiDone = true;
        }
        host.changed.notify_all();
        audio.join();
        LockingHost::instance() = nullptr;

        EXPECT_FALSE(host.audioGaveUp) << "the program change waited for the blocked audio thread";
        EXPECT_EQ(plugin.getProgram(), 5);
        // What the block learned after the change rests on two programs: it
        // reached neither program 5 nor the host.
        EXPECT_EQ(plugin.record(5).slots[0], 1.0f);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
