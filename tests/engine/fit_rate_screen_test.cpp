// The decay fit's rate screen against the fit's own rate test, written out
// here as the fit has it: the argument of the logarithm, the logarithm (its
// exact evaluation), the rate at the peak's time and its two limits. The
// screen may leave a decision to the fit, but never drop a peak whose rate
// the fit uses at a time the bounds were made for; its bounds lie at most a
// hair inside the fit's own edges at the times that bind them (the last for
// the lower bound, the first for the upper one), and a bound one float
// further in is caught by the same checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/float_math.h"
#include "engine/numeric.h"
#include "tests/common/random.h"

namespace {

using engine::FitRateScreen;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
    float strike;
    double noise;
    double floor;
    float msLow;
    float msHigh;
};

float argumentOf(const Case& c, float ended) {
    return static_cast<float>(static_cast<double>(ended) / c.strike - c.noise - c.floor);
}

float rateOf(float argument, float ms) {
    return static_cast<float>(-static_cast<double>(engine::detail::logToFloatExact(argument)) / ms);
}

/// Whether the fit goes on past its rate test.
bool rateUsed(const Case& c, float ended, float ms) {
    const float argument = argumentOf(c, ended);
    if (!(argument > 0.0f)) return false;
    const float rate = rateOf(argument, ms);
    return 0.015 < rate && rate < 0.1;
}

// Floats in value order as integers, for a search over them.
std::int32_t ordered(float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits >= 0 ? bits : std::numeric_limits<std::int32_t>::min() - bits;
}
float fromOrdered(std::int32_t key) {
    return std::bit_cast<float>(key >= 0 ? key : std::numeric_limits<std::int32_t>::min() - key);
}

/// The largest float at which `holds` is true, for a test that is true up
/// to some float and false above it (true at -infinity).
template <typename Test>
float lastWhere(Test holds) {
    std::int32_t low = ordered(-kInf);  // holds
    std::int32_t high = ordered(kInf);
    while (std::int64_t{high} - low > 1) {
        const auto middle = static_cast<std::int32_t>((std::int64_t{low} + high) / 2);
        (holds(fromOrdered(middle)) ? low : high) = middle;
    }
    return fromOrdered(low);
}

/// The fit's own edges: up to `low` the rate at the latest time is too fast
/// (or there is no positive argument), from `high` on the one at the earliest
/// time too slow.
struct Edges {
    float low;
    float high;
};
Edges edgesOf(const Case& c) {
    const float low = lastWhere([&](float e) {
        const float argument = argumentOf(c, e);
        return !(argument > 0.0f) || !(rateOf(argument, c.msHigh) < 0.1);
    });
    const float belowHigh = lastWhere([&](float e) {
        const float argument = argumentOf(c, e);
        return !(argument > 0.0f && !(0.015 < rateOf(argument, c.msLow)));
    });
    return {low, std::nextafter(belowHigh, kInf)};
}

FitRateScreen screenOf(const Case& c) {
    FitRateScreen screen;
    screen.boundBelow(c.strike, c.noise, c.floor, c.msHigh);
    screen.boundAbove(c.strike, c.noise, c.floor, c.msLow);
    return screen;
}

std::vector<float> around(float value, int steps) {
    std::vector<float> values;
    if (std::isnan(value)) return values;
    float at = value;
    for (int step = 0; step < steps && at > -kInf; ++step) at = std::nextafter(at, -kInf);
    for (int step = 0; step <= 2 * steps; ++step, at = std::nextafter(at, kInf)) {
        values.push_back(at);
        if (at == kInf) break;
    }
    return values;
}

const std::vector<float> kExtremes = {-kInf,
                                      -1.0f,
                                      -0.0f,
                                      0.0f,
                                      std::numeric_limits<float>::denorm_min(),
                                      std::numeric_limits<float>::min(),
                                      1.0f,
                                      1.0e30f,
                                      std::numeric_limits<float>::max(),
                                      kInf,
                                      kNaN};

