#include "plugin/parameter_table.h"

#include <cmath>
#include <limits>

#include "editor/again_editor.h"
#include "engine/numeric.h"
#include "plugin/again.h"

namespace {

using engine::TriggerEngine;
using engine::truncToInt;

TriggerEngine& eng(AGain& plugin) { return plugin.getEngine(); }

bool isOn(float v) { return v > 0.5f; }
float asFloat(bool on) { return on ? 1.0f : 0.0f; }

// trunc(126v + 1.5): 1..127 for v in 0..1.
std::int32_t velocityFromValue(float v) { return truncToInt(126.0 * static_cast<double>(v) + 1.5); }
float valueFromVelocity(std::int32_t velocity) { return static_cast<float>((velocity - 1.0) / 126.0); }

// A velocity range: its minimum stays at or below its maximum. Setting one end
// past the other moves the partner along (within 1..127), stores it in the
// program and announces it: to the host for the head-hit pair, only to the
// editor for the side-stick pair.
struct VelocityPair {
    engine::Relaxed<std::int32_t> engine::Settings::*minimum;
    engine::Relaxed<std::int32_t> engine::Settings::*maximum;
    int minimumIndex, maximumIndex;
    bool hostRecordsPartner;
};
constexpr VelocityPair kHitPair{&engine::Settings::hitMinVel, &engine::Settings::hitMaxVel, engine::kHitMinVel,
                                engine::kHitMaxVel, true};
constexpr VelocityPair kSsPair{&engine::Settings::ssMinVel, &engine::Settings::ssMaxVel, engine::kSsMinVel,
                               engine::kSsMaxVel, false};

void applyVelocityEnd(AGain& plugin, float v, const VelocityPair& pair, bool settingMinimum) {
    engine::Settings& e = eng(plugin).settings;
    auto& own = e.*(settingMinimum ? pair.minimum : pair.maximum);
    auto& partner = e.*(settingMinimum ? pair.maximum : pair.minimum);
    own = velocityFromValue(v);
    if (e.*pair.maximum >= e.*pair.minimum) return;
    partner = settingMinimum ? std::min<std::int32_t>(own, 127) : std::max<std::int32_t>(own, 1);
    const int partnerIndex = settingMinimum ? pair.maximumIndex : pair.minimumIndex;
    const float w = valueFromVelocity(partner);
    plugin.storeInProgram(kParameterTable[static_cast<std::size_t>(partnerIndex)].slot, w);
    if (pair.hostRecordsPartner)
        plugin.setParameterAutomated(partnerIndex, w);
    else if (AGainEditor* editor = plugin.getGainEditor())
        editor->setParameter(partnerIndex, w);
}

void applyHitMin(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kHitPair, true); }
void applyHitMax(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kHitPair, false); }
void applySsMin(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kSsPair, true); }
void applySsMax(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kSsPair, false); }

// "Auto Input" on starts a calibration from fixed start values, each announced
// to the host in this order.
void applyAutoInput(AGain& plugin, float v) {
    TriggerEngine& e = eng(plugin);
    if (!isOn(v)) {
        e.settings.autoInput = false;
        return;
    }
    e.settings.autoInput = true;
    e.calibration.detectArmed = false;
    plugin.setParameterAutomated(engine::kRingLimit, 0.0f);
    plugin.setParameterAutomated(engine::kShortSs, 0.0f);
    plugin.setParameterAutomated(engine::kLongSs, 0.0f);
    plugin.setParameterAutomated(engine::kScanTime, 0.0f);
    plugin.setParameterAutomated(engine::kHitDecay, 0.02f);
    plugin.setParameterAutomated(engine::kInputScaler, 1.0f);
    plugin.setParameterAutomated(engine::kSsScaler, 1.0f);
}

void applyInputScaler(AGain& plugin, float v) {
    TriggerEngine& e = eng(plugin);
    const float gain = roundSaturated(1.0 + 4.0 * static_cast<double>(v));
    e.settings.inputGain = gain;
    e.settings.inputRefLevel = static_cast<float>(1.0 / static_cast<double>(gain));
}

void applySsScaler(AGain& plugin, float v) {
    TriggerEngine& e = eng(plugin);
    const float gain = roundSaturated(1.0 + 11.0 * static_cast<double>(v));
    e.settings.ssGain = gain;
    e.settings.ssRefLevel = static_cast<float>(1.0 / static_cast<double>(gain));
}

void nothing(AGain&, float) {}
float zero(AGain&) { return 0.0f; }
double noValue(AGain&) { return 0.0; }

#define SWITCH_ROW(field)                                                              \
    [](AGain& p, float v) { eng(p).settings.field = isOn(v); },               \
        [](AGain& p) { return asFloat(eng(p).settings.field); },                \
        [](AGain& p) { return static_cast<double>(asFloat(eng(p).settings.field)); }

}  // namespace

float roundSaturated(double x) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (x > kLargest) return std::numeric_limits<float>::max();
    if (x < -kLargest) return -std::numeric_limits<float>::max();
    return static_cast<float>(x);
}

