#include "transfers/FirmwareImage.h"

#include "model/DriveC.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

TFirmwareImage::~TFirmwareImage() {
    if (fd_ >= 0)
        ::close(fd_);
}

fs::path TFirmwareImage::Find(const fs::path& folder) {
    std::error_code ec;
    const fs::path exact = folder / FirmwareImageName;
    if (fs::exists(exact, ec))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (sameNameIgnoringCase(it->path().filename().string(), FirmwareImageName))
            return it->path();
    }
    return {};
}

bool TFirmwareImage::Open() {
    Close();
    path_ = Find(DriveCFolder());
    if (path_.empty())
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec) || IsReadOnlyFile(path_))
        return false;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    pos_ = 0;
    size_ = 0;
    if (fd_ < 0)
        return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    opened_ = {st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return true;
}

bool TFirmwareImage::Identity::sameAs(const struct stat& st) const {
    return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtimeSec &&
           st.st_mtim.tv_nsec == mtimeNsec;
}

std::uint8_t TFirmwareImage::ReadAt(std::uint64_t offset) const {
    std::uint8_t b = 0;
    const ssize_t n = ::pread(fd_, &b, 1, static_cast<off_t>(offset));
    if (n < 0)
        throw TFirmwareImageError(reason("The firmware image cannot be read"));
    if (n == 0)
        throw TFirmwareImageError("The firmware image cannot be read: it ended early.");
    // A file written over while it is sent would reach the receiver as a
    // mixture of two images: every byte is checked to come from the image as
    // it was opened.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !opened_.sameAs(st) || static_cast<std::uint64_t>(st.st_size) != size_)
        throw TFirmwareImageError("The firmware image was changed while it was being sent.");
    return b;
}

void TFirmwareImage::Seek(std::uint64_t offset) {
    if (fd_ < 0)
        throw TFirmwareImageError("The firmware image is not open.");
    pos_ = offset;
}

std::uint8_t TFirmwareImage::ReadNext() {
    const std::uint8_t b = ReadAt(pos_);
    ++pos_;
    return b;
}

void TFirmwareImage::Close() {
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw TFirmwareImageError(reason("The firmware image cannot be closed"));
}

void TFirmwareImage::Delete() {
    // Only the image that was sent: a file put in its place meanwhile stays.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && !opened_.sameAs(st))
        throw TFirmwareImageError("The firmware image was replaced during the update; the new file "
                                  "was left on the disk.");
    std::error_code ec;
    if (!fs::remove(path_, ec) || ec)
        throw TFirmwareImageError("The firmware image cannot be deleted: " +
                                  (ec ? ec.message() : std::string("it is gone")));
}
