// Given a signal and settings, these notes come out: the detector's paths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/velocity.h"
#include "tests/engine/rigs.h"

using rigs::EngineRig;
using rigs::Event;
using signals::Burst;
using signals::Signal;

namespace {

constexpr double kRate = 48000.0;
constexpr int kLeadMs = 100;
const int kLead = signals::samplesOf(kLeadMs, kRate);
constexpr unsigned kHit = 38, kSideStick = 37;

Signal leadThen(const Burst& burst) {
    Signal signal;
    signals::appendSilence(signal, kLeadMs, kRate);
    signals::appendBurst(signal, burst, kRate);
    signals::appendSilence(signal, 200, kRate);
    return signal;
}

int lobe(double ms) { return signals::samplesOf(ms, kRate); }

}  // namespace

TEST(Detection, HeadHitDecidedAtFirstCrossingWhenOnsetLobeIsLongAndStrong) {
    EngineRig rig;
    rig.run(leadThen(Burst{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.5}));
    const auto on = rig.host.log.allNotesOn();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].note, kHit);
    EXPECT_EQ(on[0].velocity, 86u);                // peak 0.5, curve 0.5, range 1..127
    EXPECT_EQ(on[0].time, kLead + lobe(4.0) + 1);  // the crossing sample, counted from 1
}

