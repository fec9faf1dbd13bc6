#include "model/SettingsFile.h"

#include "model/DriveC.h"
#include "util/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <iterator>
#include <random>
#include <windows.h>
#else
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

void SetSettingsWriteSeam(std::function<bool(std::size_t)> seam) {
    writeSeam() = std::move(seam);
}

fs::path SettingsFilePath() {
    return DriveCPath(SettingsFileName);
}

bool ReadSettingsFile(TSlotTable& saved) {
    const fs::path path = SettingsFilePath();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || IsReadOnlyFile(path))
        return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.is_open())
        return false;
    file.read(reinterpret_cast<char*>(saved.image()),
              static_cast<std::streamsize>(TSlotTable::ImageSize));
    return static_cast<std::size_t>(file.gcount()) == TSlotTable::ImageSize;
}

namespace {

// The temporaries of a save are named "Tovaldrin.cfg.tmp-" and six letters or
// digits. A save holds its temporary from its creation to its rename (a lock
// on Linux, an open handle shared with nobody on Windows); a save that
// was killed before its rename leaves one behind, free.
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

// Why a save may not replace target, whose status the platform's code read:
// empty when it may (also when there is no file yet).
std::string refusal(const fs::path& target, const fs::file_status& status) {
    if (!fs::exists(status))
        return {};
    if (!fs::is_regular_file(status))
        return "a folder or other non-file stands in its place";
    if (IsReadOnlyFile(target))
        return "the file is read-only";
    return {};
}

} // namespace

#ifndef _WIN32

namespace {

// The file a save writes: the settings file itself, or, when it is a
// symbolic link, the file the link leads to (through any further links), so
// that the save writes through the link and the link stays. A link that
// leads to no file yet names the file to create. A chain of more than 40
// links (a loop) is the settings file's own name, which the save then
// refuses as no plain file.
fs::path saveTarget(const fs::path& path) {
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec)))
            return target;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return path;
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
                error = SystemErrorText("write failed");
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
    const fs::path target = saveTarget(result.Path);
    const fs::path folder = target.parent_path();

    std::error_code ec;
    result.Error = refusal(target, fs::symlink_status(target, ec));
    if (!result.Error.empty())
        return result;

    removeAbandonedTemporaries(folder);
    std::string tmpl = (folder / (temporaryPrefix() + "XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        result.Error = SystemErrorText("cannot create a file in the folder");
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

    // Keep the old file's read and write permissions; a new file gets the
    // usual ones. Never the setuid, setgid or sticky bits: a settings file
    // is no program.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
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
        return fail(SystemErrorText("the disk did not take the file"));
    // The lock goes with the last descriptor: a second one keeps it over the
    // rename, while the first is closed and checked as before.
    const int hold = ::dup(fd);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        if (hold >= 0)
            ::close(hold);
        result.Error = SystemErrorText("close failed");
        return result;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        result.Error = SystemErrorText("cannot replace the old file");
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

namespace {

// Through a symbolic link, the file it leads to, as the system names it.
fs::path finalPath(const fs::path& path) {
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return path;
    wchar_t name[MAX_PATH * 4] = {};
    const DWORD n = ::GetFinalPathNameByHandleW(h, name, static_cast<DWORD>(std::size(name)),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(h);
    if (n == 0 || n >= std::size(name))
        return path;
    // The system answers in its long form; the usual one is what the C
    // library's file calls take: \\?\C:\x is C:\x, \\?\UNC\srv\x is \\srv\x.
    std::wstring plain(name, n);
    if (plain.rfind(L"\\\\?\\UNC\\", 0) == 0)
        plain = L"\\\\" + plain.substr(8);
    else if (plain.rfind(L"\\\\?\\", 0) == 0 && plain.size() > 5 && plain[5] == L':')
        plain = plain.substr(4);
    return fs::path(plain);
}

// Removes the temporaries that killed saves left in folder: one that nobody
// holds open (a save in progress holds its own), that is a plain file of at
// most one image.
void removeAbandonedTemporaries(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!isTemporaryName(path.filename().string()))
            continue;
        const HANDLE h = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(h, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            info.nFileSizeHigh == 0 && info.nFileSizeLow <= TSlotTable::ImageSize) {
            FILE_DISPOSITION_INFO gone{};
            gone.DeleteFile = TRUE;
            ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        }
        ::CloseHandle(h);
    }
}

// A new temporary in folder, open for writing and shared with nobody while
// it is held.
HANDLE createTemporary(const fs::path& folder, fs::path& tmp) {
    static const char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryPrefix();
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        tmp = folder / name;
        const HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

// Writes all of [p, p+n) to h, asking the seam after each half.
bool writeImage(HANDLE h, const std::uint8_t* p, std::size_t n, std::string& error) {
    const std::size_t parts[2] = {n / 2, n - n / 2};
    std::size_t done = 0;
    for (std::size_t part : parts) {
        std::size_t left = part;
        while (left > 0) {
            DWORD w = 0;
            if (!::WriteFile(h, p + done, static_cast<DWORD>(left), &w, nullptr) || w == 0) {
                error = SystemErrorText("write failed");
                return false;
            }
            done += w;
            left -= w;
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
    const fs::path target = finalPath(result.Path);
    const fs::path folder = target.parent_path();

    std::error_code ec;
    result.Error = refusal(target, fs::status(target, ec));
    if (!result.Error.empty())
        return result;

    removeAbandonedTemporaries(folder);
    fs::path tmp;
    const HANDLE h = createTemporary(folder, tmp);
    if (h == INVALID_HANDLE_VALUE) {
        result.Error = SystemErrorText("cannot create a file in the folder");
        return result;
    }
    auto fail = [&](std::string error) {
        ::CloseHandle(h);
        ::DeleteFileW(tmp.c_str());
        result.Error = std::move(error);
        return result;
    };

    std::string error;
    if (!writeImage(h, live.image(), TSlotTable::ImageSize, error))
        return fail(error);
    if (!::FlushFileBuffers(h))
        return fail(SystemErrorText("the disk did not take the file"));
    if (!::CloseHandle(h)) {
        ::DeleteFileW(tmp.c_str());
        result.Error = SystemErrorText("close failed");
        return result;
    }
    // The move replaces the old file in one step and reaches the disk
    // before it returns.
    if (!::MoveFileExW(tmp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        result.Error = SystemErrorText("cannot replace the old file");
        ::DeleteFileW(tmp.c_str());
        return result;
    }
    result.Written = true;
    return result;
}

#endif
