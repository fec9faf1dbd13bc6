#pragma once
// Every test process works in a scratch XDG_DATA_HOME of its own, so nothing
// touches the user's folders; it is removed when the process ends. (On
// Windows, where drive C: is C:\ itself, the scratch folder is set as the
// data home instead.)

#include "model/DriveC.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

class ScratchHome {
public:
    ScratchHome() {
#ifdef _WIN32
        std::random_device random;
        for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() /
                                   ("tovaldrin-test-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec))
                path_ = candidate;
        }
        if (path_.empty())
            std::abort();
        SetDataHome(path_);
#else
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tovaldrin-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
        ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
#endif
        current() = this;
    }
    ~ScratchHome() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const {
        return path_;
    }

    // The scratch home of this process.
    static ScratchHome*& current() {
        static ScratchHome* home = nullptr;
        return home;
    }

private:
    std::filesystem::path path_;
};

// The scratch folder of this process.
inline const std::filesystem::path& ScratchDataHome() {
    return ScratchHome::current()->path();
}
