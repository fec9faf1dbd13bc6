// Requests to end from outside the window, end to end: the desktop's close
// request (its close button, Alt+F4, the window menu), sent to the real
// window as the window system sends it, and the termination signals, raised
// for real. While the work runs it goes on to its end; at any other time a
// close request asks as "Exit without saving" does, and a signal ends the
// program without asking.

#include "ui/EndSignals.h"

#include "WindowDriver.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>

// The window system's entry for a close request, as the platform plugins
// call it when the desktop asks a window to close (its close button, Alt+F4).
// Qt exports it without a public header.
class QWindowSystemInterface {
public:
    class SynchronousDelivery;
    template <typename Delivery> static bool handleCloseEvent(QWindow* window);
};

namespace fs = std::filesystem;
using tovaldrin_sim::ReceiverConfig;
using Wire = tovaldrin_sim::Bytes;

namespace {

// The settings write, then a message of 23 bytes.
constexpr std::size_t WholeMessage = 1 + 23;

int visibleDialogs(const TWinTovaldrinForm& w) {
    int n = 0;
    for (const QMessageBox* box : w.findChildren<QMessageBox*>())
        n += box->isVisible() ? 1 : 0;
    return n;
}

// What the window system does for a close request: a close event that comes
// from outside the program.
void desktopClose(TWinTovaldrinForm& w) {
    ASSERT_NE(w.windowHandle(), nullptr);
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        w.windowHandle());
    QApplication::processEvents();
}

fs::path driveC() {
    return ScratchDataHome() / "WinTovaldrin" / "drive_c";
}

