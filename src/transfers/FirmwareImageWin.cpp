// The firmware image file on Windows: a handle, ReadFile at an offset and
// GetFileInformationByHandle.

#include "transfers/FirmwareImageBackend.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace FirmwareImageBackend {

namespace {

// INVALID_HANDLE_VALUE is -1 as an integer, the same value as NoHandle.
HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool identityOf(HANDLE h, Identity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return false;
    // A FILETIME counts steps of 100 ns, split over two 32-bit halves.
    const auto ticks =
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    // The volume serial number and file index take the place of the POSIX device and inode
    // numbers.
    id.dev = info.dwVolumeSerialNumber;
    id.ino = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // 25000003 ticks become 2 s and 500000300 ns. The seconds count from 1601, not 1970, which
    // does not matter as identities are only compared for equality.
    id.mtimeSec = static_cast<long long>(ticks / 10000000ULL);
    id.mtimeNsec = static_cast<long long>(ticks % 10000000ULL) * 100;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

} // namespace

bool Open(const fs::path& path, std::intptr_t& handle, Identity& opened) {
    // Others may read, write or delete it meanwhile, as they may on Linux;
    // every read checks that the image is still the one opened.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, so it ends here.
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (!identityOf(h, opened)) {
        ::CloseHandle(h);
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

TRead ReadAt(std::intptr_t handle, std::uint64_t offset, std::uint8_t& byte) {
    DWORD n = 0;
    OVERLAPPED at{};
    // The 64-bit offset goes in as two halves: 0x100000002 gives Offset 2 and OffsetHigh 1. The
    // handle was opened without FILE_FLAG_OVERLAPPED, so ReadFile still waits for the byte.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // With an OVERLAPPED, a read at the end of the file fails with ERROR_HANDLE_EOF, which must
    // not be taken for a real error.
    if (!::ReadFile(handleOf(handle), &byte, sizeof byte, &n, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? TRead::End : TRead::Failed;
    return n == 0 ? TRead::End : TRead::Byte;
}

bool IdentityOf(std::intptr_t handle, Identity& id) {
    return identityOf(handleOf(handle), id);
}

bool IdentityOf(const fs::path& path, Identity& id) {
    // Reparse points are followed, so a link gives its target's identity. Asking for attributes
    // alone needs no right to read the contents.
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Kept in a variable so that the handle is closed whether or not the identity was read.
    const bool ok = identityOf(h, id);
    ::CloseHandle(h);
    return ok;
}

bool Close(std::intptr_t handle) {
    return ::CloseHandle(handleOf(handle)) != 0;
}

TRemoved Remove(const fs::path& path) {
    // DeleteFileW removes a symbolic link itself, not the file it leads to.
    if (::DeleteFileW(path.c_str()))
        return TRemoved::Removed;
    // Only a missing file is Gone; a missing folder gives ERROR_PATH_NOT_FOUND and so counts as
    // Failed.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? TRemoved::Gone : TRemoved::Failed;
}

} // namespace FirmwareImageBackend
