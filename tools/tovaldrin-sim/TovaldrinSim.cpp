#include "TovaldrinSim.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace tovaldrin_sim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void raiseErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int baudOf(speed_t s) {
    switch (s) {
    case B50:
        return 50;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

// Ten bits a byte: start, eight data, stop.
Clock::duration byteTime(int baud) {
    if (baud <= 0)
        baud = 1200;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(10'000'000'000LL / baud));
}

std::string hex2(std::uint8_t b) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}

std::string charOrHex(std::uint8_t b) {
    if (b > 0x20 && b < 0x7F)
        return std::string(1, static_cast<char>(b));
    return "0x" + hex2(b);
}

std::string hexList(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
        if (!s.empty())
            s += ' ';
        s += hex2(bytes[i]);
    }
    return s;
}

std::mutex allFaultsMutex;
std::vector<std::string> allFaults;

std::string millis(Clock::duration d) {
    char s[32];
    std::snprintf(s, sizeof s, "%.2f",
                  std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0);
    return s;
}

bool isDevice(int fd, dev_t device) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

// Every descriptor of this process open on the device; live ones (whose tty
// still answers) first, then hung-up ones.
int scanDescriptors(dev_t device) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int live = -1, hungUp = -1;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || n == own)
            continue;
        const int fd = static_cast<int>(n);
        if (!isDevice(fd, device))
            continue;
        termios t{};
        if (::tcgetattr(fd, &t) == 0) {
            live = fd;
            break;
        }
        hungUp = fd;
    }
    ::closedir(dir);
    return live >= 0 ? live : hungUp;
}

void setRaw1200(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        raiseErrno("tcgetattr");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B1200);
    ::cfsetospeed(&t, B1200);
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        raiseErrno("tcsetattr");
}

// The program's end of a wired line, seen through this process's own
// descriptors of it: the program's port, or the lock it takes on the device.
// Nothing here opens the device, so the program's close stays the last one
// (the one the driver drains and hangs up on).
class ProgramEndWatch {
public:
    explicit ProgramEndWatch(dev_t device) : device_(device) {}

    struct Look {
        bool held = false;   // some descriptor of this process is open on it
        bool hungUp = false; // held, but the device no longer answers (it went away)
        int speed = 0;       // baud: the last seen while it answered, 0 before any
        bool exclusive = false;
    };

    Look look() {
        std::lock_guard lock(m_);
        const auto now = Clock::now();
        bool answers = fd_ >= 0 && isDevice(fd_, device_) && readFrom(fd_);
        // A new descriptor (a port opened again, an adapter plugged back) is
        // looked for at most every 100 ms: a scan costs a call per
        // descriptor of the process, and an emulated processor makes each
        // call dear. A port that writes is seen at once: its bytes come
        // with a look of their own.
        if (!answers && now - scannedAt_ >= std::chrono::milliseconds(100)) {
            scannedAt_ = now;
            fd_ = scanDescriptors(device_);
            answers = fd_ >= 0 && readFrom(fd_);
        }
        Look l;
        l.held = fd_ >= 0 && isDevice(fd_, device_);
        l.hungUp = l.held && !answers;
        l.speed = speed_;
        l.exclusive = answers && exclusive_;
        return l;
    }

private:
    // Reads the speed and the exclusive flag; the descriptor checked again
    // after, so that a number the program closed and reused meanwhile counts
    // for nothing.
    bool readFrom(int fd) {
        termios t{};
        int excl = 0;
        if (::tcgetattr(fd, &t) != 0 || ::ioctl(fd, TIOCGEXCL, &excl) != 0 ||
            !isDevice(fd, device_))
            return false;
        speed_ = baudOf(::cfgetospeed(&t));
        exclusive_ = excl != 0;
        return true;
    }

    std::mutex m_;
    const dev_t device_;
    int fd_ = -1;
    int speed_ = 0;
    bool exclusive_ = false;
    Clock::time_point scannedAt_{};
};

} // namespace

int heldDescriptor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    return scanDescriptors(st.st_rdev);
}

std::vector<std::string> takeLineFaults() {
    std::lock_guard lock(allFaultsMutex);
    std::vector<std::string> taken;
    taken.swap(allFaults);
    return taken;
}

// ---------------------------------------------------------------------------

struct SimReceiver::Impl {
    enum class Mode { Idle, Message, LoaderWaitSpeed, LoaderNotReady, LoaderImage, LoaderReply };

    int master = -1; // the receiver's end: a pseudo-terminal's master or a wired line's far device
    int slaveHold = -1; // the receiver's own hold on the slave (pseudo-terminals only)
    std::unique_ptr<ProgramEndWatch> programEnd; // wired lines only
    int wake[2] = {-1, -1};
    std::string path;

    mutable std::mutex m;
    ReceiverConfig cfg;
    bool cfgChanged = true;
    Bytes injectQueue;
    Bytes received;
    std::vector<int> speeds;
    std::vector<Clock::time_point> receivedAt;
    Bytes sentBytes;
    std::vector<Clock::time_point> sentAt;
    std::vector<std::chrono::nanoseconds> lateness;
    std::atomic<bool> adapterLowLatency{false};
    Clock::time_point adapterRelease; // when the bytes held in the adapter go to the PC
    int parameterRequests = 0;
    int resets = 0;
    int settingsWrites = 0;
    std::vector<Bytes> messages;
    int abandoned = 0;
    int acksSent = 0;
    LoaderRecord loader;
    bool unplugged = false;
    std::vector<std::string> lineFaults;
    std::vector<std::string> lineUnjudged;

