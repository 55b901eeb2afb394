// Hostile shared folders and files: whatever others put below the shared
// application-data folder, a new instance reads at most what the reader is
// bounded to, follows no link, never blocks, and a save either replaces the
// file completely or leaves the old one intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/defaults_store.h"
#include "core/parameter_table.h"
#include "defaults/defaults_format.h"
#include "engine/trigger_engine.h"
#include "tests/common/file_text.h"
#include "tests/common/random.h"
#include "tests/unit/recording_host.h"
#include "tests/unit/two_threads.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultsCheckFrames = 2048;  // past the 1000 idle samples of the check

using testsupport::readFile;
using testsupport::writeFile;

/// Names in the folder that start with a dot: the writer's temporary files.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    // Comes back empty for a folder that is missing, is a link or is no directory, so the callers'
    // comparison with an empty list holds in the cases where the save is refused.
    std::vector<std::string> names;
    std::error_code error;
    // is_directory follows links, so without the link test a linked folder would be listed through
    // to its target. Only the last part of the path is tested: a folder reached through a linked
    // parent is still listed.
    if (fs::is_symlink(folder) || !fs::is_directory(folder)) return names;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
    return names;
}

/// The stored parameters: those a program and the defaults file carry.
std::vector<int> storedParameters() {
    std::vector<int> indices;
    for (int index : kDefaultsFileOrder) indices.push_back(index);
    return indices;
}

/// The folders a case prepares below the shared folder.
struct Layout {
    // Everything else is derived from this path. It must be the folder given to the plug-in as its
    // shared folder, or the cases would prepare files it never looks at.
    fs::path base;
    fs::path vendor() const { return base / defaults::kVendorFolder; }
    fs::path product() const { return vendor() / defaults::kProductFolder; }
    fs::path file() const { return product() / defaults::kFileName; }
    fs::path outside() const { return base / "elsewhere"; }  // where a link points
};

// Replaced demands a regular, complete file at the file's path. Refused adds no check on that
// path; what must survive is named by the case's untouched list.
enum class AfterSave { Replaced, Refused };

