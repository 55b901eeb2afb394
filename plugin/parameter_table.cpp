/*
 * Defines how each parameter's host value, 0 to 1, becomes an engine setting, how it is read back
 * and which number is shown for it. Plain settings go through a PlainMapping, which converts
 * between the host's value and the engine's and stores or loads the latter. Parameters with side
 * effects, such as the velocity ends and the calibration switch, have apply functions of their own
 * that also announce changes to other parameters. Two reverse lookups, by defaults-file line and
 * by program slot, are derived from the table, so the table is the one place where those numbers
 * are set.
 */
#include "plugin/parameter_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/numeric.h"
#include "plugin/again.h"
#include "plugin/editor_link.h"

namespace {

using engine::TriggerEngine;
using engine::truncToInt;

TriggerEngine& eng(AGain& plugin) { return plugin.getEngine(); }

// Exactly 0.5 counts as off, and so does NaN, since the comparison is then false.
bool isOn(float v) { return v > 0.5f; }
float asFloat(bool on) { return on ? 1.0f : 0.0f; }

// trunc(126v + 1.5): 1..127 for v in 0..1.
std::int32_t velocityFromValue(float v) { return truncToInt(126.0 * static_cast<double>(v) + 1.5); }
// Inverse of velocityFromValue: velocity 1 gives 0, 64 gives 0.5 and 127 gives 1. The extra 0.5 in
// the forward direction absorbs the float rounding here, so a velocity survives the round trip.
float valueFromVelocity(std::int32_t velocity) { return static_cast<float>((velocity - 1.0) / 126.0); }

// A velocity range: its minimum stays at or below its maximum. Setting one end
// past the other moves the partner along (within 1..127), stores it in the
// program and announces it: to the host for the head-hit pair, only to the
// editor for the side-stick pair.
struct VelocityPair {
    // Pointers to members let one routine serve both pairs on whichever engine's settings it is
    // given.
    engine::Relaxed<std::int32_t> engine::Settings::*minimum;
    engine::Relaxed<std::int32_t> engine::Settings::*maximum;
    int minimumIndex, maximumIndex;
    bool hostRecordsPartner;
};
constexpr VelocityPair kHitPair{&engine::Settings::hitMinVel, &engine::Settings::hitMaxVel, kHitMinVel, kHitMaxVel,
                                true};
constexpr VelocityPair kSsPair{&engine::Settings::ssMinVel, &engine::Settings::ssMaxVel, kSsMinVel, kSsMaxVel, false};

// Stores one end and, if the ends have crossed, pulls the other to the same velocity. With the
// maximum at 64, setting the minimum to 0.8 stores trunc(102.3) = 102; the maximum then becomes
// 102 too and is announced as 101/126, about 0.802.
void applyVelocityEnd(AGain& plugin, float v, const VelocityPair& pair, bool settingMinimum) {
    engine::Settings& e = eng(plugin).settings;
    auto& own = e.*(settingMinimum ? pair.minimum : pair.maximum);
    auto& partner = e.*(settingMinimum ? pair.maximum : pair.minimum);
    own = velocityFromValue(v);
    // Equal ends are allowed and finish here. Applying the partner's announced value again
    // therefore moves nothing further, because it converts back to the same velocity.
    if (e.*pair.maximum >= e.*pair.minimum) return;
    // The limits matter only for a v outside 0..1; inside it the velocity is already 1..127.
    partner = settingMinimum ? std::min<std::int32_t>(own, 127) : std::max<std::int32_t>(own, 1);
    const int partnerIndex = settingMinimum ? pair.maximumIndex : pair.minimumIndex;
    const float w = valueFromVelocity(partner);
    // The program needs the partner's new value as well, or it would still hold an end that
    // contradicts the engine.
    plugin.storeInProgram(kParameterTable[static_cast<std::size_t>(partnerIndex)].slot, w);
    if (pair.hostRecordsPartner)
        plugin.setParameterAutomated(partnerIndex, w);
    else if (EditorLink* editor = plugin.getEditorLink())
        editor->parameterChanged(partnerIndex, w);
}

void applyHitMin(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kHitPair, true); }
void applyHitMax(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kHitPair, false); }
void applySsMin(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kSsPair, true); }
void applySsMax(AGain& plugin, float v) { applyVelocityEnd(plugin, v, kSsPair, false); }

