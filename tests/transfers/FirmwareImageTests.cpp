// The firmware image file on drive C:: what is deleted after an update, and
// what is left on the disk when the file changed meanwhile. Real files in
// the scratch home.

#include "transfers/FirmwareImage.h"

#include "model/DriveC.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "transfers/FirmwareImageBackend.h"

#ifndef _WIN32
#include "OpenFiles.h"
#include "model/SettingsFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct FirmwareImageFile : ::testing::Test {
    fs::path driveC, elsewhere;
    void SetUp() override {
        fs::remove_all(ProgramDataFolder());
        driveC = DriveCFolder();
        elsewhere = ProgramDataFolder() / "elsewhere";
        fs::create_directories(elsewhere);
    }
    static void write(const fs::path& path, std::size_t n, char fill) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(n, fill);
    }
    static std::string content(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Whether the system here can make symbolic links (Windows often cannot).
    static bool canLink(const fs::path& folder) {
        std::error_code ec;
        write(folder / "probe-target", 1, 'x');
        fs::create_symlink(folder / "probe-target", folder / "probe", ec);
        const bool made = !ec && fs::is_symlink(fs::symlink_status(folder / "probe", ec));
        fs::remove(folder / "probe", ec);
        fs::remove(folder / "probe-target", ec);
        return made;
    }
};

TEST_F(FirmwareImageFile, ReadsTheWholeImageAndItsVersion) {
    std::string bytes(300, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 5 + 1);
    std::ofstream(driveC / "tovaldrin.bin", std::ios::binary) << bytes;
    TFirmwareImage image;
    ASSERT_TRUE(image.Open());
    EXPECT_EQ(image.Size(), 300u);
    EXPECT_EQ(image.ReadAt(254), static_cast<std::uint8_t>(254 * 5 + 1));
    std::string read;
    while (!image.AtEnd())
        read.push_back(static_cast<char>(image.ReadNext()));
    EXPECT_EQ(read, bytes);
    image.Seek(0);
    EXPECT_EQ(image.ReadNext(), 1);
    image.Close();
    EXPECT_FALSE(image.IsOpen());
}

// The image's name in any case, and no other name: not one of the same
// length that differs in one place, first or last, nor a shorter or a
// longer one.
TEST_F(FirmwareImageFile, OnlyTheImagesNameInAnyCaseIsTheImage) {
    const struct {
        const char* name;
        bool isImage;
    } cases[] = {
        {"TOVALDRIN.BIN", true},  {"tovaldrin.bin", true},   {"ToValDrIn.bIn", true},
        {"XOVALDRIN.BIN", false}, {"TOVALDRIN.BIM", false},  {"TOVALDRIN_BIN", false},
        {"TOVALDRIN.BI", false},  {"TOVALDRIN.BINS", false}, {"OVALDRIN.BIN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(driveC);
        fs::create_directories(driveC);
        write(driveC / c.name, 300, 'a');
        EXPECT_EQ(TFirmwareImage::Find(driveC).empty(), !c.isImage);
        TFirmwareImage image;
        EXPECT_EQ(image.Open(), c.isImage);
    }
}

TEST_F(FirmwareImageFile, AnImageThatCannotBeOpenedForReadingAndWritingIsNotOpened) {
    const fs::path image = driveC / FirmwareImageName;
    const struct {
        const char* name;
        bool needsLinks;
        std::function<void()> make;
    } cases[] = {
        {"no image", false, [] {}},
        {"a read-only image", false,
         [&] {
             write(image, 300, 'a');
             fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
         }},
        {"a folder of that name", false, [&] { fs::create_directory(image); }},
        {"a link that leads nowhere", true,
         [&] { fs::create_symlink(elsewhere / "gone.bin", image); }},
    };
    const bool links = canLink(driveC);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsLinks && !links)
            continue;
        std::error_code ec;
        fs::permissions(image, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(image, ec);
        c.make();
        TFirmwareImage file;
        EXPECT_FALSE(file.Open());
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.Size(), 0u);
        EXPECT_THROW(file.Seek(0), TFirmwareImageError);
        fs::permissions(image, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(image, ec);
    }
}

