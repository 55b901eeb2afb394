// What the LV2 build shows a host, made from the one parameter declaration:
// its URIs, its ports and which parameters it offers as LV2 parameters. The
// bundle's Turtle files are generated from this at build time, and the
// plug-in and its UI read the same table, so the three cannot disagree.
#pragma once

#include <array>
#include <cstdint>

#include "params/parameters.h"

namespace lv2build {

inline constexpr const char* kPluginUri = "urn:quarrybell:brannowick-free";
inline constexpr const char* kUiUri = "urn:quarrybell:brannowick-free#ui";
/// A parameter's property URI is this followed by its symbol.
inline constexpr const char* kPropertyPrefix = "urn:quarrybell:brannowick-free#";

// The plug-in's own properties and message types (prefix + name).
inline constexpr const char* kStateVersionName = "state_version";
inline constexpr const char* kProgramsName = "programs";
inline constexpr const char* kProgramNamesName = "program_names";
inline constexpr const char* kCurrentProgramName = "current_program";
inline constexpr const char* kDefaultsLatchName = "defaults_latch";
/// The commands a UI sends (objects of these types, with no body).
inline constexpr const char* kSaveDefaultCommand = "SaveDefault";
inline constexpr const char* kResetCommand = "Reset";
/// A change the user made on the panel: an object of this type with
/// patch:property and patch:value as a patch:Set has. The plug-in applies it
/// as the user's (the calibrate/gain coupling runs on it), where a patch:Set
/// is a host's or a restore's value.
inline constexpr const char* kUserSetCommand = "UserSet";
/// What the plug-in says about the two buttons: patch:Set of these
/// properties with 1 while the request runs and 0 once done.
inline constexpr const char* kSaveDefaultStatus = "save_default";
inline constexpr const char* kResetStatus = "reset";

/// The form of the saved state; a restore reads what it knows of any other.
inline constexpr std::int32_t kStateVersion = 1;

enum Port : std::uint32_t {
    kInLeft = 0,
    kInRight,
    kOutLeft,
    kOutRight,
    kControl,  // atom input: MIDI, patch:Set, patch:Get, the UI's commands
    kNotify,   // atom output: MIDI, patch:Set
    kDebugPort,
    kFirstIndicatorPort,  // kGuiHit .. kGuiClip, one output port each
    kPortCount = kFirstIndicatorPort + (params::kGuiClip - params::kGuiHit + 1),
};

inline constexpr int kIndicatorCount = params::kGuiClip - params::kGuiHit + 1;

/// The parameter behind an indicator port.
constexpr int indicatorParameter(std::uint32_t port) {
    return params::kGuiHit + static_cast<int>(port - kFirstIndicatorPort);
}

/// The parameters offered as patch:writable LV2 parameters: every stored one.
constexpr bool isLv2Parameter(const params::Parameter& p) { return params::isStored(p); }

constexpr std::array<int, params::kProgramSlotCount> lv2ParameterIndices() {
    std::array<int, params::kProgramSlotCount> indices{};
    std::size_t n = 0;
    for (const params::Parameter& p : params::kParameters)
        if (isLv2Parameter(p)) indices[n++] = p.index;
    return indices;
}
/// In declaration order.
inline constexpr std::array<int, params::kProgramSlotCount> kLv2Parameters = lv2ParameterIndices();

}  // namespace lv2build
