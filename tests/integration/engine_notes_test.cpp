// A rendered trigger recording played through the built plug-in: every strike
// gives its note pair at the sample its decision falls on, whatever the
// sample rate and however the host cuts the recording into blocks.
#include <algorithm>
#include <tuple>
#include <vector>

#include "tests/integration/engine_play.h"

namespace integration {
namespace {

using triggersignal::Placed;
using triggersignal::Shape;

constexpr double kRates[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
constexpr int kHeadHitNote = 38;
constexpr int kSideStickNote = 37;

triggersignal::Recorder recordingAt(double rate) {
    return triggersignal::render(Shape{.sampleRate = rate}, triggersignal::mixedStrikes(10, 7), 11);
}

// The first lobe lasts 4 ms (more than 3 ms) and peaks far above 0.1 after
// the gain, so each strike is decided at the crossing that ends that lobe. A
// note found at a sample carries the frame count including that sample, so
// it stands one sample after the crossing.
TEST(RenderedStrikes, EachStrikeGivesItsPairAtItsDecidingCrossing) {
    for (double rate : kRates) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const triggersignal::Recorder recording = recordingAt(rate);
        const Played played = play(recording.samples(), rate, {512});
        expectEventsInsideTheirBlocks(played);

        const std::vector<testhost::HostEvent> notes = notesOf(played);
        const std::vector<Placed>& strikes = recording.strikes();
        ASSERT_EQ(notes.size(), 2 * strikes.size());
        for (std::size_t i = 0; i < strikes.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "strike " << i << " at sample " << strikes[i].start);
            const testhost::HostEvent& on = notes[2 * i];
            const testhost::HostEvent& off = notes[2 * i + 1];
            const int note = strikes[i].strike.polarity < 0 ? kHeadHitNote : kSideStickNote;
            EXPECT_EQ(on.status(), 0x90);  // note-on, channel 1
            EXPECT_EQ(on.data1(), note);
            EXPECT_GE(on.data2(), 1);
            EXPECT_LE(on.data2(), 127);
            EXPECT_EQ(on.position, static_cast<long long>(strikes[i].decision) + 1);
            EXPECT_EQ(off.status(), 0x80);  // note-off, channel 1
            EXPECT_EQ(off.data1(), note);
            EXPECT_EQ(off.data2(), on.data2());
            EXPECT_EQ(off.position, on.position + noteOffDelay(rate));
        }
    }
}

/// The parts of an event that must not depend on the partition.
auto comparable(const testhost::HostEvent& e) {
    return std::make_tuple(e.position, e.type, e.status(), e.data1(), e.data2(),
                           static_cast<int>(e.midi.noteOffVelocity), static_cast<int>(e.midi.reserved1));
}

TEST(RenderedStrikes, AnyPartitionGivesTheEventsOfTheReferenceRun) {
    for (double rate : kRates) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const triggersignal::Recorder recording = recordingAt(rate);
        const Played reference = play(recording.samples(), rate, {512});
        ASSERT_FALSE(reference.events.empty());

        std::vector<std::vector<int>> partitions{std::vector<int>(recording.size(), 1)};
        for (std::uint64_t seed : {1u, 2u, 3u})
            partitions.push_back(randomBlocks(recording.size(), seed * 1000 + static_cast<std::uint64_t>(rate)));
        for (std::size_t p = 0; p < partitions.size(); ++p) {
            SCOPED_TRACE(testing::Message() << "partition " << p << " of " << partitions[p].size() << " blocks");
            const Played cut = play(recording.samples(), rate, partitions[p]);
            expectEventsInsideTheirBlocks(cut);
            ASSERT_EQ(cut.events.size(), reference.events.size());
            for (std::size_t i = 0; i < cut.events.size(); ++i)
                EXPECT_EQ(comparable(cut.events[i]), comparable(reference.events[i])) << "event " << i;
        }
    }
}

}  // namespace
}  // namespace integration
