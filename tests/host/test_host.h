// A small VST 2.4 host for tests and tools: it loads a plug-in library the
// way a host does (dlopen, entry point, dispatcher), answers the plug-in's
// callbacks and records every one of them.
//
// Everything here runs on the caller's thread; the host plays both the
// user-interface thread and the audio thread, one call at a time. A test may
// also call `process` on one thread while another speaks to the plug-in: the
// callbacks are recorded under a lock, and the records are read once both are
// done.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vst/aeffect.h"

namespace testhost {

/// How the host answers the plug-in's questions. Changing a field takes effect
/// at the plug-in's next callback.
struct HostSettings {
    /// Answer to audioMasterVersion; 0 says "this host does not speak VST".
    vst::VstIntPtr versionAnswer = vst::kVstVersion;
    /// Answer to audioMasterGetSampleRate; 0 is allowed and means "unknown".
    vst::VstIntPtr sampleRateAnswer = 44100;
    /// Answer to audioMasterGetBlockSize.
    vst::VstIntPtr blockSizeAnswer = 512;
    /// Entry symbol to call; empty means VSTPluginMain, falling back to main.
    std::string entrySymbol;

    HostSettings& withVersionAnswer(vst::VstIntPtr answer) {
        versionAnswer = answer;
        return *this;
    }
    HostSettings& withSampleRateAnswer(vst::VstIntPtr rate) {
        sampleRateAnswer = rate;
        return *this;
    }
    HostSettings& withEntrySymbol(std::string name) {
        entrySymbol = std::move(name);
        return *this;
    }
};

struct Automation {
    vst::VstInt32 index;
    float value;
    bool operator==(const Automation&) const = default;
};

/// One event of an audioMasterProcessEvents list, copied out of the
/// plug-in's memory.
struct HostEvent {
    vst::VstInt32 type;
    vst::VstInt32 byteSize;
    vst::VstInt32 deltaFrames;
    vst::VstInt32 flags;
    /// Number of the processReplacing call in progress (0 for the first);
    /// outside processing, the number of the next one.
    long long block;
    /// Sample position from the first processed sample: block start + deltaFrames.
    long long position;
    /// The whole 32-byte record; for kVstMidiType it is a VstMidiEvent.
    vst::VstMidiEvent midi;

    std::uint8_t status() const { return static_cast<std::uint8_t>(midi.midiData[0]); }
    std::uint8_t data1() const { return static_cast<std::uint8_t>(midi.midiData[1]); }
    std::uint8_t data2() const { return static_cast<std::uint8_t>(midi.midiData[2]); }
};

/// Any callback, in arrival order.
struct HostCall {
    vst::VstInt32 opcode;
    vst::VstInt32 index;
    vst::VstIntPtr value;
    float opt;
    bool effectKnown;  // the AEffect pointer was that of this host's plug-in
};

/// A text buffer pre-filled with a canary byte, for checking how much of it a
/// plug-in writes.
struct TextBuffer {
    static constexpr unsigned char kCanary = 0xA5;  // not ASCII, so no text holds it

    std::vector<unsigned char> bytes;

    explicit TextBuffer(std::size_t size = 256) : bytes(size, kCanary) {}
    char* data() { return reinterpret_cast<char*>(bytes.data()); }

    /// Position of the first terminator, if any.
    std::optional<std::size_t> terminator() const;
    /// True when no byte at or after offset was written.
    bool untouchedFrom(std::size_t offset) const;
    bool untouched() const { return untouchedFrom(0); }
    /// The text up to the terminator; empty when nothing was terminated.
    std::string text() const;
};

struct ProcessResult {
    std::vector<float> left;
    std::vector<float> right;
};

class TestHost {
public:
    /// Loads the library and calls its entry point. Check loaded() and effect().
    explicit TestHost(const std::filesystem::path& library, HostSettings settings = {});
    /// Closes the plug-in if still open, then releases the library.
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    /// The library was opened and an entry symbol was found and called.
    bool loaded() const { return entry != nullptr; }
    /// Why loading failed, empty otherwise.
    const std::string& error() const { return loadError; }
    /// The entry symbol that was called.
    const std::string& entryName() const { return usedEntry; }
    /// The plug-in as the entry point returned it; null if it refused or after close().
    vst::AEffect* effect() const { return plugin; }
    HostSettings& settings() { return hostSettings; }