/// The peaks a screen drops although the fit uses their rate: at the times
/// the screen stands for, and below its lower bound at any time that is not
/// positive as well.
int droppedInBounds(const FitRateScreen& screen, const Case& c, const std::vector<float>& ended) {
    const float middle = static_cast<float>((static_cast<double>(c.msLow) + c.msHigh) / 2.0);
    const std::vector<float> times = {c.msLow, std::nextafter(c.msLow, kInf), middle, std::nextafter(c.msHigh, 0.0f),
                                      c.msHigh};
    const std::vector<float> notPositive = {0.0f, -0.0f, -1.0f, -kInf, kNaN};
    int dropped = 0;
    for (const float e : ended) {
        if (!screen.surelyOutside(e)) continue;
        for (const float t : times) dropped += rateUsed(c, e, t) ? 1 : 0;
        if (e <= screen.endedLow)
            for (const float t : notPositive) dropped += rateUsed(c, e, t) ? 1 : 0;
    }
    return dropped;
}

const std::vector<Case> kCases = {
    {0.05f, 0.0266, 0.0006, 10.5f, 11.9f},   // a strike of the noise's own peak, white noise
    {0.4f, 0.006, 0.003, 0.01f, 1.4f},       // a stroke, just after it
    {0.4f, 0.006, 0.003, 150.0f, 151.3f},    // the same, later
    {0.9f, 0.025, 0.0012, 299.0f, 300.0f},   // the end of the fit's window
    {0.03f, 0.0, 0.003, 0.02f, 300.0f},      // the whole window at once
    {0.5f, 0.004, 0.003, 1.0e-4f, 2.0e-4f},  // times far below a sample
    {0.5f, 0.004, 0.003, 1000.0f, 1200.0f},  // beyond the range of the exponential
    {1.0e-30f, 0.004, 0.003, 5.0f, 6.0f},    // a tiny strike
    {1.0e30f, 0.004, 0.003, 5.0f, 6.0f},     // a huge one
    {0.2f, 0.004, -0.05, 5.0f, 6.0f},        // a positive argument at a zero peak
};

TEST(FitRateScreen, DropsNoPeakWhoseRateTheFitUsesAndLiesAHairInsideItsEdges) {
    testsupport::Random random(5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "strike " << c.strike << " times " << c.msLow << " to " << c.msHigh);
        const FitRateScreen screen = screenOf(c);
        ASSERT_FALSE(std::isnan(screen.endedLow));
        ASSERT_FALSE(std::isnan(screen.endedHigh));
        const Edges edges = edgesOf(c);
        EXPECT_LE(ordered(screen.endedLow), ordered(edges.low));
        EXPECT_GE(ordered(screen.endedHigh), ordered(edges.high));
        // Inside the edges by less than the candidates' margin.
        EXPECT_LE(edges.low - screen.endedLow, 0x1p-10 * std::fabs(edges.low) + 0x1p-140) << edges.low;
        EXPECT_LE(screen.endedHigh - edges.high, 0x1p-10 * std::fabs(edges.high) + 0x1p-140) << edges.high;

        std::vector<float> ended = kExtremes;
        for (const float edge : {screen.endedLow, screen.endedHigh, edges.low, edges.high})
            for (const float e : around(edge, 6)) ended.push_back(e);
        // And at random between and beyond the bounds.
        const double spread = std::fabs(static_cast<double>(edges.high) - edges.low) + std::fabs(edges.high);
        for (int trial = 0; trial < 2000; ++trial)
            ended.push_back(static_cast<float>(edges.low + random.between(-0.5, 1.5) * spread));
        EXPECT_EQ(droppedInBounds(screen, c, ended), 0);
        EXPECT_FALSE(screen.surelyOutside(kNaN));

        // A bound one float further in drops a peak the fit uses.
        FitRateScreen tooHigh = screen;
        tooHigh.endedLow = std::nextafter(edges.low, kInf);
        EXPECT_GT(droppedInBounds(tooHigh, c, ended), 0);
        FitRateScreen tooLow = screen;
        tooLow.endedHigh = std::nextafter(edges.high, -kInf);
        EXPECT_GT(droppedInBounds(tooLow, c, ended), 0);
    }
}

