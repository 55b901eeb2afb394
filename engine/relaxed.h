// A value that two threads touch: the user-interface thread writes settings
// while the audio thread reads them (and the audio thread writes learned values
// back). Each access is a whole-word relaxed atomic, so no lock is needed and
// no access is a data race; the wrapper keeps the arithmetic readable.
#pragma once

#include <atomic>

namespace engine {

template <typename T>
class Relaxed {
public:
    constexpr Relaxed() noexcept : value_{} {}
    constexpr Relaxed(T initial) noexcept : value_(initial) {}  // NOLINT: implicit by design
    Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}
    Relaxed& operator=(const Relaxed& other) noexcept {
        store(other.load());
        return *this;
    }
    Relaxed& operator=(T value) noexcept {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }  // NOLINT: implicit by design

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

private:
    static_assert(std::atomic<T>::is_always_lock_free);
    std::atomic<T> value_;
};

}  // namespace engine
