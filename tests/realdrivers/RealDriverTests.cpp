// The port layer and the window on real serial drivers, in the virtual
// machine of scripts/test-real-drivers (Bed.h): what pseudo-terminals cannot
// show. The driver's output queue, which a close or a speed change must let
// out first; the adapter's low latency; the modem lines; an adapter pulled
// and plugged back; a line whose driver holds the bytes. The emulator does
// not pace the bytes, so the simulated receivers' line model stays the judge
// of the line's own time; what the drivers do is the drivers' own. Outside
// the bed every test skips.

#include "Bed.h"
#include "Operator.h"
#include "WindowDriver.h"

#include <QGroupBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/ioctl.h>
#include <termios.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovaldrin_sim::LoaderFault;
using tovaldrin_sim::ReceiverConfig;

namespace {

constexpr std::uint8_t Xon = 0x11, Xoff = 0x13;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Line time of n bytes, ten bits each, in milliseconds.
double lineMs(int bytes, int baud) {
    return bytes * 10000.0 / baud;
}

struct RealDrivers : ::testing::Test {
    void SetUp() override {
        if (!Bed::Here())
            GTEST_SKIP() << "not in the real-driver bed: scripts/test-real-drivers runs these";
    }
};

// What this process holds once a window has come and gone: a first window
// (with no port to open) makes what Qt keeps for the rest of the process.
void warmUp() {
    static bool done = false;
    if (done)
        return;
    done = true;
    TWinTovaldrinForm w;
    w.show();
    RunFor(100);
}

// No thread and no descriptor more than before the window opened, once
// anything still winding down has had its moment.
void expectNothingLeft(const Bed::Held& before) {
    Bed::Held now;
    WaitUntil([&] { return (now = Bed::HeldNow()) == before; }, 3000);
    EXPECT_EQ(now.threads.size(), before.threads.size())
        << "threads left behind:" << Bed::Difference(now.threads, before.threads)
        << "\ngone:" << Bed::Difference(before.threads, now.threads);
    EXPECT_EQ(now.descriptors.size(), before.descriptors.size())
        << "descriptors left behind:" << Bed::Difference(now.descriptors, before.descriptors)
        << "\ngone:" << Bed::Difference(before.descriptors, now.descriptors);
}

// Each line fault of the receivers so far is a failure of this test.
void expectNoLineFaults() {
    for (const std::string& fault : tovaldrin_sim::takeLineFaults())
        ADD_FAILURE() << "line fault: " << fault;
}

// A receiver on the bed's line, COMn linked to the line's program end.
tovaldrin_sim::SimReceiver& addOn(WindowFixture& f, int com, const BedLine& line,
                                  ReceiverConfig config = {}) {
    return f.add(com, line.wire, Bed::Receiver(std::move(config)));
}

// What a receiver saw of the program's side as it read each byte.
struct Sample {
    std::uint8_t byte;
    int value;
};
struct Samples {
    std::mutex m;
    std::vector<Sample> seen;
    std::vector<Sample> copy() {
        std::lock_guard lock(m);
        return seen;
    }
};
ReceiverConfig sampling(Samples& samples, std::function<int()> look, ReceiverConfig c = {}) {
    c.onByte = [&samples, look = std::move(look)](std::uint8_t b) {
        const int value = look();
        std::lock_guard lock(samples.m);
        samples.seen.push_back({b, value});
    };
    return c;
}

// The samples from..to (to not included) whose value fails ok, as "3, 4, 9
// (3 of 25)"; empty when there are none.
std::string failing(const std::vector<Sample>& s, std::size_t from, std::size_t to,
                    const std::function<bool(int)>& ok) {
    std::string list;
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) {
        if (ok(s[i].value))
            continue;
        if (++n <= 10)
            list += (list.empty() ? "" : ", ") + std::to_string(i);
    }
    if (n == 0)
        return {};
    return list + (n > 10 ? ", ..." : "") + " (" + std::to_string(n) + " of " +
           std::to_string(to - from) + ")";
}

fs::path putImage(std::size_t size) {
    std::vector<char> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<char>(i * 7);
    image[254] = 0x31; // version 0.3.1, newer than the receiver's 0.2.5
    const fs::path driveC = ScratchDataHome() / "WinTovaldrin" / "drive_c";
    fs::create_directories(driveC);
    std::ofstream(driveC / "TOVALDRIN.BIN", std::ios::binary)
        .write(image.data(), static_cast<std::streamsize>(image.size()));
    return driveC / "TOVALDRIN.BIN";
}

