// The data folder's lock on POSIX: flock() on a descriptor of the lock file.
// flock belongs to the open file, not to the process: the system lets it go
// when the last descriptor closes, at the latest when the process ends, and
// two opens of the file, even in one process, exclude each other.

#include "model/DataFolderLockBackend.h"

#include "util/SystemError.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace DataFolderLockBackend {

TTry TryLock(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Not through a symbolic link, and never blocking on what is not a file.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | flags, 0644);
    const bool writable = fd >= 0;
    // A lock file that is not ours to write (left by root, say) still locks:
    // flock needs no write permission.
    if (const int why = errno; fd < 0 && (why == EACCES || why == EPERM || why == EROFS)) {
        fd = ::open(file.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT)
            errno = why; // no file, and none may be made: say why not
    }
    if (fd < 0)
        return {TDataFolderLock::TState::Untried, -1,
                SystemErrorText(("cannot open " + file.string()).c_str())};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {TDataFolderLock::TState::Untried, -1, file.string() + " is not a regular file"};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EWOULDBLOCK) {
            ::close(fd);
            return {TDataFolderLock::TState::Held, -1, {}};
        }
        std::string error = SystemErrorText(("cannot lock " + file.string()).c_str());
        ::close(fd);
        return {TDataFolderLock::TState::Untried, -1, std::move(error)};
    }
    if (writable) {
        const std::string text = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
        }
    }
    return {TDataFolderLock::TState::Taken, fd, {}};
}

void Release(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}

bool ProcessRuns(long long pid) {
    if (pid <= 0 || pid > 0x7FFFFFFF)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace DataFolderLockBackend
