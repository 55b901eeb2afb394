// Progress goes to standard error while it is a terminal, and nothing goes
// there when it is not.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/converter/converter_support.h"

namespace {

using namespace convertertest;

TEST(ConverterProgress, OnATerminalOnly) {
    TempFolder folder;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << "no pseudo-terminal";
    if (pid == 0) {
        execl(kConverter, kConverter, BRANNOWICK_EXAMPLE_PATH, "-q", "-o", (folder / "take.mid").c_str(), nullptr);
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
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_EQ(shown.rfind("\r", 0), 0u) << shown;
    EXPECT_NE(shown.find("%"), std::string::npos) << shown;
    // The line is cleared at the end, so the shell's prompt starts clean.
    EXPECT_EQ(shown.back(), '\r') << shown;

    const RunResult piped = runConverter({BRANNOWICK_EXAMPLE_PATH, "-q", "-o", folder / "again.mid"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

}  // namespace
