/*
 * Serves the firmware image byte by byte from one open file and refuses to go on once that file
 * has changed. Open finds the file and records its identity and size; each read compares the open
 * handle with that record. Close gives up only the handle: the path and the recorded identity
 * stay, so Delete can still run after it and check that the path leads to the same file.
 */
#include "transfers/FirmwareImage.h"

#include "model/DriveC.h"
#include "transfers/FirmwareImageBackend.h"
#include "util/SystemError.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;
namespace backend = FirmwareImageBackend;

namespace {

// The four-iterator form of std::equal also compares lengths, so a name that merely begins like
// the other does not match. The casts are needed because toupper is undefined for negative char
// values.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    const auto same = [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

} // namespace

TFirmwareImage::~TFirmwareImage() {
    // Close may throw, and an exception leaving a destructor would end the program.
    try {
        Close();
    } catch (...) {
    }
}

fs::path TFirmwareImage::Find(const fs::path& folder) {
    std::error_code ec;
    const fs::path exact = folder / FirmwareImageName;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // found. The exact spelling wins over any other.
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (sameNameIgnoringCase(it->path().filename().string(), FirmwareImageName))
            return it->path();
    }
    return {};
}

bool TFirmwareImage::Open() {
    // The members are reset before any check, so after a failed Open the size is 0 and no handle
    // is held.
    Close();
    path_ = Find(DriveCFolder());
    pos_ = 0;
    size_ = 0;
    if (path_.empty())
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec) || IsReadOnlyFile(path_))
        return false;
    if (!backend::Open(path_, handle_, opened_))
        return false;
    size_ = opened_.size;
    return true;
}

std::uint8_t TFirmwareImage::ReadAt(std::uint64_t offset) {
    if (!IsOpen())
        throw TFirmwareImageError("The firmware image is not open.");
    std::uint8_t b{};
    switch (backend::ReadAt(handle_, offset, b)) {
    case backend::TRead::Byte:
        break;
    case backend::TRead::End:
        throw TFirmwareImageError("The firmware image cannot be read: it ended early.");
    case backend::TRead::Failed:
        throw TFirmwareImageError(SystemErrorText("The firmware image cannot be read"));
    }
    // A file written over while it is sent would reach the receiver as a
    // mixture of two images: every byte is checked to come from the image as
    // it was opened.
    Identity now;
    // Checked after the read, so a change made just before the byte was fetched is noticed too. An
    // identity that cannot be read counts as a change.
    if (!backend::IdentityOf(handle_, now) || !(now == opened_))
        throw TFirmwareImageError("The firmware image was changed while it was being sent.");
    return b;
}

void TFirmwareImage::Seek(std::uint64_t offset) {
    if (!IsOpen())
        throw TFirmwareImageError("The firmware image is not open.");
    // The offset is not checked here; at or past the size, AtEnd becomes true.
    pos_ = offset;
}

std::uint8_t TFirmwareImage::ReadNext() {
    const std::uint8_t b = ReadAt(pos_);
    // Reached only when ReadAt did not throw, so a failed read leaves the position where it was.
    ++pos_;
    return b;
}

void TFirmwareImage::Close() {
    if (!IsOpen())
        return;
    const std::intptr_t handle = handle_;
    // Cleared before the system call, so that a close that fails is not tried again by the
    // destructor.
    handle_ = NoHandle;
    if (!backend::Close(handle))
        throw TFirmwareImageError(SystemErrorText("The firmware image cannot be closed"));
}

void TFirmwareImage::Delete() {
    // Only the image that was sent: a file put in its place meanwhile stays.
    // Through a link, that is the file the link leads to now.
    Identity now;
    // When the path's identity cannot be read, Remove decides whether the file is gone or the
    // removal failed.
    if (backend::IdentityOf(path_, now) && !(now == opened_))
        throw TFirmwareImageError("The firmware image was replaced during the update; the new file "
                                  "was left on the disk.");
    switch (backend::Remove(path_)) {
    case backend::TRemoved::Removed:
        return;
    case backend::TRemoved::Gone:
        throw TFirmwareImageError("The firmware image cannot be deleted: it is gone");
    case backend::TRemoved::Failed:
        throw TFirmwareImageError(SystemErrorText("The firmware image cannot be deleted"));
    }
}
