// Takes converted together do not hear each other: a crosstalk level shared
// as it is between instances in one host would let a loud take silence a
// quiet one's weak strokes. The converter gives each take a core and a level
// of its own, and runs them on threads of one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// The loud and the quiet take in a folder, and what each gives converted
/// alone (its outputs in alone/, its JSON summary).
class Takes : public ::testing::Test {
protected:
    void SetUp() override {
        loud = take(0.6);
        quiet = take(0.018);
        ASSERT_TRUE(writeAudio(folder / "loud.wav", loud, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        ASSERT_TRUE(writeAudio(folder / "quiet.wav", quiet, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        std::filesystem::create_directory(folder / "alone");
        for (const char* name : {"loud", "quiet"}) {
            const RunResult run = runConverter(
                {folder / (std::string(name) + ".wav"), "-d", folder / "alone", "--csv", "--json", "-b", "64"});
            ASSERT_EQ(run.status, 0) << run.err;
            ASSERT_EQ(linesOf(run.out).size(), 1u) << run.out;
            summaryAlone.push_back(run.out);
        }
        ASSERT_EQ(noteOns(readCsv(folder / "alone/quiet.csv")), 12);
        ASSERT_EQ(noteOns(readCsv(folder / "alone/loud.csv")), 12);
    }

    /// The take's outputs in `place` are byte for byte those it gives alone.
    void expectAsAlone(const std::string& place, const std::string& name) {
        for (const char* extension : {".mid", ".csv"}) {
            const std::string output = name + extension;
            ASSERT_TRUE(std::filesystem::exists(folder / (place + "/" + output))) << output;
            EXPECT_EQ(bytesOf(folder / (place + "/" + output)), bytesOf(folder / ("alone/" + output))) << output;
        }
    }

    TempFolder folder;
    std::vector<float> loud, quiet;
    std::vector<std::string> summaryAlone;  // loud, quiet
};

TEST_F(Takes, ConvertedTogetherEachGivesWhatItGivesAlone) {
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

    // Together through the converter, one after the other and at once, the
    // loud take first and last.
    for (const char* jobs : {"1", "2"})
        for (const bool loudFirst : {true, false}) {
            const std::string place = std::string("j") + jobs + (loudFirst ? "-loud-first" : "-quiet-first");
            SCOPED_TRACE(place);
            std::filesystem::create_directory(folder / place);
            const std::string first = loudFirst ? "loud" : "quiet", second = loudFirst ? "quiet" : "loud";
            const RunResult run = runConverter({folder / (first + ".wav"), folder / (second + ".wav"), "-d",
                                                folder / place, "--csv", "--json", "-j", jobs, "-b", "64"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            expectAsAlone(place, "loud");
            expectAsAlone(place, "quiet");
            // The summaries, each as alone, in the order of the inputs.
            const std::vector<std::string> expected =
                loudFirst ? summaryAlone : std::vector<std::string>{summaryAlone[1], summaryAlone[0]};
            EXPECT_EQ(run.out, expected[0] + expected[1]);
        }
}

TEST_F(Takes, AFailedTakeStopsNoOther) {
    // One input that is no recording, one take whose output place is a
    // folder, and the loud take between them.
    std::ofstream(folder / "text.wav") << "This is not a recording.\n";
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const std::string place = std::string("j") + jobs;
        std::filesystem::create_directories(folder / (place + "/quiet.csv"));
        const RunResult run = runConverter({folder / "text.wav", folder / "loud.wav", folder / "quiet.wav", "-d",
                                            folder / place, "--csv", "--json", "-j", jobs, "-b", "64"});
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> errors = linesOf(run.err);
        ASSERT_EQ(errors.size(), 2u) << run.err;
        // The two lines may come in either order when the takes run at once.
        const std::string both = errors[0] + "\n" + errors[1];
        EXPECT_NE(both.find("text.wav: not an audio file"), std::string::npos) << run.err;
        EXPECT_NE(both.find("quiet.csv: is a directory"), std::string::npos) << run.err;
        expectAsAlone(place, "loud");
        EXPECT_EQ(run.out, summaryAlone[0]);
        // Nothing of the failed takes is left.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder / place))
            left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"loud.csv", "loud.mid", "quiet.csv"}));
    }
}

}  // namespace