    std::thread worker;
    std::atomic<bool> stopping{false};

    // Worker-only state.
    ReceiverConfig c; // the worker's copy of cfg
    std::mt19937 noiseGen{1};
    Mode mode = Mode::Idle;
    Bytes message;
    Clock::time_point lastMessageByte;
    Clock::time_point loaderEntered;
    int faultHitsLeft = 0;
    std::uint8_t pendingByte = 0;
    bool pendingPoisoned = false;
    Clock::time_point rxFree;
    Clock::time_point txFree;
    // The line model: when the program's last byte is off the line, and what
    // the line looked like at the last look.
    Clock::time_point lineEnd;
    std::uint8_t lastByte = 0;
    int lastByteSpeed = 0;
    bool watched = false;
    Clock::time_point watchedAt;
    int watchedSpeed = 0;
    bool watchedExclusive = false;
    // Wired lines: the first look that found the port closed (after it had
    // been held) and nothing left to read at the receiver's end.
    bool closedSinceHeld = false;
    std::optional<Clock::time_point> quietAfterClose;
    bool closeFaulted = false; // a fault for bytes after this close is recorded

    ~Impl() {
        closeAll();
        for (int& fd : wake)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }

    void closeAll() {
        if (master >= 0)
            ::close(master);
        if (slaveHold >= 0)
            ::close(slaveHold);
        master = slaveHold = -1;
    }

