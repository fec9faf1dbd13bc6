// Drive C: on Windows: C:\ itself; read-only is the file's read-only
// attribute.

#include "model/DriveC.h"
#include "model/DriveCBackend.h"

#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

namespace DriveCBackend {

fs::path UserHome() {
    std::error_code ec;
    return fs::current_path(ec);
}

std::optional<fs::path> SystemDriveC() {
    return fs::path("C:\\");
}

} // namespace DriveCBackend

bool IsReadOnlyFile(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}
