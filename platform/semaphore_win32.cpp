#include "platform/semaphore.h"

#include <windows.h>

#include <climits>

namespace platform {

Semaphore::Semaphore() : handle(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)) {}

Semaphore::~Semaphore() {
    if (handle) CloseHandle(handle);
}

void Semaphore::release() {
    if (handle) ReleaseSemaphore(handle, 1, nullptr);
}

void Semaphore::acquire() {
    // Without a semaphore the waiter looks again a moment later.
    if (!handle || WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) Sleep(1);
}

}  // namespace platform
