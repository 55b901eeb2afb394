#include "core/defaults_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "defaults/defaults_format.h"
#include "platform/files.h"

DefaultsStore::DefaultsStore(const std::string& appDataFolder) : base(appDataFolder) {
    folders = std::string(defaults::kVendorFolder) + "/" + defaults::kProductFolder;
}

DefaultsStore::~DefaultsStore() {
    {
        // Under the lock, so that no worker starts once it is set.
        std::lock_guard<std::mutex> lock(workerMutex);
        stopRequested.store(true, std::memory_order_release);
    }
    wake.release();
    if (worker.joinable()) worker.join();
    writeQueued();  // saves queued while no worker ran
}

// ---- reading ------------------------------------------------------------------

int defaultsParameterOf(std::string_view key) {
    for (int index : kDefaultsFileOrder)
        if (key == kParameterTable[static_cast<std::size_t>(index)].defaultsKey) return index;
    return -1;
}

void DefaultsStore::readAhead() {
    int state = readingState.load(std::memory_order_acquire);
    if (state == kTaken || !enabled()) return;
    // Only this thread writes the readings, and never the one published: the
    // audio thread may take that one at any moment.
    const int target = state == kReading0 ? 1 : 0;
    DefaultsReading& reading = readings[static_cast<std::size_t>(target)];

    platform::InputFile file(base.c_str(), folders.c_str(), defaults::kFileName);
    defaults::readSettings([&file](char* buffer, std::size_t size) { return file.read(buffer, size); },
                           defaultsParameterOf, reading);
    // Fails only when the audio thread took the earlier reading meanwhile.
    readingState.compare_exchange_strong(state, kReading0 + target, std::memory_order_acq_rel);
}

const DefaultsReading* DefaultsStore::takeReading() {
    int state = readingState.load(std::memory_order_acquire);
    while (state == kReading0 || state == kReading1) {
        if (readingState.compare_exchange_weak(state, kTaken, std::memory_order_acq_rel))
            return &readings[static_cast<std::size_t>(state - kReading0)];
    }
    return nullptr;
}

// ---- saving -------------------------------------------------------------------

bool DefaultsStore::post(const DefaultsRecord& record) {
    if (!enabled()) return false;
    const std::uint32_t next = posted.load(std::memory_order_relaxed);
    if (next - written.load(std::memory_order_acquire) >= kQueueLength) return false;
    queue[next % kQueueLength] = record;
    posted.store(next + 1, std::memory_order_release);
    wake.release();
    return true;
}

void DefaultsStore::startWorker() {
    if (!enabled()) return;
    std::lock_guard<std::mutex> lock(workerMutex);
    if (worker.joinable() || stopRequested.load(std::memory_order_relaxed)) return;
    try {
        worker = std::thread([this] { workerLoop(); });
    } catch (...) {
        // No thread: the queued saves are written by finish() or on destruction.
    }
}

void DefaultsStore::finish() {
    std::unique_lock<std::mutex> lock(workerMutex);
    if (!worker.joinable()) {
        writeQueued();  // the lock keeps a worker from starting meanwhile
        return;
    }
    lock.unlock();
    const std::uint32_t target = posted.load(std::memory_order_acquire);
    for (std::uint32_t done = written.load(std::memory_order_acquire); static_cast<std::int32_t>(done - target) < 0;
         done = written.load(std::memory_order_acquire))
        progress.acquire();  // a release left from an earlier save only makes the loop look again
}

void DefaultsStore::workerLoop() {
    for (;;) {
        wake.acquire();
        writeQueued();
        if (stopRequested.load(std::memory_order_acquire)) return;
    }
}

void DefaultsStore::writeQueued() {
    static const auto keys = [] {
        std::array<const char*, kDefaultsLineCount> k{};
        for (int line = 0; line < kDefaultsLineCount; ++line)
            k[static_cast<std::size_t>(line)] =
                kParameterTable[static_cast<std::size_t>(kDefaultsFileOrder[static_cast<std::size_t>(line)])]
                    .defaultsKey;
        return k;
    }();
    for (std::uint32_t next = written.load(std::memory_order_relaxed); next != posted.load(std::memory_order_acquire);
         ++next) {
        const DefaultsRecord& record = queue[next % kQueueLength];
        char text[4096];
        const std::size_t size =
            defaults::formatLines(keys.data(), record.data(), kDefaultsLineCount, text, sizeof text);
        if (size == 0 || !platform::replaceFile(base.c_str(), folders.c_str(), defaults::kFileName, text, size)) {
            std::fprintf(stderr, "Brannowick FREE: could not save the defaults file %s/%s/%s\n", base.c_str(),
                         folders.c_str(), defaults::kFileName);
            failed.fetch_add(1, std::memory_order_release);
        }
        written.store(next + 1, std::memory_order_release);
        progress.release();
    }
}
