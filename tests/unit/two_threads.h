// The plug-in object driven as a host drives it from two threads: the test's
// own thread is the user-interface thread, and every block runs on a thread of
// its own, the audio thread. The threads take turns (each block is joined), so
// every check sees a finished block.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "plugin/vst_trigger_plugin.h"

class TwoThreadPlugin {
public:
    TwoThreadPlugin(vst::HostCallback callback, const std::filesystem::path& appData)
        : plugin(std::make_unique<VstTriggerPlugin>(callback, appData.string())) {
        plugin->resume();
    }

    /// Processes `frames` samples of silence on an audio thread; `around`, when
    /// given, runs on that thread and calls the processing it is handed.
    void process(int frames, const std::function<void(const std::function<void()>&)>& around = {}) {
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left), outLeft(left), outRight(left);
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        const std::function<void()> block = [&] { plugin->processReplacing(inputs, outputs, frames); };
        std::thread audio([&] { around ? around(block) : block(); });
        audio.join();
    }

    /// A click on "Save Default" on the user-interface thread, the block that
    /// acts on it, and the 900 ms until the button is off again.
    void save(int rate = 48000) {
        plugin->getCore().userChange(kSaveDefault, 1.0f);
        process(rate);
    }

    VstTriggerPlugin& operator*() { return *plugin; }
    VstTriggerPlugin* operator->() { return plugin.get(); }

private:
    std::unique_ptr<VstTriggerPlugin> plugin;
};