struct DecisionCase {
    const char* name;
    Burst burst;
    int scanCycles;
    unsigned note;
    int decisionSample;  // counted from the burst's first sample
    friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

class DecisionPoint : public testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionPoint, NoteOnFollowsTheDecidingSample) {
    const DecisionCase& c = GetParam();
    EngineRig rig;
    rig.engine.settings.scanCycles = c.scanCycles;
    rig.run(leadThen(c.burst));
    const auto on = rig.host.log.allNotesOn();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].note, c.note);
    EXPECT_EQ(on[0].time, kLead + c.decisionSample + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Detection, DecisionPoint,
    testing::Values(
        // Onset lobe over 3 ms but peak 0.1 or less: no early decision; the late
        // head-hit decision comes when the second half-wave outlasts the first.
        DecisionCase{"late_head_hit", Burst{.polarity = -1, .firstLobeMs = 4.0, .laterLobeMs = 6.0, .peak = 0.09}, 2,
                     kHit, lobe(4.0) + lobe(4.0) + 1},
        // An onset lobe of exactly 3 ms is not over 3 ms: no early decision even
        // at peak 0.5; over 2.5 ms, the late one comes at n = 145 of the second.
        DecisionCase{"three_ms_is_not_early",
                     Burst{.polarity = -1, .firstLobeMs = 3.0, .laterLobeMs = 4.0, .peak = 0.5}, 2, kHit,
                     lobe(3.0) + lobe(3.0) + 1},
        // Short lobes: tail half-waves counted until they exceed scanCycles.
        DecisionCase{"tail_count_2",
                     Burst{.polarity = -1, .firstLobeMs = 1.0, .laterLobeMs = 1.0, .peak = 0.5, .halfWaves = 12}, 2,
                     kHit, 4 * lobe(1.0)},
        DecisionCase{"tail_count_4",
                     Burst{.polarity = -1, .firstLobeMs = 1.0, .laterLobeMs = 1.0, .peak = 0.5, .halfWaves = 12}, 4,
                     kHit, 6 * lobe(1.0)},
        // Growing ringing resets the tail: the half-wave limit scanCycles + 5 + scanCycles / 2 decides.
        DecisionCase{"half_wave_limit",
                     Burst{.polarity = -1,
                           .firstLobeMs = 1.0,
                           .laterLobeMs = 1.0,
                           .peak = 0.05,
                           .decayPerHalfWave = 1.2,
                           .halfWaves = 10},
                     2, kHit, 9 * lobe(1.0)},
        // ... and never later than the 20th crossing.
        DecisionCase{"twenty_crossings",
                     Burst{.polarity = -1,
                           .firstLobeMs = 1.0,
                           .laterLobeMs = 1.0,
                           .peak = 0.05,
                           .decayPerHalfWave = 1.05,
                           .halfWaves = 21},
                     10, kHit, 20 * lobe(1.0)},
        // A positive onset (a side-stick while the window is untrained) whose
        // second lobe is over 4.5 times larger takes that lobe's negative polarity.
        DecisionCase{"polarity_change",
                     Burst{.polarity = 1,
                           .firstLobeMs = 1.0,
                           .laterLobeMs = 1.0,
                           .peak = 0.05,
                           .halfWaves = 12,
                           .secondLobeRatio = 5.0},
                     2, kHit, 4 * lobe(1.0)},
        DecisionCase{"no_polarity_change",
                     Burst{.polarity = 1,
                           .firstLobeMs = 1.0,
                           .laterLobeMs = 1.0,
                           .peak = 0.05,
                           .halfWaves = 12,
                           .secondLobeRatio = 4.0},
                     2, kSideStick, 4 * lobe(1.0)},
        // A negative onset needs a second lobe over 3 times the first.
        DecisionCase{"negative_polarity_change",
                     Burst{.polarity = -1,
                           .firstLobeMs = 1.0,
                           .laterLobeMs = 1.0,
                           .peak = 0.05,
                           .halfWaves = 12,
                           .secondLobeRatio = 3.5},
                     2, kSideStick, 4 * lobe(1.0)},
        DecisionCase{"negative_no_change",
                     Burst{.polarity = -1,
                           .firstLobeMs = 1.0,
                           .laterLobeMs = 1.0,
                           .peak = 0.05,
                           .halfWaves = 12,
                           .secondLobeRatio = 2.8},
                     2, kHit, 4 * lobe(1.0)},
        DecisionCase{"positive_is_side_stick", Burst{.polarity = 1, .firstLobeMs = 4.0, .peak = 0.5}, 2, kSideStick,
                     lobe(4.0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct LateLobeCase {
    const char* name;
    int ringingHalfWaves;  // of the short onset ringing, 1 ms and 0.2 each, first one positive
    int lobePolarity;
    double lobeMs;
    unsigned note;
    int marked;  // strikeHalfWave carried by diagnostic note 7, 0 when not marked
    friend void PrintTo(const LateLobeCase& c, std::ostream* os) { *os << c.name; }
};

class LateMainLobe : public testing::TestWithParam<LateLobeCase> {};

TEST_P(LateMainLobe, ALongLobeTwiceThePeakBecomesTheMainLobe) {
    // The onset ringing's equal peaks count as tail half-waves (2 at most, not
    // over scanCycles 2). Then a lobe of 0.45: once it has lasted over 2.5 x
    // 48 samples (the onset lobe) while above 2 x 0.2, it is marked as the main
    // lobe and takes its own polarity. A 2 ms lobe is not marked; it still
    // becomes the main lobe at its crossing (its peak is over twice the strike's)
    // but keeps the onset's polarity. The window 1.5..7 ms (1.2..8.4 ms) holds
    // both lobe durations and not the 1 ms onset lobe.
    const LateLobeCase& c = GetParam();
    Signal signal;
    signals::appendSilence(signal, kLeadMs, kRate);
    signals::appendBurst(signal,
                         Burst{.polarity = 1,
                               .firstLobeMs = 1.0,
                               .laterLobeMs = 1.0,
                               .peak = 0.2,
                               .decayPerHalfWave = 1.0,
                               .halfWaves = c.ringingHalfWaves},
                         kRate);
    signals::appendBurst(signal,
                         Burst{.polarity = c.lobePolarity,
                               .firstLobeMs = c.lobeMs,
                               .laterLobeMs = 1.0,
                               .peak = 0.45,
                               .decayPerHalfWave = 0.3,
                               .halfWaves = 8},
                         kRate);
    signals::appendSilence(signal, 200, kRate);

    EngineRig rig;
    rig.engine.settings.debugOn = true;
    rig.engine.settings.shortSsMs = 1.5f;
    rig.engine.settings.longSsMs = 7.0f;
    rig.run(signal);
    EXPECT_EQ(rig.host.log.notesOn(kHit).size() + rig.host.log.notesOn(kSideStick).size(), 1u);
    EXPECT_EQ(rig.host.log.notesOn(c.note).size(), 1u);
    const auto marks = rig.host.log.notesOn(7);
    ASSERT_EQ(marks.size(), c.marked ? 1u : 0u);
    if (c.marked) {
        EXPECT_EQ(marks[0].velocity, static_cast<unsigned>(c.marked));
    }
}

INSTANTIATE_TEST_SUITE_P(Detection, LateMainLobe,
                         testing::Values(LateLobeCase{"opposite_long_lobe_turns_the_polarity", 3, -1, 6.0, kHit, 3},
                                         LateLobeCase{"same_sign_long_lobe", 2, 1, 6.0, kSideStick, 2},
                                         LateLobeCase{"short_lobe_keeps_the_polarity", 3, -1, 2.0, kSideStick, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Detection, RingingBeforeTheOnsetLowersTheNegativePolarityFactor) {
    // A negative onset of 0.05 with a second lobe of 0.14: not over 3 x 0.05, but
    // over 2.5 x 0.05 once the ringing ratio (0.01 / 0.14) is above 1.5 x the
    // limit 0. The primed peak two half-waves back is the only rise counted.
    // Calibrating, so that the same ratio does not turn the side-stick back
    // into a head hit at emission (the window is untrained: any positive
    // strike is a side-stick).
    for (float ringing : {0.0f, 0.01f}) {
        EngineRig rig(kRate, /*calibrating=*/true);
        rig.engine.calibration.detectArmed = true;  // the lead is too short to measure the background
        Signal lead;
        signals::appendSilence(lead, kLeadMs, kRate);
        rig.run(lead);
        rig.engine.detector.peakHistory[1] = ringing;  // shifted to entry 2 by the burst's first crossing
        Signal burst;
        signals::appendBurst(burst,
                             Burst{.polarity = -1,
                                   .firstLobeMs = 1.0,
                                   .laterLobeMs = 1.0,
                                   .peak = 0.05,
                                   .halfWaves = 12,
                                   .secondLobeRatio = 2.8},
                             kRate);
        signals::appendSilence(burst, 100, kRate);
        rig.run(burst);
        const auto on = rig.host.log.allNotesOn();
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].note, ringing > 0.0f ? kSideStick : kHit) << ringing;
    }
}

TEST(Detection, OnsetNeedsLevelAboveFloorMovingAwayFromZeroAndArming) {
    struct Case {
        const char* name;
        double peak;
        bool armed;
        float threshold;
        size_t notes;
    };
    for (const Case& c : {Case{"above floor", 0.5, true, 0.0f, 1}, Case{"below floor", 0.0029, true, 0.0f, 0},
                          Case{"below threshold", 0.5, true, 0.6f, 0}, Case{"not armed", 0.5, false, 0.0f, 0}}) {
        EngineRig rig(kRate, /*calibrating=*/!c.armed);
        rig.engine.settings.noiseThreshold = c.threshold;
        rig.run(leadThen(Burst{.polarity = -1, .firstLobeMs = 4.0, .peak = c.peak}));
        EXPECT_EQ(rig.host.log.allNotesOn().size(), c.notes) << c.name;
    }
}

TEST(Detection, StrikesBeforeTheFirstThatStandsAboveTheBackgroundSendNoNote) {
    // Threshold 0.008 and floor 0.003: the background is 0.011, and until a
    // strike peaks above 3 x 0.011 strikes are taken for the background's own
    // peaks. After a loud one, the same soft strike clears the spent mask
    // (0.011 + 0.4 e^-6, by 0.015) and sounds.
    const Burst soft{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.03, .halfWaves = 3};
    const Burst clear{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.036, .halfWaves = 3};
    const Burst loud{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.4, .halfWaves = 3};
    struct Case {
        const char* name;
        std::vector<Burst> bursts;
        bool screen;
        std::size_t notes;
    };
    for (const Case& c :
         {Case{"soft first", {soft, loud, soft}, true, 2}, Case{"soft first, no screen", {soft, loud, soft}, false, 3},
          Case{"first just above three times the background", {clear, soft}, true, 2},
          Case{"soft strikes only", {soft, soft, soft}, true, 0}}) {
        Signal signal;
        signals::appendSilence(signal, kLeadMs, kRate);
        for (const Burst& burst : c.bursts) {
            signals::appendBurst(signal, burst, kRate);
            signals::appendSilence(signal, 300, kRate);
        }
        EngineRig rig;
        rig.engine.settings.noiseThreshold = 0.008f;
        rig.engine.setLeadInScreen(c.screen);
        rig.run(signal);
        const std::vector<Event> on = rig.host.log.allNotesOn();
        ASSERT_EQ(on.size(), c.notes) << c.name;
        // The note kept last is the soft strike's, whatever came before it.
        if (c.notes > 0 && c.bursts.back().peak == soft.peak) {
            EXPECT_LT(on.back().velocity, on[on.size() - 2].velocity) << c.name;
        }
    }
}

TEST(Detection, NoOnsetWhileTheSampleMovesTowardZero) {
    // After a strike, a step that the mask holds back, then a level far above
    // the opened mask: only a level moving away from zero starts a strike.
    for (bool awayFromZero : {false, true}) {
        Signal signal;
        signals::appendSilence(signal, kLeadMs, kRate);
        signals::appendBurst(signal, Burst{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.5, .halfWaves = 2}, kRate);
        signals::appendSilence(signal, 10, kRate);
        const int ramp = signals::samplesOf(100, kRate);
        for (int i = 0; i < ramp; ++i) {
            const double fall = std::exp(-3.0 * i / ramp);
            signal.push_back(static_cast<float>(awayFromZero ? 0.9 - 0.8 * fall : 0.1 + 0.8 * fall));
        }
        signals::appendSilence(signal, 100, kRate);
        EngineRig rig;
        rig.run(signal);
        EXPECT_EQ(rig.host.log.allNotesOn().size(), awayFromZero ? 2u : 1u);
    }
}

TEST(Detection, RetriggerMaskHoldsBackWeakerStrikesFor25Ms) {
    const Burst strong{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.3, .decayPerHalfWave = 0.2, .halfWaves = 3};
    struct Case {
        double gapMs, secondPeak;
        size_t notes;
    };
    // The strike ends at its first crossing, 8 ms before the burst does: the
    // mask's age at the second burst is the gap + 8 ms. Under 25 ms only a level
    // over 3 x 0.3 passes; at 40 ms the mask is e^-0.8 x 0.3 + 0.003 = 0.1378
    // and a level must pass it by 0.012 more.
    for (const Case& c : {Case{10, 0.8, 1}, Case{10, 1.0, 2}, Case{32, 0.14, 1}, Case{32, 0.2, 2}, Case{200, 0.3, 2}}) {
        Signal signal;
        signals::appendSilence(signal, kLeadMs, kRate);
        signals::appendBurst(signal, strong, kRate);
        signals::appendSilence(signal, c.gapMs, kRate);
        Burst second = strong;
        second.peak = c.secondPeak;
        signals::appendBurst(signal, second, kRate);
        signals::appendSilence(signal, 100, kRate);
        EngineRig rig;
        rig.run(signal);
        EXPECT_EQ(rig.host.log.allNotesOn().size(), c.notes) << c.gapMs << " ms, peak " << c.secondPeak;
    }
}

TEST(Detection, MuchLargerLevelDuringTrackingDropsTheStrikeAndRestartsTheMask104MsDown) {
    Signal signal;
    signals::appendSilence(signal, kLeadMs, kRate);
    signals::appendBurst(
        signal, Burst{.polarity = -1, .firstLobeMs = 1.0, .laterLobeMs = 1.0, .peak = 0.1, .halfWaves = 3}, kRate);
    const std::size_t restart = signal.size();
    signals::appendBurst(
        signal, Burst{.polarity = -1, .firstLobeMs = 1.0, .laterLobeMs = 1.0, .peak = 0.9, .halfWaves = 12}, kRate);
    signals::appendSilence(signal, 100, kRate);

    EngineRig rig;
    rig.engine.settings.debugOn = true;  // the drop shows as diagnostic note 6
    rig.run(signal);
    std::vector<Event> hits = rig.host.log.notesOn(kHit), drops = rig.host.log.notesOn(6);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].velocity, 119u);  // trunc(0.9^(1/1.8) x 126 + 1): the second strike's own peak
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_GT(drops[0].time, static_cast<std::int64_t>(restart));

    // The drop leaves the mask clock 104 ms into its decay.
    EngineRig probe;
    Signal upToDrop(signal.begin(), signal.begin() + (drops[0].time - 1) + 1);
    probe.run(upToDrop);
    EXPECT_EQ(probe.engine.detector.maskClock, static_cast<std::int32_t>(104.0 * 48.0));
}

TEST(Detection, FaintPositiveStrikeOverStrongRingingIsDroppedAtTheThirdHalfWave) {
    EngineRig rig;
    rig.engine.settings.debugOn = true;
    Signal lead;
    signals::appendSilence(lead, kLeadMs, kRate);
    rig.run(lead);
    // Ringing recorded before the onset: same-sign peaks that rise again and again.
    rig.engine.detector.peakHistory = {0.3f, 0.3f, 0.0f, 0.0f, 0.3f, 0.3f, 0.0f,
                                       0.0f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f};
    Signal faint;
    signals::appendBurst(
        faint, Burst{.polarity = 1, .firstLobeMs = 1.0, .laterLobeMs = 1.0, .peak = 0.04, .halfWaves = 3}, kRate);
    faint.resize(static_cast<std::size_t>(2 * lobe(1.0) + 1));  // up to the third half-wave's first sample
    rig.run(faint);
    EXPECT_GT(rig.engine.detector.ringGrowth, 0.2f);
    EXPECT_FALSE(rig.engine.detector.strikeActive());
    EXPECT_EQ(rig.engine.detector.maskClock, static_cast<std::int32_t>(104.0 * 48.0));
    rig.run(Signal(1, 0.0f));  // the diagnostic note-on lies one frame past the last block
    EXPECT_EQ(rig.host.log.notesOn(13).size(), 1u);
    EXPECT_TRUE(rig.host.log.notesOn(kHit).empty());
    EXPECT_TRUE(rig.host.log.notesOn(kSideStick).empty());
}

TEST(Classification, PolarityAndWindowDecide) {
    struct Case {
        float onsetSlope;
        int durationSamples;  // at 10 kHz: tenths of a millisecond
        bool sideStick;
    };
    EngineRig rig(10000.0);
    rig.engine.settings.shortSsMs = 10.0f;
    rig.engine.settings.longSsMs = 20.0f;
    for (const Case& c :
         {Case{1, 85, true}, Case{1, 80, false}, Case{1, 239, true}, Case{1, 240, false}, Case{-1, 150, false}}) {
        rig.engine.detector.onsetSlope = c.onsetSlope;
        EXPECT_EQ(rig.engine.learnAndClassify(c.durationSamples), c.sideStick) << c.durationSamples;
    }
    rig.engine.settings.shortSsMs = rig.engine.settings.longSsMs = 0.0f;  // untrained: every positive strike
    rig.engine.detector.onsetSlope = 1;
    EXPECT_TRUE(rig.engine.learnAndClassify(500));
    rig.engine.detector.onsetSlope = -1;
    EXPECT_FALSE(rig.engine.learnAndClassify(500));
}

TEST(Classification, RingingTurnsATrainedSideStickIntoAHeadHit) {
    // Positive strike, window untrained (every positive strike is a side-stick),
    // ringing primed before the onset; the ringing limit decides.
    for (float limit : {1000.0f, 0.0f}) {
        EngineRig rig;
        rig.engine.settings.ringLimit = limit;
        Signal lead;
        signals::appendSilence(lead, kLeadMs, kRate);
        rig.run(lead);
        rig.engine.detector.peakHistory = {0.05f, 0.05f, 0.0f, 0.0f, 0.05f, 0.05f, 0.0f,
                                           0.0f,  0.0f,  0.0f, 0.0f, 0.0f,  0.0f,  0.0f};
        Signal burst;
        signals::appendBurst(burst, Burst{.polarity = 1, .firstLobeMs = 4.0, .peak = 0.5}, kRate);
        signals::appendSilence(burst, 100, kRate);
        rig.run(burst);
        const auto on = rig.host.log.allNotesOn();
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].note, limit > 0.0f ? kSideStick : kHit);
    }
}