    // ---- speaking to the plug-in ------------------------------------------

    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f);
    void setParameter(vst::VstInt32 index, float value);
    float getParameter(vst::VstInt32 index);

    /// Dispatches a text request into a fresh canary-filled buffer.
    TextBuffer textRequest(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                           std::size_t size = 256);
    std::string parameterName(vst::VstInt32 index) { return textRequest(vst::effGetParamName, index).text(); }
    std::string parameterLabel(vst::VstInt32 index) { return textRequest(vst::effGetParamLabel, index).text(); }
    std::string parameterDisplay(vst::VstInt32 index) { return textRequest(vst::effGetParamDisplay, index).text(); }
    std::string programName() { return textRequest(vst::effGetProgramName).text(); }
    vst::VstIntPtr canDo(const std::string& capability);

    /// effSetSampleRate and effSetBlockSize, then effMainsChanged 1.
    void resume(float sampleRate = 44100.0f, vst::VstInt32 blockSize = 512);
    /// effMainsChanged 0.
    void suspend();
    /// Sends MIDI events through effProcessEvents.
    vst::VstIntPtr sendMidi(const std::vector<vst::VstMidiEvent>& events);

    /// Runs processReplacing over the input in blocks of the given sizes,
    /// repeating the list until the input is used up (the last block may be
    /// shorter). The outputs start filled with kOutputCanary, so a sample the
    /// plug-in does not write shows.
    ProcessResult process(const std::vector<float>& left, const std::vector<float>& right,
                          std::span<const int> blockSizes);
    ProcessResult process(const std::vector<float>& left, const std::vector<float>& right,
                          std::initializer_list<int> blockSizes) {
        return process(left, right, std::span<const int>(blockSizes.begin(), blockSizes.size()));
    }
    static constexpr float kOutputCanary = 1234.5f;

    /// effClose; effect() is null afterwards.
    void close();

    // ---- what the plug-in told the host -----------------------------------

    const std::vector<Automation>& automations() const { return automated; }
    const std::vector<HostEvent>& events() const { return received; }
    const std::vector<HostCall>& calls() const { return callLog; }
    const std::vector<vst::VstInt32>& beginEdits() const { return begun; }
    const std::vector<vst::VstInt32>& endEdits() const { return ended; }
    int updateDisplays() const { return displayUpdates; }
    int sampleRateQueries() const { return sampleRateAsked; }
    long long blocksProcessed() const { return blockCount; }
    long long samplesProcessed() const { return sampleCount; }
    /// Forgets everything recorded so far (block and sample counters stay).
    void clearRecords();

private:
    using EntryPoint = vst::AEffect* (*)(vst::HostCallback);

    static vst::VstIntPtr VST_CALLBACK hostCallback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                                    vst::VstIntPtr value, void* ptr, float opt);
    vst::VstIntPtr answer(bool effectKnown, vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr,
                          float opt);
    void recordEvents(const vst::VstEvents* list);

    HostSettings hostSettings;
    void* library = nullptr;
    EntryPoint entry = nullptr;
    std::string usedEntry;
    std::string loadError;
    vst::AEffect* plugin = nullptr;

    std::atomic<bool> processing{false};
    std::mutex recordMutex;  // the plug-in may call back from two threads
    long long blockCount = 0;
    long long sampleCount = 0;
    long long blockStart = 0;

    std::vector<Automation> automated;
    std::vector<HostEvent> received;
    std::vector<HostCall> callLog;
    std::vector<vst::VstInt32> begun;
    std::vector<vst::VstInt32> ended;
    int displayUpdates = 0;
    int sampleRateAsked = 0;
};

/// The four characters of a packed unique ID, first character from the most
/// significant byte.
std::string fourCharString(vst::VstInt32 id);

}  // namespace testhost
