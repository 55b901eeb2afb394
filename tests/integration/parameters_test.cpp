// The 31 parameters as a host sees them: names, labels, display texts, value
// mapping and read-back, the velocity pair rules and the start of a calibration.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tests/integration/plugin_fixture.h"

namespace integration {
namespace {

using testhost::Automation;
using testhost::TextBuffer;

// The names are pinned by position, so inserting or moving a parameter shows up as a mismatch at
// its index. A host stores and automates by index, which makes this order part of the plug-in's
// contract.
TEST_F(PluginTest, NamesOfAllIndices) {
    // The position in the table is the parameter index, and a null entry stands for an index that
    // answers with no text at all. Indices 26 and 29 share one name, so a name alone does not
    // identify a parameter.
    const char* const names[kParameterCount] = {
        "InL Scaler", "Auto Input", "Phase L",   "Swap L & R", "Hit On/Off", "Hit Min Vel",  "Hit Max Vel",
        "Hit Curve",  "Hit Note",   "SS On/Off", "SS Min Vel", "SS Max Vel", "SS Curve",     "SS Note",
        "GUI HIT",    "GUI SS",     "GUI RST",   "GUI VU",     "GUI CLP",    "Save Default", nullptr,
        "Preset",     "Reset",      "SS Scaler", "Short SS",   "Long SS",    "Internal",     "Hit Decay",
        "ScanTime",   "Internal",   "Debug",
    };
    for (int index = 0; index < kParameterCount; ++index) {
        SCOPED_TRACE(index);
        const TextBuffer name = host.textRequest(vst::effGetParamName, index);
        if (names[index]) {
            EXPECT_EQ(name.text(), names[index]);
        } else {
            EXPECT_TRUE(name.untouched()) << "index 20 has no name and writes nothing";
        }
    }
    // The two sides of the range differ: from 31 up the name request still answers with a text, up
    // to the largest int, while negative indices leave the buffer alone.
    for (int index : {31, 32, 100, std::numeric_limits<int>::max()})
        EXPECT_EQ(host.parameterName(index), "Internal") << index;
    for (int index : {-1, -31, std::numeric_limits<int>::min()})
        EXPECT_TRUE(host.textRequest(vst::effGetParamName, index).untouched()) << index;
}

TEST_F(PluginTest, OnlyEightIndicesHaveALabel) {
    const std::vector<std::pair<int, const char*>> labels = {
        {param::kInLScaler, "scaler"}, {param::kHitMinVel, "velocity"}, {param::kHitMaxVel, "velocity"},
        {param::kHitNote, "note"},     {param::kSsMinVel, "velocity"},  {param::kSsMaxVel, "velocity"},
        {param::kSsNote, "note"},      {param::kSaveDefault, "toggle"},
    };
    // The loop runs from -1 to 31 inclusive, one index past each end of the valid range, so both
    // boundaries are checked along with the 23 valid indices that have no label.
    for (int index = -1; index <= kParameterCount; ++index) {
        SCOPED_TRACE(index);
        const TextBuffer label = host.textRequest(vst::effGetParamLabel, index);
        const char* expected = nullptr;
        // A linear search through the short table; no index is listed twice, so the order of the
        // entries does not matter. An index that is not found keeps the null and must leave the
        // buffer untouched.
        for (const auto& [labelled, text] : labels)
            if (labelled == index) expected = text;
        if (expected) {
            EXPECT_EQ(label.text(), expected);
        } else {
            EXPECT_TRUE(label.untouched());
        }
    }
}

// An index without a display can still hold a value: the settings for "Short SS" and "Long SS", at
// 24 and 25, read back what was written. Only the text request goes unanswered for them.
TEST_F(PluginTest, IndicesWithoutADisplayWriteNothing) {
    for (int index : {14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 29, -1, 31})
        EXPECT_TRUE(host.textRequest(vst::effGetParamDisplay, index).untouched()) << index;
}

// Settings written with v: the value read back, and the display text.
struct ValueCase {
    int index;
    float written;
    float readBack;
    const char* display;  // null: not checked here
};

// The cases run in order on one host, so each starts from the state its predecessors left. A table
// can use this to prove that a write really changed something.
void expectValueCases(testhost::TestHost& host, const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " written " << c.written);
        host.setParameter(c.index, c.written);
        // The comparison is exact on purpose. A setting that went through a rounding conversion on
        // its way in or out would differ in the last bits and fail here.
        EXPECT_EQ(host.getParameter(c.index), c.readBack);
        if (c.display) {
            EXPECT_EQ(host.parameterDisplay(c.index), c.display);
        }
    }
}

