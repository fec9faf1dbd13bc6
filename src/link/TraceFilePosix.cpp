#include "link/TraceFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LinkRefused = "it is a symbolic link, and the trace follows none; give the "
                                "file it leads to, or a new name";
const char* const NoReader = "no program reads the FIFO; start its reader first";

// Why an existing name is refused before it is opened; nullptr: it may be.
const char* refusal(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return LinkRefused;
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return "it is neither a regular file nor a FIFO";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    return nullptr;
}

// An empty file, or one that begins as every trace does.
bool replaceable(int fd) {
    char start[TraceHeadingStart.size()];
    const ssize_t n = ::pread(fd, start, sizeof start, 0);
    return n == 0 || (n == static_cast<ssize_t>(sizeof start) &&
                      std::string_view(start, sizeof start) == TraceHeadingStart);
}

} // namespace

TTraceFile::~TTraceFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TTraceFile::Open(const std::string& path, std::string* error) {
    const auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (path == "-") {
        // Shared with whoever else holds standard output, so left blocking;
        // Write only writes what the descriptor has room for.
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        blocking_ = true;
        return fd_ >= 0 || fail(std::string("standard output: ") + std::strerror(errno));
    }
    constexpr int Flags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // The name is looked at, then opened without following a link, and the
    // file opened must be the one looked at. A name that changes in between
    // is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat seen {};
        if (::lstat(path.c_str(), &seen) != 0) {
            if (errno != ENOENT)
                return fail(std::strerror(errno));
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | Flags, 0666);
            if (fd_ >= 0)
                return true;
            if (errno == EEXIST)
                continue;
            return fail(std::strerror(errno));
        }
        if (const char* why = refusal(seen))
            return fail(why);
        const bool regular = S_ISREG(seen.st_mode);
        // A regular file is read too, to see that it is a trace. A FIFO
        // opened for writing without blocking fails at once (ENXIO) when
        // nobody reads it.
        const int fd = ::open(path.c_str(), (regular ? O_RDWR : O_WRONLY) | Flags);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            if (errno == ELOOP)
                return fail(LinkRefused);
            if (errno == ENXIO)
                return fail(NoReader);
            return fail(std::strerror(errno));
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || held.st_dev != seen.st_dev || held.st_ino != seen.st_ino) {
            ::close(fd);
            continue;
        }
        if (regular && !replaceable(fd)) {
            ::close(fd);
            return fail("it is not a wire trace; only an empty file or an earlier trace (a file "
                        "that begins with \"" +
                        std::string(TraceHeadingStart) + "\") is written over; give a new name");
        }
        if (regular && ::ftruncate(fd, 0) != 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return fail(why);
        }
        fd_ = fd;
        return true;
    }
    return fail("it changed each time it was opened");
}

long TTraceFile::Write(const char* bytes, std::size_t n, std::chrono::milliseconds wait,
                       std::string* error) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready < 0 && errno != EINTR) {
        *error = std::strerror(errno);
        return -1;
    }
    if (ready <= 0)
        return 0;
    // A blocking pipe that has room takes PIPE_BUF bytes at once; more could
    // wait for its reader.
    const ssize_t written = ::write(fd_, bytes, blocking_ ? std::min<std::size_t>(n, PIPE_BUF) : n);
    if (written >= 0)
        return static_cast<long>(written);
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    *error = std::strerror(errno);
    return -1;
}

void TTraceFile::PrepareWriterThread() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}
