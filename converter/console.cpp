#include "converter/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace converter {

namespace {

constexpr const char* kProgram = "brannowick-convert";

std::mutex consoleLock;
std::string status;  // the status line as drawn; empty when none is
bool statusEnded = false;

void writeAll(int descriptor, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(descriptor, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

void writeAll(int descriptor, const std::string& text) { writeAll(descriptor, text.data(), text.size()); }

/// Both forms of strerror_r: the GNU one answers the text, the POSIX one
/// fills the buffer.
[[maybe_unused]] const char* describe(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* describe(const char* result, const char*) { return result; }

}  // namespace

void writeText(int descriptor, const std::string& text) {
    const std::lock_guard lock(consoleLock);
    const bool overStatus = !status.empty() && !statusEnded;
    if (overStatus) writeAll(STDERR_FILENO, "\r" + std::string(status.size(), ' ') + "\r");
    writeAll(descriptor, text);
    if (overStatus) writeAll(STDERR_FILENO, "\r" + status);
}

void errorLine(const std::string& subject, const std::string& why) {
    writeText(STDERR_FILENO, std::string(kProgram) + ": " + subject + ": " + why + "\n");
}

void showStatus(const std::string& text, bool last) {
    const std::lock_guard lock(consoleLock);
    if (statusEnded || isatty(STDERR_FILENO) != 1) return;
    // The longer line before is overwritten with spaces.
    std::string line = "\r" + text;
    if (text.size() < status.size()) line += std::string(status.size() - text.size(), ' ');
    if (last) line += "\n";
    writeAll(STDERR_FILENO, line);
    status = text;
    statusEnded = last;
}

std::string errorText(int error) {
    char buffer[256] = {};
    const char* text = describe(strerror_r(error, buffer, sizeof buffer), buffer);
    return text && *text ? text : "error " + std::to_string(error);
}

}  // namespace converter