// A switch does not keep the written number: it reads back as exactly 0 or 1. The threshold is
// strict, so 0.5 itself means off and 0.51 means on.
TEST_F(PluginTest, SwitchesTurnOnAboveOneHalf) {
    std::vector<ValueCase> cases;
    for (int index :
         {param::kAutoInput, param::kPhaseL, param::kSwapLR, param::kHitOnOff, param::kSsOnOff, param::kDebug}) {
        // On and off alternate so that each expected result differs from the state before it. The
        // off after 0.5 must come from that write, because the switch was on just before, and the
        // same holds for 0.51 after it.
        cases.push_back({index, 1.0f, 1.0f, "On"});
        cases.push_back({index, 0.5f, 0.0f, "Off"});
        cases.push_back({index, 0.51f, 1.0f, "On"});
        cases.push_back({index, 0.0f, 0.0f, "Off"});
    }
    expectValueCases(host, cases);
}

TEST_F(PluginTest, RequestsAreRaisedAboveOneHalfAndNeverLoweredByTheHost) {
    // "Save Default" is taken only once processing has begun. One short block
    // starts it; the defaults check is far off, and no block follows the
    // requests, so nothing is read or saved.
    host.resume();
    host.process(std::vector<float>(64), std::vector<float>(64), {64});
    for (int index : {param::kSaveDefault, param::kDefaultsLatch, param::kReset}) {
        SCOPED_TRACE(index);
        // The value on the threshold has to be tried first. Once the request is raised, a host
        // write no longer lowers it, so a later 0.5 would read 1 and prove nothing.
        host.setParameter(index, 0.5f);
        EXPECT_EQ(host.getParameter(index), 0.0f);
        host.setParameter(index, 0.51f);
        EXPECT_EQ(host.getParameter(index), 1.0f);
        // A request stays pending when the host writes 0, so a host that sends a quick on and off,
        // as a button does, does not cancel it.
        host.setParameter(index, 0.0f);
        EXPECT_EQ(host.getParameter(index), 1.0f);
    }
}

// The expected texts follow from linear scales: the input scaler shows 1 + 4v (0.25 gives 2), the
// side-stick scaler 1 + 11v (0.5 gives 6.5) and the scan time 2 + 8v (0.5 gives 6). The scaler and
// curve texts are eight characters long, which is why 12.00000 has one decimal fewer than
// 5.000000.
TEST_F(PluginTest, ContinuousSettings) {
    expectValueCases(host, {
                               {param::kInLScaler, 0.25f, 0.25f, "2.000000"},
                               {param::kInLScaler, 0.0f, 0.0f, "1.000000"},
                               {param::kInLScaler, 1.0f, 1.0f, "5.000000"},
                               {param::kSsScaler, 0.5f, 0.5f, "6.500000"},
                               {param::kSsScaler, 1.0f, 1.0f, "12.00000"},
                               {param::kHitCurve, 0.75f, 0.75f, "0.750000"},
                               {param::kSsCurve, 0.125f, 0.125f, "0.125000"},
                               {param::kShortSs, 0.004f, 0.004f, nullptr},
                               {param::kLongSs, 0.25f, 0.25f, nullptr},
                               {param::kNoiseThreshold, 0.01f, 0.01f, nullptr},
                               {param::kRingLimit, 0.5f, 0.5f, nullptr},
                               {param::kScanTime, 0.0f, 0.0f, "2"},
                               {param::kScanTime, 0.5f, 0.5f, "6"},
                               {param::kScanTime, 1.0f, 1.0f, "10"},
                               {param::kHitDecay, 0.02f, 0.02f, nullptr},
                           });
}

