// The converter gives what a host receives from the built plug-in: the same
// events at the same sample times, whatever the block size, in its CSV and in
// its MIDI file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/converter/converter_support.h"
#include "tests/integration/engine_play.h"
#include "tests/integration/trigger_signal.h"

namespace {

using namespace convertertest;

struct FileKind {
    const char* name;
    int format;
    int channels;
};

/// A take of head hits and side-sticks whose last strike lies so close to the
/// end that its note-off is due after the last sample.
std::vector<float> renderTake(double rate) {
    triggersignal::Shape shape;
    shape.sampleRate = rate;
    triggersignal::Recorder recorder(shape, 4242);
    recorder.background(700.0);
    const std::vector<triggersignal::Strike> strikes = triggersignal::mixedStrikes(14, 77);
    for (std::size_t i = 0; i < strikes.size(); ++i) {
        const std::size_t start = recorder.strike(strikes[i]).start;
        recorder.backgroundUntil(start + triggersignal::samplesOf(i + 1 < strikes.size() ? 180.0 : 20.0, rate));
    }
    return recorder.samples();
}

std::vector<Event> hostEvents(const std::vector<float>& left, double rate, int blockSize) {
    // The host goes on with silence after the take, as a host's transport does.
    std::vector<float> played = left;
    played.resize(left.size() + static_cast<std::size_t>(rate), 0.0f);
    const integration::Played run = integration::play(played, rate, {blockSize});
    std::vector<Event> events;
    for (const testhost::HostEvent& e : integration::notesOf(run))
        events.push_back(Event{e.position, e.status(), e.data1(), e.data2(), {}});
    return events;
}

TEST(ConverterEquality, SameEventsAsTheTestHostAtEveryBlockSize) {
    const FileKind kinds[] = {
        {"stereo 32-bit float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
        {"mono 24-bit FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1},
    };
    const double rate = 48000.0;
    const std::vector<float> take = renderTake(rate);
    for (const FileKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TempFolder folder;
        std::vector<float> interleaved;
        for (float sample : take) {
            interleaved.push_back(sample);
            if (kind.channels == 2) interleaved.push_back(0.0f);
        }
        const std::string input = folder / "take.wav";
        ASSERT_TRUE(writeAudio(input, interleaved, kind.channels, static_cast<int>(rate), kind.format));
        // The plug-in hears what libsndfile reads, on the left input.
        const std::vector<float> left = readAudio(input).at(0);
        ASSERT_EQ(left.size(), take.size());

        std::vector<Event> first;
        for (int blockSize : {1, 64, 512, 4096}) {
            SCOPED_TRACE("block size " + std::to_string(blockSize));
            const std::string midi = folder / ("take-" + std::to_string(blockSize) + ".mid");
            const RunResult run =
                runConverter({input, "-o", midi, "--csv", "--jsonl", "-b", std::to_string(blockSize), "-q"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "");

            const std::vector<Event> expected = hostEvents(left, rate, blockSize);
            const std::vector<Event> csv = readCsv(folder / ("take-" + std::to_string(blockSize) + ".csv"));
            EXPECT_EQ(csv, expected);
            const std::vector<Event> jsonl = readJsonLines(folder / ("take-" + std::to_string(blockSize) + ".jsonl"));
            EXPECT_EQ(jsonl, csv);
            for (std::size_t i = 0; i < std::min(jsonl.size(), csv.size()); ++i) EXPECT_EQ(jsonl[i].kind, csv[i].kind);
            ASSERT_GE(csv.size(), 2u * 12);
            // The last note-off lies after the end of the take.
            EXPECT_GE(csv.back().sample, static_cast<long long>(take.size()));
            for (const Event& event : csv) EXPECT_TRUE(event.kind == "head hit" || event.kind == "side-stick") << event;

            // The MIDI file: one tick per sample at 48 kHz.
            const MidiContent file = readMidi(midi);
            EXPECT_EQ(file.format, 0);
            EXPECT_EQ(static_cast<double>(file.division) * 1e6 / file.tempo, rate);
            EXPECT_EQ(file.events, expected);
            if (first.empty()) first = csv;
            EXPECT_EQ(csv, first) << "events depend on the block size";
        }
    }
}

TEST(ConverterEquality, ALeadInGivesWhatAHostFedTheSameSilenceFirstGives) {
    // A take that starts 0.1 s before its first stroke: fed from its first
    // sample, the plug-in with "Auto Input" on measures the background there
    // and finds no strikes in that first half second.
    const std::vector<float> example = readAudio(BRANNOWICK_EXAMPLE_PATH).at(0);
    const double rate = 48000.0;
    const std::vector<float> take(example.begin() + 144479 - 4800, example.end());
    TempFolder folder;
    const std::string input = folder / "take.wav";
    ASSERT_TRUE(writeAudio(input, take, 1, static_cast<int>(rate), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const RunResult plain = runConverter({input, "-o", folder / "plain.mid", "--csv", "-q"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<Event> withoutLeadIn = readCsv(folder / "plain.csv");
    for (const double seconds : {1.0, 0.7501}) {
        for (int blockSize : {512, 100}) {
            SCOPED_TRACE(std::to_string(seconds) + " s, block size " + std::to_string(blockSize));
            const RunResult run = runConverter({input, "-o", folder / "lead.mid", "--csv", "-q", "--lead-in",
                                                std::to_string(seconds), "-b", std::to_string(blockSize)});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<Event> converted = readCsv(folder / "lead.csv");

            const auto silence = static_cast<std::size_t>(std::llround(seconds * rate));
            std::vector<float> played(silence, 0.0f);
            played.insert(played.end(), take.begin(), take.end());
            std::vector<Event> expected;
            for (Event event : hostEvents(played, rate, blockSize)) {
                event.sample -= static_cast<long long>(silence);  // from the recording's start
                if (event.sample >= 0) expected.push_back(event);
            }
            EXPECT_EQ(converted, expected);
            EXPECT_NE(converted, withoutLeadIn) << "the lead-in changed nothing";
            ASSERT_FALSE(converted.empty());
            EXPECT_LT(converted.front().sample, withoutLeadIn.front().sample)
                << "armed by the lead-in, the first strokes are found";
        }
    }
}

}  // namespace
