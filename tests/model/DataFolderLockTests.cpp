// The data folder's lock, in one process: two opens of the lock file exclude
// each other there as two copies of the program do. Real files in the
// scratch home.

#include "model/DataFolderLock.h"

#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using TState = TDataFolderLock::TState;

long long ownPid() {
#ifdef _WIN32
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

std::string text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A lock file of its own for each test.
fs::path lockFile(const std::string& name) {
    const fs::path folder = ScratchDataHome() / "locks" / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    return folder / "WinTovaldrin.lock";
}

} // namespace

// Taken, the file names this process; a second try is refused and names the
// holder; once let go, the next try takes it, whatever the file still says.
TEST(DataFolderLock, OneHolderAtATimeAndNoneOnceLetGo) {
    const fs::path file = lockFile("one-holder");
    auto first = std::make_unique<TDataFolderLock>(file); // the folder is made
    ASSERT_EQ(first->State(), TState::Taken) << first->Error();
    EXPECT_EQ(text(file), std::to_string(ownPid()) + "\n");

    const TDataFolderLock second(file);
    EXPECT_EQ(second.State(), TState::Held);
    EXPECT_EQ(second.HolderPid(), ownPid());
    EXPECT_EQ(text(file), std::to_string(ownPid()) + "\n") << "the refused try wrote nothing";

    first.reset();
    EXPECT_TRUE(fs::exists(file)) << "the file stays";
    write(file, "99999999\n"); // a holder that has ended
    const TDataFolderLock third(file);
    EXPECT_EQ(third.State(), TState::Taken) << third.Error();
    EXPECT_EQ(text(file), std::to_string(ownPid()) + "\n");
}

// A holder whose number the file does not give, or gives for no running
// process: refused all the same, the holder not known.
TEST(DataFolderLock, AHolderThatTheFileDoesNotNameIsStillAHolder) {
    const fs::path file = lockFile("unnamed-holder");
    const TDataFolderLock holder(file);
    ASSERT_EQ(holder.State(), TState::Taken) << holder.Error();
    for (const std::string& said :
         {std::string(), std::string("ready\n"), std::string("99999999\n")}) {
        SCOPED_TRACE(said);
        write(file, said);
        const TDataFolderLock refused(file);
        EXPECT_EQ(refused.State(), TState::Held);
        EXPECT_EQ(refused.HolderPid(), 0);
    }
}

// A lock file that may not be written still locks; one that cannot be had
// at all is told, not taken for a holder.
TEST(DataFolderLock, AReadOnlyFileStillLocksAndANonFileIsTold) {
    const fs::path readOnly = lockFile("read-only");
    fs::create_directories(readOnly.parent_path());
    write(readOnly, "");
    fs::permissions(readOnly,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        const TDataFolderLock holder(readOnly);
        EXPECT_EQ(holder.State(), TState::Taken) << holder.Error();
        EXPECT_EQ(TDataFolderLock(readOnly).State(), TState::Held);
    }
    fs::permissions(readOnly, fs::perms::owner_all);

    const fs::path underAFile = lockFile("under-a-file");
    fs::create_directories(underAFile.parent_path().parent_path());
    write(underAFile.parent_path(), "a file where the data folder should be");
    const TDataFolderLock noFolder(underAFile);
    EXPECT_EQ(noFolder.State(), TState::Untried);
    EXPECT_NE(noFolder.Error().find("cannot open"), std::string::npos) << noFolder.Error();

    const fs::path folderInItsPlace = lockFile("folder-in-its-place");
    fs::create_directories(folderInItsPlace);
    const TDataFolderLock folder(folderInItsPlace);
    EXPECT_EQ(folder.State(), TState::Untried);
    EXPECT_FALSE(folder.Error().empty());
}

#ifndef _WIN32
// Not through a symbolic link: what it leads to is neither locked nor
// rewritten.
TEST(DataFolderLock, NotThroughASymbolicLink) {
    const fs::path file = lockFile("link");
    fs::create_directories(file.parent_path());
    const fs::path target = file.parent_path() / "document";
    write(target, "kept");
    fs::create_symlink(target, file);
    const TDataFolderLock lock(file);
    EXPECT_EQ(lock.State(), TState::Untried);
    EXPECT_EQ(text(target), "kept");
}
#endif

TEST(DataFolderLock, HolderPidFromText) {
    const struct {
        const char* text;
        long long pid;
    } cases[] = {
        {"1234\n", 1234},
        {"0042\n", 42},
        {"4294967295\n", 4294967295LL},
        {"", 0},
        {"\n", 0},
        {"1234", 0},
        {"12a4\n", 0},
        {"-12\n", 0},
        {" 12\n", 0},
        {"12\n\n", 0},
        {"12345678901\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HolderPidFromText(c.text), c.pid) << '"' << c.text << '"';
}
