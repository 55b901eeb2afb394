/*
 * Loads a VST plug-in from a shared library, plays the host's side of the interface towards it and
 * records what the plug-in calls back. The constructor opens the library, finds an entry symbol
 * and runs it; from then on requests go out through the effect's function pointers, and callbacks
 * come in through one static function that finds the right host by effect pointer. Callbacks made
 * while audio is processed are stamped with the running block and sample counters, so a test can
 * compare them with what was sent. Closing the effect has to come before unloading the library,
 * which the destructor sees to.
 */
#include "tests/host/test_host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace testhost {
namespace {

// A plug-in calls back before the host knows its AEffect (the version query
// has a null effect; a constructor may automate before the entry point
// returns). Those calls belong to the host that is inside the entry point on
// this thread.
thread_local TestHost* hostInEntry = nullptr;

std::mutex registryMutex;
// Callers hold registryMutex while they use the map. An effect is in it from the return of its
// entry point until effClose has been dispatched.
std::map<const vst::AEffect*, TestHost*>& registry() {
    static std::map<const vst::AEffect*, TestHost*> hosts;
    return hosts;
}

TestHost* hostOf(const vst::AEffect* effect) {
    std::lock_guard lock(registryMutex);
    auto found = registry().find(effect);
    return found == registry().end() ? nullptr : found->second;
}

// Cuts the text to maxLength characters and then adds the zero, so ptr needs room for one byte
// more than is copied. A null ptr is ignored.
void copyAnswer(void* ptr, const char* text, std::size_t maxLength) {
    if (!ptr) return;
    const std::size_t length = std::min(std::strlen(text), maxLength);
    std::memcpy(ptr, text, length);
    static_cast<char*>(ptr)[length] = 0;
}

// The platform's library loader: dlopen on Linux, LoadLibrary on Windows.
#ifdef _WIN32
void* openLibrary(const std::filesystem::path& path, std::string& error) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) error = "LoadLibrary failed for " + path.string() + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}
void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* openLibrary(const std::filesystem::path& path, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a test, and
    // RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of libraries loaded
    // later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, and a std::string must not be assigned from a null pointer.
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
    }
    return library;
}
void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
#endif

constexpr const char* kHostVendor = "Quarrybell Test";
constexpr const char* kHostProduct = "vst-test-host";

}  // namespace

// ---- text buffers ------------------------------------------------------------

std::optional<std::size_t> TextBuffer::terminator() const {
    auto zero = std::find(bytes.begin(), bytes.end(), 0);
    if (zero == bytes.end()) return std::nullopt;
    return static_cast<std::size_t>(zero - bytes.begin());
}

bool TextBuffer::untouchedFrom(std::size_t offset) const {
    if (offset >= bytes.size()) return true;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end(),
                       [](unsigned char b) { return b == kCanary; });
}

// Gives an empty string both when the text is empty and when no zero was found; terminator() tells
// the two apart.
std::string TextBuffer::text() const {
    const auto end = terminator();
    if (!end) return {};
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*end));
}

// Takes the highest byte first: 0x50726265 becomes "Prbe". The shifts work on the unsigned value,
// so an id with its top bit set needs no special care.
std::string fourCharString(vst::VstInt32 id) {
    const auto bits = static_cast<std::uint32_t>(id);
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
    return text;
}

// ---- loading -----------------------------------------------------------------

TestHost::TestHost(const std::filesystem::path& libraryPath, HostSettings settings)
    : hostSettings(std::move(settings)) {
    library = openLibrary(libraryPath, loadError);
    if (!library) return;
    // Without a configured symbol the newer entry name is tried first, so a library that exports
    // both uses VSTPluginMain and one with only main still loads.
    const std::vector<std::string> candidates = hostSettings.entrySymbol.empty()
                                                    ? std::vector<std::string>{"VSTPluginMain", "main"}
                                                    : std::vector<std::string>{hostSettings.entrySymbol};
    for (const std::string& name : candidates) {
        if (void* symbol = librarySymbol(library, name.c_str())) {
            entry = reinterpret_cast<EntryPoint>(symbol);
            usedEntry = name;
            break;
        }
    }
    if (!entry) {
        loadError = "no entry symbol in " + libraryPath.string();
        return;
    }

    // The previous value is put back afterwards, so a host created while another one is inside its
    // entry point on this thread doesn't take over the outer host's callbacks.
    TestHost* outer = hostInEntry;
    hostInEntry = this;
    plugin = entry(&TestHost::hostCallback);
    hostInEntry = outer;
    // A plug-in that refuses by returning null is not registered and sets no error text; the
    // library stays loaded until the destructor.
    if (plugin) {
        std::lock_guard lock(registryMutex);
        registry()[plugin] = this;
    }
}

