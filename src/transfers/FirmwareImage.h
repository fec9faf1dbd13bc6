#pragma once
// The firmware image TOVALDRIN.BIN on drive C:: a flat byte image whose
// version byte stands at offset 254. Opened for reading and writing, so a
// read-only image counts as not found; deleted after a successful update.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

class TFirmwareImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* FirmwareImageName = "TOVALDRIN.BIN";
inline constexpr std::size_t FirmwareVersionOffset = 254;

// The image as the firmware update reads it: the file on drive C:, or bytes
// in memory. Every call may raise a std::exception whose text says what went
// wrong.
class TFirmwareImageReader {
public:
    virtual ~TFirmwareImageReader() = default;
    virtual std::uint64_t Size() const = 0;
    virtual std::uint8_t ReadAt(std::uint64_t offset) = 0;
    virtual void Seek(std::uint64_t offset) = 0;
    virtual bool AtEnd() const = 0;
    virtual std::uint8_t ReadNext() = 0;
    virtual void Close() = 0;
    virtual void Delete() = 0;
};

// The image file. What differs between the systems (opening, reading at an
// offset, the file's identity, closing, removing) is in FirmwareImagePosix.cpp
// and FirmwareImageWin.cpp; the rules are written once, in FirmwareImage.cpp.
class TFirmwareImage : public TFirmwareImageReader {
public:
    TFirmwareImage() = default;
    ~TFirmwareImage() override;
    TFirmwareImage(const TFirmwareImage&) = delete;
    TFirmwareImage& operator=(const TFirmwareImage&) = delete;

    // The image's path in folder, its name matched without regard to case;
    // empty when there is none.
    static std::filesystem::path Find(const std::filesystem::path& folder);

    // Opens the image of drive C: for reading and writing. False when it is
    // missing, read-only or cannot be opened that way.
    bool Open();
    bool IsOpen() const { return handle_ != NoHandle; }
    const std::filesystem::path& Path() const { return path_; }

    // The image's length: the file's length when it was opened. A file that
    // shrinks afterwards makes a read fail ("it ended early") rather than
    // end the image early.
    std::uint64_t Size() const override { return size_; }
    bool AtEnd() const override { return pos_ >= size_; }

    // These raise TFirmwareImageError with the reason.
    std::uint8_t ReadAt(std::uint64_t offset) override;
    void Seek(std::uint64_t offset) override;
    std::uint8_t ReadNext() override;
    void Close() override;
    // Deletes the image that was sent. An image found through a symbolic
    // link is the link: the link is removed and the file it leads to stays.
    // A file put in the image's place meanwhile (or a link turned to another
    // file) is left on the disk, and the error says so.
    void Delete() override;

    // The file as it was opened, to tell it from one written over or put in
    // its place: the file's device and number, and when it was last written.
    struct Identity {
        unsigned long long dev = 0, ino = 0;
        long long mtimeSec = 0, mtimeNsec = 0;
        std::uint64_t size = 0;
        bool operator==(const Identity&) const = default;
    };

    // The system's descriptor or handle of the open file, or NoHandle.
    static constexpr std::intptr_t NoHandle = -1;

private:
    std::intptr_t handle_ = NoHandle;
    std::uint64_t pos_ = 0;
    std::uint64_t size_ = 0;
    Identity opened_;
    std::filesystem::path path_;
};
