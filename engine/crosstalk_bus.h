// The crosstalk level that engines listening to the same drum kit share: 0
// when no strike is recent, else the level of the last one (an instance's own
// head hit, a side-stick's raw peak x 127, an incoming note's velocity). An
// engine is given its bus; instances on one bus suppress each other's weaker
// strikes, those on different buses never meet.
#pragma once

#include <atomic>

namespace engine {

class CrosstalkBus {
public:
    /// [any engine's audio thread] A lost or stale update only changes which
    /// weak strikes pass during one 80 ms window, so plain relaxed words do.
    int level() const { return strikeLevel.load(std::memory_order_relaxed); }
    void setLevel(int level) { strikeLevel.store(level, std::memory_order_relaxed); }

private:
    std::atomic<int> strikeLevel{0};
};

}  // namespace engine