// "Auto Input" on starts a calibration from fixed start values, each announced
// to the host in this order.
void applyAutoInput(AGain& plugin, float v) {
    TriggerEngine& e = eng(plugin);
    // Switching off only clears the flag; the values set when calibration began stay as they are.
    if (!isOn(v)) {
        e.settings.autoInput = false;
        return;
    }
    e.settings.autoInput = true;
    e.calibration.detectArmed = false;
    // The values announced here are the same numbers that these parameters' rows carry in the
    // table below.
    plugin.setParameterAutomated(kRingLimit, 0.0f);
    plugin.setParameterAutomated(kShortSs, 0.0f);
    plugin.setParameterAutomated(kLongSs, 0.0f);
    // A scan time of 0 stands for 2 cycles, the shortest that kScanTimeMapping gives for 0..1.
    plugin.setParameterAutomated(kScanTime, 0.0f);
    plugin.setParameterAutomated(kHitDecay, 0.02f);
    // The top of both gain ranges: 1.0 stands for an input gain of 5 and a side-stick gain of 12.
    plugin.setParameterAutomated(kInputScaler, 1.0f);
    plugin.setParameterAutomated(kSsScaler, 1.0f);
}

void nothing(AGain&, float) {}
float zero(AGain&) { return 0.0f; }
double noValue(AGain&) { return 0.0; }

// ---- the plain mappings: engine value <-> normalised value, one per setting ----
//
// Arithmetic in double, each stored float rounded once; a value that is
// stored and used again (a gain before its reciprocal) is used rounded.

double asIs(float v) { return v; }
float roundedAsIs(double plain) { return static_cast<float>(plain); }
double switchValue(float v) { return isOn(v) ? 1.0 : 0.0; }
// Rounds to the nearest note. For 38/127 the product is about 38, and the added 0.5 keeps a result
// just below it from being cut to 37.
double noteFromValue(float v) { return truncToInt(127.0 * v + 0.5); }
float valueFromNote(double note) { return static_cast<float>(note / 127.0); }
// The range 0..1 covers 0 to 1000 ms.
double msFromValue(float v) { return 1000.0 * v; }
float valueFromMs(double ms) { return static_cast<float>(ms / 1000.0); }
double velocityPlain(float v) { return static_cast<double>(velocityFromValue(v)); }
// A fractional velocity is cut, not rounded: 64.9 is treated as 64 and gives 0.5.
float velocityValue(double n) { return valueFromVelocity(static_cast<std::int32_t>(n)); }

// Expands to two arguments, the store and load functions that complete a PlainMapping. The cast
// goes to the field's own type, so for an integer field any rounding has to be done by the
// conversion before it.
#define SETTING(field)                                                                                 \
    [](engine::Settings& s, double plain) { s.field = static_cast<decltype(s.field.load())>(plain); }, \
        [](const engine::Settings& s) { return static_cast<double>(s.field); }
// Stores a truth value, with the same strict threshold as isOn, and loads it as 1.0 or 0.0.
#define SWITCH_SETTING(field)                                         \
    [](engine::Settings& s, double plain) { s.field = plain > 0.5; }, \
        [](const engine::Settings& s) { return s.field ? 1.0 : 0.0; }
// Differs from SETTING in limiting the value to float's range. A huge v times 1000 can exceed that
// range, where the language leaves a bare cast undefined.
#define FLOAT_SETTING(field)                                                    \
    [](engine::Settings& s, double plain) { s.field = roundSaturated(plain); }, \
        [](const engine::Settings& s) { return static_cast<double>(s.field); }