// An image of n bytes with a version newer than the simulated receiver's.
// Its first byte, 0x01, occurs again only every 256 bytes.
Wire writeImage(std::size_t n) {
    Wire image(n);
    for (std::size_t i = 0; i < n; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    image[254] = 0x30;
    fs::create_directories(driveC());
    std::ofstream(driveC() / "TOVALDRIN.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return image;
}

struct EndRequests : ::testing::Test, WindowFixture {
    bool waitClosed(int ms = 15000) {
        return WaitUntil([&] { return !window().isVisible(); }, ms);
    }
    void startSaving() {
        window().ExitSaveButton->click();
        ExpectDialog("Save settings and exit", TAnswer::Yes);
        ASSERT_TRUE(window().SavingLabel->isVisible());
    }
    void startFirmwareDownload() { startDownload(window()); }
    // Starts the update as its button would and answers the warning with Yes,
    // from within the same event: the update is then in its entry wait.
    static void answerTheWarning(TWinTovaldrinForm& w) {
        w.Guard([&] { w.UpdateClick(); });
        QMessageBox* warning = WaitForDialog();
        ASSERT_NE(warning, nullptr);
        warning->findChild<QPushButton*>("YesButton")->click();
    }
    static void startDownload(TWinTovaldrinForm& w) {
        answerTheWarning(w);
        ASSERT_TRUE(WaitUntil([&] { return w.DownLoadFirmwateLabel->isVisible(); }));
    }
};

// In the loading, no-receiver and settings states a close request is "Exit
// without saving": the beep and the question; Yes closes, No stays.
TEST_F(EndRequests, CloseRequestAsksAsExitWithoutSavingDoes) {
    enum class State { Loading, NoReceiver, Settings };
    const struct {
        const char* name;
        State state;
        TAnswer answer;
    } cases[] = {
        {"loading, Yes", State::Loading, TAnswer::Yes},
        {"no receiver, No", State::NoReceiver, TAnswer::No},
        {"no receiver, Yes", State::NoReceiver, TAnswer::Yes},
        {"settings, Escape", State::Settings, TAnswer::Escape},
        {"settings, Yes", State::Settings, TAnswer::Yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture fixture;
        std::error_code ec;
        fs::remove_all(driveC(), ec);
        if (c.state == State::Settings) {
            fixture.add(2);
        }
        TWinTovaldrinForm& w = fixture.open();
        if (c.state == State::NoReceiver) {
            ASSERT_TRUE(WaitUntil([&] { return w.NoReceiverFound->isVisible(); }, 8000));
        }
        if (c.state == State::Settings) {
            ASSERT_TRUE(fixture.waitFound(1));
        }
        const int beeps = w.BeepCount;
        desktopClose(w);
        EXPECT_TRUE(w.isVisible()) << "the close request closed the window at once";
        EXPECT_EQ(w.BeepCount, beeps + 1);
        QMessageBox* question = OpenDialog();
        ASSERT_NE(question, nullptr) << "no question";
        EXPECT_EQ(question->windowTitle(), "Confirm");
        EXPECT_EQ(question->text(), "Exit Without Saving");
        EXPECT_EQ(question->icon(), QMessageBox::Question);
        // A second request while the question is up asks nothing more.
        desktopClose(w);
        EXPECT_EQ(visibleDialogs(w), 1);
        EXPECT_EQ(w.BeepCount, beeps + 1);
        AnswerDialog(question, c.answer);
        EXPECT_EQ(w.isVisible(), c.answer != TAnswer::Yes);
        if (c.state == State::Settings) {
            EXPECT_EQ(fixture.sim(2).settingsWrites(), 0) << "nothing is saved or sent";
        }
        EXPECT_FALSE(fs::exists(driveC() / "Tovaldrin.cfg"));
    }
}

// While the messages go out, a close request changes nothing: every message
// goes out whole and the window then closes by itself.
TEST_F(EndRequests, CloseRequestDuringTheUploadIsRefused) {
    ReceiverConfig paced;
    paced.pace = true;
    add(1, paced);
    add(4, paced);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(2));
    startSaving();
    const int beeps = w.BeepCount;
    desktopClose(w);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(visibleDialogs(w), 0);
    EXPECT_EQ(w.BeepCount, beeps);
    EXPECT_TRUE(w.SavingLabel->isVisible());
    ASSERT_TRUE(waitClosed());
    for (int com : {1, 4}) {
        // The receiver takes the last byte a byte time after it was written.
        WaitUntil([&] { return !sim(com).settingsMessages().empty(); }, 1000);
        EXPECT_EQ(sim(com).settingsMessages().size(), 1u) << "COM" << com;
        EXPECT_EQ(sim(com).abandonedMessages(), 0) << "COM" << com;
    }
}

TEST_F(EndRequests, CloseRequestDuringAFirmwareUpdateIsRefused) {
    const Wire image = writeImage(600);
    add(1);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    startFirmwareDownload();
    desktopClose(w);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(visibleDialogs(w), 0) << "the update asks nothing and is not stopped";
    ExpectDialog(" ****** SUCCESS ******", TAnswer::Yes, 30000);
    EXPECT_TRUE(sim(1).loaderReceived(image));
    EXPECT_TRUE(w.isVisible()) << "the update goes back to the page";
}

// A signal at a time with no work ends the program at once, with no
// question, and answers no dialog that was up: an open "Save settings and
// exit" question does not start the upload.
TEST_F(EndRequests, SignalWithoutWorkEndsWithoutAsking) {
    const struct {
        const char* name;
        int signalNumber;
        bool settings;
        const char* button; // a question left open, or nullptr
    } cases[] = {
        {"SIGTERM while loading", SIGTERM, false, nullptr},
        {"SIGHUP on the page", SIGHUP, true, nullptr},
        {"SIGINT with the exit question up", SIGINT, true, "NoSaveExit"},
        {"SIGTERM with the save question up", SIGTERM, true, "ExitSaveButton"},
    };
    TEndSignals endSignals;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(driveC(), ec);
        WindowFixture fixture;
        if (c.settings) {
            fixture.add(3);
        }
        TWinTovaldrinForm& w = fixture.open();
        w.TakeEndSignals(&endSignals);
        if (c.settings) {
            ASSERT_TRUE(fixture.waitFound(1));
        }
        if (c.button) {
            w.findChild<QPushButton*>(c.button)->click();
            ASSERT_NE(OpenDialog(), nullptr);
        }
        const int beeps = w.BeepCount;
        ::raise(c.signalNumber);
        ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 5000));
        EXPECT_EQ(w.BeepCount, beeps) << "no beep, no question";
        EXPECT_EQ(OpenDialog(), nullptr);
        RunFor(200);
        if (c.settings) {
            EXPECT_EQ(fixture.sim(3).settingsWrites(), 0) << "nothing was sent";
        }
        EXPECT_FALSE(fs::exists(driveC() / "Tovaldrin.cfg"));
    }
}

