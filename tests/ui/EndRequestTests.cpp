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
    void startFirmwareDownload() {
        window().Guard([&] { window().UpdateClick(); });
        QMessageBox* warning = WaitForDialog();
        ASSERT_NE(warning, nullptr);
        AnswerDialog(warning, TAnswer::Yes);
        ASSERT_TRUE(WaitUntil([&] { return window().DownLoadFirmwateLabel->isVisible(); }));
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

TEST_F(EndRequests, SignalDuringAFirmwareUpdateWaitsForItsEnd) {
    TEndSignals endSignals;
    const Wire image = writeImage(600);
    add(1);
    TWinTovaldrinForm& w = open();
    w.TakeEndSignals(&endSignals);
    ASSERT_TRUE(waitFound(1));
    startFirmwareDownload();
    ::raise(SIGTERM);
    ASSERT_TRUE(waitClosed(30000));
    EXPECT_TRUE(sim(1).loaderReceived(image)) << "the image went out whole";
    EXPECT_FALSE(fs::exists(driveC() / "TOVALDRIN.BIN")) << "a taken image is deleted";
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
