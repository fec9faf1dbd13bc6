// The simulated receivers, driven from the PC's side of the line: the pty
// slave opened raw with plain POSIX calls, as the program's port opens it.

#include "ChildProcess.h"
#include "TovaldrinSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace tovaldrin_sim;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// main sets XDG_DATA_HOME before any test runs. Without it getenv returns null, and a path must
// not be built from a null pointer.
fs::path dataHome() {
    return fs::path(std::getenv("XDG_DATA_HOME"));
}

// Polls every 2 ms. The condition is tested before the deadline, so it is tried at least once and
// one that already holds costs no sleep. Use it for anything the receiver records, since the
// receiver works alongside the test and its records may lag behind the bytes seen on the line.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The PC's end of the line.
class Line {
public:
    // O_NONBLOCK leaves all waiting to poll in read(), and O_NOCTTY keeps the pty from becoming
    // the test's controlling terminal. If the open fails, fd_ stays negative and the destructor
    // leaves it alone.
    explicit Line(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
        setSpeed(1200);
    }
    ~Line() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Any baud other than 115200 gives 1200. The rest of the settings are read first and kept,
    // apart from raw mode and the two flags.
    void setSpeed(int baud) {
        termios t{};
        ASSERT_EQ(::tcgetattr(fd_, &t), 0);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        const speed_t s = baud == 115200 ? B115200 : B1200;
        ::cfsetispeed(&t, s);
        ::cfsetospeed(&t, s);
        // TCSANOW switches at once and does not wait for written bytes to drain. The tests that
        // cut a byte short with a speed change depend on this.
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
    }

    ssize_t write(const Bytes& b) { return ::write(fd_, b.data(), b.size()); }

