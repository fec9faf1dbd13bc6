/*
 * Plays the settings upload and the loader exchange with plain poll(), read() and write() on raw
 * terminal descriptors. OpenLine hands out a descriptor that the caller closes; ReferenceUpload
 * serves many of them from one loop, while ReferenceFirmware drives a single one and leaves it at
 * 115200 baud. Errors in opening a line or changing its speed raise std::system_error, whereas a
 * missing or wrong byte makes an exchange return false.
 */
#include "ReferenceLoop.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr std::uint8_t SettingsWrite = 0xF7;
constexpr std::uint8_t LoaderEntry = 0xAA;
constexpr std::uint8_t LoaderReady = 0x55; // "U"
constexpr std::uint8_t Ack = 0x06;

// A settings message as the program would build it (the simulator decodes
// it, the timing does not depend on it).
constexpr std::uint8_t Message[23] = {0x07, 0x05, 0x09, 0x03, 0x06, 0x03, 0x24, 0xFE,
                                      0x84, 0x40, 0x00, 0x00, 0x37, 0x31, 0x32, 0x01,
                                      0x01, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00};

// Two speeds are enough for both exchanges; any value but 115200 selects 1200 baud.
speed_t speedOf(int baud) {
    return baud == 115200 ? B115200 : B1200;
}

[[noreturn]] void raise(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool writeByte(int fd, std::uint8_t b) {
    for (;;) {
        const ssize_t n = ::write(fd, &b, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Waits for one byte; -1 after timeoutMs or on an error.
int readByte(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    std::uint8_t b;
    return ::read(fd, &b, 1) == 1 ? b : -1;
}

} // namespace

int OpenLine(const std::string& device, int baud) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        raise("open");
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        raise("tcgetattr");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN 1 and VTIME 0 a read() waits for one byte and has no time limit of its own. The
    // limits therefore rest on the poll() that comes before each read.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speedOf(baud));
    ::cfsetospeed(&t, speedOf(baud));
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        raise("tcsetattr");
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

void SetLineSpeed(int fd, int baud) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        raise("tcgetattr");
    ::cfsetispeed(&t, speedOf(baud));
    ::cfsetospeed(&t, speedOf(baud));
    // TCSADRAIN lets bytes already written leave at the old speed before the new one applies.
    // OpenLine can use TCSANOW because it has written nothing yet.
    if (::tcsetattr(fd, TCSADRAIN, &t) != 0)
        raise("tcsetattr");
}

bool ReferenceUpload(const std::vector<int>& fds, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> polls;
    std::vector<int> acks(fds.size(), 0);
    for (int fd : fds) {
        polls.push_back({fd, POLLIN, 0});
        if (!writeByte(fd, SettingsWrite))
            return false;
    }
    std::size_t done = 0;
    while (done < fds.size()) {
        // The time left is worked out anew in each round, so timeoutMs covers the whole exchange
        // and not each single wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            ::poll(polls.data(), polls.size(), static_cast<int>(left.count())) < 0)
            return false;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & POLLIN))
                continue;
            std::uint8_t buf[64];
            const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
            for (ssize_t k = 0; k < n; ++k) {
                if (buf[k] != Ack)
                    continue;
                // Acknowledgement j releases message byte j (0xF7 was ack 0).
                const int j = acks[i]++;
                // acks[i] is the line's own place in the message, so lines may advance at
                // different rates. The 24th acknowledgement gives j = 23, past the last byte:
                // nothing is written and the line counts as done.
                if (j < 23 && !writeByte(polls[i].fd, Message[j]))
                    return false;
                if (acks[i] == 24)
                    ++done;
            }
        }
    }
    return true;
}

bool ReferenceFirmware(int fd, const std::vector<std::uint8_t>& image) {
    SetLineSpeed(fd, 1200);
    if (!writeByte(fd, LoaderEntry))
        return false;
    ::tcdrain(fd);
    // Let the 0xAA's last bit out at 1200 baud before the switch.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetLineSpeed(fd, 115200);
    if (readByte(fd, 3000) != LoaderReady)
        return false;
    for (std::uint8_t b : image) {
        if (!writeByte(fd, b))
            return false;
        // readByte gives -1 after 100 ms, which equals no byte value, so a late echo fails here
        // just as a wrong one does.
        if (readByte(fd, 100) != b)
            return false;
        if (!writeByte(fd, Ack))
            return false;
    }
    return true;
}

} // namespace bench