TEST_F(PluginTest, HitDecayShowsNinetyFivePercentOfItsValue) {
    for (float v : {0.02f, 0.5f, 1.0f}) {
        SCOPED_TRACE(v);
        host.setParameter(param::kHitDecay, v);
        const std::string shown = host.parameterDisplay(param::kHitDecay);
        // The text is parsed back and compared with a tolerance, because it carries only a limited
        // number of decimals. For 0.02 the number shown should be about 0.019.
        EXPECT_NEAR(std::strtod(shown.c_str(), nullptr), 0.95 * v, 1e-5) << shown;
    }
}

TEST_F(PluginTest, InertAndIndicatorIndicesReadZero) {
    for (int index : {14, 15, 16, 17, 18, param::kPreset}) {
        // 0.7 lies above the switch threshold, so an index that wrongly behaved like a switch
        // would read 1 and one that stored its value would read 0.7. Only an ignored write gives
        // 0.
        host.setParameter(index, 0.7f);
        EXPECT_EQ(host.getParameter(index), 0.0f) << index;
    }
    // Construction itself announces a calibration start, so this check relies on the fixture
    // handing over a host whose records no longer hold those announcements.
    EXPECT_TRUE(host.automations().empty());
}

TEST_F(PluginTest, VelocityMapsToOneThrough127AndReadsBackExactly) {
    // Each end of both pairs is swept over the full range. The partner is parked at the far limit,
    // 127 for a minimum and 1 for a maximum, so no write in the sweep can trigger the pair rule
    // and disturb the result.
    struct Role {
        int written, partner;
        float partnerValue;  // keeps the partner from crossing
    };
    const Role roles[] = {{param::kHitMinVel, param::kHitMaxVel, 1.0f},
                          {param::kHitMaxVel, param::kHitMinVel, 0.0f},
                          {param::kSsMinVel, param::kSsMaxVel, 1.0f},
                          {param::kSsMaxVel, param::kSsMinVel, 0.0f}};
    // The numbers fit trunc(126v + 1.5). For 0.0039 that is trunc(1.9914) = 1 and for 0.004 it is
    // trunc(2.004) = 2, so these two entries sit on either side of the first rounding step.
    const std::vector<std::pair<float, int>> mapped = {{0.0f, 1},    {1.0f, 127}, {0.5f, 64},
                                                       {0.0039f, 1}, {0.004f, 2}, {velocityValue(101), 101}};
    for (const Role& role : roles) {
        SCOPED_TRACE(role.written);
        host.setParameter(role.partner, role.partnerValue);
        for (const auto& [v, n] : mapped) {
            host.setParameter(role.written, v);
            EXPECT_EQ(host.parameterDisplay(role.written), std::to_string(n)) << v;
        }
        // A full round trip for every velocity: write, read, write the value read, and expect the
        // same number. Without it a host that saves and restores parameters could shift a velocity
        // by one. ASSERT stops the test at the first failing number.
        for (int n = 1; n <= 127; ++n) {
            host.setParameter(role.written, velocityValue(n));
            const float readBack = host.getParameter(role.written);
            ASSERT_EQ(readBack, velocityValue(n)) << n;
            host.setParameter(role.written, readBack);
            ASSERT_EQ(host.parameterDisplay(role.written), std::to_string(n));
        }
    }
}

