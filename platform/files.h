// The file and folder layer: the machine's shared application-data folder and
// the few file operations the defaults file needs. No allocation happens here
// once the caller has its paths, so these calls are usable on the audio thread.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

/// The folder that every user of the machine shares for application data
/// ("/var/lib" on Linux). Empty when it cannot be found.
std::string commonAppDataFolder();

/// Creates one folder level, readable by all and writable by owner and group.
/// An existing folder is fine; failures are silent.
void createFolder(const char* path);

/// Replaces folder/name with the given bytes as one step: a new file is written
/// beside it, flushed to disk and renamed over the old one, so readers see
/// either the old or the new content. A symbolic link at the file's place is
/// replaced, never followed. The file is readable by all, writable by owner and
/// group. Returns false when nothing was replaced.
bool replaceFile(const char* folder, const char* name, const char* data, std::size_t size);

/// A file opened for reading; a symbolic link at its place is not followed.
class InputFile {
public:
    InputFile(const char* folder, const char* name);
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
