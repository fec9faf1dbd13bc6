// The firmware image file on POSIX: a descriptor, pread and fstat.

#include "transfers/FirmwareImageBackend.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace FirmwareImageBackend {

namespace {

Identity identityOf(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
            static_cast<std::uint64_t>(st.st_size)};
}

} // namespace

bool Open(const fs::path& path, std::intptr_t& handle, Identity& opened) {
    // O_RDWR makes a file without write permission fail here; O_CLOEXEC keeps the descriptor out
    // of programs started later.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd == -1)
        return false;
    struct stat st {};
    // The type is taken from the descriptor, not the path, so it is that of the file actually
    // opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // The outputs are set only on success; after a failure the caller's handle is unchanged.
    opened = identityOf(st);
    handle = fd;
    return true;
}

TRead ReadAt(std::intptr_t handle, std::uint64_t offset, std::uint8_t& byte) {
    // pread takes its own offset and leaves the descriptor's alone. In a 300-byte file offset 299
    // gives the last byte and 300 gives End.
    const ssize_t n =
        ::pread(static_cast<int>(handle), &byte, sizeof byte, static_cast<off_t>(offset));
    if (n < 0)
        return TRead::Failed;
    return n == 0 ? TRead::End : TRead::Byte;
}

bool IdentityOf(std::intptr_t handle, Identity& id) {
    struct stat st {};
    if (::fstat(static_cast<int>(handle), &st) != 0)
        return false;
    id = identityOf(st);
    return true;
}

bool IdentityOf(const fs::path& path, Identity& id) {
    struct stat st {};
    // stat follows links, as open did, so both identities describe the target file.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id = identityOf(st);
    return true;
}

bool Close(std::intptr_t handle) {
    return ::close(static_cast<int>(handle)) == 0;
}

TRemoved Remove(const fs::path& path) {
    // unlink removes a symbolic link itself, not the file it leads to.
    if (::unlink(path.c_str()) == 0)
        return TRemoved::Removed;
    // errno must be read before any other call can change it.
    return errno == ENOENT ? TRemoved::Gone : TRemoved::Failed;
}

} // namespace FirmwareImageBackend
