/*
 * Ties the data folder's lock to an object's life: the constructor takes it through the platform
 * backend, the destructor releases it. When the lock is refused, the same file's text is parsed
 * for the holder's number, which counts only if that process runs.
 */
#include "model/DataFolderLock.h"

#include "model/DataFolderLockBackend.h"
#include "model/DriveC.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A process number and a newline; anything longer is not one.
    std::string text(32, '\0');
    // A short read sets the stream's fail state, but gcount() still gives the bytes read; a file
    // that didn't open yields empty text.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

TDataFolderLock::TDataFolderLock(const fs::path& file) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(250);
    for (;;) {
        DataFolderLockBackend::TTry attempt = DataFolderLockBackend::TryLock(file);
        state_ = attempt.State;
        // Untried leaves here too, so only a held lock is tried again.
        if (state_ != TState::Held) {
            handle_ = attempt.Handle;
            error_ = std::move(attempt.Error);
            return;
        }
        // The text may still be a former holder's, hence the check that the process runs.
        const long long pid = HolderPidFromText(fileText(file));
        if (pid > 0 && DataFolderLockBackend::ProcessRuns(pid)) {
            holder_ = pid;
            return;
        }
        // Past the deadline the state stays Held with holder_ 0.
        if (Clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TDataFolderLock::~TDataFolderLock() {
    if (state_ == TState::Taken)
        DataFolderLockBackend::Release(handle_);
}

fs::path DataFolderLockPath() {
    return ProgramDataFolder() / "WinTovaldrin.lock";
}

long long HolderPidFromText(const std::string& text) {
    // At most ten digits: every process number of both systems, and no overflow.
    if (text.size() < 2 || text.size() > 11 || text.back() != '\n')
        return 0;
    long long pid = 0;
    // Stops before the newline: "1234\n" goes 1, 12, 123, 1234.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}
