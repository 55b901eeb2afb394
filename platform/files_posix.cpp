#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0775;
constexpr mode_t kFileMode = 0664;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

/// Opens `base` (links followed: it is the machine's own folder), then each
/// folder of `folders` below it with O_NOFOLLOW, so that a link anywhere below
/// the base ends the walk. With `create`, a missing folder is made first.
/// Returns the handle of the last folder, or -1.
int openFolders(const char* base, const char* folders, bool create) {
    int handle = ::open(base, kFolderFlags);
    const char* part = folders;
    while (handle >= 0 && *part != 0) {
        const char* end = std::strchr(part, '/');
        const std::size_t length = end ? static_cast<std::size_t>(end - part) : std::strlen(part);
        char name[256];
        if (length == 0 || length >= sizeof name) {
            ::close(handle);
            return -1;
        }
        std::memcpy(name, part, length);
        name[length] = 0;
        part += end ? length + 1 : length;

        const bool created = create && ::mkdirat(handle, name, kFolderMode) == 0;
        const int next = ::openat(handle, name, kFolderFlags | O_NOFOLLOW);
        ::close(handle);
        handle = next;
        if (created && handle >= 0) ::fchmod(handle, kFolderMode);  // not narrowed by the umask
    }
    return handle;
}

bool writeAll(int handle, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(handle, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::string commonAppDataFolder() { return "/var/lib"; }

bool replaceFile(const char* base, const char* folders, const char* name, const char* data, std::size_t size) {
    const int folderHandle = openFolders(base, folders, true);
    if (folderHandle < 0) return false;

    // A name of our own beside the target; O_EXCL never reuses or follows one.
    char temporary[64];
    int handle = -1;
    for (int attempt = 0; attempt < 16 && handle < 0; ++attempt) {
        std::snprintf(temporary, sizeof temporary, ".%.40s.%ld.%d", name, static_cast<long>(::getpid()), attempt);
        handle = ::openat(folderHandle, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (handle < 0 && errno != EEXIST) break;
    }
    if (handle < 0) {
        ::close(folderHandle);
        return false;
    }
    bool ok = ::fchmod(handle, kFileMode) == 0;
    ok = ok && writeAll(handle, data, size);
    ok = ok && ::fsync(handle) == 0;
    ok = (::close(handle) == 0) && ok;
    ok = ok && ::renameat(folderHandle, temporary, folderHandle, name) == 0;
    if (!ok)
        ::unlinkat(folderHandle, temporary, 0);
    else
        ::fsync(folderHandle);
    ::close(folderHandle);
    return ok;
}

InputFile::InputFile(const char* base, const char* folders, const char* name) {
    const int folderHandle = openFolders(base, folders, false);
    if (folderHandle < 0) return;
    // Non-blocking, so that a pipe placed at the file's place cannot stall the
    // caller; anything but a regular file is refused.
    handle = ::openat(folderHandle, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(folderHandle);
    struct stat status {};
    if (handle >= 0 && (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(handle);
        handle = -1;
    }
}

InputFile::~InputFile() {
    if (handle >= 0) ::close(handle);
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
    if (handle < 0) return 0;
    for (;;) {
        const ssize_t count = ::read(handle, buffer, size);
        if (count < 0 && errno == EINTR) continue;
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }
}

}  // namespace platform
