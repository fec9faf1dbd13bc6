// The settings save on POSIX: the temporary made by mkstemp and held by a
// lock (flock) until its rename, fsync of the file and then of its folder.

#include "model/SettingsFileBackend.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace SettingsFileBackend {

// Through a symbolic link (and any further links) the file it leads to, so
// that the save writes through the link and the link stays. A link that
// leads to no file yet names the file to create. A chain of more than 40
// links (a loop) is the settings file's own name, which the save then
// refuses as no plain file.
fs::path SaveTarget(const fs::path& settingsFile) {
    fs::path target = settingsFile;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec)))
            return target;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return settingsFile;
}

// A link is not followed: one still there is a loop.
fs::file_status StandingAt(const fs::path& file) {
    std::error_code ec;
    return fs::symlink_status(file, ec);
}

void RemoveIfAbandoned(const fs::path& path, std::uintmax_t maxSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // Held by a save in progress: its lock. Replaced since it was opened: the
    // name no longer stands for what was checked.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        static_cast<std::uintmax_t>(held.st_size) <= maxSize &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlink(path.c_str());
    ::close(fd);
}

bool Create(const fs::path& file, const std::string& prefix, TOutput& out) {
    std::string name = (file.parent_path() / (prefix + "XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    out.Handle = fd;
    out.Temporary = name;
    // Held until the rename, so that no other save takes this one for
    // abandoned. (Where the file system has no such locks, the save goes on
    // without.)
    ::flock(fd, LOCK_EX | LOCK_NB);
    // Keep the old file's read and write permissions; a new file gets the
    // usual ones. Never the setuid, setgid or sticky bits: a settings file
    // is no program.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    ::fchmod(fd, mode);
    return true;
}

bool Write(TOutput& out, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(static_cast<int>(out.Handle), p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool Sync(TOutput& out) {
    return ::fsync(static_cast<int>(out.Handle)) == 0;
}

bool Close(TOutput& out) {
    // The lock goes with the last descriptor: a second one keeps it over the
    // rename, while the first is closed and checked.
    out.Hold = ::dup(static_cast<int>(out.Handle));
    const int fd = static_cast<int>(out.Handle);
    out.Handle = -1;
    return ::close(fd) == 0;
}

bool PutInPlace(TOutput& out, const fs::path& file) {
    if (::rename(out.Temporary.c_str(), file.c_str()) != 0)
        return false;
    if (out.Hold >= 0)
        ::close(static_cast<int>(out.Hold));
    out.Hold = -1;
    // Make the rename itself durable.
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void Abandon(TOutput& out) {
    ::unlink(out.Temporary.c_str());
    for (std::intptr_t* fd : {&out.Handle, &out.Hold})
        if (*fd >= 0) {
            ::close(static_cast<int>(*fd));
            *fd = -1;
        }
}

} // namespace SettingsFileBackend