struct HostileCase {
    const char* name;
    std::function<void(const Layout&)> prepare;
    // Parameters not listed here must equal those of the reference instance, so an empty list
    // means that nothing from the prepared folder may take effect.
    std::vector<std::pair<int, float>> applied;  // parameters the defaults check changes
    AfterSave save;
    /// What must be unchanged afterwards, as (path, content); checked after the save.
    std::function<std::vector<std::pair<fs::path, std::string>>(const Layout&)> untouched = {};
    // GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
    // failure would show the raw bytes of the struct.
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

// The value 0.9 is neither applied nor saved by any case. If a link were followed, reading would
// show 0.9 in the parameters and saving would change this text.
const std::string kVictimText = "hitCurve;0.900000\r\n";

/// A 1 GB file with no data on disk: a line at its start, one that ends on
/// the reader's last byte, and one just beyond the bound.
void sparseGigabyte(const Layout& l) {
    // The three writes come first and the file is extended last. The gaps between them and the
    // tail up to 1 GB read as NUL bytes without taking space on the disk.
    fs::create_directories(l.product());
    const int handle = ::open(l.file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(handle, 0);
    const std::string first = "hitCurve;0.75\r\n";
    // The leading newline ends the run of NUL bytes before it, so that ssOn stands on a line of
    // its own. The text is 9 bytes long and is written at the bound minus 9, so its final newline
    // is the last byte within the bound.
    const std::string last = "\nssOn;0\r\n";
    // Starts exactly at the bound. The case does not list ssCurve as changed, so reading past the
    // bound far enough to take in this line would show as 0.25 in that parameter.
    const std::string beyond = "ssCurve;0.25\r\n";
    const auto bound = static_cast<off_t>(defaults::kMaxFileBytes);
    EXPECT_EQ(::pwrite(handle, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(::pwrite(handle, last.data(), last.size(), bound - static_cast<off_t>(last.size())),
              static_cast<ssize_t>(last.size()));
    EXPECT_EQ(::pwrite(handle, beyond.data(), beyond.size(), bound), static_cast<ssize_t>(beyond.size()));
    EXPECT_EQ(::ftruncate(handle, off_t{1} << 30), 0);
    ::close(handle);
}

std::string garbage() {
    testsupport::Random random(9);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random.next() >> 56);
    // The newline ends whatever line the random bytes left open; without it the one good line
    // would be joined to garbage and could not be recognised.
    return bytes + "\nhitCurve;0.75\r\n";
}

// For the cases that link the file or the product folder: in both, the path of the defaults file
// leads to a file directly in outside().
std::vector<std::pair<fs::path, std::string>> victimFile(const Layout& l) {
    return {{l.outside() / defaults::kFileName, kVictimText}};
}
// For a linked vendor folder, outside() takes the vendor folder's place, so the victim has to lie
// one level deeper, below the product folder's name.
std::vector<std::pair<fs::path, std::string>> victimTree(const Layout& l) {
    return {{l.outside() / defaults::kProductFolder / defaults::kFileName, kVictimText}};
}

const HostileCase kCases[] = {
    {"sparse_gigabyte_read_up_to_the_bound", sparseGigabyte, {{kHitCurve, 0.75f}, {kSsOn, 0.0f}}, AfterSave::Replaced},
    {"binary_garbage",
     [](const Layout& l) { writeFile(l.file(), garbage()); },
     {{kHitCurve, 0.75f}},
     AfterSave::Replaced},
    {"nul_bytes",
     [](const Layout& l) {
         // The length is given because a string built from the bare literal would end at its first
         // NUL, after "hit". A NUL inside a key makes the line count for nothing, while one after
         // the number ends the number: hitCurve becomes 0.75, and the 9 behind the NUL is ignored.
         writeFile(l.file(), std::string("hit\0Curve;0.9\r\nhitCurve;0.75\0 9\r\nssCurve\0;0.25\r\n", 46));
     },
     {{kHitCurve, 0.75f}},
     AfterSave::Replaced},
    {"fifo_at_the_files_place",
     [](const Layout& l) {
         fs::create_directories(l.product());
         // Nobody writes to this FIFO, so a plain blocking open for reading would wait for ever. A
         // reader that does so hangs the test instead of failing an expectation. The save is still
         // expected to put a regular file in the FIFO's place.
         ASSERT_EQ(::mkfifo(l.file().c_str(), 0666), 0);
     },
     {},
     AfterSave::Replaced},
    {"fifo_at_the_product_folders_place",
     [](const Layout& l) {
         fs::create_directories(l.vendor());
         // Something exists under the folder's name but nothing can be created below it, so the
         // save has no place to write to.
         ASSERT_EQ(::mkfifo(l.product().c_str(), 0666), 0);
     },
     {},
     AfterSave::Refused},
    {"directory_at_the_files_place",
     [](const Layout& l) { writeFile(l.file() / "inside", "kept"); },
     {},
     AfterSave::Refused,
     [](const Layout& l) {
         // The type is spelled out because a lambda without a declared return type cannot deduce
         // one from a braced list.
         return std::vector<std::pair<fs::path, std::string>>{{l.file() / "inside", "kept"}};
     }},
    {"link_at_the_files_place",
     [](const Layout& l) {
         writeFile(l.outside() / defaults::kFileName, kVictimText);
         fs::create_directories(l.product());
         // The link itself is to be replaced by a regular file. The file it points to must keep
         // its text, which victimFile checks.
         fs::create_symlink(l.outside() / defaults::kFileName, l.file());
     },
     {},
     AfterSave::Replaced,
     victimFile},
    {"link_at_the_product_folders_place",
     [](const Layout& l) {
         writeFile(l.outside() / defaults::kFileName, kVictimText);
         fs::create_directories(l.vendor());
         // Seen through this link, the path of the defaults file exists and holds a well-formed
         // line, so the parameters stay at their start values only if the link is not followed.
         fs::create_directory_symlink(l.outside(), l.product());
     },
     {},
     AfterSave::Refused,
     victimFile},
    {"link_at_the_vendor_folders_place",
     [](const Layout& l) {
         writeFile(l.outside() / defaults::kProductFolder / defaults::kFileName, kVictimText);
         fs::create_directory_symlink(l.outside(), l.vendor());
     },
     {},
     AfterSave::Refused,
     victimTree},
    {"overlong_lines",
     [](const Layout& l) {
         // The first line has 5012 characters before its CR LF, the second just 40: "ssOn;0" and
         // 34 spaces. Both begin with a valid setting and are still expected to be skipped whole,
         // not cut short and applied. The line after them must be read normally.
         writeFile(l.file(), "ssCurve;0.25" + std::string(5000, ' ') + "\r\nssOn;0" + std::string(34, ' ') +
                                 "\r\nhitCurve;0.75\r\n");
     },
     {{kHitCurve, 0.75f}},
     AfterSave::Replaced},
    {"beyond_float_range",
     [](const Layout& l) { writeFile(l.file(), "hitCurve;1e999\r\nssCurve;-1e999\r\n"); },
     {},
     AfterSave::Replaced},
    {"nan_and_inf_are_no_numbers",
     [](const Layout& l) { writeFile(l.file(), "hitCurve;nan\r\nssCurve;inf\r\n"); },
     {{kHitCurve, 0.0f}, {kSsCurve, 0.0f}},
     AfterSave::Replaced},
};

class HostileFolder : public ::testing::TestWithParam<HostileCase> {
protected:
    TemporaryFolder temp;
    // Stays without a defaults file, so that the reference instance shows the values a plug-in has
    // when there is nothing to read.
    TemporaryFolder empty;
};

TEST_P(HostileFolder, ReadsWhatIsSafeAndSavesCompletelyOrNotAtAll) {
    const HostileCase& c = GetParam();
    const Layout layout{temp.path()};
    c.prepare(layout);
    // An ASSERT inside a prepare function returns from that function alone. This stops the test
    // too, so that it does not go on with a folder that was only half prepared.
    ASSERT_FALSE(HasFatalFailure());

    // A new instance reads the file ahead; the defaults check applies it.
    TwoThreadPlugin plugin(RecordingHost::callback, layout.base);
    // Supplies the expected values, so the case table need not repeat the start value of every
    // parameter. It must process the same number of frames as the plug-in under test.
    TwoThreadPlugin reference(RecordingHost::callback, empty.path());
    plugin.process(kDefaultsCheckFrames);
    reference.process(kDefaultsCheckFrames);
    // Without this, the cases that expect no change would also pass if the check had never come
    // due.
    ASSERT_EQ(plugin->getParameter(kDefaultsLatch), 1.0f) << "the defaults check ran";
    for (int index : storedParameters()) {
        // Example: in the binary_garbage case hitCurve is expected at 0.75, and all other stored
        // parameters at whatever the reference holds.
        float expected = reference->getParameter(index);
        for (const auto& [changed, value] : c.applied)
            if (changed == index) expected = value;
        EXPECT_EQ(plugin->getParameter(index), expected) << "parameter " << index;
    }

    // 0.625 is exact in binary and in six decimals, and it differs from the 0.75 and 0.9 in the
    // prepared files, so finding it in the text proves that this save wrote it.
    plugin->setParameter(kHitCurve, 0.625f);
    plugin.save();
    // The file is written on another thread, so nothing below may look at the folder before this
    // returns.
    plugin->finishSaves();
    if (c.save == AfterSave::Replaced) {
        // symlink_status looks at the entry itself. A link left in place would pass a plain
        // is_regular_file, which follows it to the victim.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(layout.file())));
        const std::string text = readFile(layout.file());
        EXPECT_NE(text.find("\r\nhitCurve;0.625000\r\n"), std::string::npos) << text.substr(0, 200);
        // Anything left over from the prepared content, or a text cut short, would change the
        // number of line ends.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kDefaultsLineCount);
    }
    // Most cases leave this function empty, and calling an empty std::function throws.
    if (c.untouched) {
        for (const auto& [path, content] : c.untouched(layout)) EXPECT_EQ(readFile(path), content) << path;
    }
    // When the vendor folder is the link, this path leads through it and lists the product folder
    // inside outside(). When the product folder is the link the list is empty by design, and the
    // next line looks at its target.
    EXPECT_EQ(temporaryFiles(layout.product()), std::vector<std::string>{});
    EXPECT_EQ(temporaryFiles(layout.outside()), std::vector<std::string>{});
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// a new case must be named accordingly.
INSTANTIATE_TEST_SUITE_P(Cases, HostileFolder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

/// The value of one line of a complete file: 21 lines of key;number CR LF in
/// the writer's order; NaN when the text is not such a file.
float lineValue(const std::string& text, int parameter) {
    // NaN equals nothing, itself included, so a caller's comparison with any number fails for a
    // file that is incomplete or out of order.
    std::istringstream lines(text);
    std::string line;
    float found = std::numeric_limits<float>::quiet_NaN();
    for (int index : kDefaultsFileOrder) {
        // getline removes the newline and leaves the carriage return, which must therefore be the
        // last character of the line.
        if (!std::getline(lines, line) || line.empty() || line.back() != '\r')
            return std::numeric_limits<float>::quiet_NaN();
        const std::string key = kParameterTable[static_cast<std::size_t>(index)].defaultsKey;
        if (line.rfind(key + ";", 0) != 0) return std::numeric_limits<float>::quiet_NaN();
        // Example: for "hitCurve;0.625000" and its carriage return, the number starts at 8 + 1 =
        // 9, and stof stops at the carriage return, giving 0.625. For the other lines the key is
        // checked but the number is not parsed.
        if (index == parameter) found = std::stof(line.substr(key.size() + 1));
    }
    // Text after the last expected line also makes the file invalid.
    return lines.peek() == EOF ? found : std::numeric_limits<float>::quiet_NaN();
}

TEST(HostileSaving, FourProcessesSavingAtOnceLeaveOneCompleteFile) {
    TemporaryFolder temp;
    constexpr int kProcesses = 4;
    constexpr int kSavesEach = 12;
    // Used as a starting gate: nothing is ever written to it. A read returns 0 once no process
    // holds the write end any more, which releases all the waiting children together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < kProcesses; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Each child inherits the write end and must close its own copy, otherwise the gate would
        // never open. It leaves through _exit, so it does not run on into the parent's part of the
        // test or destroy its copy of the temporary folder object.
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            if (::read(gate[0], &byte, 1) != 0) ::_exit(2);  // all start when the gate closes
            {
                // The inner block destroys the plug-in before _exit, which runs no destructors.
                TwoThreadPlugin plugin(RecordingHost::callback, temp.path());
                plugin.process(64);
                // The four processes save 0.125, 0.25, 0.375 and 0.5. These are exact in binary
                // and in six decimals, so the value read back can be compared with == and tells
                // whose save came last.
                plugin->setParameter(kHitCurve, 0.125f * static_cast<float>(k + 1));
                for (int i = 0; i < kSavesEach; ++i) plugin.save();
                plugin->finishSaves();
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Also fails for a child that was ended by a signal or that got something other than end
        // of file from the gate.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const Layout layout{temp.path()};
    const float curve = lineValue(readFile(layout.file()), kHitCurve);
    // Any of the four may win. A mixture of two saves or a truncated file gives NaN, which matches
    // none of them.
    EXPECT_TRUE(curve == 0.125f || curve == 0.25f || curve == 0.375f || curve == 0.5f) << readFile(layout.file());
    EXPECT_EQ(temporaryFiles(layout.product()), std::vector<std::string>{});
}

TEST(HostileSaving, AFullDiskLeavesTheOldFileIntact) {
    TemporaryFolder temp;
    const fs::path disk = temp.path() / "disk";
    // The mount point has to exist before the file system is mounted on it.
    fs::create_directories(disk);
    // A small file system of its own, in a mount namespace of this process, so
    // that nothing stays mounted whatever happens to the test.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here (needs CAP_SYS_ADMIN)";

    const Layout layout{disk};
    TwoThreadPlugin plugin(RecordingHost::callback, disk);
    plugin.process(64);
    plugin.save();
    plugin->finishSaves();
    const std::string old = readFile(layout.file());
    // Fixes the starting point: a first save that failed or was cut short must not become the text
    // that the later comparison accepts.
    ASSERT_EQ(old.size(), 375u);

    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing after each block hands it to the system at once, so that a full disk ends the
        // loop here and does not go unnoticed until the stream is closed. The enclosing block
        // closes the filler before the save starts.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    plugin->setParameter(kHitCurve, 0.75f);
    plugin.save();
    plugin->finishSaves();
    EXPECT_EQ(readFile(layout.file()), old);
    EXPECT_EQ(temporaryFiles(layout.product()), std::vector<std::string>{});

    fs::remove(disk / "filler");  // room again: the next save goes through
    // The parameter is not set again: the failed save left it at 0.75 in the plug-in, and this
    // save writes that value.
    plugin.save();
    plugin->finishSaves();
    EXPECT_EQ(lineValue(readFile(layout.file()), kHitCurve), 0.75f);
    ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(DefaultsHandOver, AReadingTakenWhileTheFileIsReadAgainIsWhole) {
    // The user-interface thread reads the file again and again while the audio
    // thread takes a reading: whichever it gets is complete, never half-written.
    TemporaryFolder temp;
    std::string text;
    // 400 lines, more than a reading can hold. Key and value alternate together, so a setting
    // mixed from two lines, such as hitCurve with 0.25, would be noticed.
    for (int i = 0; i < 200; ++i) text += "hitCurve;0.75\r\nssCurve;0.25\r\n";
    writeFile(Layout{temp.path()}.file(), text);
    for (int round = 0; round < 20; ++round) {
        // A store hands out one reading, so each round needs a new one.
        DefaultsStore store(temp.path().string());
        std::atomic<bool> taken{false};
        std::thread ui([&] {
            while (!taken.load()) store.readAhead();
        });
        const DefaultsReading* reading = nullptr;
        // takeReading gives null until a reading is ready, hence the loop. The plain pointer needs
        // no atomic, because this thread looks at it only after the join.
        std::thread audio([&] {
            while (!(reading = store.takeReading())) std::this_thread::yield();
            taken = true;
        });
        // The audio thread must be able to finish first: it sets the flag that ends the other
        // thread's loop.
        audio.join();
        ui.join();
        ASSERT_EQ(reading->count, DefaultsReading::kMaxSettings) << "settings beyond the limit are skipped";
        for (int i = 0; i < reading->count; ++i) {
            const DefaultsReading::Setting expected =
                i % 2 == 0 ? DefaultsReading::Setting{kHitCurve, 0.75f} : DefaultsReading::Setting{kSsCurve, 0.25f};
            ASSERT_EQ(reading->settings[i].parameter, expected.parameter) << i;
            ASSERT_EQ(reading->settings[i].value, expected.value) << i;
        }
        // Holds even if the other thread read the file once more between the hand-over and its
        // last look at the flag.
        EXPECT_EQ(store.takeReading(), nullptr) << "a reading is taken once";
    }
}

TEST(DefaultsHandOver, SavesInARowAreWrittenInOrderAndOneStillQueuedWhenTheInstanceCloses) {
    TemporaryFolder temp;
    const Layout layout{temp.path()};
    {
        TwoThreadPlugin plugin(RecordingHost::callback, temp.path());
        plugin.process(64);
        plugin->setParameter(kHitCurve, 0.25f);
        plugin.save();
        plugin->setParameter(kHitCurve, 0.75f);
        // The second save is requested through the core, and the single sample processed next is
        // what passes it on.
        plugin->getCore().userChange(kSaveDefault, 1.0f);
        plugin.process(1);  // handed to the writer; the instance closes at once
    }
    // A value of 0.25 would mean that the second save was dropped when the instance closed, or
    // that the first one overtook it.
    EXPECT_EQ(lineValue(readFile(layout.file()), kHitCurve), 0.75f);
    EXPECT_EQ(temporaryFiles(layout.product()), std::vector<std::string>{});
}

}  // namespace
