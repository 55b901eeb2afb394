// A counting semaphore for a worker thread that sleeps until there is work.
// On Windows it is the system's semaphore: GCC 12's std::counting_semaphore
// there rests on an emulated atomic wait that can miss a release, leaving
// the waiter asleep for good.
#pragma once

#ifdef _WIN32

namespace platform {

class Semaphore {
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// Never blocks; a system call, no lock of ours.
    void release();
    void acquire();

private:
    void* handle;
};

}  // namespace platform

#else

#include <semaphore>

namespace platform {

class Semaphore {
public:
    void release() { semaphore.release(); }
    void acquire() { semaphore.acquire(); }

private:
    std::counting_semaphore<> semaphore{0};
};

}  // namespace platform

#endif
