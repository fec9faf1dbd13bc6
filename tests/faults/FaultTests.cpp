// Faults end to end over pseudo-terminals: receivers pulled, line noise, a
// storm of acknowledgements, a second report, a settings file or drive C:
// that cannot be used, the firmware image changed under the update and a
// save killed half-way. (Several copies of the program at once: CopiesTests.cpp.)
//
// The window's scenarios are one table. Each row drives its fault to the end
// and names what must hold then: the window has a way out (and the test
// takes it, so nothing is left stuck), the settings file is as it should be,
// and the operator was told. Every wait has a generous time-out; none is a
// measure of speed.

#include "Bytes.h"
#include "ChildProcess.h"
#include "FaultFiles.h"
#include "FixedClock.h"
#include "OpenFiles.h"
#include "WindowDriver.h"

#include "model/DriveC.h"
#include "model/SettingsFile.h"

#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tovaldrin_sim::LoaderFault;
using tovaldrin_sim::ReceiverConfig;
using Wire = tovaldrin_sim::Bytes;

namespace {

// ---------------------------------------------------------------------------
// Waiting

// Runs the window's event loop until pred holds, testing it every
// millisecond. (A wait that sleeps between its passes would hold back every
// exchange with a receiver, one step per pass.)

// ---------------------------------------------------------------------------
// Files and bytes

fs::path settingsFile() {
    return ScratchDataHome() / "WinTovaldrin" / "drive_c" / "Tovaldrin.cfg";
}

bool readFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Random bytes of every value but 0x06, the report marker.
Wire noiseWithoutMarker(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Wire w;
    while (w.size() < n) {
        const auto b = static_cast<std::uint8_t>(gen() & 0xFF);
        if (b != 0x06)
            w.push_back(b);
    }
    return w;
}

Wire noiseOfEveryValue(std::size_t n, std::uint32_t seed) {
    const std::string s = randomBytes(n, seed);
    return Wire(s.begin(), s.end());
}

// Files in a folder named like the settings file's temporaries.
std::vector<fs::path> temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("Tovaldrin.cfg.", 0) == 0)
            found.push_back(e.path());
    }
    return found;
}

// A firmware image: every value, a first byte found nowhere else, the
// version byte at offset 254.
Wire makeImage(std::size_t n, std::uint8_t version, std::uint8_t shift = 0) {
    Wire image(n);
    for (std::size_t i = 0; i < n; ++i) {
        image[i] = static_cast<std::uint8_t>(i + shift);
        if (image[i] == 0xA5)
            image[i] = 0x5A;
    }
    image[0] = 0xA5;
    image[254] = version;
    return image;
}

// A loader that drops the echo of image byte 50 once: the download waits
// there for its time limit (100 ms) with 50 bytes accepted, then restarts.
// A fault set off at 50 accepted bytes thus always lands inside the download.
ReceiverConfig holdsAtByte50() {
    ReceiverConfig c;
    c.loaderFault = LoaderFault::DropEcho;
    c.loaderFaultAt = 50;
    c.loaderFaultRepeat = 1;
    return c;
}

ReceiverConfig quietAfterF7() {
    ReceiverConfig c;
    c.stopAckAfter = 0; // acknowledges 0xF7 only; the rest is the test's
    c.messageTimeout = std::chrono::milliseconds(60000);
    return c;
}

// ---------------------------------------------------------------------------
// The window's scenarios

enum class WayOut {
    Closed,       // the scenario ends with the window closed
    NoSaveExit,   // "Exit without saving" is offered (no receiver to save to)
    SettingsPage, // the settings page with all its commands
};

enum class FileAfter {
    AsBefore, // byte for byte what it was before the window opened (or still absent)
    Saved,    // the 14400-byte image of this run
};

// What the receivers' threads and the window may still use while they stop:
// a base, so that it outlives the window and the receivers.
struct RigBase {
    FixedClock clock{2024, 3, 6, 3, 9, 5, 7};
    std::atomic<int> events{0}; // counted by a receiver's onEvent
};

struct Rig : RigBase, WindowFixture {
    std::vector<QString> told; // the messages the operator saw, and the labels shown
    Wire image;
    fs::path imageFile;
    std::vector<std::function<void()>> putBack; // undoes what a scenario did to drive C:
    std::vector<QPointer<QTimer>> triggers;     // the pending when()s

    void stopTriggers() {
        for (const QPointer<QTimer>& t : triggers)
            if (t)
                t->stop();
    }

    TWinTovaldrinForm& w() { return window(); }

