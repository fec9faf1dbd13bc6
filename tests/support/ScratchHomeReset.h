#pragma once
// Puts the scratch folder back as it was before the first test, after every
// test: whatever a test made there (a settings file, a folder in its place,
// links, an image) goes, with any permissions it took away given back first.
// So each test finds the folder as the one before it found it, however many
// run in one process and in whatever order.

#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <system_error>

class ScratchHomeReset : public ::testing::EmptyTestEventListener {
public:
    explicit ScratchHomeReset(std::filesystem::path root) : root_(std::move(root)) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            baseline_.insert(it->path());
    }

    // Installs the reset for the scratch home of this process.
    static void install() {
        ::testing::UnitTest::GetInstance()->listeners().Append(
            new ScratchHomeReset(ScratchDataHome()));
    }

    void OnTestEnd(const ::testing::TestInfo&) override { restore(root_); }

private:
    // Removes what is not in the baseline below folder, and gives the
    // baseline's folders their owner's permissions back.
    void restore(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        for (const fs::path& p : entries) {
            const bool kept = baseline_.count(p) != 0;
            const auto status = fs::symlink_status(p, ec);
            if (kept && fs::is_directory(status)) {
                restore(p);
            } else if (!kept) {
                makeRemovable(p);
                fs::remove_all(p, ec);
            }
        }
    }

    // A folder that a test made unreadable or unwritable cannot be emptied.
    static void makeRemovable(const std::filesystem::path& p) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(p, ec)))
            return;
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
            makeRemovable(it->path());
    }

    std::filesystem::path root_;
    std::set<std::filesystem::path> baseline_;
};