// Maps 0..1 to a gain of 1..5: 0.5 gives 3, and (3 - 1) * 0.25 leads back to 0.5.
constexpr PlainMapping kInputGainMapping{[](float v) { return 1.0 + 4.0 * static_cast<double>(v); },
                                         [](double gain) { return static_cast<float>((gain - 1.0) * 0.25); },
                                         [](engine::Settings& s, double plain) {
                                             // The gain and its reciprocal are written together
                                             // and must stay a pair: a gain of 5 stores a
                                             // reference level of 0.2. Anything that sets
                                             // inputGain alone would break this. For v in 0..1 the
                                             // gain is at least 1, so the division is well
                                             // defined.
                                             const float gain = roundSaturated(plain);
                                             s.inputGain = gain;
                                             s.inputRefLevel = static_cast<float>(1.0 / static_cast<double>(gain));
                                         },
                                         [](const engine::Settings& s) { return static_cast<double>(s.inputGain); }};
// Maps 0..1 to a gain of 1..12: 0.5 gives 6.5, and 5.5 / 11 leads back to 0.5.
constexpr PlainMapping kSsGainMapping{[](float v) { return 1.0 + 11.0 * static_cast<double>(v); },
                                      [](double gain) { return static_cast<float>((gain - 1.0) / 11.0); },
                                      [](engine::Settings& s, double plain) {
                                          // As with the input gain, ssRefLevel has to follow every
                                          // change of ssGain.
                                          const float gain = roundSaturated(plain);
                                          s.ssGain = gain;
                                          s.ssRefLevel = static_cast<float>(1.0 / static_cast<double>(gain));
                                      },
                                      [](const engine::Settings& s) { return static_cast<double>(s.ssGain); }};
// Covers the flag alone. Starting a calibration is the work of applyAutoInput, which this
// parameter's row uses in place of the mapping's store.
constexpr PlainMapping kAutoInputMapping{switchValue, roundedAsIs, SWITCH_SETTING(autoInput)};
constexpr PlainMapping kPhaseMapping{switchValue, roundedAsIs, SWITCH_SETTING(phaseInvert)};
constexpr PlainMapping kSwapMapping{switchValue, roundedAsIs, SWITCH_SETTING(swapInputs)};
constexpr PlainMapping kHitOnMapping{switchValue, roundedAsIs, SWITCH_SETTING(hitOn)};
constexpr PlainMapping kSsOnMapping{switchValue, roundedAsIs, SWITCH_SETTING(ssOn)};
constexpr PlainMapping kDebugMapping{switchValue, roundedAsIs, SWITCH_SETTING(debugOn)};
// The velocity mappings handle one end each and know nothing of the partner; the order of minimum
// and maximum is kept by applyVelocityEnd.
constexpr PlainMapping kHitMinMapping{velocityPlain, velocityValue, SETTING(hitMinVel)};
constexpr PlainMapping kHitMaxMapping{velocityPlain, velocityValue, SETTING(hitMaxVel)};
constexpr PlainMapping kSsMinMapping{velocityPlain, velocityValue, SETTING(ssMinVel)};
constexpr PlainMapping kSsMaxMapping{velocityPlain, velocityValue, SETTING(ssMaxVel)};
constexpr PlainMapping kHitCurveMapping{asIs, roundedAsIs, SETTING(hitCurve)};
constexpr PlainMapping kSsCurveMapping{asIs, roundedAsIs, SETTING(ssCurve)};
constexpr PlainMapping kHitNoteMapping{noteFromValue, valueFromNote, SETTING(hitNote)};
constexpr PlainMapping kSsNoteMapping{noteFromValue, valueFromNote, SETTING(ssNote)};
constexpr PlainMapping kShortSsMapping{msFromValue, valueFromMs, FLOAT_SETTING(shortSsMs)};
constexpr PlainMapping kLongSsMapping{msFromValue, valueFromMs, FLOAT_SETTING(longSsMs)};
// A raw level, unscaled.
constexpr PlainMapping kNoiseThresholdMapping{asIs, roundedAsIs, SETTING(noiseThreshold)};
// The engine keeps the mask's exponent per ms, the negative of "Hit Decay".
constexpr PlainMapping kHitDecayMapping{[](float v) { return -static_cast<double>(v); },
                                        [](double rate) { return static_cast<float>(rate * -1.0); },
                                        SETTING(decayRate)};