    // Waits for the next dialog, notes it, checks it and answers it.
    QString answer(const QString& pattern, TAnswer a = TAnswer::Yes, int timeoutMs = 30000) {
        WaitUntil([] { return OpenDialog() != nullptr; }, timeoutMs);
        QMessageBox* box = OpenDialog();
        EXPECT_NE(box, nullptr) << "no dialog like \"" << pattern.toStdString() << "\"";
        if (!box)
            return {};
        const QString text = box->text();
        told.push_back(text);
        EXPECT_TRUE(QRegularExpression(pattern).match(text).hasMatch())
            << "\"" << text.toStdString() << "\" is not like \"" << pattern.toStdString() << "\"";
        AnswerDialog(box, a);
        return text;
    }
    void save() {
        w().ExitSaveButton->click();
        answer("^Save settings and exit$");
    }
    bool found(int n) {
        return WaitUntil([&] { return w().FoundCount >= n; });
    }
    bool waitClosed(int ms = 10000) {
        return WaitUntil([&] { return !w().isVisible(); }, ms);
    }
    void noReceiverShown() {
        w().NoTvFoundTimer->SetInterval(200);
        EXPECT_TRUE(WaitUntil([&] { return !w().NoReceiverFound->isHidden(); }));
        if (!w().NoReceiverFound->isHidden())
            told.push_back(w().NoReceiverFound->text());
    }

    void putImage(std::size_t n = 300, std::uint8_t version = 0x31) {
        image = makeImage(n, version);
        imageFile = DriveCFolder() / "TOVALDRIN.BIN";
        writeFile(imageFile, std::string(image.begin(), image.end()));
    }
    void startUpdate() {
        w().Guard([&] { w().UpdateClick(); });
        answer("WARNING \\*\\*\\* WARNING");
    }
    // Runs action once from the window's event loop, between two of its
    // events, as soon as pred holds.
    void when(std::function<bool()> pred, std::function<void()> action) {
        auto* t = new QTimer(&w());
        triggers.push_back(t);
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(1);
        QObject::connect(t, &QTimer::timeout, t,
                         [t, pred = std::move(pred), action = std::move(action)] {
                             if (!pred())
                                 return;
                             t->stop();
                             t->deleteLater();
                             action();
                         });
        t->start();
    }
    // Whether COM1's loader comes to hold image (every byte acknowledged)
    // within a generous time. The window has written the last ACK when it
    // tells of success; the receiver reads it in its own time, which a test
    // that looks at once does not give it.
    bool receiverTakes(const Wire& img) {
        return WaitUntil([&] { return sim(1).loader().accepted.size() >= img.size(); }, 5000) &&
               sim(1).loader().accepted == img;
    }
    // What every way out of the firmware update leaves.
    void expectOutOfTheUpdate() {
        EXPECT_FALSE(w().FirmwareMode());
        EXPECT_TRUE(w().DownLoadFirmwateLabel->isHidden());
        EXPECT_TRUE(w().DownLoadFirmwateProgress->isHidden());
        EXPECT_FALSE(w().WaitFirmWareUpDateTime->Enabled());
        EXPECT_FALSE(HeldOpen(imageFile)) << "the image is closed";
    }
};

struct Scenario {
    const char* id;
    std::function<void(Rig&)> arrange; // before the window opens
    std::function<void(Rig&)> act;     // the fault, driven to its end
    WayOut wayOut;
    FileAfter file;
    const char* told; // what one of the operator's messages must say; nullptr: nothing
    // A fault of the program this scenario shows, not yet mended: the row is
    // skipped unless TOVALDRIN_KNOWN_FAULTS is set.
    const char* knownFault = nullptr;
};

// A receiver that answers 0xF6 with nothing: the test sends the bytes itself.
ReceiverConfig answersNothing() {
    ReceiverConfig c;
    c.noiseInstead = true;
    c.noise = 0;
    return c;
}

// 64 KiB from the receiver: bytes without the marker up to markerAt, the
// marker and a report body (receiver 'C', firmware 0.3.1), then noise of every
// value, another report among it.
Wire reportInNoise(std::size_t markerAt) {
    Wire w = noiseWithoutMarker(markerAt, 7);
    tovaldrin_sim::ReportBody body = tovaldrin_sim::DefaultReportBody;
    body[4] = 'C';
    body[10] = 0x31;
    w.push_back(0x06);
    w.insert(w.end(), body.begin(), body.end());
    const Wire rest = noiseOfEveryValue(65536 - w.size() - 16, 8);
    w.insert(w.end(), rest.begin(), rest.begin() + 1000);
    w.push_back(0x06);
    w.insert(w.end(), body.begin(), body.end());
    w.insert(w.end(), rest.begin() + 1000, rest.end());
    return w;
}

