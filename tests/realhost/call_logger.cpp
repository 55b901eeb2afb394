// A VST 2.4 library that stands between a host and a real plug-in and writes
// down every call that passes, so that what a host really does with the
// plug-in can be read afterwards: every dispatcher, processReplacing,
// setParameter and getParameter call of the host and every callback of the
// plug-in, each with the calling thread and the time.
//
// The plug-in to load and the log to write come from the environment:
//   BRANNOWICK_LOGGED_PLUGIN  path of the real plug-in library
//   BRANNOWICK_CALL_LOG       path of the log (appended; several processes may
//   share it)
//
// One line per call, tab-separated:
//   <microseconds since load> <pid>:<thread number> <thread name> <direction>
//   <call> <fields...>
// direction is "host>" for a call of the host into the plug-in and "<plug" for
// a callback of the plug-in into the host. processReplacing lines carry the
// block size and the number of samples the instance had processed before it;
// host-bound MIDI lists carry each event's frame and bytes.
//
// The shim keeps the plug-in's identity (its effect record is a copy of the
// real one), so a host scans and stores it as the plug-in itself.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vst/aeffect.h"

namespace {

using Entry = vst::AEffect* (*)(vst::HostCallback);

struct Wrapper {
    // First, so that the record the host holds leads back to its wrapper.
    vst::AEffect outer{};  // what the host sees
    vst::AEffect* inner = nullptr;
    vst::HostCallback host = nullptr;
    long long processed = 0;
    int number = 0;
};

constexpr int kMaxWrappers = 64;
std::mutex tableMutex;
Wrapper* wrappers[kMaxWrappers] = {};
std::atomic<int> wrapperCount{0};
// The plug-in calls the host from inside its entry point, before the host
// knows any effect record: such calls belong to the wrapper being created.
thread_local Wrapper* creating = nullptr;

std::mutex logMutex;
std::FILE* logFile = nullptr;
const auto loadTime = std::chrono::steady_clock::now();
std::atomic<int> threadCount{0};
thread_local int threadNumber = 0;

void logLine(const char* format, ...) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (!logFile) {
        const char* path = std::getenv("BRANNOWICK_CALL_LOG");
        if (!path) return;
        logFile = std::fopen(path, "a");
        if (!logFile) return;
    }
    if (threadNumber == 0) threadNumber = ++threadCount;
    char name[32] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - loadTime).count();
    std::fprintf(logFile, "%lld\t%d:%d\t%s\t", static_cast<long long>(micros), static_cast<int>(getpid()), threadNumber,
                 name);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(logFile, format, arguments);
    va_end(arguments);
    std::fputc('\n', logFile);
    std::fflush(logFile);
}

// The host's effect record is the first member of its wrapper.
Wrapper* fromOuter(vst::AEffect* effect) { return reinterpret_cast<Wrapper*>(effect); }

Wrapper* fromInner(vst::AEffect* inner) {
    if (creating) return creating;
    std::lock_guard<std::mutex> lock(tableMutex);
    for (int i = 0; i < wrapperCount; ++i)
        if (wrappers[i] && wrappers[i]->inner == inner) return wrappers[i];
    return nullptr;
}

void logEvents(int number, const char* what, const vst::VstEvents* events) {
    if (!events) {
        logLine("%s\t#%d\tnull", what, number);
        return;
    }
    char text[4096];
    int used = std::snprintf(text, sizeof text, "n=%d", events->numEvents);
    for (int i = 0; i < events->numEvents && used < static_cast<int>(sizeof text) - 64; ++i) {
        const vst::VstEvent* event = events->events[i];
        if (event->type == vst::kVstMidiType) {
            const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
            used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), " [%d:%02x %d %d]",
                                  midi->deltaFrames, static_cast<unsigned char>(midi->midiData[0]),
                                  static_cast<unsigned char>(midi->midiData[1]),
                                  static_cast<unsigned char>(midi->midiData[2]));
        } else {
            used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), " [type %d]", event->type);
        }
    }
    logLine("%s\t#%d\t%s", what, number, text);
}

vst::VstIntPtr VST_CALLBACK hostShim(vst::AEffect* inner, vst::VstInt32 opcode, vst::VstInt32 index,
                                     vst::VstIntPtr value, void* ptr, float opt) {
    Wrapper* wrapper = inner ? fromInner(inner) : creating;
    vst::HostCallback host = wrapper ? wrapper->host : nullptr;
    if (!host) return 0;
    vst::AEffect* outer = (wrapper && wrapper->inner) ? &wrapper->outer : nullptr;
    const int number = wrapper ? wrapper->number : 0;
    if (opcode == vst::audioMasterProcessEvents)
        logEvents(number, "<plug\tprocessEvents", static_cast<vst::VstEvents*>(ptr));
    const vst::VstIntPtr result = host(outer, opcode, index, value, ptr, opt);
    if (opcode != vst::audioMasterProcessEvents)
        logLine("<plug\tcallback\t#%d\top=%d\tindex=%d\tvalue=%lld\topt=%.9g\t-> %lld", number, opcode, index,
                static_cast<long long>(value), static_cast<double>(opt), static_cast<long long>(result));
    return result;
}

