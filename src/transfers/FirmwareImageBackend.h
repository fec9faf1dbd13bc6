#pragma once
// What the firmware image file asks of the system, one file per platform
// (FirmwareImagePosix.cpp, FirmwareImageWin.cpp). Only FirmwareImage.cpp
// includes this. A call that fails returns at once, so that the caller can
// still read the system's reason (SystemErrorText).

#include "transfers/FirmwareImage.h"

#include <cstdint>
#include <filesystem>

namespace FirmwareImageBackend {

using Identity = TFirmwareImage::Identity;

// Opens the regular file path for reading and writing, others still free to
// read, write or delete it, and tells its identity. False, with nothing left
// open, when it cannot be opened that way or is not a regular file.
bool Open(const std::filesystem::path& path, std::intptr_t& handle, Identity& opened);
enum class TRead { Byte, End, Failed };
// The byte at offset (Byte), or End when the file ends before it.
TRead ReadAt(std::intptr_t handle, std::uint64_t offset, std::uint8_t& byte);
// The open file's identity now.
bool IdentityOf(std::intptr_t handle, Identity& id);
// The identity of the file that path leads to now, through links.
bool IdentityOf(const std::filesystem::path& path, Identity& id);
bool Close(std::intptr_t handle);

enum class TRemoved { Removed, Gone, Failed };
// Removes path itself: a symbolic link, not the file it leads to.
TRemoved Remove(const std::filesystem::path& path);

} // namespace FirmwareImageBackend
