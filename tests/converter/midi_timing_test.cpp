// The MIDI file's tempo and division: 120 bpm with one tick a sample where
// that fits, a whole number of samples a tick at the high rates, a session's
// tempo and division when asked, and events at their own times in every case.
#include <gtest/gtest.h>

#include <cmath>

#include "converter/outputs.h"

namespace {

using converter::MidiTiming;
using converter::midiTimingFor;

/// Seconds of the tick an event is placed at.
double placedAt(const MidiTiming& timing, long long sample, double rate) {
    return static_cast<double>(timing.tickOf(sample, rate)) * timing.tempo / 1e6 / timing.division;
}

TEST(ConverterMidiTiming, OneHundredTwentyBpmWithTheFinestGridTheRateAllows) {
    struct Case {
        int rate;
        int division;
        double samplesPerTick;
    };
    // Up to 65534 Hz a tick is a sample (at 11025 Hz, with its half-sample
    // quarter note, half a sample); above, the fewest whole samples that fit
    // 15 bits.
    const Case cases[] = {{1000, 500, 1},     {8000, 4000, 1},    {11025, 11025, 0.5}, {22050, 11025, 1},
                          {44100, 22050, 1},  {48000, 24000, 1},  {88200, 22050, 2},   {96000, 24000, 2},
                          {176400, 29400, 3}, {192000, 32000, 3}, {384000, 32000, 6},  {1000000, 31250, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const MidiTiming timing = midiTimingFor(c.rate);
        EXPECT_EQ(timing.tempo, 500000) << "120 bpm at every rate";
        EXPECT_EQ(timing.division, c.division);
        EXPECT_EQ(timing.exact, c.samplesPerTick <= 1);
        EXPECT_DOUBLE_EQ(c.rate * 0.5 / timing.division, c.samplesPerTick);
        for (long long sample : {1LL, 12345LL, 123456789LL}) {
            const double error = std::fabs(placedAt(timing, sample, c.rate) - static_cast<double>(sample) / c.rate);
            EXPECT_LE(error * c.rate, c.samplesPerTick <= 1 ? 1e-6 : c.samplesPerTick / 2 + 1e-6) << sample;
        }
    }
    EXPECT_EQ(midiTimingFor(48000).note(48000), "one tick a sample");
    EXPECT_EQ(midiTimingFor(96000).note(96000), "one tick 2 samples (events within 1 sample of their times)");
}

TEST(ConverterMidiTiming, ASessionsTempoAndDivisionKeepEventsAtTheirTimes) {
    struct Case {
        double rate;
        double bpm;
        int division;  // 0: the default
        bool exact;
    };
    const Case cases[] = {{48000, 100, 0, true},          {48000, 90, 960, false}, {44100, 137.5, 0, false},
                          {96000, 120, 48000 / 2, false}, {44101, 120, 0, false},  {96001, 120, 0, false},
                          {12345, 120, 0, true},          {48000, 60, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bpm) + " bpm");
        const MidiTiming timing = c.division ? midiTimingFor(c.rate, c.bpm, c.division) : midiTimingFor(c.rate, c.bpm);
        EXPECT_EQ(timing.tempo, std::lround(60e6 / c.bpm));
        if (c.division) {
            EXPECT_EQ(timing.division, c.division);
        }
        EXPECT_LE(timing.division, 0x7FFF);
        EXPECT_EQ(timing.exact, c.exact);
        const double tick = timing.tempo / 1e6 / timing.division;
        // An hour in, an event is still within half a tick of its time.
        for (long long sample : {1LL, 48000LL, static_cast<long long>(c.rate * 3600)}) {
            const double error = std::fabs(placedAt(timing, sample, c.rate) - sample / c.rate);
            EXPECT_LE(error, c.exact ? 1e-9 : tick / 2 + 1e-9) << "sample " << sample;
        }
    }
}

}  // namespace