TEST_F(PluginTest, NoteNamesHaveNoOctaveAndThreeCharacters) {
    // The expected notes fit trunc(127v + 0.5), reduced to a remainder in 0..11. For -1 that is
    // note -126, and -126 + 132 = 6 gives F#; a plain C++ remainder would be -6 and point outside
    // the twelve names.
    const std::vector<std::pair<float, const char*>> notes = {
        {noteValue(38), "D  "}, {noteValue(37), "C# "}, {noteValue(60), "C  "}, {1.0f, "G  "}, {0.0f, "C  "},
        {noteValue(71), "B  "}, {noteValue(70), "A# "}, {-1.0f, "F# "},  // note -126: the remainder is taken in 0..11
        {-0.1f, "C  "},                                                  // note -12
        {2.0f, "D  "},                                                   // note 254
    };
    for (int index : {param::kHitNote, param::kSsNote}) {
        for (const auto& [v, name] : notes) {
            SCOPED_TRACE(testing::Message() << "index " << index << " written " << v);
            host.setParameter(index, v);
            const TextBuffer shown = host.textRequest(vst::effGetParamDisplay, index);
            EXPECT_EQ(shown.text(), name);
        }
        // Notes an octave apart show the same text, as 0 and 60 both do, so the display cannot
        // tell them apart. The exact read-back is what shows that the full note number is kept.
        for (int n : {0, 37, 38, 60, 127}) {
            host.setParameter(index, noteValue(n));
            EXPECT_EQ(host.getParameter(index), noteValue(n)) << n;
        }
    }
}

// The velocity pair rules, once for each pair: the head-hit pair announces the
// moved partner to the host, the side-stick pair tells only the editor.
struct PairCase {
    const char* what;
    int minBefore, maxBefore;
    bool writeMinimum;  // else the maximum
    float written;
    int minAfter, maxAfter;
    // When set, the partner must take the written end's new number, and in the announced pair the
    // host must hear of it. When clear, no announcement may come from either pair.
    bool partnerMoves;
};

// Only a true crossing moves the partner. In the third case the minimum arrives at 64 where the
// maximum already stands, and nothing is announced, so the comparison has to stay strict.
const PairCase kPairCases[] = {
    {"minimum crosses the maximum", 1, 64, true, velocityValue(101), 101, 101, true},
    {"maximum crosses the minimum", 100, 127, false, velocityValue(50), 50, 50, true},
    {"equal values are left alone", 1, 64, true, velocityValue(64), 64, 64, false},
    {"no crossing", 1, 64, true, velocityValue(30), 30, 64, false},
};

struct Pair {
    const char* name;
    int minimum, maximum;
    // Decides whether a moved partner must appear in the host's automation records. It is the one
    // expectation in which the two pairs differ for values within 0..1.
    bool announced;
};
const Pair kPairs[] = {{"head hit", param::kHitMinVel, param::kHitMaxVel, true},
                       {"side-stick", param::kSsMinVel, param::kSsMaxVel, false}};

TEST_F(PluginTest, VelocityPairRules) {
    for (const Pair& pair : kPairs) {
        for (const PairCase& c : kPairCases) {
            SCOPED_TRACE(testing::Message() << pair.name << ": " << c.what);
            // The maximum goes to the top first so that writing the minimum cannot cross it. Every
            // case has minBefore at or below maxBefore, so lowering the maximum afterwards does
            // not cross either, and both starting values land as written.
            host.setParameter(pair.maximum, 1.0f);
            host.setParameter(pair.minimum, velocityValue(c.minBefore));
            host.setParameter(pair.maximum, velocityValue(c.maxBefore));
            // The setup writes may leave records of their own. Clearing them here makes the
            // comparison below cover the single write under test.
            host.clearRecords();

            const int written = c.writeMinimum ? pair.minimum : pair.maximum;
            const int partner = c.writeMinimum ? pair.maximum : pair.minimum;
            host.setParameter(written, c.written);

            EXPECT_EQ(host.parameterDisplay(pair.minimum), std::to_string(c.minAfter));
            EXPECT_EQ(host.parameterDisplay(pair.maximum), std::to_string(c.maxAfter));
            const int partnerAfter = c.writeMinimum ? c.maxAfter : c.minAfter;
            const float partnerValue = velocityValue(partnerAfter);
            if (c.partnerMoves) {
                EXPECT_EQ(host.getParameter(partner), partnerValue);
            }
            // The list stays empty unless the partner moves in the announced pair. Comparing the
            // whole list also catches an announcement of the written end or a repeated one.
            std::vector<Automation> expected;
            if (c.partnerMoves && pair.announced) expected.push_back({partner, partnerValue});
            EXPECT_EQ(host.automations(), expected);
        }
    }
}

