#include "model/DriveC.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The data home of this run once it is known, and whether it was set
// rather than looked up.
struct DataHome {
    std::optional<fs::path> folder;
    bool set = false;
};
DataHome& dataHome() {
    static DataHome home;
    return home;
}

bool isAbsolute(const char* value) {
    return value && *value && fs::path(value).is_absolute();
}

#ifndef _WIN32
fs::path passwordHome() {
    const struct passwd* pw = ::getpwuid(::getuid());
    if (pw && isAbsolute(pw->pw_dir))
        return pw->pw_dir;
    std::error_code ec;
    return fs::current_path(ec);
}
#endif

} // namespace

fs::path DataHomeFrom(const char* xdgDataHome, const char* home) {
    if (isAbsolute(xdgDataHome))
        return xdgDataHome;
#ifdef _WIN32
    std::error_code ec;
    const fs::path base = isAbsolute(home) ? fs::path(home) : fs::current_path(ec);
#else
    const fs::path base = isAbsolute(home) ? fs::path(home) : passwordHome();
#endif
    return base / ".local" / "share";
}

void SetDataHome(const fs::path& folder) {
    if (folder.empty()) {
        dataHome() = {};
        return;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    dataHome() = {ec ? folder : absolute, true};
}

fs::path ProgramDataFolder() {
    DataHome& home = dataHome();
    if (!home.folder)
        home.folder = DataHomeFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    return *home.folder / "WinTovaldrin";
}

fs::path DriveCFolder() {
#ifdef _WIN32
    if (!dataHome().set)
        return fs::path("C:\\");
#endif
    fs::path folder = ProgramDataFolder() / "drive_c";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

fs::path DriveCPath(const std::string& name) {
    return DriveCFolder() / name;
}

bool IsReadOnlyFile(const fs::path& path) {
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    std::error_code ec;
    const auto perms = fs::status(path, ec).permissions();
    if (ec)
        return false;
    constexpr auto anyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (perms & anyWrite) == fs::perms::none;
#endif
}
