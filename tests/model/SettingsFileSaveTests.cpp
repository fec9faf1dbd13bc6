// How a save writes: through a settings file that is a symbolic link, the
// permission bits it gives the file, and (on Windows) which leftovers of
// killed saves it takes away. Real files in the scratch home.

#include "model/DriveC.h"
#include "model/SettingsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The old content is 14400 bytes of 0x05 and the table offered is empty, whose image is all zeros,
// so even a partial overwrite would show in the final comparison.
TEST(SettingsFileSave, AReadOnlyFileIsToldAsSuchAndLeftAsItWas) {
    std::error_code ec;
    fs::remove_all(ProgramDataFolder(), ec);
    // The stream makes no folders, so this relies on SettingsFilePath() bringing back the folder
    // that was just removed.
    std::ofstream(SettingsFilePath(), std::ios::binary) << std::string(14400, '\x05');
    fs::permissions(SettingsFilePath(), fs::perms::owner_read);
    const TSettingsWriteResult r = WriteSettingsFile(TSlotTable{});
    // Permissions go back before the checks, so a later test can clear the file away; Windows
    // removes no read-only file.
    fs::permissions(SettingsFilePath(), fs::perms::owner_all);
    EXPECT_FALSE(r.Written);
    EXPECT_EQ(r.Error, "the file is read-only");
    std::ifstream in(SettingsFilePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(14400, '\x05'));
}

#ifndef _WIN32

// Keeps the link and its target in sibling folders, drive_c and elsewhere. A stray file then shows
// on which side a save worked, and the relative link text "../elsewhere/..." resolves from
// drive_c.
struct SettingsFileLink : ::testing::Test {
    fs::path driveC, elsewhere;
    void SetUp() override {
        fs::remove_all(ProgramDataFolder());
        SetSettingsWriteSeam({});
        driveC = DriveCFolder();
        elsewhere = ProgramDataFolder() / "elsewhere";
        fs::create_directories(elsewhere);
    }
    void TearDown() override {
        std::error_code ec;
        // Adds the owner's bits without touching the others. The error code absorbs a folder that
        // a test has removed, so that clean-up does not throw.
        fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::add, ec);
        // A seam set by a test captures that test's locals by reference; it must not outlive them
        // into another save.
        SetSettingsWriteSeam({});
    }

    // Bytes wrap modulo 256: with seed 2, byte 20 is 20 * 13 + 2 = 262, stored as 6. Two different
    // seeds differ at every position, so a mix of old and new image cannot pass for either.
    static TSlotTable table(std::uint8_t seed) {
        TSlotTable t;
        for (std::size_t i = 0; i < TSlotTable::ImageSize; ++i)
            t.image()[i] = static_cast<std::uint8_t>(i * 13 + seed);
        return t;
    }
    // The length is passed explicitly because the pattern contains zero bytes, which would end a C
    // string early.
    static std::string image(std::uint8_t seed) {
        const TSlotTable t = table(seed);
        return std::string(reinterpret_cast<const char*>(t.image()), TSlotTable::ImageSize);
    }
    // A file that cannot be opened gives an empty string, not an error.
    static std::string content(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Sorted, because a directory iterator promises no order and callers compare whole lists or
    // index into them. Links are listed under their own names.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> result;
        for (const auto& e : fs::directory_iterator(folder))
            result.push_back(e.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }
    // stat follows links, so a link's path gives the target's bits. The mask 07777 drops the file
    // type but keeps setuid, setgid and sticky. If stat fails, the check is recorded and the
    // result is 0.
    static mode_t mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
};

