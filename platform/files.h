// The file and folder layer: the machine's shared application-data folder and
// the few file operations the defaults file needs. Below the shared folder no
// symbolic link is ever followed, neither for a folder nor for the file.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

/// The folder that every user of the machine shares for application data
/// ("/var/lib" on Linux). Empty when it cannot be found.
std::string commonAppDataFolder();

/// Replaces base/folders/name with the given bytes as one step: a new file is
/// written beside it, flushed to disk and renamed over the old one, so readers
/// see either the old or the new content. `folders` is a relative path ("a/b");
/// each of its folders is opened without following a link and created when
/// missing, readable by all and writable by owner and group. A symbolic link
/// in place of a folder makes the call fail; one at the file's place is
/// replaced, never followed. The file is readable by all, writable by owner and
/// group. Returns false when nothing was replaced; the old file is then intact.
bool replaceFile(const char* base, const char* folders, const char* name, const char* data, std::size_t size);

/// A regular file at base/folders/name, opened for reading; nothing is opened
/// when a folder below `base` or the file itself is a symbolic link, or when
/// the file is not a regular file (a pipe, a device or a folder).
class InputFile {
public:
    InputFile(const char* base, const char* folders, const char* name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return handle >= 0; }
    /// Up to `size` bytes; 0 at the end of the file or on an error.
    std::size_t read(char* buffer, std::size_t size);

private:
    int handle = -1;
};

}  // namespace platform
