#pragma once
// The firmware image TOVALDRIN.BIN on drive C:: a flat byte image whose
// version byte stands at offset 254. Opened for reading and writing, so a
// read-only image counts as not found; deleted after a successful update.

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

class TFirmwareImage {
public:
    TFirmwareImage() = default;
    ~TFirmwareImage();
    TFirmwareImage(const TFirmwareImage&) = delete;
    TFirmwareImage& operator=(const TFirmwareImage&) = delete;

    // The image's path in folder, its name matched without regard to case;
    // empty when there is none.
    static std::filesystem::path Find(const std::filesystem::path& folder);

    // Opens the image of drive C: for reading and writing. False when it is
    // missing, read-only or cannot be opened that way.
    bool Open();
    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }

    // The image's length: the file's length when it was opened. A file that
    // shrinks afterwards makes a read fail ("it ended early") rather than
    // end the image early.
    std::uint64_t Size() const { return size_; }
    bool AtEnd() const { return pos_ >= size_; }
    std::uint64_t Position() const { return pos_; }

    // These raise TFirmwareImageError with the reason.
    std::uint8_t ReadAt(std::uint64_t offset) const;
    void Seek(std::uint64_t offset);
    std::uint8_t ReadNext();
    void Close();
    // Deletes the image that was sent. An image found through a symbolic
    // link is the link: the link is removed and the file it leads to stays.
    // A file put in the image's place meanwhile (or a link turned to another
    // file) is left on the disk, and the error says so.
    void Delete();

    // The file as it was opened, to tell it from one written over or put in
    // its place: the file's device and number, and when it was last written.
    struct Identity {
        unsigned long long dev = 0, ino = 0;
        long long mtimeSec = 0, mtimeNsec = 0;
        std::uint64_t size = 0;
        bool operator==(const Identity&) const = default;
    };

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::uint64_t pos_ = 0;
    std::uint64_t size_ = 0;
    Identity opened_;
    std::filesystem::path path_;
};