void startUpdate(TWinTovaldrinForm& w) {
    w.Guard([&] { w.UpdateClick(); });
    QMessageBox* warning = WaitForDialog();
    ASSERT_NE(warning, nullptr) << "no warning before the update";
    AnswerDialog(warning, TAnswer::Yes);
}

void exitWithoutSaving(WindowFixture& f) {
    f.window().NoSaveExit->click();
    ExpectDialog("Exit Without Saving", TAnswer::Yes);
    EXPECT_TRUE(WaitUntil([&] { return !f.windowOpen(); }, 10000));
}

// ---------------------------------------------------------------------------
// The port alone

enum class Then { Close, Switch };

struct DrainCase {
    const char* name;
    const char* line;
    Then then;
    int heldMs; // the driver's queue stopped (TCOOFF) for this long after the write; 0: not
};

// Writes 100 bytes at 1200 baud (833 ms on the line, well past what the
// receivers forgive for the emulator's lateness), then closes the port or
// switches it to 115200 baud: the bytes all reach the receiver, all at 1200
// baud, and the line model sees no byte cut.
void drainThen(const DrainCase& c) {
    constexpr int Bytes = 100;
    const BedLine& line = Bed::Line(c.line);
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    ReceiverConfig quiet;
    quiet.silent = true;
    tovaldrin_sim::SimReceiver& sim = bank.add(1, line.wire, Bed::Receiver(quiet));
    TComPort port(1);
    port.Open();
    // A first byte: the receiver has seen the port taken before the test.
    port.WriteByte(0x00);
    ASSERT_TRUE(WaitUntil([&] { return sim.received().size() == 1; }, 2000));
    RunFor(20);
    if (c.heldMs > 0) {
        const int fd = tovaldrin_sim::heldDescriptor(line.wire.programEnd);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::tcflow(fd, TCOOFF), 0);
    }
    const auto before = Clock::now();
    port.Write(QByteArray(Bytes, '\x55'));
    const int queued = Bed::OutputQueue(line);
    std::thread release;
    if (c.heldMs > 0) {
        EXPECT_EQ(queued, Bytes) << "the driver holds what was written";
        release = std::thread([&line, ms = c.heldMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            const int fd = tovaldrin_sim::heldDescriptor(line.wire.programEnd);
            if (fd >= 0)
                ::tcflow(fd, TCOON);
        });
    }
    if (c.then == Then::Close)
        port.Close();
    else
        port.SetBaudRate(115200);
    const double took = msSince(before);
    if (release.joinable())
        release.join();
    EXPECT_TRUE(WaitUntil([&] { return sim.received().size() == 1 + Bytes; }, 3000))
        << "the receiver got " << sim.received().size() - 1 << " of the " << Bytes << " bytes";
    const auto times = sim.receivedTimes();
    const double firstIn =
        times.size() > 1 ? std::chrono::duration<double, std::milli>(times[1] - before).count()
                         : -1;
    std::printf("%s: %d bytes in the driver's queue after the write, the first at the receiver "
                "%.1f ms after it, %.0f ms to the %s\n",
                c.name, queued, firstIn, took, c.then == Then::Close ? "close" : "switch");
    EXPECT_GE(took, lineMs(Bytes, 1200) + c.heldMs - 1.0) << "before the bytes' line time was over";
    if (c.then == Then::Switch) {
        EXPECT_EQ(sim.receivedSpeeds(), std::vector<int>(1 + Bytes, 1200)) << "all at 1200 baud";
        port.Close();
    }
    sim.stop(); // a last look at the line
    expectNoLineFaults();
}

// The bytes the system has taken may still be in the driver's queue: a
// close or a speed change lets them out first and waits out their line
// time after.
TEST_F(RealDrivers, ACloseOrASpeedChangeWaitsForTheDriversQueueAndTheLineTime) {
    const DrainCase cases[] = {
        {"close on the UART", "UART", Then::Close, 0},
        {"switch on the UART", "UART", Then::Switch, 0},
        {"close on the adapter", "USB0", Then::Close, 0},
        {"switch on the adapter", "USB0", Then::Switch, 0},
    };
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.name);
        drainThen(c);
    }
}

