// A private X server for the window tests: Xvfb on a display number it
// picks itself or is told.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

/// How the server is set up.
struct XServerOptions {
    std::string display = {};            // ":3001" for that display; empty for the first free one
    std::string screen = "640x480x24";   // width x height x depth of screen 0
    int maxClients = 0;                  // a power of two from 64; 0 for the server's default (256)
    std::vector<std::string> more = {};  // further arguments, as Xvfb takes them
};

/// Xvfb on the display number it picks itself (or the one it is told); it
/// reports the number once it accepts connections, so nothing here waits on
/// a clock.
class PrivateXServer {
public:
    explicit PrivateXServer(const XServerOptions& options = {}) {
        int report[2];
        if (pipe(report) != 0) return;
        // Made before the fork: the child of a process with threads may not allocate.
        const std::string fd = std::to_string(report[1]), clients = std::to_string(options.maxClients);
        std::vector<const char*> arguments{"Xvfb"};
        if (!options.display.empty()) arguments.push_back(options.display.c_str());
        arguments.insert(arguments.end(), {"-displayfd", fd.c_str(), "-screen", "0", options.screen.c_str(),
                                           "-nolisten", "tcp", "-noreset"});
        if (options.maxClients > 0) {
            arguments.push_back("-maxclients");
            arguments.push_back(clients.c_str());
        }
        for (const std::string& argument : options.more) arguments.push_back(argument.c_str());
        arguments.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            // A test that crashes takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(report[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execvp("Xvfb", const_cast<char* const*>(arguments.data()));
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
    ~PrivateXServer() { stop(SIGTERM); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    /// Empty when the server did not start.
    const std::string& displayName() const { return name; }

    /// Ends the server with signal and waits until it has gone; SIGKILL is a
    /// server that crashes.
    void stop(int signal) {
        if (pid <= 0) return;
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    std::string name;
};

/// A display far above those that servers picking their own number take
/// (the lowest free ones), different for each test process and attempt: a
/// test that crashes its server finds no other server of a test running
/// beside it in its place.
inline std::string highDisplay(int attempt) {
    return ":" + std::to_string(3000 + (static_cast<int>(getpid()) * 7 + attempt) % 2000);
}

}  // namespace testsupport
