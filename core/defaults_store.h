// The defaults file as the plug-in object uses it. The audio thread never
// touches the file: the file is read ahead on the host's user-interface thread
// into a fixed record that the audio thread takes whole, and a save hands the
// program's values to a worker thread of the instance that writes them. Both
// hand-overs are lock-free on the audio thread's side.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/parameter_table.h"
#include "defaults/defaults_reading.h"
#include "platform/semaphore.h"

using DefaultsReading = defaults::Reading;

/// The parameter a defaults-file key stands for; -1 for a key the file does not use.
int defaultsParameterOf(std::string_view key);

/// One save: the values of the file's lines, in file order.
using DefaultsRecord = std::array<float, kDefaultsLineCount>;

class DefaultsStore {
public:
    /// Saves still waiting for the worker at most; a further one is dropped.
    static constexpr std::uint32_t kQueueLength = 4;

    /// The file lives below `appDataFolder`; with an empty folder nothing is
    /// ever read or written.
    explicit DefaultsStore(const std::string& appDataFolder);
    /// Writes every save still queued, then stops and joins the worker.
    ~DefaultsStore();
    DefaultsStore(const DefaultsStore&) = delete;
    DefaultsStore& operator=(const DefaultsStore&) = delete;

    bool enabled() const { return !base.empty(); }

    /// [user-interface thread] Reads the file now. The reading replaces an
    /// earlier one until the audio thread has taken one; after that nothing is read.
    void readAhead();
    /// [any thread] A reading is made and not yet taken.
    bool hasReading() const {
        const int state = readingState.load(std::memory_order_acquire);
        return state == kReading0 || state == kReading1;
    }
    /// [audio thread] The latest reading, once in the life of the store; null
    /// when none was made or it has been taken.
    const DefaultsReading* takeReading();

    /// [audio thread] Queues one save and wakes the worker; no allocation, no
    /// lock, no file access. False when the queue is full and the save is dropped.
    bool post(const DefaultsRecord& record);
    /// [any thread but the audio thread] Starts the worker unless it runs.
    void startWorker();
    /// [any thread but the audio thread] Returns once every save queued so far
    /// is written; without a worker the calling thread writes them.
    void finish();
    /// [any thread] Saves that wrote nothing so far. Each is also reported on
    /// standard error, once, by the thread that tried it: the one message the
    /// plug-in writes.
    std::uint32_t failures() const { return failed.load(std::memory_order_acquire); }

private:
    enum : int { kNone, kReading0, kReading1, kTaken };

    /// Writes the queued saves in order; only one thread at a time consumes.
    void writeQueued();
    void workerLoop();

    std::string base;
    std::string folders;  // "Quarrybell/Brannowick"

    std::array<DefaultsReading, 2> readings;
    std::atomic<int> readingState{kNone};

    std::array<DefaultsRecord, kQueueLength> queue{};
    std::atomic<std::uint32_t> posted{0};   // written by the audio thread
    std::atomic<std::uint32_t> written{0};  // written by the consumer
    std::atomic<std::uint32_t> failed{0};   // written by the consumer
    platform::Semaphore wake;
    platform::Semaphore progress;  // released by the consumer after each save
    std::mutex workerMutex;        // never taken on the audio thread
    std::thread worker;
    std::atomic<bool> stopRequested{false};  // set under workerMutex
};