// Gives whole cycles from 2 to 10: 0 becomes trunc(2.5) = 2, 0.5 becomes trunc(6.5) = 6 and 1
// becomes trunc(10.5) = 10. On the way back 6 gives 4 * 0.125 = 0.5, and counts above 10 read as
// 1.
constexpr PlainMapping kScanTimeMapping{
    [](float v) { return static_cast<double>(truncToInt(8.0 * v + 2.5)); },
    [](double cycles) { return static_cast<float>(std::min(1.0, (cycles - 2.0) * 0.125)); }, SETTING(scanCycles)};
constexpr PlainMapping kRingLimitMapping{msFromValue, valueFromMs, FLOAT_SETTING(ringLimit)};

// The mapping is a template argument, so each one yields an ordinary function whose address fits
// in the table without any captured state.
template <const PlainMapping& M>
void applyPlain(AGain& p, float v) {
    M.store(eng(p).settings, M.fromNormalised(v));
}
// Reads the engine's setting, not the value last sent, so stepped parameters answer with the step
// they landed on: a velocity set to 0.8 reads back as about 0.802.
template <const PlainMapping& M>
float readPlain(AGain& p) {
    return M.toNormalised(M.load(eng(p).settings));
}
template <const PlainMapping& M>
double shownPlain(AGain& p) {
    return M.load(eng(p).settings);
}
// A row that is a plain setting: set, read back and shown through its mapping.
#define PLAIN_ROW(mapping) applyPlain<mapping>, readPlain<mapping>, shownPlain<mapping>, &mapping

}  // namespace

// Narrows to float, holding values beyond its range, infinities included, at the largest finite
// float of the same sign. NaN fails both comparisons and remains NaN.
float roundSaturated(double x) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (x > kLargest) return std::numeric_limits<float>::max();
    if (x < -kLargest) return -std::numeric_limits<float>::max();
    return static_cast<float>(x);
}

const char* noteName(std::int32_t note) {
    static constexpr const char* kNames[12] = {"C  ", "C# ", "D  ", "D# ", "E  ", "F  ",
                                               "F# ", "G  ", "G# ", "A  ", "A# ", "B  "};
    // The remainder of a negative number is negative in C++, so 12 is added and the remainder
    // taken again: -1 becomes 11, "B". Note 38 gives 2, "D"; the octave is not part of the name.
    const std::int32_t k = ((note % 12) + 12) % 12;
    return kNames[k];
}