// Values beyond 0..1 give velocities beyond 1..127 by the formulas; the moved
// partner is still kept within 1..127. In the head-hit pair the partner is
// moved through the host's automation path, which runs the partner's own pair
// rule in turn, so both ends settle on the limit.
TEST_F(PluginTest, MovedVelocityPartnerStaysWithinOneTo127) {
    // The pair is held by reference into the constant table above, which outlives the cases. The
    // announcements are listed in the order the host receives them.
    struct Case {
        const Pair& pair;
        bool writeMinimum;
        float written;
        int minAfter, maxAfter;
        std::vector<Automation> announced;
    };
    const Pair& hit = kPairs[0];
    const Pair& sideStick = kPairs[1];
    // By trunc(126v + 1.5), 2 gives 253 and -1 gives -124. The side-stick pair keeps that number
    // at the written end and limits only the partner, so its minimum may end above its maximum. In
    // the head-hit pair the written end is announced before the partner, because the partner's own
    // rule runs, and reports, before the partner's announcement goes out.
    const Case cases[] = {
        {hit, true, 2.0f, 127, 127, {{param::kHitMinVel, 1.0f}, {param::kHitMaxVel, 1.0f}}},
        {hit, false, -1.0f, 1, 1, {{param::kHitMaxVel, 0.0f}, {param::kHitMinVel, 0.0f}}},
        {sideStick, true, 2.0f, 253, 127, {}},
        {sideStick, false, -1.0f, 1, -124, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pair.name << (c.writeMinimum ? " minimum " : " maximum ") << c.written);
        // The start of 50 and 127 makes both kinds of write cross: 253 passes the maximum of 127,
        // and -124 falls below the minimum of 50.
        host.setParameter(c.pair.maximum, 1.0f);
        host.setParameter(c.pair.minimum, velocityValue(50));
        host.clearRecords();
        host.setParameter(c.writeMinimum ? c.pair.minimum : c.pair.maximum, c.written);
        EXPECT_EQ(host.parameterDisplay(c.pair.minimum), std::to_string(c.minAfter));
        EXPECT_EQ(host.parameterDisplay(c.pair.maximum), std::to_string(c.maxAfter));
        EXPECT_EQ(host.automations(), c.announced);
    }
}

// The moved partner lands in the current program: leaving the program and
// coming back applies the record again, minimum before maximum.
TEST_F(PluginTest, MovedVelocityPartnerIsStoredInTheProgram) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        selectProgram(2);
        // If the moved maximum were not stored, the program would still hold 101 and 64. Applying
        // the minimum and then the maximum would make the maximum's rule pull the minimum down,
        // and both would read 64 instead of 101.
        host.setParameter(pair.maximum, velocityValue(64));
        host.setParameter(pair.minimum, velocityValue(101));
        selectProgram(3);
        selectProgram(2);
        EXPECT_EQ(host.parameterDisplay(pair.minimum), "101");
        EXPECT_EQ(host.parameterDisplay(pair.maximum), "101");
        EXPECT_EQ(host.getParameter(pair.maximum), velocityValue(101));
    }
}

