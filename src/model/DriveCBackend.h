#pragma once
// What drive C: and the data folder ask of the system, one file per platform
// (DriveCPosix.cpp, DriveCWin.cpp, which also give IsReadOnlyFile). Only
// DriveC.cpp includes this.

#include <filesystem>
#include <optional>

namespace DriveCBackend {

// The home folder when HOME names none: the user's home folder from the
// password database (POSIX), else the current folder.
std::filesystem::path UserHome();
// The system's own drive C:, where it has one (Windows: C:\).
std::optional<std::filesystem::path> SystemDriveC();

} // namespace DriveCBackend
