// A host callback for tests that use the plug-in classes directly.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "vst/aeffect.h"

struct RecordingHost {
    std::vector<std::pair<int, float>> automations;
    vst::VstIntPtr sampleRate = 48000;

    static RecordingHost& instance();
    static vst::VstIntPtr VST_CALLBACK callback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index,
                                                vst::VstIntPtr value, void* ptr, float opt);
};

/// A fresh folder below the system's temporary folder, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
};
