// The per-sample loop around detection: input choice and conditioning, the
// commands, the one-shot defaults check, the clocks, the outputs, and the
// guards against hostile input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/numeric.h"
#include "tests/engine/rigs.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

using rigs::EngineRig;
using signals::Burst;
using signals::Signal;

namespace {

constexpr double kRate = 48000.0;
constexpr unsigned kHit = 38;
const Burst kStrike{.polarity = -1, .firstLobeMs = 4.0, .peak = 0.5};

Signal leadThen(const Burst& burst, double leadMs = 100) {
    Signal signal;
    signals::appendSilence(signal, leadMs, kRate);
    signals::appendBurst(signal, burst, kRate);
    signals::appendSilence(signal, 200, kRate);
    return signal;
}

/// An engine calibrating from the start values of a fresh calibration.
struct Calibrating : EngineRig {
    Calibrating() : EngineRig(kRate, true) {
        engine.settings.inputGain = 5.0f;
        engine.settings.inputRefLevel = 0.2f;
        useParameterTable();
    }
};

}  // namespace

TEST(InputChoice, OnlyTheChosenChannelIsRead) {
    // The strike lies on the right input only; the left one is silent.
    for (bool swap : {false, true}) {
        EngineRig rig;
        rig.engine.settings.swapInputs = swap;
        const Signal right = leadThen(kStrike);
        rig.runStereo(Signal(right.size(), 0.0f), right);
        EXPECT_EQ(rig.host.log.allNotesOn().size(), swap ? 1u : 0u) << swap;
        const bool metered = std::any_of(rig.host.editorCalls.begin(), rig.host.editorCalls.end(),
                                         [](const auto& c) { return c.first == kGuiVu && c.second > 0.0f; });
        EXPECT_EQ(metered, swap) << "the meter follows the chosen channel";
    }
}

struct GainCase {
    const char* name;
    float raw;
    float gain;       // inputGain afterwards
    float reference;  // inputRefLevel afterwards, through the parameter table
    int reports;      // automations of "InL Scaler"
    float reported;
    friend void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }
};

class AutomaticGain : public testing::TestWithParam<GainCase> {};

TEST_P(AutomaticGain, LoudestRawSampleSetsTheGain) {
    // From gain 5.0 (reference 0.2): 1 / |x| clamped to 1..5, reported as (gain - 1) / 4.
    const GainCase& c = GetParam();
    Calibrating rig;
    rig.step(c.raw);
    EXPECT_EQ(rig.engine.settings.inputGain, c.gain);
    EXPECT_EQ(rig.engine.settings.inputRefLevel, c.reference);
    ASSERT_EQ(rig.host.automationsOf(kInputScaler), c.reports);
    if (c.reports) {
        EXPECT_EQ(rig.host.automations[0].second, c.reported);
    }
}