TEST(FitRateScreen, GivesNoBoundWhereTheFitsStepsAreNotMonotone) {
    const Case usable = kCases[0];
    std::vector<Case> cases;
    for (const float strike : {0.0f, -0.0f, -0.05f, kNaN, kInf, -kInf})
        cases.push_back({strike, 0.0266, 0.0006, 10.5f, 11.9f});
    for (const double noise : {static_cast<double>(kNaN), static_cast<double>(kInf)})
        cases.push_back({usable.strike, noise, usable.floor, usable.msLow, usable.msHigh});
    for (const double floor : {static_cast<double>(kNaN), -static_cast<double>(kInf)})
        cases.push_back({usable.strike, usable.noise, floor, usable.msLow, usable.msHigh});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strike " << c.strike << " noise " << c.noise << " floor " << c.floor);
        const FitRateScreen screen = screenOf(c);
        for (const float e : kExtremes) EXPECT_FALSE(screen.surelyOutside(e)) << e;
    }
    // Each bound stands alone: no time limit within (0, infinity), no bound.
    for (const float ms : {0.0f, -0.0f, -1.0f, kNaN, kInf}) {
        SCOPED_TRACE(testing::Message() << "time " << ms);
        FitRateScreen below;
        below.boundBelow(usable.strike, usable.noise, usable.floor, ms);
        below.boundAbove(usable.strike, usable.noise, usable.floor, usable.msLow);
        EXPECT_TRUE(std::isnan(below.endedLow));
        EXPECT_FALSE(std::isnan(below.endedHigh));
        FitRateScreen above;
        above.boundBelow(usable.strike, usable.noise, usable.floor, usable.msHigh);
        above.boundAbove(usable.strike, usable.noise, usable.floor, ms);
        EXPECT_FALSE(std::isnan(above.endedLow));
        EXPECT_TRUE(std::isnan(above.endedHigh));
    }
}

TEST(FitRateCover, HoldsForEveryBatchItIsGiven) {
    // Batches as a stretch has them: clocks that move on by a chunk or so,
    // start again at a new strike, sometimes with the peak time not yet
    // clocked, and a strike or noise that changes now and then.
    testsupport::Random random(21);
    constexpr double kMsScale = 48.0;
    engine::FitRateCover cover;
    Case c = kCases[0];
    std::int64_t low = 30;
    int tried = 0;
    int screened = 0;
    int checked = 0;
    for (int batch = 0; batch < 3000; ++batch) {
        if (random.below(40) == 0) low = random.below(200) - 20;  // a new strike (a clock may be negative)
        if (random.below(60) == 0) c.strike = static_cast<float>(random.between(0.01, 0.9));
        if (random.below(60) == 0) c.noise = random.between(0.0, 0.03);
        low += random.below(80);
        const std::int64_t high = low + random.below(65);
        const bool unclocked = random.below(8) == 0;
        const float unclockedMs =
            random.below(20) == 0 ? kNaN : static_cast<float>(random.between(-1.0, 14400.0 / kMsScale));
        cover.cover(low, high, unclocked, unclockedMs, c.strike, c.noise, c.floor, kMsScale);
        std::vector<float> times;
        for (const std::int64_t clock : {low, high, low + (high - low) / 2})
            times.push_back(static_cast<float>(static_cast<double>(clock) / kMsScale));
        if (unclocked) times.push_back(unclockedMs);
        std::vector<float> ended;
        for (const float edge : {cover.screen.endedLow, cover.screen.endedHigh})
            for (const float e : around(edge, 3)) ended.push_back(e);
        for (int trial = 0; trial < 40; ++trial) ended.push_back(static_cast<float>(random.between(0.0, 0.1)));
        tried += static_cast<int>(ended.size());
        for (const float e : ended) {
            if (!cover.screen.surelyOutside(e)) continue;
            ++screened;
            for (const float t : times) {
                ++checked;
                ASSERT_FALSE(rateUsed(c, e, t))
                    << "batch " << batch << " clocks " << low << " to " << high << " ended " << e << " at " << t;
            }
        }
    }
    // Spans that cover many batches still leave the screen enough to drop.
    EXPECT_GT(screened, tried / 4);
    EXPECT_GT(checked, screened);

    // Without time order there is no bound.
    for (const double scale : {0.0, -48.0, static_cast<double>(kNaN)}) {
        engine::FitRateCover unordered;
        unordered.cover(480, 540, false, 0.0f, c.strike, c.noise, c.floor, scale);
        for (const float e : kExtremes) EXPECT_FALSE(unordered.screen.surelyOutside(e)) << e;
    }
}

}  // namespace
