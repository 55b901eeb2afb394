// The summary reports what the events and the plug-in say: its counts follow
// the events, and the settings it gives are those the test host reads from
// the built plug-in after playing the same recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/converter/converter_support.h"
#include "tests/integration/engine_play.h"

namespace {

using namespace convertertest;

TEST(ConverterSummary, CountsAndFinalSettingsMatchTheEventsAndTheHost) {
    TempFolder folder;
    const std::string input = BRANNOWICK_EXAMPLE_PATH;
    const RunResult run = runConverter({input, "-o", folder / "take.mid", "--csv", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;

    int hits = 0, sideSticks = 0, lowest = 128, highest = 0;
    std::vector<int> histogram(8);
    for (const Event& event : readCsv(folder / "take.csv")) {
        if ((event.status & 0xF0) != 0x90) continue;
        if (event.kind == "head hit") ++hits;
        if (event.kind == "side-stick") ++sideSticks;
        lowest = std::min(lowest, event.velocity);
        highest = std::max(highest, event.velocity);
        ++histogram[static_cast<std::size_t>((event.velocity - 1) / 16)];
    }
    ASSERT_GT(hits, 20);
    ASSERT_GT(sideSticks, 4);
    const std::string& json = run.out;
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << "one line per input";
    EXPECT_EQ(jsonValue(json, "count", json.find("\"headHits\"")), std::to_string(hits));
    EXPECT_EQ(jsonValue(json, "count", json.find("\"sideSticks\"")), std::to_string(sideSticks));
    std::string expectedHistogram;
    for (int count : histogram) expectedHistogram += (expectedHistogram.empty() ? "" : ",") + std::to_string(count);
    EXPECT_EQ(jsonValue(json, "histogram"), expectedHistogram);
    const double seconds = std::stod(jsonValue(json, "seconds"));
    EXPECT_NEAR(std::stod(jsonValue(json, "strokesPerSecond")), (hits + sideSticks) / seconds, 1e-5);

    // What the host shows after the same recording (and the silence after it).
    const std::vector<float> left = readAudio(input).at(0);
    testhost::TestHost host(integration::kPluginPath, testhost::HostSettings{}.withSampleRateAnswer(48000));
    ASSERT_NE(host.effect(), nullptr);
    host.setParameter(integration::param::kDefaultsLatch, 1.0f);
    host.resume(48000.0f, 512);
    std::vector<float> played = left;
    played.resize(left.size() + 48000, 0.0f);
    host.process(played, std::vector<float>(played.size()), {512});
    for (int index : {0, 26, 27, 28, 24, 25, 23, 29}) {
        SCOPED_TRACE("parameter " + std::to_string(index));
        const std::size_t entry = settingEntry(json, index);
        ASSERT_NE(entry, std::string::npos);
        EXPECT_EQ(jsonValue(json, "name", entry), host.parameterName(index));
        std::string display = host.parameterDisplay(index);
        display.erase(0, display.find_first_not_of(' '));
        display.erase(display.find_last_not_of(' ') + 1);
        EXPECT_EQ(jsonValue(json, "display", entry), display);
        EXPECT_EQ(std::stof(jsonValue(json, "value", entry)), host.getParameter(index));
    }
    // The calibration moved the gain away from its start value 5.
    EXPECT_NE(host.parameterDisplay(0).find_first_not_of(' '), std::string::npos);
    EXPECT_LT(host.getParameter(0), 1.0f);

    // The text form carries the same counts.
    const RunResult text = runConverter({input, "-o", folder / "again.mid"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("head hits   " + std::string(5 - std::to_string(hits).size(), ' ') + std::to_string(hits) +
                            "   velocity "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("InL Scaler:"), std::string::npos);
    // How the MIDI file's ticks meet the samples.
    EXPECT_NE(text.out.find("  MIDI file at 120 bpm, 24000 ticks per quarter note, one tick a sample\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(jsonValue(json, "midiTiming"), "120 bpm, 24000 ticks per quarter note, one tick a sample");
}

}  // namespace
