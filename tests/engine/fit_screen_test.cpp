// The decay fit's gap screen against the fit's own gap test, written out here
// as the fit had it before the screen: the mask at the peak's time (the
// engine's power, correctly rounded), the gap and its two limits. The screen
// may leave a decision to the fit, but never pass a peak the fit acts on;
// at the ends of the mask's range (the peak's own time and the background
// once the decay has run out) it is exact, so just outside its bounds it
// must not pass either.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/float_math.h"
#include "engine/numeric.h"
#include "engine/sample_rules.h"
#include "engine/trigger_engine.h"
#include "tests/common/random.h"

namespace {

using engine::FitGapScreen;

struct Strike {
    float maskPeak;
    float noiseThreshold;
    float inputGain;
    float floorOffset;
    float decayRate;
};

double noiseOf(const Strike& s) { return engine::rules::product(s.noiseThreshold, s.inputGain); }

float referenceMask(const Strike& s, float ms) {
    const auto base = static_cast<float>(engine::TriggerEngine::kMaskBase);
    const float exponent = engine::toFloat(engine::rules::product(ms, s.decayRate));
    const float decay = engine::powToFloat(base, exponent);
    return engine::toFloat(engine::rules::product(decay, s.maskPeak) + noiseOf(s) + s.floorOffset);
}

bool referenceActs(float mask, float ended) {
    const float gap = engine::toFloat(static_cast<double>(mask) - ended);
    const bool above = gap < 0.0f && std::fabs(gap) > 0.015;
    const bool below = gap > 0.0f && std::fabs(gap) > 0.03;
    return above || below;
}

FitGapScreen screenOf(const Strike& s) { return FitGapScreen(s.maskPeak, noiseOf(s), s.floorOffset, s.decayRate); }

// Ended peaks around each edge of the screen and of the fit's dead band at
// the given mask: a few floats either side of where the gap meets a limit.
std::vector<float> endedAround(float mask) {
    std::vector<float> ended;
    for (const double limit : {-0.015, 0.03}) {
        float edge = engine::toFloat(static_cast<double>(mask) - limit);
        for (int step = 0; step < 4; ++step) edge = std::nextafter(edge, 0.0f);
        for (int step = 0; step < 9; ++step, edge = std::nextafter(edge, 2.0f))
            if (edge >= 0.0f) ended.push_back(edge);
    }
    return ended;
}

const std::vector<Strike> kStrikes = {
    {0.012f, 0.004f, 1.0f, 0.003f, -0.02f},  // a strike started by the noise's own peak
    {0.03f, 0.0f, 1.0f, 0.003f, -0.05f},     // a quiet strike, no threshold learned yet
    {0.4f, 0.006f, 1.0f, 0.003f, -0.02f},    // a real stroke, ringing out
    {0.9f, 0.01f, 2.5f, 0.0012f, -0.5f},     // fast decay: the background within the window
    {0.25f, 0.005f, 1.0f, 0.003f, 0.0f},     // no decay at all
    {0.25f, 0.005f, 1.0f, 0.003f, -0.0f},    // nor here
    {0.02f, 0.005f, 1.0f, 0.003f, 0.01f},    // a rising mask: the screen must stand aside
    {-0.01f, 0.005f, 1.0f, 0.003f, -0.02f},  // a negative peak: likewise
};

TEST(FitGapScreen, PassesNoPeakTheFitActsOnAndIsExactAtTheEndsOfTheMasksRange) {
    const std::vector<float> times = {0.0f, 0.01f, 0.5f, 7.0f, 60.0f, 150.0f, 299.99f, 1.0e6f};
    int passed = 0;
    for (const Strike& s : kStrikes) {
        SCOPED_TRACE(testing::Message() << "peak " << s.maskPeak << " decay " << s.decayRate);
        const FitGapScreen screen = screenOf(s);
        std::vector<float> ended = endedAround(screen.maskLow);
        for (const float e : endedAround(screen.maskHigh)) ended.push_back(e);
        for (const float t : times)
            for (const float e : endedAround(referenceMask(s, t))) ended.push_back(e);
        for (const float e : ended) {
            const bool idle = screen.surelyIdle(e, true);
            passed += idle ? 1 : 0;
            for (const float t : times) {
                const float mask = referenceMask(s, t);
                ASSERT_EQ(engine::fitGapActs(mask, e), referenceActs(mask, e)) << "ended " << e << " at " << t;
                if (idle) {
                    ASSERT_FALSE(referenceActs(mask, e)) << "ended " << e << " at " << t;
                }
            }
            // A negative time is outside what the screen stands for.
            EXPECT_FALSE(screen.surelyIdle(e, false));
            if (!screen.usable) continue;
            // The peak's own time gives the top of the range, the run-out
            // decay its bottom: where the fit leaves both alone the screen
            // passes, so its bounds are the fit's own.
            if (!(s.decayRate < 0.0f)) continue;
            const float top = referenceMask(s, 0.0f);
            const float bottom = referenceMask(s, 1.0e6f);
            ASSERT_EQ(top, screen.maskHigh);
            ASSERT_EQ(bottom, screen.maskLow);
            EXPECT_EQ(idle, !referenceActs(top, e) && !referenceActs(bottom, e)) << "ended " << e;
        }
        if (!screen.usable) {
            for (const float e : ended) EXPECT_FALSE(screen.surelyIdle(e, true));
        }
    }
    EXPECT_GT(passed, 0);
}

TEST(FitGapScreen, TheMaskOfAnEarlierPeakBoundsTheLaterOnes) {
    testsupport::Random random(16);
    int passed = 0;
    int seen = 0;
    for (const Strike& s : kStrikes) {
        const FitGapScreen screen = screenOf(s);
        if (!screen.usable) continue;
        for (int trial = 0; trial < 4000; ++trial) {
            const auto earlier = static_cast<float>(random.between(0.0, 300.0));
            const auto later = std::nextafter(earlier, 400.0f) + static_cast<float>(random.between(0.0, 2.0));
            const float bound = referenceMask(s, earlier);
            const float mask = referenceMask(s, later);
            const std::vector<float> ended = endedAround(mask);
            for (const float e : ended) {
                ++seen;
                if (!screen.surelyIdleBelow(bound, e)) continue;
                ++passed;
                ASSERT_FALSE(referenceActs(mask, e)) << "peak " << s.maskPeak << " decay " << s.decayRate << " at "
                                                     << earlier << " then " << later << " ended " << e;
            }
            // At the bound's own time the screen is the fit's test.
            for (const float e : endedAround(bound))
                ASSERT_EQ(screen.surelyIdleBelow(bound, e),
                          !referenceActs(bound, e) && !referenceActs(screen.maskLow, e));
        }
    }
    // Near the edges the later peaks are passed often enough to matter.
    EXPECT_GT(passed, seen / 50);
}

}  // namespace