TEST_F(FirmwareImageFile, AnImageCutShortIsReadNoFurtherThanItsEnd) {
    const fs::path image = driveC / FirmwareImageName;
    write(image, 300, 'a');
    TFirmwareImage file;
    ASSERT_TRUE(file.Open());
    fs::resize_file(image, 100);
    try {
        file.ReadAt(200);
        ADD_FAILURE() << "read beyond the end";
    } catch (const TFirmwareImageError& e) {
        EXPECT_NE(std::string(e.what()).find("it ended early"), std::string::npos) << e.what();
    }
}

TEST_F(FirmwareImageFile, AfterTheUpdateOnlyTheImageThatWasSentIsDeleted) {
    const bool links = canLink(driveC);
    const fs::path image = driveC / FirmwareImageName;
    const fs::path target = elsewhere / "firmware-0.3.1.bin";
    const fs::path other = elsewhere / "other.bin";
    const struct {
        const char* name;
        bool needsLinks;
        std::function<void()> make;   // before the update
        std::function<void()> change; // while the image is sent
        const char* error;            // nullptr: deleted without a word
        bool imageNameStays;
        bool targetStays;
    } cases[] = {
        {"a plain file", false, [&] { write(image, 300, 'a'); }, [] {}, nullptr, false, false},
        {"a link to an image elsewhere: the link goes, the image stays", true,
         [&] {
             write(target, 300, 'a');
             fs::create_symlink(target, image);
         },
         [] {}, nullptr, false, true},
        {"a relative link", true,
         [&] {
             write(target, 300, 'a');
             fs::create_symlink("../elsewhere/firmware-0.3.1.bin", image);
         },
         [] {}, nullptr, false, true},
        {"a file put in the image's place", false, [&] { write(image, 300, 'a'); },
         [&] {
             write(driveC / "new.bin", 300, 'b');
             fs::rename(driveC / "new.bin", image);
         },
         "replaced during the update", true, false},
        {"a link turned to another file", true,
         [&] {
             write(target, 300, 'a');
             write(other, 300, 'b');
             fs::create_symlink(target, image);
         },
         [&] {
             fs::remove(image);
             fs::create_symlink(other, image);
         },
         "replaced during the update", true, true},
        // Only the file's number tells this one from the image.
        {"a file of the image's length and time put in its place", false,
         [&] { write(image, 300, 'a'); },
         [&] {
             write(driveC / "new.bin", 300, 'b');
             fs::last_write_time(driveC / "new.bin", fs::last_write_time(image));
             fs::rename(driveC / "new.bin", image);
         },
         "replaced during the update", true, false},
        {"the image written over", false, [&] { write(image, 300, 'a'); },
         [&] { write(image, 301, 'b'); }, "replaced during the update", true, false},
        {"the image removed", false, [&] { write(image, 300, 'a'); }, [&] { fs::remove(image); },
         "cannot be deleted: it is gone", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsLinks && !links) {
            std::cout << "  (no symbolic links here: " << c.name << " not tried)\n";
            continue;
        }
        fs::remove_all(driveC);
        fs::remove_all(elsewhere);
        fs::create_directories(driveC);
        fs::create_directories(elsewhere);
        c.make();
        TFirmwareImage file;
        ASSERT_TRUE(file.Open());
        for (std::uint64_t i = 0; i < file.Size(); ++i)
            file.ReadNext();
#ifdef _WIN32
        // Windows puts nothing in the place of a file that is open.
        file.Close();
        c.change();
#else
        c.change();
        file.Close();
#endif
        std::string error;
        try {
            file.Delete();
        } catch (const TFirmwareImageError& e) {
            error = e.what();
        }
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        std::error_code ec;
        EXPECT_EQ(fs::exists(fs::symlink_status(image, ec)), c.imageNameStays);
        EXPECT_EQ(fs::exists(target), c.targetStays);
        if (c.targetStays) {
            EXPECT_EQ(content(target), std::string(300, 'a'))
                << "the image a link leads to is left whole";
        }
    }
}