vst::VstIntPtr VST_CALLBACK dispatchShim(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                         vst::VstIntPtr value, void* ptr, float opt) {
    Wrapper* wrapper = fromOuter(effect);
    if (!wrapper) return 0;
    vst::AEffect* inner = wrapper->inner;
    const int number = wrapper->number;
    if (opcode == vst::effProcessEvents)
        logEvents(number, "host>\tprocessEvents", static_cast<vst::VstEvents*>(ptr));
    else if (opcode != vst::effEditIdle && opcode != vst::effIdle)
        logLine("host>\tdispatch\t#%d\top=%d\tindex=%d\tvalue=%lld\topt=%.9g", number, opcode, index,
                static_cast<long long>(value), static_cast<double>(opt));
    const vst::VstIntPtr result = inner->dispatcher(inner, opcode, index, value, ptr, opt);
    if (opcode == vst::effClose) {
        logLine("host>\tclosed\t#%d", number);
        std::lock_guard<std::mutex> lock(tableMutex);
        for (Wrapper*& slot : wrappers)
            if (slot == wrapper) slot = nullptr;
        delete wrapper;
        return result;
    }
    if (opcode == vst::effGetParamDisplay || opcode == vst::effGetParamName || opcode == vst::effGetProgramName)
        logLine("host>\treturned\t#%d\top=%d\tindex=%d\t\"%s\"", number, opcode, index, static_cast<char*>(ptr));
    return result;
}

void VST_CALLBACK processShim(vst::AEffect* effect, float** inputs, float** outputs, vst::VstInt32 frames) {
    Wrapper* wrapper = fromOuter(effect);
    bool silent = true;
    for (vst::VstInt32 channel = 0; channel < wrapper->inner->numInputs && silent; ++channel)
        for (vst::VstInt32 i = 0; i < frames && silent; ++i) silent = inputs[channel][i] == 0.0f;
    logLine("host>\tprocessReplacing\t#%d\tframes=%d\tbefore=%lld\t%s", wrapper->number, frames, wrapper->processed,
            silent ? "silent" : "signal");
    wrapper->inner->processReplacing(wrapper->inner, inputs, outputs, frames);
    wrapper->processed += frames;
}

void VST_CALLBACK setParameterShim(vst::AEffect* effect, vst::VstInt32 index, float value) {
    Wrapper* wrapper = fromOuter(effect);
    logLine("host>\tsetParameter\t#%d\tindex=%d\tvalue=%.9g\tprocessed=%lld", wrapper->number, index,
            static_cast<double>(value), wrapper->processed);
    wrapper->inner->setParameter(wrapper->inner, index, value);
}

float VST_CALLBACK getParameterShim(vst::AEffect* effect, vst::VstInt32 index) {
    Wrapper* wrapper = fromOuter(effect);
    const float value = wrapper->inner->getParameter(wrapper->inner, index);
    logLine("host>\tgetParameter\t#%d\tindex=%d\t-> %.9g", wrapper->number, index, static_cast<double>(value));
    return value;
}

vst::AEffect* create(vst::HostCallback host) {
    const char* path = std::getenv("BRANNOWICK_LOGGED_PLUGIN");
    if (!host || !path) return nullptr;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    if (!entry) return nullptr;

    auto* wrapper = new Wrapper;
    wrapper->host = host;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        wrapper->number = wrapperCount;
        if (wrapperCount < kMaxWrappers) wrappers[wrapperCount++] = wrapper;
    }
    logLine("host>\tcreate\t#%d\t%s", wrapper->number, path);
    creating = wrapper;
    vst::AEffect* inner = entry(hostShim);
    creating = nullptr;
    if (!inner) {
        logLine("host>\tcreate failed\t#%d", wrapper->number);
        return nullptr;
    }
    wrapper->inner = inner;
    wrapper->outer = *inner;
    wrapper->outer.dispatcher = dispatchShim;
    wrapper->outer.setParameter = setParameterShim;
    wrapper->outer.getParameter = getParameterShim;
    wrapper->outer.processReplacing = processShim;
    wrapper->outer.processDoubleReplacing = nullptr;
    wrapper->outer.process = nullptr;
    wrapper->outer.object = nullptr;
    wrapper->outer.user = nullptr;
    return &wrapper->outer;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::HostCallback host) { return create(host); }

__attribute__((visibility("default"))) vst::AEffect* legacyMain(vst::HostCallback host) __asm__("main");
vst::AEffect* legacyMain(vst::HostCallback host) { return create(host); }
}
