// Progress goes to standard error while it is a terminal, and nothing goes
// there when it is not; with several takes, the line that counts the files
// done never runs into a summary or an error line.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/converter/converter_support.h"

namespace {

using namespace convertertest;

/// Runs the converter on a pseudo-terminal (its standard output and error);
/// answers what it wrote there and its exit status, -1 when it did not end
/// by itself.
std::string onTerminal(const std::vector<std::string>& arguments, int& exitStatus) {
    exitStatus = -1;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return "no pseudo-terminal";
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(kConverter)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(kConverter, argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has closed its side
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
    return shown;
}

/// The lines a terminal shows after `written`: a carriage return goes back
/// to the line's start, and what follows overwrites what was there.
std::vector<std::string> screenLines(const std::string& written) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : written) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            ++column;
        }
    }
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(ConverterProgress, OnATerminalOnly) {
    TempFolder folder;
    int status = -1;
    const std::string shown = onTerminal({BRANNOWICK_EXAMPLE_PATH, "-q", "-o", folder / "take.mid"}, status);
    ASSERT_EQ(status, 0) << shown;
    EXPECT_EQ(shown.rfind("\r", 0), 0u) << shown;
    EXPECT_NE(shown.find("%"), std::string::npos) << shown;
    // The line is cleared at the end, so the shell's prompt starts clean.
    EXPECT_EQ(shown.back(), '\r') << shown;

    const RunResult piped = runConverter({BRANNOWICK_EXAMPLE_PATH, "-q", "-o", folder / "again.mid"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

TEST(ConverterProgress, TheFilesDoneLineNeverRunsIntoASummaryOrAnError) {
    TempFolder folder;
    std::filesystem::create_symlink(BRANNOWICK_EXAMPLE_PATH, folder / "a.wav");
    std::filesystem::create_symlink(BRANNOWICK_EXAMPLE_PATH, folder / "b.wav");
    std::ofstream(folder / "text.wav") << "This is not a recording.\n";
    // The failing take last: its error comes while the line is shown.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        int status = -1;
        const std::string shown = onTerminal(
            {folder / "a.wav", folder / "b.wav", folder / "text.wav", "-d", folder.path(), "--json", "-j", jobs},
            status);
        EXPECT_EQ(status, 1) << shown;
        const std::vector<std::string> lines = screenLines(shown);
        ASSERT_EQ(lines.size(), 4u) << shown;
        int summaries = 0, errors = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.rfind("{\"input\":", 0) == 0 && line.back() == '}')
                ++summaries;
            else if (line.rfind("brannowick-convert: ", 0) == 0 &&
                     line.find("text.wav: not an audio file") != std::string::npos)
                ++errors;
            else
                ADD_FAILURE() << "a line of mixed output: " << line;
        }
        EXPECT_EQ(summaries, 2) << shown;
        EXPECT_EQ(errors, 1) << shown;
        EXPECT_EQ(lines.back(), "3 of 3 files done") << shown;
    }
}

}  // namespace