// clang-format off
const std::array<ParameterRow, kParameterCount> kParameterTable = {{
    /* 0 */ {"InL Scaler", "scaler", DisplayKind::Number, 0, 1.0f, "gain1", 1, PLAIN_ROW(kInputGainMapping)},
    /* 1 */ {"Auto Input", nullptr, DisplayKind::OnOff, 2, 1.0f, "calInput", 4,
             applyAutoInput, readPlain<kAutoInputMapping>, shownPlain<kAutoInputMapping>, &kAutoInputMapping},
    /* 2 */ {"Phase L", nullptr, DisplayKind::OnOff, 1, 0.0f, "flipPhase1", 2, PLAIN_ROW(kPhaseMapping)},
    /* 3 */ {"Swap L & R", nullptr, DisplayKind::OnOff, 3, 0.0f, "swap", 3, PLAIN_ROW(kSwapMapping)},
    /* 4 */ {"Hit On/Off", nullptr, DisplayKind::OnOff, 4, 1.0f, "hitOn", 6, PLAIN_ROW(kHitOnMapping)},
    /* 5 */ {"Hit Min Vel", "velocity", DisplayKind::Integer, 5, 0.0f, "hitMin", 7,
             applyHitMin, readPlain<kHitMinMapping>, shownPlain<kHitMinMapping>, &kHitMinMapping},
    /* 6 */ {"Hit Max Vel", "velocity", DisplayKind::Integer, 6, 1.0f, "hitMax", 8,
             applyHitMax, readPlain<kHitMaxMapping>, shownPlain<kHitMaxMapping>, &kHitMaxMapping},
    /* 7 */ {"Hit Curve", nullptr, DisplayKind::Number, 7, 0.5f, "hitCurve", 9, PLAIN_ROW(kHitCurveMapping)},
    /* 8 */ {"Hit Note", "note", DisplayKind::NoteName, 8, 38.0f / 127.0f, "hitNote", 10, PLAIN_ROW(kHitNoteMapping)},
    /* 9 */ {"SS On/Off", nullptr, DisplayKind::OnOff, 9, 1.0f, "ssOn", 11, PLAIN_ROW(kSsOnMapping)},
    /* 10 */ {"SS Min Vel", "velocity", DisplayKind::Integer, 10, 0.0f, "ssMin", 12,
              applySsMin, readPlain<kSsMinMapping>, shownPlain<kSsMinMapping>, &kSsMinMapping},
    /* 11 */ {"SS Max Vel", "velocity", DisplayKind::Integer, 11, 1.0f, "ssMax", 13,
              applySsMax, readPlain<kSsMaxMapping>, shownPlain<kSsMaxMapping>, &kSsMaxMapping},
    /* 12 */ {"SS Curve", nullptr, DisplayKind::Number, 12, 0.5f, "ssCurve", 14, PLAIN_ROW(kSsCurveMapping)},
    /* 13 */ {"SS Note", "note", DisplayKind::NoteName, 13, 37.0f / 127.0f, "ssNote", 15, PLAIN_ROW(kSsNoteMapping)},
    // Indicator channels: the value only travels on to the editor.
    /* 14 */ {"GUI HIT", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue, nullptr},
    /* 15 */ {"GUI SS", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue, nullptr},
    /* 16 */ {"GUI RST", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue, nullptr},
    /* 17 */ {"GUI VU", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue, nullptr},
    /* 18 */ {"GUI CLP", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue, nullptr},
    // Commands raise a request that the processing block lowers; 0.5 or less never lowers it.
    /* 19 */ {"Save Default", "toggle", DisplayKind::None, -1, 0.0f, nullptr, 0,
              [](AGain& p, float v) { if (isOn(v)) p.requestSave(); },
              [](AGain& p) { return asFloat(eng(p).commands.saveRequest); }, noValue, nullptr},
    // The unnamed latch: the defaults file has been applied (or the host restored it).
    /* 20 */ {nullptr, nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0,
              [](AGain& p, float v) { if (isOn(v)) eng(p).commands.defaultsApplied = true; },
              [](AGain& p) { return asFloat(eng(p).commands.defaultsApplied); }, noValue, nullptr},
    /* 21 */ {"Preset", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0, nothing, zero, noValue, nullptr},
    /* 22 */ {"Reset", nullptr, DisplayKind::None, -1, 0.0f, nullptr, 0,
              [](AGain& p, float v) { if (isOn(v)) eng(p).commands.resetRequest = true; },
              [](AGain& p) { return asFloat(eng(p).commands.resetRequest); }, noValue, nullptr},
    /* 23 */ {"SS Scaler", nullptr, DisplayKind::Number, 14, 1.0f, "ssScaler", 5, PLAIN_ROW(kSsGainMapping)},
    /* 24 */ {"Short SS", nullptr, DisplayKind::None, 15, 0.0f, "shortSS", 16,
              applyPlain<kShortSsMapping>, readPlain<kShortSsMapping>, noValue, &kShortSsMapping},
    /* 25 */ {"Long SS", nullptr, DisplayKind::None, 16, 0.0f, "longSS", 17,
              applyPlain<kLongSsMapping>, readPlain<kLongSsMapping>, noValue, &kLongSsMapping},
    /* 26 */ {"Internal", nullptr, DisplayKind::None, 17, 0.0f, "thresh", 18,
              applyPlain<kNoiseThresholdMapping>, readPlain<kNoiseThresholdMapping>, noValue, &kNoiseThresholdMapping},
    /* 27 */ {"Hit Decay", nullptr, DisplayKind::Number, 18, 0.02f, "hitDecay", 19,
              applyPlain<kHitDecayMapping>, readPlain<kHitDecayMapping>,
              [](AGain& p) { return static_cast<double>(static_cast<float>(eng(p).settings.decayRate * -0.95)); },
              &kHitDecayMapping},
    /* 28 */ {"ScanTime", nullptr, DisplayKind::Integer, 19, 0.0f, "cyclesToScan", 20, PLAIN_ROW(kScanTimeMapping)},
    /* 29 */ {"Internal", nullptr, DisplayKind::None, 20, 0.0f, "noiseReject", 21,
              applyPlain<kRingLimitMapping>, readPlain<kRingLimitMapping>, noValue, &kRingLimitMapping},
    /* 30 */ {"Debug", nullptr, DisplayKind::OnOff, -1, 0.0f, nullptr, 0, PLAIN_ROW(kDebugMapping)},
}};
// clang-format on

