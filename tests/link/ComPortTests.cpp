// The port layer and the COM links, on pseudo-terminals and a scratch folder.

#include "WindowDriver.h"

#include "link/ComNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString linkTarget(int com) {
    return QFile::symLinkTarget(ComNames::LinksFolder() + QString("/COM%1").arg(com));
}

TEST(ComNames, EnumerationFollowsTheLinksInComOrder) {
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    bank.add(12);
    bank.add(3);
    bank.link(4, "/dev/does-not-exist"); // an adapter unplugged today
    std::ofstream(ScratchDataHome() / "WinTovaldrin" / "ports" / "COM17") << "";
    std::ofstream(ScratchDataHome() / "WinTovaldrin" / "ports" / "notes.txt") << "";
    EXPECT_EQ(ComNames::EnumeratePorts(), (QStringList{"COM3", "COM12"}));
}

TEST(ComNames, NewDevicesGetTheLowestFreeNumberOnce) {
    tovaldrin_sim::SimReceiver a, b, c;
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    bank.link(1, a.devicePath());
    bank.link(2, "/dev/does-not-exist"); // keeps its number
    ComNames::LinkNewPorts({QString::fromStdString(a.devicePath()),
                            QString::fromStdString(b.devicePath()),
                            QString::fromStdString(c.devicePath())});
    EXPECT_EQ(linkTarget(1), QString::fromStdString(a.devicePath()));
    EXPECT_EQ(linkTarget(2), "/dev/does-not-exist");
    EXPECT_EQ(linkTarget(3), QString::fromStdString(b.devicePath()));
    EXPECT_EQ(linkTarget(4), QString::fromStdString(c.devicePath()));
    // Again: every device is reached, nothing changes.
    ComNames::LinkNewPorts({QString::fromStdString(c.devicePath())});
    EXPECT_FALSE(QFileInfo::exists(ComNames::LinksFolder() + "/COM5"));
}

TEST(ComPort, OpenFailuresSaySo) {
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    bank.add(1);
    bank.link(2, "/dev/does-not-exist");
    TComPort holder(1);
    holder.Open();
    struct Case {
        int com;
        const char* says;
    } cases[] = {
        {1, "busy"},
        {2, "does not exist"},
        {3, "does not exist"},
    };
    for (const auto& c : cases) {
        TComPort port(c.com);
        try {
            port.Open();
            ADD_FAILURE() << "COM" << c.com << " opened";
        } catch (const TComPortError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_FALSE(port.Connected());
    }
}

TEST(ComPort, EventsComeFromTheEventLoopAndWritesFailOnceUnplugged) {
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    tovaldrin_sim::SimReceiver& sim = bank.add(5);
    TComPort port(5);
    port.Open();
    QSignalSpy rx(&port, &TComPort::RxChar);
    QSignalSpy tx(&port, &TComPort::TxEmpty);
    port.WriteByte(0xF6);
    EXPECT_EQ(rx.count(), 0) << "nothing is delivered inside the write";
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() >= 16; }));
    ASSERT_TRUE(WaitUntil([&] { return rx.count() > 0 && tx.count() > 0; }));
    EXPECT_EQ(port.Read(100).size(), 16);
    EXPECT_EQ(port.Read(100).size(), 0);
    // Transmit-empty comes once per write, not again with later input.
    const int txBefore = tx.count();
    sim.inject({0x41, 0x42});
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 2; }));
    RunFor(20);
    EXPECT_EQ(tx.count(), txBefore);
    EXPECT_EQ(port.Read(100).size(), 2);

    port.SetBaudRate(115200);
    EXPECT_EQ(sim.lineSpeed(), 115200);
    port.SetBaudRate(1200);

    sim.unplug();
    EXPECT_TRUE(WaitUntil(
        [&] {
            try {
                port.WriteByte(0x06);
                return false;
            } catch (const TComPortError&) {
                return true;
            }
        },
        3000));
    port.Close();
    port.Close();
}