const char* noteName(std::int32_t note) {
    static constexpr const char* kNames[12] = {"C  ", "C# ", "D  ", "D# ", "E  ", "F  ",
                                               "F# ", "G  ", "G# ", "A  ", "A# ", "B  "};
    const std::int32_t k = ((note % 12) + 12) % 12;
    return kNames[k];
}

// clang-format off
const std::array<ParameterRow, kParameterCount> kParameterTable = {{
    /* 0 */ {"InL Scaler", "scaler", DisplayKind::Number, 0, 1.0f, "gain1", 1,
             applyInputScaler,
             [](AGain& p) { return static_cast<float>((eng(p).settings.inputGain - 1.0) * 0.25); },
             [](AGain& p) { return static_cast<double>(eng(p).settings.inputGain); }},
    /* 1 */ {"Auto Input", nullptr, DisplayKind::OnOff, 2, 1.0f, "calInput", 4,
             applyAutoInput,
             [](AGain& p) { return asFloat(eng(p).settings.autoInput); },
             [](AGain& p) { return static_cast<double>(asFloat(eng(p).settings.autoInput)); }},
    /* 2 */ {"Phase L", nullptr, DisplayKind::OnOff, 1, 0.0f, "flipPhase1", 2, SWITCH_ROW(phaseInvert)},
    /* 3 */ {"Swap L & R", nullptr, DisplayKind::OnOff, 3, 0.0f, "swap", 3, SWITCH_ROW(swapInputs)},
    /* 4 */ {"Hit On/Off", nullptr, DisplayKind::OnOff, 4, 1.0f, "hitOn", 6, SWITCH_ROW(hitOn)},
    /* 5 */ {"Hit Min Vel", "velocity", DisplayKind::Integer, 5, 0.0f, "hitMin", 7,
             applyHitMin,
             [](AGain& p) { return valueFromVelocity(eng(p).settings.hitMinVel); },
             [](AGain& p) { return static_cast<double>(eng(p).settings.hitMinVel); }},
    /* 6 */ {"Hit Max Vel", "velocity", DisplayKind::Integer, 6, 1.0f, "hitMax", 8,
             applyHitMax,
             [](AGain& p) { return valueFromVelocity(eng(p).settings.hitMaxVel); },
             [](AGain& p) { return static_cast<double>(eng(p).settings.hitMaxVel); }},
    /* 7 */ {"Hit Curve", nullptr, DisplayKind::Number, 7, 0.5f, "hitCurve", 9,
             [](AGain& p, float v) { eng(p).settings.hitCurve = v; },
             [](AGain& p) { return static_cast<float>(eng(p).settings.hitCurve); },
             [](AGain& p) { return static_cast<double>(eng(p).settings.hitCurve); }},
    /* 8 */ {"Hit Note", "note", DisplayKind::NoteName, 8, 38.0f / 127.0f, "hitNote", 10,
             [](AGain& p, float v) { eng(p).settings.hitNote = truncToInt(127.0 * v + 0.5); },
             [](AGain& p) { return static_cast<float>(eng(p).settings.hitNote / 127.0); },
             [](AGain& p) { return static_cast<double>(eng(p).settings.hitNote); }},
    /* 9 */ {"SS On/Off", nullptr, DisplayKind::OnOff, 9, 1.0f, "ssOn", 11, SWITCH_ROW(ssOn)},
    /* 10 */ {"SS Min Vel", "velocity", DisplayKind::Integer, 10, 0.0f, "ssMin", 12,
              applySsMin,
              [](AGain& p) { return valueFromVelocity(eng(p).settings.ssMinVel); },
              [](AGain& p) { return static_cast<double>(eng(p).settings.ssMinVel); }},
    /* 11 */ {"SS Max Vel", "velocity", DisplayKind::Integer, 11, 1.0f, "ssMax", 13,
              applySsMax,
              [](AGain& p) { return valueFromVelocity(eng(p).settings.ssMaxVel); },
              [](AGain& p) { return static_cast<double>(eng(p).settings.ssMaxVel); }},
    /* 12 */ {"SS Curve", nullptr, DisplayKind::Number, 12, 0.5f, "ssCurve", 14,
              [](AGain& p, float v) { eng(p).settings.ssCurve = v; },
              [](AGain& p) { return static_cast<float>(eng(p).settings.ssCurve); },
              [](AGain& p) { return static_cast<double>(eng(p).settings.ssCurve); }},
    /* 13 */ {"SS Note", "note", DisplayKind::NoteName, 13, 37.0f / 127.0f, "ssNote", 15,
              [](AGain& p, float v) { eng(p).settings.ssNote = truncToInt(127.0 * v + 0.5); },
              [](AGain& p) { return static_cast<float>(eng(p).settings.ssNote / 127.0); },
              [](AGain& p) { return static_cast<double>(eng(p).settings.ssNote); }},
    // Indicator channels: the value only travels on to the editor.
    /* 14 */ {"GUI HIT", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue},
    /* 15 */ {"GUI SS", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue},
    /* 16 */ {"GUI RST", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue},
    /* 17 */ {"GUI VU", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue},
    /* 18 */ {"GUI CLP", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue},
    // Commands raise a request that the processing block lowers; 0.5 or less never lowers it.
    /* 19 */ {"Save Default", "toggle", DisplayKind::None, -1, 0.0f, nullptr, 0,
              [](AGain& p, float v) { if (isOn(v)) p.requestSave(); },
              [](AGain& p) { return asFloat(eng(p).commands.saveRequest); }, noValue},
    // The unnamed latch: the defaults file has been applied (or the host restored it).
    /* 20 */ {nullptr, nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0,
              [](AGain& p, float v) { if (isOn(v)) eng(p).commands.defaultsApplied = true; },
              [](AGain& p) { return asFloat(eng(p).commands.defaultsApplied); }, noValue},
    /* 21 */ {"Preset", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue},
    /* 22 */ {"Reset", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0,
              [](AGain& p, float v) { if (isOn(v)) eng(p).commands.resetRequest = true; },
              [](AGain& p) { return asFloat(eng(p).commands.resetRequest); }, noValue},
    /* 23 */ {"SS Scaler", nullptr, DisplayKind::Number, 14, 1.0f, "ssScaler", 5,
              applySsScaler,
              [](AGain& p) { return static_cast<float>((eng(p).settings.ssGain - 1.0) / 11.0); },
              [](AGain& p) { return static_cast<double>(eng(p).settings.ssGain); }},
    /* 24 */ {"Short SS", nullptr, DisplayKind::None, 15, 0.0f, "shortSS", 16,
              [](AGain& p, float v) { eng(p).settings.shortSsMs = roundSaturated(1000.0 * v); },
              [](AGain& p) { return static_cast<float>(eng(p).settings.shortSsMs / 1000.0); }, noValue},
    /* 25 */ {"Long SS", nullptr, DisplayKind::None, 16, 0.0f, "longSS", 17,
              [](AGain& p, float v) { eng(p).settings.longSsMs = roundSaturated(1000.0 * v); },
              [](AGain& p) { return static_cast<float>(eng(p).settings.longSsMs / 1000.0); }, noValue},
    /* 26 */ {"Internal", nullptr, DisplayKind::None, 17, 0.0f, "thresh", 18,
              [](AGain& p, float v) { eng(p).settings.noiseThreshold = v; },
              [](AGain& p) { return static_cast<float>(eng(p).settings.noiseThreshold); }, noValue},
    /* 27 */ {"Hit Decay", nullptr, DisplayKind::Number, 18, 0.02f, "hitDecay", 19,
              [](AGain& p, float v) { eng(p).settings.decayRate = -v; },
              [](AGain& p) { return static_cast<float>(eng(p).settings.decayRate * -1.0); },
              [](AGain& p) { return static_cast<double>(static_cast<float>(eng(p).settings.decayRate * -0.95)); }},
    /* 28 */ {"ScanTime", nullptr, DisplayKind::Integer, 19, 0.0f, "cyclesToScan", 20,
              [](AGain& p, float v) { eng(p).settings.scanCycles = truncToInt(8.0 * v + 2.5); },
              [](AGain& p) { return static_cast<float>(std::min(1.0, (eng(p).settings.scanCycles - 2.0) * 0.125)); },
              [](AGain& p) { return static_cast<double>(eng(p).settings.scanCycles); }},
    /* 29 */ {"Internal", nullptr, DisplayKind::None, 20, 0.0f, "noiseReject", 21,
              [](AGain& p, float v) { eng(p).settings.ringLimit = roundSaturated(1000.0 * v); },
              [](AGain& p) { return static_cast<float>(eng(p).settings.ringLimit / 1000.0); }, noValue},
    /* 30 */ {"Debug", nullptr, DisplayKind::OnOff, -1, 0.0f, nullptr, 0, SWITCH_ROW(debugOn)},
}};
// clang-format on

namespace {

std::array<int, kDefaultsLineCount> fileOrder() {
    std::array<int, kDefaultsLineCount> order{};
    for (int index = 0; index < kParameterCount; ++index) {
        const int line = kParameterTable[static_cast<std::size_t>(index)].defaultsLine;
        if (line > 0) order[static_cast<std::size_t>(line - 1)] = index;
    }
    return order;
}

std::array<int, kProgramSlots> slotParameters() {
    std::array<int, kProgramSlots> parameters{};
    for (int index = 0; index < kParameterCount; ++index) {
        const int slot = kParameterTable[static_cast<std::size_t>(index)].slot;
        if (slot >= 0) parameters[static_cast<std::size_t>(slot)] = index;
    }
    return parameters;
}

}  // namespace

const std::array<int, kDefaultsLineCount> kDefaultsFileOrder = fileOrder();
const std::array<int, kProgramSlots> kSlotParameter = slotParameters();
