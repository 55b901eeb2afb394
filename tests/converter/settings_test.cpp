// Settings in the users' terms reach the plug-in as meant: values as the host
// shows them land on the same engine values, and settings files, the
// machine's defaults and single settings apply in that order, the machine's
// file only when asked for.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "converter/settings.h"
#include "core/defaults_store.h"
#include "tests/converter/converter_support.h"

namespace {

using namespace convertertest;

std::string displayOf(const std::string& json, int index) {
    return jsonValue(json, "display", settingEntry(json, index));
}

float valueOf(const std::string& json, int index) {
    const std::size_t entry = settingEntry(json, index);
    return entry == std::string::npos ? -1.0f : std::stof(jsonValue(json, "value", entry));
}

TEST(ConverterSettings, ShownValuesGiveTheSameDisplayBack) {
    struct ShownCase {
        std::string setting;
        int index;
        std::string display;
    };
    // With "Auto Input" off nothing is learned, so what was set is what the
    // plug-in ends with.
    const std::vector<ShownCase> cases = {
        {"InL Scaler=2.5", 0, "2.500000"},
        {"SS Scaler=3", 23, "3.000000"},
        {"ScanTime=6", 28, "6"},
        {"scantime=10", 28, "10"},
    };
    for (const ShownCase& shown : cases) {
        SCOPED_TRACE(shown.setting);
        const RunResult run = runConverter(
            {BRANNOWICK_EXAMPLE_PATH, "--no-midi", "--json", "--set", "Auto Input=0", "--set-shown", shown.setting});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(displayOf(run.out, shown.index), shown.display);
    }
    // "Hit Decay" shows 0.95 v, truncated to its digits: what is set is v.
    const RunResult run = runConverter(
        {BRANNOWICK_EXAMPLE_PATH, "--no-midi", "--json", "--set", "Auto Input=0", "--set-shown", "Hit Decay=0.0475"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(valueOf(run.out, 27), static_cast<float>(0.0475 / 0.95));
}

TEST(ConverterSettings, VelocityLimitsShownAsTheHostShowsThem) {
    TempFolder folder;
    const RunResult run = runConverter({BRANNOWICK_EXAMPLE_PATH, "-o", folder / "take.mid", "--csv", "-q", "-S",
                                        "Hit Min Vel=100", "-S", "Hit Max Vel=110", "-S", "SS Max Vel=64"});
    ASSERT_EQ(run.status, 0) << run.err;
    int hits = 0, sideSticks = 0;
    for (const Event& event : readCsv(folder / "take.csv")) {
        if ((event.status & 0xF0) != 0x90) continue;
        if (event.kind == "head hit") {
            ++hits;
            EXPECT_GE(event.velocity, 100);
            EXPECT_LE(event.velocity, 110);
        } else {
            ++sideSticks;
            EXPECT_LE(event.velocity, 64);
        }
    }
    EXPECT_GT(hits, 20);
    EXPECT_GT(sideSticks, 4);
}

/// Puts an empty file system over the machine's shared folder, seen by this
/// process and its children only.
bool privateSharedFolder() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/var/lib", "tmpfs", 0, "size=1m") == 0;
}

/// The note of the first note-on a conversion gives with these arguments.
int firstNote(const std::vector<std::string>& extra) {
    TempFolder folder;
    std::vector<std::string> arguments = {BRANNOWICK_EXAMPLE_PATH, "-o", folder / "take.mid", "--csv", "-q"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const RunResult run = runConverter(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Event& event : readCsv(folder / "take.csv"))
        if ((event.status & 0xF0) == 0x90) return event.note;
    return -1;
}

TEST(ConverterSettings, MachineDefaultsOnlyWhenAskedAndInTheirPlace) {
    if (!privateSharedFolder()) GTEST_SKIP() << "needs a private mount namespace (root)";
    std::filesystem::create_directories("/var/lib/Quarrybell/Brannowick");
    // The first stroke of the example is a head hit. Note 50 and 45, each
    // written as "Save Default" writes it.
    std::ofstream("/var/lib/Quarrybell/Brannowick/BrannowickFree.dat", std::ios::binary) << "hitNote;0.393701\r\n";
    TempFolder folder;
    std::ofstream(folder / "session.dat", std::ios::binary) << "hitNote;0.354331\r\n";

    EXPECT_EQ(firstNote({}), 38) << "the machine's file was read without being asked for";
    EXPECT_EQ(firstNote({"--machine-defaults"}), 50);
    EXPECT_EQ(firstNote({"--machine-defaults", "--settings", folder / "session.dat"}), 45);
    EXPECT_EQ(firstNote({"--settings", folder / "session.dat", "--machine-defaults"}), 45)
        << "a settings file comes after the machine's, whatever the order on the command line";
    EXPECT_EQ(firstNote({"--settings", folder / "session.dat", "--set", "Hit Note=0.472441"}), 60);
}

/// "hitNote" lines as "Save Default" writes them: notes 50, 45 and 60.
constexpr const char* kNote50 = "hitNote;0.393701\r\n";
constexpr const char* kNote45 = "hitNote;0.354331\r\n";

std::string repeated(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

TEST(ConverterSettings, FilesAreReadWithThePluginsBounds) {
    TempFolder folder;
    const struct {
        const char* what;
        std::string text;
        int note;
    } cases[] = {
        {"a later line wins", std::string(kNote50) + kNote45, 45},
        {"the 256th setting is the last one kept", repeated(kNote50, 256) + kNote45, 50},
        {"nothing after 64 KiB", repeated("padding;1\r\n", 65536 / 11 + 1) + kNote45, 38},
        {"lines without a key the file uses do not count", repeated("padding;1\r\n", 300) + kNote45, 45},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(file.what);
        std::ofstream(folder / "session.dat", std::ios::binary) << file.text;
        EXPECT_EQ(firstNote({"--settings", folder / "session.dat"}), file.note);
    }
}

TEST(ConverterSettings, TheConverterReadsAFileAsThePluginDoes) {
    // The same bytes through the plug-in's store and through --settings.
    TempFolder base;
    std::filesystem::create_directories(base / "Quarrybell/Brannowick");
    std::string text = "hitCurve;0.25\r\n" + repeated(kNote50, 200) + "ssCurve;1e39\r\nssCurve 0.5\nhitCurve;" +
                       std::string(40, '7') + "\r\n" + repeated("hitMin;0.2\r\n", 80) + "hitMax;0.9\r\n";
    std::ofstream(base / "Quarrybell/Brannowick/BrannowickFree.dat", std::ios::binary) << text;
    DefaultsStore store(base.path());
    store.readAhead();
    const DefaultsReading* reading = store.takeReading();
    ASSERT_NE(reading, nullptr);
    ASSERT_EQ(reading->count, DefaultsReading::kMaxSettings) << "the file does not reach the bound";

    float gainSlot = 1.0f;
    std::vector<converter::ParameterValue> read;
    std::string why;
    ASSERT_TRUE(converter::readSettingsFile(base / "Quarrybell/Brannowick/BrannowickFree.dat", gainSlot, read, why))
        << why;
    ASSERT_EQ(read.size(), static_cast<std::size_t>(reading->count));
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].index, reading->settings[i].parameter) << i;
        EXPECT_EQ(read[i].value, reading->settings[i].value) << i;
    }
}

TEST(ConverterSettings, SavedSettingsReadBackAsTheConversionEndedWithThem) {
    TempFolder folder;
    const std::string saved = folder / "Quarrybell/Brannowick/BrannowickFree.dat";
    std::filesystem::create_directories(folder / "Quarrybell/Brannowick");
    // Learned (the calibration's) and chosen (a velocity limit and a note).
    const RunResult first = runConverter({BRANNOWICK_EXAMPLE_PATH, "--no-midi", "--json", "--save-settings", saved,
                                          "--set-shown", "Hit Min Vel=20", "--set", "SS Note=0.377953"});
    ASSERT_EQ(first.status, 0) << first.err;

    // The plug-in's own reader: every line of "Save Default", once.
    DefaultsStore store(folder.path());
    store.readAhead();
    const DefaultsReading* reading = store.takeReading();
    ASSERT_NE(reading, nullptr);
    ASSERT_EQ(reading->count, kDefaultsLineCount);
    std::map<int, float> values;
    for (int i = 0; i < reading->count; ++i)
        values.emplace(reading->settings[static_cast<std::size_t>(i)].parameter,
                       reading->settings[static_cast<std::size_t>(i)].value);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kDefaultsLineCount)) << "a key written twice";
    for (int index : {0, 26, 27, 28, 24, 25, 23, 29}) {
        SCOPED_TRACE("parameter " + std::to_string(index));
        EXPECT_EQ(values.at(index), valueOf(first.out, index)) << "not the value the conversion ended with";
    }
    EXPECT_LT(values.at(0), 0.5f) << "the gain was learned";
    EXPECT_EQ(values.at(5), static_cast<float>(19.0 / 126.0));
    EXPECT_EQ(values.at(13), static_cast<float>(48.0 / 127.0)) << "note 48, as the plug-in keeps it";
    EXPECT_EQ(values.at(1), 0.0f) << "\"Auto Input\" is saved off, so that the values are used as they are";

    // --settings reads the same settings from the file...
    float gainSlot = 1.0f;
    std::vector<converter::ParameterValue> read;
    std::string why;
    ASSERT_TRUE(converter::readSettingsFile(saved, gainSlot, read, why)) << why;
    ASSERT_EQ(read.size(), static_cast<std::size_t>(reading->count));
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].index, reading->settings[i].parameter) << i;
        EXPECT_EQ(read[i].value, reading->settings[i].value) << i;
    }
    // ... and a conversion with them ends where the first one did, having
    // learned nothing more.
    const RunResult again = runConverter({BRANNOWICK_EXAMPLE_PATH, "--no-midi", "--json", "--settings", saved});
    ASSERT_EQ(again.status, 0) << again.err;
    for (int index : {0, 26, 27, 28, 24, 25, 23, 29})
        EXPECT_EQ(valueOf(again.out, index), valueOf(first.out, index)) << "parameter " << index;
}

