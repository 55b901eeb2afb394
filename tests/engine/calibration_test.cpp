// Auto-calibration: arming and the noise threshold from a steady background,
// the retrigger decay and scan time from how strikes ring out, the side-stick
// window, ringing limit and scaler from decided strikes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "engine/steadiness.h"
#include "tests/engine/rigs.h"

using rigs::EngineRig;
using signals::Burst;
using signals::Signal;

namespace {

constexpr unsigned kSideStick = 37;

/// A 1 kHz background of the given raw amplitude, sampled half a sample off
/// its zeros: every half-wave lasts 24 samples at 48 kHz and peaks at
/// amplitude x cos(pi / 48).
Signal hum(double amplitude, double ms, double rate) {
    Signal signal(static_cast<std::size_t>(signals::samplesOf(ms, rate)));
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * (i + 0.5) * 1000.0 / rate));
    return signal;
}

void addAt(Signal& signal, double ms, const Burst& burst, double rate) {
    Signal strike;
    signals::appendBurst(strike, burst, rate);
    const auto at = static_cast<std::size_t>(signals::samplesOf(ms, rate));
    for (std::size_t i = 0; i < strike.size() && at + i < signal.size(); ++i) signal[at + i] += strike[i];
}

/// Calibrating from the start values of a fresh calibration, at 48 kHz.
struct Calibrating : EngineRig {
    Calibrating() : EngineRig(48000.0, true) {
        engine.settings.inputGain = 5.0f;
        engine.settings.inputRefLevel = 0.2f;
        engine.settings.ssGain = 12.0f;
        engine.settings.ssRefLevel = static_cast<float>(1.0 / 12.0);
        useParameterTable();
    }
};

}  // namespace

TEST(Arming, ASteadyBackgroundArmsAtTheFirstCrossingAfter500Ms) {
    // The hum crosses at every multiple of 24 samples. At index i the mask
    // clock reads i + 1, so 24000 is the first crossing with more than 500 ms
    // (24001 / 48): its 14 peaks are 13 equal ones and the cleared entry 0,
    // max / mean = 14 / 13 < 2. The threshold is the raw peak.
    Calibrating rig;
    Signal background = hum(0.004, 1000, 48000.0);
    const Burst strike{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.1};
    addAt(background, 300, strike, 48000.0);  // not armed yet: ignored
    addAt(background, 700, strike, 48000.0);
    rig.run(Signal(background.begin(), background.begin() + 24000));
    EXPECT_EQ(rig.host.automationsOf(kNoiseThreshold), 0);
    EXPECT_FALSE(rig.engine.calibration.detectArmed);
    EXPECT_TRUE(rig.host.log.allNotesOn().empty());

    rig.step(background[24000]);
    ASSERT_EQ(rig.host.automationsOf(kNoiseThreshold), 1);
    EXPECT_NEAR(rig.engine.settings.noiseThreshold, 0.004 * std::cos(std::numbers::pi / 48.0), 1e-7);
    EXPECT_TRUE(rig.engine.calibration.detectArmed);

    rig.run(Signal(background.begin() + 24001, background.end()));
    EXPECT_EQ(rig.host.log.allNotesOn().size(), 1u);
}

