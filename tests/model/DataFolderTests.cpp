// Where the data folder is: one lookup, from the environment's bytes, that
// drive C: and the ports folder share. Real folders in the scratch home.

#include "model/DriveC.h"
#include "model/SettingsFile.h"

#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

// Sets (or, with null, unsets) an environment variable for one test and puts
// the old value back, with the data home looked up again each time.
class ScopedEnv {
public:
    // The old value is copied before set() runs, since setenv may invalidate the pointer getenv
    // returned. Only the pointer to the name is kept, so the name must outlive the object; the
    // tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = std::string(old);
        set(value);
    }
    // An absent old value goes back as null, so a variable that was unset is unset again and not
    // left empty.
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
    void set(const char* value) {
        if (value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
        // Drops the folder already looked up. Without this the value just set would go unnoticed,
        // as LookedUpOnceForTheRun shows.
        SetDataHome({});
    }
    const char* name_;
    // Empty optional means the variable was not set; an empty string means it was set to nothing.
    std::optional<std::string> old_;
};

// Runs in another current folder for one test.
class ScopedCurrentFolder {
public:
    // The old folder is read in the initializer, before the body moves away from it. The new
    // folder is made first because current_path fails on a missing one.
    explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) {
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    ~ScopedCurrentFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

// The expected home when HOME is of no use, read from the user's password entry. It is empty if
// the user has no entry.
std::string passwordHome() {
    const struct passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_dir : "";
}

// Passes both values straight to DataHomeFrom, so the process environment is left alone. A null
// pointer stands for an unset variable.
TEST(DataHome, FromTheEnvironment) {
    const std::string nonUtf8 = "/data/caf\xE9/\xFF\xFE";
    const struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"absolute XDG_DATA_HOME", "/srv/data", "/home/op", "/srv/data"},
        {"relative XDG_DATA_HOME is ignored", "data", "/home/op", "/home/op/.local/share"},
        {"dot-relative XDG_DATA_HOME is ignored", "./data", "/home/op", "/home/op/.local/share"},
        {"empty XDG_DATA_HOME", "", "/home/op", "/home/op/.local/share"},
        {"no XDG_DATA_HOME", nullptr, "/home/op", "/home/op/.local/share"},
        {"bytes that are not UTF-8 are kept as they are", nonUtf8.c_str(), "/home/op", nonUtf8},
        {"relative HOME: the user's home from the password database", "data", "op",
         passwordHome() + "/.local/share"},
        {"no HOME", nullptr, nullptr, passwordHome() + "/.local/share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = DataHomeFrom(c.xdg, c.home);
        // Compares the native bytes, so a conversion of 0xE9 or 0xFF on the way would show.
        EXPECT_EQ(home.native(), c.expected);
        EXPECT_TRUE(home.is_absolute());
    }
}

// The settings file, written and read where the data folder is.
void expectSettingsFileIn(const fs::path& driveC) {
    // Slot 5 gets a value that a fresh, zero-filled table does not have, so finding it in the
    // second table proves it came from the file. A failed ASSERT here leaves this helper but not
    // the test that called it.
    TSlotTable live;
    live[5].ReceiverNo = 'C';
    const TSettingsWriteResult r = WriteSettingsFile(live);
    ASSERT_TRUE(r.Written) << r.Error;
    EXPECT_EQ(r.Path.native(), (driveC / "Tovaldrin.cfg").native());
    // 48 slots of 300 bytes each: 14400, with no header or trailer.
    EXPECT_EQ(fs::file_size(driveC / "Tovaldrin.cfg"), 14400u);
    TSlotTable saved;
    ASSERT_TRUE(ReadSettingsFile(saved));
    EXPECT_EQ(saved[5].ReceiverNo, 'C');
}

TEST(DataFolder, ARelativeXdgDataHomeIsIgnored) {
    const fs::path scratch = ScratchDataHome() / "relative";
    const ScopedEnv home("HOME", (scratch / "home").c_str());
    const ScopedEnv xdg("XDG_DATA_HOME", "mydata");
    // An empty folder inside the scratch tree: if "mydata" were taken from the current folder, it
    // would turn up here and fail the is_empty check below.
    const ScopedCurrentFolder cwd(scratch / "cwd");

    const fs::path expected = scratch / "home" / ".local" / "share" / "WinTovaldrin";
    EXPECT_EQ(ProgramDataFolder(), expected);
    EXPECT_EQ(DriveCFolder(), expected / "drive_c");
    expectSettingsFileIn(expected / "drive_c");
    EXPECT_TRUE(fs::is_empty(scratch / "cwd")) << "nothing goes under the current folder";
    fs::remove_all(scratch);
}

