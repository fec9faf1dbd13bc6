// Drive C: on POSIX: a folder in the data folder; the home folder from the
// password database; read-only is no write permission bit.

#include "model/DriveC.h"
#include "model/DriveCBackend.h"

#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace DriveCBackend {

fs::path UserHome() {
    const struct passwd* pw = ::getpwuid(::getuid());
    if (pw && pw->pw_dir && *pw->pw_dir && fs::path(pw->pw_dir).is_absolute())
        return pw->pw_dir;
    std::error_code ec;
    return fs::current_path(ec);
}

std::optional<fs::path> SystemDriveC() {
    return std::nullopt;
}

} // namespace DriveCBackend

bool IsReadOnlyFile(const fs::path& path) {
    std::error_code ec;
    const auto perms = fs::status(path, ec).permissions();
    if (ec)
        return false;
    constexpr auto anyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (perms & anyWrite) == fs::perms::none;
}