TEST(Classification, SideStickOffSendsTheHitNote) {
    EngineRig rig;
    rig.engine.settings.ssOn = false;
    rig.run(leadThen(Burst{.polarity = 1, .firstLobeMs = 4.0, .peak = 0.5}));
    const auto on = rig.host.log.allNotesOn();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].note, kHit);
    EXPECT_EQ(on[0].velocity, 86u);
}

TEST(Velocity, PowerCurveOverTheRange) {
    struct Case {
        float level, curve;
        int minVel, maxVel, velocity;
    };
    for (const Case& c : {Case{0.01f, 0.5f, 1, 127, 10}, Case{0.25f, 0.5f, 1, 127, 59}, Case{0.5f, 0.5f, 1, 127, 86},
                          Case{1.0f, 0.5f, 1, 127, 127}, Case{1.5f, 0.5f, 1, 127, 127}, Case{0.5f, 0.0f, 1, 127, 13},
                          Case{0.1f, 1.0f, 1, 127, 63}, Case{0.1f, 0.0f, 1, 127, 1}, Case{0.25f, 0.5f, 20, 100, 57},
                          Case{0.9f, 0.5f, 1, 127, 119}}) {
        EXPECT_EQ(engine::mapVelocity(c.level, c.curve, c.minVel, c.maxVel), c.velocity)
            << c.level << " curve " << c.curve;
    }
}

TEST(Velocity, SideStickPathScalesTheRawPeak) {
    // Gain 2.0, gained peak 0.6 (raw 0.3), "SS Scaler" 3.0: level 0.9, velocity 119.
    EngineRig rig;
    rig.engine.settings.inputGain = 2.0f;
    rig.engine.settings.ssGain = 3.0f;
    rig.run(leadThen(Burst{.polarity = 1, .firstLobeMs = 4.0, .peak = 0.3}));
    const auto on = rig.host.log.notesOn(kSideStick);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_NEAR(rig.engine.detector.maskPeak, 0.6f, 1e-4f);  // the gained peak
    EXPECT_EQ(on[0].velocity, 119u);
}
