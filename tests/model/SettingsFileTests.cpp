#include "model/SettingsFile.h"

#include "model/DriveC.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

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
    struct Case { std::size_t size; bool readable; } cases[] = {
        {0, false}, {14399, false}, {14400, true}, {20000, true},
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

} // namespace
