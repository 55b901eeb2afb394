// The audio thread never touches the defaults file: every file-system call
// and allocation of this program is counted by the thread that makes it, and
// those of the audio thread must stay at zero through the defaults check and
// a save, with a gigabyte file at the file's place.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "defaults/defaults_format.h"
#include "engine/trigger_engine.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/common/counting_new.h"
#include "tests/unit/recording_host.h"

namespace {

// A plain enum, so that its values index the arrays directly; kCallKinds is their number and must
// stay last. A new kind also needs a name at the same position in kCallNames.
enum Call { kOpen, kRead, kWrite, kSync, kRename, kFolder, kUnlink, kStat, kClose, kAllocate, kLock, kCallKinds };
const char* const kCallNames[] = {"open",   "read",  "write", "fsync",    "rename", "mkdir",
                                  "unlink", "fstat", "close", "allocate", "lock"};

// Belongs to each thread separately and starts as false, so a thread counts as the audio thread
// only after it has said so itself.
thread_local bool onAudioThread = false;
// Zero from the start of the program, since the replaced functions may run before main does.
std::array<std::atomic<long>, kCallKinds> audioCalls{};
std::array<std::atomic<long>, kCallKinds> otherCalls{};
std::atomic<long long> bytesRead{0};

// This runs inside malloc, so it must not allocate or take a lock itself. Relaxed order is enough:
// these are bare counts, and the test reads them after joining the audio thread and finishing the
// saves.
void count(Call call) { (onAudioThread ? audioCalls : otherCalls)[call].fetch_add(1, std::memory_order_relaxed); }

template <typename Function>
Function following(const char* name) {
    // RTLD_NEXT searches the libraries after this program, so it finds the definition that the one
    // here hides. Looking the name up in the ordinary way would find the replacement again, which
    // would then call itself without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's entry points, replaced for this program: each counts, then
// calls the next definition (the C library's, or a sanitizer's).
extern "C" {

int open(const char* path, int flags, ...) {
    int mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, int);
        va_end(arguments);
    }
    // Counted before the call is made, here and in the functions below, so that a call that fails
    // counts as well.
    count(kOpen);
    // Looked up at the first call and kept, so later calls go straight through the pointer.
    static const auto next = following<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    int mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, int);
        va_end(arguments);
    }
    count(kOpen);
    static const auto next = following<int (*)(int, const char*, int, ...)>("openat");
    return next(folder, path, flags, mode);
}

ssize_t read(int handle, void* buffer, size_t size) {
    count(kRead);
    static const auto next = following<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t result = next(handle, buffer, size);
    // End of file gives 0 and an error gives -1, and neither may change the sum. The sum covers
    // all threads and all files, so a test has to compare two readings of it.
    if (result > 0) bytesRead.fetch_add(result, std::memory_order_relaxed);
    return result;
}

ssize_t write(int handle, const void* buffer, size_t size) {
    count(kWrite);
    static const auto next = following<ssize_t (*)(int, const void*, size_t)>("write");
    return next(handle, buffer, size);
}

int fsync(int handle) {
    count(kSync);
    static const auto next = following<int (*)(int)>("fsync");
    return next(handle);
}

// The C library's header declares this function as not throwing, and a definition must agree with
// that. open, read, write, fsync and close are thread cancellation points and are declared without
// it, which is why theirs differ.
int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    count(kRename);
    static const auto next = following<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromFolder, from, toFolder, to);
}

int rename(const char* from, const char* to) noexcept {
    count(kRename);
    static const auto next = following<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int mkdir(const char* path, mode_t mode) noexcept {
    count(kFolder);
    static const auto next = following<int (*)(const char*, mode_t)>("mkdir");
    return next(path, mode);
}

// Shares its counter with mkdir, as openat does with open and renameat with rename: the test asks
// what kind of work was done, not through which function.
int mkdirat(int folder, const char* path, mode_t mode) noexcept {
    count(kFolder);
    static const auto next = following<int (*)(int, const char*, mode_t)>("mkdirat");
    return next(folder, path, mode);
}

int unlinkat(int folder, const char* path, int flags) noexcept {
    count(kUnlink);
    static const auto next = following<int (*)(int, const char*, int)>("unlinkat");
    return next(folder, path, flags);
}

int fstat(int handle, struct stat* status) noexcept {
    count(kStat);
    static const auto next = following<int (*)(int, struct stat*)>("fstat");
    return next(handle, status);
}

int close(int handle) {
    count(kClose);
    static const auto next = following<int (*)(int)>("close");
    return next(handle);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers bring allocators and locks of their own; the plain build
// counts these too.
void* __libc_malloc(size_t size);
// The allocator is reached by these names and not through dlsym, because dlsym may allocate itself
// and would then come back into the replacement.
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void __libc_free(void* memory);

void* malloc(size_t size) noexcept {
    count(kAllocate);
    return __libc_malloc(size);
}
// The first parameter must not be called count, as that would hide the counting function.
void* calloc(size_t number, size_t size) noexcept {
    count(kAllocate);
    return __libc_calloc(number, size);
}
// Counts even when the block could be resized in place, since the caller cannot rely on that.
void* realloc(void* memory, size_t size) noexcept {
    count(kAllocate);
    return __libc_realloc(memory, size);
}
// Not counted, but it has to be replaced along with the other three so that memory goes back to
// the allocator it came from.
void free(void* memory) noexcept { __libc_free(memory); }

// Counts a lock that is free as well as a contended one: the audio thread may not take a lock even
// if it would get it at once.
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    count(kLock);
    static const auto next = following<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    return next(mutex);
}
#endif

}  // extern "C"

