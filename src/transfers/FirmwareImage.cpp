#include "transfers/FirmwareImage.h"

#include "model/DriveC.h"
#include "util/SystemError.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using Identity = TFirmwareImage::Identity;

namespace {

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

const char* const ReplacedText =
    "The firmware image was replaced during the update; the new file was left on the disk.";

#ifdef _WIN32

bool identityOf(HANDLE h, Identity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return false;
    const auto ticks =
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    id.dev = info.dwVolumeSerialNumber;
    id.ino = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.mtimeSec = static_cast<long long>(ticks / 10000000ULL);
    id.mtimeNsec = static_cast<long long>(ticks % 10000000ULL) * 100;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

// The identity of the file that path leads to (through links).
bool identityOf(const fs::path& path, Identity& id) {
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = identityOf(h, id);
    ::CloseHandle(h);
    return ok;
}

#else

Identity identityOf(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
            static_cast<std::uint64_t>(st.st_size)};
}

#endif

} // namespace

TFirmwareImage::~TFirmwareImage() {
    try {
        Close();
    } catch (...) {
    }
}

fs::path TFirmwareImage::Find(const fs::path& folder) {
    std::error_code ec;
    const fs::path exact = folder / FirmwareImageName;
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (sameNameIgnoringCase(it->path().filename().string(), FirmwareImageName))
            return it->path();
    }
    return {};
}

#ifdef _WIN32

bool TFirmwareImage::IsOpen() const {
    return handle_ != nullptr;
}

bool TFirmwareImage::Open() {
    Close();
    path_ = Find(DriveCFolder());
    pos_ = 0;
    size_ = 0;
    if (path_.empty())
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec) || IsReadOnlyFile(path_))
        return false;
    // Others may read, write or delete it meanwhile, as they may on Linux;
    // every read checks that the image is still the one opened.
    const HANDLE h = ::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (!identityOf(h, opened_)) {
        ::CloseHandle(h);
        return false;
    }
    handle_ = h;
    size_ = opened_.size;
    return true;
}

std::uint8_t TFirmwareImage::ReadAt(std::uint64_t offset) const {
    if (!handle_)
        throw TFirmwareImageError("The firmware image is not open.");
    std::uint8_t b = 0;
    DWORD n = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::ReadFile(static_cast<HANDLE>(handle_), &b, 1, &n, &at)) {
        if (::GetLastError() != ERROR_HANDLE_EOF)
            throw TFirmwareImageError(SystemErrorText("The firmware image cannot be read"));
        n = 0;
    }
    if (n == 0)
        throw TFirmwareImageError("The firmware image cannot be read: it ended early.");
    Identity now;
    if (!identityOf(static_cast<HANDLE>(handle_), now) || !(now == opened_))
        throw TFirmwareImageError("The firmware image was changed while it was being sent.");
    return b;
}

void TFirmwareImage::Close() {
    if (!handle_)
        return;
    const HANDLE h = static_cast<HANDLE>(handle_);
    handle_ = nullptr;
    if (!::CloseHandle(h))
        throw TFirmwareImageError(SystemErrorText("The firmware image cannot be closed"));
}

void TFirmwareImage::Delete() {
    Identity now;
    if (identityOf(path_, now) && !(now == opened_))
        throw TFirmwareImageError(ReplacedText);
    // DeleteFileW removes a symbolic link itself, not the file it leads to.
    if (!::DeleteFileW(path_.c_str()))
        throw TFirmwareImageError(
            ::GetLastError() == ERROR_FILE_NOT_FOUND
                ? std::string("The firmware image cannot be deleted: it is gone")
                : SystemErrorText("The firmware image cannot be deleted"));
}

#else

bool TFirmwareImage::IsOpen() const {
    return fd_ >= 0;
}

bool TFirmwareImage::Open() {
    Close();
    path_ = Find(DriveCFolder());
    pos_ = 0;
    size_ = 0;
    if (path_.empty())
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec) || IsReadOnlyFile(path_))
        return false;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    opened_ = identityOf(st);
    size_ = opened_.size;
    return true;
}

std::uint8_t TFirmwareImage::ReadAt(std::uint64_t offset) const {
    std::uint8_t b = 0;
    const ssize_t n = ::pread(fd_, &b, 1, static_cast<off_t>(offset));
    if (n < 0)
        throw TFirmwareImageError(SystemErrorText("The firmware image cannot be read"));
    if (n == 0)
        throw TFirmwareImageError("The firmware image cannot be read: it ended early.");
    // A file written over while it is sent would reach the receiver as a
    // mixture of two images: every byte is checked to come from the image as
    // it was opened.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !(identityOf(st) == opened_))
        throw TFirmwareImageError("The firmware image was changed while it was being sent.");
    return b;
}

void TFirmwareImage::Close() {
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw TFirmwareImageError(SystemErrorText("The firmware image cannot be closed"));
}

void TFirmwareImage::Delete() {
    // Only the image that was sent: a file put in its place meanwhile stays.
    // Through a link, that is the file the link leads to now.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !(identityOf(st) == opened_))
        throw TFirmwareImageError(ReplacedText);
    // unlink removes a symbolic link itself, not the file it leads to.
    if (::unlink(path_.c_str()) != 0)
        throw TFirmwareImageError(
            errno == ENOENT ? std::string("The firmware image cannot be deleted: it is gone")
                            : SystemErrorText("The firmware image cannot be deleted"));
}

#endif

void TFirmwareImage::Seek(std::uint64_t offset) {
    if (!IsOpen())
        throw TFirmwareImageError("The firmware image is not open.");
    pos_ = offset;
}

std::uint8_t TFirmwareImage::ReadNext() {
    const std::uint8_t b = ReadAt(pos_);
    ++pos_;
    return b;
}