// A signal during the work lets it end first, its time limit included: the
// messages go out whole, or the limit ends them, then the program ends
// without waiting for anyone to answer the time-limit message.
TEST_F(EndRequests, SignalDuringTheUploadWaitsForItsEnd) {
    TEndSignals endSignals;
    ReceiverConfig paced;
    paced.pace = true;
    ReceiverConfig stalls = paced;
    stalls.stopAckAfter = 4;
    add(2, paced);
    add(5, stalls);
    TWinTovaldrinForm& w = open();
    w.TakeEndSignals(&endSignals);
    ASSERT_TRUE(waitFound(2));
    startSaving();
    QElapsedTimer since;
    since.start();
    ::raise(SIGTERM);
    // COM2's message goes out whole while COM5's stalls; the window stays.
    EXPECT_TRUE(WaitUntil([&] { return sim(2).settingsMessages().size() == 1; }, 8000));
    RunFor(300);
    if (since.elapsed() < 9000) {
        EXPECT_TRUE(w.isVisible()) << "the signal cut the upload short";
    }
    ASSERT_TRUE(waitClosed(20000));
    EXPECT_GE(since.elapsed(), 9000) << "the time limit holds";
    EXPECT_EQ(sim(2).abandonedMessages(), 0);
    EXPECT_EQ(OpenDialog(), nullptr);
}

// What the updated line and the update look like as the window begins to
// close, before its ports close.
struct AtClose : QObject {
    const tovaldrin_sim::SimReceiver& receiver;
    const TWinTovaldrinForm& w;
    bool closed = false;
    int lineSpeed = 0;
    bool portOpen = false, firmwareMode = true, updateBusy = true;

    AtClose(TWinTovaldrinForm& window, const tovaldrin_sim::SimReceiver& r)
        : receiver(r), w(window) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close && !closed) {
            closed = true;
            lineSpeed = receiver.lineSpeed();
            portOpen = w.ComPort(1)->Connected();
            firmwareMode = w.FirmwareMode();
            updateBusy = w.Firmware.Busy();
        }
        return false;
    }
    // The update is over and the line back at 1200 baud, the port still open.
    void expectLineBack() const {
        EXPECT_TRUE(closed);
        EXPECT_TRUE(portOpen) << "looked after the ports had closed";
        EXPECT_EQ(lineSpeed, 1200) << "the line was not put back before the ports closed";
        EXPECT_FALSE(firmwareMode);
        EXPECT_FALSE(updateBusy);
    }
};

// The loader that echoes the image's first byte and then a wrong byte, on
// every attempt.
ReceiverConfig endlessEcho() {
    ReceiverConfig c;
    c.loaderFault = tovaldrin_sim::LoaderFault::WrongEcho;
    c.loaderFaultAt = 1;
    c.loaderFaultRepeat = 1 << 30;
    return c;
}

