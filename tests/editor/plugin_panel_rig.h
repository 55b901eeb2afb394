// The plug-in object with its editor, driven in process: a host callback
// that records what the plug-in tells the host, a panel opened off screen,
// and an audio thread that plays a recording through the plug-in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/editor_link.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/editor/panel_rig.h"
#include "vst/aeffect.h"

namespace panel_test {

struct Automation {
    int index;
    float value;
    bool operator==(const Automation&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Automation& a) {
    return out << "(" << a.index << ", " << a.value << ")";
}

/// The host side: automations and gestures, in order. The audio thread may
/// call in while the user-interface thread does, so the records are locked
/// (on the host's side; the plug-in takes no lock).
class RecordingHost {
public:
    static inline RecordingHost* current = nullptr;

    static vst::VstIntPtr VST_CALLBACK callback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index,
                                                vst::VstIntPtr, void*, float opt) {
        RecordingHost* host = current;
        if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
        if (opcode == vst::audioMasterGetSampleRate) return 48000;
        if (!host) return 0;
        std::lock_guard lock(host->mutex);
        switch (opcode) {
            case vst::audioMasterAutomate:
                host->automated.push_back({index, opt});
                break;
            case vst::audioMasterBeginEdit:
                host->begun.push_back(index);
                break;
            case vst::audioMasterEndEdit:
                host->ended.push_back(index);
                break;
            default:
                break;
        }
        return opcode == vst::audioMasterBeginEdit || opcode == vst::audioMasterEndEdit ? 1 : 0;
    }

    std::vector<Automation> automations() {
        std::lock_guard lock(mutex);
        return automated;
    }
    std::vector<int> beginEdits() {
        std::lock_guard lock(mutex);
        return begun;
    }
    std::vector<int> endEdits() {
        std::lock_guard lock(mutex);
        return ended;
    }
    void clear() {
        std::lock_guard lock(mutex);
        automated.clear();
        begun.clear();
        ended.clear();
    }

private:
    std::mutex mutex;
    std::vector<Automation> automated;
    std::vector<int> begun;
    std::vector<int> ended;
};

/// A fresh plug-in whose editor is open off screen.
class PluginPanel : public testing::Test, protected PanelInput {
protected:
    PluginPanel() : PanelInput(editor) {}

    void SetUp() override {
        RecordingHost::current = &host;
        // No defaults folder: the machine's defaults file is never read.
        plugin = std::make_unique<VstTriggerPlugin>(&RecordingHost::callback, std::string());
        link = plugin->getEditorLink();
        ASSERT_NE(link, nullptr);
        editor = &link->getEditor();
        ASSERT_TRUE(editor->openOffscreen());
        host.clear();
    }
    void TearDown() override {
        plugin.reset();
        RecordingHost::current = nullptr;
    }

    /// One silent block: the plug-in takes "Save Default" only once processing runs.
    void startProcessing() {
        plugin->resume();
        std::vector<float> left(64), right(64);
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {left.data(), right.data()};
        plugin->processReplacing(inputs, outputs, 64);
        host.clear();
    }

    NoteSection& hit() const { return *editor->getHitSection(); }
    NoteSection& sideStick() const { return *editor->getSideStickSection(); }
    InputSection& input() const { return *editor->getInputSection(); }

    RecordingHost host;
    std::unique_ptr<VstTriggerPlugin> plugin;
    EditorLink* link = nullptr;
    TriggerEditor* editor = nullptr;
};

/// An audio thread that plays a recording through the plug-in in blocks of
/// 256, from the start again at its end, until it is stopped or destroyed.
class LoopingAudio {
public:
    LoopingAudio(VstTriggerPlugin& plugin, const std::vector<float>& signal)
        : thread([this, &plugin, &signal] {
              std::vector<float> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
              float* inputs[] = {left.data(), right.data()};
              float* outputs[] = {outLeft.data(), outRight.data()};
              for (std::size_t at = 0; !stopping.load(std::memory_order_relaxed);
                   at = (at + kBlock) % (signal.size() - kBlock)) {
                  std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
                  plugin.processReplacing(inputs, outputs, kBlock);
                  played.fetch_add(1, std::memory_order_relaxed);
              }
          }) {}
    LoopingAudio(const LoopingAudio&) = delete;
    LoopingAudio& operator=(const LoopingAudio&) = delete;
    ~LoopingAudio() { stop(); }

    /// Returns once `count` more blocks have been played.
    void waitBlocks(long count) const {
        const long until = played.load() + count;
        while (played.load() < until) std::this_thread::yield();
    }
    void stop() {
        stopping = true;
        if (thread.joinable()) thread.join();
    }
    long blocks() const { return played.load(); }

private:
    static constexpr int kBlock = 256;
    std::atomic<bool> stopping{false};
    std::atomic<long> played{0};
    std::thread thread;  // last: it starts once the counters exist
};

}  // namespace panel_test
