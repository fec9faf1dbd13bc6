// The settings save on Windows: the temporary opened shared with nobody,
// which is what holds it until the move; FlushFileBuffers, then MoveFileExW,
// which replaces the old file in one step and reaches the disk before it
// returns.

#include "model/SettingsFileBackend.h"

#include <iterator>
#include <random>

#include <windows.h>

namespace fs = std::filesystem;

namespace SettingsFileBackend {

namespace {

HANDLE handleOf(const TOutput& out) {
    return reinterpret_cast<HANDLE>(out.Handle);
}

} // namespace

// Through a symbolic link, the file it leads to, as the system names it.
fs::path SaveTarget(const fs::path& settingsFile) {
    const HANDLE h = ::CreateFileW(settingsFile.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return settingsFile;
    wchar_t name[MAX_PATH * 4] = {};
    const DWORD n = ::GetFinalPathNameByHandleW(h, name, static_cast<DWORD>(std::size(name)),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(h);
    if (n == 0 || n >= std::size(name))
        return settingsFile;
    // The system answers in its long form; the usual one is what the C
    // library's file calls take: \\?\C:\x is C:\x, \\?\UNC\srv\x is \\srv\x.
    std::wstring plain(name, n);
    if (plain.rfind(L"\\\\?\\UNC\\", 0) == 0)
        plain = L"\\\\" + plain.substr(8);
    else if (plain.rfind(L"\\\\?\\", 0) == 0 && plain.size() > 5 && plain[5] == L':')
        plain = plain.substr(4);
    return fs::path(plain);
}

fs::file_status StandingAt(const fs::path& file) {
    std::error_code ec;
    return fs::status(file, ec);
}

// One that nobody holds open (a save in progress holds its own) may go.
void RemoveIfAbandoned(const fs::path& path, std::uintmax_t maxSize) {
    const HANDLE h = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        info.nFileSizeHigh == 0 && info.nFileSizeLow <= maxSize) {
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
    ::CloseHandle(h);
}

// The name's six letters or digits are drawn here; the permissions are the
// folder's own.
bool Create(const fs::path& file, const std::string& prefix, TOutput& out) {
    static const char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        out.Temporary = file.parent_path() / name;
        const HANDLE h = ::CreateFileW(out.Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            out.Handle = reinterpret_cast<std::intptr_t>(h);
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

bool Write(TOutput& out, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        DWORD w = 0;
        if (!::WriteFile(handleOf(out), p, static_cast<DWORD>(n), &w, nullptr) || w == 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

bool Sync(TOutput& out) {
    return ::FlushFileBuffers(handleOf(out));
}

bool Close(TOutput& out) {
    const HANDLE h = handleOf(out);
    out.Handle = -1;
    return ::CloseHandle(h);
}

bool PutInPlace(TOutput& out, const fs::path& file) {
    return ::MoveFileExW(out.Temporary.c_str(), file.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void Abandon(TOutput& out) {
    // Closed first: a file shared with nobody cannot be deleted by name.
    if (out.Handle != -1)
        ::CloseHandle(handleOf(out));
    out.Handle = -1;
    ::DeleteFileW(out.Temporary.c_str());
}

} // namespace SettingsFileBackend
