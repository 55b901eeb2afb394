// Every parameter of the plug-in, declared once: what a host sees (name, unit
// label, display text), what kind of parameter it is, how its normalised value
// (0..1, the form hosts, programs, the defaults file and the editor carry)
// maps onto the engine's own value and the shown one, its start value, its
// program slot and its defaults-file key. The parameter table, the engine's
// start values, the converter's settings and the README's table are made from
// this; it depends on nothing, so that every layer may include it.
#pragma once

#include <array>
#include <cstdint>

namespace params {

enum ParameterIndex : int {
    kInputScaler = 0,
    kAutoInput = 1,
    kPhase = 2,
    kSwap = 3,
    kHitOn = 4,
    kHitMinVel = 5,
    kHitMaxVel = 6,
    kHitCurve = 7,
    kHitNote = 8,
    kSsOn = 9,
    kSsMinVel = 10,
    kSsMaxVel = 11,
    kSsCurve = 12,
    kSsNote = 13,
    kGuiHit = 14,
    kGuiSs = 15,
    kGuiReset = 16,
    kGuiVu = 17,
    kGuiClip = 18,
    kSaveDefault = 19,
    kDefaultsLatch = 20,  // unnamed: the defaults file was applied or the host restored the settings
    kPreset = 21,
    kReset = 22,
    kSsScaler = 23,
    kShortSs = 24,
    kLongSs = 25,
    kNoiseThreshold = 26,
    kHitDecay = 27,
    kScanTime = 28,
    kRingLimit = 29,
    kDebug = 30,
};

inline constexpr int kParameterCount = 31;
/// The parameters the editor shows, pushed to the host again after a reset.
inline constexpr int kShownParameterCount = kSaveDefault + 1;
inline constexpr int kProgramSlotCount = 21;
inline constexpr int kDefaultsLineCount = 21;

enum class Kind : std::uint8_t {
    Setting,    // stored in programs, set only from outside
    Learned,    // stored in programs, and learned by the calibration while "Auto Input" is on
    Indicator,  // an editor channel the engine drives; no state, never stored
    Request,    // a button: raises a request that the processing lowers once done
    Latch,      // raised once and never lowered
    Debug,      // a switch outside the programs
    Inert,      // named, answers 0.0, setting it does nothing
};

/// How the normalised value v becomes the engine's value (arithmetic in
/// double, as written).
enum class Law : std::uint8_t {
    None,     // not a value the engine keeps
    Switch,   // v > 0.5 gives 1, else 0
    Affine,   // offset + scale * v
    Stepped,  // trunc(scale * v + offset + 0.5): whole steps from offset
};

/// The text a host's display request receives.
enum class Text : std::uint8_t {
    None,     // nothing is written
    Number,   // the shown value as a decimal number
    Integer,  // the shown value as a decimal integer
    OnOff,    // "On" or "Off"
    NoteName  // the pitch name of the note number, no octave
};

struct Parameter {
    ParameterIndex index;
    const char* symbol;  // stable lower-case C identifier, for formats that name ports
    const char* name;    // the host's name; nullptr: none is written
    const char* label;   // the host's unit label; nullptr: none is written
    Kind kind;
    Law law;
    double offset;
    double scale;
    double plainLow, plainHigh;  // the engine's range for v in 0..1
    Text text;
    double shownPerPlain;        // shown value = engine value x this
    double shownLow, shownHigh;  // the range of the shown value
    float start;                 // normalised: a new program's value, or the value before any write
    int slot;                    // program slot, -1 when not stored
    const char* defaultsKey;     // nullptr when not saved
    int defaultsLine;            // 1-based line in the defaults file, 0 when not saved
};

// clang-format off
inline constexpr std::array<Parameter, kParameterCount> kParameters = {{
    // index            symbol              name            label       kind              law            off   scale    plain range      text            shown x  shown range  start            slot key             line
    {kInputScaler,    "input_scaler",     "InL Scaler",   "scaler",   Kind::Learned,    Law::Affine,   1.0,  4.0,     1.0, 5.0,        Text::Number,   1.0,     1.0, 5.0,    1.0f,            0,   "gain1",        1},
    {kAutoInput,      "auto_input",       "Auto Input",   nullptr,    Kind::Setting,    Law::Switch,   0.0,  1.0,     0.0, 1.0,        Text::OnOff,    1.0,     0.0, 1.0,    1.0f,            2,   "calInput",     4},
    {kPhase,          "phase_invert",     "Phase L",      nullptr,    Kind::Setting,    Law::Switch,   0.0,  1.0,     0.0, 1.0,        Text::OnOff,    1.0,     0.0, 1.0,    0.0f,            1,   "flipPhase1",   2},
    {kSwap,           "swap_inputs",      "Swap L & R",   nullptr,    Kind::Setting,    Law::Switch,   0.0,  1.0,     0.0, 1.0,        Text::OnOff,    1.0,     0.0, 1.0,    0.0f,            3,   "swap",         3},
    {kHitOn,          "hit_on",           "Hit On/Off",   nullptr,    Kind::Setting,    Law::Switch,   0.0,  1.0,     0.0, 1.0,        Text::OnOff,    1.0,     0.0, 1.0,    1.0f,            4,   "hitOn",        6},
    {kHitMinVel,      "hit_min_velocity", "Hit Min Vel",  "velocity", Kind::Setting,    Law::Stepped,  1.0,  126.0,   1.0, 127.0,      Text::Integer,  1.0,     1.0, 127.0,  0.0f,            5,   "hitMin",       7},
    {kHitMaxVel,      "hit_max_velocity", "Hit Max Vel",  "velocity", Kind::Setting,    Law::Stepped,  1.0,  126.0,   1.0, 127.0,      Text::Integer,  1.0,     1.0, 127.0,  1.0f,            6,   "hitMax",       8},
    {kHitCurve,       "hit_curve",        "Hit Curve",    nullptr,    Kind::Setting,    Law::Affine,   0.0,  1.0,     0.0, 1.0,        Text::Number,   1.0,     0.0, 1.0,    0.5f,            7,   "hitCurve",     9},
    {kHitNote,        "hit_note",         "Hit Note",     "note",     Kind::Setting,    Law::Stepped,  0.0,  127.0,   0.0, 127.0,      Text::NoteName, 1.0,     0.0, 127.0,  38.0f / 127.0f,  8,   "hitNote",      10},
    {kSsOn,           "ss_on",            "SS On/Off",    nullptr,    Kind::Setting,    Law::Switch,   0.0,  1.0,     0.0, 1.0,        Text::OnOff,    1.0,     0.0, 1.0,    1.0f,            9,   "ssOn",         11},
    {kSsMinVel,       "ss_min_velocity",  "SS Min Vel",   "velocity", Kind::Setting,    Law::Stepped,  1.0,  126.0,   1.0, 127.0,      Text::Integer,  1.0,     1.0, 127.0,  0.0f,            10,  "ssMin",        12},
    {kSsMaxVel,       "ss_max_velocity",  "SS Max Vel",   "velocity", Kind::Setting,    Law::Stepped,  1.0,  126.0,   1.0, 127.0,      Text::Integer,  1.0,     1.0, 127.0,  1.0f,            11,  "ssMax",        13},
    {kSsCurve,        "ss_curve",         "SS Curve",     nullptr,    Kind::Setting,    Law::Affine,   0.0,  1.0,     0.0, 1.0,        Text::Number,   1.0,     0.0, 1.0,    0.5f,            12,  "ssCurve",      14},
    {kSsNote,         "ss_note",          "SS Note",      "note",     Kind::Setting,    Law::Stepped,  0.0,  127.0,   0.0, 127.0,      Text::NoteName, 1.0,     0.0, 127.0,  37.0f / 127.0f,  13,  "ssNote",       15},
    {kGuiHit,         "gui_hit",          "GUI HIT",      nullptr,    Kind::Indicator,  Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kGuiSs,          "gui_ss",           "GUI SS",       nullptr,    Kind::Indicator,  Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kGuiReset,       "gui_reset",        "GUI RST",      nullptr,    Kind::Indicator,  Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kGuiVu,          "gui_vu",           "GUI VU",       nullptr,    Kind::Indicator,  Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kGuiClip,        "gui_clip",         "GUI CLP",      nullptr,    Kind::Indicator,  Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kSaveDefault,    "save_default",     "Save Default", "toggle",   Kind::Request,    Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kDefaultsLatch,  "defaults_latch",   nullptr,        nullptr,    Kind::Latch,      Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kPreset,         "preset",           "Preset",       nullptr,    Kind::Inert,      Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kReset,          "reset",            "Reset",        nullptr,    Kind::Request,    Law::None,     0.0,  0.0,     0.0, 0.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            -1,  nullptr,        0},
    {kSsScaler,       "ss_scaler",        "SS Scaler",    nullptr,    Kind::Learned,    Law::Affine,   1.0,  11.0,    1.0, 12.0,       Text::Number,   1.0,     1.0, 12.0,   1.0f,            14,  "ssScaler",     5},
    {kShortSs,        "short_ss",         "Short SS",     nullptr,    Kind::Learned,    Law::Affine,   0.0,  1000.0,  0.0, 1000.0,     Text::None,     0.0,     0.0, 0.0,    0.0f,            15,  "shortSS",      16},
    {kLongSs,         "long_ss",          "Long SS",      nullptr,    Kind::Learned,    Law::Affine,   0.0,  1000.0,  0.0, 1000.0,     Text::None,     0.0,     0.0, 0.0,    0.0f,            16,  "longSS",       17},
    {kNoiseThreshold, "noise_threshold",  "Internal",     nullptr,    Kind::Learned,    Law::Affine,   0.0,  1.0,     0.0, 1.0,        Text::None,     0.0,     0.0, 0.0,    0.0f,            17,  "thresh",       18},
    {kHitDecay,       "hit_decay",        "Hit Decay",    nullptr,    Kind::Learned,    Law::Affine,   0.0,  -1.0,    -1.0, 0.0,       Text::Number,   -0.95,   0.0, 0.95,   0.02f,           18,  "hitDecay",     19},
    {kScanTime,       "scan_time",        "ScanTime",     nullptr,    Kind::Learned,    Law::Stepped,  2.0,  8.0,     2.0, 10.0,       Text::Integer,  1.0,     2.0, 10.0,   0.0f,            19,  "cyclesToScan", 20},
    {kRingLimit,      "ring_limit",       "Internal",     nullptr,    Kind::Learned,    Law::Affine,   0.0,  1000.0,  0.0, 1000.0,     Text::None,     0.0,     0.0, 0.0,    0.0f,            20,  "noiseReject",  21},
    {kDebug,          "debug",            "Debug",        nullptr,    Kind::Debug,      Law::Switch,   0.0,  1.0,     0.0, 1.0,        Text::OnOff,    1.0,     0.0, 1.0,    0.0f,            -1,  nullptr,        0},
}};
// clang-format on

constexpr const Parameter& parameter(int index) { return kParameters[static_cast<std::size_t>(index)]; }
constexpr bool isIndex(int index) { return index >= 0 && index < kParameterCount; }
constexpr bool isStored(const Parameter& p) { return p.slot >= 0; }
/// What a host, a program or the converter may set: the stored parameters and "Debug".
constexpr bool isSetting(const Parameter& p) { return isStored(p) || p.kind == Kind::Debug; }

/// Truncation toward zero that saturates at the int32 range and gives 0 for NaN.
constexpr std::int32_t truncated(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(x);
}

/// The engine's value of a normalised value.
constexpr double plainFromNormalised(const Parameter& p, float v) {
    const double x = static_cast<double>(v);
    switch (p.law) {
        case Law::None:
            return 0.0;
        case Law::Switch:
            return v > 0.5f ? 1.0 : 0.0;
        case Law::Affine:
            return p.offset == 0.0 ? p.scale * x : p.offset + p.scale * x;
        case Law::Stepped:
            return static_cast<double>(truncated(p.scale * x + (p.offset + 0.5)));
    }
    return 0.0;
}

/// The normalised value of an engine value, rounded to float; a stepped
/// value past the top of its range reads back as 1.0 at most.
constexpr float normalisedFromPlain(const Parameter& p, double plain) {
    switch (p.law) {
        case Law::None:
            return 0.0f;
        case Law::Switch:
            return static_cast<float>(plain);
        case Law::Affine:
            return static_cast<float>(p.offset == 0.0 ? plain / p.scale : (plain - p.offset) / p.scale);
        case Law::Stepped: {
            const double v = (plain - p.offset) / p.scale;
            return static_cast<float>(p.index == kScanTime && v > 1.0 ? 1.0 : v);
        }
    }
    return 0.0f;
}

/// The value a display shows for an engine value.
constexpr double shownFromPlain(const Parameter& p, double plain) { return plain * p.shownPerPlain; }

/// The normalised value of a shown one (Number and Integer texts).
constexpr float normalisedFromShown(const Parameter& p, double shown) {
    return normalisedFromPlain(p, shown / p.shownPerPlain);
}

/// The engine's start value: that of the start (normalised) value.
constexpr double startPlain(int index) { return plainFromNormalised(parameter(index), parameter(index).start); }

/// The parameter stored in each program slot.
constexpr std::array<int, kProgramSlotCount> slotParameters() {
    std::array<int, kProgramSlotCount> parameters{};
    for (const Parameter& p : kParameters)
        if (isStored(p)) parameters[static_cast<std::size_t>(p.slot)] = p.index;
    return parameters;
}
inline constexpr std::array<int, kProgramSlotCount> kSlotParameter = slotParameters();

/// Parameter indices in defaults-file line order.
constexpr std::array<int, kDefaultsLineCount> defaultsFileOrder() {
    std::array<int, kDefaultsLineCount> order{};
    for (const Parameter& p : kParameters)
        if (p.defaultsLine > 0) order[static_cast<std::size_t>(p.defaultsLine - 1)] = p.index;
    return order;
}
inline constexpr std::array<int, kDefaultsLineCount> kDefaultsFileOrder = defaultsFileOrder();

}  // namespace params
