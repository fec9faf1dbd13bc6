#pragma once
// What files this test process holds open, from /proc/self/fd.

#include <filesystem>
#include <string>

// Whether this process holds path open (also after it was deleted).
inline bool HeldOpen(const std::filesystem::path& path) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        const std::string target = std::filesystem::read_symlink(fd.path(), lec).string();
        if (!lec && target.rfind(path.string(), 0) == 0)
            return true;
    }
    return false;
}