TEST(DataFolder, ANonUtf8XdgDataHomeIsUsedByItsBytes) {
    const fs::path base = ScratchDataHome() / "non-utf8";
    // Bytes 0xE9, 0xE0 and 0xFF here do not form valid UTF-8, so a path that went through a text
    // conversion would come out changed or fail.
    const std::string bytes = (base / "d\xE9j\xE0-\xFF").native();
    const ScopedEnv xdg("XDG_DATA_HOME", bytes.c_str());

    EXPECT_EQ(ProgramDataFolder().native(), bytes + "/WinTovaldrin");
    const fs::path driveC = DriveCFolder();
    EXPECT_EQ(driveC.native(), bytes + "/WinTovaldrin/drive_c");
    expectSettingsFileIn(driveC);
    // On the disk, under exactly those bytes.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base))
        names.push_back(e.path().filename().native());
    // Exactly one entry: a second folder under a converted name would fail here even if the
    // settings file could be read back.
    EXPECT_EQ(names, std::vector<std::string>{"d\xE9j\xE0-\xFF"});
    fs::remove_all(base);
}

// The second value is set with setenv directly, because ScopedEnv would call SetDataHome and drop
// the lookup under test. The ScopedEnv destructor still puts the first value back.
TEST(DataFolder, LookedUpOnceForTheRun) {
    const fs::path first = ScratchDataHome() / "first";
    const ScopedEnv xdg("XDG_DATA_HOME", first.c_str());
    EXPECT_EQ(ProgramDataFolder(), first / "WinTovaldrin");
    ::setenv("XDG_DATA_HOME", (ScratchDataHome() / "second").c_str(), 1);
    EXPECT_EQ(ProgramDataFolder(), first / "WinTovaldrin")
        << "a later change of the environment counts for nothing";
    EXPECT_EQ(DriveCFolder(), first / "WinTovaldrin" / "drive_c");
    fs::remove_all(first);
}

#endif

TEST(DriveC, AFileIsReadOnlyOnlyWithoutAnyWriteBit) {
    // Starts from nothing. An ofstream makes no folders, so creating the probe file relies on
    // DriveCPath having made the drive folder again.
    fs::remove_all(ProgramDataFolder());
    const fs::path file = DriveCPath("mode-probe");
    std::ofstream(file) << "x";
    const struct {
        fs::perms perms;
        bool readOnly;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
        {fs::perms::none, true},
        {fs::perms::owner_read | fs::perms::owner_write, false},
        {fs::perms::owner_read | fs::perms::group_write, false},
        {fs::perms::owner_read | fs::perms::others_write, false},
    };
    for (const auto& c : cases) {
        fs::permissions(file, c.perms);
#ifdef _WIN32
        // Windows keeps one read-only attribute: set when no write bit is given.
        const bool expected = (c.perms & fs::perms::owner_write) == fs::perms::none;
#else
        // One write bit is enough, whoever it belongs to: owner_read with group_write counts as
        // writable although the owner may not write.
        const bool expected = c.readOnly;
#endif
        // The mode is printed in decimal on failure: read for owner, group and others, octal 444,
        // shows as 292.
        EXPECT_EQ(IsReadOnlyFile(file), expected) << static_cast<int>(c.perms);
    }
    // The last case leaves the owner without write permission, and Windows may refuse to delete a
    // file marked read-only.
    fs::permissions(file, fs::perms::owner_all);
    fs::remove(file);
    EXPECT_FALSE(IsReadOnlyFile(file)) << "a missing file is not read-only";
}

TEST(DataFolder, AGivenDataHomeOverridesTheEnvironment) {
    const fs::path scratch = ScratchDataHome() / "given";
    fs::create_directories(scratch);
    const fs::path old = fs::current_path();
    fs::current_path(scratch);
    // The current folder is changed back before the first lookup below, so "rel" must be made
    // absolute within this call. Resolved later, it would land under the old folder.
    SetDataHome("rel"); // a relative folder is taken from the current folder
    fs::current_path(old);
    EXPECT_EQ(ProgramDataFolder(), scratch / "rel" / "WinTovaldrin");
    EXPECT_EQ(DriveCFolder(), scratch / "rel" / "WinTovaldrin" / "drive_c");
    // The test itself makes only the scratch folder; the levels under it come from the lookups
    // above.
    EXPECT_TRUE(fs::is_directory(scratch / "rel" / "WinTovaldrin" / "drive_c"));
    EXPECT_EQ(SettingsFilePath(), scratch / "rel" / "WinTovaldrin" / "drive_c" / "Tovaldrin.cfg");
    // The override lasts for the whole process, so it has to be replaced before the test ends or
    // later tests would use the folder removed below.
    SetDataHome(ScratchDataHome());
#ifndef _WIN32
    SetDataHome({}); // back to the scratch XDG_DATA_HOME
#endif
    EXPECT_EQ(ProgramDataFolder(), ScratchDataHome() / "WinTovaldrin");
    fs::remove_all(scratch);
}

} // namespace
