// The LV2 instance opens the defaults file only on the host's worker thread:
// every open of this program is counted by where it is made, and neither the
// instantiation nor run() (and the worker's answer, on the audio thread) may
// make one through the defaults check and a save.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/lv2/instance_rig.h"

namespace {

enum Place { kElsewhere, kInstantiation, kAudioThread, kPlaces };
thread_local Place place = kElsewhere;
std::atomic<long> opens[kPlaces] = {};

template <typename Function>
Function following(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int modeOf(int flags, va_list arguments) { return flags & (O_CREAT | O_TMPFILE) ? va_arg(arguments, int) : 0; }

}  // namespace

// The C library's entry points, replaced for this program: each counts, then
// calls the next definition (the C library's, or a sanitizer's).
extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = modeOf(flags, arguments);
    va_end(arguments);
    opens[place].fetch_add(1, std::memory_order_relaxed);
    static const auto next = following<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = modeOf(flags, arguments);
    va_end(arguments);
    opens[place].fetch_add(1, std::memory_order_relaxed);
    static const auto next = following<int (*)(int, const char*, int, ...)>("openat");
    return next(folder, path, flags, mode);
}

}  // extern "C"

namespace {

using namespace lv2rig;

/// The host's worker: a thread of its own that runs the jobs in order and
/// queues each answer for the audio thread.
class WorkerThread {
public:
    explicit WorkerThread(Lv2Plugin& plugin) : plugin(plugin), thread([this] { loop(); }) {}
    ~WorkerThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void post(std::vector<std::vector<std::uint8_t>> newJobs) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& job : newJobs) jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }
    /// Waits until every job posted is done.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return jobs.empty() && !busy; });
    }
    /// [audio thread] The answers so far, to the plug-in.
    void deliver() {
        std::deque<std::vector<std::uint8_t>> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.swap(answers);
        }
        for (auto& answer : ready) plugin.workResponse(static_cast<std::uint32_t>(answer.size()), answer.data());
    }

private:
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
        auto* self = static_cast<WorkerThread*>(h);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->answers.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            std::vector<std::uint8_t> job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            plugin.work(respond, this, static_cast<std::uint32_t>(job.size()), job.data());
            lock.lock();
            busy = false;
            done.notify_all();
        }
    }

    Lv2Plugin& plugin;
    std::mutex mutex;
    std::condition_variable wake, done;
    std::deque<std::vector<std::uint8_t>> jobs, answers;
    bool busy = false, stopping = false;
    std::thread thread;
};

}  // namespace

TEST(Lv2FileCalls, OnlyTheWorkerOpensTheDefaultsFileForTheCheckAndASave) {
    DefaultsFolder folder("calls");
    folder.writeHitCurve("0.250000");
    place = kInstantiation;
    Rig rig(folder.path.string(), Worker::Later);
    place = kElsewhere;
    ASSERT_TRUE(rig.plugin);
    WorkerThread worker(*rig.plugin);
    auto block = [&](const std::string& command = "") {
        place = kAudioThread;
        worker.deliver();
        rig.run(command);
        place = kElsewhere;
        worker.post(rig.takeJobs());
        worker.drain();  // a prompt worker: its answers come before the next block
    };
    for (int b = 0; b < 40 && rig.core().getParameter(params::kDefaultsLatch) == 0.0f; ++b) block();
    ASSERT_EQ(rig.core().getParameter(params::kDefaultsLatch), 1.0f);
    EXPECT_EQ(rig.core().getParameter(params::kHitCurve), 0.25f) << "the file, as the worker read it";
    const long readingOpens = opens[kElsewhere].load();
    EXPECT_GT(readingOpens, 0) << "the worker opened the file";

    rig.core().setParameter(params::kHitCurve, 0.5f);
    block("SaveDefault");
    for (int b = 0; b < 5; ++b) block();
    std::ifstream in(folder.path / "Quarrybell" / "Brannowick" / "BrannowickFree.dat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("hitCurve;0.500000"), std::string::npos) << "the worker wrote the save";
    EXPECT_GT(opens[kElsewhere].load(), readingOpens);

    EXPECT_EQ(opens[kInstantiation].load(), 0) << "nothing opened when the instance was made";
    EXPECT_EQ(opens[kAudioThread].load(), 0) << "nothing opened in run() or the worker's answer";
}