    void notify() {
        const char x = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &x, 1);
    }

    void drainWake() {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
    }

    // The program's side of the line now: the speed it has set, whether it
    // holds the line, and whether the device hung up under it (wired lines:
    // an adapter pulled).
    struct LineNow {
        int speed = 0;
        bool exclusive = false;
        bool hungUp = false;
    };

    LineNow lineNow() const {
        LineNow now;
        if (programEnd) {
            const ProgramEndWatch::Look l = programEnd->look();
            now.speed = l.speed;
            now.exclusive = l.exclusive;
            now.hungUp = l.hungUp;
            return now;
        }
        termios t{};
        if (master >= 0 && ::tcgetattr(master, &t) == 0)
            now.speed = baudOf(::cfgetospeed(&t));
        int excl = 0;
        now.exclusive = slaveHold >= 0 && ::ioctl(slaveHold, TIOCGEXCL, &excl) == 0 && excl != 0;
        return now;
    }

    int speedNow() const { return lineNow().speed; }
    bool exclusiveNow() const { return lineNow().exclusive; }

    int waitingAtReceiver() const {
        int waiting = 0;
        return master >= 0 && ::ioctl(master, FIONREAD, &waiting) == 0 ? waiting : 0;
    }

    void lineFault(const std::string& what, Clock::duration early) {
        const std::string text = path + ": " + what + " " + millis(early) +
                                 " ms before the last byte (0x" + hex2(lastByte) +
                                 ") was off the line at " + std::to_string(lastByteSpeed) + " baud";
        {
            std::lock_guard lock(m);
            lineFaults.push_back(text);
        }
        {
            std::lock_guard lock(allFaultsMutex);
            allFaults.push_back(text);
        }
        event("line fault: " + text);
    }

    // Looks at the line's speed and exclusive hold. A change seen while a
    // byte is still on the line, by more than the slack, is a fault: the
    // change came at the latest now.
    void watchLine() {
        if (!c.lineModel)
            return;
        const auto now = Clock::now();
        const LineNow line = lineNow();
        const int speed = line.speed;
        const bool exclusive = line.exclusive;
        const bool closed = watched && watchedExclusive && !exclusive && !line.hungUp;
        std::string change;
        if (line.hungUp) {
            // The device went away under the program (an adapter pulled): what
            // was on the line is lost, and no fault of the program's.
            lineEnd = {};
        } else if (watched && speed != watchedSpeed) {
            change = "the speed went from " + std::to_string(watchedSpeed) + " to " +
                     std::to_string(speed) + " baud";
        } else if (closed) {
            change = "the port closed";
        }
        if (!change.empty()) {
            // The change came after the last look and at the latest now.
            if (now + c.lineSlack < lineEnd) {
                lineFault(change, lineEnd - now);
            } else if (watchedAt + c.lineSlack < lineEnd) {
                // Looked too late to tell whether the byte was still on.
                std::lock_guard lock(m);
                lineUnjudged.push_back(path + ": " + change + " between " + millis(lineEnd - now) +
                                       " and " + millis(lineEnd - watchedAt) +
                                       " ms before the last byte was off the line");
            }
        }
        if (programEnd) {
            // What comes after the close was still in the program's driver
            // when it closed: from the first look that finds the port closed
            // and nothing on its way in, any byte read is such a byte.
            if (exclusive || line.hungUp) {
                closedSinceHeld = false;
                closeFaulted = false;
                quietAfterClose.reset();
            } else if (closed) {
                closedSinceHeld = true;
            }
            if (closedSinceHeld && !quietAfterClose && waitingAtReceiver() == 0)
                quietAfterClose = now;
        }
        watched = true;
        watchedAt = now;
        watchedSpeed = speed;
        watchedExclusive = exclusive;
    }

    // Wired lines: the program's end is looked at every 10 ms while it is
    // held, so that its close is seen before the bytes it left in its
    // driver come, and every 100 ms otherwise.
    std::chrono::milliseconds wiredLookInterval() const {
        return std::chrono::milliseconds(watched && watchedExclusive ? 10 : 100);
    }
    bool wiredLookDue() const {
        return programEnd && c.lineModel &&
               (!watched || Clock::now() - watchedAt >= wiredLookInterval());
    }

    // The entry byte's time on the line at 1200 baud, less what the line
    // model forgives for the receiver's own lateness in reading it.
    Clock::duration entryByteTime() const {
        const Clock::duration slack =
            c.lineModel ? Clock::duration(c.lineSlack) : Clock::duration::zero();
        return std::max(byteTime(1200) - slack, Clock::duration::zero());
    }

    bool lineBusy() const { return c.lineModel && Clock::now() < lineEnd; }
    // A look is due while a byte is on the line, and once more after the
    // last look that saw one there: a receiver held from the processor past
    // the byte's end still sees what changed meanwhile.
    bool lineWatchDue() const {
        return c.lineModel && (lineBusy() || (watched && watchedAt < lineEnd));
    }

    void event(const std::string& text) {
        if (c.onEvent)
            c.onEvent(text);
    }

    void pullConfig() {
        std::lock_guard lock(m);
        if (cfgChanged) {
            c = cfg;
            noiseGen.seed(c.noiseSeed);
            cfgChanged = false;
        }
    }

    // Sleeps until t, or less when the receiver is stopping. False then.
    bool sleepUntil(Clock::time_point t) {
        for (;;) {
            if (stopping)
                return false;
            const auto now = Clock::now();
            if (now >= t)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(t - now);
            timespec ts{static_cast<time_t>(left.count() / 1'000'000'000),
                        static_cast<long>(left.count() % 1'000'000'000)};
            pollfd p{wake[0], POLLIN, 0};
            if (::ppoll(&p, 1, &ts, nullptr) > 0)
                drainWake(); // an inject or a stop; the main loop sees either
        }
    }

    // Reaches t on time: sleeps until spinBeforeDue before it, then spins.
    bool reachExactly(Clock::time_point t) {
        if (c.spinBeforeDue.count() > 0 && !sleepUntil(t - c.spinBeforeDue))
            return false;
        if (c.spinBeforeDue.count() <= 0)
            return sleepUntil(t);
        while (Clock::now() < t) {
            if (stopping)
                return false;
        }
        return true;
    }

    bool writeAll(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            if (stopping)
                return false;
            const ssize_t w = ::write(master, data, n);
            if (w > 0) {
                const auto now = Clock::now();
                {
                    std::lock_guard lock(m);
                    sentBytes.insert(sentBytes.end(), data, data + w);
                    sentAt.insert(sentAt.end(), static_cast<std::size_t>(w), now);
                }
                data += w;
                n -= static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EAGAIN) {
                // The program's input queue is full: wait for room.
                pollfd p[2] = {{master, POLLOUT, 0}, {wake[0], POLLIN, 0}};
                ::poll(p, 2, 100);
                if (p[1].revents & POLLIN)
                    drainWake();
                continue;
            }
            return false;
        }
        return true;
    }

    // Sends bytes as the receiver, paced when asked. Silent receivers send nothing.
    // With pacing, a reply (replyTo: when the byte it answers was wholly in)
    // begins then, or once the line is free, and the bytes follow each other
    // on the line's own clock: the worker's wake-up delays never stretch it.
    bool send(const Bytes& bytes, std::optional<Clock::time_point> replyTo = std::nullopt) {
        if (c.silent || bytes.empty())
            return true;
        const Clock::duration hold = c.adapterLatency.count() <= 0 ? Clock::duration{}
                                     : adapterLowLatency
                                         ? Clock::duration{std::chrono::milliseconds(1)}
                                         : Clock::duration{c.adapterLatency};
        if (!c.pace && hold.count() == 0)
            return writeAll(bytes.data(), bytes.size());
        auto begin = std::max(replyTo ? *replyTo : Clock::now(), txFree);
        for (std::uint8_t b : bytes) {
            // The PC has the byte once its last bit is on the line (paced)
            // and, behind an adapter, once the adapter lets it go.
            const auto at = c.pace ? begin + byteTime(speedNow()) : Clock::now();
            auto due = at;
            if (hold.count() > 0) {
                if (at > adapterRelease)
                    adapterRelease = at + hold; // the first byte held starts the timer
                due = adapterRelease;
            }
            if (!reachExactly(due))
                return false;
            const auto late = Clock::now() - due;
            if (!writeAll(&b, 1))
                return false;
            {
                std::lock_guard lock(m);
                lateness.push_back(late);
            }
            txFree = begin = at;
        }
        return true;
    }

    bool send(std::uint8_t b, std::optional<Clock::time_point> replyTo = std::nullopt) {
        return send(Bytes{b}, replyTo);
    }

    // Waits, when pacing, until the byte that came at rxDone is wholly in.
    bool reactAfter(Clock::time_point rxDone) { return !c.pace || sleepUntil(rxDone); }

    void answerReport(Clock::time_point rxDone) {
        Bytes answer;
        std::uniform_int_distribution<int> dist(0, 255);
        for (std::size_t i = 0; i < c.noise; ++i) {
            std::uint8_t b;
            do
                b = static_cast<std::uint8_t>(dist(noiseGen));
            while (b == Ack);
            answer.push_back(b);
        }
        if (!c.noiseInstead) {
            answer.insert(answer.end(), c.leading.begin(), c.leading.end());
            answer.push_back(Ack);
            answer.insert(answer.end(), c.body.begin(), c.body.end());
        }
        const int times = c.reportTwice ? 2 : 1;
        for (int t = 0; t < times; ++t) {
            if (t > 0 && !sleepUntil(Clock::now() + c.secondReportDelay))
                return;
            std::size_t pos = 0;
            for (std::size_t piece = 0; pos < answer.size(); ++piece) {
                std::size_t n = answer.size() - pos;
                if (piece < c.chunks.size())
                    n = std::min(n, std::max<std::size_t>(c.chunks[piece], 1));
                if (piece > 0 && !sleepUntil(Clock::now() + c.chunkGap))
                    return;
                const auto replyTo = t == 0 && piece == 0 ? std::optional(rxDone) : std::nullopt;
                if (!send(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(pos),
                                answer.begin() + static_cast<std::ptrdiff_t>(pos + n)),
                          replyTo))
                    return;
                pos += n;
            }
        }
        if (c.silent)
            event("parameter request not answered (silent)");
        else
            event("parameter request answered (" + std::to_string(answer.size()) + " bytes" +
                  (c.noiseInstead ? ", noise only" : "") + (c.reportTwice ? ", twice" : "") + ")");
    }

    void ackMessageByte(Clock::time_point rxDone) {
        if (c.silent)
            return;
        if (send(Ack, rxDone)) {
            std::lock_guard lock(m);
            ++acksSent;
        }
    }

    void abandonMessage() {
        {
            std::lock_guard lock(m);
            ++abandoned;
        }
        event("settings message abandoned after " + std::to_string(message.size()) + " bytes");
        message.clear();
        mode = Mode::Idle;
    }

    void leaveLoader(const std::string& why) {
        LoaderRecord r;
        {
            std::lock_guard lock(m);
            loader.active = false;
            r = loader;
        }
        mode = Mode::Idle;
        event("loader left (" + why + "): " + std::to_string(r.accepted.size()) +
              " bytes accepted, " + std::to_string(r.naks) + " NAKs, " + std::to_string(r.badAcks) +
              " bad ACKs, " + std::to_string(r.strays) + " stray bytes");
    }

    void countStray() {
        std::lock_guard lock(m);
        ++loader.strays;
    }

    void handleIdle(std::uint8_t b, int speed, Clock::time_point rxDone, Bytes& other) {
        switch (b) {
        case ParameterRequest: {
            std::lock_guard lock(m);
            ++parameterRequests;
        }
            answerReport(rxDone);
            return;
        case SettingsWrite: {
            std::lock_guard lock(m);
            ++settingsWrites;
        }
            mode = Mode::Message;
            message.clear();
            lastMessageByte = Clock::now();
            ackMessageByte(rxDone);
            return;
        case Reset: {
            std::lock_guard lock(m);
            ++resets;
        }
            event("reset");
            return;
        case LoaderEntry: {
            std::lock_guard lock(m);
            LoaderRecord r;
            r.entries = loader.entries + 1;
            r.entrySpeed = speed;
            r.entryCutShort = speed != 1200;
            r.active = true;
            loader = std::move(r);
        }
            mode = Mode::LoaderWaitSpeed;
            loaderEntered = Clock::now();
            faultHitsLeft = c.loaderFaultRepeat;
            event("loader entry at " + std::to_string(speed) + " baud");
            return;
        default:
            other.push_back(b);
        }
    }

    void handleMessageByte(std::uint8_t b, Clock::time_point rxDone) {
        message.push_back(b);
        lastMessageByte = Clock::now();
        const bool acks =
            c.stopAckAfter < 0 || message.size() <= static_cast<std::size_t>(c.stopAckAfter);
        if (acks) {
            ackMessageByte(rxDone);
        } else if (message.size() == static_cast<std::size_t>(c.stopAckAfter) + 1) {
            event("stopped acknowledging after " + std::to_string(c.stopAckAfter) +
                  " message bytes");
        }
        if (message.size() == SettingsMessageSize) {
            {
                std::lock_guard lock(m);
                messages.push_back(message);
            }
            keepSettings();
            event("settings " + describeSettings(message));
            message.clear();
            mode = Mode::Idle;
        }
    }

    // A receiver keeps the settings it was sent and reports them at the next
    // request. Message bytes 9 to 23 are laid out as the report's body; the
    // body's firmware version (the message sends 0x00 there) stays its own.
    void keepSettings() {
        constexpr std::size_t settingsAt = 8; // the message's first byte after 0xFE
        constexpr std::size_t versionAt = 10; // the body's firmware version
        for (std::size_t i = 0; i < ReportBodySize; ++i)
            if (i != versionAt)
                c.body[i] = message[settingsAt + i];
        // A configuration set meanwhile comes with the next byte, and wins.
        std::lock_guard lock(m);
        if (!cfgChanged)
            cfg.body = c.body;
    }

    void handleImageByte(std::uint8_t b, Clock::time_point rxDone) {
        std::size_t position;
        {
            std::lock_guard lock(m);
            position = loader.accepted.size();
        }
        LoaderFault fault = LoaderFault::None;
        if (c.loaderFault != LoaderFault::None && c.loaderFault != LoaderFault::NeverReady &&
            position == c.loaderFaultAt && faultHitsLeft > 0) {
            fault = c.loaderFault;
            --faultHitsLeft;
        }
        pendingByte = b;
        pendingPoisoned = fault != LoaderFault::None;
        mode = Mode::LoaderReply;
        switch (fault) {
        case LoaderFault::WrongEcho:
            send(static_cast<std::uint8_t>(b ^ 0xFF), rxDone);
            break;
        case LoaderFault::DropEcho:
            break;
        case LoaderFault::LateEcho: {
            if (!reactAfter(rxDone) || !sleepUntil(Clock::now() + c.lateEchoDelay))
                return;
            // Late but true: an ACK is wrong only when it came before the echo.
            pendingPoisoned = waitingAtReceiver() > 0;
            send(b);
            break;
        }
        default:
            pendingPoisoned = false;
            send(b, rxDone);
        }
        if (fault != LoaderFault::None)
            event("loader fault at byte " + std::to_string(position));
    }

    void handleLoaderReply(std::uint8_t b) {
        if (b == Ack) {
            std::lock_guard lock(m);
            loader.accepted.push_back(pendingByte);
            if (pendingPoisoned)
                ++loader.badAcks;
            mode = Mode::LoaderImage;
        } else if (b == Nak) {
            std::size_t had;
            {
                std::lock_guard lock(m);
                had = loader.accepted.size();
                loader.accepted.clear();
                ++loader.naks;
            }
            mode = Mode::LoaderImage;
            event("loader NAK at byte " + std::to_string(had) + ", image restarts");
        } else {
            countStray();
        }
    }

    // Timers and the line speed, between bytes.
    void tick() {
        const auto now = Clock::now();
        if (mode == Mode::Message && now - lastMessageByte > c.messageTimeout) {
            abandonMessage();
            return;
        }
        if (mode == Mode::LoaderWaitSpeed) {
            const int speed = speedNow();
            if (speed == 115200) {
                bool ready = false;
                {
                    std::lock_guard lock(m);
                    if (now - loaderEntered < entryByteTime())
                        loader.entryCutShort = true;
                    ready = c.loaderFault != LoaderFault::NeverReady && !c.silent;
                }
                if (!ready) {
                    mode = Mode::LoaderNotReady;
                    event("loader at 115200 baud, not ready");
                    return;
                }
                if (!send(LoaderReady))
                    return;
                {
                    std::lock_guard lock(m);
                    loader.ready = true;
                }
                mode = Mode::LoaderImage;
                event("loader ready at 115200 baud (sent U)");
            } else if (speed != 1200 && speed != 0 && now - loaderEntered < entryByteTime()) {
                std::lock_guard lock(m);
                loader.entryCutShort = true;
            } else if (now - loaderEntered > c.loaderReadyTimeout) {
                {
                    std::lock_guard lock(m);
                    loader.gaveUp = true;
                }
                leaveLoader("line not at 115200 baud in time");
            }
            return;
        }
        if (mode == Mode::LoaderNotReady || mode == Mode::LoaderImage ||
            mode == Mode::LoaderReply) {
            const int speed = speedNow();
            if (speed != 115200 && speed != 0)
                leaveLoader("line back at " + std::to_string(speed) + " baud");
        }
    }

    int pollTimeoutMs() const {
        switch (mode) {
        case Mode::Idle:
            return -1;
        case Mode::Message: {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                lastMessageByte + c.messageTimeout - Clock::now());
            return static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
        }
        default:
            return 1; // the loader watches the line speed
        }
    }

    void run() {
#ifdef __linux__
        // Paced bytes are a byte time apart, 87 us at 115200 baud; the
        // default timer slack of 50 us would stretch every one of them.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        // The line model stamps each byte as the receiver reads it. On a
        // busy machine a reader of ordinary priority may wait milliseconds
        // for the processor after its byte came; where the system allows it,
        // the receiver reads at a real-time priority (it never spins: it
        // waits in poll between bytes). Refused, it reads as before.
        if (c.lineModel) {
            sched_param param{};
            param.sched_priority = 1;
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
        }
        std::uint8_t buf[4096];
        while (!stopping) {
            pullConfig();
            Bytes out;
            {
                std::lock_guard lock(m);
                out.swap(injectQueue);
            }
            if (!out.empty())
                send(out);

            pollfd p[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // While a byte is on the line, look at it every half millisecond.
            long long timeoutNs = pollTimeoutMs() * 1'000'000LL;
            if (lineWatchDue() && (timeoutNs < 0 || timeoutNs > 500'000))
                timeoutNs = 500'000;
            if (programEnd && c.lineModel) {
                const long long every = std::chrono::nanoseconds(wiredLookInterval()).count();
                if (timeoutNs < 0 || timeoutNs > every)
                    timeoutNs = every;
            }
            timespec ts{static_cast<time_t>(timeoutNs / 1'000'000'000),
                        static_cast<long>(timeoutNs % 1'000'000'000)};
            const int r = ::ppoll(p, 2, timeoutNs < 0 ? nullptr : &ts, nullptr);
            if (r < 0 && errno != EINTR)
                break;
            if (p[1].revents & POLLIN)
                drainWake();
            if (stopping)
                break;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    handleInput(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // Cannot happen while the slave is held; never spin on it.
                    sleepUntil(Clock::now() + 10ms);
                }
            }
            if (lineWatchDue() || wiredLookDue())
                watchLine();
            tick();
        }
        // A close that came with the stop is still seen.
        if (lineWatchDue())
            watchLine();
    }

    void handleInput(const std::uint8_t* data, std::size_t n) {
        const auto readAt = Clock::now();
        const auto quiet = quietAfterClose; // set by a look before this read
        watchLine();
        const int speed = speedNow();
        if (c.lineModel) {
            lineEnd = std::max(readAt, lineEnd) + static_cast<Clock::rep>(n) * byteTime(speed);
            lastByte = data[n - 1];
            lastByteSpeed = speed;
            // Bytes that came after the close: the line carries them until
            // lineEnd, all of it after the port had closed.
            if (quiet && !watchedExclusive && !closeFaulted && lineEnd > *quiet + c.lineSlack) {
                lineFault("the port closed", lineEnd - *quiet);
                closeFaulted = true; // once per close
            }
        }
        {
            std::lock_guard lock(m);
            received.insert(received.end(), data, data + n);
            speeds.insert(speeds.end(), n, speed);
            receivedAt.insert(receivedAt.end(), n, readAt);
        }
        pullConfig();
        const auto bt = byteTime(speed);
        Bytes other;
        for (std::size_t i = 0; i < n && !stopping; ++i) {
            const std::uint8_t b = data[i];
            if (c.onByte)
                c.onByte(b);
            rxFree = std::max(readAt, rxFree) + bt;
            if (mode == Mode::Message && Clock::now() - lastMessageByte > c.messageTimeout)
                abandonMessage();
            switch (mode) {
            case Mode::Idle:
                handleIdle(b, speed, rxFree, other);
                break;
            case Mode::Message:
                handleMessageByte(b, rxFree);
                break;
            case Mode::LoaderWaitSpeed:
            case Mode::LoaderNotReady:
                countStray();
                break;
            case Mode::LoaderImage:
                handleImageByte(b, rxFree);
                break;
            case Mode::LoaderReply:
                handleLoaderReply(b);
                break;
            }
        }
        if (!other.empty())
            event("bytes outside a message: " + hexList(other, 0, other.size()));
    }
};

// ---------------------------------------------------------------------------

SimReceiver::SimReceiver(ReceiverConfig config) : d_(std::make_unique<Impl>()) {
    d_->cfg = std::move(config);
    if (::pipe2(d_->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        raiseErrno("pipe2");
    d_->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d_->master < 0)
        raiseErrno("posix_openpt");
    if (::grantpt(d_->master) != 0 || ::unlockpt(d_->master) != 0)
        raiseErrno("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(d_->master, name, sizeof name) != 0)
        raiseErrno("ptsname_r");
    d_->path = name;
    // Held for the receiver's life, never read: the program closing its side
    // then never leaves the master hung up.
    d_->slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d_->slaveHold < 0)
        raiseErrno("open slave");
    setRaw1200(d_->slaveHold);
    const int flags = ::fcntl(d_->master, F_GETFL);
    if (flags < 0 || ::fcntl(d_->master, F_SETFL, flags | O_NONBLOCK) != 0)
        raiseErrno("fcntl");
}

SimReceiver::SimReceiver(WiredLine line, ReceiverConfig config) : d_(std::make_unique<Impl>()) {
    d_->cfg = std::move(config);
    if (::pipe2(d_->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        raiseErrno("pipe2");
    struct stat st {};
    if (::stat(line.programEnd.c_str(), &st) != 0)
        raiseErrno(line.programEnd.c_str());
    if (!S_ISCHR(st.st_mode)) {
        errno = ENOTTY;
        raiseErrno(line.programEnd.c_str());
    }
    // The earlier settings the program's close puts back: raw at 1200 baud,
    // as the receiver's pseudo-terminals are. Set only while nothing in this
    // process holds the device, or this open would not be the last to close.
    if (heldDescriptor(line.programEnd) < 0) {
        const int fd = ::open(line.programEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            raiseErrno(line.programEnd.c_str());
        try {
            setRaw1200(fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::tcflush(fd, TCIOFLUSH);
        ::close(fd);
    }
    d_->master = ::open(line.receiverEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d_->master < 0)
        raiseErrno(line.receiverEnd.c_str());
    setRaw1200(d_->master);
    // Whatever an earlier receiver left unread is not this one's, nor what
    // the wire still carries of it: read until the line has been quiet for
    // 50 ms (at most two seconds).
    ::tcflush(d_->master, TCIOFLUSH);
    const auto giveUp = Clock::now() + 2s;
    for (pollfd p{d_->master, POLLIN, 0}; Clock::now() < giveUp && ::poll(&p, 1, 50) > 0;) {
        std::uint8_t stale[4096];
        if (::read(d_->master, stale, sizeof stale) <= 0)
            break;
    }
    d_->path = line.programEnd;
    d_->programEnd = std::make_unique<ProgramEndWatch>(st.st_rdev);
}

SimReceiver::~SimReceiver() {
    stop();
}

const std::string& SimReceiver::devicePath() const {
    return d_->path;
}

void SimReceiver::start() {
    std::lock_guard lock(d_->m);
    if (d_->unplugged || d_->worker.joinable())
        return;
    d_->stopping = false;
    d_->worker = std::thread([impl = d_.get()] { impl->run(); });
}

void SimReceiver::stop() {
    std::thread t;
    {
        std::lock_guard lock(d_->m);
        t.swap(d_->worker);
    }
    if (!t.joinable())
        return;
    d_->stopping = true;
    d_->notify();
    t.join();
}

void SimReceiver::unplug() {
    stop();
    std::lock_guard lock(d_->m);
    d_->unplugged = true;
    d_->closeAll();
}

bool SimReceiver::unplugged() const {
    std::lock_guard lock(d_->m);
    return d_->unplugged;
}

void SimReceiver::setConfig(ReceiverConfig config) {
    {
        std::lock_guard lock(d_->m);
        d_->cfg = std::move(config);
        d_->cfgChanged = true;
    }
    d_->notify();
}

ReceiverConfig SimReceiver::config() const {
    std::lock_guard lock(d_->m);
    return d_->cfg;
}

void SimReceiver::inject(const Bytes& bytes) {
    {
        std::lock_guard lock(d_->m);
        if (d_->unplugged)
            return;
        d_->injectQueue.insert(d_->injectQueue.end(), bytes.begin(), bytes.end());
    }
    d_->notify();
}

Bytes SimReceiver::received() const {
    std::lock_guard lock(d_->m);
    return d_->received;
}

std::vector<int> SimReceiver::receivedSpeeds() const {
    std::lock_guard lock(d_->m);
    return d_->speeds;
}

std::vector<std::chrono::steady_clock::time_point> SimReceiver::receivedTimes() const {
    std::lock_guard lock(d_->m);
    return d_->receivedAt;
}

Bytes SimReceiver::sent() const {
    std::lock_guard lock(d_->m);
    return d_->sentBytes;
}

std::vector<std::chrono::steady_clock::time_point> SimReceiver::sentTimes() const {
    std::lock_guard lock(d_->m);
    return d_->sentAt;
}

void SimReceiver::setAdapterLowLatency(bool on) {
    d_->adapterLowLatency = on;
}

bool SimReceiver::adapterLowLatency() const {
    return d_->adapterLowLatency;
}

std::vector<std::chrono::nanoseconds> SimReceiver::sendLateness() const {
    std::lock_guard lock(d_->m);
    return d_->lateness;
}

int SimReceiver::parameterRequests() const {
    std::lock_guard lock(d_->m);
    return d_->parameterRequests;
}

int SimReceiver::resets() const {
    std::lock_guard lock(d_->m);
    return d_->resets;
}

int SimReceiver::settingsWrites() const {
    std::lock_guard lock(d_->m);
    return d_->settingsWrites;
}

std::vector<Bytes> SimReceiver::settingsMessages() const {
    std::lock_guard lock(d_->m);
    return d_->messages;
}

int SimReceiver::abandonedMessages() const {
    std::lock_guard lock(d_->m);
    return d_->abandoned;
}

int SimReceiver::acksSent() const {
    std::lock_guard lock(d_->m);
    return d_->acksSent;
}

LoaderRecord SimReceiver::loader() const {
    std::lock_guard lock(d_->m);
    return d_->loader;
}

bool SimReceiver::loaderReceived(const Bytes& image) const {
    std::lock_guard lock(d_->m);
    const LoaderRecord& r = d_->loader;
    return r.entries > 0 && r.badAcks == 0 && r.accepted == image;
}

int SimReceiver::lineSpeed() const {
    std::lock_guard lock(d_->m);
    return d_->speedNow();
}

bool SimReceiver::lineExclusive() const {
    std::lock_guard lock(d_->m);
    return d_->exclusiveNow();
}

std::vector<std::string> SimReceiver::lineFaults() const {
    std::lock_guard lock(d_->m);
    return d_->lineFaults;
}

std::vector<std::string> SimReceiver::lineUnjudged() const {
    std::lock_guard lock(d_->m);
    return d_->lineUnjudged;
}

void SimReceiver::clearRecords() {
    std::lock_guard lock(d_->m);
    d_->received.clear();
    d_->speeds.clear();
    d_->receivedAt.clear();
    d_->sentBytes.clear();
    d_->sentAt.clear();
    d_->lateness.clear();
    d_->parameterRequests = d_->resets = d_->settingsWrites = 0;
    d_->messages.clear();
    d_->abandoned = d_->acksSent = 0;
    d_->lineFaults.clear();
    d_->lineUnjudged.clear();
    const bool active = d_->loader.active;
    d_->loader = LoaderRecord{};
    d_->loader.active = active;
}

// ---------------------------------------------------------------------------

std::string formatName(std::uint8_t optionByte1) {
    const bool surGard = optionByte1 & 0x01;
    const bool dateTime = optionByte1 & 0x04;
    if (surGard)
        return dateTime ? "Sur-Gard with date and time" : "Sur-Gard without date and time";
    return dateTime ? "ZARN" : "ADEMCO 685";
}

std::string handshakeName(std::uint8_t value) {
    static const char* const names[] = {"1400 Hz", "SIA",   "Contact Id", "2300 Hz",
                                        "Stratel", "Telim", "Robofon"};
    if (value >= 1 && value <= 7)
        return names[value - 1];
    return "?" + std::to_string(value);
}

std::string describeSettings(const Bytes& m) {
    if (m.size() != SettingsMessageSize)
        return "(" + std::to_string(m.size()) + " bytes) " + hexList(m, 0, m.size());
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const auto onOff = [](std::uint8_t byte, int bit) {
        return (byte >> bit) & 1 ? std::string("on") : std::string("off");
    };
    const std::uint8_t o1 = m[8], o2 = m[9], o3 = m[10], o4 = m[11];
    std::string s = "20" + hex2(m[6]) + "-" + hex2(m[5]) + "-" + hex2(m[4]) + " " + hex2(m[2]) +
                    ":" + hex2(m[1]) + ":" + hex2(m[0]) + " (" +
                    (m[3] <= 6 ? days[m[3]] : "day " + hex2(m[3])) + ")";
    s += " format " + formatName(o1);
    s += " heartbeat " + onOff(o1, 7) + " clear-zero " + onOff(o1, 6) + " send-year " +
         onOff(o1, 5) + " compress " + onOff(o1, 4) + " buzzer " + onOff(o1, 3) + " option1-bit1 " +
         onOff(o1, 1);
    // Caller ID as the receiver will act on it. Under the Sur-Gard format
    // caller ID to PC comes as bits 5 and 4 together, and caller ID for all
    // events is not sent at all; the other formats have bit 6 for the PC and
    // bit 5 for all events.
    std::string odd;
    s += " caller-id-to-printer " + onOff(o2, 7);
    if (o1 & 0x01) {
        s += std::string(" caller-id-to-pc ") + ((o2 & 0x30) == 0x30 ? "on" : "off");
        if ((o2 & 0x30) == 0x10 || (o2 & 0x30) == 0x20)
            odd += " [option2 has only one of bits 5 and 4]";
        if (o2 & 0x40)
            odd += " [option2 bit 6 under Sur-Gard]";
    } else {
        s += " caller-id-to-pc " + onOff(o2, 6) + " caller-id-all-events " + onOff(o2, 5);
        if (o2 & 0x10)
            odd += " [option2 bit 4 outside Sur-Gard]";
    }
    if (o2 & 0x01)
        odd += " [option2 bit 0]";
    s += " sescoa " + onOff(o2, 3) + " option2-bit2 " + onOff(o2, 2) + " wait-off-hook " +
         onOff(o2, 1);
    s += " 3x2 " + onOff(o3, 0) + " option4 0x" + hex2(o4);
    s += " receiver " + charOrHex(m[12]) + " line1 " + charOrHex(m[13]) + " line2 " +
         charOrHex(m[14]);
    s += " ack delay " + std::to_string(m[15]) + " handshake " + handshakeName(m[16]);
    // The byte 0 and a space both mean no listen-in code, as the page's "(None)".
    s += " listen-in " + (m[17] == 0 || m[17] == ' ' ? std::string("(None)") : charOrHex(m[17]));
    s += " rings " + std::to_string(m[19]);
    if (m[7] != 0xFE)
        s += " [separator is 0x" + hex2(m[7]) + "]";
    for (std::size_t i : {18u, 20u, 21u, 22u})
        if (m[i] != 0)
            s += " [byte " + std::to_string(i + 1) + " is 0x" + hex2(m[i]) + "]";
    if (o3 & 0xFE)
        s += " [option3 is 0x" + hex2(o3) + "]";
    return s + odd;
}

// ---------------------------------------------------------------------------

namespace fs = std::filesystem;

fs::path linkPort(const fs::path& dataHome, int com, const std::string& devicePath) {
    if (com < 1)
        throw std::invalid_argument("COM number " + std::to_string(com));
    const fs::path folder = dataHome / "WinTovaldrin" / "ports";
    fs::create_directories(folder);
    const fs::path link = folder / ("COM" + std::to_string(com));
    std::error_code ec;
    const auto st = fs::symlink_status(link, ec);
    if (fs::exists(st)) {
        if (!fs::is_symlink(st))
            throw std::runtime_error(link.string() + " exists and is not a symbolic link");
        fs::remove(link);
    }
    fs::create_symlink(devicePath, link);
    return link;
}

SimBank::SimBank(fs::path dataHome) : dataHome_(std::move(dataHome)) {}

SimBank::~SimBank() {
    for (auto& [com, r] : receivers_)
        r->stop();
    for (const auto& [com, made] : links_) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(made.first, ec)) &&
            fs::read_symlink(made.first, ec) == fs::path(made.second))
            fs::remove(made.first, ec);
    }
}

SimReceiver& SimBank::add(int com, ReceiverConfig config) {
    if (receivers_.count(com))
        throw std::invalid_argument("COM" + std::to_string(com) + " has a receiver already");
    auto r = std::make_unique<SimReceiver>(std::move(config));
    r->start();
    link(com, r->devicePath());
    return *(receivers_[com] = std::move(r));
}

SimReceiver& SimBank::add(int com, WiredLine line, ReceiverConfig config) {
    if (receivers_.count(com))
        throw std::invalid_argument("COM" + std::to_string(com) + " has a receiver already");
    const std::string device = line.programEnd;
    auto r = std::make_unique<SimReceiver>(std::move(line), std::move(config));
    r->start();
    link(com, device);
    return *(receivers_[com] = std::move(r));
}

SimReceiver& SimBank::receiver(int com) {
    return *receivers_.at(com);
}

void SimBank::link(int com, const std::string& devicePath) {
    links_[com] = {linkPort(dataHome_, com, devicePath), devicePath};
}

fs::path SimBank::linksFolder() const {
    return dataHome_ / "WinTovaldrin" / "ports";
}

std::vector<int> SimBank::coms() const {
    std::vector<int> v;
    for (const auto& [com, r] : receivers_)
        v.push_back(com);
    return v;
}

} // namespace tovaldrin_sim
