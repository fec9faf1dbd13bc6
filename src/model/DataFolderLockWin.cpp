// The data folder's lock on Windows: LockFileEx on a handle of the lock file.
// The lock belongs to the handle: the system lets it go when the handle
// closes, at the latest when the process ends. The locked byte lies far
// beyond the file's text (Windows locks keep others from reading the bytes
// they cover), so that a second copy can still read the holder's number.

#include "model/DataFolderLockBackend.h"

#include "util/SystemError.h"

#include <string>
#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// The locked byte: at 1 GiB, where no text of the file reaches.
constexpr DWORD LockedByteHigh = 0;
constexpr DWORD LockedByteLow = 0x40000000;

// The file's name in UTF-8, for the error text (string() may throw on a name
// the code page cannot hold).
std::string shown(const fs::path& file) {
    const std::u8string name = file.u8string();
    return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

HANDLE openFile(const fs::path& file, DWORD access, DWORD disposition) {
    return ::CreateFileW(file.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

namespace DataFolderLockBackend {

TTry TryLock(const fs::path& file) {
    const std::string name = shown(file); // before any call that sets the last error
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    HANDLE h = openFile(file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    const bool writable = h != INVALID_HANDLE_VALUE;
    // A lock file that is not ours to write still locks.
    if (const DWORD why = ::GetLastError(); !writable && why == ERROR_ACCESS_DENIED) {
        h = openFile(file, GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND)
            ::SetLastError(why);
    }
    if (h == INVALID_HANDLE_VALUE)
        return {TDataFolderLock::TState::Untried, -1,
                SystemErrorText(("cannot open " + name).c_str())};
    OVERLAPPED at{};
    at.Offset = LockedByteLow;
    at.OffsetHigh = LockedByteHigh;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) {
            ::CloseHandle(h);
            return {TDataFolderLock::TState::Held, -1, {}};
        }
        std::string error = SystemErrorText(("cannot lock " + name).c_str());
        ::CloseHandle(h);
        return {TDataFolderLock::TState::Untried, -1, std::move(error)};
    }
    if (writable) {
        const std::string text = std::to_string(::GetCurrentProcessId()) + "\n";
        DWORD written = 0;
        if (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && ::SetEndOfFile(h))
            ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    return {TDataFolderLock::TState::Taken, reinterpret_cast<std::intptr_t>(h), {}};
}

void Release(std::intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool ProcessRuns(long long pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED; // it runs, as another user
    const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return runs;
}

} // namespace DataFolderLockBackend
