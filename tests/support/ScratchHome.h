#pragma once
// Every test process works in a scratch XDG_DATA_HOME of its own, so nothing
// touches the user's folders; it is removed when the process ends.

#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchHome {
public:
    ScratchHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tovaldrin-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
        ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
        current() = this;
    }
    ~ScratchHome() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

    // The scratch home of this process.
    static ScratchHome*& current() {
        static ScratchHome* home = nullptr;
        return home;
    }

private:
    std::filesystem::path path_;
};

// The scratch folder of this process.
inline const std::filesystem::path& ScratchDataHome() { return ScratchHome::current()->path(); }