// One signal during the update lets it end by itself, whole or cancelled by
// a loader that gets no further; the program then ends without waiting for
// anyone to dismiss the closing message, with the line back at 1200 baud.
TEST_F(EndRequests, SignalDuringAFirmwareUpdateWaitsForItsEnd) {
    const struct {
        const char* name;
        ReceiverConfig loader;
        bool whole;
    } cases[] = {
        {"a healthy loader", {}, true},
        {"a loader that fails at the second byte for ever", endlessEcho(), false},
    };
    TEndSignals endSignals;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const Wire image = writeImage(600);
        f.add(1, c.loader);
        TWinTovaldrinForm& w = f.open();
        w.TakeEndSignals(&endSignals);
        ASSERT_TRUE(f.waitFound(1));
        const AtClose atClose(w, f.sim(1));
        startDownload(w);
        const int beeps = w.BeepCount;
        ::raise(SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 30000));
        atClose.expectLineBack();
        EXPECT_EQ(w.BeepCount, beeps + 1) << "the closing message's beep";
        EXPECT_EQ(OpenDialog(), nullptr);
        EXPECT_EQ(f.sim(1).loaderReceived(image), c.whole);
        EXPECT_EQ(fs::exists(driveC() / "TOVALDRIN.BIN"), !c.whole)
            << "a taken image is deleted, another stays";
        if (!c.whole) {
            // One attempt, then 16 that got no further (more on a machine so
            // busy that an echo of the first byte was handled late).
            EXPECT_GE(f.sim(1).loader().naks, 17);
        }
    }
}

// A second signal during the update cancels it at once, wherever it is:
// nothing more goes to the receiver, the line is back at 1200 baud before
// the ports close, the image stays on the disk, and the program ends. In the
// download the receiver raises the signals itself, the first as it tells
// the loader is ready, the second as it holds back the echo of byte 50 (so
// the window waits for that echo when the second comes); in the entry wait
// (20 ms at most) the requests are made by hand, as the signal would.
TEST_F(EndRequests, ASecondSignalCancelsAFirmwareUpdateAtOnce) {
    enum class Stage { EntryWait, ReadyWait, Download };
    const struct {
        const char* name;
        Stage stage;
        int first, second;
    } cases[] = {
        {"SIGTERM twice during the download", Stage::Download, SIGTERM, SIGTERM},
        {"SIGINT, then SIGHUP during the download", Stage::Download, SIGINT, SIGHUP},
        {"SIGTERM twice in the wait for the loader", Stage::ReadyWait, SIGTERM, SIGTERM},
        {"two requests in the wait for the entry byte", Stage::EntryWait, 0, 0},
    };
    TEndSignals endSignals;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const Wire image = writeImage(600);
        ReceiverConfig loader;
        if (c.stage == Stage::ReadyWait)
            loader.loaderFault = tovaldrin_sim::LoaderFault::NeverReady;
        if (c.stage == Stage::Download) {
            loader.loaderFault = tovaldrin_sim::LoaderFault::DropEcho;
            loader.loaderFaultAt = 50;
            loader.onEvent = [first = c.first, second = c.second](const std::string& what) {
                if (what.rfind("loader ready", 0) == 0)
                    ::raise(first);
                else if (what == "loader fault at byte 50")
                    ::raise(second);
            };
        }
        f.add(1, loader);
        TWinTovaldrinForm& w = f.open();
        w.TakeEndSignals(&endSignals);
        ASSERT_TRUE(f.waitFound(1));
        const AtClose atClose(w, f.sim(1));
        const int beeps = w.BeepCount + 1; // and the warning's
        answerTheWarning(w);
        switch (c.stage) {
        case Stage::EntryWait:
            ASSERT_EQ(w.Firmware.Stage(), TFirmwareStage::EntryWait);
            w.EndRequested(TWinTovaldrinForm::TEndRequest::Signal);
            EXPECT_TRUE(w.isVisible()) << "the first request waits for the update";
            w.EndRequested(TWinTovaldrinForm::TEndRequest::Signal);
            break;
        case Stage::ReadyWait:
            ASSERT_TRUE(WaitUntil([&] { return w.Firmware.Stage() == TFirmwareStage::ReadyWait; }));
            ::raise(c.first);
            RunFor(100);
            EXPECT_TRUE(w.isVisible()) << "the first signal waits for the update";
            ::raise(c.second);
            break;
        case Stage::Download:
            break;
        }
        ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 30000));
        atClose.expectLineBack();
        EXPECT_EQ(w.BeepCount, beeps + 1) << "the cancel's beep";
        EXPECT_EQ(OpenDialog(), nullptr) << "no message waits for the operator";
        RunFor(50);
        const tovaldrin_sim::LoaderRecord record = f.sim(1).loader();
        EXPECT_EQ(record.entries, 1);
        EXPECT_EQ(record.strays, 0);
        EXPECT_EQ(record.badAcks, 0);
        EXPECT_LT(record.accepted.size(), image.size());
        const Wire got = f.sim(1).received();
        if (c.stage != Stage::Download) {
            EXPECT_EQ(got, Wire({0xF6, 0xAA})) << "no image byte went";
        } else if (record.naks == 0) {
            // (A NAK would be a real one, for an echo handled after its wait
            // on a machine too busy to let the window run.)
            EXPECT_EQ(record.accepted.size(), 50u);
            EXPECT_EQ(got.back(), image[50]) << "nothing after the byte whose echo was held back";
        }
        EXPECT_EQ(f.sim(1).lineSpeed(), 1200);
        EXPECT_TRUE(fs::exists(driveC() / "TOVALDRIN.BIN")) << "the image stays on the disk";
    }
}