INSTANTIATE_TEST_SUITE_P(InputConditioning, AutomaticGain,
                         testing::Values(GainCase{"half_scale_gives_gain_2", 0.5f, 2.0f, 0.5f, 1, 0.25f},
                                         GainCase{"the_magnitude_counts", -0.5f, 2.0f, 0.5f, 1, 0.25f},
                                         GainCase{"below_the_reference", 0.1f, 5.0f, 0.2f, 0, 0.0f},
                                         GainCase{"full_scale_gives_gain_1", 1.0f, 1.0f, 1.0f, 1, 0.0f},
                                         GainCase{"above_full_scale_clamped_to_1", 2.0f, 1.0f, 1.0f, 1, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputConditioning, LaterQuieterPeakLeavesTheGain) {
    Calibrating rig;
    rig.step(0.5f);
    rig.step(0.4f);
    EXPECT_EQ(rig.engine.settings.inputGain, 2.0f);
    EXPECT_EQ(rig.host.automationsOf(kInputScaler), 1);
}

TEST(InputConditioning, GainOffDoesNotLearn) {
    EngineRig rig;  // "Auto Input" off, gain 1.0, reference 1.0
    rig.engine.settings.inputGain = 3.0f;
    rig.engine.settings.inputRefLevel = 0.0f;
    rig.step(0.9f);
    EXPECT_EQ(rig.engine.settings.inputGain, 3.0f);
    EXPECT_TRUE(rig.host.automations.empty());
}

TEST(InputConditioning, PolarityThenGainThenSilentOutputsInPlace) {
    // x = 0.3 inverted and doubled: -0.6 exactly (a doubling is exact), level 0.6;
    // the floor is 0.003 / 2. The outputs may be the inputs themselves.
    EngineRig rig;
    rig.engine.settings.phaseInvert = true;
    rig.engine.settings.inputGain = 2.0f;
    float left[1] = {0.3f}, right[1] = {0.7f};
    float* channels[2] = {left, right};
    rig.engine.process(channels, channels, 1);
    EXPECT_EQ(rig.engine.detector.prevSample, -0.6f);
    EXPECT_EQ(rig.engine.detector.floorOffset, static_cast<float>(0.003 / 2.0));
    ASSERT_EQ(rig.host.editorCalls.size(), 1u);
    EXPECT_EQ(rig.host.editorCalls[0], std::make_pair(static_cast<int>(kGuiVu), 0.6f));
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[0], 0.0f);
}

TEST(InputConditioning, NonFiniteSamplesAreSilence) {
    // NaN and infinities carry no level: no gain change, no meter, no clip, no
    // strike, and the histories stay clean.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Calibrating rig;
    rig.engine.calibration.detectArmed = true;
    Signal signal{nan, inf, -inf, nan};
    rig.run(signal);
    EXPECT_EQ(rig.engine.settings.inputGain, 5.0f);
    EXPECT_TRUE(rig.host.automations.empty());
    EXPECT_TRUE(rig.host.editorCalls.empty());
    EXPECT_EQ(rig.engine.detector.prevSample, 0.0f);
    EXPECT_EQ(rig.engine.detector.peakHistory[0], 0.0f);
    EXPECT_FALSE(rig.engine.detector.strikeActive());
}

TEST(InputConditioning, HugeFiniteSamplesStayFinite) {
    // float max times gain 5 would overflow to infinity and poison the slope.
    EngineRig rig;
    rig.engine.settings.inputGain = 5.0f;
    rig.run(Signal{std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 0.1f});
    EXPECT_TRUE(std::isfinite(rig.engine.detector.prevSample));
    EXPECT_TRUE(std::isfinite(rig.engine.detector.slope));
    EXPECT_TRUE(std::isfinite(rig.engine.detector.peakHistory[1]));
}

TEST(Clocks, IdleClocksRestartFrom400AboveOneHundredMillion) {
    struct Case {
        std::int32_t before, after;
    };
    for (const Case& c : {Case{100000001, 401}, Case{100000000, 100000001}}) {
        EngineRig rig;
        rig.engine.detector.maskClock = c.before;
        rig.engine.detector.idleClock = c.before;
        rig.step(0.0f);
        EXPECT_EQ(rig.engine.detector.maskClock, c.after) << c.before;
        EXPECT_EQ(rig.engine.detector.idleClock, c.after) << c.before;
    }
}

TEST(Clocks, SinceCrossingStopsAtItsLimitOnDirectCurrent) {
    EngineRig rig;
    rig.engine.settings.autoInput = true;  // not armed: no strike on the step
    rig.engine.detector.prevSample = 0.5f;
    rig.engine.detector.sinceCrossing = engine::TriggerEngine::kSinceCrossingLimit - 2;
    rig.run(Signal(5, 0.5f));
    EXPECT_EQ(rig.engine.detector.sinceCrossing, engine::TriggerEngine::kSinceCrossingLimit);
}

TEST(Conversions, TruncateTowardZeroAndSaturate) {
    struct Case {
        double value;
        std::int32_t result;
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    for (const Case& c : {Case{2.9, 2}, Case{-2.9, -2}, Case{0.0, 0}, Case{1e300, kMax}, Case{-1e300, kMin},
                          Case{std::numeric_limits<double>::infinity(), kMax},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{2147483647.5, kMax}}) {
        EXPECT_EQ(engine::truncToInt(c.value), c.result) << c.value;
    }
}

TEST(Conversions, PowerThroughExpIsThePowersFloat) {
    // Dense over the exponents the mask meets, across the fast path's limit,
    // and the values it must hand to the power itself; with denormals flushed
    // (as while processing) and without.
    const double base = engine::TriggerEngine::kMaskBase;
    const double logBase = engine::TriggerEngine::kMaskLogBase;
    std::vector<float> exponents = {0.0f,
                                    -0.0f,
                                    1e-40f,
                                    -1e-40f,
                                    700.0f,
                                    -700.0f,
                                    700.5f,
                                    -700.5f,
                                    1e30f,
                                    -1e30f,
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN()};
    for (int k = -750000; k <= 750000; ++k) exponents.push_back(static_cast<float>(k) * 0.001f);
    std::uint32_t bits = 12345u;
    for (int k = 0; k < 500000; ++k) {  // any float pattern, most of them far outside
        bits = bits * 1664525u + 1013904223u;
        exponents.push_back(std::bit_cast<float>(bits));
    }
    const auto differing = [&] {
        int count = 0;
        for (const float e : exponents)
            if (std::bit_cast<std::uint32_t>(engine::powToFloat(base, logBase, e)) !=
                std::bit_cast<std::uint32_t>(engine::toFloat(std::pow(base, static_cast<double>(e)))))
                ++count;
        return count;
    };
    EXPECT_EQ(differing(), 0);
#if defined(__SSE__)
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);  // flush to zero, denormals are zero
    const int flushed = differing();
    _mm_setcsr(saved);
    EXPECT_EQ(flushed, 0) << "with denormals flushed";
#endif
}

// ---- commands ------------------------------------------------------------------

TEST(ResetCommand, RestoresStartValuesAndPushesParametersZeroToNineteenOnce) {
    EngineRig rig;
    rig.host.read = [](int index) { return 0.01f * static_cast<float>(index); };
    rig.engine.settings.inputGain = 2.0f;
    rig.engine.settings.scanCycles = 7;
    rig.engine.detector.maskClock = 5000;
    rig.engine.detector.peakHistory[3] = 0.4f;
    rig.engine.settings.ringLimit = 3.0f;  // not a start value: left alone
    rig.engine.commands.resetRequest = true;
    rig.step(0.0f);

    EXPECT_FALSE(rig.engine.commands.resetRequest);
    EXPECT_EQ(rig.engine.settings.inputGain, 5.0f);
    EXPECT_EQ(rig.engine.settings.scanCycles, 2);
    EXPECT_TRUE(rig.engine.settings.autoInput);
    EXPECT_FALSE(rig.engine.calibration.detectArmed);
    EXPECT_EQ(rig.engine.detector.peakHistory[4], 0.0f);  // cleared, then shifted by this sample's crossing
    EXPECT_EQ(rig.engine.detector.maskClock, 1);          // 0, then this sample's tick
    EXPECT_EQ(rig.engine.detector.frameInBlock, 1);
    EXPECT_EQ(rig.engine.settings.ringLimit, 3.0f);
    ASSERT_EQ(rig.host.automations.size(), 20u);
    for (int index = 0; index < 20; ++index)
        EXPECT_EQ(rig.host.automations[static_cast<std::size_t>(index)],
                  std::make_pair(index, 0.01f * static_cast<float>(index)));
    EXPECT_EQ(rig.host.displayUpdates, 20);
    EXPECT_EQ(rig.host.editorCalls, (std::vector<std::pair<int, float>>{{kReset, 0.0f}}));

    rig.run(Signal(100, 0.0f));  // acted on once
    EXPECT_EQ(rig.host.automations.size(), 20u);
}

TEST(ResetCommand, WithoutAnEditorNothingIsPushed) {
    EngineRig rig;
    rig.host.editor = false;
    rig.engine.commands.resetRequest = true;
    rig.step(0.0f);
    EXPECT_FALSE(rig.engine.commands.resetRequest);
    EXPECT_EQ(rig.engine.settings.inputGain, 5.0f);
    EXPECT_TRUE(rig.host.automations.empty());
    EXPECT_TRUE(rig.host.editorCalls.empty());
    EXPECT_EQ(rig.host.displayUpdates, 0);
}

TEST(ResetCommand, CutsASaveShortSoThatTheNextSaveWritesAgain) {
    EngineRig rig;
    rig.engine.commands.saveRequest = true;
    rig.run(Signal(10, 0.0f));
    ASSERT_EQ(rig.host.defaultsWrites, 1);
    rig.engine.commands.resetRequest = true;
    rig.step(0.0f);
    EXPECT_FALSE(rig.engine.commands.saveRequest);
    EXPECT_EQ(rig.engine.commands.saveHoldCount, 0);
    // The save button was on; the reset turns it off as well.
    EXPECT_EQ(rig.host.editorCallsOf(kSaveDefault, 0.0f), 1);
    rig.engine.commands.saveRequest = true;
    rig.step(0.0f);
    EXPECT_EQ(rig.host.defaultsWrites, 2);
}

TEST(SaveCommand, WritesOnceAndReleasesTheButton900MsLater) {
    // At 48 kHz the request clears when 900 x 48 = 43200 < count, i.e. at the
    // 43201st sample, counting the writing sample as the first.
    EngineRig rig;
    rig.engine.commands.saveRequest = true;
    rig.run(Signal(43200, 0.0f));
    EXPECT_EQ(rig.host.defaultsWrites, 1);
    EXPECT_TRUE(rig.engine.commands.saveRequest);
    EXPECT_EQ(rig.host.editorCallsOf(kSaveDefault, 0.0f), 0);
    rig.step(0.0f);
    EXPECT_FALSE(rig.engine.commands.saveRequest);
    EXPECT_EQ(rig.host.editorCallsOf(kSaveDefault, 0.0f), 1);
    rig.run(Signal(1000, 0.0f));
    EXPECT_EQ(rig.host.defaultsWrites, 1);
}

struct DefaultsCase {
    const char* name;
    float latch;
    int reads;
    std::vector<int> programs;
    friend void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << c.name; }
};

