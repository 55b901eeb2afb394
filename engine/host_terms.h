// The engine's own names for what it tells its host about. The plug-in binds
// each to one of its parameters or duties; the engine knows no parameter
// indices, programs or files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

/// A value the calibration learns, reported in the engine's own units.
enum class Learned : std::uint8_t {
    InputGain,       // gain factor
    SideStickGain,   // gain factor of the side-stick scaler
    ShortSideStick,  // ms, the side-stick window's lower end
    LongSideStick,   // ms, its upper end
    NoiseThreshold,  // raw level
    HitDecay,        // the retrigger mask's exponent per ms
    ScanCycles,      // half-waves
    RingLimit,       // ringing over the strike peak
};
inline constexpr std::size_t kLearnedCount = 8;

/// What the engine shows in the editor.
enum class Indicator : std::uint8_t {
    HitFlash,        // a head-hit note, its velocity / 127
    SideStickFlash,  // a side-stick note
    StrokeClear,     // 0.0: the last strike ended 80 ms ago
    Meter,           // the gained input level
    ClipLamp,        // 1.0 on, 0.0 off; the host records it too
    SaveButton,      // 0.0: "Save Default" is off again
    ResetButton,     // 0.0: "Reset" is off again
};
inline constexpr std::size_t kIndicatorCount = 7;

/// A command the engine has reached in its sample loop, for the plug-in to
/// carry out its part of it there.
enum class Command : std::uint8_t {
    Reset,          // the engine has just restored its start values
    DefaultsCheck,  // the one-shot defaults check is due (about 1000 idle samples in)
    SaveDefaults,   // "Save Default": the current settings are to be written, once per request
};

}  // namespace engine