// The same while the driver holds the queue (the tty's own flow control,
// stopped with TCOOFF for 600 ms): the close or the switch waits until the
// driver has let the bytes go, and their line time counts from then.
TEST_F(RealDrivers, ACloseOrASpeedChangeWaitsForAHeldQueueAndTheLineTimeFromItsRelease) {
    const DrainCase cases[] = {
        {"close on the UART, its queue held", "UART", Then::Close, 600},
        {"switch on the UART, its queue held", "UART", Then::Switch, 600},
    };
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.name);
        drainThen(c);
    }
}

// ---------------------------------------------------------------------------
// Low latency and the modem lines, as the driver has them

// Behind an FTDI adapter each acknowledgement would wait for the adapter's
// latency timer: each port asks its driver for low latency from its 0xF7
// until its message's last byte is written, and gives it back then. The
// driver's latency_timer reads 1 while it has it. COM2's receiver stops
// acknowledging, so that the time limit ends the upload.
TEST_F(RealDrivers, EachAdapterHasLowLatencyFromItsSettingsWriteToItsLastByte) {
    const BedLine& usb0 = Bed::Line("USB0");
    const BedLine& usb1 = Bed::Line("USB1");
    const int before0 = Bed::AdapterLatency(usb0), before1 = Bed::AdapterLatency(usb1);
    ASSERT_GE(before0, 0);
    ASSERT_NE(before0, 1) << "the adapter has low latency before the test";
    ASSERT_NE(before1, 1) << "the adapter has low latency before the test";
    WindowFixture f;
    Samples seen0, seen1;
    addOn(f, 1, usb0, sampling(seen0, [&] { return Bed::AdapterLatency(usb0); }));
    ReceiverConfig stops;
    stops.stopAckAfter = 5;
    addOn(f, 2, usb1,
          sampling(
              seen1, [&] { return Bed::AdapterLatency(usb1); }, stops));
    TWinTovaldrinForm& w = f.open();
    ASSERT_TRUE(f.waitFound(2));
    w.ExitSaveButton->click();
    ExpectDialog("Save settings and exit", TAnswer::Yes);
    ASSERT_TRUE(ReceivesMessages(f.sim(1), 1));
    RunFor(200);
    EXPECT_EQ(Bed::AdapterLatency(usb0), before0) << "COM1's given back after its last byte";
    EXPECT_EQ(Bed::AdapterLatency(usb1), 1) << "COM2's message is still going out";
    ExpectDialog("Some Tovaldrin Not Found", TAnswer::Yes, 15000);
    EXPECT_TRUE(WaitUntil([&] { return !f.windowOpen(); }, 5000));
    EXPECT_EQ(Bed::AdapterLatency(usb0), before0);
    EXPECT_EQ(Bed::AdapterLatency(usb1), before1) << "given back when the time limit ends it";

    // As each receiver read each byte: 0xF6 before, then 0xF7 and every
    // message byte but the last (given back as it is written) with it.
    const struct {
        const char* com;
        std::vector<Sample> seen;
        int before;
        std::size_t bytes; // 0xF6, 0xF7 and the message bytes that came
        bool complete;
    } ports[] = {{"COM1", seen0.copy(), before0, 25, true},
                 {"COM2", seen1.copy(), before1, 8, false}};
    for (const auto& p : ports) {
        SCOPED_TRACE(p.com);
        ASSERT_EQ(p.seen.size(), p.bytes);
        EXPECT_EQ(p.seen[0].byte, 0xF6);
        EXPECT_EQ(p.seen[0].value, p.before) << "not asked in discovery";
        EXPECT_EQ(p.seen[1].byte, 0xF7);
        const std::size_t end = p.complete ? p.bytes - 1 : p.bytes;
        EXPECT_EQ(failing(p.seen, 1, end, [](int ms) { return ms == 1; }), "")
            << "bytes that came without low latency";
    }
}

