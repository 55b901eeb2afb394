// Settings in the users' terms reach the plug-in as meant: values as the host
// shows them land on the same engine values, and settings files, the
// machine's defaults and single settings apply in that order, the machine's
// file only when asked for.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
