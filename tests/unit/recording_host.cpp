/*
 * Stands in for a host: the static callback reaches one process-wide recorder, which answers
 * version and sample-rate queries and appends each automation to a list that nothing here clears.
 * The folder class ties a unique directory to an object's lifetime.
 */
#include "tests/unit/recording_host.h"

#include <cstdlib>
#include <string>

RecordingHost& RecordingHost::instance() {
    static RecordingHost host;
    return host;
}

vst::VstIntPtr VST_CALLBACK RecordingHost::callback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index,
                                                    vst::VstIntPtr, void*, float opt) {
    RecordingHost& host = instance();
    switch (opcode) {
        case vst::audioMasterVersion:
            return vst::kVstVersion;
        case vst::audioMasterAutomate:
            host.automations.emplace_back(index, opt);
            return 0;
        case vst::audioMasterGetSampleRate:
            return host.sampleRate;
        default:
            return 0;
    }
}

TemporaryFolder::TemporaryFolder() {
    // A mutable string is needed because mkdtemp overwrites the six X characters in place.
    std::string pattern = (std::filesystem::temp_directory_path() / "brannowick-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