class DefaultsCheck : public testing::TestWithParam<DefaultsCase> {};

TEST_P(DefaultsCheck, RunsOnceAfterMoreThan1000IdleSamples) {
    // The check sees the mask clock before the sample's own tick: at the n-th
    // sample it reads n - 1, so it runs at sample 1002.
    const DefaultsCase& c = GetParam();
    EngineRig rig;
    rig.engine.commands.defaultsChecked = false;
    rig.host.latch = c.latch;
    rig.run(Signal(1001, 0.0f));
    EXPECT_EQ(rig.host.defaultsReads, 0);
    EXPECT_TRUE(rig.host.writes.empty());
    rig.step(0.0f);
    rig.run(Signal(5000, 0.0f));
    EXPECT_EQ(rig.host.defaultsReads, c.reads);
    EXPECT_EQ(rig.host.programs, c.programs);
    EXPECT_EQ(rig.host.writes, (std::vector<std::pair<int, float>>{{kDefaultsLatch, 1.0f}}));
    EXPECT_TRUE(rig.host.automations.empty()) << "the latch is not announced to the host";
}

INSTANTIATE_TEST_SUITE_P(Commands, DefaultsCheck,
                         testing::Values(DefaultsCase{"new_instance_takes_the_file", 0.0f, 1, {0}},
                                         DefaultsCase{"restored_by_the_host_kept", 1.0f, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockPartition, AResetInMidBlockDoesNotMoveLaterEvents) {
    // The defaults check runs at sample index 1001 and, through the host, raises
    // "Reset", which runs at index 1002 in the middle of a block. The parameter
    // table then brings gain 1.0 and "Auto Input" off (the host answers 0.0),
    // so the strike at index 1500 is decided at its first crossing, index
    // 1500 + 192, and its note-on lies one frame later, whatever the blocks.
    for (const std::vector<int>& blocks : {std::vector<int>{4096}, std::vector<int>{1}, std::vector<int>{7, 0, 300}}) {
        EngineRig rig;
        rig.useParameterTable();
        rig.engine.commands.defaultsChecked = false;
        rig.host.onReadDefaults = [&rig] { rig.engine.commands.resetRequest = true; };
        Signal signal(1500, 0.0f);
        signals::appendBurst(signal, kStrike, kRate);
        signals::appendSilence(signal, 100, kRate);
        rig.run(signal, blocks);
        ASSERT_EQ(rig.host.displayUpdates, 20) << "the reset ran";
        const auto on = rig.host.log.notesOn(kHit);
        ASSERT_EQ(on.size(), 1u) << blocks.size();
        EXPECT_EQ(on[0].time, 1500 + 192 + 1) << blocks.size();
    }
}

#if defined(__SSE__)
// A host may leave any MXCSR state: denormals kept, rounding up, down or
// towards zero. The engine computes in its own (flushed, to nearest) and
// gives the same events; the host gets its own state back.
TEST(Processing, ComputesInItsOwnFloatStateWhateverTheHostLeaves) {
    constexpr unsigned kFlushBits = 0x8040;  // flush-to-zero and denormals-are-zero
    constexpr unsigned kRounding = 0x6000;
    const signals::Signal take = [] {
        signals::Signal s = signals::noise(300, 0.002, 48000.0, 7);
        signals::Burst burst;
        burst.peak = 0.6;
        const signals::Signal hits = signals::strikes(burst, 12, 90.0, 0.0, 48000.0);
        s.insert(s.end(), hits.begin(), hits.end());
        signals::Random random(11);
        signals::addNoise(s, 0.002, random, 300 * 48);
        return s;
    }();
    auto eventsUnder = [&take](unsigned hostMode, unsigned& during, unsigned& after) {
        const unsigned before = _mm_getcsr();
        EngineRig rig(48000.0, true);
        rig.host.onReadDefaults = [&during] { during = _mm_getcsr(); };
        rig.engine.commands.defaultsChecked = false;
        _mm_setcsr(hostMode);
        rig.run(take, {64, 333, 512});
        after = _mm_getcsr();
        _mm_setcsr(before);
        return rig.events();
    };
    const unsigned plain = _mm_getcsr() & ~(kFlushBits | kRounding);
    unsigned during = 0, after = 0;
    const auto reference = eventsUnder(plain, during, after);
    ASSERT_FALSE(reference.empty());
    for (unsigned rounding : {0x2000u, 0x4000u, 0x6000u}) {  // down, up, towards zero
        SCOPED_TRACE(rounding);
        const unsigned host = plain | rounding;
        EXPECT_EQ(eventsUnder(host, during, after), reference);
        EXPECT_EQ(during & (kFlushBits | kRounding), kFlushBits);
        EXPECT_EQ(after, host);
    }
}
#endif
