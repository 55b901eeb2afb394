// The editor feed: the held input meter, the clip lamp, the stroke flashes and
// the "GUI RST" darkening 80 ms after a strike.
#include <gtest/gtest.h>

#include "tests/engine/rigs.h"

using rigs::EngineRig;
using signals::Burst;
using signals::Signal;

namespace {

using Calls = std::vector<std::pair<int, float>>;

/// A 10 kHz engine that is not armed, so the signal only feeds the indicators.
/// At 10 samples per ms the meter holds for 1000 samples, the lamp for 100000.
struct Quiet : EngineRig {
    Quiet() : EngineRig(10000.0, true) {}
    Calls meter() const {
        Calls calls;
        for (const auto& c : host.editorCalls)
            if (c.first == kGuiVu) calls.push_back(c);
        return calls;
    }
};

}  // namespace

TEST(Meter, HoldsTheHighestLevelFor100MsThenReportsZeroUntilALevelArrives) {
    // A level is taken when it is above the held one; the hold count restarts
    // there. Counting that sample as the first, the n-th sees the count n - 1,
    // so the drop comes at 1000 < n - 1, the 1002nd, and the 1003rd takes the
    // level again.
    Quiet rig;
    rig.run(Signal{0.3f, 0.6f, 0.2f});
    EXPECT_EQ(rig.meter(), (Calls{{17, 0.3f}, {17, 0.6f}}));
    rig.run(Signal(1001 - 2, 0.2f));  // up to the 1001st, counting the 0.6 as the first
    EXPECT_EQ(rig.meter().size(), 2u);
    rig.step(0.2f);
    EXPECT_EQ(rig.meter(), (Calls{{17, 0.3f}, {17, 0.6f}, {17, 0.0f}}));
    rig.step(0.2f);
    EXPECT_EQ(rig.meter().back(), std::make_pair(17, 0.2f));
    EXPECT_EQ(rig.engine.indicators.vuLevel, 0.2f);
}

TEST(Meter, WithoutAnEditorTheLevelIsNotTaken) {
    Quiet rig;
    rig.host.editor = false;
    rig.run(Signal(2000, 0.5f));
    EXPECT_TRUE(rig.host.editorCalls.empty());
    EXPECT_EQ(rig.engine.indicators.vuLevel, 0.0f);
}

TEST(Meter, ReceivesTheLevelAfterTheGainHasBeenLearned) {
    // Gain 5.0 (reference 0.2): a raw 0.5 first brings the gain to 2.0, so the
    // meter sees 1.0 and the lamp a raw 0.5.
    Quiet rig;
    rig.useParameterTable();
    rig.engine.settings.inputGain = 5.0f;
    rig.engine.settings.inputRefLevel = 0.2f;
    rig.step(0.5f);
    EXPECT_EQ(rig.meter(), (Calls{{17, 1.0f}}));
    EXPECT_EQ(rig.host.automationsOf(kGuiClip), 0);
}

struct ClipCase {
    const char* name;
    float raw;
    float gain;
    bool clips;
    friend void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }
};

class ClipLevel : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipLevel, ARawMagnitudeAbove0999LightsTheLamp) {
    const ClipCase& c = GetParam();
    Quiet rig;
    rig.engine.settings.inputGain = c.gain;
    rig.step(c.raw);
    const Calls expected = c.clips ? Calls{{18, 1.0f}} : Calls{};
    EXPECT_EQ(rig.host.automations, expected);
    EXPECT_EQ(rig.engine.indicators.clipOn, c.clips);
}

INSTANTIATE_TEST_SUITE_P(Indicators, ClipLevel,
                         testing::Values(ClipCase{"full_scale", 1.0f, 1.0f, true},
                                         ClipCase{"negative_full_scale", -1.0f, 1.0f, true},
                                         ClipCase{"exactly_0_999_does_not_clip", 0.999f, 1.0f, false},
                                         ClipCase{"gained_level_1_2_raw_0_6", 0.6f, 2.0f, false},
                                         ClipCase{"full_scale_at_gain_2", 1.0f, 2.0f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClipLamp, StaysOnForTenSecondsFromTheFirstClipEvenWithoutAnEditor) {
    // At 10 kHz: off when 100000 < count; the count is n - 1 at the n-th sample
    // after the clip, so the lamp goes off at the 100002nd. A second clip in
    // between does not extend it.
    Quiet rig;
    rig.host.editor = false;
    Signal signal(100001, 0.0f);
    signal[0] = 1.0f;
    signal[50000] = -1.0f;
    rig.run(signal);
    EXPECT_EQ(rig.host.automations, (Calls{{18, 1.0f}}));
    rig.step(0.0f);
    EXPECT_EQ(rig.host.automations, (Calls{{18, 1.0f}, {18, 0.0f}}));
    EXPECT_FALSE(rig.engine.indicators.clipOn);
    rig.step(1.0f);  // a new clip lights it again
    EXPECT_EQ(rig.host.automationsOf(kGuiClip), 3);
}

TEST(StrokeFlash, NoteSendsVelocityOver127ToItsIndicator) {
    // Head hit of peak 0.5 (velocity 86) on the head-hit note; with both notes
    // equal the side-stick indicator is told first, then the head-hit one.
    for (bool sameNotes : {false, true}) {
        EngineRig rig;
        if (sameNotes) rig.engine.settings.ssNote = 38;
        Signal signal;
        signals::appendSilence(signal, 10, 48000.0);
        signals::appendBurst(signal, Burst{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.5}, 48000.0);
        rig.run(signal);
        Calls flashes;
        for (const auto& c : rig.host.editorCalls)
            if (c.first == kGuiHit || c.first == kGuiSs) flashes.push_back(c);
        const float flash = static_cast<float>(86 / 127.0);
        EXPECT_EQ(flashes, sameNotes ? (Calls{{15, flash}, {14, flash}}) : (Calls{{14, flash}})) << sameNotes;
    }
}

TEST(StrokeFlash, GuiResetGoesOutWhenTheIdleClockReachesTrunc44Times80At44kHz) {
    // 44.1 kHz: t80 = trunc(44.1) x 80 = 3520. The strike is decided (and ended)
    // at index 4410 + 176; the idle clock is 3520 at index 4586 + 3520.
    const double rate = 44100.0;
    EngineRig rig(rate);
    Signal signal(4410, 0.0f);
    signals::appendBurst(signal, Burst{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.5}, rate);
    ASSERT_EQ(signals::samplesOf(4.0, rate), 176);
    signal.resize(4586 + 3520, 0.0f);  // indices up to 4586 + 3519
    rig.run(signal);
    ASSERT_EQ(rig.host.log.notesOn(38).size(), 1u);
    const int before = rig.host.editorCallsOf(kGuiReset, 0.0f);  // one at index 3519 from the start
    EXPECT_EQ(before, 1);
    rig.step(0.0f);
    EXPECT_EQ(rig.host.editorCallsOf(kGuiReset, 0.0f), 2);
    rig.run(Signal(10000, 0.0f));
    EXPECT_EQ(rig.host.editorCallsOf(kGuiReset, 0.0f), 2);
}