TEST_F(FirmwareImageFile, AnImageChangedWhileItIsSentIsNoLongerRead) {
    const fs::path image = driveC / FirmwareImageName;
    write(image, 300, 'a');
    TFirmwareImage file;
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.ReadNext(), 'a');
    // Another write, a little later, so that its time differs too.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put('b');
    }
    try {
        file.ReadNext();
        ADD_FAILURE() << "read a changed image";
    } catch (const TFirmwareImageError& e) {
        EXPECT_NE(std::string(e.what()).find("changed while it was being sent"), std::string::npos)
            << e.what();
    }
}

// The system's side: a file that is not there is not opened, and a file no
// longer open has no identity, so no byte read through its descriptor or
// handle passes for the image's.
TEST_F(FirmwareImageFile, TheSystemTellsTheIdentityOfAFileOnlyWhileItIsOpen) {
    const fs::path file = driveC / FirmwareImageName;
    std::intptr_t handle = TFirmwareImage::NoHandle;
    TFirmwareImage::Identity opened, now;
    EXPECT_FALSE(FirmwareImageBackend::Open(file, handle, opened));
    EXPECT_EQ(handle, TFirmwareImage::NoHandle);
    write(file, 300, 'a');
    ASSERT_TRUE(FirmwareImageBackend::Open(file, handle, opened));
    EXPECT_EQ(opened.size, 300u);
    EXPECT_TRUE(FirmwareImageBackend::IdentityOf(handle, now));
    EXPECT_EQ(now, opened);
    ASSERT_TRUE(FirmwareImageBackend::Close(handle));
    EXPECT_FALSE(FirmwareImageBackend::IdentityOf(handle, now));
}

#ifndef _WIN32

// What takes the image's place between the look at its name and the open (a
// pipe, say) is not opened, and nothing of it stays open.
TEST_F(FirmwareImageFile, TheSystemOpensOnlyARegularFile) {
    const fs::path pipe = driveC / FirmwareImageName;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::intptr_t handle = TFirmwareImage::NoHandle;
    TFirmwareImage::Identity opened;
    EXPECT_FALSE(FirmwareImageBackend::Open(pipe, handle, opened));
    EXPECT_EQ(handle, TFirmwareImage::NoHandle);
    EXPECT_FALSE(HeldOpen(pipe));
}

// A file with a write bit that this user still may not write (another
// user's, 0644) cannot be opened for reading and writing: the image counts as
// not found and the settings file as unreadable, as a read-only one does.
// Run as root, the test makes such a file and tries it as the user nobody.
TEST(AnotherUsersFile, IsNeitherAnImageNorASettingsFileToRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file of another user's";
    char tmpl[] = "/tmp/tovaldrin-owner-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path home = tmpl;
    const fs::path driveC = home / "WinTovaldrin" / "drive_c";
    fs::create_directories(driveC);
    for (const fs::path& p : {home, home / "WinTovaldrin", driveC})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const auto make = [&](const char* name, std::size_t n) {
        std::ofstream(driveC / name, std::ios::binary) << std::string(n, 'a');
        fs::permissions(driveC / name, fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
    };
    make("TOVALDRIN.BIN", 300);
    make("Tovaldrin.cfg", 14400);

    // 1: the image opened, 2: the settings file read, 4: either file unreadable
    // for this user (so the test shows nothing).
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(8);
        SetDataHome(home);
        int result = 0;
        if (std::ifstream(driveC / "TOVALDRIN.BIN").get() != 'a' ||
            std::ifstream(driveC / "Tovaldrin.cfg").get() != 'a')
            result |= 4;
        TFirmwareImage image;
        if (image.Open())
            result |= 1;
        TSlotTable saved;
        if (ReadSettingsFile(saved))
            result |= 2;
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    fs::remove_all(home);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 8) << "could not become nobody";
    ASSERT_EQ(WEXITSTATUS(status) & 4, 0) << "nobody could not even read the files";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the image opened";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the settings file was read";
}

#endif

} // namespace