TEST(Arming, TheQuickSteadinessTestAnswersAsTheQuotientsDoOrLeavesItToThem) {
    // Histories whose largest peak lies within a few 1e-5 of twice the
    // mean, where the two tests could part, and a few that no margin covers.
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(0.5f, 1.0f);
    std::uniform_real_distribution<double> offset(-4e-5, 4e-5);
    const float gains[] = {1.0f, 1.123345f, 2.5f, 4.999f, 5.0f};
    int decided = 0, undecided = 0;
    const auto check = [&](const engine::PeakHistory& peaks, float gain) {
        float quickLargest = -1.0f, exactLargest = -1.0f;
        const engine::Steadiness quick = engine::steadinessByPeaks(peaks, gain, quickLargest);
        const engine::Steadiness exact = engine::steadinessByQuotients(peaks, gain, exactLargest);
        if (quick == engine::Steadiness::Undecided) {
            ++undecided;
            return;
        }
        ++decided;
        ASSERT_EQ(quick, exact) << "gain " << gain << ", largest " << exactLargest;
        ASSERT_EQ(quickLargest, exactLargest);
        // The same test read before the crossing's shift: a history that
        // shifts into this one (its newest entry the half-wave just begun).
        if (peaks[0] != 0.0f) return;
        engine::PeakHistory before{};
        before[0] = 0.7f;   // the running peak the crossing ends
        before[13] = 9.0f;  // shifted out
        for (std::size_t j = 2; j < peaks.size(); ++j) before[j - 1] = peaks[j];
        float shiftedLargest = -1.0f;
        const engine::Steadiness shifted = engine::steadinessAfterShift(before, peaks[1], gain, shiftedLargest);
        if (shifted == engine::Steadiness::Undecided) return;
        ASSERT_EQ(shifted, exact) << "gain " << gain << ", largest " << exactLargest;
        ASSERT_EQ(shiftedLargest, exactLargest);
    };
    for (int round = 0; round < 200000; ++round) {
        const float gain = gains[round % 5];
        const float scale = std::ldexp(1.0f, -static_cast<int>(round % 23));  // 1 down to 2^-22: into silence
        engine::PeakHistory peaks{};
        // The newest entry is the half-wave just begun; the largest of the
        // other twelve, at twice the mean of all fourteen, is a sixth of their sum.
        const std::size_t top = 1 + static_cast<std::size_t>(round % 13);
        double rest = 0.0;
        for (std::size_t j = 1; j < peaks.size(); ++j)
            if (j != top) rest += peaks[j] = scale * unit(random);
        peaks[top] = static_cast<float>(rest / 6.0 * (1.0 + offset(random)));
        check(peaks, gain);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float gain : {0.0f, -1.0f, nan, inf, 1e-40f, 1e-30f})
        check(engine::PeakHistory{0.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
              gain);
    check(engine::PeakHistory{0.0f, nan, 0.1f}, 1.0f);
    check(engine::PeakHistory{0.0f, 1e9f, 1e9f, 1e9f}, 1e-30f);
    EXPECT_GT(decided, 1000);
    EXPECT_GT(undecided, 1000);
}

TEST(Arming, ASteadyBackgroundReportsItsThresholdAgainInABlockOnlyWhenItChanges) {
    // Once steady, every crossing of the hum measures the same threshold: a
    // block reports it once. Where the hum falls, each new value is reported
    // as it comes; a block boundary or another host call lets the same value
    // go again, so that the host hears the value each block ends with (with
    // no editor, the meter makes none).
    Calibrating rig;
    rig.host.editor = false;
    rig.run(hum(0.006, 600, 48000.0), {4800});
    const auto reportsOf = [&rig](std::size_t from) {
        std::vector<float> values;
        for (std::size_t k = from; k < rig.host.automations.size(); ++k)
            if (rig.host.automations[k].first == kNoiseThreshold) values.push_back(rig.host.automations[k].second);
        return values;
    };
    ASSERT_TRUE(rig.engine.calibration.detectArmed);
    std::size_t from = rig.host.automations.size();
    rig.run(hum(0.006, 200, 48000.0), {4800});  // 400 crossings in two blocks
    EXPECT_EQ(reportsOf(from).size(), 2u);

    // Three levels in one block, each held for 14 half-waves and more
    // (falling, so that no level starts a strike).
    Signal falling = hum(0.006, 20, 48000.0);
    for (const double level : {0.005, 0.004}) {
        const Signal more = hum(level, 20, 48000.0);
        falling.insert(falling.end(), more.begin(), more.end());
    }
    from = rig.host.automations.size();
    rig.run(falling, {static_cast<int>(falling.size())});
    const std::vector<float> values = reportsOf(from);
    ASSERT_EQ(values.size(), 3u);
    for (std::size_t k = 1; k < values.size(); ++k) EXPECT_NE(values[k], values[k - 1]) << "report " << k;
    EXPECT_EQ(values.back(), rig.engine.settings.noiseThreshold);
}

TEST(Arming, SilenceNeverArms) {
    Calibrating rig;
    Signal signal(static_cast<std::size_t>(signals::samplesOf(1000, 48000.0)), 0.0f);
    addAt(signal, 700, Burst{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.1}, 48000.0);
    rig.run(signal);
    EXPECT_TRUE(rig.host.log.allNotesOn().empty());
    EXPECT_EQ(rig.host.automationsOf(kNoiseThreshold), 0);
}

TEST(Arming, WithAutoInputOffEveryCrossingArms) {
    EngineRig rig;
    rig.step(0.0f);
    EXPECT_TRUE(rig.engine.calibration.detectArmed);
}

// ---- decay and scan time -------------------------------------------------------

namespace {

/// At 1 kHz (one sample per ms, no gain, no noise threshold: the floor is
/// 0.003), each step sets up the half-wave that ends at the next sample and
/// feeds a zero, which is a crossing: the fit sees E1 = `peak`, D = `strike`,
/// t = `peakMs` and T = `idleMs`.
struct FitRig : EngineRig {
    FitRig() : EngineRig(1000.0, true) {
        useParameterTable();
        engine.detector.maskPeak = 0.5f;
    }
    void fit(float peak, float peakMs, std::int32_t idleMs) {
        engine.detector.peakHistory[0] = peak;
        engine.calibration.peakTimeMs = peakMs;
        engine.detector.idleClock = idleMs - 1;  // the sample's own tick
        engine.detector.maskClock = 0;           // no background measurement
        step(0.0f);
    }
    std::vector<float> decays() const {
        std::vector<float> values;
        for (const auto& a : host.automations)
            if (a.first == kHitDecay) values.push_back(a.second);
        return values;
    }
};

}  // namespace

TEST(DecayFit, ElevenPeaksInARowWellBelowTheMaskRelaxTheDecay) {
    // D 0.5, t 20 ms, rate 0.02: S = e^-0.4 x 0.5 + 0.003 = 0.33816. E1 = 0.2:
    // U = 0.13816 (> 0.03), G = 0.4086 (> 0.3), V = -ln(0.4 - 0.003) / 20 =
    // 0.046191. The eleventh moves "Hit Decay" to (V + 0.06) x 0.25 = 0.026548.
    FitRig rig;
    for (int i = 0; i < 10; ++i) rig.fit(0.2f, 20.0f, 25);
    EXPECT_TRUE(rig.decays().empty());
    rig.fit(0.2f, 20.0f, 25);
    ASSERT_EQ(rig.decays().size(), 1u);
    EXPECT_NEAR(rig.decays()[0], 0.026548, 2e-6);
    EXPECT_EQ(rig.engine.calibration.decayRelaxCount, 0);
}

TEST(DecayFit, APeakCloserToTheMaskRestartsTheRun) {
    // E1 = 0.25: U = 0.08816 and V = 0.034958 qualify, but G = 0.2607 is not
    // above 0.3, so the count restarts.
    FitRig rig;
    for (int i = 0; i < 5; ++i) rig.fit(0.2f, 20.0f, 25);
    rig.fit(0.25f, 20.0f, 25);
    for (int i = 0; i < 10; ++i) rig.fit(0.2f, 20.0f, 25);
    EXPECT_TRUE(rig.decays().empty());
    rig.fit(0.2f, 20.0f, 25);
    EXPECT_EQ(rig.decays().size(), 1u);
}

struct TightenCase {
    const char* name;
    float peak, peakMs;
    std::int32_t idleMs;
    bool tightens;
    double rate;
    friend void PrintTo(const TightenCase& c, std::ostream* os) { *os << c.name; }
};

class DecayTighten : public testing::TestWithParam<TightenCase> {};

TEST_P(DecayTighten, APeakWellAboveTheMaskSetsTheFittedRateAtOnce) {
    const TightenCase& c = GetParam();
    FitRig rig;
    rig.fit(c.peak, c.peakMs, c.idleMs);
    ASSERT_EQ(rig.decays().size(), c.tightens ? 1u : 0u);
    if (c.tightens) {
        EXPECT_NEAR(rig.decays()[0], c.rate, 1e-6);
        EXPECT_NEAR(rig.engine.settings.decayRate, -c.rate, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, DecayTighten,
    testing::Values(
        // t 100: S = e^-2 x 0.5 + 0.003 = 0.070668; E1 0.1: U = -0.029332, G = -0.415,
        // V = -ln(0.2 - 0.003) / 100 = 0.0162455.
        TightenCase{"above", 0.1f, 100.0f, 150, true, 0.0162455},
        // t 50: S = 0.18694; E1 0.21: U = -0.02306 and V = 0.017493 qualify, |G| = 0.123 is not above 0.2.
        TightenCase{"near", 0.21f, 50.0f, 150, false, 0.0},
        // The fit only runs while the idle time is below 300 ms.
        TightenCase{"late", 0.1f, 100.0f, 300, false, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScanCase {
    const char* name;
    std::int32_t cycles;
    float strike, peak;
    std::int32_t idleMs;
    std::vector<float> reported;
    std::int32_t cyclesAfter;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

class ScanTime : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTime, AHalfWaveRisingAboveTheStrikeSoonAfterItAddsACycle) {
    // Reported as (cycles - 1) x 0.125, at most 1.0; the table gives trunc(8v + 2.5).
    const ScanCase& c = GetParam();
    FitRig rig;
    rig.engine.settings.scanCycles = c.cycles;
    rig.engine.detector.maskPeak = c.strike;
    rig.fit(c.peak, 4.0f, c.idleMs);
    std::vector<float> reported;
    for (const auto& a : rig.host.automations)
        if (a.first == kScanTime) reported.push_back(a.second);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(rig.engine.settings.scanCycles, c.cyclesAfter);
    EXPECT_TRUE(rig.decays().empty());
}

INSTANTIATE_TEST_SUITE_P(Calibration, ScanTime,
                         testing::Values(ScanCase{"rises_1_2_times_after_5ms", 2, 0.5f, 0.6f, 5, {0.125f}, 3},
                                         ScanCase{"at_most_ten", 10, 0.5f, 0.6f, 5, {1.0f}, 10},
                                         ScanCase{"not_within_10ms", 2, 0.5f, 0.6f, 10, {}, 2},
                                         ScanCase{"not_above_1_15_times", 2, 0.5f, 0.57f, 5, {}, 2},
                                         ScanCase{"no_strike_yet", 2, 0.0f, 0.6f, 5, {}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- side-stick window, ringing limit, scaler ------------------------------------

struct WindowCase {
    const char* name;
    float shortMs, longMs, onsetSlope, peak, growth;
    std::int32_t durationMs;
    std::vector<std::pair<int, float>> automations;
    bool sideStick;
    float shortAfter, longAfter;
    friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

class SideStickLearning : public testing::TestWithParam<WindowCase> {};

TEST_P(SideStickLearning, EveryDecidedStrikeWidensTheWindow) {
    const WindowCase& c = GetParam();
    EngineRig rig(1000.0, true);  // durations in samples are milliseconds
    rig.useParameterTable();
    rig.engine.settings.shortSsMs = c.shortMs;
    rig.engine.settings.longSsMs = c.longMs;
    rig.engine.detector.onsetSlope = c.onsetSlope;
    rig.engine.detector.strikePeak = c.peak;
    rig.engine.detector.ringGrowth = c.growth;
    EXPECT_EQ(rig.engine.learnAndClassify(c.durationMs), c.sideStick);
    EXPECT_EQ(rig.host.automations, c.automations);
    EXPECT_EQ(rig.engine.settings.shortSsMs, c.shortAfter);
    EXPECT_EQ(rig.engine.settings.longSsMs, c.longAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, SideStickLearning,
    testing::Values(
        // Untrained: both ends take the first duration, long first; equal ends class a side-stick.
        WindowCase{"first_strike", 0, 0, 1, 0.05f, 0, 12, {{25, 0.012f}, {24, 0.012f}}, true, 12, 12},
        // Negative polarity still widens the window, and stays a head hit.
        WindowCase{"longer_negative", 10, 20, -1, 0.05f, 0, 30, {{25, 0.03f}}, false, 10, 30},
        WindowCase{"shorter", 10, 20, 1, 0.05f, 0, 5, {{24, 0.005f}}, true, 5, 20},
        // An end estimate before the start estimate counts as 0 ms, never as a negative window end.
        WindowCase{"negative_estimate", 10, 20, 1, 0.05f, 0, -3, {{24, 0.0f}}, false, 0, 20},
        // Ringing ratio 0.2 / 0.05 = 4, but a peak of 0.08 or less never moves the limit.
        WindowCase{"faint_ringing", 10, 20, 1, 0.08f, 0.2f, 15, {}, true, 10, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SideStickLearning, RingingAboveTheLimitRaisesIt) {
    // r = 0.2 / 0.5 / 1.0 = 0.4 > 0.1: reported as r / 1000, so the limit becomes 0.4.
    EngineRig rig(1000.0, true);
    rig.useParameterTable();
    rig.engine.settings.shortSsMs = 10.0f;
    rig.engine.settings.longSsMs = 20.0f;
    rig.engine.settings.ringLimit = 0.1f;
    rig.engine.detector.onsetSlope = 1.0f;
    rig.engine.detector.strikePeak = 0.5f;
    rig.engine.detector.ringGrowth = 0.2f;
    EXPECT_TRUE(rig.engine.learnAndClassify(15));
    ASSERT_EQ(rig.host.automations.size(), 1u);
    EXPECT_EQ(rig.host.automations[0].first, kRingLimit);
    EXPECT_FLOAT_EQ(rig.host.automations[0].second, 0.0004f);
    EXPECT_FLOAT_EQ(rig.engine.settings.ringLimit, 0.4f);
}

TEST(SideStickLearning, NothingIsLearnedWithAutoInputOff) {
    EngineRig rig(1000.0);
    rig.engine.settings.shortSsMs = 10.0f;
    rig.engine.settings.longSsMs = 20.0f;
    rig.engine.detector.onsetSlope = 1.0f;
    rig.engine.detector.strikePeak = 0.5f;
    rig.engine.detector.ringGrowth = 0.2f;
    EXPECT_FALSE(rig.engine.learnAndClassify(30));  // outside 8..24 ms
    EXPECT_TRUE(rig.host.automations.empty());
}

struct ScalerCase {
    const char* name;
    double rawPeak;
    int reports;
    float gainAfter;
    unsigned velocity;
    friend void PrintTo(const ScalerCase& c, std::ostream* os) { *os << c.name; }
};

class SideStickScaler : public testing::TestWithParam<ScalerCase> {};

TEST_P(SideStickScaler, TheLoudestSideStickIsScaledToFullLevel) {
    // From scaler 12 (reference 1/12): a raw peak of 0.25 gives 1 / 0.25 = 4,
    // reported as 3/11, and a level of 1.0, velocity 127. A raw 0.05 is below
    // the reference: level 0.05 x 12 = 0.6, velocity trunc(0.6^(1/1.8) x 126 + 1) = 95.
    // (Bursts sample their peak at cos(pi / 384) of the amplitude.)
    const ScalerCase& c = GetParam();
    Calibrating rig;
    rig.engine.settings.inputGain = 1.0f;
    rig.engine.settings.inputRefLevel = 1.0f;
    rig.engine.calibration.detectArmed = true;  // the lead is too short to measure the background
    Signal signal;
    signals::appendSilence(signal, 100, 48000.0);
    signals::appendBurst(signal, Burst{.polarity = 1, .firstLobeMs = 4.0, .peak = c.rawPeak}, 48000.0);
    signals::appendSilence(signal, 100, 48000.0);
    rig.run(signal);
    EXPECT_EQ(rig.host.automationsOf(kSsScaler), c.reports);
    EXPECT_EQ(rig.host.displayUpdates, c.reports);
    for (const auto& a : rig.host.automations) {
        if (a.first == kSsScaler) {
            EXPECT_NEAR(a.second, 3.0 / 11.0, 1e-4);
        }
    }
    EXPECT_NEAR(rig.engine.settings.ssGain, c.gainAfter, 1e-3);
    const auto on = rig.host.log.notesOn(kSideStick);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].velocity, c.velocity);
}

INSTANTIATE_TEST_SUITE_P(Calibration, SideStickScaler,
                         testing::Values(ScalerCase{"loud_side_stick_sets_the_scaler", 0.25, 1, 4.0f, 127},
                                         ScalerCase{"weak_side_stick_leaves_it", 0.05, 0, 12.0f, 95}),
                         [](const auto& info) { return std::string(info.param.name); });
