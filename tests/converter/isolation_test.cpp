// Takes converted together do not hear each other: the crosstalk level that
// every instance in one process shares would let a loud take silence a quiet
// one's weak strokes, so each take is converted in a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/converter/converter_support.h"
#include "tests/integration/engine_play.h"
#include "tests/integration/trigger_signal.h"

namespace {

using namespace convertertest;

/// Head hits at the same places: loud in one take, weak (a gained peak of at
/// most 0.1 at the full input gain) in the other.
std::vector<float> take(double peak) {
    triggersignal::Shape shape;
    shape.backgroundLevel = 0.001;
    std::vector<triggersignal::Strike> strikes(12, triggersignal::Strike{-1, peak});
    return triggersignal::render(shape, strikes, 99).samples();
}

int noteOns(const std::vector<Event>& events) {
    int count = 0;
    for (const Event& event : events) count += (event.status & 0xF0) == 0x90;
    return count;
}

TEST(ConverterIsolation, TakesConvertedTogetherGiveWhatEachGivesAlone) {
    TempFolder folder;
    const std::vector<float> loud = take(0.6), quiet = take(0.018);
    ASSERT_TRUE(writeAudio(folder / "loud.wav", loud, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(writeAudio(folder / "quiet.wav", quiet, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));

    // Alone.
    ASSERT_EQ(runConverter({folder / "quiet.wav", "-o", folder / "alone.mid", "--csv", "-q", "-b", "64"}).status, 0);
    const std::vector<Event> alone = readCsv(folder / "alone.csv");
    ASSERT_EQ(noteOns(alone), 12);

    // Two instances in one process, as a host runs them, block by block: the
    // loud take's strokes hold back the quiet take's.
    {
        testhost::TestHost first(integration::kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(48000));
        testhost::TestHost second(integration::kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(48000));
        ASSERT_NE(first.effect(), nullptr);
        ASSERT_NE(second.effect(), nullptr);
        for (testhost::TestHost* host : {&first, &second}) {
            host->setParameter(integration::param::kDefaultsLatch, 1.0f);
            host->resume(48000.0f, 64);
        }
        const std::vector<float> silent(64);
        for (std::size_t at = 0; at + 64 <= quiet.size(); at += 64) {
            const std::vector<float> a(loud.begin() + static_cast<std::ptrdiff_t>(at),
                                       loud.begin() + static_cast<std::ptrdiff_t>(at + 64));
            const std::vector<float> b(quiet.begin() + static_cast<std::ptrdiff_t>(at),
                                       quiet.begin() + static_cast<std::ptrdiff_t>(at + 64));
            first.process(a, silent, {64});
            second.process(b, silent, {64});
        }
        int heard = 0;
        for (const testhost::HostEvent& event : second.events()) heard += (event.status() & 0xF0) == 0x90;
        ASSERT_LT(heard, 12) << "the shared level did not reach the second instance; this test shows nothing";
    }

    // Together through the converter, in parallel and one after the other.
    for (const char* jobs : {"2", "1"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const RunResult run = runConverter({folder / "loud.wav", folder / "quiet.wav", "-d", folder.path(), "--csv",
                                            "--json", "-j", jobs, "-b", "64"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readCsv(folder / "quiet.csv"), alone);
        EXPECT_EQ(noteOns(readCsv(folder / "loud.csv")), 12);
        // The reports come in the order of the inputs.
        EXPECT_LT(run.out.find("loud.wav"), run.out.find("quiet.wav")) << run.out;
    }
}

}  // namespace
