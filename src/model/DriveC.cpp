#include "model/DriveC.h"

#include "model/DriveCBackend.h"

#include <cstdlib>
#include <optional>
#include <system_error>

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

} // namespace

fs::path DataHomeFrom(const char* xdgDataHome, const char* home) {
    if (isAbsolute(xdgDataHome))
        return xdgDataHome;
    const fs::path base = isAbsolute(home) ? fs::path(home) : DriveCBackend::UserHome();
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
    // The system's own drive C:, where it has one, unless a data home was set.
    const std::optional<fs::path> system = DriveCBackend::SystemDriveC();
    if (system && !dataHome().set)
        return *system;
    fs::path folder = ProgramDataFolder() / "drive_c";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

fs::path DriveCPath(const std::string& name) {
    return DriveCFolder() / name;
}