// Restore Last Setup from a file of arbitrary bytes: the shown slot takes
// the file's settings fields; the fields of this run's link keep their values.
void restoreFromFile(Rig& r, int com) {
    ASSERT_TRUE(r.found(1));
    ASSERT_EQ(r.w().CurrentSlot, com);
    std::string file;
    ASSERT_TRUE(readFile(settingsFile(), file));
    EXPECT_TRUE(r.w().FileButton->isEnabled());
    const TReceiverSlot before = r.w().LiveSlots[com];
    r.w().FileButton->click();
    const auto* now = reinterpret_cast<const std::uint8_t*>(&r.w().LiveSlots[com]);
    const auto* was = reinterpret_cast<const std::uint8_t*>(&before);
    const auto* saved = reinterpret_cast<const std::uint8_t*>(file.data()) + (com - 1) * 300;
    // Link state: Found and RxText (0 to 256), PortIndex (272, 273), Port,
    // Sending and SlotNumber (294 to 299). Everything else is settings.
    auto isLink = [](int i) { return i <= 256 || i == 272 || i == 273 || i >= 294; };
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(now[i], isLink(i) ? was[i] : saved[i]) << "record byte " << i;
    EXPECT_EQ(OpenDialog(), nullptr) << "the page shows any bytes without complaint";
}

