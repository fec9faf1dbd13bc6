#pragma once
// What the data folder's lock asks of the system, one file per platform
// (DataFolderLockPosix.cpp, DataFolderLockWin.cpp). Only DataFolderLock.cpp
// includes this.

#include "model/DataFolderLock.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace DataFolderLockBackend {

struct TTry {
    TDataFolderLock::TState State = TDataFolderLock::TState::Untried;
    std::intptr_t Handle = -1; // when Taken: what holds the lock
    std::string Error;         // when Untried
};

// One try, without waiting: opens the file (made where missing), takes its
// lock and, when taken and the file may be written, replaces its text with
// this process's number. A refused try keeps nothing open.
TTry TryLock(const std::filesystem::path& file);
// Lets the lock go.
void Release(std::intptr_t handle);
// Whether a process with this number runs now.
bool ProcessRuns(long long pid);

} // namespace DataFolderLockBackend
