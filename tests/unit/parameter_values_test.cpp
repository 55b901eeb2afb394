/*
 * Sends the plug-in's parameters floats far outside 0..1, and non-finite ones, then compares three
 * views of the outcome: the value read back, the slots of the current program record and the
 * engine's settings. The fixture never resumes the plug-in, so a change applies at once and no
 * block has to be processed before the checks. The note-name cases call a free function and need
 * no plug-in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/parameter_table.h"
#include "engine/trigger_engine.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/unit/recording_host.h"

namespace {

class ParameterValues : public ::testing::Test {
protected:
    // Declared before the plug-in, so the folder exists when its path is passed on and is removed
    // only after the plug-in is destroyed.
    TemporaryFolder temp;
    VstTriggerPlugin plugin{RecordingHost::callback, temp.path().string()};
};

TEST_F(ParameterValues, NonFiniteValuesChangeNothing) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (int index = 0; index < kParameterCount; ++index) {
        const float before = plugin.getParameter(index);
        std::array<float, kProgramSlotCount> slots{};
        // The whole record is copied, not just the slot under test, so a rejected value that
        // touched a neighbouring parameter shows up too. A stored NaN would also fail the
        // comparison, as it is unequal even to itself.
        for (int s = 0; s < kProgramSlotCount; ++s) slots[s] = plugin.currentRecord().slots[s];
        for (float v : values) plugin.setParameter(index, v);
        EXPECT_EQ(plugin.getParameter(index), before) << index;
        for (int s = 0; s < kProgramSlotCount; ++s) EXPECT_EQ(plugin.currentRecord().slots[s], slots[s]) << index;
    }
}

TEST_F(ParameterValues, IntegerConversionsSaturate) {
    engine::TriggerEngine& e = plugin.getEngine();
    // Converting a float beyond the integer's range is undefined in C++, so the value has to be
    // limited before the cast.
    plugin.setParameter(kHitNote, 1e30f);
    EXPECT_EQ(e.settings.hitNote, std::numeric_limits<std::int32_t>::max());
    plugin.setParameter(kSsNote, -1e30f);
    EXPECT_EQ(e.settings.ssNote, std::numeric_limits<std::int32_t>::min());
    plugin.setParameter(kScanTime, 3e9f);
    EXPECT_EQ(e.settings.scanCycles, std::numeric_limits<std::int32_t>::max());
    EXPECT_FLOAT_EQ(plugin.getParameter(kScanTime), 1.0f);
    plugin.setParameter(kSsMaxVel, -1e30f);
    EXPECT_EQ(e.settings.ssMaxVel, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(e.settings.ssMinVel, 1) << "a moved partner stays within 1..127";
}

TEST_F(ParameterValues, HugeValuesSaturateInsteadOfBecomingInfinite) {
    // 1 + 4v, 1 + 11v and 1000v overflow a float for |v| near the largest
    // float; the engine value and the host's read-back stay finite.
    for (int index : {kInputScaler, kSsScaler, kShortSs, kLongSs, kRingLimit}) {
        for (float v : {-2.5e38f, 3.0e38f}) {
            SCOPED_TRACE(testing::Message() << index << " " << v);
            plugin.setParameter(index, v);
            const float back = plugin.getParameter(index);
            EXPECT_TRUE(std::isfinite(back));
            // Saturation has to keep the sign: a large negative input must not read back as
            // positive.
            EXPECT_EQ(back > 0.0f, v > 0.0f);
        }
    }
    engine::TriggerEngine& e = plugin.getEngine();
    // 1 + 4 * -2.5e38 is about -1e39, past the largest float of about 3.4e38, so the gain stops at
    // the negative limit.
    plugin.setParameter(kInputScaler, -2.5e38f);
    EXPECT_EQ(e.settings.inputGain, -std::numeric_limits<float>::max());
    plugin.setParameter(kRingLimit, 3.0e38f);
    EXPECT_EQ(e.settings.ringLimit, std::numeric_limits<float>::max());
}

TEST(NoteNames, NegativeNumbersUseTheirRemainder) {
    struct Case {
        std::int32_t note;
        const char* name;
    };
    // The lowest integer shows the rule: -2147483648 % 12 is -8 in C++, and adding 12 gives 4,
    // which is E. Likewise -1 gives 11, B.
    for (const Case& c : {Case{38, "D  "}, Case{37, "C# "}, Case{60, "C  "}, Case{127, "G  "}, Case{-1, "B  "},
                          Case{-12, "C  "}, Case{std::numeric_limits<std::int32_t>::min(), "E  "}})
        EXPECT_STREQ(noteName(c.note), c.name) << c.note;
}

TEST_F(ParameterValues, OutOfRangeValuesFollowTheFormulas) {
    char text[32];
    plugin.setParameter(kHitNote, -0.1f);  // trunc(-12.7 + 0.5) = -12
    EXPECT_EQ(plugin.getEngine().settings.hitNote, -12);
    // Filled without a zero byte, so the text only compares equal if the call terminates it.
    std::memset(text, 'x', sizeof text);
    plugin.getParameterDisplay(kHitNote, text);
    EXPECT_STREQ(text, "C  ");
    plugin.setParameter(kHitCurve, 2.0f);
    EXPECT_FLOAT_EQ(plugin.getParameter(kHitCurve), 2.0f);
    plugin.setParameter(kInputScaler, 1e30f);
    std::memset(text, 'x', sizeof text);
    plugin.getParameterDisplay(kInputScaler, text);
    EXPECT_LE(std::strlen(text), 8u);
}

}  // namespace
