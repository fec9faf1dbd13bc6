#include "model/DriveC.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

fs::path ProgramDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return base / "WinTovaldrin";
}

fs::path DriveCFolder() {
#ifdef _WIN32
    return fs::path("C:\\");
#else
    fs::path folder = ProgramDataFolder() / "drive_c";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
#endif
}

fs::path DriveCPath(const std::string& name) { return DriveCFolder() / name; }

bool IsReadOnlyFile(const fs::path& path) {
    std::error_code ec;
    const auto perms = fs::status(path, ec).permissions();
    if (ec)
        return false;
    constexpr auto anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (perms & anyWrite) == fs::perms::none;
}
