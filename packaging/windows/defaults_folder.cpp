// The installer's hands on the machine-wide defaults folder,
// %ProgramData%\Quarrybell\Brannowick, where every user's plug-in writes a
// temporary file and renames it over BrannowickFree.dat.
//
//   defaults_folder create              makes both folders, or takes over the ones there,
//                                       and gives them the rights below
//   defaults_folder remove [--defaults] removes the saved defaults file (with --defaults)
//                                       and then each folder that is empty
//
// The installer runs as an administrator and every user may write into the
// product folder, so nothing here follows a reparse point (a symbolic link or
// a junction) that a user may have put in place of a folder or the file:
// each is opened as itself, checked, and changed through its handle, which
// is held without delete sharing so it cannot be swapped while in use.
// Exit status: 0 done, 1 refused or failed (the reason on standard error),
// 2 a wrong command line.
#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>

namespace {

// The vendor folder: administrators and the system change it; every user
// reads and walks through it, and nobody else can rename, replace or add
// to it (ProgramData lets every user add folders to the ones below it: the
// protected list drops that).
constexpr wchar_t kVendorRights[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// The product folder. Every user lists it, adds files to it and deletes the
// files in it (0x1200eb on the folder itself: list, add file, read
// attributes and extended attributes, traverse, delete child, read control,
// synchronise), which is what writing a temporary file and renaming it over
// another user's file takes. No user adds a folder (so no junction), or
// deletes, renames or re-permits the folder. Each new file gives every user
// read, write and delete (0x1301bf), and its owner no more than that (OW:
// an owner may not lock the others out of the shared file).
constexpr wchar_t kProductRights[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200eb;;;BU)(A;OIIO;0x1301bf;;;BU)(A;OIIO;0x1301bf;;;OW)";
constexpr wchar_t kDefaultsFile[] = L"BrannowickFree.dat";

void fail(const wchar_t* what, const std::wstring& path) {
    std::fwprintf(stderr, L"defaults_folder: %ls: %ls (error %lu)\n", what, path.c_str(), GetLastError());
}

/// A security descriptor made from SDDL, freed with the object.
class Descriptor {
public:
    explicit Descriptor(const wchar_t* sddl) {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr);
    }
    ~Descriptor() {
        if (descriptor) LocalFree(descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor; }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};

/// An open handle, closed with the object.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : handle(h) {}
    ~Handle() {
        if (valid()) CloseHandle(handle);
    }
    Handle(Handle&& other) noexcept : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

enum class Kind { folder, file };

/// Opens `path` as itself (a reparse point is opened, not followed) for
/// `access`, sharing read and write but not delete. An open that finds a
/// reparse point or the wrong kind of object is closed again; `missing`
/// tells a path that is not there from one that is refused.
Handle openAsItself(const std::wstring& path, DWORD access, Kind kind, bool& missing) {
    missing = false;
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (kind == Kind::folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    Handle handle(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle.get(), &information)) return Handle();
    const DWORD attributes = information.dwFileAttributes;
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || isFolder != (kind == Kind::folder)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return Handle();
    }
    return handle;
}

std::wstring commonAppData() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return {};
    return folder;
}

/// The folder at `path`, made with `rights` when missing, opened as itself
/// and given `rights` (owner and list) through its handle. Only the folder
/// itself changes: what is already in it keeps its own rights, and nothing
/// is walked below it.
Handle takeFolder(const std::wstring& path, const wchar_t* rights) {
    const Descriptor descriptor(rights);
    if (!descriptor.get()) {
        fail(L"cannot read the rights", rights);
        return Handle();
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // An existing folder, link or file makes this fail; the open tells which.
    CreateDirectoryW(path.c_str(), &attributes);
    bool missing = false;
    Handle folder = openAsItself(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER, Kind::folder, missing);
    if (!folder.valid()) {
        fail(missing ? L"cannot make the folder" : L"refused (a link, a junction or not a folder)", path);
        return folder;
    }
    if (!SetKernelObjectSecurity(folder.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 descriptor.get())) {
        fail(L"cannot set the rights of", path);
        return Handle();
    }
    return folder;
}

int create() {
    const std::wstring base = commonAppData();
    if (base.empty()) {
        fail(L"no folder for all users' application data", L"CSIDL_COMMON_APPDATA");
        return 1;
    }
    const std::wstring vendor = base + L"\\Quarrybell";
    // Held open until the product folder is done, so that nobody can put
    // another folder or a link in its place meanwhile.
    const Handle vendorFolder = takeFolder(vendor, kVendorRights);
    if (!vendorFolder.valid()) return 1;
    const Handle productFolder = takeFolder(vendor + L"\\Brannowick", kProductRights);
    return productFolder.valid() ? 0 : 1;
}

/// Deletes what `handle` names (the object itself, a link included) once it
/// is closed; false when it cannot (a folder that is not empty).
bool deleteThrough(const Handle& handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

int remove(bool withDefaults) {
    const std::wstring base = commonAppData();
    if (base.empty()) return 1;
    const std::wstring vendor = base + L"\\Quarrybell", product = vendor + L"\\Brannowick";
    bool missing = false;
    const Handle vendorFolder = openAsItself(vendor, DELETE, Kind::folder, missing);
    if (!vendorFolder.valid()) {
        if (missing) return 0;
        fail(L"left alone (a link, a junction or not a folder)", vendor);
        return 1;
    }
    int status = 0;
    {
        const Handle productFolder = openAsItself(product, DELETE, Kind::folder, missing);
        if (productFolder.valid()) {
            if (withDefaults) {
                // The file or whatever stands in its place, never what a link points to.
                const std::wstring file = product + L"\\" + kDefaultsFile;
                const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
                const Handle defaults(CreateFileW(file.c_str(), DELETE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, flags, nullptr));
                if (defaults.valid() && !deleteThrough(defaults)) {
                    fail(L"cannot delete", file);
                    status = 1;
                }
            }
            // A folder that still holds files stays, with them.
            if (!deleteThrough(productFolder)) return status;
        } else if (!missing) {
            fail(L"left alone (a link, a junction or not a folder)", product);
            return 1;
        }
    }
    // Other products of the vendor may keep the vendor folder.
    deleteThrough(vendorFolder);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (argc == 2 && command == L"create") return create();
    if (command == L"remove" && argc == 2) return remove(false);
    if (command == L"remove" && argc == 3 && std::wcscmp(argv[2], L"--defaults") == 0) return remove(true);
    std::fwprintf(stderr, L"usage: defaults_folder create | remove [--defaults]\n");
    return 2;
}
