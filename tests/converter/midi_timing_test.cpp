// The MIDI file's tempo and division: one tick per sample at every usual
// rate, and at a rate where that cannot be, events still at their own times.
#include <gtest/gtest.h>

#include <cmath>

#include "converter/outputs.h"

namespace {

TEST(ConverterMidiTiming, OneTickPerSampleAtTheUsualRates) {
    for (int rate : {1000, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000,
                     1000000}) {
        SCOPED_TRACE(rate);
        const converter::MidiTiming timing = converter::midiTimingFor(rate);
        EXPECT_TRUE(timing.exact);
        EXPECT_GT(timing.division, 0);
        EXPECT_LE(timing.division, 0x7FFF);
        EXPECT_GT(timing.tempo, 0);
        EXPECT_LE(timing.tempo, 0xFFFFFF);
        EXPECT_EQ(static_cast<long long>(timing.division) * 1000000, static_cast<long long>(rate) * timing.tempo);
        EXPECT_EQ(timing.tickOf(123456789, rate), 123456789);
    }
    EXPECT_EQ(converter::midiTimingFor(48000).tempo, 500000) << "120 bpm where it fits";
}

TEST(ConverterMidiTiming, WithoutAnExactPairEventsStayAtTheirTimes) {
    for (double rate : {44101.0, 96001.0, 12345.0}) {
        SCOPED_TRACE(rate);
        const converter::MidiTiming timing = converter::midiTimingFor(rate);
        EXPECT_LE(timing.division, 0x7FFF);
        EXPECT_LE(timing.tempo, 0xFFFFFF);
        const double ticksPerSecond = timing.division * 1e6 / timing.tempo;
        // An hour in, an event is still within a sample of its time.
        for (long long sample : {1LL, 48000LL, static_cast<long long>(rate * 3600)}) {
            const double seconds = static_cast<double>(timing.tickOf(sample, rate)) / ticksPerSecond;
            EXPECT_NEAR(seconds, sample / rate, 1.0 / rate) << "sample " << sample;
        }
    }
}

}  // namespace