TEST(ConverterSettings, APipeAsSettingsIsRefusedAtOnce) {
    TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "pipe.dat").c_str(), 0644), 0);
    RunningConverter converter({BRANNOWICK_EXAMPLE_PATH, "-o", folder / "take.mid", "--settings", folder / "pipe.dat"});
    const RunResult run = converter.wait(60);
    EXPECT_FALSE(run.hung) << "the converter waited on the pipe";
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "take.mid"));
}

TEST(ConverterSettings, MachineDefaultsThePluginWouldNotReadAreRefused) {
    if (!privateSharedFolder()) GTEST_SKIP() << "needs a private mount namespace (root)";
    const std::string folder = "/var/lib/Quarrybell/Brannowick";
    const std::string file = folder + "/BrannowickFree.dat";
    TempFolder elsewhere;
    std::filesystem::create_directories(elsewhere / "Brannowick");
    std::ofstream(elsewhere / "Brannowick/BrannowickFree.dat", std::ios::binary) << kNote50;
    const struct {
        const char* what;
        std::function<void()> place;
        const char* reason;
    } cases[] = {
        {"a pipe",
         [&] {
             std::filesystem::create_directories(folder);
             ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
         },
         "not a regular file"},
        {"a linked folder", [&] { std::filesystem::create_directory_symlink(elsewhere.path(), "/var/lib/Quarrybell"); },
         "symbolic link"},
        {"a linked file",
         [&] {
             std::filesystem::create_directories(folder);
             std::filesystem::create_symlink(elsewhere / "Brannowick/BrannowickFree.dat", file);
         },
         "symbolic link"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.what);
        std::filesystem::remove_all("/var/lib/Quarrybell");
        refused.place();
        TempFolder out;
        RunningConverter converter({BRANNOWICK_EXAMPLE_PATH, "-o", out / "take.mid", "--machine-defaults"});
        const RunResult run = converter.wait(60);
        EXPECT_FALSE(run.hung) << "the converter waited on the file";
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(refused.reason), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out / "take.mid"));
    }
    // A machine without the file converts as a host's instance starts: Init.
    std::filesystem::remove_all("/var/lib/Quarrybell");
    EXPECT_EQ(firstNote({"--machine-defaults"}), 38);
}

}  // namespace