// A device that takes no more bytes, as a wedged adapter: the line here is a
// pseudo-terminal that nobody reads, its buffer filled through a descriptor
// of the test's own. The write neither returns as if the byte had gone nor
// waits for ever: it gives up once its time-out has passed (100 ms a byte
// and a second), or at once when the device hangs up while it waits.
TEST(ComPort, AWriteThatTheDeviceDoesNotTakeGivesUp) {
    const struct {
        const char* name;
        bool hangUp; // the other side goes away 200 ms into the write
        const char* says;
        qint64 atLeastMs;
    } cases[] = {
        {"nobody reads", false, "timed out", 1100},
        {"hung up while the write waits", true, "the device is gone", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string device = ::ptsname(master);
        tovaldrin_sim::SimBank bank(ScratchDataHome());
        bank.link(1, device);
        TComPort port(1);
        port.Open();

        const int filler = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(filler, 0);
        // The terminal layer moves bytes on in its own time: fill until a
        // pause of 50 ms makes no more room, down to single bytes.
        std::size_t filled = 0;
        for (int quiet = 0; quiet < 2;) {
            std::size_t round = 0;
            for (std::size_t size : {4096, 1})
                for (ssize_t n; (n = ::write(filler, std::string(size, 'x').data(), size)) > 0;)
                    round += static_cast<std::size_t>(n);
            filled += round;
            quiet = round == 0 ? quiet + 1 : 0;
            ::usleep(50'000);
        }
        ASSERT_GT(filled, 0u);

        std::thread other;
        if (c.hangUp)
            other = std::thread([master] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ::close(master);
            });
        QElapsedTimer clock;
        clock.start();
        try {
            port.WriteByte(0xF6);
            ADD_FAILURE() << "the write returned as if the byte had gone";
        } catch (const TComPortError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_GE(clock.elapsed(), c.atLeastMs) << "gave up before its time";
        if (other.joinable())
            other.join();
        port.Close();
        ::close(filler);
        if (!c.hangUp)
            ::close(master);
    }
}

// A speed change drops what came at the old speed (noise at the new one),
// wherever it waits: in the system's queue, or read into the port already.
// A byte that the other side sends once it sees the new speed is never
// dropped, as the loader's "U" right after the switch to 115200. The speed
// goes back and forth many times, the byte each time sent the moment the new
// speed shows: a discard that came after the speed was set would drop it now
// and then. A speed that does not change drops nothing.
TEST(ComPort, ASpeedChangeDropsWhatCameBeforeItAndNothingAfter) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string device = ::ptsname(master);
    // Opened before the port, which then holds the device: it only counts
    // what waits in the system's queue.
    const int observer = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(observer, 0);
    const auto queued = [observer] {
        int n = 0;
        return ::ioctl(observer, FIONREAD, &n) == 0 ? n : -1;
    };
    const auto send = [master](const char* bytes) {
        const std::size_t n = std::strlen(bytes);
        ASSERT_EQ(::write(master, bytes, n), static_cast<ssize_t>(n));
    };
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    bank.link(1, device);
    TComPort port(1);
    port.Open();

    const struct {
        const char* name;
        bool readIn; // the noise read into the port before the change
    } cases[] = {{"in the system's queue", false}, {"read into the port", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wrong; // the rounds that read anything but "U"
        for (int round = 0; round < 50; ++round) {
            const int to = port.BaudRate() == 1200 ? 115200 : 1200;
            send("U\x06"); // what a ready byte and a marker look like
            if (c.readIn)
                ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 2; }, 2000));
            else // waited for without the event loop, which would read them
                for (int ms = 0; queued() != 2; ++ms) {
                    ASSERT_LT(ms, 2000);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            std::thread other([&] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                termios t{};
                while (std::chrono::steady_clock::now() < until) {
                    if (::tcgetattr(master, &t) == 0 &&
                        ::cfgetospeed(&t) == (to == 115200 ? B115200 : B1200))
                        break;
                }
                send("U");
            });
            port.SetBaudRate(to);
            other.join();
            WaitUntil([&] { return port.InputCount() >= 1; }, 1000);
            const QByteArray got = port.Read(100);
            if (got != "U")
                wrong += " " + std::to_string(round) + ":" + got.toHex(' ').toStdString();
        }
        EXPECT_EQ(wrong, "") << "round:bytes read";
    }

    send("A");
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 1; }, 2000));
    port.SetBaudRate(port.BaudRate());
    EXPECT_EQ(port.Read(100), QByteArray("A"));

    port.Close();
    ::close(observer);
    ::close(master);
}

} // namespace
