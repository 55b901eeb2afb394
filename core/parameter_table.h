// The 31 parameters in one table: what the host sees, how a normalised value
// becomes an engine setting, what is read back, where a program stores it and
// which defaults-file key carries it.
#pragma once

#include <array>
#include <cstdint>

#include "core/parameter_ids.h"
#include "engine/engine_state.h"
#include "engine/host_terms.h"
#include "params/parameters.h"

class TriggerCore;

/// Where a setting lives in the engine: its value in the engine's units
/// (gain factor, ms, velocity, note, raw level) is stored into and loaded from
/// `engine::Settings` here; the conversion to and from normalised values is
/// the declaration's (params/parameters.h).
struct PlainMapping {
    void (*store)(engine::Settings&, double plain);
    double (*load)(const engine::Settings&);
};

using DisplayKind = params::Text;

/// A parameter's behaviour in the plug-in beside what its declaration says,
/// which each row copies.
struct ParameterRow {
    const char* name;   // nullptr: nothing is written
    const char* label;  // nullptr: nothing is written
    DisplayKind display;
    int slot;                 // program slot, -1 when not stored
    float init;               // value of a new program (stored rows only)
    const char* defaultsKey;  // key in the defaults file, nullptr when not saved
    int defaultsLine;         // 1-based line in the defaults file, 0 when not saved
    void (*apply)(TriggerCore&, float v);
    float (*readBack)(TriggerCore&);
    double (*shown)(TriggerCore&);  // the value the display text shows
    const PlainMapping* plain;      // nullptr for commands, the latch and the indicator channels
};

constexpr int kDefaultsLineCount = params::kDefaultsLineCount;
constexpr int kProgramSlots = params::kProgramSlotCount;

extern const std::array<ParameterRow, kParameterCount> kParameterTable;

/// Parameter indices in defaults-file line order.
inline constexpr const std::array<int, kDefaultsLineCount>& kDefaultsFileOrder = params::kDefaultsFileOrder;

/// Parameter index stored in each program slot.
inline constexpr const std::array<int, kProgramSlots>& kSlotParameter = params::kSlotParameter;

/// Rounds to float, saturating at the largest finite float instead of
/// overflowing to infinity: a huge but finite value stays finite.
float roundSaturated(double x);

/// The pitch name of a note number, padded to three characters ("D  ", "C# ").
const char* noteName(std::int32_t note);

/// A value in the engine's units as the normalised value of parameter
/// `index` (0.0 for an index that is not a setting).
float normalisedFromPlain(int index, double plain);

/// Sets the engine setting of parameter `index` from a normalised value, and
/// nothing else (no program slot, no pair rule, no calibration start); false
/// when the index is not a setting.
bool storeSetting(engine::Settings& settings, int index, float value);

/// The parameter behind each value the engine learns, in `engine::Learned` order.
inline constexpr std::array<int, engine::kLearnedCount> kLearnedParameter = {
    kInputScaler, kSsScaler, kShortSs, kLongSs, kNoiseThreshold, kHitDecay, kScanTime, kRingLimit};
/// The parameter behind each indicator the engine drives, in `engine::Indicator` order.
inline constexpr std::array<int, engine::kIndicatorCount> kIndicatorParameter = {
    kGuiHit, kGuiSs, kGuiReset, kGuiVu, kGuiClip, kSaveDefault, kReset};

constexpr int parameterOf(engine::Learned value) { return kLearnedParameter[static_cast<std::size_t>(value)]; }
constexpr int parameterOf(engine::Indicator indicator) {
    return kIndicatorParameter[static_cast<std::size_t>(indicator)];
}