TEST_F(PluginTest, AutoInputOnStartsACalibration) {
    // Program 0 starts with "Auto Input" on, so it is switched off first; the later write is then
    // a real change from off to on.
    host.setParameter(param::kAutoInput, 0.0f);
    const std::vector<std::pair<int, float>> learned = {
        {param::kInLScaler, 0.3f}, {param::kSsScaler, 0.4f}, {param::kShortSs, 0.005f}, {param::kLongSs, 0.01f},
        {param::kHitDecay, 0.05f}, {param::kScanTime, 0.5f}, {param::kRingLimit, 0.2f}, {param::kNoiseThreshold, 0.01f},
    };
    for (const auto& [index, v] : learned) host.setParameter(index, v);
    host.clearRecords();

    host.setParameter(param::kAutoInput, 1.0f);
    EXPECT_EQ(host.automations(), kCalibrationStart);
    EXPECT_EQ(host.getParameter(param::kAutoInput), 1.0f);
    // Each announced value is also read back, so what the host was told and what the plug-in holds
    // cannot drift apart.
    for (const Automation& reset : kCalibrationStart)
        EXPECT_EQ(host.getParameter(reset.index), reset.value) << reset.index;
    // Both scalers return to full scale, 1 + 4 = 5 and 1 + 11 = 12, and the scan time to the
    // bottom of its range, 2.
    EXPECT_EQ(host.parameterDisplay(param::kInLScaler), "5.000000");
    EXPECT_EQ(host.parameterDisplay(param::kSsScaler), "12.00000");
    EXPECT_EQ(host.parameterDisplay(param::kScanTime), "2");
    EXPECT_EQ(host.getParameter(param::kNoiseThreshold), 0.01f) << "the noise threshold is not part of the start";

    // Switching it on again starts again.
    host.clearRecords();
    // The switch is still on from the write above, so a calibration starts on every write above
    // one half and not only on a change from off to on.
    host.setParameter(param::kAutoInput, 0.51f);
    EXPECT_EQ(host.automations(), kCalibrationStart);
}

TEST_F(PluginTest, AutoInputOffKeepsLearnedValues) {
    host.setParameter(param::kShortSs, 0.005f);
    host.setParameter(param::kInLScaler, 0.3f);
    host.clearRecords();
    // 0.5 is the highest value that still means off. Switching off announces nothing and leaves
    // the learned settings as they are, so a user can freeze a finished calibration.
    host.setParameter(param::kAutoInput, 0.5f);
    EXPECT_TRUE(host.automations().empty());
    EXPECT_EQ(host.getParameter(param::kAutoInput), 0.0f);
    EXPECT_EQ(host.getParameter(param::kShortSs), 0.005f);
    EXPECT_EQ(host.getParameter(param::kInLScaler), 0.3f);
}

TEST_F(PluginTest, CalibrationStartIsStoredInTheProgram) {
    selectProgram(1);
    // A decay other than the start value is written first, so the 0.02 read at the end can only
    // come from the calibration start that replaced it.
    host.setParameter(param::kHitDecay, 0.05f);
    host.setParameter(param::kAutoInput, 1.0f);
    // Program 1 now holds the start values; applying it with the gain below
    // full scale would keep its own decay, so the decay seen is the stored one.
    host.setParameter(param::kInLScaler, 0.5f);
    // Going to another program and back forces the stored record to be applied; without the detour
    // the checks would only see the live values.
    selectProgram(0);
    selectProgram(1);
    // "Auto Input" was on when the program was left, yet it comes back off, and the gain of 0.5
    // survives: returning to this program does not start a new calibration that would reset the
    // gain to full scale.
    EXPECT_EQ(host.getParameter(param::kAutoInput), 0.0f);
    EXPECT_EQ(host.getParameter(param::kHitDecay), 0.02f);
    EXPECT_EQ(host.getParameter(param::kInLScaler), 0.5f);
}

TEST_F(PluginTest, OutOfRangeIndicesChangeNothing) {
    // A snapshot of the parameter values taken before the stray writes. Comparing it at the end
    // catches a write that landed on some other parameter, which reading the bad index alone would
    // miss.
    const auto before = allValues(host);
    // The list holds the first index past each end, one far outside, and the int limits, where
    // index arithmetic done before the range check could overflow. Names are left out because
    // indices above the range do have one.
    for (int index : {-1, kParameterCount, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(index);
        host.setParameter(index, 1.0f);
        host.setParameter(index, 0.0f);
        EXPECT_EQ(host.getParameter(index), 0.0f);
        EXPECT_TRUE(host.textRequest(vst::effGetParamLabel, index).untouched());
        EXPECT_TRUE(host.textRequest(vst::effGetParamDisplay, index).untouched());
    }
    EXPECT_EQ(allValues(host), before);
    EXPECT_TRUE(host.automations().empty());
}

}  // namespace
}  // namespace integration
