#include "converter/take_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace converter {

namespace {

/// Blocks the signals the program handles on the calling thread for good.
void holdProgramSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

struct Outcome {
    bool finished = false;
    int status = 1;
    std::string report;
    std::string failure;
};

}  // namespace

void runOnThreads(std::size_t count, int limit, const PoolTask& task, const PoolResult& result) {
    std::vector<Outcome> outcomes(count);
    std::mutex lock;
    std::condition_variable ended;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            Outcome outcome;
            try {
                outcome.status = task(index, outcome.report);
            } catch (const std::exception& error) {
                outcome.status = 1;
                outcome.failure = error.what();
            } catch (...) {
                outcome.status = 1;
                outcome.failure = "conversion ended abnormally";
            }
            outcome.finished = true;
            {
                const std::lock_guard held(lock);
                outcomes[index] = std::move(outcome);
            }
            ended.notify_one();
        }
    };

    const std::size_t threads = std::min(count, static_cast<std::size_t>(std::max(1, limit)));
    std::vector<std::jthread> workers;  // joined however this function is left
    // The calling thread never holds the signals: one that comes while the
    // workers start finds it.
    for (std::size_t i = 0; i < threads; ++i) try {
            workers.emplace_back([&work] {
                holdProgramSignals();
                work();
            });
        } catch (const std::system_error&) {
            break;  // fewer threads do the same work
        }
    if (workers.empty()) work();

    for (std::size_t reported = 0; reported < count; ++reported) {
        Outcome outcome;
        {
            std::unique_lock held(lock);
            ended.wait(held, [&] { return outcomes[reported].finished; });
            outcome = std::move(outcomes[reported]);
        }
        result(reported, outcome.status, outcome.report, outcome.failure);
    }
}

}  // namespace converter
