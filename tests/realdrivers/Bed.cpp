/*
 * Finds the bed's serial lines in the environment, looks at their drivers through sysfs and
 * ioctls, and has the emulator remove and add adapters. The lines are read once per process and
 * kept to its end, so references from Line() stay valid. Monitor exchanges JSON lines with the
 * emulator over a port: Pull and Plug send a command through execute, which gathers lines from
 * readLine until the answer is there, then wait for the device node to follow. Pulled ties such a
 * pair to a scope, and HeldNow and Difference compare the process's threads and descriptors before
 * and after.
 */
#include "Bed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Bed {

namespace {

// Here() asks for every name in this list, so a name added here has to be set in the environment
// too, or the tests skip.
const char* const LineNames[] = {"UART", "UART2", "USB0", "USB1"};

std::optional<BedLine> fromEnvironment(const std::string& name) {
    const char* text = std::getenv(("TOVALDRIN_BED_" + name).c_str());
    if (!text)
        return std::nullopt;
    std::istringstream in(text);
    BedLine line;
    line.name = name;
    // Both ends are required. A variable with fewer words counts as no line at all, which makes
    // Here() false.
    if (!(in >> line.wire.programEnd >> line.wire.receiverEnd))
        return std::nullopt;
    in >> line.device;
    const auto at = line.device.find("id=");
    // For usb-serial,id=usb0,chardev=usb0 the match is at 11 and the next comma at 18, so four
    // characters are taken from 14: usb0. With no comma after the id the count becomes huge and
    // substr stops at the end of the text.
    if (at != std::string::npos)
        line.id = line.device.substr(at + 3, line.device.find(',', at) - at - 3);
    return line;
}

const std::map<std::string, BedLine>& lines() {
    // Filled on the first call, so later changes to the environment are not seen.
    static const std::map<std::string, BedLine> all = [] {
        std::map<std::string, BedLine> m;
        for (const char* name : LineNames)
            if (auto line = fromEnvironment(name))
                m.emplace(name, *line);
        return m;
    }();
    return all;
}

long long nowMs() {
    // The steady clock keeps deadlines right when the system's time is set.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the reason from errno, so nothing that may change errno can come between the failed call
// and this one.
[[noreturn]] void raise(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::vector<fs::path> entries(const char* folder) {
    // With an error code the walk does not throw: a folder that cannot be opened gives an empty
    // list.
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        found.push_back(it->path());
    return found;
}

// Makes matching independent of how the monitor spaces its JSON. Spaces inside strings go too, so
// a pattern looked for in the result must have none.
std::string withoutSpaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Waits, checking every 10 ms, until pred holds; false at the deadline.
template <class Pred> bool waitUntilMs(long long deadline, Pred pred) {
    // The condition is tried before the clock, so one that already holds succeeds even after the
    // deadline.
    while (!pred()) {
        if (nowMs() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

bool Here() {
    return lines().size() == std::size(LineNames) && std::getenv("TOVALDRIN_BED_MONITOR");
}

const BedLine& Line(const std::string& name) {
    return lines().at(name);
}

int AdapterLatency(const BedLine& line) {
    const fs::path timer = fs::path("/sys/bus/usb-serial/devices") /
                           fs::path(line.wire.programEnd).filename() / "latency_timer";
    std::ifstream in(timer);
    int ms = -1;
    // A timer file that is missing, as for a UART, and one without a number both end here. The
    // explicit -1 matters because a failed conversion stores 0 in ms, which would pass for a
    // latency.
    if (!(in >> ms))
        return -1;
    return ms;
}

namespace {

// An ioctl that reads one int, through this process's descriptor of the
// program's end; -1 without one.
int readThroughProgramEnd(const BedLine& line, unsigned long request) {
    // The descriptor is borrowed from whoever opened the port and stays open.
    const int fd = tovaldrin_sim::heldDescriptor(line.wire.programEnd);
    int value = -1;
    if (fd < 0 || ::ioctl(fd, request, &value) != 0)
        return -1;
    return value;
}

} // namespace

int OutputQueue(const BedLine& line) {
    return readThroughProgramEnd(line, TIOCOUTQ);
}

int ModemLines(const BedLine& line) {
    return readThroughProgramEnd(line, TIOCMGET);
}

void SetOutputFlowControl(const BedLine& line) {
    const std::string& device = line.wire.programEnd;
    int fd = tovaldrin_sim::heldDescriptor(device);
    const bool own = fd < 0;
    if (own && (fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0)
        raise(device);
    termios t{};
    // The comma expression is there to yield true after the assignment, so the chain goes on to
    // tcsetattr, and only when the settings could be read. TCSANOW does not wait for output to
    // drain, which a stopped line would not do.
    const bool set = ::tcgetattr(fd, &t) == 0 && ((t.c_iflag |= IXON), true) &&
                     ::tcsetattr(fd, TCSANOW, &t) == 0;
    // close may overwrite errno, which raise reads further down, so it is kept and put back.
    const int error = errno;
    if (own)
        ::close(fd);
    errno = error;
    if (!set)
        raise(device + ": IXON");
}

tovaldrin_sim::ReceiverConfig Receiver(tovaldrin_sim::ReceiverConfig config) {
    // Replaces any slack the caller set. Multiplying before the cast keeps fractions of a
    // millisecond: 0.5 becomes 500 microseconds.
    config.lineSlack = std::chrono::microseconds(static_cast<long long>(LineSlackMs() * 1000));
    return config;
}

double LineSlackMs() {
    const char* text = std::getenv("TOVALDRIN_BED_LINE_SLACK_MS");
    return text ? std::atof(text) : 8.0;
}

Held HeldNow() {
    Held held;
    for (const fs::path& task : entries("/proc/self/task")) {
        std::ifstream in(task / "comm");
        std::string name;
        std::getline(in, name);
        // Linux keeps at most 15 characters of a thread's name, and this one has exactly 15; a
        // longer name would have to be compared in its cut form.
        if (name != "Thread (pooled)")
            held.threads.insert(name);
    }
    for (const fs::path& fd : entries("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd, ec);
        // The descriptor that listed this folder is in the list but closed by now, so its link
        // normally cannot be read and it goes in by number. Each snapshot has such an entry.
        if (ec)
            held.descriptors.insert(fd.filename().string());
        else if (target != "anon_inode:[eventfd]")
            held.descriptors.insert(target.string());
    }
    return held;
}

std::string Difference(const std::multiset<std::string>& more,
                       const std::multiset<std::string>& less) {
    std::vector<std::string> extra;
    // Needs sorted input, which multisets give, and counts duplicates: two of a name against one
    // leaves one.
    std::set_difference(more.begin(), more.end(), less.begin(), less.end(),
                        std::back_inserter(extra));
    std::string text;
    for (const std::string& e : extra)
        text += "\n  " + e;
    return text;
}

// ---------------------------------------------------------------------------

Monitor::Monitor() {
    const char* port = std::getenv("TOVALDRIN_BED_MONITOR");
    if (!port)
        throw std::runtime_error("no TOVALDRIN_BED_MONITOR: not in the real-driver bed");
    // Non-blocking, so that the loop below ends once nothing is left to read, and readLine waits
    // in poll, where its deadline counts.
    fd_ = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        raise(port);
    // What an earlier test left unread (events, the greeting) is not ours.
    char buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
    // The first test of a run leaves the monitor's greeting mode; later ones
    // are told it is over already. Either answer will do.
    execute("qmp_capabilities", {}, 5000);
}

Monitor::~Monitor() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::string> Monitor::readLine(long long deadline) {
    for (;;) {
        // Bytes after the first line end stay in pending_ for the next call, and so does a line
        // only half received. A whole line already there is returned even past the deadline.
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        const long long left = deadline - nowMs();
        if (left <= 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // Waits at most 100 ms at a time. A time-out or an interrupting signal goes back to the
        // top, where the deadline is checked.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            pending_.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            raise("the monitor's port");
    }
}

std::string Monitor::execute(const std::string& command, const std::string& arguments,
                             int timeoutMs, const std::string& waitForEvent) {
    // The process id and a running number let an answer be told from those to earlier commands,
    // including ones from another test process.
    const std::string id =
        "tovaldrin-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_);
    std::string request = "{\"execute\":\"" + command + "\"";
    if (!arguments.empty())
        request += ",\"arguments\":" + arguments;
    request += ",\"id\":\"" + id + "\"}\n";
    if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        raise("writing to the monitor");
    const long long deadline = nowMs() + timeoutMs;
    std::string answer;
    // With no event to wait for, the answer alone ends the loop. Otherwise both are needed, and
    // they may come in either order.
    bool eventSeen = waitForEvent.empty();
    while (answer.empty() || !eventSeen) {
        const std::optional<std::string> line = readLine(deadline);
        // An answer that did come is added to the text, so a refused command whose event never
        // follows still shows the monitor's own words.
        if (!line)
            throw std::runtime_error("the monitor did not answer " + command + " within " +
                                     std::to_string(timeoutMs) + " ms" +
                                     (answer.empty() ? "" : " (answered " + answer + ")"));
        const std::string plain = withoutSpaces(*line);
        // The closing quote is part of the match, so that number 1 is not found in number 12.
        // Lines that match neither test are dropped.
        if (plain.find("\"" + id + "\"") != std::string::npos)
            answer = *line;
        else if (!eventSeen && plain.find(waitForEvent) != std::string::npos)
            eventSeen = true;
    }
    return answer;
}

void Monitor::Pull(const BedLine& line, int timeoutMs) {
    // Taken before the command is sent, so the wait for the device node gets only what the command
    // has left of the time.
    const long long deadline = nowMs() + timeoutMs;
    const std::string answer =
        execute("device_del", "{\"id\":\"" + line.id + "\"}", timeoutMs,
                "\"event\":\"DEVICE_DELETED\",\"data\":{\"device\":\"" + line.id + "\"");
    if (answer.find("\"error\"") != std::string::npos)
        throw std::runtime_error("device_del " + line.id + ": " + answer);
    // The emulator reports the deletion on its own side; the kernel may remove the node a little
    // later.
    if (!waitUntilMs(deadline, [&] { return !fs::exists(line.wire.programEnd); }))
        throw std::runtime_error(line.wire.programEnd + " is still there after device_del " +
                                 line.id);
}

void Monitor::Plug(const BedLine& line, int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    const std::string answer =
        execute("human-monitor-command", "{\"command-line\":\"device_add " + line.device + "\"}",
                timeoutMs);
    // The human monitor answers "" when the device was added, its error otherwise.
    if (withoutSpaces(answer).find("\"return\":\"\"") == std::string::npos)
        throw std::runtime_error("device_add " + line.device + ": " + answer);
    // The node alone is not enough: the driver's latency timer must be readable as well, since
    // tests read it straight after.
    if (!waitUntilMs(deadline,
                     [&] { return fs::exists(line.wire.programEnd) && AdapterLatency(line) >= 0; }))
        throw std::runtime_error(line.wire.programEnd + " did not come back within " +
                                 std::to_string(timeoutMs) + " ms of device_add " + line.id);
}

// Both are kept as references, so the monitor and the line must outlive this object.
Pulled::Pulled(Monitor& monitor, const BedLine& line) : monitor_(monitor), line_(line) {
    monitor_.Pull(line_);
}

Pulled::~Pulled() {
    // An exception leaving a destructor would end the whole run, so a failed plug is recorded as a
    // failure of the test.
    try {
        monitor_.Plug(line_);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "plugging " << line_.id << " back failed: " << e.what();
    }
}

} // namespace Bed