    // Up to n bytes, waiting at most limit for them all.
    Bytes read(std::size_t n, std::chrono::milliseconds limit = 1000ms) {
        Bytes got;
        // The deadline is fixed once for the whole call, so bytes that trickle in do not extend
        // it. On a timeout, an error or a closed line the caller gets what has come so far,
        // perhaps nothing, and must check the size or the value.
        const auto until = Clock::now() + limit;
        while (got.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            // This also keeps a negative time from poll, which would take it as waiting without
            // end.
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t buf[256];
            // Never takes more than is still wanted. A surplus byte stays queued for the next
            // read, which is how the "nothing more" checks can find it.
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    // Drops bytes that have arrived but were not read; output is untouched.
    void flushInput() { ::tcflush(fd_, TCIFLUSH); }
    // Takes the line exclusively and gives it up and closes, as a serial
    // port does on open and close.
    void holdExclusive() { ASSERT_EQ(::ioctl(fd_, TIOCEXCL), 0); }
    void close() {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        // Keeps the destructor from closing the number again, when it might already belong to
        // another open file.
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The 0x06 marker and then the 15 bytes of the receiver's body, 16 in all.
const Bytes DefaultAnswer = {0x06, 0x84, 0x00, 0x00, 0x00, '1',  '1',  '2',
                             0x01, 0x01, 0x00, 0x25, 0x01, 0x00, 0x00, 0x00};

// 2024-03-06 09:05:07, a Wednesday; ZARN with heartbeat; receiver 1, lines 1
// and 2, ack delay 1, handshake 1, no listen-in, one ring.
const Bytes ExampleMessage = {0x07, 0x05, 0x09, 0x03, 0x06, 0x03, 0x24, 0xFE,
                              0x84, 0x00, 0x00, 0x00, '1',  '1',  '2',  0x01,
                              0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Sends 0xF7 and the message a byte at a time, each after the last 0x06.
// Returns how many acknowledgements came.
int sendSettings(Line& line, const Bytes& message, std::chrono::milliseconds ackWait = 500ms) {
    int acks = 0;
    line.write({0xF7});
    // Each pass first reads the acknowledgement of the byte before, then sends byte i. Pass 0
    // therefore reads the one for 0xF7, and the pass with i equal to the size reads the last. A
    // full 23-byte message gives 1 + 23 = 24.
    for (std::size_t i = 0;; ++i) {
        const Bytes a = line.read(1, ackWait);
        // A timeout gives an empty result, which differs from 0x06 just as a wrong byte does, so
        // both end the exchange.
        if (a != Bytes{0x06})
            return acks;
        ++acks;
        if (i == message.size())
            return acks;
        line.write({message[i]});
    }
}

} // namespace

// ---------------------------------------------------------------------------

struct ReportCase {
    const char* name;
    // Changes a configuration that starts from the defaults, so a case names only what differs.
    std::function<void(ReceiverConfig&)> set;
    std::size_t length; // bytes of the answer
    std::function<void(const Bytes&)> check;
};

// Each case gets its own receiver, one 0xF6 and an exact answer length. The short silence asked
// for afterwards makes surplus bytes fail as well as missing ones.
TEST(SimReport, AnswersTheParameterRequest) {
    const auto isDefault = [](const Bytes& b) { EXPECT_EQ(b, DefaultAnswer); };
    // 0x06 opens a real answer, so noise holding it could be mistaken for the start of one.
    const auto noMarker = [](const Bytes& b) {
        for (std::uint8_t x : b)
            EXPECT_NE(x, 0x06);
    };
    const ReportCase cases[] = {
        {"default", [](ReceiverConfig&) {}, 16, isDefault},
        {"in pieces",
         [](ReceiverConfig& c) {
             // These sizes add up to only 6, yet all 16 bytes must still come.
             c.chunks = {1, 2, 3};
         },
         16, isDefault},
        {"leading bytes",
         [](ReceiverConfig& c) {
             c.leading = {0x00, 0xFF};
         },
         18,
         [](const Bytes& b) {
             Bytes want = {0x00, 0xFF};
             want.insert(want.end(), DefaultAnswer.begin(), DefaultAnswer.end());
             EXPECT_EQ(b, want);
         }},
        {"twice", [](ReceiverConfig& c) { c.reportTwice = true; }, 32,
         [](const Bytes& b) {
             EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), DefaultAnswer);
             EXPECT_EQ(Bytes(b.begin() + 16, b.end()), DefaultAnswer);
         }},
        {"noise before", [](ReceiverConfig& c) { c.noise = 40; }, 56,
         [&](const Bytes& b) {
             noMarker(Bytes(b.begin(), b.begin() + 40));
             EXPECT_EQ(Bytes(b.begin() + 40, b.end()), DefaultAnswer);
         }},
        {"noise instead",
         [](ReceiverConfig& c) {
             c.noise = 40;
             c.noiseInstead = true;
         },
         40, noMarker},
        {"own body",
         [](ReceiverConfig& c) {
             // The body is given without its marker: 15 bytes here, and the receiver puts 0x06 in
             // front to make 16.
             c.body = {0x05, 0x40, 0x01, 0x00, 'A',  '3',  '4', 0x09,
                       0x07, '5',  0xC3, 0x05, 0x00, 0x00, 0x00};
         },
         16,
         [](const Bytes& b) {
             EXPECT_EQ(b, (Bytes{0x06, 0x05, 0x40, 0x01, 0x00, 'A', '3', '4', 0x09, 0x07, '5', 0xC3,
                                 0x05, 0x00, 0x00, 0x00}));
         }},
    };
    for (const ReportCase& k : cases) {
        SCOPED_TRACE(k.name);
        ReceiverConfig cfg;
        k.set(cfg);
        SimReceiver r(cfg);
        r.start();
        Line line(r.devicePath());
        line.write({0xF6});
        const Bytes got = line.read(k.length);
        // Must be fatal: the checks cut the answer at fixed offsets such as 16 and 40, which would
        // run past the end of a short one.
        ASSERT_EQ(got.size(), k.length);
        k.check(got);
        EXPECT_TRUE(line.read(1, 150ms).empty()) << "nothing more";
        EXPECT_EQ(r.parameterRequests(), 1);
        EXPECT_EQ(r.received(), Bytes{0xF6});
    }
}

TEST(SimReport, PiecesComeApart) {
    ReceiverConfig cfg;
    cfg.chunks = {4};
    cfg.chunkGap = 300ms;
    SimReceiver r(cfg);
    r.start();
    Line line(r.devicePath());
    line.write({0xF6});
    pollfd p{line.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    std::uint8_t buf[64];
    // A plain read takes whatever is there now, whereas Line::read would gather the pieces. With
    // 300 ms before the next piece, exactly 4 of the 16 bytes can be waiting.
    EXPECT_EQ(::read(line.fd(), buf, sizeof buf), 4);
    EXPECT_EQ(line.read(12).size(), 12u);
}

TEST(SimReport, SilentReceiverAnswersNothingButRecords) {
    ReceiverConfig cfg;
    cfg.silent = true;
    SimReceiver r(cfg);
    r.start();
    Line line(r.devicePath());
    line.write({0xF6, 0xF7, 0xAA});
    // All three bytes must be recorded before the silence and the counters mean anything.
    ASSERT_TRUE(waitFor([&] { return r.received().size() == 3; }));
    EXPECT_TRUE(line.read(1, 300ms).empty());
    EXPECT_EQ(r.parameterRequests(), 1);
    EXPECT_EQ(r.settingsWrites(), 1);
    EXPECT_EQ(r.acksSent(), 0);
}

// ---------------------------------------------------------------------------

TEST(SimSettings, TakesTheMessageWithAnAckPerByte) {
    SimReceiver r;
    r.start();
    Line line(r.devicePath());
    EXPECT_EQ(sendSettings(line, ExampleMessage), 24);

    // Command bytes inside a message are data.
    Bytes second = ExampleMessage;
    // Positions 8, 9 and 11 are also among those the receiver reports back, so the same values can
    // be looked for in the answer below.
    second[8] = 0xF6;
    second[9] = 0xAA;
    second[11] = 0xF9;
    EXPECT_EQ(sendSettings(line, second), 24);

    // The last acknowledgement can reach this side before the message has been stored.
    ASSERT_TRUE(waitFor([&] { return r.settingsMessages().size() == 2; }));
    EXPECT_EQ(r.settingsMessages()[0], ExampleMessage);
    EXPECT_EQ(r.settingsMessages()[1], second);
    EXPECT_EQ(r.settingsWrites(), 2);
    // Two exchanges of 24: each has one for 0xF7 and 23 for the message.
    EXPECT_EQ(r.acksSent(), 48);
    EXPECT_EQ(r.parameterRequests(), 0);
    EXPECT_EQ(r.resets(), 0);
    EXPECT_EQ(r.loader().entries, 0);

    // The next report is the last message's settings, with the receiver's
    // own firmware version.
    line.write({0xF6});
    // After the marker, answer byte j is message byte j + 7: 0xF6 moves from 8 to 1 and 0xF9 from
    // 11 to 4. The exception is byte 11, where the receiver's 0x25 stands in place of message byte
    // 18. The first eight message bytes, the clock and the separator, are not reported.
    EXPECT_EQ(line.read(16), (Bytes{0x06, 0xF6, 0xAA, 0x00, 0xF9, '1', '1', '2', 0x01, 0x01, 0x00,
                                    0x25, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(r.config().body[0], 0xF6);

    EXPECT_EQ(describeSettings(ExampleMessage),
              "2024-03-06 09:05:07 (Wed) format ZARN heartbeat on clear-zero off send-year off "
              "compress off buzzer off option1-bit1 off caller-id-to-printer off "
              "caller-id-to-pc off caller-id-all-events off sescoa off option2-bit2 off "
              "wait-off-hook off 3x2 off option4 0x00 receiver 1 line1 1 line2 2 ack delay 1 "
              "handshake 1400 Hz listen-in (None) rings 1");
    // Byte 7 is the separator, normally 0xFE, and byte 17 the listen-in code. A wrong separator is
    // named in the line and does not keep the rest from being decoded.
    Bytes odd = ExampleMessage;
    odd[7] = 0x00;
    odd[17] = 'B';
    EXPECT_NE(describeSettings(odd).find("listen-in B"), std::string::npos);
    EXPECT_NE(describeSettings(odd).find("[separator is 0x00]"), std::string::npos);
}

TEST(SimSettings, FormatAndHandshakeNames) {
    // The expected names follow bits 0 and 2: bit 2 alone is ZARN, both are Sur-Gard with date and
    // time, bit 0 alone is Sur-Gard without them, neither is ADEMCO 685. 0x84 and 0xFA show that
    // other bits make no difference here.
    const std::pair<std::uint8_t, const char*> formats[] = {
        {0x04, "ZARN"},
        {0x84, "ZARN"},
        {0x05, "Sur-Gard with date and time"},
        {0x01, "Sur-Gard without date and time"},
        {0x00, "ADEMCO 685"},
        {0xFA, "ADEMCO 685"},
    };
    for (const auto& [byte, name] : formats)
        EXPECT_EQ(formatName(byte), name) << int(byte);
    const char* handshakes[] = {"?0",      "1400 Hz", "SIA",     "Contact Id", "2300 Hz",
                                "Stratel", "Telim",   "Robofon", "?8"};
    // 0 and 8 lie just outside the named range 1 to 7 and come back as a question mark and the
    // number.
    for (int v = 0; v <= 8; ++v)
        EXPECT_EQ(handshakeName(static_cast<std::uint8_t>(v)), handshakes[v]);
}

TEST(SimSettings, StopAckAfterLeavesTheMessageShortAndRecovers) {
    ReceiverConfig cfg;
    // Counts message bytes only; the acknowledgement of 0xF7 comes on top, hence 4 below. The
    // fourth message byte is still sent but gets no reply.
    cfg.stopAckAfter = 3;
    cfg.messageTimeout = 200ms;
    SimReceiver r(cfg);
    r.start();
    Line line(r.devicePath());
    EXPECT_EQ(sendSettings(line, ExampleMessage, 400ms), 4); // 0xF7 and three bytes
    // Until the receiver has dropped the short message, a 0xF6 would be taken as its next data
    // byte and not as a request.
    ASSERT_TRUE(waitFor([&] { return r.abandonedMessages() == 1; }));
    EXPECT_TRUE(r.settingsMessages().empty());

    line.write({0xF6});
    // The three bytes taken from the abandoned message must have changed nothing.
    EXPECT_EQ(line.read(16), DefaultAnswer);
    EXPECT_EQ(r.parameterRequests(), 1);
}

TEST(SimSettings, ResetIsCountedAndOtherBytesRecorded) {
    SimReceiver r;
    r.start();
    Line line(r.devicePath());
    line.write({0xF9, 0x41, 0x06, 0xF9});
    ASSERT_TRUE(waitFor([&] { return r.received().size() == 4; }));
    EXPECT_TRUE(line.read(1, 200ms).empty());
    EXPECT_EQ(r.resets(), 2);
    EXPECT_EQ(r.received(), (Bytes{0xF9, 0x41, 0x06, 0xF9}));
    // One speed is kept for each received byte, in the same order as received().
    EXPECT_EQ(r.receivedSpeeds(), (std::vector<int>{1200, 1200, 1200, 1200}));
}

// ---------------------------------------------------------------------------

namespace {

Bytes testImage() {
    // Holds the bytes that mean something on the line.
    Bytes image = {0x06, 0x15, 0xAA, 0x55, 0xF6, 0xF7, 0xF9, 0x00, 0xFF};
    // Repeatable filler: i = 0 gives 11, i = 7 gives 270, cut to 14. With the nine bytes above the
    // image is 69 long, so its last index is 68, which the "last byte wrong twice" case relies on.
    for (int i = 0; i < 60; ++i)
        image.push_back(static_cast<std::uint8_t>((i * 37 + 11) & 0xFF));
    return image;
}

// What the PC's side saw. The tests hold it against the receiver's own LoaderRecord.
struct LoaderRun {
    bool ready = false;
    int naks = 0;
    bool done = false;
};

// The PC's loader: 0xAA at 1200 baud, 115200 baud, "U", then each byte
// until its echo; a wrong or missing echo is answered with NAK after the line
// has settled, and the image starts again. ackAnything acknowledges every
// echo unchecked, as a faulty PC would.
LoaderRun sendImage(Line& line, const Bytes& image, std::chrono::milliseconds echoWait,
                    bool ackAnything = false) {
    LoaderRun run;
    line.write({0xAA});
    std::this_thread::sleep_for(30ms); // the byte is on the line for 8.3 ms
    line.setSpeed(115200);
    run.ready = line.read(1) == Bytes{0x55};
    if (!run.ready)
        return run;
    // Ten tries bound the loop. A fault that outlasts them leaves done false with naks at 10.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::size_t i = 0;
        for (; i < image.size(); ++i) {
            line.write({image[i]});
            const Bytes echo = line.read(1, echoWait);
            // An empty result from a timeout differs too, so a missing echo is handled like a
            // wrong one. With ackAnything set, even a missing echo is acknowledged.
            if (!ackAnything && echo != Bytes{image[i]})
                break;
            line.write({0x06});
        }
        // Only a pass without a break gets i to the size, and by then the last byte has been
        // acknowledged too.
        if (i == image.size()) {
            run.done = true;
            return run;
        }
        // Gives a late echo time to arrive so that the flush can drop it. Left in the queue, it
        // would be read as the echo of the first byte of the next try and fail that one as well.
        std::this_thread::sleep_for(250ms);
        line.flushInput();
        line.write({0x15});
        ++run.naks;
    }
    return run;
}

} // namespace

struct LoaderCase {
    const char* name;
    LoaderFault fault;
    // Index in the image of the byte whose echo is spoiled.
    std::size_t at;
    // How many passes over that byte are spoiled. Each costs one NAK, so it must stay below the
    // ten tries of sendImage for the image to get through.
    int repeat;
    // Decides whether a late echo counts as a failure: the LateEcho cases expect one NAK with 50
    // ms and none with 400 ms.
    std::chrono::milliseconds echoWait;
    int naks;
};

TEST(SimLoader, TakesTheImageThroughFaults) {
    const LoaderCase cases[] = {
        {"clean", LoaderFault::None, 0, 1, 200ms, 0},
        {"one wrong echo", LoaderFault::WrongEcho, 2, 1, 200ms, 1},
        {"five dropped echoes", LoaderFault::DropEcho, 1, 5, 100ms, 5},
        {"late echo given up on", LoaderFault::LateEcho, 0, 1, 50ms, 1},
        {"late echo waited for", LoaderFault::LateEcho, 3, 1, 400ms, 0},
        {"last byte wrong twice", LoaderFault::WrongEcho, 68, 2, 200ms, 2},
    };
    const Bytes image = testImage();
    for (const LoaderCase& k : cases) {
        SCOPED_TRACE(k.name);
        ReceiverConfig cfg;
        cfg.loaderFault = k.fault;
        cfg.loaderFaultAt = k.at;
        cfg.loaderFaultRepeat = k.repeat;
        SimReceiver r(cfg);
        r.start();
        Line line(r.devicePath());
        const LoaderRun run = sendImage(line, image, k.echoWait);
        ASSERT_TRUE(run.ready);
        EXPECT_TRUE(run.done);
        EXPECT_EQ(run.naks, k.naks);
        // sendImage returns right after writing the last 0x06, which the receiver may not have
        // handled yet.
        ASSERT_TRUE(waitFor([&] { return r.loader().accepted.size() == image.size(); }));
        EXPECT_TRUE(r.loaderReceived(image));
        const LoaderRecord rec = r.loader();
        EXPECT_EQ(rec.naks, k.naks);
        EXPECT_EQ(rec.badAcks, 0);
        EXPECT_EQ(rec.entrySpeed, 1200);
        EXPECT_FALSE(rec.entryCutShort);
        EXPECT_TRUE(rec.active);
        EXPECT_EQ(r.receivedSpeeds().front(), 1200);
        EXPECT_EQ(r.receivedSpeeds().back(), 115200);

        // Back at 1200 baud the receiver leaves the loader and answers again.
        line.setSpeed(1200);
        // No byte announces the return to 1200 baud; the receiver notices the speed itself. A 0xF6
        // sent before that could be taken for loader data.
        ASSERT_TRUE(waitFor([&] { return !r.loader().active; }));
        line.write({0xF6});
        EXPECT_EQ(line.read(16), DefaultAnswer);
    }
}

TEST(SimLoader, CatchesWhatAGoodImageCheckMustNotMiss) {
    const Bytes image = testImage();
    {
        SCOPED_TRACE("a wrong echo acknowledged");
        ReceiverConfig cfg;
        cfg.loaderFault = LoaderFault::WrongEcho;
        cfg.loaderFaultAt = 5;
        SimReceiver r(cfg);
        r.start();
        Line line(r.devicePath());
        // The PC believes it succeeded, and as many bytes as the image has are accepted. Only the
        // bad acknowledgement and loaderReceived tell this run from a good one.
        ASSERT_TRUE(sendImage(line, image, 200ms, true).done);
        ASSERT_TRUE(waitFor([&] { return r.loader().accepted.size() == image.size(); }));
        EXPECT_EQ(r.loader().badAcks, 1);
        EXPECT_FALSE(r.loaderReceived(image));
    }
    {
        SCOPED_TRACE("the image sent twice");
        SimReceiver r;
        r.start();
        Line line(r.devicePath());
        ASSERT_TRUE(sendImage(line, image, 200ms).done);
        // A second pass with no NAK before it, so nothing is discarded and the accepted bytes grow
        // to 2 x 69 = 138.
        for (std::uint8_t b : image) {
            line.write({b});
            line.read(1, 200ms);
            line.write({0x06});
        }
        ASSERT_TRUE(waitFor([&] { return r.loader().accepted.size() == 2 * image.size(); }));
        EXPECT_FALSE(r.loaderReceived(image));
    }
    {
        SCOPED_TRACE("speed switched before the entry byte was out");
        ReceiverConfig cfg;
        cfg.lineSlack = 1ms; // the switch comes at once: no slack needed for a late read
        SimReceiver r(cfg);
        r.start();
        Line line(r.devicePath());
        line.write({0xAA});
        // No pause here, unlike sendImage: the entry byte needs 8.3 ms at 1200 baud. The receiver
        // still answers "U", so the PC's side sees nothing amiss and only the record shows the
        // cut.
        line.setSpeed(115200);
        EXPECT_EQ(line.read(1), Bytes{0x55});
        EXPECT_TRUE(r.loader().entryCutShort);
    }
}

TEST(SimLoader, NeverReadyAndGivingUp) {
    ReceiverConfig never;
    never.loaderFault = LoaderFault::NeverReady;
    SimReceiver r(never);
    r.start();
    Line line(r.devicePath());
    line.write({0xAA});
    std::this_thread::sleep_for(30ms);
    line.setSpeed(115200);
    EXPECT_TRUE(line.read(1, 300ms).empty());
    line.write({0x12});
    EXPECT_TRUE(line.read(1, 100ms).empty()) << "no echo";
    EXPECT_TRUE(r.loader().active);
    EXPECT_FALSE(r.loader().ready);
    // A byte sent before the loader is ready is counted as a stray and gets no echo.
    EXPECT_EQ(r.loader().strays, 1);

    ReceiverConfig slow;
    slow.loaderReadyTimeout = 200ms;
    SimReceiver s(slow);
    s.start();
    Line stays(s.devicePath());
    stays.write({0xAA});
    // This line stays at 1200 baud after 0xAA. The receiver must leave the loader by itself after
    // 200 ms and then answer requests as before.
    ASSERT_TRUE(waitFor([&] { return s.loader().gaveUp; }));
    EXPECT_FALSE(s.loader().active);
    stays.write({0xF6});
    EXPECT_EQ(stays.read(16), DefaultAnswer);
}

// ---------------------------------------------------------------------------

TEST(SimLine, InjectAndReopen) {
    SimReceiver r;
    r.start();
    {
        Line line(r.devicePath());
        r.inject({0x01, 0x02, 0x03});
        EXPECT_EQ(line.read(3), (Bytes{0x01, 0x02, 0x03}));
    }
    // The program closing its side and opening it again finds the receiver as before.
    std::this_thread::sleep_for(50ms);
    Line again(r.devicePath());
    again.write({0xF6});
    EXPECT_EQ(again.read(16), DefaultAnswer);
}

TEST(SimLine, UnplugMakesTheDeviceVanish) {
    SimReceiver r;
    r.start();
    const std::string path = r.devicePath();
    Line line(path);
    line.write({0xF9});
    // The reset must be on record before the unplug, or the last check of the count would depend
    // on timing.
    ASSERT_TRUE(waitFor([&] { return r.resets() == 1; }));
    r.unplug();
    EXPECT_TRUE(r.unplugged());

    std::uint8_t b;
    const ssize_t got = ::read(line.fd(), &b, 1);
    // A line that is merely quiet would fail with EAGAIN, since the descriptor does not block. End
    // of file or EIO is what a vanished terminal gives.
    EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << got << " " << std::strerror(errno);
    const std::uint8_t f6 = 0xF6;
    EXPECT_LT(::write(line.fd(), &f6, 1), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(r.resets(), 1) << "records stay";
    r.inject({0x01}); // does nothing
    r.stop();
}

TEST(SimLine, ModelCatchesAByteCutByACloseOrASpeedChange) {
    // One byte at 1200 baud is on the line for 8.33 ms after it was written.
    struct Case {
        const char* name;
        std::chrono::milliseconds after;
        bool speedChange; // else a close
        bool model;
        const char* fault; // what the fault says, or nullptr for none
    } cases[] = {
        {"close 1 ms after", 1ms, false, true, "the port closed"},
        {"switch 1 ms after", 1ms, true, true, "the speed went from 1200 to 115200 baud"},
        {"close once the byte is out", 12ms, false, true, nullptr},
        {"switch once the byte is out", 12ms, true, true, nullptr},
        {"close 1 ms after, model off", 1ms, false, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReceiverConfig cfg;
        cfg.lineModel = k.model;
        // This test times the close from the receiver's own reading of the
        // byte, so the slack for its lateness in reading can be small: the
        // fault is then seen even when the receiver looks a few ms late.
        cfg.lineSlack = 1ms;
        SimReceiver r(cfg);
        r.start();
        // The list is shared by the whole process, so earlier entries must go before this case
        // compares it with its own faults.
        takeLineFaults();
        Line line(r.devicePath());
        line.holdExclusive();
        ASSERT_TRUE(r.lineExclusive());
        // The close or switch comes k.after the receiver read the byte. This
        // thread sleeps meanwhile: the system hands the byte on from the
        // writer's processor, which a spinning writer would hold up.
        line.write({0xF9});
        const auto written = Clock::now();
        while (r.received().empty() && Clock::now() < written + 100ms)
            std::this_thread::sleep_for(50us);
        ASSERT_FALSE(r.received().empty());
        const auto readAt = r.receivedTimes().at(0);
        std::this_thread::sleep_until(readAt + k.after);
        // Taken before the action, so actedMs below shows how late this thread woke up.
        const auto acted = Clock::now();
        if (k.speedChange)
            line.setSpeed(115200);
        else
            line.close();
        // Longer than one byte's 8.33 ms, so the byte's time on the line is over before the
        // receiver is stopped and asked.
        std::this_thread::sleep_for(15ms);
        ASSERT_TRUE(waitFor([&] { return r.resets() == 1; }));
        r.stop();
        const std::vector<std::string> faults = r.lineFaults();
        if (!k.fault) {
            // front() is evaluated only when the check fails, that is, when the list is not empty.
            EXPECT_TRUE(faults.empty()) << faults.front();
            EXPECT_TRUE(takeLineFaults().empty());
            continue;
        }
        // This test's own thread may be held from the processor too: a close
        // that came only once the byte could be off the line is no cut.
        const double actedMs = std::chrono::duration<double, std::milli>(acted - readAt).count();
        if (actedMs > 3.0) {
            std::printf("the test acted %.2f ms after the byte, not %lld ms: case not judged\n",
                        actedMs, static_cast<long long>(k.after.count()));
            // A case that is not judged must still leave the shared list empty.
            takeLineFaults();
            continue;
        }
        // The model's limit: a receiver kept from the processor until the
        // byte could be off the line cannot tell, and says so instead.
        if (faults.empty() && r.lineUnjudged().size() == 1) {
            std::printf("the receiver looked too late to judge: %s\n", r.lineUnjudged()[0].c_str());
            takeLineFaults();
            continue;
        }
        ASSERT_EQ(faults.size(), 1u)
            << r.lineUnjudged().size() << " unjudged"
            << (r.lineUnjudged().empty() ? "" : ": " + r.lineUnjudged()[0]);
        EXPECT_NE(faults[0].find(k.fault), std::string::npos) << faults[0];
        EXPECT_NE(faults[0].find("(0xF9)"), std::string::npos) << faults[0];
        EXPECT_EQ(takeLineFaults(), faults) << "the process-wide list has it too";
    }
}

TEST(SimLine, PacedRepliesComeNoEarlierThanTheLineAllows) {
    ReceiverConfig cfg;
    cfg.pace = true;
    SimReceiver r(cfg);
    r.start();
    Line line(r.devicePath());
    const auto t0 = Clock::now();
    line.write({0xF6});
    const Bytes got = line.read(16, 2000ms);
    const auto took = Clock::now() - t0;
    ASSERT_EQ(got, DefaultAnswer);
    // 0xF6 in and 16 bytes out, ten bits each at 1200 baud: 141.7 ms at the least.
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    std::printf("paced report at 1200 baud: %.1f ms (line time 141.7 ms)\n", ms);
    // 17 bytes of ten bits at 1200 baud make 141.7 ms, and the bound sits just below that. There
    // is no upper bound, because a busy machine can only make the answer later.
    EXPECT_GE(ms, 141.0);
}

// ---------------------------------------------------------------------------

TEST(SimBank, LinksWhatItMadeAndRemovesOnlyThat) {
    const fs::path home = dataHome() / "bank";
    const fs::path ports = home / "WinTovaldrin" / "ports";
    fs::create_directories(ports);
    fs::create_symlink("/dev/null", ports / "COM5"); // someone else's
    std::string dev3;
    {
        // The inner scope matters: the checks after it look at what the bank's destructor removed
        // and what it left.
        SimBank bank(home);
        dev3 = bank.add(3).devicePath();
        const std::string dev4 = bank.add(4).devicePath();
        bank.link(7, "/dev/tovaldrin-none");
        EXPECT_THROW(bank.add(3), std::invalid_argument);
        EXPECT_EQ(bank.linksFolder(), ports);
        // COM7 is only a link made by hand with no receiver behind it, so it is not listed.
        EXPECT_EQ(bank.coms(), (std::vector<int>{3, 4}));
        EXPECT_EQ(fs::read_symlink(ports / "COM3"), dev3);
        EXPECT_EQ(fs::read_symlink(ports / "COM4"), dev4);

        Line line(ports / "COM3");
        line.write({0xF6});
        EXPECT_EQ(line.read(16), DefaultAnswer);
        EXPECT_EQ(bank.receiver(3).parameterRequests(), 1);

        fs::remove(ports / "COM4");
        // The name is still the bank's but the target is not, so going by the name alone would
        // remove another's link.
        fs::create_symlink("/dev/zero", ports / "COM4"); // changed since
    }
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // leftover link with a vanished target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM3")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM7")));
    EXPECT_EQ(fs::read_symlink(ports / "COM4"), "/dev/zero");
    EXPECT_EQ(fs::read_symlink(ports / "COM5"), "/dev/null");

    // A real folder in the link's place must be refused, not replaced.
    fs::create_directories(ports / "COM9");
    EXPECT_THROW(linkPort(home, 9, dev3), std::runtime_error);
    fs::remove_all(home);
}

// ---------------------------------------------------------------------------

TEST(SimProgram, LinksReportsEventsAndCleansUpOnSigterm) {
    const fs::path home = dataHome() / "program";
    ChildProcess program(TOVALDRIN_SIM_PROGRAM,
                         {"--data", home.string(), "--com", "2,5", "--silent", "5"});
    const auto line = [&program] { return program.readLine(3000); };

    const fs::path ports = home / "WinTovaldrin" / "ports";
    for (int com : {2, 5}) {
        const std::string l = line();
        const std::string head = "COM" + std::to_string(com) + " -> ";
        // rfind from position 0 can match only at the start, so this is a prefix test. What
        // follows the prefix is the device path the link must point to.
        ASSERT_EQ(l.rfind(head, 0), 0u) << l;
        EXPECT_EQ(fs::read_symlink(ports / ("COM" + std::to_string(com))), l.substr(head.size()));
    }
    {
        Line com2(ports / "COM2");
        com2.write({0xF6});
        EXPECT_EQ(com2.read(16), DefaultAnswer);
        // Each event line is read before the next command is sent, which ties every line to the
        // command that caused it.
        EXPECT_EQ(line(), "COM2: parameter request answered (16 bytes)");
        EXPECT_EQ(sendSettings(com2, ExampleMessage), 24);
        const std::string l = line();
        EXPECT_EQ(l.rfind("COM2: settings 2024-03-06 09:05:07 (Wed) format ZARN heartbeat on", 0),
                  0u)
            << l;
        com2.write({0xF9});
        EXPECT_EQ(line(), "COM2: reset");
    }

    program.signal(SIGTERM);
    const int status = program.wait();
    // A normal exit with status 0 shows that the program handled SIGTERM and was not killed by it;
    // the missing links show that it cleaned up first.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM2")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM5")));
    fs::remove_all(home);
}

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/tovaldrin-sim-tests-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("XDG_DATA_HOME", folder, 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up cannot hide the test result.
    fs::remove_all(folder, ec);
    return rc;
}