TestHost::~TestHost() {
    close();
    if (library) closeLibrary(library);
}

void TestHost::close() {
    if (!plugin) return;
    // The effect is still registered here, so callbacks made during effClose reach this host. The
    // registry lock is taken only afterwards, because hostOf locks the same non-recursive mutex.
    // After the call the pointer serves only as a map key, since the plug-in may have freed the
    // effect, as the probe does.
    plugin->dispatcher(plugin, vst::effClose, 0, 0, nullptr, 0.0f);
    std::lock_guard lock(registryMutex);
    registry().erase(plugin);
    plugin = nullptr;
}

// ---- speaking to the plug-in -------------------------------------------------

vst::VstIntPtr TestHost::dispatch(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr,
                                  float opt) {
    if (!plugin) return 0;
    // Goes through close() so that the registry entry and the plugin pointer are cleared too;
    // otherwise the destructor would close the effect a second time. The plug-in's own answer is
    // dropped.
    if (opcode == vst::effClose) {
        close();
        return 1;
    }
    return plugin->dispatcher(plugin, opcode, index, value, ptr, opt);
}

void TestHost::setParameter(vst::VstInt32 index, float value) {
    if (plugin) plugin->setParameter(plugin, index, value);
}

float TestHost::getParameter(vst::VstInt32 index) { return plugin ? plugin->getParameter(plugin, index) : 0.0f; }

TextBuffer TestHost::textRequest(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, std::size_t size) {
    TextBuffer buffer(size);
    dispatch(opcode, index, value, buffer.data());
    return buffer;
}

vst::VstIntPtr TestHost::canDo(const std::string& capability) {
    std::vector<char> text(capability.begin(), capability.end());
    text.push_back(0);
    return dispatch(vst::effCanDo, 0, 0, text.data());
}

// Rate and block size are sent before the plug-in is switched on. The rate travels in opt, the
// block size in value. What audioMasterGetSampleRate answers comes from the settings, not from the
// rate given here.
void TestHost::resume(float sampleRate, vst::VstInt32 blockSize) {
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(vst::effSetBlockSize, 0, blockSize);
    dispatch(vst::effMainsChanged, 0, 1);
}

void TestHost::suspend() { dispatch(vst::effMainsChanged, 0, 0); }

vst::VstIntPtr TestHost::sendMidi(const std::vector<vst::VstMidiEvent>& events) {
    // VstEvents ends in a two-pointer array that hosts over-allocate.
    const std::size_t pointers = std::max<std::size_t>(events.size(), 2);
    // Five events need the header plus five pointers; none or one still gets the two pointers the
    // struct declares.
    std::vector<unsigned char> storage(offsetof(vst::VstEvents, events) + pointers * sizeof(vst::VstEvent*));
    auto* list = reinterpret_cast<vst::VstEvents*>(storage.data());
    // The slots point into this vector, so it must not grow once they are filled. List and events
    // live only until the dispatch returns.
    std::vector<vst::VstMidiEvent> copies = events;
    list->numEvents = static_cast<vst::VstInt32>(copies.size());
    list->reserved = 0;
    vst::VstEvent** slots = list->events;
    for (std::size_t i = 0; i < copies.size(); ++i) slots[i] = reinterpret_cast<vst::VstEvent*>(&copies[i]);
    return dispatch(vst::effProcessEvents, 0, 0, list);
}

