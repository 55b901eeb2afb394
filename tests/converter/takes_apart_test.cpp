// Takes converted in one process do not hear each other: each conversion's
// engine listens on a crosstalk bus of its own, whether the takes run one
// after the other or at the same time on threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "converter/conversion.h"
#include "core/parameter_ids.h"
#include "tests/integration/trigger_signal.h"

namespace {

/// Head hits at the same places: loud in one take, weak (a gained peak of at
/// most 0.1 at the full input gain) in the other.
converter::Recording take(double peak) {
    triggersignal::Shape shape;
    shape.backgroundLevel = 0.001;
    std::vector<triggersignal::Strike> strikes(12, triggersignal::Strike{-1, peak});
    converter::Recording recording;
    recording.left = triggersignal::render(shape, strikes, 99).samples();
    recording.right.assign(recording.left.size(), 0.0f);
    return recording;
}

int noteOns(const converter::Conversion& conversion) {
    int count = 0;
    for (const converter::NoteEvent& event : conversion.events) count += (event.status & 0xF0) == 0x90;
    return count;
}

TEST(ConverterTakes, TwoTakesInOneProcessGiveWhatEachGivesAlone) {
    const converter::Recording loud = take(0.6), quiet = take(0.018);
    converter::ConversionSettings settings;
    settings.blockSize = 64;
    const converter::Conversion quietAlone = converter::convert(quiet, settings);
    const converter::Conversion loudAlone = converter::convert(loud, settings);
    ASSERT_EQ(noteOns(quietAlone), 12);
    ASSERT_EQ(noteOns(loudAlone), 12);

    // One after the other, the loud take first: nothing of its last strokes
    // is left for the quiet one.
    EXPECT_EQ(converter::convert(loud, settings).events, loudAlone.events);
    EXPECT_EQ(converter::convert(quiet, settings).events, quietAlone.events);

    // At the same time, several rounds so that the threads' blocks interleave.
    for (int round = 0; round < 4; ++round) {
        converter::Conversion loudTogether, quietTogether;
        std::thread loudThread([&] { loudTogether = converter::convert(loud, settings); });
        std::thread quietThread([&] { quietTogether = converter::convert(quiet, settings); });
        loudThread.join();
        quietThread.join();
        EXPECT_EQ(loudTogether.events, loudAlone.events) << "round " << round;
        EXPECT_EQ(quietTogether.events, quietAlone.events) << "round " << round;
    }
}

}  // namespace