// The firmware update's image goes out with low latency, given back on every
// way out: success, cancel (five NAKs), and the loader never ready (never
// asked at all).
TEST_F(RealDrivers, TheFirmwareImageHasLowLatencyGivenBackOnEveryWayOut) {
    const BedLine& usb0 = Bed::Line("USB0");
    const struct {
        const char* name;
        LoaderFault fault;
        const char* message;
    } cases[] = {
        {"success", LoaderFault::None, " ****** SUCCESS ******"},
        {"cancelled", LoaderFault::WrongEcho, ">>>>> The Update is Cancelled <<<<<"},
        {"not ready", LoaderFault::NeverReady, ">>>>> Tovaldrin Not Ready <<<<<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = Bed::AdapterLatency(usb0);
        ASSERT_NE(before, 1) << "the adapter has low latency before the test";
        WindowFixture f;
        Samples seen;
        ReceiverConfig loader;
        loader.loaderFault = c.fault;
        loader.loaderFaultRepeat = 5;
        addOn(f, 1, usb0,
              sampling(
                  seen, [&] { return Bed::AdapterLatency(usb0); }, loader));
        putImage(300);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        startUpdate(w);
        ExpectDialog(c.message, TAnswer::Yes, 60000);
        RunFor(100);
        EXPECT_EQ(Bed::AdapterLatency(usb0), before) << "given back";
        // 0xF6 and 0xAA before; from the image's first byte to the one
        // before the last written, with low latency.
        const std::vector<Sample> s = seen.copy();
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s[0].value, before);
        EXPECT_EQ(s[1].byte, 0xAA);
        EXPECT_EQ(s[1].value, before);
        EXPECT_EQ(failing(s, 2, s.size() - 1, [](int ms) { return ms == 1; }), "")
            << "bytes of the wire that came without low latency";
        if (c.fault == LoaderFault::NeverReady) {
            EXPECT_EQ(s.size(), 2u) << "nothing after the 0xAA";
        } else {
            EXPECT_GT(s.size(), 4u);
        }
        exitWithoutSaving(f);
    }
}

// DTR on and RTS off for as long as the port is open, at 1200 baud and at
// 115200: the receiver looks at the driver's modem lines as it reads each
// byte of discovery and of a firmware update.
TEST_F(RealDrivers, DtrIsOnAndRtsOffWhileThePortIsOpen) {
    for (const char* name : {"UART", "USB0"}) {
        SCOPED_TRACE(name);
        const BedLine& line = Bed::Line(name);
        WindowFixture f;
        Samples seen;
        addOn(f, 1, line, sampling(seen, [&] { return Bed::ModemLines(line); }));
        putImage(300);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        startUpdate(w);
        ExpectDialog(" ****** SUCCESS ******", TAnswer::Yes, 60000);
        std::printf("%s: %d NAKs in the update\n", name, f.sim(1).loader().naks);
        const int after = Bed::ModemLines(line);
        exitWithoutSaving(f);
        std::vector<Sample> s = seen.copy();
        ASSERT_GT(s.size(), 600u) << "0xF6, 0xAA, the image and its ACKs";
        s.push_back({0, after});
        EXPECT_EQ(failing(s, 0, s.size(), [](int lines) { return lines >= 0; }), "")
            << "samples without modem lines";
        EXPECT_EQ(failing(s, 0, s.size(), [](int lines) { return lines & TIOCM_DTR; }), "")
            << "samples with DTR off";
        EXPECT_EQ(failing(s, 0, s.size(), [](int lines) { return !(lines & TIOCM_RTS); }), "")
            << "samples with RTS on";
    }
}

// ---------------------------------------------------------------------------
// Adapters pulled and plugged back

