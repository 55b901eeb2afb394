// Pipes: a recording on standard input and the MIDI file on standard output,
// end to end through sox as a user strings them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "converter_support.h"

namespace {

using namespace convertertest;

constexpr const char* kExample = BRANNOWICK_EXAMPLE_PATH;

// `command -v` is the shell's own lookup and exits with 0 when the program is on the path. The
// tests that need sox skip themselves when it is not.
bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

/// Runs `command` under /bin/sh; answers its exit status.
int shell(const std::string& command) {
    // `std::system` answers a wait status, not an exit code, so it has to be unpacked. A shell
    // ended by a signal, or one that could not be started, gives -1, which matches no status
    // expected here.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing file reads as an empty string, so a run that wrote nothing fails the comparisons below
// with a plain message.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The reference is a run on the file by name. Each piped run must decode to the same division,
// tempo and events; the bytes of the two MIDI files are not compared.
TEST(ConverterPipes, SoxIntoTheConverterIntoAFileGivesTheFilesEvents) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    TempFolder folder;
    const RunResult direct = runConverter({kExample, "-o", folder / "direct.mid", "-q"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    const MidiContent expected = readMidi(folder / "direct.mid");
    // Guards the comparisons below: two empty event lists would be equal and prove nothing.
    ASSERT_GT(expected.events.size(), 100u);

    // Every format a pipe can carry, past the first MiB the header reader keeps.
    for (const char* type : {"wav", "flac", "aiff", "au"}) {
        SCOPED_TRACE(type);
        const std::string midi = folder / (std::string(type) + ".mid");
        const std::string summary = folder / (std::string(type) + ".err");
        const std::string status = folder / (std::string(type) + ".status");
        // A pipeline's exit status is that of its last command, here `cat`, so the converter's own
        // status is saved to a file by `echo $?` inside the braces. The closing `cat` makes the
        // converter's standard output a real pipe rather than a redirected file.
        const std::string command = std::string("sox '") + kExample + "' -t " + type + " - | { '" + kConverter +
                                    "' - -o - 2>'" + summary + "'; echo $? >'" + status + "'; } | cat > '" + midi + "'";
        ASSERT_EQ(shell(command), 0);
        ASSERT_EQ(slurp(status), "0\n") << slurp(summary);
        const MidiContent piped = readMidi(midi);
        EXPECT_EQ(piped.division, expected.division);
        EXPECT_EQ(piped.tempo, expected.tempo);
        EXPECT_EQ(piped.events, expected.events);
        // With the MIDI file on standard output, the summary goes to standard error.
        EXPECT_NE(slurp(summary).find("head hits"), std::string::npos);
        EXPECT_EQ(slurp(midi).compare(0, 4, "MThd"), 0);
    }
}

// With `<` the shell opens the file and the converter receives a descriptor but no name. Standard
// input is then a regular file, unlike the pipes of the test above.
TEST(ConverterPipes, RedirectedFileIsReadAndNeverReplaced) {
    TempFolder folder;
    const std::string take = folder / "take.wav";
    std::filesystem::copy_file(kExample, take);
    const RunResult direct = runConverter({take, "-o", folder / "direct.mid", "-q"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(shell("'" + std::string(kConverter) + "' - -o '" + folder / "redirected.mid" + "' -q < '" + take + "'"),
              0);
    EXPECT_EQ(readMidi(folder / "redirected.mid").events, readMidi(folder / "direct.mid").events);
    // Standard input redirected from the file an output names.
    const std::string before = slurp(take);
    // No input path exists to compare the output with, so the refusal must come from recognising
    // that the open descriptor and the named output are the same file.
    EXPECT_EQ(shell("'" + std::string(kConverter) + "' - -o '" + take + "' -q < '" + take + "' 2>/dev/null"), 1);
    EXPECT_EQ(slurp(take), before);
}

TEST(ConverterPipes, BadStreamsGiveOneErrorLineAndNoOutput) {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    TempFolder folder;
    const std::string out = folder / "out.mid";
    const std::string err = folder / "err";
    const std::string converter = std::string("'") + kConverter + "'";
    struct Case {
        std::string command;
        int status;
        std::string says;
    };
    // Status 1 stands for a stream that cannot be used, 2 for arguments that cannot work whatever
    // the stream holds: no output name to derive from `-`, or standard input asked for twice.
    const Case cases[] = {
        {"printf '' | " + converter + " - -o '" + out + "'", 1, "standard input is empty"},
        {"printf 'not audio at all' | " + converter + " - -o '" + out + "'", 1, "not an audio stream"},
        {"sox '" + std::string(kExample) + "' -t caf - | " + converter + " - -o '" + out + "'", 1,
         "cannot be read from a pipe"},
        {converter + " - < '" + std::string(kExample) + "'", 2, "give -o FILE or -o -"},
        {converter + " - - -o '" + out + "' < '" + std::string(kExample) + "'", 2, "read once only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The redirection is appended to the end of the command, so in a pipeline it applies to
        // the converter alone and messages from sox do not add to the counted lines.
        EXPECT_EQ(shell(c.command + " 2>'" + err + "'"), c.status);
        const std::string said = slurp(err);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(std::filesystem::exists(out));
        // Counting the folder's entries catches leftovers under any name, such as a temporary
        // file, which the check for `out.mid` would miss.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "only the error file";
    }
}

}  // namespace