TEST_F(SettingsFileLink, ASaveWritesThroughTheLinkAndTheLinkStays) {
    const struct {
        const char* name;
        std::string linkText; // as the link holds it
        bool targetExists;
    } cases[] = {
        {"absolute link to another folder", "", true},
        {"relative link to another folder", "../elsewhere/real.cfg", true},
        {"link to a file not made yet", "../elsewhere/real.cfg", false},
        {"link to a link", "chain", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        const fs::path real = elsewhere / "real.cfg";
        const fs::path link = SettingsFilePath();
        // Removes the link itself, not what it leads to; creating the next link would fail while
        // the name is taken.
        fs::remove(link);
        if (c.targetExists)
            write(real, image(1));
        // Two table values are markers, not link text: empty means the absolute path of real.cfg,
        // and "chain" means a link to a second link.
        const std::string linkText = c.linkText.empty() ? real.string() : c.linkText;
        if (linkText == "chain") {
            fs::create_symlink(real, elsewhere / "chain.cfg");
            // The first link is relative and the second absolute, so the save has to resolve each
            // from the folder that holds it.
            fs::create_symlink("../elsewhere/chain.cfg", link);
        } else {
            fs::create_symlink(linkText, link);
        }
        const fs::path linkTarget = fs::read_symlink(link);

        TSlotTable saved;
        // For the target not made yet, the read must fail, although the link itself exists.
        EXPECT_EQ(ReadSettingsFile(saved), c.targetExists) << "start-up reads the target";

        const TSettingsWriteResult r = WriteSettingsFile(table(2));
        ASSERT_TRUE(r.Written) << r.Error;
        EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
        EXPECT_EQ(fs::read_symlink(link), linkTarget);
        EXPECT_EQ(content(real), image(2)) << "the target holds the new image";
        ASSERT_TRUE(ReadSettingsFile(saved));
        EXPECT_EQ(std::memcmp(saved.image(), table(2).image(), TSlotTable::ImageSize), 0);
        // The temporary was made beside the target and is gone; nothing is
        // left beside the link either.
        EXPECT_EQ(names(driveC), std::vector<std::string>{"Tovaldrin.cfg"});
        // The middle link of the chain must survive as well; a save that replaced the first link's
        // direct target would leave real.cfg with the old image.
        const auto expected = linkText == "chain"
                                  ? std::vector<std::string>{"chain.cfg", "real.cfg"}
                                  : std::vector<std::string>{"real.cfg"};
        EXPECT_EQ(names(elsewhere), expected);
    }
}

TEST_F(SettingsFileLink, TheTemporaryIsMadeInTheTargetsFolder) {
    // The folder of the link takes no new file; the save still goes through.
    const fs::path real = elsewhere / "real.cfg";
    write(real, image(1));
    fs::create_symlink(real, SettingsFilePath());
    std::vector<std::size_t> seen;
    std::vector<std::string> besideTheTarget;
    // Runs while the temporary still exists. Each call overwrites the listing, so the last one
    // remains for the checks; returning true lets the save go on.
    SetSettingsWriteSeam([&](std::size_t written) {
        seen.push_back(written);
        besideTheTarget = names(elsewhere);
        return true;
    });
    fs::permissions(driveC, fs::perms::owner_read | fs::perms::owner_exec);
    const TSettingsWriteResult r = WriteSettingsFile(table(3));
    // Restored before the ASSERT, which leaves the test on failure: TearDown does not repair
    // drive_c, and the next SetUp could not empty it.
    fs::permissions(driveC, fs::perms::owner_all);
    ASSERT_TRUE(r.Written) << r.Error;
    EXPECT_EQ(content(real), image(3));
    ASSERT_EQ(besideTheTarget.size(), 2u);
    // The prefix is 18 characters long, so gluing it to the rest from position 18 compares just
    // the prefix and leaves the random-looking ending open. The temporary comes first because 'T'
    // sorts before 'r'.
    EXPECT_EQ(besideTheTarget[0], "Tovaldrin.cfg.tmp-" + besideTheTarget[0].substr(18));
    EXPECT_EQ(besideTheTarget[1], "real.cfg");
}

TEST_F(SettingsFileLink, ALinkThatCannotBeWrittenThroughIsRefused) {
    const fs::path real = elsewhere / "real.cfg";
    // The lambdas only describe the setups; each runs later in the loop, after the folders have
    // been emptied.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string says;
    } cases[] = {
        {"to a read-only file",
         [&] {
             write(real, image(1));
             fs::permissions(real, fs::perms::owner_read);
             fs::create_symlink(real, SettingsFilePath());
         },
         "the file is read-only"},
        {"to a folder",
         [&] {
             fs::create_directories(elsewhere / "folder");
             fs::create_symlink(elsewhere / "folder", SettingsFilePath());
         },
         "a folder or other non-file stands in its place"},
        {"in a loop",
         [&] {
             fs::create_symlink(SettingsFilePath(), elsewhere / "loop.cfg");
             fs::create_symlink(elsewhere / "loop.cfg", SettingsFilePath());
         },
         "a folder or other non-file stands in its place"},
        // A folder that is gone (a drive not mounted) takes no temporary.
        {"into a folder that is gone",
         [&] { fs::create_symlink(elsewhere / "gone" / "real.cfg", SettingsFilePath()); },
         "cannot create a file in the folder: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        fs::remove(SettingsFilePath());
        c.make();
        // Taken after the setup, so the comparison below finds a leftover temporary but accepts
        // the folder or loop link that the case made.
        const auto before = names(elsewhere);
        const TSettingsWriteResult r = WriteSettingsFile(table(2));
        EXPECT_FALSE(r.Written);
        EXPECT_EQ(r.Error, c.says);
        EXPECT_TRUE(fs::is_symlink(SettingsFilePath()));
        EXPECT_EQ(names(elsewhere), before);
        EXPECT_EQ(names(driveC), std::vector<std::string>{"Tovaldrin.cfg"});
        // Of these cases, only the read-only one creates real.cfg; its old image must be intact.
        if (fs::is_regular_file(real)) {
            EXPECT_EQ(content(real), image(1));
        }
        std::error_code ec;
        fs::permissions(real, fs::perms::owner_all, ec);
    }
}

// An existing file hands on its ordinary bits whatever the umask: 0604 stays 0604 under 077. A new
// file gets 0666 less the umask, so 027 gives 0640.
TEST_F(SettingsFileLink, ASavedFileNeverCarriesSetuidSetgidOrStickyBits) {
    const struct {
        const char* name;
        bool throughLink;
        mode_t old; // 0: no old file
        mode_t umask;
        mode_t expected;
    } cases[] = {
        {"setuid and setgid dropped", false, 06644, 022, 0644},
        {"sticky dropped", false, 01640, 022, 0640},
        {"all three dropped, through a link", true, 07660, 022, 0660},
        {"plain bits kept as they were", false, 0604, 077, 0604},
        {"a new file: the usual bits less the umask", false, 0, 022, 0644},
        {"a new file under a strict umask", false, 0, 077, 0600},
        {"a new file through a link", true, 0, 027, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(SettingsFilePath());
        const fs::path real = c.throughLink ? elsewhere / "real.cfg" : SettingsFilePath();
        fs::remove(real);
        if (c.old != 0) {
            write(real, image(1));
            // chmod ignores the umask, unlike creating the file. The mode is read back because a
            // system may drop setgid without reporting an error.
            ASSERT_EQ(::chmod(real.c_str(), c.old), 0);
            ASSERT_EQ(mode(real), c.old) << "the old file carries its bits";
        }
        if (c.throughLink)
            fs::create_symlink(real, SettingsFilePath());
        // The umask belongs to the whole process, so it is put back right after the save, before
        // an ASSERT can leave the test.
        const mode_t oldMask = ::umask(c.umask);
        const TSettingsWriteResult r = WriteSettingsFile(table(2));
        ::umask(oldMask);
        ASSERT_TRUE(r.Written) << r.Error;
        EXPECT_EQ(mode(real), c.expected) << std::oct << mode(real);
        EXPECT_EQ(content(real), image(2));
    }
}

#else

// On Linux the fault scenarios test this with a save held by a lock; on
// Windows a save holds its temporary open, shared with nobody.
TEST(KilledSaveOnWindows, TheNextSaveRemovesOnlyAbandonedTemporaries) {
    std::error_code ec;
    fs::remove_all(DriveCFolder(), ec);
    const fs::path folder = DriveCFolder();
    const auto write = [](const fs::path& path, std::size_t n) {
        std::ofstream(path, std::ios::binary) << std::string(n, 'x');
    };
    const fs::path abandoned[] = {folder / "Tovaldrin.cfg.tmp-k1Ll3d",
                                  folder / "Tovaldrin.cfg.tmp-000000"};
    // 7200 bytes is half an image, as if killed midway; the empty one stands for a save killed
    // before it wrote anything.
    write(abandoned[0], 7200);
    write(abandoned[1], 0);
    // Each misses one condition for removal: no "tmp-" part, eight characters after it instead of
    // six, one byte too many, or still open.
    const fs::path alike[] = {
        folder / "Tovaldrin.cfg.backup", folder / "Tovaldrin.cfg.tmp-toolong1",
        folder / "Tovaldrin.cfg.tmp-b1gg3r", folder / "Tovaldrin.cfg.tmp-h0Ld3n"};
    write(alike[0], 14400);
    write(alike[1], 10);
    write(alike[2], 14401); // more than an image: not a temporary
    write(alike[3], 100);
    // Append mode keeps the 100 bytes, and the stream must stay open until the save has returned.
    std::ofstream held(alike[3], std::ios::binary | std::ios::app); // a save still going on
    // The name fits the pattern, so being a folder is all that protects it.
    const fs::path folderAlike = folder / "Tovaldrin.cfg.tmp-f0ld3r";
    fs::create_directory(folderAlike);

    TSlotTable table;
    // A value that an empty table lacks, so the read at the end proves that this table was saved.
    table[1].ReceiverNo = 'A';
    const TSettingsWriteResult r = WriteSettingsFile(table);
    held.close();
    ASSERT_TRUE(r.Written) << r.Error;
    for (const fs::path& p : abandoned)
        EXPECT_FALSE(fs::exists(p)) << p << " is taken away";
    for (const fs::path& p : {alike[0], alike[1], alike[2], alike[3], folderAlike})
        EXPECT_TRUE(fs::exists(p)) << p << " is left alone";
    EXPECT_EQ(fs::file_size(SettingsFilePath()), 14400u);
    TSlotTable saved;
    ASSERT_TRUE(ReadSettingsFile(saved));
    EXPECT_EQ(saved[1].ReceiverNo, 'A');
}

#endif

} // namespace