// COM1's adapter pulled in each phase, COM2's receiver on another adapter:
// COM1's part ends by the pulled-adapter path, the processor is idle after
// the pull, and once the window has gone nothing of it is left.
TEST_F(RealDrivers, AnAdapterPulledInEachPhaseEndsItsPartAndLeavesNothingBehind) {
    enum class Phase { Discovery, Page, Upload, Download };
    const struct {
        const char* name;
        Phase phase;
    } cases[] = {
        {"in discovery", Phase::Discovery},
        {"on the page", Phase::Page},
        {"during the upload", Phase::Upload},
        {"during the firmware download", Phase::Download},
    };
    const BedLine& usb0 = Bed::Line("USB0");
    const BedLine& usb1 = Bed::Line("USB1");
    Bed::Monitor monitor;
    warmUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        ReceiverConfig pulled;
        if (c.phase == Phase::Discovery) {
            pulled.chunks = {4}; // the rest of the report long after the pull
            pulled.chunkGap = 10s;
        }
        if (c.phase == Phase::Upload)
            pulled.pace = true; // the message takes 0.4 s: the pull lands in it
        addOn(f, 1, usb0, pulled);
        addOn(f, 2, usb1);
        if (c.phase == Phase::Download)
            putImage(4000);
        const Bed::Held before = Bed::HeldNow();
        TWinTovaldrinForm& w = f.open();
        switch (c.phase) {
        case Phase::Discovery:
            ASSERT_TRUE(WaitUntil([&] { return w.LiveSlots[1].RxText.length() == 4; }, 5000));
            break;
        case Phase::Page:
            ASSERT_TRUE(f.waitFound(2));
            break;
        case Phase::Upload:
            ASSERT_TRUE(f.waitFound(2));
            w.ExitSaveButton->click();
            ExpectDialog("Save settings and exit", TAnswer::Yes);
            ASSERT_TRUE(WaitUntil([&] { return f.sim(1).received().size() >= 2u + 8u; }, 5000));
            break;
        case Phase::Download:
            ASSERT_TRUE(f.waitFound(2));
            if (w.CurrentSlot != 1)
                ChoosePort(w, "COM1");
            startUpdate(w);
            ASSERT_TRUE(WaitUntil([&] { return f.sim(1).loader().accepted.size() >= 50; }, 10000));
            break;
        }
        {
            Bed::Pulled out(monitor, usb0);
            RunFor(300);
            // A loop spinning on the hung-up device would take a processor
            // whole; under emulation the window's own painting and the two
            // receivers' looks at their lines take a tenth or two.
            const double share = ProcessorShare(2000);
            std::printf("%s: processor %.1f %% of the wall time after the pull\n", c.name,
                        share * 100);
            EXPECT_LT(share, 0.5) << "something spins on the pulled adapter";
            EXPECT_TRUE(w.ComPort(1)->Gone());
            switch (c.phase) {
            case Phase::Discovery:
                EXPECT_EQ(w.FoundCount, 1);
                EXPECT_EQ(w.ComBox->count(), 1);
                EXPECT_EQ(w.ComBox->itemText(0), "COM2");
                exitWithoutSaving(f);
                break;
            case Phase::Page:
                exitWithoutSaving(f);
                break;
            case Phase::Upload:
                // COM1's message ends unsent at the failed write; COM2's goes
                // out; the time limit tells the operator.
                ExpectDialog("Some Tovaldrin Not Found", TAnswer::Yes, 15000);
                EXPECT_TRUE(WaitUntil([&] { return !f.windowOpen(); }, 5000));
                EXPECT_LT(f.sim(1).received().size(), 25u) << "pulled before the last byte";
                EXPECT_EQ(f.sim(2).settingsMessages().size(), 1u);
                break;
            case Phase::Download: {
                QMessageBox* box = WaitForDialog(10000);
                ASSERT_NE(box, nullptr);
                EXPECT_TRUE(box->text().startsWith("The firmware update has stopped"))
                    << box->text().toStdString();
                AnswerDialog(box, TAnswer::Yes);
                EXPECT_TRUE(WaitUntil([&] { return !w.SetupBox->isHidden(); }, 5000))
                    << "back on the page";
                exitWithoutSaving(f);
                break;
            }
            }
            f.destroyWindow();
            expectNothingLeft(before);
        }
    }
}

TEST_F(RealDrivers, APluggedBackAdapterIsFoundByTheNextWindow) {
    const BedLine& usb0 = Bed::Line("USB0");
    Bed::Monitor monitor;
    {
        Bed::Pulled out(monitor, usb0);
        EXPECT_FALSE(fs::exists(usb0.wire.programEnd));
    }
    EXPECT_TRUE(fs::exists(usb0.wire.programEnd));
    WindowFixture f;
    addOn(f, 1, usb0);
    f.open();
    EXPECT_TRUE(f.waitFound(1));
    exitWithoutSaving(f);
}

// Ready for the hot-plug change: the receiver on an adapter pulled and
// plugged back is asked again and taken up without a restart, and its
// settings go out with the others'.
TEST_F(RealDrivers, APluggedBackAdapterIsFoundAgainWithoutARestart) {
    // The skip goes with the hot-plug change.
    GTEST_SKIP() << "the window looks for its ports only at start: finding a plugged-back "
                    "adapter again belongs to the hot-plug change still to come";
    const BedLine& usb0 = Bed::Line("USB0");
    const BedLine& usb1 = Bed::Line("USB1");
    Bed::Monitor monitor;
    WindowFixture f;
    addOn(f, 1, usb0);
    addOn(f, 2, usb1);
    TWinTovaldrinForm& w = f.open();
    ASSERT_TRUE(f.waitFound(2));
    {
        Bed::Pulled out(monitor, usb0);
        EXPECT_TRUE(WaitUntil([&] { return w.ComPort(1)->Gone(); }, 5000));
    }
    EXPECT_TRUE(WaitUntil([&] { return f.sim(1).parameterRequests() == 2; }, 10000))
        << "asked again once plugged back";
    EXPECT_TRUE(WaitUntil([&] { return w.LiveSlots[1].Found != 0; }, 5000));
    w.ExitSaveButton->click();
    ExpectDialog("Save settings and exit", TAnswer::Yes);
    EXPECT_TRUE(ReceivesMessages(f.sim(1), 1));
    EXPECT_TRUE(ReceivesMessages(f.sim(2), 1));
}

