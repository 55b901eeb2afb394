// A private X server for the window tests: Xvfb on a display number it
// picks itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

/// Xvfb on a display number it picks itself; it reports the number once it
/// accepts connections, so nothing here waits on a clock.
class PrivateXServer {
public:
    PrivateXServer() {
        int report[2];
        if (pipe(report) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(report[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(report[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(report[1]);
        if (pid < 0) {
            close(report[0]);
            return;
        }
        std::string number;
        char c;
        while (read(report[0], &c, 1) == 1 && c != '\n') number += c;
        close(report[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~PrivateXServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    /// Empty when the server did not start.
    const std::string& displayName() const { return name; }

private:
    pid_t pid = -1;
    std::string name;
};

}  // namespace testsupport
