// Events whose time lies beyond the current sample: note-offs 50 ms ahead,
// forwarded events with a later deltaFrames. Kept in time order (equal times in
// the order they were made) in a fixed ring, so the audio thread never allocates.
#pragma once

#include <array>
#include <cstdint>

#include "engine/midi_event.h"

namespace engine {

class PendingEvents {
public:
    static constexpr int kCapacity = 512;  // a power of two

    struct Entry {
        std::int64_t time;  // absolute frame: block start + deltaFrames
        MidiEvent event;
    };

    bool empty() const noexcept { return count_ == 0; }
    bool full() const noexcept { return count_ == kCapacity; }
    int size() const noexcept { return count_; }
    const Entry& front() const noexcept { return entries_[head_]; }
    void popFront() noexcept {
        head_ = (head_ + 1) & kMask;
        --count_;
    }
    void clear() noexcept { head_ = count_ = 0; }

    /// Inserts after every entry of an equal or earlier time; false when full.
    /// Most insertions land at the back (note-offs share one delay), so the
    /// shift is short.
    bool push(std::int64_t time, const MidiEvent& event) noexcept {
        if (full()) return false;
        int position = count_;
        while (position > 0 && at(position - 1).time > time) {
            at(position) = at(position - 1);
            --position;
        }
        at(position) = Entry{time, event};
        ++count_;
        return true;
    }

private:
    static constexpr int kMask = kCapacity - 1;
    static_assert((kCapacity & kMask) == 0);
    Entry& at(int offset) noexcept { return entries_[(head_ + offset) & kMask]; }

    std::array<Entry, kCapacity> entries_{};
    int head_ = 0;
    int count_ = 0;
};

}  // namespace engine