// ---------------------------------------------------------------------------
// Wedged lines

// A line whose driver holds the bytes: the tty's flow control, set on the
// program's end before the program opens it (so that its close keeps it),
// and the receiver's XOFF. Reset's byte stays in the driver's queue, or
// finds it full. Exit without saving then closes every port: the window
// freezes for one time limit at most for all the ports together (not one
// per port), leaves no thread or descriptor, and its close does not wait in
// the kernel's closing wait (thirty seconds for a queue that never moves).
// A watchdog lets the bytes go after eight seconds, so that a port layer
// that waits does not hold the run for minutes.
TEST_F(RealDrivers, AWedgedLineNeitherFreezesTheWindowNorLeaksAtExit) {
    const struct {
        const char* name;
        std::vector<const char*> lines;
        bool full; // the queue filled to the brim before Reset
    } cases[] = {
        {"one line holds Reset's byte", {"UART"}, false},
        {"two lines hold Reset's byte each", {"UART", "UART2"}, false},
        {"a full queue", {"UART"}, true},
    };
    warmUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const BedLine& line = Bed::Line(c.lines[i]);
            addOn(f, static_cast<int>(i) + 1, line);
            Bed::SetOutputFlowControl(line);
        }
        const Bed::Held before = Bed::HeldNow();
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(static_cast<int>(c.lines.size())));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const BedLine& line = Bed::Line(c.lines[i]);
            const int com = static_cast<int>(i) + 1;
            Bed::SetOutputFlowControl(line);
            const std::size_t sent = f.sim(com).sent().size();
            f.sim(com).inject({Xoff});
            ASSERT_TRUE(WaitUntil([&] { return f.sim(com).sent().size() > sent; }, 2000));
        }
        RunFor(200); // the XOFFs have reached the program's ttys
        if (c.full) {
            const int fd = tovaldrin_sim::heldDescriptor(Bed::Line(c.lines[0]).wire.programEnd);
            ASSERT_GE(fd, 0);
            const std::string filler(4096, 'x');
            while (::write(fd, filler.data(), filler.size()) > 0) {
            }
        }
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const QString com = QString("COM%1").arg(i + 1);
            if (w.ComBox->currentText() != com)
                ChoosePort(w, com);
            w.ResetButton->click();
            if (c.full) {
                // The write gives up after its time-out; the window goes on.
                QMessageBox* box = WaitForDialog(5000);
                ASSERT_NE(box, nullptr) << "no word of the write that timed out";
                EXPECT_TRUE(box->text().contains("timed out")) << box->text().toStdString();
                AnswerDialog(box, TAnswer::Yes);
            }
            EXPECT_GT(Bed::OutputQueue(Bed::Line(c.lines[i])), 0) << com.toStdString() << " holds";
        }

        std::atomic<bool> exited{false};
        std::thread watchdog([&] {
            const auto until = Clock::now() + 8s;
            while (!exited && Clock::now() < until)
                std::this_thread::sleep_for(10ms);
            for (std::size_t i = 0; !exited && i < c.lines.size(); ++i)
                f.sim(static_cast<int>(i) + 1).inject({Xon});
        });
        w.NoSaveExit->click();
        QMessageBox* box = WaitForDialog(5000);
        ASSERT_NE(box, nullptr);
        const auto answered = Clock::now();
        AnswerDialog(box, TAnswer::Yes);
        WaitUntil([&] { return !f.windowOpen(); }, 20000);
        const double froze = msSince(answered);
        exited = true;
        watchdog.join();
        std::printf("%s: %.0f ms from the answer to the window gone\n", c.name, froze);
        EXPECT_FALSE(f.windowOpen());
        EXPECT_LT(froze, 1800.0) << "the ports' drains at exit took more than one time limit";
        f.destroyWindow();
        expectNothingLeft(before);
    }
}

} // namespace