// Allocations through new count in every build.
void noteAllocation() noexcept { count(kAllocate); }

namespace {

// A host that allocates nothing when called.
vst::VstIntPtr VST_CALLBACK quietHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                                      float) {
    switch (opcode) {
        case vst::audioMasterVersion:
            return vst::kVstVersion;
        case vst::audioMasterGetSampleRate:
            // The test's block counts build on this rate: 48000 samples are one second.
            return 48000;
        default:
            return 0;
    }
}

// Copies the counters one by one, as atomics cannot be copied as an array. The result is one
// consistent picture only while no other thread is counting.
std::array<long, kCallKinds> snapshot(const std::array<std::atomic<long>, kCallKinds>& calls) {
    std::array<long, kCallKinds> values{};
    for (int i = 0; i < kCallKinds; ++i)
        values[static_cast<std::size_t>(i)] = calls[static_cast<std::size_t>(i)].load();
    return values;
}

TEST(DefaultsRealtime, AudioThreadMakesNoFileCallAllocationOrLockForTheCheckAndASave) {
    TemporaryFolder temp;
    const std::filesystem::path folder = temp.path() / defaults::kVendorFolder / defaults::kProductFolder;
    std::filesystem::create_directories(folder);
    {
        // The one setting stands at the very start and the rest of the gigabyte reads as NUL
        // bytes, so a reader that stops at its bound still finds the setting.
        const int handle = ::open((folder / defaults::kFileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(handle, 0);
        const std::string line = "hitCurve;0.75\r\n";
        ASSERT_EQ(::write(handle, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ASSERT_EQ(::ftruncate(handle, off_t{1} << 30), 0);  // a gigabyte, sparse
        ::close(handle);
    }

    VstTriggerPlugin plugin(quietHost, temp.path().string());
    // Preparing the file and building the plug-in may have read something already; the difference
    // isolates what resume reads.
    const long long readBefore = bytesRead.load();
    plugin.resume();  // reads the file ahead, on this thread
    const long long readAhead = bytesRead.load() - readBefore;
    // Shows that the reading does pass through the replaced read; otherwise the upper bound below
    // would hold for a count that never moved.
    EXPECT_GT(readAhead, 0);
    EXPECT_LE(readAhead, static_cast<long long>(defaults::kMaxFileBytes)) << "the read stops at the bound";

    constexpr int kBlock = 64;
    // The buffers are allocated here, on the test's own thread, so that the audio thread has
    // nothing left to allocate.
    std::vector<float> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    const auto processOnAudioThread = [&](int blocks) {
        std::thread audio([&] {
            // Set inside the new thread and cleared before it ends, so that the work of starting
            // and ending a thread is not charged to the audio processing between the two.
            onAudioThread = true;
            for (int i = 0; i < blocks; ++i) plugin.processReplacing(inputs, outputs, kBlock);
            onAudioThread = false;
        });
        audio.join();
    };

    // Taken after resume, so the calls made for reading ahead cannot satisfy the expectations
    // about the save at the end.
    const auto before = snapshot(otherCalls);
    // 2048 / 64 = 32 blocks.
    processOnAudioThread(2048 / kBlock);  // the defaults check
    EXPECT_EQ(plugin.getParameter(kHitCurve), 0.75f) << "the file read ahead was applied";
    plugin.getCore().userChange(kSaveDefault, 1.0f);  // the editor's click
    // 48000 / 64 = 750 blocks, one second at the host's rate. The 900 ms of the button are 43200
    // samples, so it goes off within this run.
    processOnAudioThread(48000 / kBlock);             // the save, and the button off after 900 ms
    plugin.finishSaves();
    EXPECT_EQ(plugin.getParameter(kSaveDefault), 0.0f);
    // Must come after finishSaves, or the writer's thread could still be busy and its last calls
    // would be missing.
    const auto after = snapshot(otherCalls);

    // These counters are never reset, so the expectation covers both runs on the audio thread.
    const auto audio = snapshot(audioCalls);
    for (int call = 0; call < kCallKinds; ++call)
        EXPECT_EQ(audio[static_cast<std::size_t>(call)], 0) << kCallNames[call] << " on the audio thread";
    // The writer's thread did the save and this thread started it, so the
    // counting sees calls of every kind elsewhere.
    for (Call call : {kOpen, kWrite, kSync, kRename, kClose, kAllocate})
        EXPECT_GT(after[call], before[call]) << kCallNames[call] << " off the audio thread";
}

}  // namespace
