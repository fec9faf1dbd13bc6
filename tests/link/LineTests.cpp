// The port layer on a line with time in it. The simulated receivers give
// each byte the program writes its ten bit times on the line, and every test
// of this program fails on a byte cut short by a close or a speed change
// (the fixtures check the receivers' line faults). Here: transmit-empty and
// the waits around a close or a speed switch, the loader's switch to 115200
// baud, hang-ups, and lines held by this program or by another copy of it.

#include "Operator.h"
#include "OtherCopies.h"
#include "WindowDriver.h"

#include "link/ComNames.h"
#include "link/WireTrace.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovaldrin_sim::ReceiverConfig;
using Wire = tovaldrin_sim::Bytes;

namespace {

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Line time of n bytes, ten bits each, in milliseconds.
double lineMs(int bytes, int baud) {
    return bytes * 10000.0 / baud;
}

// The line faults seen so far, and forgets them (the test checks them itself).
std::vector<std::string> faultsOf(tovaldrin_sim::SimReceiver& sim) {
    sim.stop(); // the receiver takes a last look at its line
    tovaldrin_sim::takeLineFaults();
    return sim.lineFaults();
}

// ---------------------------------------------------------------------------
// The port alone

TEST(PortLine, TransmitEmptyComesOnceTheBytesAreOffTheLine) {
    const struct {
        int baud;
        int bytes;
    } cases[] = {{1200, 1}, {1200, 3}, {115200, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes at " << c.baud);
        tovaldrin_sim::SimBank bank(ScratchDataHome());
        ReceiverConfig quiet;
        quiet.silent = true;
        bank.add(1, quiet);
        TComPort port(1);
        port.Open();
        port.SetBaudRate(c.baud);
        QSignalSpy tx(&port, &TComPort::TxEmpty);
        const auto before = Clock::now();
        port.Write(QByteArray(c.bytes, '\x00'));
        Clock::time_point at{};
        QObject::connect(&port, &TComPort::TxEmpty, [&] {
            if (at == Clock::time_point{})
                at = Clock::now();
        });
        ASSERT_TRUE(WaitUntil([&] { return tx.count() > 0; }, 2000));
        const double took = msBetween(before, at);
        std::printf("transmit-empty %.2f ms after %d bytes at %d baud (line time %.2f ms)\n", took,
                    c.bytes, c.baud, lineMs(c.bytes, c.baud));
        EXPECT_GE(took, lineMs(c.bytes, c.baud)) << "reported before the bytes were off the line";
        EXPECT_LT(took, lineMs(c.bytes, c.baud) + 1000.0);
        RunFor(20);
        EXPECT_EQ(tx.count(), 1) << "once per drained line";
    }
}

TEST(PortLine, ACloseOrASpeedChangeLetsTheLastBytesOutFirst) {
    enum class Then { Close, Switch };
    const struct {
        const char* name;
        int baud;
        int bytes;
        Then then;
        int to; // the new speed
    } cases[] = {
        {"close after a byte at 1200", 1200, 1, Then::Close, 0},
        {"close after three bytes at 1200", 1200, 3, Then::Close, 0},
        {"switch to 115200 after a byte at 1200", 1200, 1, Then::Switch, 115200},
        {"back to 1200 after 40 bytes at 115200", 115200, 40, Then::Switch, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tovaldrin_sim::SimBank bank(ScratchDataHome());
        ReceiverConfig quiet;
        quiet.silent = true;
        tovaldrin_sim::SimReceiver& sim = bank.add(1, quiet);
        TComPort port(1);
        port.Open();
        if (c.baud != 1200)
            port.SetBaudRate(c.baud);
        ASSERT_TRUE(WaitUntil([&] { return sim.lineSpeed() == c.baud; }, 1000));
        const auto before = Clock::now();
        port.Write(QByteArray(c.bytes, '\x00'));
        if (c.then == Then::Close)
            port.Close();
        else
            port.SetBaudRate(c.to);
        const double took = msBetween(before, Clock::now());
        EXPECT_GE(took, lineMs(c.bytes, c.baud) - 0.05);
        ASSERT_TRUE(WaitUntil(
            [&] { return sim.received().size() == static_cast<std::size_t>(c.bytes); }, 1000));
        const std::vector<std::string> faults = faultsOf(sim);
        EXPECT_TRUE(faults.empty()) << faults.front();
        if (c.then == Then::Switch) {
            EXPECT_EQ(sim.lineSpeed(), c.to);
        }
    }
}

TEST(PortLine, AHungUpDeviceIsGoneAndLeavesTheProcessorIdle) {
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    tovaldrin_sim::SimReceiver& sim = bank.add(1);
    TComPort port(1);
    port.Open();
    port.WriteByte(0xF6);
    ASSERT_TRUE(WaitUntil([&] { return port.InputCount() == 16; }, 2000));
    sim.unplug();
    const double share = ProcessorShare(2000);
    std::printf("processor after the hang-up: %.1f %% of the wall time\n", share * 100);
    EXPECT_LT(share, 0.10);
    EXPECT_TRUE(port.Gone());
    EXPECT_TRUE(port.Connected()) << "open, as the program sees it, until it is closed";
    for (int i = 0; i < 2; ++i) {
        try {
            port.WriteByte(0x06);
            ADD_FAILURE() << "a write to a gone device went through";
        } catch (const TComPortError& e) {
            EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos) << e.what();
        }
    }
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST(PortLine, TheDeviceItselfIsOpenedAndASecondLinkToItIsBusy) {
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    ReceiverConfig quiet;
    quiet.silent = true;
    tovaldrin_sim::SimReceiver& sim = bank.add(1, quiet);
    bank.link(2, sim.devicePath());
    TComPort first(1);
    first.Open();
    first.SetBaudRate(115200);
    ASSERT_TRUE(sim.lineExclusive());
    if (fs::is_directory("/var/lock")) {
        EXPECT_TRUE(fs::exists(DeviceLockFile(sim.devicePath())))
            << "the lock file every serial program uses for " << sim.devicePath();
    }

    TComPort second(2);
    try {
        second.Open();
        ADD_FAILURE() << "a second link opened a held device";
    } catch (const TComPortError& e) {
        EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(sim.lineExclusive()) << "the first port's exclusive hold stays";
    EXPECT_EQ(sim.lineSpeed(), 115200);
    first.WriteByte(0x55);
    ASSERT_TRUE(WaitUntil([&] { return sim.received() == Wire{0x55}; }, 1000));

    // Once the first lets go, the second link opens the device.
    first.Close();
    EXPECT_FALSE(fs::exists(DeviceLockFile(sim.devicePath())));
    second.Open();
    EXPECT_TRUE(second.Connected());
}

TEST(PortLine, ASecondCopyOfTheProgramLeavesAHeldLineAsItIs) {
    // The first copy is this process, in the middle of a firmware update: the
    // line at 115200 baud. The second has a data folder of its own whose
    // COM3 reaches the same device.
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    ReceiverConfig quiet;
    quiet.silent = true;
    tovaldrin_sim::SimReceiver& sim = bank.add(1, quiet);
    TComPort first(1);
    first.Open();
    first.SetBaudRate(115200);
    ASSERT_TRUE(sim.lineExclusive());

    const fs::path elsewhere = ScratchDataHome() / "second-copy";
    tovaldrin_sim::linkPort(elsewhere, 3, sim.devicePath());
    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString(elsewhere.string()));
    env.insert("WINTOVALDRIN_NO_AUTOLINK", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    copy.setProcessEnvironment(env);
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    copy.start(TOVALDRIN_PROGRAM, {});
    ASSERT_TRUE(copy.waitForStarted(10000));
    EXPECT_TRUE(WaitUntil([&] { return InEventLoop(copy.processId()); }, 20000))
        << "the second copy has tried its port";
    copy.kill();
    copy.waitForFinished(10000);

    EXPECT_TRUE(sim.lineExclusive()) << "the first copy's exclusive hold stays";
    EXPECT_EQ(sim.lineSpeed(), 115200);
    EXPECT_TRUE(sim.received().empty()) << "the second copy wrote nothing";
    first.WriteByte(0x55);
    EXPECT_TRUE(WaitUntil([&] { return sim.received() == Wire{0x55}; }, 1000));
    first.Close();
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
}

// ---------------------------------------------------------------------------
// The window

struct WindowLine : ::testing::Test, WindowFixture {};

TEST_F(WindowLine, TheLoaderSwitchComesOnceTheEntryByteIsOutAndNoLater) {
    add(1);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    const fs::path driveC = ScratchDataHome() / "WinTovaldrin" / "drive_c";
    fs::create_directories(driveC);
    Wire image(300);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    image[254] = 0x31; // version 0.3.1, newer than the receiver's 0.2.5
    std::ofstream(driveC / "TOVALDRIN.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    const std::string trace = (ScratchDataHome() / "wire.trace").string();
    ASSERT_TRUE(WireTrace::Start(trace));
    // What ended wait 1: its 20 ms timer fires only if transmit-empty did not
    // come first. A heartbeat shows whether the event loop was free meanwhile.
    std::vector<Clock::time_point> entryTimerFired, beats;
    const auto onTimer = w.WaitFirmWareUpDateTime->OnTimer;
    w.WaitFirmWareUpDateTime->OnTimer = [&, onTimer] {
        if (w.WaitFirmWareUpDateTime->Interval() == 20)
            entryTimerFired.push_back(Clock::now());
        onTimer();
    };
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { beats.push_back(Clock::now()); });
    heartbeat.start(1);
    w.Guard([&] { w.UpdateClick(); });
    QMessageBox* warning = WaitForDialog();
    ASSERT_NE(warning, nullptr);
    AnswerDialog(warning, TAnswer::Yes);
    QMessageBox* done = WaitForDialog(30000);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), " ****** SUCCESS ******");
    AnswerDialog(done, TAnswer::Yes);

    WireTrace::Stop();

    // The program's own times, from the wire trace: when it began to write
    // the 0xAA and when it set 115200 baud.
    double entry = -1, fast = -1;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (entry < 0 && line.find("COM1  out AA ") != std::string::npos)
            entry = std::stod(line);
        if (entry >= 0 && fast < 0 && line.find("COM1  speed 115200 baud") != std::string::npos)
            fast = std::stod(line);
    }
    ASSERT_GE(entry, 0);
    ASSERT_GE(fast, 0);
    const double ms = fast - entry;
    std::printf("0xAA written to 115200 baud set: %.3f ms (line time 8.333 ms), ended by %s\n", ms,
                entryTimerFired.empty() ? "transmit-empty" : "the 20 ms timer");
    EXPECT_GE(ms, 8.333) << "the speed switch never comes before the byte is off the line";
    EXPECT_LT(ms, 1000.0);
    // Transmit-empty is due 8.33 ms after the write, the timer at 20 ms. The
    // timer may end the wait only when the event loop was held from before
    // the one until the other (a loaded machine): no heartbeat between 11 ms
    // and 2 ms before the timer fired.
    if (!entryTimerFired.empty()) {
        const auto fired = entryTimerFired.front();
        const auto freeBeat = std::find_if(beats.begin(), beats.end(), [&](Clock::time_point t) {
            return t > fired - std::chrono::milliseconds(11) &&
                   t < fired - std::chrono::milliseconds(2);
        });
        EXPECT_EQ(freeBeat, beats.end())
            << "the 20 ms timer ended wait 1 although the event loop was free "
            << msBetween(*freeBeat, fired) << " ms before it fired";
    }
    EXPECT_FALSE(sim(1).loader().entryCutShort);
    EXPECT_EQ(sim(1).lineSpeed(), 1200) << "back at 1200 after the update";
}

TEST_F(WindowLine, ASecondLinkToTheSameReceiverIsSkippedInSilence) {
    tovaldrin_sim::SimReceiver& sim = add(1);
    bank().link(2, sim.devicePath());
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    RunFor(300);
    EXPECT_EQ(w.FoundCount, 1);
    EXPECT_EQ(w.ComBox->count(), 1);
    EXPECT_EQ(w.ComBox->itemText(0), "COM1") << "the COM name shown is the link's";
    EXPECT_EQ(sim.received(), Wire{0xF6}) << "asked once";
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_TRUE(w.ComPort(1)->Connected());
    EXPECT_FALSE(w.ComPort(2)->Connected());
    EXPECT_TRUE(sim.lineExclusive()) << "COM1's exclusive hold stays";
}

TEST_F(WindowLine, AReceiverPulledInEachPhaseLeavesTheProcessorIdle) {
    enum class Phase { Discovery, Page, Upload };
    const struct {
        const char* name;
        Phase phase;
    } cases[] = {
        {"in discovery", Phase::Discovery},
        {"on the page", Phase::Page},
        {"during the upload", Phase::Upload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        ReceiverConfig pulled;
        if (c.phase == Phase::Discovery) {
            pulled.chunks = {4}; // the rest of the report only after a second
            pulled.chunkGap = std::chrono::milliseconds(1000);
        }
        if (c.phase == Phase::Upload)
            pulled.stopAckAfter = 5;
        f.add(1, pulled);
        f.add(2);
        TWinTovaldrinForm& w = f.open();
        switch (c.phase) {
        case Phase::Discovery:
            ASSERT_TRUE(WaitUntil([&] { return f.sim(1).sent().size() >= 4; }, 3000));
            break;
        case Phase::Page:
            ASSERT_TRUE(f.waitFound(2));
            break;
        case Phase::Upload:
            ASSERT_TRUE(f.waitFound(2));
            ChoosePort(w, "COM1");
            w.ExitSaveButton->click();
            ExpectDialog("Save settings and exit", TAnswer::Yes);
            ASSERT_TRUE(WaitUntil([&] { return f.sim(1).received().size() >= 2u + 6u; }, 3000));
            break;
        }
        f.sim(1).unplug();
        const double share = ProcessorShare(2000);
        std::printf("%s: processor %.1f %% of the wall time after the hang-up\n", c.name,
                    share * 100);
        EXPECT_LT(share, 0.10);
        EXPECT_TRUE(w.ComPort(1)->Gone());
    }
}

} // namespace
