// How parameter updates from other threads reach the panel. The kit may only
// be touched on the user-interface thread, yet the audio thread sends the
// indicator feed, learned values, the button returns and the reset
// re-application. Such an update is posted here without a lock, an allocation
// or a wait, and the user-interface thread takes it at its next idle.
//
// Every index has a latest-value slot and a pending bit, so each control ends
// up showing the last value sent for its index. The three stroke indices
// ("GUI HIT", "GUI SS", "GUI RST") also carry a sequence number: what the
// drum pad shows depends on their order, and replaying the latest of each in
// sequence order leaves it exactly as the whole sequence would.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

#include "params/parameters.h"

class UpdateMailbox {
public:
    static constexpr int kIndexCount = params::kReset + 1;  // "InL Scaler" to "Reset" reach the panel
    static constexpr int kFirstStroke = params::kGuiHit;
    static constexpr int kStrokeCount = params::kGuiReset - params::kGuiHit + 1;

    struct Stroke {
        int index;
        float value;
        uint32_t sequence;
    };

    /// [either thread] Posts the value for index 0..22; wait-free for every
    /// index but the stroke indices, whose slot takes a compare-and-swap loop
    /// that only another poster of the same index can make repeat.
    void post(int index, float value) {
        if (index < 0 || index >= kIndexCount) return;
        const auto i = static_cast<std::size_t>(index);
        if (isStroke(index)) {
            const uint32_t sequence = nextSequence.fetch_add(1, std::memory_order_relaxed) + 1;
            const uint64_t packed = uint64_t{sequence} << 32 | std::bit_cast<uint32_t>(value);
            std::atomic<uint64_t>& slot = strokes[i - kFirstStroke];
            uint64_t seen = slot.load(std::memory_order_relaxed);
            // A later sequence number already there stays.
            while (static_cast<int32_t>((seen >> 32) - sequence) < 0 &&
                   !slot.compare_exchange_weak(seen, packed, std::memory_order_release, std::memory_order_relaxed)) {
            }
        } else {
            latest[i].store(value, std::memory_order_relaxed);
        }
        pending.fetch_or(uint32_t{1} << index, std::memory_order_release);
    }

    /// [user-interface thread] Forgets everything posted so far.
    void clear() {
        pending.store(0, std::memory_order_relaxed);
        for (auto& slot : strokes) slot.store(0, std::memory_order_relaxed);
        appliedSequence = nextSequence.load(std::memory_order_relaxed);
    }

    /// [user-interface thread] Calls apply(index, value) for every index with
    /// a value not taken yet, in index order, then the stroke indices in the
    /// order they were posted.
    template <typename Apply>
    void take(Apply&& apply) {
        const uint32_t bits = pending.exchange(0, std::memory_order_acquire);
        if (bits == 0) return;
        for (int index = 0; index < kIndexCount; ++index) {
            if (isStroke(index) || !(bits & (uint32_t{1} << index))) continue;
            apply(index, latest[static_cast<std::size_t>(index)].load(std::memory_order_relaxed));
        }
        std::array<Stroke, kStrokeCount> due{};
        int count = 0;
        for (int k = 0; k < kStrokeCount; ++k) {
            const uint64_t packed = strokes[static_cast<std::size_t>(k)].load(std::memory_order_acquire);
            const auto sequence = static_cast<uint32_t>(packed >> 32);
            if (static_cast<int32_t>(sequence - appliedSequence) <= 0) continue;
            due[static_cast<std::size_t>(count++)] = {kFirstStroke + k,
                                                      std::bit_cast<float>(static_cast<uint32_t>(packed)), sequence};
        }
        // Three entries at most: a plain insertion sort by sequence number.
        for (int a = 1; a < count; ++a)
            for (int b = a; b > 0 && static_cast<int32_t>(due[static_cast<std::size_t>(b)].sequence -
                                                          due[static_cast<std::size_t>(b - 1)].sequence) < 0;
                 --b)
                std::swap(due[static_cast<std::size_t>(b)], due[static_cast<std::size_t>(b - 1)]);
        for (int k = 0; k < count; ++k) {
            const Stroke& stroke = due[static_cast<std::size_t>(k)];
            if (static_cast<int32_t>(stroke.sequence - appliedSequence) <= 0) continue;  // taken by a nested call
            appliedSequence = stroke.sequence;
            apply(stroke.index, stroke.value);
        }
    }

    static constexpr bool isStroke(int index) { return index >= kFirstStroke && index < kFirstStroke + kStrokeCount; }

private:
    std::array<std::atomic<float>, kIndexCount> latest{};
    // Sequence number in the high word, the value's bits in the low word.
    std::array<std::atomic<uint64_t>, kStrokeCount> strokes{};
    std::atomic<uint32_t> pending{0};
    std::atomic<uint32_t> nextSequence{0};
    uint32_t appliedSequence = 0;  // user-interface thread only
};
