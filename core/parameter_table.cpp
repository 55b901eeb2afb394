#include "core/parameter_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/trigger_core.h"
#include "engine/numeric.h"

namespace {

using engine::TriggerEngine;

TriggerEngine& eng(TriggerCore& core) { return core.getEngine(); }

bool isOn(float v) { return v > 0.5f; }
float asFloat(bool on) { return on ? 1.0f : 0.0f; }

// A velocity range: its minimum stays at or below its maximum. Setting one end
// past the other moves the partner along (within 1..127), stores it in the
// program and announces it: to the host for the head-hit pair, only to the
// editor for the side-stick pair.
struct VelocityPair {
    std::int32_t engine::Settings::*minimum;
    std::int32_t engine::Settings::*maximum;
    int minimumIndex, maximumIndex;
    bool hostRecordsPartner;
};
constexpr VelocityPair kHitPair{&engine::Settings::hitMinVel, &engine::Settings::hitMaxVel, kHitMinVel, kHitMaxVel,
                                true};
constexpr VelocityPair kSsPair{&engine::Settings::ssMinVel, &engine::Settings::ssMaxVel, kSsMinVel, kSsMaxVel, false};

void applyVelocityEnd(TriggerCore& plugin, float v, const VelocityPair& pair, bool settingMinimum) {
    engine::Settings& e = eng(plugin).settings;
    auto& own = e.*(settingMinimum ? pair.minimum : pair.maximum);
    auto& partner = e.*(settingMinimum ? pair.maximum : pair.minimum);
    const int ownIndex = settingMinimum ? pair.minimumIndex : pair.maximumIndex;
    const int partnerIndex = settingMinimum ? pair.maximumIndex : pair.minimumIndex;
    const params::Parameter& range = params::parameter(partnerIndex);
    own = static_cast<std::int32_t>(params::plainFromNormalised(params::parameter(ownIndex), v));
    if (e.*pair.maximum >= e.*pair.minimum) return;
    partner = settingMinimum ? std::min(own, static_cast<std::int32_t>(range.plainHigh))
                             : std::max(own, static_cast<std::int32_t>(range.plainLow));
    const float w = params::normalisedFromPlain(range, partner);
    plugin.storeInProgram(kParameterTable[static_cast<std::size_t>(partnerIndex)].slot, w);
    if (pair.hostRecordsPartner)
        plugin.setAutomated(partnerIndex, w);
    else
        plugin.feedEditor(partnerIndex, w);
}

void applyHitMin(TriggerCore& plugin, float v) { applyVelocityEnd(plugin, v, kHitPair, true); }
void applyHitMax(TriggerCore& plugin, float v) { applyVelocityEnd(plugin, v, kHitPair, false); }
void applySsMin(TriggerCore& plugin, float v) { applyVelocityEnd(plugin, v, kSsPair, true); }
void applySsMax(TriggerCore& plugin, float v) { applyVelocityEnd(plugin, v, kSsPair, false); }

// "Auto Input" on starts a calibration from fixed start values, each announced
// to the host in this order.
void applyAutoInput(TriggerCore& plugin, float v) {
    TriggerEngine& e = eng(plugin);
    if (!isOn(v)) {
        e.settings.autoInput = false;
        return;
    }
    e.settings.autoInput = true;
    e.calibration.detectArmed = false;
    plugin.setAutomated(kRingLimit, 0.0f);
    plugin.setAutomated(kShortSs, 0.0f);
    plugin.setAutomated(kLongSs, 0.0f);
    plugin.setAutomated(kScanTime, 0.0f);
    plugin.setAutomated(kHitDecay, 0.02f);
    plugin.setAutomated(kInputScaler, 1.0f);
    plugin.setAutomated(kSsScaler, 1.0f);
}

void nothing(TriggerCore&, float) {}
float zero(TriggerCore&) { return 0.0f; }
double noValue(TriggerCore&) { return 0.0; }

// ---- where each setting lives: engine value <-> engine::Settings field ----
//
// Each stored float is rounded once; a value that is stored and used again
// (a gain before its reciprocal) is used rounded.

#define SETTING(field)                                                                          \
    [](engine::Settings& s, double plain) { s.field = static_cast<decltype(s.field)>(plain); }, \
        [](const engine::Settings& s) { return static_cast<double>(s.field); }
#define SWITCH_SETTING(field)                                         \
    [](engine::Settings& s, double plain) { s.field = plain > 0.5; }, \
        [](const engine::Settings& s) { return s.field ? 1.0 : 0.0; }
#define FLOAT_SETTING(field)                                                    \
    [](engine::Settings& s, double plain) { s.field = roundSaturated(plain); }, \
        [](const engine::Settings& s) { return static_cast<double>(s.field); }

constexpr PlainMapping kInputGainMapping{[](engine::Settings& s, double plain) {
                                             const float gain = roundSaturated(plain);
                                             s.inputGain = gain;
                                             s.inputRefLevel = static_cast<float>(1.0 / static_cast<double>(gain));
                                         },
                                         [](const engine::Settings& s) { return static_cast<double>(s.inputGain); }};
constexpr PlainMapping kSsGainMapping{[](engine::Settings& s, double plain) {
                                          const float gain = roundSaturated(plain);
                                          s.ssGain = gain;
                                          s.ssRefLevel = static_cast<float>(1.0 / static_cast<double>(gain));
                                      },
                                      [](const engine::Settings& s) { return static_cast<double>(s.ssGain); }};
constexpr PlainMapping kAutoInputMapping{SWITCH_SETTING(autoInput)};
constexpr PlainMapping kPhaseMapping{SWITCH_SETTING(phaseInvert)};
constexpr PlainMapping kSwapMapping{SWITCH_SETTING(swapInputs)};
constexpr PlainMapping kHitOnMapping{SWITCH_SETTING(hitOn)};
constexpr PlainMapping kSsOnMapping{SWITCH_SETTING(ssOn)};
constexpr PlainMapping kDebugMapping{SWITCH_SETTING(debugOn)};
constexpr PlainMapping kHitMinMapping{SETTING(hitMinVel)};
constexpr PlainMapping kHitMaxMapping{SETTING(hitMaxVel)};
constexpr PlainMapping kSsMinMapping{SETTING(ssMinVel)};
constexpr PlainMapping kSsMaxMapping{SETTING(ssMaxVel)};
constexpr PlainMapping kHitCurveMapping{SETTING(hitCurve)};
constexpr PlainMapping kSsCurveMapping{SETTING(ssCurve)};
constexpr PlainMapping kHitNoteMapping{SETTING(hitNote)};
constexpr PlainMapping kSsNoteMapping{SETTING(ssNote)};
constexpr PlainMapping kShortSsMapping{FLOAT_SETTING(shortSsMs)};
constexpr PlainMapping kLongSsMapping{FLOAT_SETTING(longSsMs)};
// A raw level, unscaled.
constexpr PlainMapping kNoiseThresholdMapping{SETTING(noiseThreshold)};
// The engine keeps the mask's exponent per ms, the negative of "Hit Decay".
constexpr PlainMapping kHitDecayMapping{SETTING(decayRate)};
constexpr PlainMapping kScanTimeMapping{SETTING(scanCycles)};
constexpr PlainMapping kRingLimitMapping{FLOAT_SETTING(ringLimit)};

template <int I, const PlainMapping& M>
void applyPlain(TriggerCore& p, float v) {
    M.store(eng(p).settings, params::plainFromNormalised(params::parameter(I), v));
}
template <int I, const PlainMapping& M>
float readPlain(TriggerCore& p) {
    return params::normalisedFromPlain(params::parameter(I), M.load(eng(p).settings));
}
template <int I, const PlainMapping& M>
double shownPlain(TriggerCore& p) {
    return params::shownFromPlain(params::parameter(I), M.load(eng(p).settings));
}
// A row that is a plain setting: set, read back and shown through its mapping.
#define PLAIN_ROW(index, mapping) \
    applyPlain<index, mapping>, readPlain<index, mapping>, shownPlain<index, mapping>, &mapping

/// A row with what its declaration says and the plug-in's behaviour.
constexpr ParameterRow declared(int index, void (*apply)(TriggerCore&, float), float (*readBack)(TriggerCore&),
                                double (*shown)(TriggerCore&), const PlainMapping* plain) {
    const params::Parameter& p = params::parameter(index);
    return ParameterRow{p.name,         p.label, p.text,   p.slot, p.start, p.defaultsKey,
                        p.defaultsLine, apply,   readBack, shown,  plain};
}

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
    declared(kInputScaler, PLAIN_ROW(kInputScaler, kInputGainMapping)),
    declared(kAutoInput, applyAutoInput, readPlain<kAutoInput, kAutoInputMapping>,
             shownPlain<kAutoInput, kAutoInputMapping>, &kAutoInputMapping),
    declared(kPhase, PLAIN_ROW(kPhase, kPhaseMapping)),
    declared(kSwap, PLAIN_ROW(kSwap, kSwapMapping)),
    declared(kHitOn, PLAIN_ROW(kHitOn, kHitOnMapping)),
    declared(kHitMinVel, applyHitMin, readPlain<kHitMinVel, kHitMinMapping>,
             shownPlain<kHitMinVel, kHitMinMapping>, &kHitMinMapping),
    declared(kHitMaxVel, applyHitMax, readPlain<kHitMaxVel, kHitMaxMapping>,
             shownPlain<kHitMaxVel, kHitMaxMapping>, &kHitMaxMapping),
    declared(kHitCurve, PLAIN_ROW(kHitCurve, kHitCurveMapping)),
    declared(kHitNote, PLAIN_ROW(kHitNote, kHitNoteMapping)),
    declared(kSsOn, PLAIN_ROW(kSsOn, kSsOnMapping)),
    declared(kSsMinVel, applySsMin, readPlain<kSsMinVel, kSsMinMapping>,
             shownPlain<kSsMinVel, kSsMinMapping>, &kSsMinMapping),
    declared(kSsMaxVel, applySsMax, readPlain<kSsMaxVel, kSsMaxMapping>,
             shownPlain<kSsMaxVel, kSsMaxMapping>, &kSsMaxMapping),
    declared(kSsCurve, PLAIN_ROW(kSsCurve, kSsCurveMapping)),
    declared(kSsNote, PLAIN_ROW(kSsNote, kSsNoteMapping)),
    // Indicator channels: the value only travels on to the editor.
    declared(kGuiHit, nothing, zero, noValue, nullptr),
    declared(kGuiSs, nothing, zero, noValue, nullptr),
    declared(kGuiReset, nothing, zero, noValue, nullptr),
    declared(kGuiVu, nothing, zero, noValue, nullptr),
    declared(kGuiClip, nothing, zero, noValue, nullptr),
    // Commands raise a request that the processing block lowers; 0.5 or less never lowers it.
    declared(kSaveDefault, [](TriggerCore& p, float v) { if (isOn(v)) p.requestSave(false); },
             [](TriggerCore& p) { return asFloat(eng(p).commands.saveRequest); }, noValue, nullptr),
    // The unnamed latch: the defaults file has been applied (or the host restored it).
    declared(kDefaultsLatch, [](TriggerCore& p, float v) { if (isOn(v)) eng(p).commands.defaultsApplied = true; },
             [](TriggerCore& p) { return asFloat(eng(p).commands.defaultsApplied); }, noValue, nullptr),
    declared(kPreset, nothing, zero, noValue, nullptr),
    declared(kReset, [](TriggerCore& p, float v) { if (isOn(v)) eng(p).commands.resetRequest = true; },
             [](TriggerCore& p) { return asFloat(eng(p).commands.resetRequest); }, noValue, nullptr),
    declared(kSsScaler, PLAIN_ROW(kSsScaler, kSsGainMapping)),
    declared(kShortSs, PLAIN_ROW(kShortSs, kShortSsMapping)),
    declared(kLongSs, PLAIN_ROW(kLongSs, kLongSsMapping)),
    declared(kNoiseThreshold, PLAIN_ROW(kNoiseThreshold, kNoiseThresholdMapping)),
    declared(kHitDecay, PLAIN_ROW(kHitDecay, kHitDecayMapping)),
    declared(kScanTime, PLAIN_ROW(kScanTime, kScanTimeMapping)),
    declared(kRingLimit, PLAIN_ROW(kRingLimit, kRingLimitMapping)),
    declared(kDebug, PLAIN_ROW(kDebug, kDebugMapping)),
}};
// clang-format on

float normalisedFromPlain(int index, double plain) {
    if (index < 0 || index >= kParameterCount) return 0.0f;
    const ParameterRow& row = kParameterTable[static_cast<std::size_t>(index)];
    return row.plain ? params::normalisedFromPlain(params::parameter(index), plain) : 0.0f;
}

bool storeSetting(engine::Settings& settings, int index, float value) {
    if (index < 0 || index >= kParameterCount) return false;
    const PlainMapping* mapping = kParameterTable[static_cast<std::size_t>(index)].plain;
    if (!mapping) return false;
    mapping->store(settings, params::plainFromNormalised(params::parameter(index), value));
    return true;
}
