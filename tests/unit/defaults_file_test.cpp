/*
 * Checks how the plug-in's defaults are saved to disk and read back, and the text format they are
 * kept in. Most tests run a whole plug-in instance on a temporary folder: they set parameters,
 * call writeDefaults and then finishSaves before looking at the disk, or put a text in place
 * themselves, call readDefaults and look at the parameters. The recording host is one shared
 * object, so its list of automations is emptied before each of these tests. The last test needs no
 * plug-in and passes lines through the formatter, line reader, splitter and number parser in
 * memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "defaults/defaults_format.h"
#include "engine/trigger_engine.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/common/file_text.h"
#include "tests/unit/recording_host.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

// GoogleTest builds a new fixture object for each test, so no test finds a file that another one
// saved.
class DefaultsFile : public ::testing::Test {
protected:
    void SetUp() override { RecordingHost::instance().automations.clear(); }

    fs::path folder() const { return temp.path() / "Quarrybell" / "Brannowick"; }
    fs::path file() const { return folder() / "BrannowickFree.dat"; }

    void writeFileText(const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << text;
    }

    // Instances made in one test share the same folder, so one can read what another has saved.
    std::unique_ptr<VstTriggerPlugin> makePlugin() {
        return std::make_unique<VstTriggerPlugin>(RecordingHost::callback, temp.path().string());
    }

    TemporaryFolder temp;
};

// The file a new program's record gives, line for line.
const char* const kInitFile =
    "gain1;1.000000\r\nflipPhase1;0.000000\r\nswap;0.000000\r\ncalInput;1.000000\r\n"
    "ssScaler;1.000000\r\nhitOn;1.000000\r\nhitMin;0.000000\r\nhitMax;1.000000\r\n"
    "hitCurve;0.500000\r\nhitNote;0.299213\r\nssOn;1.000000\r\nssMin;0.000000\r\n"
    "ssMax;1.000000\r\nssCurve;0.500000\r\nssNote;0.291339\r\nshortSS;0.000000\r\n"
    "longSS;0.000000\r\nthresh;0.000000\r\nhitDecay;0.020000\r\ncyclesToScan;0.000000\r\n"
    "noiseReject;0.000000\r\n";

// A new program's record is saved without any parameter being set, into folders that do not exist
// yet.
TEST_F(DefaultsFile, InitRecordIsWrittenByteForByteIntoNewFolders) {
    auto plugin = makePlugin();
    plugin->writeDefaults();
    plugin->finishSaves();

    const std::string text = readFile(file());
    EXPECT_EQ(text, kInitFile);
    // Each of the 21 lines is its key plus 11 characters: the semicolon, eight for the number, CR
    // and LF. The keys add up to 144, and 21 * 11 + 144 = 375.
    EXPECT_EQ(text.size(), 375u);

    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    // The mask drops the file type bits, so just the permissions are compared; the group may write
    // to both the file and the folder.
    EXPECT_EQ(status.st_mode & 0777, 0664u);
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0775u);
}

TEST_F(DefaultsFile, SavedRecordReadsBackIntoANewInstance) {
    auto saver = makePlugin();
    // Saved as 0, so that the calInput line starts no calibration when the reader takes it.
    saver->setParameter(kAutoInput, 0.0f);
    saver->setParameter(kHitNote, 60.0f / 127.0f);
    saver->setParameter(kHitMinVel, 20.0f / 126.0f);
    saver->setParameter(kSsCurve, 0.8f);
    saver->setParameter(kScanTime, 0.375f);
    saver->setParameter(kNoiseThreshold, 0.0123456f);
    saver->setParameter(kPhase, 1.0f);
    saver->writeDefaults();
    saver->finishSaves();

    auto reader = makePlugin();
    reader->readDefaults();
    // Six decimals round by at most half a unit of the last one, hence the tolerance of 5e-7. The
    // threshold 0.0123456, for example, is saved as 0.012346 and is off by 4e-7.
    for (int slot = 0; slot < kProgramSlotCount; ++slot)
        EXPECT_NEAR(reader->currentRecord().slots[slot], saver->currentRecord().slots[slot], 5e-7) << slot;
    engine::TriggerEngine& e = reader->getEngine();
    EXPECT_EQ(e.settings.hitNote, 60);
    // Velocities start at 1, so 20/126 gives 1 + 20 = 21, while note numbers start at 0 and 60/127
    // gives 60.
    EXPECT_EQ(e.settings.hitMinVel, 21);
    EXPECT_EQ(e.settings.scanCycles, 5);
    EXPECT_TRUE(e.settings.phaseInvert);
    EXPECT_FALSE(e.settings.autoInput);
}

TEST_F(DefaultsFile, SavingTwiceLeavesOnlyTheSecondRecord) {
    auto plugin = makePlugin();
    plugin->setParameter(kHitCurve, 0.9f);
    plugin->writeDefaults();
    // Back to the initial curve, so the second record equals that of a new program and can be
    // compared with kInitFile.
    plugin->setParameter(kHitCurve, 0.5f);
    plugin->writeDefaults();
    plugin->finishSaves();
    EXPECT_EQ(readFile(file()), kInitFile);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left beside the defaults file";
}

TEST_F(DefaultsFile, SymbolicLinkAtTheFilesPlaceIsNeitherReadNorWrittenThrough) {
    fs::create_directories(folder());
    const fs::path victim = temp.path() / "victim";
    std::ofstream(victim, std::ios::binary) << "hitCurve;0.9\r\n";
    fs::create_symlink(victim, file());

    auto plugin = makePlugin();
    plugin->readDefaults();
    // The initial value, not the 0.9 that following the link would have given.
    EXPECT_FLOAT_EQ(plugin->getParameter(kHitCurve), 0.5f);

    plugin->writeDefaults();
    plugin->finishSaves();
    EXPECT_EQ(readFile(victim), "hitCurve;0.9\r\n");
    // The save puts a regular file in the link's place instead of writing to the link's target.
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(readFile(file()), kInitFile);
}

TEST_F(DefaultsFile, NoFolderMeansNothingIsReadOrWritten) {
    VstTriggerPlugin plugin(RecordingHost::callback, "");
    plugin.writeDefaults();
    plugin.readDefaults();
    EXPECT_FLOAT_EQ(plugin.getParameter(kHitCurve), 0.5f);

    auto missing = makePlugin();  // folder exists, file does not
    missing->readDefaults();
    // Reading must not create the folders; that is left to a save.
    EXPECT_FALSE(fs::exists(folder()));
}

// One text for the whole file and the parameter to look at after reading it. The name becomes part
// of the test's name, so it must be unique and hold only letters, digits and underscores.
struct ReaderCase {
    const char* name;
    std::string text;
    int parameter;
    float expected;  // getParameter afterwards
    friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DefaultsReader : public DefaultsFile, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(DefaultsReader, AppliesWhatTheLineSays) {
    const ReaderCase& c = GetParam();
    writeFileText(c.text);
    auto plugin = makePlugin();
    // Calibration is off before reading, so a 1 in the last case can come only from the file.
    plugin->setParameter(kAutoInput, 0.0f);
    plugin->readDefaults();
    EXPECT_FLOAT_EQ(plugin->getParameter(c.parameter), c.expected);
}

// The text before the padding has 13 characters, so this line has 43 before its CR LF and is
// skipped, while the one padded by 26 to 39 is still taken.
const std::string kLongLine = "hitCurve;0.75" + std::string(30, ' ') + "\r\n";

// A hitCurve of 0.5 is the initial value and means that the line was ignored. A word in place of a
// number counts as 0, which turns ssOn off, and trailing letters after a number are dropped.
// Values outside 0 to 1 are applied unclamped, but one too large for a float is ignored. A last
// line without a line end has no effect. A hitNote of 0.5 is 63.5 of 127 and reads back as note
// 64. The calInput line turns calibration on after a gain of 1, but not after 0.5.
INSTANTIATE_TEST_SUITE_P(
    Lines, DefaultsReader,
    ::testing::Values(
        ReaderCase{"semicolon", "hitCurve;0.75\r\n", kHitCurve, 0.75f},
        ReaderCase{"doubled_semicolon", "hitCurve;;0.75\r\n", kHitCurve, 0.75f},
        ReaderCase{"space", "hitCurve 0.75\r\n", kHitCurve, 0.75f},
        ReaderCase{"leading_separators_bare_lf", " ;hitCurve ; 0.75 extra\n", kHitCurve, 0.75f},
        ReaderCase{"key_in_other_case", "HitCurve;0.75\r\n", kHitCurve, 0.5f},
        ReaderCase{"no_value", "hitCurve;\r\n", kHitCurve, 0.5f},
        ReaderCase{"tab_is_no_separator", "hitCurve\t0.75\r\n", kHitCurve, 0.5f},
        ReaderCase{"tab_before_number", "hitCurve;\t0.75\r\n", kHitCurve, 0.75f},
        ReaderCase{"not_a_number", "ssOn;yes\r\n", kSsOn, 0.0f},
        ReaderCase{"number_prefix", "hitMin;0.5abc\r\n", kHitMinVel, 0.5f},
        ReaderCase{"sign_fraction_exponent", "hitCurve;-.5e-1x\r\n", kHitCurve, -0.05f},
        ReaderCase{"exponent_without_digits", "hitCurve;0.25e\r\n", kHitCurve, 0.25f},
        ReaderCase{"out_of_range_applied", "hitCurve;2.0\r\n", kHitCurve, 2.0f},
        ReaderCase{"beyond_float_ignored", "hitCurve;1e999\r\n", kHitCurve, 0.5f},
        ReaderCase{"last_line_without_end", "noiseReject;0.5", kRingLimit, 0.0f},
        ReaderCase{"last_occurrence_wins", "hitNote;0.1\r\nhitNote;0.5\r\n", kHitNote, 64.0f / 127.0f},
        ReaderCase{"long_line_skipped", kLongLine + "ssCurve;0.25\r\n", kHitCurve, 0.5f},
        ReaderCase{"reading_goes_on_after_long_line", kLongLine + "ssCurve;0.25\r\n", kSsCurve, 0.25f},
        ReaderCase{"line_of_39_characters", "hitCurve;0.75" + std::string(26, ' ') + "\r\n", kHitCurve, 0.75f},
        ReaderCase{"calinput_after_calibrated_gain", "gain1;0.500000\r\ncalInput;1.000000\r\n", kAutoInput, 0.0f},
        ReaderCase{"calinput_after_full_gain", "gain1;1.000000\r\ncalInput;1.000000\r\n", kAutoInput, 1.0f}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST_F(DefaultsFile, CalInputStartsACalibrationAndTheLaterLinesOverrideItsStartValues) {
    writeFileText("gain1;1.000000\r\ncalInput;1.000000\r\nhitDecay;0.050000\r\n");
    auto plugin = makePlugin();
    plugin->setParameter(kAutoInput, 0.0f);
    // Cleared again, so that the list holds only what readDefaults itself causes.
    RecordingHost::instance().automations.clear();
    plugin->readDefaults();

    std::vector<int> order;
    for (const auto& [index, value] : RecordingHost::instance().automations) order.push_back(index);
    // The calibration's start reports seven parameters, each once. The values taken from the
    // file's own lines add no entry, so the later hitDecay is not reported a second time.
    EXPECT_EQ(order, (std::vector<int>{29, 24, 25, 28, 27, 0, 23}));
    EXPECT_TRUE(plugin->getEngine().settings.autoInput);
    // The start value 0.02 has been replaced, because the hitDecay line comes after calInput.
    EXPECT_FLOAT_EQ(plugin->getParameter(kHitDecay), 0.05f);
    EXPECT_FLOAT_EQ(plugin->currentRecord().slots[2], 1.0f);
}

TEST_F(DefaultsFile, HugeVelocitySaturatesAndKeepsThePairInRange) {
    // Unlike 1e999 this fits in a float, so the line is applied and the engine has to limit the
    // value.
    writeFileText("hitMin;1e30\r\n");
    auto plugin = makePlugin();
    plugin->readDefaults();
    // The minimum saturates, the pair rule moves the maximum to 127, and the
    // maximum's own rule then brings the minimum back to it.
    EXPECT_EQ(plugin->getEngine().settings.hitMinVel, 127);
    EXPECT_EQ(plugin->getEngine().settings.hitMaxVel, 127);
    // Only the engine's setting is limited; the record keeps the number as it was read.
    EXPECT_FLOAT_EQ(plugin->currentRecord().slots[5], 1e30f);
}

}  // namespace

namespace {

// Values written with their exact digits read back through the reader's own
// number parser as the same float, in lines the reader takes whole.
TEST(DefaultsFormat, ExactDigitsReadBackAsTheSameFloat) {
    // Includes the largest finite float, a negative value and 1e-38, which lies below the smallest
    // normal float.
    std::vector<float> values = {0.0f,           1.0f,  0.5f,   0.0015258789f, 0.0011875f, 48.0f / 127.0f,
                                 19.0f / 126.0f, 1e-7f, 1e-38f, 3.4028235e38f, -0.25f};
    // And a sweep over the bit patterns of [0, 1].
    for (std::uint32_t bits = 0; bits <= 0x3F800000u; bits += 0x1357u) {
        // Bit patterns of non-negative floats rise with their values, so steps of 0x1357 (4951)
        // give about 215,000 values from 0 through the subnormals to just below 1.
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    const std::string key = "cyclesToScan";  // the longest key
    const std::vector<const char*> keys(values.size(), key.c_str());
    // Room for each line at the longest length the reader takes, plus its CR LF.
    std::vector<char> text(values.size() * (defaults::kMaxLineLength + 2));
    const std::size_t size = defaults::formatLines(keys.data(), values.data(), static_cast<int>(values.size()),
                                                   text.data(), text.size(), defaults::Digits::Exact);
    ASSERT_GT(size, 0u);
    std::vector<float> read;
    std::size_t at = 0;
    defaults::forEachLine(
        [&](char* buffer, std::size_t want) {
            // Hands out no more than was asked for and returns 0 once the text is used up.
            const std::size_t count = std::min(want, size - at);
            std::memcpy(buffer, text.data() + at, count);
            at += count;
            return count;
        },
        [&](std::string_view line) {
            std::string_view name, number;
            // A failed assertion leaves only this lambda, not the test, so the count of values is
            // checked again after the reading.
            ASSERT_TRUE(defaults::splitLine(line, name, number)) << line;
            EXPECT_EQ(name, key);
            read.push_back(static_cast<float>(defaults::parseNumber(number)));
        });
    ASSERT_EQ(read.size(), values.size()) << "a line too long for the reader was skipped";
    // Compared without a tolerance: the text must bring back the very same float.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(read[i], values[i]) << i;

    // What the plug-in saves stays "%f".
    const float gain = 0.030836463f;
    const char* gainKey = "gain1";
    char saved[64];
    const std::size_t savedSize = defaults::formatLines(&gainKey, &gain, 1, saved, sizeof saved);
    // Six decimals lose the final 463 of the gain, which the exact form below keeps. The string is
    // built from the returned size, so it does not depend on a terminating zero.
    EXPECT_EQ(std::string(saved, savedSize), "gain1;0.030836\r\n");
    const std::size_t exactSize =
        defaults::formatLines(&gainKey, &gain, 1, saved, sizeof saved, defaults::Digits::Exact);
    EXPECT_EQ(std::string(saved, exactSize), "gain1;0.030836463\r\n");
}

}  // namespace
