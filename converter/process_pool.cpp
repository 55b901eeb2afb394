#include "converter/process_pool.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <vector>

#include "converter/outputs.h"

namespace converter {

namespace {

/// The running workers as the signal handler sees them: one slot per place
/// in the pool, each with the worker's process id (0 when free) and its
/// register of temporary files, which lies in memory shared with the worker.
std::atomic<pid_t>* workerIds = nullptr;
TemporaryRegister* workerRegisters = nullptr;
std::atomic<int> workerSlots{0};

static_assert(std::atomic<pid_t>::is_always_lock_free);

/// Blocks the signals the program handles for the life of the object.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { release(); }
    void release() {
        if (released) return;
        released = true;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t previous{};
    bool released = false;
};

void reap(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void writeAll(int descriptor, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

void stopWorkers(int signal) {
    const int slots = workerSlots.load();
    for (int slot = 0; slot < slots; ++slot)
        if (const pid_t pid = workerIds[slot].load(); pid > 0) ::kill(pid, signal);
    for (int slot = 0; slot < slots; ++slot) {
        const pid_t pid = workerIds[slot].exchange(0);
        if (pid <= 0) continue;
        int status = 0;
        reap(pid, status);
        removeTemporaryFiles(workerRegisters[slot]);
    }
}

void runInProcesses(std::size_t count, int limit, const PoolTask& task, const PoolResult& result) {
    struct Job {
        pid_t pid = -1;
        int fd = -1;
        int slot = -1;
        std::string report;
        bool finished = false;
        int status = 1;
        std::string failure;
    };
    std::vector<Job> jobs(count);
    const int slots = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, limit))));
    std::vector<std::atomic<pid_t>> ids(static_cast<std::size_t>(slots));
    const std::size_t sharedSize = sizeof(TemporaryRegister) * static_cast<std::size_t>(slots);
    void* shared = mmap(nullptr, sharedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::bad_alloc();
    auto* registers = static_cast<TemporaryRegister*>(shared);
    for (int slot = 0; slot < slots; ++slot) new (&registers[slot]) TemporaryRegister();
    {
        SignalsHeld held;
        workerIds = ids.data();
        workerRegisters = registers;
        workerSlots.store(slots);
    }
    std::vector<int> freeSlots;
    for (int slot = slots - 1; slot >= 0; --slot) freeSlots.push_back(slot);
    const pid_t parent = getpid();
    std::size_t started = 0, reported = 0;
    while (reported < jobs.size()) {
        while (!freeSlots.empty() && started < jobs.size()) {
            Job& job = jobs[started];
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0) {
                job.failure = std::string("cannot start: ") + std::strerror(errno);
                job.finished = true;
                ++started;
                continue;
            }
            const int slot = freeSlots.back();
            SignalsHeld held;  // the handler sees every worker that runs
            const pid_t pid = fork();
            if (pid == 0) {
                // A worker: it ends with its parent, and stops nobody else.
                workerSlots.store(0);
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != parent) _exit(1);
                registerTemporariesIn(registers[slot]);
                held.release();
                ::close(pipeEnds[0]);
                int status = 1;
                std::string report;
                try {
                    status = task(started, report);
                } catch (...) {
                    // Nothing may unwind into the parent's loop in this copy of it.
                    status = 1;
                }
                writeAll(pipeEnds[1], report);
                _exit(status);
            }
            ::close(pipeEnds[1]);
            if (pid < 0) {
                ::close(pipeEnds[0]);
                job.failure = std::string("cannot start: ") + std::strerror(errno);
                job.finished = true;
            } else {
                freeSlots.pop_back();
                ids[static_cast<std::size_t>(slot)].store(pid);
                job.pid = pid;
                job.fd = pipeEnds[0];
                job.slot = slot;
            }
            ++started;
        }
        std::vector<pollfd> watched;
        std::vector<std::size_t> owners;
        for (std::size_t i = 0; i < jobs.size(); ++i)
            if (jobs[i].fd >= 0) {
                watched.push_back(pollfd{jobs[i].fd, POLLIN, 0});
                owners.push_back(i);
            }
        if (!watched.empty() && poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t w = 0; w < watched.size(); ++w) {
            if (!(watched[w].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Job& job = jobs[owners[w]];
            char buffer[4096];
            const ssize_t got = ::read(job.fd, buffer, sizeof buffer);
            if (got > 0) {
                job.report.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            ::close(job.fd);
            job.fd = -1;
            // The worker has closed its end: it is done or gone. Its slot is
            // freed before it is reaped, so that the handler never signals a
            // reused process id.
            ids[static_cast<std::size_t>(job.slot)].store(0);
            int status = 0;
            reap(job.pid, status);
            job.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            if (!WIFEXITED(status)) {
                job.failure = "conversion ended abnormally";
                if (WIFSIGNALED(status)) job.failure += std::string(" (") + strsignal(WTERMSIG(status)) + ")";
                removeTemporaryFiles(registers[job.slot]);
            }
            freeSlots.push_back(job.slot);
            job.finished = true;
        }
        while (reported < jobs.size() && jobs[reported].finished) {
            result(reported, jobs[reported].status, jobs[reported].report, jobs[reported].failure);
            ++reported;
        }
    }
    {
        SignalsHeld held;
        workerSlots.store(0);
        workerIds = nullptr;
        workerRegisters = nullptr;
    }
    munmap(shared, sharedSize);
}

}  // namespace converter