// The lock files that the serial layer may hold for these receivers' ports:
// named after the link the port was opened by, or after the device it
// resolves to (the path below /dev), with '/' as '_'.
std::set<std::string> lockFiles(tovaldrin_sim::SimBank& bank) {
    auto mangled = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '_');
        return "LCK.." + path;
    };
    std::set<std::string> names;
    for (int com : bank.coms()) {
        const std::string device = bank.receiver(com).devicePath();
        for (const std::string& name :
             {mangled((bank.linksFolder() / ("COM" + std::to_string(com))).string()),
              mangled(device.substr(std::string("/dev/").size())), mangled(device)}) {
            if (fs::exists(fs::path("/var/lock") / name))
                names.insert(name);
        }
    }
    return names;
}

// The program as a process of its own, as the desktop or a terminal ends it:
// SIGTERM in the middle of the upload lets every receiver get its whole
// message, then the process exits through the window's close, which closes
// the ports and removes their lock files.
TEST(EndSignalsChild, SigtermInTheMiddleOfTheUploadLetsEveryMessageFinish) {
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    ReceiverConfig paced;
    paced.pace = true;
    for (int com : {1, 2, 6})
        bank.add(com, paced);
    // Lock files another process holds for a device of the same name stay.
    const std::set<std::string> before = lockFiles(bank);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString(ScratchDataHome().string()));
    env.insert("WINTOVALDRIN_NO_AUTOLINK", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(TOVALDRIN_UPLOAD_CHILD, {"3"});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return child.canReadLine(); }, 20000)) << "the upload never began";
    EXPECT_EQ(child.readLine().trimmed().toStdString(), "saving");
    EXPECT_GE(lockFiles(bank).size(), before.size() + 3)
        << "the ports hold no lock files to look for";
    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);

    ASSERT_TRUE(WaitUntil([&] { return child.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "the signal killed the program";
    EXPECT_EQ(child.exitCode(), 0);
    for (int com : bank.coms()) {
        SCOPED_TRACE("COM" + std::to_string(com));
        // The receiver takes the last byte a byte time after it was written.
        WaitUntil([&] { return !bank.receiver(com).settingsMessages().empty(); }, 1000);
        EXPECT_EQ(bank.receiver(com).received().size(), 1 + WholeMessage)
            << "request, write, message";
        EXPECT_EQ(bank.receiver(com).settingsMessages().size(), 1u);
        EXPECT_EQ(bank.receiver(com).abandonedMessages(), 0);
    }
    EXPECT_EQ(lockFiles(bank), before) << "a lock file was left behind";
}

} // namespace
