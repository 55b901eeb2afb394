// Changes from the host's other threads on their way to the audio thread: a
// bounded queue of fixed slots (each with its own sequence number), lock-free
// for any number of producers and wait-free for the one consumer. Nothing is
// allocated after construction.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

template <typename T, std::size_t Capacity>
class ChangeQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    ChangeQueue() {
        for (std::size_t i = 0; i < Capacity; ++i) cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    /// [any thread] False when the queue is full: the change is not queued.
    bool push(const T& value) {
        std::size_t position = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[position & (Capacity - 1)];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto difference = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
            if (difference == 0) {
                if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = tail.load(std::memory_order_relaxed);
            }
        }
    }

    /// [the consumer's thread] The oldest change, if any is complete.
    bool pop(T& value) {
        const std::size_t position = head.load(std::memory_order_relaxed);
        Cell& cell = cells[position & (Capacity - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != position + 1) return false;
        value = cell.value;
        cell.sequence.store(position + Capacity, std::memory_order_release);
        head.store(position + 1, std::memory_order_relaxed);
        return true;
    }

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        T value;
    };
    std::array<Cell, Capacity> cells;
    std::atomic<std::size_t> tail{0};
    // The consumer's own; atomic only because the consumer may move to
    // another thread (the host's, while it is suspended).
    std::atomic<std::size_t> head{0};
};
