// Runs that do not end as planned: a recording shorter than its header
// promises, a signal to the program while its takes run on their threads,
// memory running out. Whatever happens, no temporary file stays behind and
// nothing is written once the program has ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/converter/converter_support.h"

namespace {

using namespace convertertest;

/// A long recording of background noise, written in pieces: FLAC keeps it
/// small on disk.
void writeLong(const std::string& path, std::int64_t frames, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> piece(65536, 0.0f);
    for (std::int64_t done = 0; done < frames; done += static_cast<std::int64_t>(piece.size()))
        sf_writef_float(file, piece.data(), static_cast<sf_count_t>(piece.size()));
    sf_close(file);
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

int temporariesIn(const std::string& folder) {
    int count = 0;
    for (const std::string& name : filesIn(folder)) count += name.find(".part") != std::string::npos;
    return count;
}

/// Waits until `count` temporary files are there: that many conversions run.
bool conversionsRunning(const std::string& folder, int count) {
    for (int i = 0; i < 60000; ++i) {
        if (temporariesIn(folder) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<float> someStrikes(int seconds) {
    std::vector<float> samples(static_cast<std::size_t>(48000 * seconds), 0.001f);
    for (std::size_t at = 24000; at + 200 < samples.size(); at += 24000)
        for (std::size_t i = 0; i < 200; ++i) samples[at + i] = -0.5f;
    return samples;
}

TEST(ConverterInterruption, ARecordingShorterThanItsHeaderIsConvertedWithAWarning) {
    TempFolder folder;
    // 24 s promised, 1 s there: the WAV header's data length is left as it
    // was, the FLAC file is cut after its first second.
    ASSERT_TRUE(writeAudio(folder / "whole.wav", someStrikes(24), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::filesystem::copy_file(folder / "whole.wav", folder / "cut.wav");
    std::filesystem::resize_file(folder / "cut.wav", 44 + 48000 * 2);
    ASSERT_TRUE(writeAudio(folder / "whole.flac", someStrikes(24), 1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    std::filesystem::copy_file(folder / "whole.flac", folder / "cut.flac");
    std::filesystem::resize_file(folder / "cut.flac", std::filesystem::file_size(folder / "whole.flac") / 24);

    for (const char* name : {"cut.wav", "cut.flac"}) {
        SCOPED_TRACE(name);
        const std::string midi = folder / (std::string(name) + ".mid");
        const RunResult run = runConverter({folder / name, "-o", midi, "-q", "--set", "Auto Input=0"});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("of the 24.000 s its header promises"), std::string::npos) << run.err;
        // What is there was converted: the strokes of its first second.
        const MidiContent content = readMidi(midi);
        EXPECT_EQ(content.format, 0);
        EXPECT_FALSE(content.events.empty());
    }
    // Whole files, and a failure beside a short one, keep their statuses.
    EXPECT_EQ(runConverter({folder / "whole.wav", "-d", folder.path(), "-q"}).status, 0);
    EXPECT_EQ(runConverter({folder / "whole.flac", folder / "cut.wav", "-d", folder.path(), "-q"}).status, 3);
    EXPECT_EQ(runConverter({folder / "cut.flac", folder / "missing.wav", "-d", folder.path(), "-q"}).status, 1);
}

/// The names of the files that process `pid` holds open.
std::vector<std::string> openIn(pid_t pid) {
    std::vector<std::string> names;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), failed);
        if (!failed) names.push_back(target.filename());
    }
    return names;
}

std::size_t threadsOf(pid_t pid) {
    std::size_t count = 0;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(ConverterInterruption, TakesRunOnThreadsOfTheProgramItself) {
    TempFolder folder;
    writeLong(folder / "long.flac", 48000 * 300, 48000);
    std::filesystem::create_symlink("long.flac", folder / "a.flac");
    std::filesystem::create_symlink("long.flac", folder / "b.flac");
    RunningConverter converter({folder / "a.flac", folder / "b.flac", "-j", "2", "-b", "1", "--csv", "-q"});
    ASSERT_TRUE(conversionsRunning(folder.path(), 4));
    // Both takes at work: the program itself writes their four temporary
    // files, on a thread for each besides its own, and has started no process.
    int written = 0;
    for (const std::string& name : openIn(converter.pid())) written += name.find(".part") != std::string::npos;
    EXPECT_EQ(written, 4);
    EXPECT_GE(threadsOf(converter.pid()), 3u);
    EXPECT_EQ(converter.children(), std::vector<pid_t>{});
}

TEST(ConverterInterruption, ASignalToTheProgramStopsEveryTake) {
    TempFolder folder;
    writeLong(folder / "long.flac", 48000 * 300, 48000);
    for (const char* name : {"a.flac", "b.flac", "c.flac"}) std::filesystem::create_symlink("long.flac", folder / name);
    const std::set<std::string> inputs = filesIn(folder.path());
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        // A block of one sample makes each conversion take a while.
        RunningConverter converter(
            {folder / "a.flac", folder / "b.flac", folder / "c.flac", "-j", "3", "-b", "1", "--csv", "-q"});
        ASSERT_TRUE(conversionsRunning(folder.path(), 6));
        ASSERT_EQ(::kill(converter.pid(), signal), 0);  // the program only, not its group
        const RunResult run = converter.wait();
        EXPECT_EQ(run.signal, signal) << run.err;
        EXPECT_FALSE(converter.groupAlive()) << "a process outlived the program";
        EXPECT_EQ(filesIn(folder.path()), inputs) << "an output or a temporary file was left";
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ConverterInterruption, MemoryRunningOutEndsTheConversionCleanly) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
    TempFolder folder;
    // The picture's page is drawn in memory, 16 MB of pixels, which a 30 MB
    // address space does not leave; the conversion itself fits.
    writeLong(folder / "long.flac", 24000000, 192000);
    const std::set<std::string> before = filesIn(folder.path());
    RunningConverter converter({folder / "long.flac", "--plot", folder / "long.png", "--to", "80", "--csv", "-q"},
                               30 << 20);
    const RunResult run = converter.wait();
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(": out of memory"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(filesIn(folder.path()), before) << "an output or a temporary file was left";
    // Not the limit alone: the same run without the picture fits.
    RunningConverter plain({folder / "long.flac", "-d", folder.path(), "-q"}, 30 << 20);
    EXPECT_EQ(plain.wait().status, 0);
}

}  // namespace