ProcessResult TestHost::process(const std::vector<float>& left, const std::vector<float>& right,
                                std::span<const int> blockSizes) {
    const std::size_t frames = std::min(left.size(), right.size());
    // Samples the plug-in never writes keep the canary value, as does the whole result when there
    // is no plug-in or no block size.
    ProcessResult result{std::vector<float>(frames, kOutputCanary), std::vector<float>(frames, kOutputCanary)};
    if (!plugin || blockSizes.empty()) return result;

    // The plug-in may not write its inputs, but the interface passes them as
    // non-const, so it gets copies.
    std::vector<float> inLeft(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(frames));
    std::vector<float> inRight(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(frames));
    // With no positive size, done would never move and a loop waiting for all frames would not
    // end.
    const bool advances = std::any_of(blockSizes.begin(), blockSizes.end(), [](int size) { return size > 0; });
    std::size_t done = 0;
    // Blocks of size 0 are passed on as such (some hosts send them); a list
    // of nothing but such blocks is played once.
    for (std::size_t next = 0; advances ? done < frames : next < blockSizes.size(); ++next) {
        const int wanted = blockSizes[next % blockSizes.size()];
        const std::size_t length = std::min(static_cast<std::size_t>(std::max(wanted, 0)), frames - done);
        float* inputs[2] = {inLeft.data() + done, inRight.data() + done};
        float* outputs[2] = {result.left.data() + done, result.right.data() + done};
        processing = true;
        blockStart = sampleCount;
        plugin->processReplacing(plugin, inputs, outputs, static_cast<vst::VstInt32>(length));
        processing = false;
        ++blockCount;
        sampleCount += static_cast<long long>(length);
        // Events sent between blocks are thus placed relative to the start of the next block.
        blockStart = sampleCount;
        done += length;
    }
    return result;
}

// ---- callbacks ---------------------------------------------------------------

vst::VstIntPtr VST_CALLBACK TestHost::hostCallback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                                   vst::VstIntPtr value, void* ptr, float opt) {
    // An effect that isn't registered yet, such as the probe's when it automates from its entry
    // point, falls back to the host inside that entry point and is logged as not known. With no
    // host at all, only the version query gets a non-zero answer.
    TestHost* host = effect ? hostOf(effect) : nullptr;
    const bool known = host != nullptr;
    if (!host) host = hostInEntry;
    if (!host) return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
    return host->answer(known, opcode, index, value, ptr, opt);
}

vst::VstIntPtr TestHost::answer(bool effectKnown, vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value,
                                void* ptr, float opt) {
    // Held for the whole answer, so the log and the other records stay in step. No case here calls
    // back into the plug-in.
    std::lock_guard lock(recordMutex);
    callLog.push_back({opcode, index, value, opt, effectKnown});
    switch (opcode) {
        case vst::audioMasterAutomate:
            automated.push_back({index, opt});
            return 0;
        case vst::audioMasterVersion:
            return hostSettings.versionAnswer;
        case vst::audioMasterCurrentId:
            return 0;
        case vst::audioMasterProcessEvents:
            recordEvents(static_cast<const vst::VstEvents*>(ptr));
            return 1;
        case vst::audioMasterGetSampleRate:
            ++sampleRateAsked;
            return hostSettings.sampleRateAnswer;
        case vst::audioMasterGetBlockSize:
            return hostSettings.blockSizeAnswer;
        case vst::audioMasterGetCurrentProcessLevel:
            return processing ? 2 : 1;  // realtime : user interface
        case vst::audioMasterGetVendorString:
            copyAnswer(ptr, kHostVendor, vst::kVstMaxVendorStrLen);
            return 1;
        case vst::audioMasterGetProductString:
            copyAnswer(ptr, kHostProduct, vst::kVstMaxProductStrLen);
            return 1;
        case vst::audioMasterGetVendorVersion:
            return 1;
        case vst::audioMasterUpdateDisplay:
            ++displayUpdates;
            return 1;
        case vst::audioMasterBeginEdit:
            begun.push_back(index);
            return 1;
        case vst::audioMasterEndEdit:
            ended.push_back(index);
            return 1;
        default:
            return 0;  // audioMasterGetTime included: this host has no transport
    }
}

// Copies each event, because the memory belongs to the plug-in: the probe reuses a single note for
// every block. Null entries are skipped.
void TestHost::recordEvents(const vst::VstEvents* list) {
    if (!list) return;
    for (vst::VstInt32 i = 0; i < list->numEvents; ++i) {
        const vst::VstEvent* event = list->events[i];
        if (!event) continue;
        HostEvent copy{};
        copy.type = event->type;
        copy.byteSize = event->byteSize;
        copy.deltaFrames = event->deltaFrames;
        copy.flags = event->flags;
        copy.block = blockCount;
        // Position in the whole stream: an event at frame 2 of a block that starts at sample 10
        // gets 12.
        copy.position = blockStart + event->deltaFrames;
        std::memcpy(&copy.midi, event, sizeof copy.midi);
        received.push_back(copy);
    }
}

// The block and sample counters keep running, so events recorded later still carry positions
// counted from the first processed block.
void TestHost::clearRecords() {
    automated.clear();
    received.clear();
    callLog.clear();
    begun.clear();
    ended.clear();
    displayUpdates = 0;
    sampleRateAsked = 0;
}

}  // namespace testhost
