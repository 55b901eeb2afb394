// The converter replaces only what is its own: an output is written only over
// a regular file or where nothing is, never over an input however its path is
// spelt, and standard output is asked for by name.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/converter/converter_support.h"

namespace {

using namespace convertertest;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an error, so a vanished input shows up as a failed comparison with the bytes saved earlier.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lists files, folders and links below `folder` by relative name. The iterator names a link to a
// folder but does not descend into it, so the tree behind it is not listed twice. The set holds
// names without contents, so a rewritten file has to be caught by comparing its bytes.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

std::vector<float> someStrikes() {
    std::vector<float> samples(48000, 0.001f);
    for (int i = 0; i < 200; ++i) samples[24000 + static_cast<std::size_t>(i)] = -0.5f;
    return samples;
}

// Builds one folder holding each kind of obstacle, then runs the converter once per case and
// checks the message, the input's bytes and the folder's list of names after each run.
TEST(ConverterOutputs, NeverReplaceAnInputOrWhatIsNotARegularFile) {
    TempFolder folder;
    const std::string at = folder.path();
    std::filesystem::create_directory(folder / "takes");
    std::filesystem::create_directory(folder / "elsewhere");
    ASSERT_TRUE(writeAudio(folder / "takes/t.wav", someStrikes(), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // The target is absolute because a relative one would be resolved from the link's own folder,
    // not from the working directory.
    std::filesystem::create_symlink(at + "/takes/t.wav", folder / "link.wav");
    // A hard link has its own path and nothing to resolve, so comparing spelt-out or canonical
    // paths cannot reveal that it is the input; the identity of the file itself has to be
    // compared.
    std::filesystem::create_hard_link(folder / "takes/t.wav", folder / "elsewhere/same.wav");
    // Opening a named pipe for writing waits until a reader comes, so a converter that opened this
    // output before looking at its type would hang the test rather than fail it.
    ASSERT_EQ(mkfifo((folder / "pipe.mid").c_str(), 0644), 0);
    {
        const int unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder / "socket.mid";
        // `sun_path` is a small fixed array. The strict comparison leaves room for the terminating
        // zero copied below, and a very long temporary folder name stops the test here instead of
        // overrunning the array.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Binding is what creates the socket's node in the file system. Closing the descriptor
        // afterwards leaves that node in place, which is all the case needs.
        ASSERT_EQ(bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(unixSocket);
    }
    // The name itself is a link and its target is a pipe, so the refusal has to come from looking
    // through the link.
    std::filesystem::create_symlink(at + "/pipe.mid", folder / "pipe-link.mid");
    // A device node of our own, so that a fault cannot harm the machine's.
    const bool device = mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    const std::string input = bytesOf(folder / "takes/t.wav");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;  // run in `at/takes`
        const char* named;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"the input's own name", {"t.wav", "-o", "./t.wav"}, "./t.wav", "overwrite the input"},
        {"an absolute path", {"t.wav", "-o", at + "/takes/t.wav"}, "/takes/t.wav", "overwrite the input"},
        {"a way round", {"t.wav", "-o", "../takes/t.wav"}, "../takes/t.wav", "overwrite the input"},
        {"the picture", {"t.wav", "--plot", "./t.wav"}, "./t.wav", "overwrite the input"},
        {"an input through a link", {"../link.wav", "-o", "t.wav"}, "t.wav", "overwrite the input"},
        {"a hard link", {"t.wav", "-o", "../elsewhere/same.wav"}, "same.wav", "overwrite the input"},
        {"a named pipe", {"t.wav", "-o", at + "/pipe.mid"}, "pipe.mid", "named pipe"},
        {"a socket", {"t.wav", "-o", at + "/socket.mid"}, "socket.mid", "socket"},
        {"a link to a pipe", {"t.wav", "-o", at + "/pipe-link.mid"}, "pipe-link.mid", "named pipe"},
    };
    // Making a device node needs a privilege that ordinary users lack. Where `mknod` failed, the
    // case is left out and the rest of the test still counts.
    if (device) cases.push_back({"a device", {"t.wav", "-o", at + "/null"}, "null", "device"});

    // The working directory belongs to the whole process, so it is saved here and put back after
    // the loop. The loop uses EXPECT and no ASSERT: an early return would leave later tests
    // running in a folder that is about to be removed.
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(folder / "takes");
    // Taken once every fixture is in place, so any difference later is the converter's doing,
    // including a temporary file it failed to remove.
    const std::set<std::string> before = filesIn(at);
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        const RunResult run = runConverter(refused.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        // Exactly one line break means one error message, with no usage text or second complaint
        // after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(refused.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(refused.reason), std::string::npos) << run.err;
        EXPECT_EQ(bytesOf(folder / "takes/t.wav"), input);
        EXPECT_EQ(filesIn(at), before) << "a file was made, replaced or left behind";
    }
    std::filesystem::current_path(here);
    // `lstat` looks at the node itself without following links, so a pipe swapped for a link to
    // some other pipe would fail the type check too.
    struct stat status {};
    EXPECT_EQ(lstat((folder / "pipe.mid").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(lstat((folder / "socket.mid").c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    if (device) {
        EXPECT_EQ(lstat((folder / "null").c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device node was replaced";
    }
}

// Here the clash lies between the arguments of one run, which ends with status 2, whereas the
// refusals in the test above end with 1. Neither case gives `-o`, so each output name is derived
// from its input: `a/t.wav` leads to `a/t.mid`, and `b/t.aiff` to `b/t.mid`, which is the same
// place because `b` links to `a`.
TEST(ConverterOutputs, TwoInputsLeadingToOneOutputOrOneInputsOutputBeingAnother) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "a");
    ASSERT_TRUE(writeAudio(folder / "a/t.wav", someStrikes(), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(writeAudio(folder / "a/t.aiff", someStrikes(), 1, 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
    // "t.mid" as an input: the first input's MIDI file would replace it.
    std::filesystem::copy_file(folder / "a/t.wav", folder / "a/t.mid");
    // The same folder through a link: the names differ, the place does not.
    std::filesystem::create_directory_symlink(folder / "a", folder / "b");
    const std::set<std::string> before = filesIn(folder.path());
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{folder / "a/t.wav", folder / "b/t.aiff"}, "two inputs"},
        {{folder / "a/t.wav", folder.path() + "/a/../a/t.mid"}, "overwrite the input"},
    };
    for (const auto& refused : cases) {
        const RunResult run = runConverter(refused.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(refused.reason), std::string::npos) << run.err;
        // Both runs are refused before anything is written, so even the input that has no clash of
        // its own gets no output.
        EXPECT_EQ(filesIn(folder.path()), before);
    }
}

TEST(ConverterOutputs, DashIsStandardOutputAndTheSummaryGoesToStandardError) {
    TempFolder folder;
    ASSERT_TRUE(writeAudio(folder / "t.wav", someStrikes(), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // The same take written to a named file is the reference: standard output must carry exactly
    // these bytes, so one line of summary mixed into it would break the comparison.
    ASSERT_EQ(runConverter({folder / "t.wav", "-o", folder / "file.mid", "-q"}).status, 0);
    // Run without `-q`, since the summary itself is looked for on standard error below.
    const RunResult run = runConverter({folder / "t.wav", "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, bytesOf(folder / "file.mid"));
    EXPECT_NE(run.err.find("head hits"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "-"));
    // Beside standard output there is no place for the CSV file.
    const RunResult csv = runConverter({folder / "t.wav", "-o", "-", "--csv"});
    EXPECT_EQ(csv.status, 2);
    EXPECT_NE(csv.err.find("--csv"), std::string::npos) << csv.err;
}

// The names are 255, 254 and 255 bytes long with their extension, so no suffix such as `.part`
// fits on the first or the last without shortening. `--csv` adds a second output whose name is
// just as long.
TEST(ConverterOutputs, AnOutputNameOfTheLongestLengthsIsWritten) {
    TempFolder folder;
    ASSERT_TRUE(writeAudio(folder / "t.wav", someStrikes(), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // 255 bytes is the longest name; a name of multi-byte letters is
    // shortened for its temporary twin without cutting a letter.
    for (const std::string& name :
         {std::string(251, 'n') + ".mid", std::string(250, 'n') + ".mid", std::string(1, 'x') + [] {
              std::string letters;
              // Each letter takes two bytes in UTF-8, and the single `x` in front makes every
              // letter start at an odd offset. Cutting the name to an even number of bytes would
              // therefore split a letter: 1 + 125 * 2 + 4 = 255 bytes in all.
              for (int i = 0; i < 125; ++i) letters += "\xC3\xA9";
              return letters;
          }() + ".mid"}) {
        SCOPED_TRACE(name.size());
        const RunResult run = runConverter({folder / "t.wav", "-o", folder / name, "--csv", "-q"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readMidi(folder / name).format, 0);
    }
    // The folder is searched after all three runs, so a temporary twin left by any of them is
    // found.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

}  // namespace