namespace {

std::array<int, kDefaultsLineCount> fileOrder() {
    std::array<int, kDefaultsLineCount> order{};
    for (int index = 0; index < kParameterCount; ++index) {
        const int line = kParameterTable[static_cast<std::size_t>(index)].defaultsLine;
        // Lines count from 1, and 0 marks a parameter that is not in the file. Line numbers must
        // be unique and without gaps: on a duplicate the later row wins, and an unclaimed line
        // would point to parameter 0.
        if (line > 0) order[static_cast<std::size_t>(line - 1)] = index;
    }
    return order;
}

// Inverts the slot column in the same way. Slots are not in index order: Phase L has slot 1 and
// Auto Input slot 2, so entries 1 and 2 hold parameters 2 and 1.
std::array<int, kProgramSlots> slotParameters() {
    std::array<int, kProgramSlots> parameters{};
    for (int index = 0; index < kParameterCount; ++index) {
        const int slot = kParameterTable[static_cast<std::size_t>(index)].slot;
        // Slots count from 0, so a negative number marks a parameter that is not kept in programs.
        if (slot >= 0) parameters[static_cast<std::size_t>(slot)] = index;
    }
    return parameters;
}

}  // namespace

// Both lookups read kParameterTable and so stay below it: within one file, initialisation follows
// the order of definition.
const std::array<int, kDefaultsLineCount> kDefaultsFileOrder = fileOrder();
const std::array<int, kProgramSlots> kSlotParameter = slotParameters();

// Converts an engine-side number to the host's 0..1 without touching any settings, for example 6
// scan cycles to 0.5. An index out of range or a row without a mapping gives 0, which cannot be
// told apart from a real 0.
float normalisedFromPlain(int index, double plain) {
    if (index < 0 || index >= kParameterCount) return 0.0f;
    const PlainMapping* mapping = kParameterTable[static_cast<std::size_t>(index)].plain;
    return mapping ? mapping->toNormalised(plain) : 0.0f;
}

// Writes one setting straight into the given block and answers whether there was one to write.
// Unlike a row's apply function it has no side effects: it starts no calibration, moves no
// velocity partner and announces nothing, so a caller that sets both velocity ends has to keep
// them in order itself.
bool storeSetting(engine::Settings& settings, int index, float value) {
    if (index < 0 || index >= kParameterCount) return false;
    const PlainMapping* mapping = kParameterTable[static_cast<std::size_t>(index)].plain;
    if (!mapping) return false;
    mapping->store(settings, mapping->fromNormalised(value));
    return true;
}