void replaceDriveC(Rig& r, const std::function<void(const fs::path&)>& makeInItsPlace) {
    const fs::path driveC = ScratchDataHome() / "WinTovaldrin" / "drive_c";
    const fs::path away = ScratchDataHome() / "WinTovaldrin" / "drive_c.away";
    fs::rename(driveC, away);
    makeInItsPlace(driveC);
    r.putBack.push_back([driveC, away] {
        fs::remove(driveC);
        fs::rename(away, driveC);
    });
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> table = {
        // ---- A receiver pulled ----
        {"PulledMidReport_TheOnlyReceiver",
         [](Rig& r) {
             ReceiverConfig c;
             c.chunks = {5};
             c.chunkGap = std::chrono::milliseconds(10000); // pulled long before
             r.add(2, c);
         },
         [](Rig& r) {
             ASSERT_TRUE(WaitUntil([&] { return r.w().LiveSlots[2].RxText.length() == 5; }));
             r.sim(2).unplug();
             r.noReceiverShown();
             EXPECT_EQ(r.w().FoundCount, 0);
             EXPECT_TRUE(r.w().SetupBox->isHidden());
         },
         WayOut::NoSaveExit, FileAfter::AsBefore, "No Tovaldrin Found"},

        {"PulledMidReport_OneOfTwo",
         [](Rig& r) {
             r.add(1);
             ReceiverConfig c;
             c.chunks = {5};
             c.chunkGap = std::chrono::milliseconds(10000); // pulled long before
             r.add(2, c);
         },
         [](Rig& r) {
             ASSERT_TRUE(WaitUntil(
                 [&] { return r.w().FoundCount == 1 && r.w().LiveSlots[2].RxText.length() == 5; }));
             r.sim(2).unplug();
             RunFor(200);
             EXPECT_EQ(r.w().ComBox->count(), 1);
             EXPECT_EQ(r.w().ComBox->itemText(0), "COM1");
             // The pulled one was never taken up: the save waits for nobody else.
             r.w().ExitTimer->SetInterval(60000);
             r.save();
             EXPECT_TRUE(r.waitClosed());
             EXPECT_TRUE(ReceivesMessages(r.sim(1), 1));
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        {"PulledMidDownload",
         [](Rig& r) {
             r.add(1, holdsAtByte50());
             r.putImage();
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             const int beeps = r.w().BeepCount;
             r.startUpdate();
             std::size_t at = 0;
             r.when([&] { return (at = r.sim(1).loader().accepted.size()) >= 50; },
                    [&] { r.sim(1).unplug(); });
             r.answer("The firmware update has stopped");
             EXPECT_LT(at, r.image.size()) << "pulled before the end";
             EXPECT_EQ(r.w().BeepCount, beeps + 2)
                 << "a beep with the warning and one with the news";
             r.expectOutOfTheUpdate();
             EXPECT_TRUE(fs::exists(r.imageFile)) << "the image stays on the disk";
             EXPECT_EQ(r.w().LiveSlots[1].FirmwareVersion, 0x25);
         },
         WayOut::SettingsPage, FileAfter::AsBefore, "stopped"},

        {"PulledBeforeTheLoaderIsReady",
         [](Rig& r) {
             ReceiverConfig c;
             c.loaderFault = LoaderFault::NeverReady;
             r.add(1, c);
             r.putImage();
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             r.startUpdate();
             r.when([&] { return r.sim(1).loader().entries == 1; }, [&] { r.sim(1).unplug(); });
             r.answer("Not Ready|stopped");
             r.expectOutOfTheUpdate();
             EXPECT_TRUE(fs::exists(r.imageFile));
         },
         WayOut::SettingsPage, FileAfter::AsBefore, "Not Ready|stopped"},

        // ---- Noise ----
        {"NoiseBeforeTheReport",
         [](Rig& r) {
             ReceiverConfig c;
             c.noise = 65536;
             c.onEvent = [&r](const std::string&) { ++r.events; };
             r.add(3, c);
         },
         [](Rig& r) {
             ASSERT_TRUE(WaitUntil([&] { return r.events > 0; }, 20000)) << "the answer is out";
             RunFor(500);
             EXPECT_EQ(r.w().FoundCount, 0) << "the marker came after the first 255 bytes";
             EXPECT_EQ(r.w().LiveSlots[3].RxText.length(), 255u);
             EXPECT_EQ(r.w().LiveSlots[3].RxText.find(0x06), TShortString::npos);
             r.noReceiverShown();
         },
         WayOut::NoSaveExit, FileAfter::AsBefore, "No Tovaldrin Found"},

        {"MarkerAtByte239OfNoise", [](Rig& r) { r.add(4, answersNothing()); },
         [](Rig& r) {
             ASSERT_TRUE(WaitUntil([&] { return r.sim(4).parameterRequests() == 1; }));
             r.sim(4).inject(reportInNoise(239));
             ASSERT_TRUE(WaitUntil([&] { return r.w().FoundCount == 1; }, 20000))
                 << "15 bytes after the marker fit in 255";
             EXPECT_EQ(r.w().LiveSlots[4].ReceiverNo, 'C');
             EXPECT_EQ(r.w().LiveSlots[4].FirmwareVersion, 0x31);
             RunFor(500); // the rest of the 64 KiB, another report among it
             EXPECT_EQ(r.w().FoundCount, 1);
             EXPECT_EQ(r.w().ComBox->count(), 1);
             r.save();
             EXPECT_TRUE(r.waitClosed());
             EXPECT_TRUE(ReceivesMessages(r.sim(4), 1));
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        {"MarkerAtByte240OfNoise", [](Rig& r) { r.add(4, answersNothing()); },
         [](Rig& r) {
             ASSERT_TRUE(WaitUntil([&] { return r.sim(4).parameterRequests() == 1; }));
             r.sim(4).inject(reportInNoise(240));
             ASSERT_TRUE(WaitUntil([&] { return r.w().LiveSlots[4].RxText.length() == 255; }));
             RunFor(500);
             EXPECT_EQ(r.w().FoundCount, 0) << "only 14 bytes after the marker fit in 255";
             r.noReceiverShown();
         },
         WayOut::NoSaveExit, FileAfter::AsBefore, "No Tovaldrin Found"},

        {"NoiseWithoutAcksWhileSending", [](Rig& r) { r.add(5, quietAfterF7()); },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             r.w().ExitTimer->SetInterval(60000);
             r.save();
             ASSERT_TRUE(WaitUntil([&] { return r.sim(5).received().size() == 3; }))
                 << "0xF6, 0xF7 and the first byte";
             r.sim(5).inject(noiseWithoutMarker(65536, 11));
             r.sim(5).inject({0x06}); // behind the noise: releases exactly one byte
             ASSERT_TRUE(WaitUntil([&] { return r.sim(5).received().size() >= 4; }, 20000));
             RunFor(200);
             EXPECT_EQ(r.sim(5).received().size(), 4u) << "64 KiB without 0x06 released nothing";
             r.w().ExitTimer->SetInterval(200);
             r.answer("^Some Tovaldrin Not Found$");
             EXPECT_TRUE(r.waitClosed());
         },
         WayOut::Closed, FileAfter::Saved, "Some Tovaldrin Not Found"},

        {"NoiseWithAcksWhileSending", [](Rig& r) { r.add(5, quietAfterF7()); },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             r.w().ExitTimer->SetInterval(3000);
             r.save();
             ASSERT_TRUE(WaitUntil([&] { return r.sim(5).received().size() == 3; }));
             r.sim(5).inject(noiseOfEveryValue(65536, 12));
             // Finished, or the time limit: both end in the window closing.
             ASSERT_TRUE(WaitUntil([&] { return !r.w().isVisible() || OpenDialog(); }, 20000));
             if (r.w().isVisible())
                 r.answer("^Some Tovaldrin Not Found$");
             EXPECT_TRUE(r.waitClosed());
             // The request, then the default page's message at the fixed clock
             // ("(None)" listen-in written back from the page as a space).
             const Wire message = {0xF6, 0xF7, 0x07, 0x05, 0x09, 0x03, 0x06, 0x03, 0x24,
                                   0xFE, 0x84, 0x00, 0x00, 0x00, 0x31, 0x31, 0x32, 0x01,
                                   0x01, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00};
             const Wire got = r.sim(5).received();
             ASSERT_LE(got.size(), message.size()) << "nothing beyond the message";
             EXPECT_TRUE(std::equal(got.begin(), got.end(), message.begin()))
                 << "what went out is the start of the message, in order: " << Hex(got);
             std::cout << "[ figures  ] 64 KiB with 0x06 inside released " << got.size() - 3
                       << " of the 22 bytes after the first\n";
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        {"NoiseDuringTheDownload",
         [](Rig& r) {
             r.add(1, holdsAtByte50());
             r.putImage();
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             r.startUpdate();
             r.when([&] { return r.sim(1).loader().accepted.size() >= 50; },
                    [&] { r.sim(1).inject(noiseOfEveryValue(65536, 13)); });
             QMessageBox* box = WaitForDialog(30000);
             ASSERT_NE(box, nullptr);
             if (box->text().contains("SUCCESS")) {
                 // Every byte sent once, in order. (A byte found anywhere in
                 // what arrives counts as its echo, so the noise may stand in
                 // for the echo the loader dropped: the loader counts that
                 // acknowledgement as a bad one.) The last ACK has been
                 // written when the message shows; the receiver takes it in
                 // its own time, and before the message is dismissed.
                 EXPECT_TRUE(r.receiverTakes(r.image))
                     << "success told only when the receiver has the image";
                 EXPECT_FALSE(fs::exists(r.imageFile));
             }
             const QString end = r.answer("SUCCESS|Cancelled|stopped");
             const tovaldrin_sim::LoaderRecord loader = r.sim(1).loader();
             r.expectOutOfTheUpdate();
             std::cout << "[ figures  ] noise during the download ended in \""
                       << end.trimmed().toStdString() << "\" after " << loader.naks
                       << " NAKs; acknowledgements of an echo never sent: " << loader.badAcks
                       << "\n";
         },
         WayOut::SettingsPage, FileAfter::AsBefore, "SUCCESS|Cancelled|stopped"},

        // ---- A storm of acknowledgements ----
        {"AckStormDuringTheUpload",
         [](Rig& r) {
             r.add(2, quietAfterF7()); // storms
             r.add(4, quietAfterF7()); // acknowledged one byte at a time afterwards
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(2));
             r.w().ExitTimer->SetInterval(60000);
             r.save();
             ASSERT_TRUE(WaitUntil([&] {
                 return r.sim(2).received().size() == 3 && r.sim(4).received().size() == 3;
             }));
             int chunks = 0;
             ASSERT_TRUE(WaitUntil(
                 [&] {
                     if (r.sim(2).received().size() >= 25)
                         return true;
                     r.sim(2).inject(Wire(40, 0x06));
                     ++chunks;
                     return false;
                 },
                 30000));
             for (int i = 0; i < 100; ++i) {
                 r.sim(2).inject(Wire(40, 0x06));
                 RunFor(2);
             }
             RunFor(200);
             EXPECT_EQ(r.sim(2).received().size(), 25u) << "the message and nothing beyond";
             EXPECT_TRUE(ReceivesMessages(r.sim(2), 1));
             EXPECT_EQ(r.w().PendingCount(), 1) << "only COM2's message is done";
             EXPECT_TRUE(r.w().isVisible()) << "COM4's message is still going";
             for (int i = 0; i < 22; ++i) {
                 const std::size_t before = r.sim(4).received().size();
                 r.sim(4).inject({0x06});
                 ASSERT_TRUE(WaitUntil([&] { return r.sim(4).received().size() == before + 1; }));
             }
             EXPECT_TRUE(r.waitClosed());
             EXPECT_EQ(r.w().PendingCount(), 0);
             EXPECT_EQ(r.w().DownLoadFirmwateProgress->value(), 2);
             EXPECT_TRUE(ReceivesMessages(r.sim(4), 1));
             std::cout << "[ figures  ] " << (chunks + 100) * 40 << " bytes 0x06 in "
                       << chunks + 100 << " chunks\n";
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        // ---- A second report ----
        {"ASecondReport",
         [](Rig& r) {
             ReceiverConfig c;
             c.reportTwice = true;
             c.secondReportDelay = std::chrono::milliseconds(300);
             c.onEvent = [&r](const std::string& e) {
                 if (e.find("twice") != std::string::npos)
                     ++r.events;
             };
             r.add(1, c);
             r.add(2);
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(2));
             ASSERT_TRUE(WaitUntil([&] { return r.events > 0; }));
             RunFor(300);
             EXPECT_EQ(r.w().FoundCount, 2);
             ASSERT_EQ(r.w().ComBox->count(), 2);
             EXPECT_NE(r.w().ComBox->itemText(0), r.w().ComBox->itemText(1));
             r.save();
             EXPECT_TRUE(r.waitClosed());
             EXPECT_TRUE(ReceivesMessages(r.sim(1), 1));
             EXPECT_TRUE(ReceivesMessages(r.sim(2), 1));
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        // ---- The settings file ----
        {"SettingsFileReadOnly",
         [](Rig& r) {
             r.add(3);
             writeFile(settingsFile(), randomBytes(14400, 21));
             fs::permissions(settingsFile(), fs::perms::owner_read | fs::perms::group_read |
                                                 fs::perms::others_read);
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             EXPECT_FALSE(r.w().FileButton->isEnabled()) << "a read-only file is not taken";
             r.save();
             r.answer("could not be written.*read-only");
             EXPECT_TRUE(ReceivesMessages(r.sim(3), 1)) << "the receiver still gets its settings";
             EXPECT_TRUE(r.waitClosed());
             EXPECT_EQ(fs::status(settingsFile()).permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         WayOut::Closed, FileAfter::AsBefore, "read-only"},

        {"SettingsFileEmpty",
         [](Rig& r) {
             r.add(3);
             writeFile(settingsFile(), "");
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             EXPECT_FALSE(r.w().FileButton->isEnabled());
             r.save();
             EXPECT_TRUE(r.waitClosed());
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        {"SettingsFileOfRandomBytes",
         [](Rig& r) {
             r.add(3);
             writeFile(settingsFile(), randomBytes(14400, 22));
         },
         [](Rig& r) {
             restoreFromFile(r, 3);
             r.save();
             EXPECT_TRUE(r.waitClosed());
             EXPECT_TRUE(ReceivesMessages(r.sim(3), 1));
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        {"SettingsFileLongerThanItsImage",
         [](Rig& r) {
             r.add(3);
             writeFile(settingsFile(), randomBytes(14400 + 777, 23));
         },
         [](Rig& r) {
             restoreFromFile(r, 3);
             r.save();
             EXPECT_TRUE(r.waitClosed());
         },
         WayOut::Closed, FileAfter::Saved, nullptr},

        // ---- Drive C: that cannot be written ----
        {"DriveCReplacedByAPlainFile",
         [](Rig& r) {
             r.add(3);
             writeFile(settingsFile(), randomBytes(14400, 24));
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             replaceDriveC(r, [](const fs::path& p) { writeFile(p, "not a folder"); });
             r.save();
             r.answer("could not be written");
             EXPECT_TRUE(ReceivesMessages(r.sim(3), 1));
             EXPECT_TRUE(r.waitClosed());
         },
         WayOut::Closed, FileAfter::AsBefore, "could not be written"},

        {"DriveCALinkIntoSysfs",
         [](Rig& r) {
             r.add(3);
             writeFile(settingsFile(), randomBytes(14400, 25));
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             // Read-only for root too: nothing can be created there.
             replaceDriveC(r, [](const fs::path& p) { fs::create_directory_symlink("/sys", p); });
             r.save();
             r.answer("could not be written");
             EXPECT_TRUE(ReceivesMessages(r.sim(3), 1));
             EXPECT_TRUE(r.waitClosed());
         },
         WayOut::Closed, FileAfter::AsBefore, "could not be written"},

        // ---- The image changed under the update ----
        {"ImageTruncatedToNothingMidDownload",
         [](Rig& r) {
             r.add(1, holdsAtByte50());
             r.putImage();
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             r.startUpdate();
             r.when([&] { return r.sim(1).loader().accepted.size() >= 50; },
                    [&] { fs::resize_file(r.imageFile, 0); });
             r.answer("stopped.*ended early");
             r.expectOutOfTheUpdate();
             EXPECT_TRUE(fs::exists(r.imageFile)) << "the file is left for the operator";
             EXPECT_FALSE(r.sim(1).loaderReceived(r.image));
             EXPECT_EQ(r.w().LiveSlots[1].FirmwareVersion, 0x25);
         },
         WayOut::SettingsPage, FileAfter::AsBefore, "ended early"},

        {"ImageMadeUnreadableMidDownload",
         [](Rig& r) {
             r.add(1, holdsAtByte50());
             r.putImage();
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             r.startUpdate();
             r.when([&] { return r.sim(1).loader().accepted.size() >= 50; },
                    [&] { fs::permissions(r.imageFile, fs::perms::none); });
             // The file was opened before: the update reads on and deletes it.
             ASSERT_NE(WaitForDialog(30000), nullptr);
             EXPECT_TRUE(r.receiverTakes(r.image));
             EXPECT_TRUE(r.sim(1).loaderReceived(r.image));
             r.answer("SUCCESS");
             EXPECT_FALSE(fs::exists(r.imageFile));
             r.expectOutOfTheUpdate();
             EXPECT_EQ(r.w().LiveSlots[1].FirmwareVersion, 0x31);
         },
         WayOut::SettingsPage, FileAfter::AsBefore, "SUCCESS"},

        {"ImageRewrittenInPlaceMidDownload",
         [](Rig& r) {
             r.add(1);
             r.putImage();
         },
         [](Rig& r) {
             ASSERT_TRUE(r.found(1));
             r.startUpdate();
             // Another image copied over it: same file, same length, other bytes.
             const Wire other = makeImage(300, 0x40, 0x33);
             r.when([&] { return r.sim(1).loader().accepted.size() >= 50; },
                    [&] { writeFile(r.imageFile, std::string(other.begin(), other.end())); });
             // Stopped before a byte of the other image reaches the receiver.
             r.answer("stopped");
             RunFor(100);
             const Wire got = r.sim(1).loader().accepted;
             EXPECT_TRUE(std::equal(got.begin(), got.end(), r.image.begin()))
                 << "a byte of the other image was accepted";
             while (OpenDialog())
                 r.answer(".");
             r.expectOutOfTheUpdate();
         },
         WayOut::SettingsPage, FileAfter::AsBefore, "changed while it was being sent"},
    };
    return table;
}

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.id;
}

struct Fault : ::testing::TestWithParam<Scenario> {
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(ScratchDataHome() / "WinTovaldrin" / "drive_c", ec);
        SetSettingsWriteSeam({});
    }
};

TEST_P(Fault, EndsWithAWayOut) {
    const Scenario& s = GetParam();
    if (s.knownFault && !std::getenv("TOVALDRIN_KNOWN_FAULTS"))
        GTEST_SKIP() << "known fault: " << s.knownFault;
    Rig r;
    if (s.arrange)
        s.arrange(r);
    std::string before;
    const bool existed = readFile(settingsFile(), before) && fs::is_regular_file(settingsFile());
    TWinTovaldrinForm& w = r.open();
    s.act(r);
    r.stopTriggers();
    for (auto it = r.putBack.rbegin(); it != r.putBack.rend(); ++it)
        (*it)();
    ASSERT_FALSE(HasFatalFailure());

    // No message is left open: every one was seen and answered.
    EXPECT_EQ(OpenDialog(), nullptr) << OpenDialog()->text().toStdString();

    // The way out, taken.
    switch (s.wayOut) {
    case WayOut::SettingsPage:
        EXPECT_FALSE(w.FirmwareMode());
        EXPECT_FALSE(w.SetupBox->isHidden());
        EXPECT_FALSE(w.ComBox->isHidden());
        EXPECT_FALSE(w.ExitSaveButton->isHidden());
        [[fallthrough]];
    case WayOut::NoSaveExit:
        ASSERT_TRUE(w.isVisible());
        ASSERT_FALSE(w.NoSaveExit->isHidden());
        ASSERT_TRUE(w.NoSaveExit->isEnabled());
        w.NoSaveExit->click();
        r.answer("^Exit Without Saving$");
        EXPECT_TRUE(r.waitClosed());
        break;
    case WayOut::Closed:
        EXPECT_FALSE(w.isVisible());
        break;
    }
    for (int n = 1; n <= 16; ++n)
        EXPECT_FALSE(w.ComPort(n)->Connected()) << "COM" << n << " is let go";

    // The settings file.
    std::string after;
    const bool exists = readFile(settingsFile(), after) && fs::is_regular_file(settingsFile());
    switch (s.file) {
    case FileAfter::AsBefore:
        EXPECT_EQ(exists, existed);
        EXPECT_TRUE(after == before) << "the settings file changed";
        break;
    case FileAfter::Saved:
        ASSERT_TRUE(exists);
        ASSERT_EQ(after.size(), 14400u);
        for (int n = 1; n <= 48; ++n) {
            EXPECT_EQ(static_cast<std::uint8_t>(after[static_cast<std::size_t>(n * 300 - 1)]), n)
                << "record " << n << " is this run's";
        }
        for (int com : r.bank().coms()) {
            if (w.LiveSlots[com].Found) {
                EXPECT_EQ(after[static_cast<std::size_t>((com - 1) * 300)], 1) << "COM" << com;
            }
        }
        break;
    }
    if (fs::is_directory(DriveCFolder())) {
        EXPECT_TRUE(temporaries(DriveCFolder()).empty());
    }

    // The operator was told.
    if (s.told) {
        const QRegularExpression pattern(s.told);
        EXPECT_TRUE(std::any_of(r.told.begin(), r.told.end(),
                                [&](const QString& t) { return pattern.match(t).hasMatch(); }))
            << "nobody told the operator \"" << s.told << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Fault, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.id);
                         });

// ---------------------------------------------------------------------------
// A save killed at the worst moment

// The settings writer as a child, its data home set to dataHome.
std::unique_ptr<ChildProcess> spawnWriter(const std::vector<std::string>& args,
                                          const std::string& dataHome) {
    return std::make_unique<ChildProcess>(TOVALDRIN_SETTINGS_WRITER, args,
                                          std::vector<std::string>{"XDG_DATA_HOME=" + dataHome},
                                          false);
}

TEST(KilledSave, TheFileIsAlwaysOneWholeImageAndNoTemporaryOutlivesTheNextSave) {
    const fs::path home = ScratchDataHome() / "killed-save";
    const fs::path folder = home / "WinTovaldrin" / "drive_c";
    const fs::path file = folder / "Tovaldrin.cfg";
    const std::string first = randomBytes(14400, 41);
    const std::string second = randomBytes(14400, 42);
    writeFile(home / "first.img", first);
    writeFile(home / "second.img", second);
    writeFile(file, first); // the setup saved before
    const std::vector<std::string> images{(home / "first.img").string(),
                                          (home / "second.img").string()};

    std::mt19937 gen(20240306);
    int onFirst = 0, onSecond = 0, leftTemporary = 0;
    std::size_t mostTemporaries = 0;
    for (int kill = 0; kill < 200; ++kill) {
        std::vector<std::string> args = images;
        args.push_back(std::to_string(kill));
        const auto writer = spawnWriter(args, home.string());
        std::this_thread::sleep_for(std::chrono::microseconds(gen() % 20000));
        writer->signal(SIGKILL);
        const int status = writer->wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << kill << ": the writer ended by itself ("
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        std::string now;
        ASSERT_TRUE(readFile(file, now)) << "kill " << kill << ": the file is gone";
        ASSERT_TRUE(now == first || now == second)
            << "kill " << kill << ": " << now.size() << " bytes, neither image";
        (now == first ? onFirst : onSecond)++;
        const std::size_t temps = temporaries(folder).size();
        leftTemporary += temps > 0;
        mostTemporaries = std::max(mostTemporaries, temps);
        // A kill may leave its own temporary; the next save must take it away.
        EXPECT_LE(temps, 1u) << "kill " << kill << ": temporaries of earlier kills are still there";
    }
    // One save that runs to its end leaves nothing behind.
    std::vector<std::string> args = images;
    args.insert(args.end(), {"0", "once"});
    const int status = spawnWriter(args, home.string())->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string now;
    ASSERT_TRUE(readFile(file, now));
    EXPECT_TRUE(now == first);
    EXPECT_TRUE(temporaries(folder).empty());
    std::cout << "[ figures  ] 200 kills: the file held the first image " << onFirst
              << " times, the second " << onSecond << "; " << leftTemporary
              << " kills left a temporary, at most " << mostTemporaries << " at once\n";
}

// A save takes away what killed saves left behind, and nothing else: not
// the temporary of a save still going on (here: held locked by the test),
// not a file or folder of a like name, not what a link of that name reaches.
TEST(KilledSave, TheNextSaveRemovesOnlyAbandonedTemporaries) {
    std::error_code ec;
    fs::remove_all(ScratchDataHome() / "WinTovaldrin" / "drive_c", ec);
    const fs::path folder = DriveCFolder();
    const fs::path abandoned[] = {folder / "Tovaldrin.cfg.tmp-k1Ll3d",
                                  folder / "Tovaldrin.cfg.tmp-000000"};
    writeFile(abandoned[0], randomBytes(7200, 51)); // killed half-way
    writeFile(abandoned[1], "");                    // killed at once
    const fs::path inUse = folder / "Tovaldrin.cfg.tmp-h0Ld3n";
    writeFile(inUse, randomBytes(100, 52));
    const int held = ::open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const fs::path alike[] = {folder / "Tovaldrin.cfg.backup",
                              folder / "Tovaldrin.cfg.tmp-toolong1",
                              folder / "Tovaldrin.cfg.tmp-b1gg3r"};
    writeFile(alike[0], randomBytes(14400, 53));
    writeFile(alike[1], randomBytes(10, 54));
    writeFile(alike[2], randomBytes(14401, 55)); // more than an image: not a temporary
    const fs::path folderAlike = folder / "Tovaldrin.cfg.tmp-f0ld3r";
    fs::create_directory(folderAlike);
    const fs::path target = ScratchDataHome() / "linked-to.bin";
    writeFile(target, "kept");
    const fs::path linkAlike = folder / "Tovaldrin.cfg.tmp-l1nk3d";
    fs::create_symlink(target, linkAlike);

    TSlotTable table;
    table[1].ReceiverNo = 'A';
    const TSettingsWriteResult r = WriteSettingsFile(table);
    ::close(held);
    ASSERT_TRUE(r.Written) << r.Error;
    for (const fs::path& p : abandoned)
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p << " is taken away";
    for (const fs::path& p : {inUse, alike[0], alike[1], alike[2], folderAlike, linkAlike})
        EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p << " is left alone";
    std::string kept;
    EXPECT_TRUE(readFile(target, kept) && kept == "kept");
    std::string file;
    ASSERT_TRUE(readFile(SettingsFilePath(), file));
    EXPECT_EQ(file.size(), 14400u);
    EXPECT_EQ(file[261], 'A');
}

} // namespace
