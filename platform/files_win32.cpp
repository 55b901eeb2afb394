// The file layer on Windows. Paths are UTF-8 inside the program and UTF-16 at
// every call into Windows, so that a folder name outside the ANSI code page
// (a user name in the profile path, a localised ProgramData) is found as it
// is. Below the base folder, every folder is opened without following a
// reparse point (a symbolic link or a junction) and held open without delete
// sharing until the call is done, so nothing can be swapped in along the way.
#include "platform/files.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlobj.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::wstring widened(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::string narrowed(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

/// Folders made here let every user of the machine read and change the files
/// in them (SYSTEM and administrators: full control; Users: modify), as the
/// Linux layer makes its folders group-writable.
class SharedFolderSecurity {
public:
    SharedFolderSecurity() {
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", SDDL_REVISION_1, &descriptor, nullptr)) {
            attributes.lpSecurityDescriptor = descriptor;
        }
    }
    ~SharedFolderSecurity() {
        if (descriptor) LocalFree(descriptor);
    }
    SharedFolderSecurity(const SharedFolderSecurity&) = delete;
    SharedFolderSecurity& operator=(const SharedFolderSecurity&) = delete;
    SECURITY_ATTRIBUTES* get() { return descriptor ? &attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

/// Attributes of an open handle; false when they cannot be read.
bool attributesOf(HANDLE handle, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return false;
    attributes = information.dwFileAttributes;
    return true;
}

/// The folders from base down, each held open while the walk goes on.
class FolderChain {
public:
    FolderChain() = default;
    ~FolderChain() {
        for (HANDLE handle : handles) CloseHandle(handle);
    }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    /// Opens base (reparse points followed: it is the machine's own folder),
    /// then each folder of `folders` ("a/b") below it, refusing a reparse
    /// point or anything but a folder. With `create`, a missing folder is
    /// made first. False when the walk ends early.
    bool open(const char* base, const char* folders, bool create) {
        path = widened(base);
        if (path.empty() || !hold(false)) return false;
        SharedFolderSecurity security;
        const char* part = folders;
        while (*part != 0) {
            const char* end = std::strchr(part, '/');
            const std::size_t length = end ? static_cast<std::size_t>(end - part) : std::strlen(part);
            // A backslash or a colon would name another folder or a stream.
            if (length == 0 || length >= 256 || std::memchr(part, '\\', length) || std::memchr(part, ':', length))
                return false;
            const std::wstring name = widened(std::string(part, length).c_str());
            if (name.empty()) return false;
            part += end ? length + 1 : length;
            if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
            path += name;
            if (create) CreateDirectoryW(path.c_str(), security.get());
            if (!hold(true)) return false;
        }
        return true;
    }

    /// The last folder's path, ending in a separator.
    std::wstring folder() const { return path + L'\\'; }

private:
    bool hold(bool refuseReparsePoints) {
        const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (refuseReparsePoints ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
        HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        handles.push_back(handle);
        DWORD attributes = 0;
        if (!attributesOf(handle, attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
        return !(refuseReparsePoints && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
    }

    std::wstring path;
    std::vector<HANDLE> handles;
};

bool writeAll(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::string commonAppDataFolder() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return {};
    return narrowed(folder);
}

bool replaceFile(const char* base, const char* folders, const char* name, const char* data, std::size_t size) {
    FolderChain chain;
    if (!chain.open(base, folders, true)) return false;
    const std::wstring target = chain.folder() + widened(name);
    if (target == chain.folder()) return false;

    // A name of our own beside the target; CREATE_NEW never reuses or follows one.
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%.40s.%lu.%d", name, GetCurrentProcessId(), attempt);
        temporary = chain.folder() + widened(suffix);
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = writeAll(handle, data, size);
    ok = ok && FlushFileBuffers(handle);
    ok = CloseHandle(handle) && ok;
    // A link at the target's place is replaced by the file, never followed.
    ok = ok && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

InputFile::InputFile(const char* base, const char* folders, const char* name) {
    FolderChain chain;
    if (!chain.open(base, folders, false)) return;
    const std::wstring path = chain.folder() + widened(name);
    if (path == chain.folder()) return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // Anything but a plain file on disk (a link, a folder, a device) is refused.
    DWORD attributes = 0;
    if (GetFileType(file) != FILE_TYPE_DISK || !attributesOf(file, attributes) ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(file);
        return;
    }
    // The C runtime's descriptor owns the handle from here on.
    handle = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (handle < 0) CloseHandle(file);
}

InputFile::~InputFile() {
    if (handle >= 0) _close(handle);
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
    if (handle < 0) return 0;
    const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    const int count = _read(handle, buffer, chunk);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace platform
