#include "model/SettingsFile.h"

#include "model/DriveC.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

struct SettingsFile : ::testing::Test {
    void SetUp() override {
        fs::remove_all(ProgramDataFolder());
        SetSettingsWriteSeam({});
    }
    void TearDown() override { SetSettingsWriteSeam({}); }

    static void writeBytes(std::size_t n, std::uint8_t fill) {
        std::ofstream out(SettingsFilePath(), std::ios::binary | std::ios::trunc);
        std::string bytes(n, static_cast<char>(fill));
        out.write(bytes.data(), static_cast<std::streamsize>(n));
    }
    static std::string fileContent() {
        std::ifstream in(SettingsFilePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<fs::path> strayFiles() {
        std::vector<fs::path> stray;
        for (const auto& e : fs::directory_iterator(DriveCFolder()))
            if (e.path().filename() != SettingsFileName)
                stray.push_back(e.path());
        return stray;
    }
    static TSlotTable table(std::uint8_t seed) {
        TSlotTable t;
        for (std::size_t i = 0; i < TSlotTable::ImageSize; ++i)
            t.image()[i] = static_cast<std::uint8_t>(i * 7 + seed);
        return t;
    }
};

TEST_F(SettingsFile, DriveCIsTheDataFolder) {
    EXPECT_EQ(SettingsFilePath(), ProgramDataFolder() / "drive_c" / "Tovaldrin.cfg");
    EXPECT_TRUE(fs::is_directory(ProgramDataFolder() / "drive_c"));
}

TEST_F(SettingsFile, ReadByLength) {
    struct Case {
        std::size_t size;
        bool readable;
    } cases[] = {
        {0, false},
        {14399, false},
        {14400, true},
        {20000, true},
    };
    for (const auto& c : cases) {
        writeBytes(c.size, 0xAB);
        TSlotTable saved;
        EXPECT_EQ(ReadSettingsFile(saved), c.readable) << c.size;
        if (c.readable) {
            EXPECT_EQ(saved[1].Found, 0xAB);
            EXPECT_EQ(saved[48].SlotNumber, 0xAB);
        }
    }
}

TEST_F(SettingsFile, MissingReadOnlyOrAFolderIsNotRead) {
    TSlotTable saved;
    EXPECT_FALSE(ReadSettingsFile(saved));
    for (std::size_t i = 0; i < TSlotTable::ImageSize; ++i)
        ASSERT_EQ(saved.image()[i], 0);

    writeBytes(14400, 1);
    fs::permissions(SettingsFilePath(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(ReadSettingsFile(saved)) << "a read-only file counts as not openable";
    fs::permissions(SettingsFilePath(), fs::perms::owner_write, fs::perm_options::add);
    fs::remove(SettingsFilePath()); // (Windows removes no read-only file)

    fs::create_directory(SettingsFilePath());
    EXPECT_FALSE(ReadSettingsFile(saved));
}

TEST_F(SettingsFile, RoundTrip) {
    const TSlotTable live = table(3);
    const TSettingsWriteResult r = WriteSettingsFile(live);
    ASSERT_TRUE(r.Written) << r.Error;
    EXPECT_EQ(fs::file_size(SettingsFilePath()), 14400u);
    TSlotTable saved;
    ASSERT_TRUE(ReadSettingsFile(saved));
    EXPECT_EQ(std::memcmp(saved.image(), live.image(), TSlotTable::ImageSize), 0);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(WriteSettingsFile(table(1)).Written);
    const std::string before = fileContent();

    SetSettingsWriteSeam([](std::size_t written) { return written < 14400 / 2; });
    const TSettingsWriteResult r = WriteSettingsFile(table(2));
    EXPECT_FALSE(r.Written);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_EQ(r.Path, SettingsFilePath());
    EXPECT_EQ(fileContent(), before);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(SettingsFile, WritesThatCannotHappenSayWhy) {
    // A directory where the file must be.
    fs::create_directories(SettingsFilePath());
    TSettingsWriteResult r = WriteSettingsFile(table(1));
    EXPECT_FALSE(r.Written);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_TRUE(fs::is_directory(SettingsFilePath()));
    fs::remove(SettingsFilePath());

    // A read-only file is left alone.
    writeBytes(14400, 5);
    fs::permissions(SettingsFilePath(), fs::perms::owner_read);
    r = WriteSettingsFile(table(1));
    EXPECT_FALSE(r.Written);
    EXPECT_EQ(fileContent(), std::string(14400, '\x05'));
    fs::permissions(SettingsFilePath(), fs::perms::owner_all);
    fs::remove(SettingsFilePath());

    // A plain file where the drive C: folder must be.
    fs::remove_all(ProgramDataFolder());
    fs::create_directories(ProgramDataFolder());
    std::ofstream(ProgramDataFolder() / "drive_c") << "not a folder";
    r = WriteSettingsFile(table(1));
    EXPECT_FALSE(r.Written);
    EXPECT_FALSE(r.Error.empty());
}

#ifndef _WIN32

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// A save first takes away what killed saves left: plain files named
// "Tovaldrin.cfg.tmp-" and six letters or digits, of at most one image, that
// no save holds. Everything else of a like name stays.
TEST_F(SettingsFile, ASaveTakesAwayOnlyWhatKilledSavesLeft) {
    const fs::path c = DriveCFolder();
    const std::string p = "Tovaldrin.cfg.tmp-";
    struct Entry {
        std::string name;
        std::size_t size;
        bool taken;
    } files[] = {
        {p + "abc123", 10, true},
        {p + "09AZaz", 10, true}, // the ends of each range
        {p + "000000", 0, true},
        {p + "Zz9a0A", 14400, true}, // a whole image, killed before its rename
        {p + "big001", 14401, false},
        {p + "00000", 10, false},   // five
        {p + "0000000", 10, false}, // seven
        {p + "0000:0", 10, false},
        {p + "0000@0", 10, false},
        {p + "0000[0", 10, false},
        {p + "0000`0", 10, false},
        {p + "0000{0", 10, false},
        {p + "0000_0", 10, false},
        {p + "0000-0", 10, false},
        {p + "0000 0", 10, false},
        {"Tovaldrin.cfx.tmp-abc123", 10, false}, // same length, another name
        {"Tovaldrin.cfg.tmpXabc123", 10, false},
        {"xTovaldrin.cfg.tmp-abc12", 10, false},
        {"notes.txt", 10, false},
    };
    std::set<std::string> kept = {"Tovaldrin.cfg"};
    writeBytes(14400, 9);
    for (const Entry& e : files) {
        std::ofstream(c / e.name, std::ios::binary) << std::string(e.size, 'k');
        if (!e.taken)
            kept.insert(e.name);
    }
    // Of the right name, but a folder, a link, a pipe, and one a save holds.
    fs::create_directory(c / (p + "dir001"));
    std::ofstream(c / "target") << "a file a link leads to";
    fs::create_symlink(c / "target", c / (p + "link01"));
    ASSERT_EQ(::mkfifo((c / (p + "fifo01")).c_str(), 0600), 0);
    std::ofstream(c / (p + "held01")) << "a save in progress";
    const int held = ::open((c / (p + "held01")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    for (const char* name : {"dir001", "link01", "fifo01", "held01"})
        kept.insert(p + name);
    kept.insert("target");

    const TSettingsWriteResult r = WriteSettingsFile(table(4));
    ::close(held);
    ASSERT_TRUE(r.Written) << r.Error;
    EXPECT_EQ(namesIn(c), kept);
    EXPECT_EQ(fs::file_size(c / "target"), 22u) << "a link's target is left alone";
}

// While the image is written, its temporary is locked against other saves'
// sweeps; the seam is asked after each half.
TEST_F(SettingsFile, TheTemporaryIsHeldWhileTheImageIsWritten) {
    std::vector<std::size_t> asked;
    std::vector<bool> lockedOut;
    SetSettingsWriteSeam([&](std::size_t written) {
        asked.push_back(written);
        for (const auto& e : fs::directory_iterator(DriveCFolder())) {
            const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
            lockedOut.push_back(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
                                errno == EWOULDBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        return true;
    });
    const TSettingsWriteResult r = WriteSettingsFile(table(5));
    ASSERT_TRUE(r.Written) << r.Error;
    EXPECT_EQ(asked, (std::vector<std::size_t>{7200, 14400}));
    EXPECT_EQ(lockedOut, (std::vector<bool>{true, true})) << "one temporary, locked, each time";
}

// A disk that takes only part of the file (here a file size limit): the save
// says so, the old file stays, no temporary is left.
TEST_F(SettingsFile, ADiskThatTakesOnlyPartOfTheFile) {
    ASSERT_TRUE(WriteSettingsFile(table(1)).Written);
    const std::string before = fileContent();
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    small.rlim_cur = 14399; // the first half goes whole, the second all but its last byte
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const TSettingsWriteResult r = WriteSettingsFile(table(2));
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(r.Written);
    EXPECT_NE(r.Error.find("write failed"), std::string::npos) << r.Error;
    EXPECT_EQ(fileContent(), before);
    EXPECT_TRUE(strayFiles().empty());
}

// A save writes through a chain of links to the file at its end; a chain of
// 40 links or more counts as a loop, and the save refuses it.
TEST_F(SettingsFile, AChainOfLinksUpToTheLimit) {
    for (int links : {1, 39, 40}) {
        SCOPED_TRACE(links);
        fs::remove_all(DriveCFolder());
        const fs::path c = DriveCFolder();
        // Tovaldrin.cfg -> l1 -> ... -> real.cfg: links - 1 links after the first.
        fs::path next = c / "real.cfg";
        for (int i = links - 1; i >= 1; --i) {
            const fs::path link = c / ("l" + std::to_string(i));
            fs::create_symlink(next.filename(), link);
            next = link;
        }
        fs::create_symlink(next.filename(), SettingsFilePath());
        const TSettingsWriteResult r = WriteSettingsFile(table(6));
        EXPECT_EQ(r.Written, links < 40) << r.Error;
        EXPECT_EQ(fs::exists(c / "real.cfg"), links < 40);
        EXPECT_TRUE(fs::is_symlink(SettingsFilePath())) << "the link stays";
    }
}

// A settings file that can be read but not opened for writing (here a
// program's image while it runs, which not even root may write) is not read.
TEST_F(SettingsFile, AFileThatCannotBeOpenedForWritingIsNotRead) {
    const fs::path program = "/bin/sleep";
    ASSERT_TRUE(fs::exists(program));
    fs::copy_file(program, SettingsFilePath());
    ASSERT_GE(fs::file_size(SettingsFilePath()), 14400u);
    fs::permissions(SettingsFilePath(), fs::perms::owner_all);
    const std::string path = SettingsFilePath().string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // Wait until the child runs the image (its exe link names it).
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
        std::error_code ec;
        running =
            fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == SettingsFilePath();
        if (!running)
            ::usleep(10000);
    }
    TSlotTable saved;
    const bool read = ReadSettingsFile(saved);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(running);
    EXPECT_FALSE(read);
    EXPECT_TRUE(ReadSettingsFile(saved)) << "once it is free again, it is read";
}

#endif

} // namespace
