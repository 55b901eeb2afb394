// Inputs the converter refuses: one clear error line naming the file or the
// option, a non-zero exit, and no output file, whole or partial.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/converter/converter_support.h"

namespace {

using namespace convertertest;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<float> someStrikes() {
    std::vector<float> samples(48000, 0.001f);
    for (int i = 0; i < 200; ++i) samples[24000 + static_cast<std::size_t>(i)] = -0.5f;
    return samples;
}

struct BadCase {
    const char* what;
    std::vector<std::string> arguments;  // "@" stands for the folder
    const char* named;                   // what the error line must name
    const char* reason;                  // and a word of its reason
};

TEST(ConverterBadInput, EachIsOneErrorLineAndNoOutput) {
    TempFolder folder;
    const std::string at = folder.path();
    ASSERT_TRUE(writeAudio(folder / "good.wav", someStrikes(), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::filesystem::create_directory(folder / "folder.wav");
    writeBytes(folder / "text.wav", "This is not a recording.\nJust text.\n");
    writeBytes(folder / "empty.wav", "");
    {
        // A good file's first bytes: the header promises data that is not there.
        std::ifstream in(folder / "good.wav", std::ios::binary);
        std::string bytes(30, 0);
        in.read(bytes.data(), 30);
        writeBytes(folder / "broken.wav", bytes);
    }
    ASSERT_TRUE(writeAudio(folder / "silent.wav", {}, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(writeAudio(folder / "three.wav", std::vector<float>(3 * 4800, 0.1f), 3, 48000,
                           SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(
        writeAudio(folder / "slow.wav", std::vector<float>(500, 0.1f), 1, 500, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    writeBytes(folder / "settings.dat", "hitCurve;0.7\r\n");
    std::filesystem::create_directory(folder / "take1");
    std::filesystem::copy_file(folder / "good.wav", folder / "take1/good.wav");

    const std::string good = folder / "good.wav";
    const std::vector<BadCase> cases = {
        {"a missing file", {at + "/missing.wav"}, "missing.wav", "No such file"},
        {"a directory", {at + "/folder.wav", "-d", at}, "folder.wav", "directory"},
        {"a file that is not audio", {at + "/text.wav"}, "text.wav", "not an audio file"},
        {"an empty file", {at + "/empty.wav"}, "empty.wav", "empty"},
        {"a WAV with a broken header", {at + "/broken.wav"}, "broken.wav", "not an audio file"},
        {"a 0-sample file", {at + "/silent.wav"}, "silent.wav", "no samples"},
        {"three channels", {at + "/three.wav"}, "three.wav", "3 channels"},
        {"a sample rate the plug-in does not take", {at + "/slow.wav"}, "slow.wav", "sample rate 500 Hz"},
        {"an unknown parameter name", {good, "--set", "Hit Curv=0.5"}, "--set", "unknown parameter \"Hit Curv\""},
        {"a parameter that is not a setting", {good, "--set", "GUI VU=0.5"}, "--set", "not a setting"},
        {"an ambiguous name", {good, "--set", "Internal=0.5"}, "--set", "ambiguous"},
        {"a value that is not a number", {good, "--set", "Hit Curve=abc"}, "--set", "not a number"},
        {"a normalised value out of range", {good, "--set", "Hit Curve=1.5"}, "--set", "out of range"},
        {"a shown value out of range", {good, "--set-shown", "Hit Min Vel=200"}, "--set-shown", "out of range"},
        {"a shown switch that is neither", {good, "-S", "Auto Input=maybe"}, "-S", "On or Off"},
        {"a block size of 0", {good, "-b", "0"}, "-b", "block size"},
        {"a MIDI channel of 0", {good, "--channel", "0"}, "--channel", "MIDI channel from 1 to 16"},
        {"a MIDI channel of 17", {good, "--channel", "17"}, "--channel", "MIDI channel from 1 to 16"},
        {"an input side that is neither", {good, "--input", "middle"}, "--input", "neither left nor right"},
        {"a tempo that is not a number", {good, "--tempo", "fast"}, "--tempo", "tempo from 10 to 1000 bpm"},
        {"a tempo too slow for a session", {good, "--tempo", "5"}, "--tempo", "tempo from 10 to 1000 bpm"},
        {"a division beyond 15 bits", {good, "--ppq", "32768"}, "--ppq", "ticks per quarter from 1 to 32767"},
        {"a missing settings file", {good, "--settings", at + "/none.dat"}, "none.dat", "No such file"},
        {"an unwritable output path", {good, "-o", at + "/no/such/folder/out.mid"}, "out.mid", "cannot be written"},
        {"an output that is a directory", {good, "-o", at + "/folder.wav"}, "folder.wav", "directory"},
        {"an unwritable picture", {good, "--plot", at + "/no/such/out.png"}, "out.png", "cannot be written"},
        {"an unwritable settings file", {good, "--save-settings", at + "/no/such/s.dat"}, "s.dat", "cannot be written"},
        {"settings saved over the input", {good, "--save-settings", good}, "good.wav", "would overwrite the input"},
        {"a lead-in that is not a time", {good, "--lead-in", "-1"}, "--lead-in", "a time from 0 to 3600 seconds"},
        {"an unknown option", {good, "--frobnicate"}, "--frobnicate", "unknown option"},
        {"two inputs for one output", {good, at + "/take1/good.wav", "-d", at + "/take1"}, "good.mid", "two inputs"},
    };
    const std::set<std::string> before = filesIn(at);
    for (const BadCase& bad : cases) {
        SCOPED_TRACE(bad.what);
        const RunResult run = runConverter(bad.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("brannowick-convert: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(bad.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(bad.reason), std::string::npos) << run.err;
        EXPECT_EQ(filesIn(at), before) << "an output file was left behind";
    }

    // The good file with the same folder converts, so the refusals above are
    // the inputs' own.
    const RunResult run = runConverter({good, "-q", "--settings", folder / "settings.dat", "-S", "Hit Min Vel=20"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "good.mid"));
}

}  // namespace