namespace {

TEST(ConverterSettings, TheInputSideByEitherSpellingAndTheMidiChannelApart) {
    // The example on the right input, silence on the left.
    TempFolder folder;
    const std::vector<float> take = readAudio(BRANNOWICK_EXAMPLE_PATH).at(0);
    std::vector<float> interleaved;
    for (float sample : take) {
        interleaved.push_back(0.0f);
        interleaved.push_back(sample);
    }
    const std::string input = folder / "right.wav";
    ASSERT_TRUE(writeAudio(input, interleaved, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    auto events = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {input, "-o", folder / "take.mid", "--csv", "-q"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const RunResult run = runConverter(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return readCsv(folder / "take.csv");
    };
    const std::vector<Event> right = events({"--input", "right"});
    ASSERT_GT(right.size(), 100u);
    EXPECT_TRUE(events({}).empty()) << "the left input is silent";
    EXPECT_EQ(events({"--channel", "right"}), right) << "the older spelling";
    // --channel N moves every event to MIDI channel N and changes nothing else.
    std::vector<Event> channel10 = events({"--input", "right", "--channel", "10"});
    ASSERT_EQ(channel10.size(), right.size());
    for (std::size_t i = 0; i < right.size(); ++i) {
        EXPECT_EQ(channel10[i].status, (right[i].status & 0xF0) | 9) << i;
        channel10[i].status = right[i].status;
    }
    EXPECT_EQ(channel10, right);
}

}  // namespace
