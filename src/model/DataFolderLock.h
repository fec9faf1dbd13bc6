#pragma once
// One copy of the program per data folder. At start the program takes an
// exclusive lock on the file WinTovaldrin.lock in its data folder and keeps it
// for the whole run; a second copy on the same folder finds it taken and ends
// before it reads the settings file, links a port or opens one.
//
// The lock belongs to an open descriptor (POSIX: flock; Windows: a byte range
// locked with LockFileEx), so the system lets it go when the process ends,
// however it ends: a copy killed with SIGKILL leaves the file but no lock, and
// the next copy takes it again. The file's text is the holder's process
// number and a newline, for the second copy's message; nothing else reads it.

#include <cstdint>
#include <filesystem>
#include <string>

class TDataFolderLock {
public:
    enum class TState {
        Taken,   // this process holds the folder
        Held,    // another process holds it
        Untried, // the lock file cannot be opened or locked; Error() says why
    };

    // Tries to take the lock of file, making its folder where missing. A
    // refused try is repeated for at most a quarter of a second while the
    // holder is not known: a copy that has just taken the lock writes its
    // number a moment later, and one that has just ended lets it go.
    explicit TDataFolderLock(const std::filesystem::path& file);
    // Lets the lock go; the file stays.
    ~TDataFolderLock();
    TDataFolderLock(const TDataFolderLock&) = delete;
    TDataFolderLock& operator=(const TDataFolderLock&) = delete;

    TState State() const { return state_; }
    // When Held: the holder's process number; 0 when it is not known.
    long long HolderPid() const { return holder_; }
    // When Untried: what failed, in the system's words.
    const std::string& Error() const { return error_; }

private:
    TState state_ = TState::Untried;
    long long holder_ = 0;
    std::string error_;
    std::intptr_t handle_ = -1; // the descriptor or handle that holds the lock
};

// The lock file of the program's data folder: <data folder>/WinTovaldrin.lock.
std::filesystem::path DataFolderLockPath();

// The process number in a lock file's text ("1234\n"); 0 for anything else.
long long HolderPidFromText(const std::string& text);
