// The 16 programs: their names, and what applying one does.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/integration/plugin_fixture.h"

namespace integration {
namespace {

using testhost::Automation;
using testhost::TextBuffer;

std::string indexedName(testhost::TestHost& host, int index, vst::VstIntPtr category = 0) {
    return host.textRequest(vst::effGetProgramNameIndexed, index, category).text();
}

void renameProgram(testhost::TestHost& host, const std::string& name) {
    std::vector<char> text(name.begin(), name.end());
    text.push_back(0);
    host.dispatch(vst::effSetProgramName, 0, 0, text.data());
}

TEST_F(PluginTest, InitProgramsShowTheirNumber) {
    EXPECT_EQ(currentProgram(), 0);
    EXPECT_EQ(host.programName(), "Init 1");
    for (int program : {5, 15, 0}) {
        selectProgram(program);
        EXPECT_EQ(currentProgram(), program);
        EXPECT_EQ(host.programName(), "Init " + std::to_string(program + 1));
    }
    for (vst::VstIntPtr category : {0, -1, 7}) EXPECT_EQ(indexedName(host, 5, category), "Init") << category;
}

TEST_F(PluginTest, IndexedNameAnswersOnlyForExistingPrograms) {
    for (int index = 0; index < kProgramCount; ++index) {
        TextBuffer name;
        EXPECT_EQ(host.dispatch(vst::effGetProgramNameIndexed, index, 0, name.data()), 1);
        EXPECT_EQ(name.text(), "Init");
    }
    for (int index : {-1, 16, 1000, INT_MIN}) {
        TextBuffer name;
        EXPECT_EQ(host.dispatch(vst::effGetProgramNameIndexed, index, 0, name.data()), 0) << index;
        EXPECT_TRUE(name.untouched()) << index;
    }
}

TEST_F(PluginTest, ProgramNamesAreCutTo24Characters) {
    selectProgram(5);
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    renameProgram(host, thirty);
    EXPECT_EQ(host.programName(), thirty.substr(0, 24));
    EXPECT_EQ(indexedName(host, 5), thirty.substr(0, 24));
    EXPECT_EQ(indexedName(host, 4), "Init") << "only the current program is renamed";

    renameProgram(host, "Snare");
    EXPECT_EQ(host.programName(), "Snare");
    renameProgram(host, "Init");
    EXPECT_EQ(host.programName(), "Init 6");
    renameProgram(host, "Init ");
    EXPECT_EQ(host.programName(), "Init ");
}

TEST_F(PluginTest, ProgramNumbersOutsideTheRangeAreIgnored) {
    selectProgram(3);
    host.setParameter(param::kHitCurve, 0.8f);
    const auto before = allValues(host);
    host.clearRecords();
    std::vector<vst::VstIntPtr> programs{-1, 16, 1000, INT_MIN};
#if INTPTR_MAX > INT32_MAX
    // These would be 0 and 0 if the number were cut to 32 bits.
    programs.push_back(vst::VstIntPtr{1} << 32);
    programs.push_back(vst::VstIntPtr{-1} << 32);
#endif
    for (vst::VstIntPtr program : programs) {
        SCOPED_TRACE(program);
        host.dispatch(vst::effSetProgram, 0, program);
        EXPECT_EQ(currentProgram(), 3);
        EXPECT_EQ(host.programName(), "Init 4");
    }
    EXPECT_EQ(allValues(host), before);
    EXPECT_TRUE(host.automations().empty());
}

// Applying a program: a record whose gain is below full scale does not start
// a calibration; its learned values are applied as stored.
TEST_F(PluginTest, ProgramWithCalibratedGainTurnsAutoInputOff) {
    selectProgram(2);
    host.setParameter(param::kAutoInput, 1.0f);
    host.setParameter(param::kInLScaler, 0.3f);
    const std::vector<std::pair<int, float>> learned = {
        {param::kSsScaler, 0.4f},        {param::kShortSs, 0.005f}, {param::kLongSs, 0.012f},
        {param::kNoiseThreshold, 0.01f}, {param::kHitDecay, 0.05f}, {param::kScanTime, 0.5f},
        {param::kRingLimit, 0.25f},
    };
    for (const auto& [index, v] : learned) host.setParameter(index, v);
    selectProgram(3);
    host.clearRecords();

    selectProgram(2);
    EXPECT_TRUE(host.automations().empty()) << "no calibration starts";
    EXPECT_EQ(host.getParameter(param::kAutoInput), 0.0f);
    EXPECT_EQ(host.getParameter(param::kInLScaler), 0.3f);
    EXPECT_EQ(host.parameterDisplay(param::kInLScaler), "2.200000");
    for (const auto& [index, v] : learned) EXPECT_EQ(host.getParameter(index), v) << index;

    // The record now holds "Auto Input" off: at full scale it still stays off.
    host.setParameter(param::kInLScaler, 1.0f);
    selectProgram(3);
    selectProgram(2);
    EXPECT_EQ(host.getParameter(param::kAutoInput), 0.0f);
}

// A record with "Auto Input" on and the gain at full scale calibrates afresh:
// the start values replace its stored learned values, except the noise threshold.
TEST_F(PluginTest, ProgramWithAutoInputOnRewritesItsCalibrationSlots) {
    selectProgram(4);
    host.setParameter(param::kAutoInput, 1.0f);
    const std::vector<std::pair<int, float>> stored = {
        {param::kSsScaler, 0.4f},  {param::kShortSs, 0.005f}, {param::kLongSs, 0.012f},
        {param::kHitDecay, 0.05f}, {param::kScanTime, 0.5f},  {param::kRingLimit, 0.25f},
    };
    for (const auto& [index, v] : stored) host.setParameter(index, v);
    host.setParameter(param::kNoiseThreshold, 0.01f);
    host.setParameter(param::kHitCurve, 0.8f);
    selectProgram(5);
    host.clearRecords();

    selectProgram(4);
    EXPECT_EQ(host.automations(), kCalibrationStart);
    EXPECT_EQ(host.getParameter(param::kAutoInput), 1.0f);
    for (const Automation& start : kCalibrationStart)
        EXPECT_EQ(host.getParameter(start.index), start.value) << start.index;
    EXPECT_EQ(host.getParameter(param::kNoiseThreshold), 0.01f);
    EXPECT_EQ(host.getParameter(param::kHitCurve), 0.8f);

    // The start values were stored back: with the gain now below full scale
    // the record is applied as it stands.
    host.setParameter(param::kInLScaler, 0.5f);
    selectProgram(5);
    selectProgram(4);
    EXPECT_EQ(host.getParameter(param::kHitDecay), 0.02f);
    EXPECT_EQ(host.getParameter(param::kSsScaler), 1.0f);
    EXPECT_EQ(host.getParameter(param::kShortSs), 0.0f);
}

// The minimum is applied before the maximum: a program minimum above the
// maximum in force raises it, and the program's own maximum is lost.
TEST_F(PluginTest, ProgramMinimumAboveTheMaximumInForceReplacesTheProgramMaximum) {
    struct Pair {
        const char* name;
        int minimum, maximum;
        bool announced;
        int program, other, fresh;  // each pair on programs of its own
    };
    for (const Pair& pair : {Pair{"head hit", param::kHitMinVel, param::kHitMaxVel, true, 6, 7, 8},
                             Pair{"side-stick", param::kSsMinVel, param::kSsMaxVel, false, 10, 11, 12}}) {
        SCOPED_TRACE(pair.name);
        selectProgram(pair.program);
        host.setParameter(pair.maximum, velocityValue(120));
        host.setParameter(pair.minimum, velocityValue(100));
        selectProgram(pair.other);
        host.setParameter(pair.maximum, velocityValue(50));
        host.setParameter(pair.minimum, velocityValue(1));
        host.clearRecords();

        selectProgram(pair.program);
        EXPECT_EQ(host.parameterDisplay(pair.minimum), "100");
        EXPECT_EQ(host.parameterDisplay(pair.maximum), "100");
        std::vector<Automation> expected = kCalibrationStart;
        if (pair.announced) expected.push_back({pair.maximum, velocityValue(100)});
        EXPECT_EQ(host.automations(), expected);

        // The record's maximum was overwritten: from a program with 127 in
        // force it applies as 100, not 120.
        selectProgram(pair.fresh);
        selectProgram(pair.program);
        EXPECT_EQ(host.getParameter(pair.maximum), velocityValue(100));
        EXPECT_EQ(host.getParameter(pair.minimum), velocityValue(100));
    }
}

TEST_F(PluginTest, SettingsOutsideProgramsSurviveProgramChanges) {
    const int kept[] = {param::kDebug, param::kDefaultsLatch, param::kSaveDefault, param::kReset};
    host.resume();
    host.process(std::vector<float>(64), std::vector<float>(64), {64});  // "Save Default" counts from now on
    for (int index : kept) host.setParameter(index, 1.0f);
    host.setParameter(param::kHitCurve, 0.9f);
    selectProgram(9);
    for (int index : kept) EXPECT_EQ(host.getParameter(index), 1.0f) << index;
    EXPECT_EQ(host.getParameter(param::kHitCurve), 0.5f) << "program 9 holds its own curve";
    selectProgram(0);
    EXPECT_EQ(host.getParameter(param::kHitCurve), 0.9f);
}

}  // namespace
}  // namespace integration
