#include "model/SettingsFile.h"

#include "model/DriveC.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::function<bool(std::size_t)>& writeSeam() {
    static std::function<bool(std::size_t)> seam;
    return seam;
}

} // namespace

void SetSettingsWriteSeam(std::function<bool(std::size_t)> seam) { writeSeam() = std::move(seam); }

fs::path SettingsFilePath() { return DriveCPath(SettingsFileName); }

bool ReadSettingsFile(TSlotTable& saved) {
    const fs::path path = SettingsFilePath();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || IsReadOnlyFile(path))
        return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.is_open())
        return false;
    file.read(reinterpret_cast<char*>(saved.image()), static_cast<std::streamsize>(TSlotTable::ImageSize));
    return static_cast<std::size_t>(file.gcount()) == TSlotTable::ImageSize;
}

#ifndef _WIN32

namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The temporaries of a save are named "Tovaldrin.cfg.tmp-" and six letters or
// digits. A save holds a lock on its temporary from its creation to its
// rename; a save that was killed before its rename leaves one behind,
// unlocked.
const std::string& temporaryPrefix() {
    static const std::string prefix = std::string(SettingsFileName) + ".tmp-";
    return prefix;
}

bool isTemporaryName(const std::string& name) {
    const std::string& prefix = temporaryPrefix();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// Removes the temporaries that killed saves left in folder. One that a save
// in progress (of this or another copy of the program) holds is left alone,
// and so is anything of that name but a plain file of at most one image.
void removeAbandonedTemporaries(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!isTemporaryName(path.filename().string()))
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            held.st_size <= static_cast<off_t>(TSlotTable::ImageSize) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// Writes all of [p, p+n) to fd, asking the seam after each half.
bool writeImage(int fd, const std::uint8_t* p, std::size_t n, std::string& error) {
    const std::size_t parts[2] = {n / 2, n - n / 2};
    std::size_t done = 0;
    for (std::size_t part : parts) {
        std::size_t left = part;
        while (left > 0) {
            const ssize_t w = ::write(fd, p + done, left);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                error = errnoText("write failed");
                return false;
            }
            done += static_cast<std::size_t>(w);
            left -= static_cast<std::size_t>(w);
        }
        if (writeSeam() && !writeSeam()(done)) {
            error = "write failed: the disk did not take the whole file";
            return false;
        }
    }
    return true;
}

} // namespace

TSettingsWriteResult WriteSettingsFile(const TSlotTable& live) {
    TSettingsWriteResult result;
    result.Path = SettingsFilePath();
    const fs::path folder = result.Path.parent_path();

    std::error_code ec;
    const auto status = fs::status(result.Path, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            result.Error = "a folder or other non-file stands in its place";
            return result;
        }
        if (IsReadOnlyFile(result.Path)) {
            result.Error = "the file is read-only";
            return result;
        }
    }

    removeAbandonedTemporaries(folder);
    std::string tmpl = (folder / (temporaryPrefix() + "XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        result.Error = errnoText("cannot create a file in the folder");
        return result;
    }
    // Held until the rename, so that no other save takes this one for abandoned.
    // (Where the file system has no such locks, the save goes on without.)
    ::flock(fd, LOCK_EX | LOCK_NB);
    const fs::path tmp = tmpl;
    auto fail = [&](std::string error) {
        ::close(fd);
        ::unlink(tmp.c_str());
        result.Error = std::move(error);
        return result;
    };

    // Keep the old file's permissions; a new file gets the usual ones.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(result.Path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    ::fchmod(fd, mode);

    std::string error;
    if (!writeImage(fd, live.image(), TSlotTable::ImageSize, error))
        return fail(error);
    if (::fsync(fd) != 0)
        return fail(errnoText("the disk did not take the file"));
    // The lock goes with the last descriptor: a second one keeps it over the
    // rename, while the first is closed and checked as before.
    const int hold = ::dup(fd);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        if (hold >= 0)
            ::close(hold);
        result.Error = errnoText("close failed");
        return result;
    }
    if (::rename(tmp.c_str(), result.Path.c_str()) != 0) {
        result.Error = errnoText("cannot replace the old file");
        ::unlink(tmp.c_str());
        if (hold >= 0)
            ::close(hold);
        return result;
    }
    if (hold >= 0)
        ::close(hold);
    // Make the rename itself durable.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    result.Written = true;
    return result;
}

#else

TSettingsWriteResult WriteSettingsFile(const TSlotTable& live) {
    TSettingsWriteResult result;
    result.Path = SettingsFilePath();
    std::error_code ec;
    if (fs::exists(result.Path, ec) && IsReadOnlyFile(result.Path)) {
        result.Error = "the file is read-only";
        return result;
    }
    fs::path tmp = result.Path;
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        const std::size_t half = TSlotTable::ImageSize / 2;
        out.write(reinterpret_cast<const char*>(live.image()), half);
        bool ok = out.good() && (!writeSeam() || writeSeam()(half));
        if (ok) {
            out.write(reinterpret_cast<const char*>(live.image()) + half, TSlotTable::ImageSize - half);
            ok = out.good() && (!writeSeam() || writeSeam()(TSlotTable::ImageSize));
        }
        out.flush();
        if (!ok || !out.good()) {
            out.close();
            fs::remove(tmp, ec);
            result.Error = "write failed";
            return result;
        }
    }
    fs::rename(tmp, result.Path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        result.Error = "cannot replace the old file: " + ec.message();
        return result;
    }
    result.Written = true;
    return result;
}

#endif
