// "Save settings and exit" end to end: the page stored, the settings file
// written, each receiver's message paced by its acknowledgements, the window
// closed; and the ways it can go wrong.

#include "Bytes.h"
#include "FixedClock.h"
#include "Operator.h"
#include "WindowDriver.h"

#include "model/SettingsFile.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

using tovaldrin_sim::ReceiverConfig;

namespace {

ReceiverConfig receiver(std::uint8_t number) {
    ReceiverConfig c;
    c.body[4] = number;
    return c;
}

std::string fileBytes() {
    std::ifstream in(SettingsFilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

tovaldrin_sim::Bytes wire(const char* hex) {
    const ByteVec v = Bytes(hex);
    return tovaldrin_sim::Bytes(v.begin(), v.end());
}

// What the page shows, control by control.
std::vector<std::string> pageShown(TWinTovaldrinForm& w) {
    std::vector<std::string> shown;
    const auto add = [&](const QWidget* c, const QString& value) {
        shown.push_back(c->objectName().toStdString() + " " + value.toStdString());
    };
    for (const QComboBox* c : w.SetupBox->findChildren<QComboBox*>())
        add(c, c->currentText());
    for (const QAbstractButton* c : w.SetupBox->findChildren<QAbstractButton*>())
        if (c->isCheckable())
            add(c, c->isChecked() ? "on" : "off");
    add(w.FirmwareVersionLabel, w.FirmwareVersionLabel->text());
    return shown;
}

// Wednesday 6 March 2024, 09:05:07.
struct Upload : ::testing::Test, WindowFixture {
    FixedClock clock{2024, 3, 6, 3, 9, 5, 7};

    void save(TAnswer answer = TAnswer::Yes) {
        window().ExitSaveButton->click();
        ExpectDialog("Save settings and exit", answer);
    }
    bool waitClosed(int ms = 5000) {
        return WaitUntil([&] { return !window().isVisible(); }, ms);
    }
};

TEST_F(Upload, TheWholeCycle) {
    add(1, receiver('4'));
    // COM3 answers only once COM1 has been taken up, in two pieces: COM1 is
    // the first receiver (entry 0, shown), COM3 the second.
    ReceiverConfig later;
    later.noiseInstead = true;
    add(3, later);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    ASSERT_EQ(w.CurrentSlot, 1);
    sim(3).inject(wire("06 84 00 00"));
    RunFor(150);
    sim(3).inject(wire("00 '7' '1' '2' 01 01 00 25 01 00 00 00"));
    ASSERT_TRUE(waitFound(2));

    // Edit COM1, switch to COM3 and back, edit once more, save.
    Choose(w.ReceiverNumber, 0xB);
    ChoosePort(w, "COM3");
    w.CheckBoxCallerPc->click();
    ChoosePort(w, "COM1");
    w.ActiveBuzzer->click();
    const int beeps = w.BeepCount;
    save();
    EXPECT_EQ(w.BeepCount, beeps + 1);
    ASSERT_TRUE(waitClosed());
    // The window closes once the last byte is written; each receiver reads
    // it in its own time.
    ASSERT_TRUE(WaitUntil([&] {
        return sim(1).settingsMessages().size() == 1 && sim(3).settingsMessages().size() == 1;
    }));

    // 0xF7, then the message, one byte per acknowledgement. The page wrote
    // "(None)" back as a space.
    EXPECT_EQ(sim(1).received(),
              wire("F6 F7 07 05 09 03 06 03 24 FE 8C 00 00 00 42 31 32 01 01 20 00 01 00 00 00"));
    EXPECT_EQ(sim(3).received(),
              wire("F6 F7 07 05 09 03 06 03 24 FE 84 40 00 00 37 31 32 01 01 20 00 01 00 00 00"));
    EXPECT_TRUE(ReceivesMessages(sim(1), 1));
    EXPECT_EQ(w.DownLoadFirmwateProgress->value(), 2);
    EXPECT_EQ(w.DownLoadFirmwateProgress->maximum(), 2);

    // The file: the 48 records as they stood before the messages were built.
    const std::string image = fileBytes();
    ASSERT_EQ(image.size(), 14400u);
    auto record = [&](int n) {
        TReceiverSlot r;
        std::memcpy(&r, image.data() + (n - 1) * 300, 300);
        return r;
    };
    EXPECT_EQ(record(1).Found, 1);
    EXPECT_EQ(record(1).PortIndex, 0u);
    EXPECT_EQ(record(1).ReceiverNo, 'B');
    EXPECT_EQ(record(1).Buzzer, 1);
    EXPECT_EQ(record(3).Found, 1);
    EXPECT_EQ(record(3).PortIndex, 1u);
    EXPECT_EQ(record(3).CallerIdPc, 1);
    EXPECT_EQ(record(3).FirmwareVersion, 0x25);
    for (int n = 1; n <= 48; ++n) {
        const TReceiverSlot r = record(n);
        EXPECT_EQ(r.SlotNumber, n);
        EXPECT_EQ(r.Sending, 0) << n;
        if (n != 1 && n != 3) {
            EXPECT_EQ(r.Found, 0) << n;
            EXPECT_EQ(r.PortIndex, 99u) << n;
            EXPECT_EQ(r.ReceiverNo, '1') << n;
            EXPECT_EQ(r.Heartbeat, 1) << n;
            EXPECT_EQ(r.SendDateTime, 1) << n;
            EXPECT_EQ(r.ListenInCode, 0) << n;
        }
    }
}

// An installer saves, and starts again to check. The receivers keep what
// they were sent; each acknowledges the message's last byte after the
// window has closed its port, and that byte waits in the line. The second
// run's pages show what the first run sent.
TEST_F(Upload, TheNextRunShowsWhatThisOneSent) {
    ReceiverConfig paced;
    paced.pace = true;
    add(1, paced);
    add(2, paced);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(2));
    ChoosePort(w, "COM1");
    Choose(w.ReceiverNumber, 0xB);
    w.ActiveBuzzer->click();
    w.CheckBoxCallerPc->click();
    ChoosePort(w, "COM2");
    Choose(w.LineOneNumber, 7);
    Choose(w.AckDelay, 5);
    w.CheckBoxSescoaSS->click();
    const std::vector<std::string> shownCom2 = pageShown(w);
    ChoosePort(w, "COM1");
    const std::vector<std::string> shownCom1 = pageShown(w);
    save();
    ASSERT_TRUE(waitClosed());
    for (int com : {1, 2}) {
        ASSERT_TRUE(ReceivesMessages(sim(com), 1)) << com;
        ASSERT_TRUE(WaitUntil([&] { return sim(com).acksSent() == 24; })) << com;
    }

    TWinTovaldrinForm& again = open();
    ASSERT_TRUE(waitFound(2));
    ChoosePort(again, "COM1");
    EXPECT_EQ(pageShown(again), shownCom1);
    EXPECT_EQ(again.ReceiverNumber->currentText().toStdString(), "B");
    ChoosePort(again, "COM2");
    EXPECT_EQ(pageShown(again), shownCom2);
    EXPECT_EQ(again.LineOneNumber->currentText().toStdString(), "7");
}

TEST_F(Upload, SurGardCallerIdIsFiledAsShownAndSentAsTheFormatWants) {
    add(2);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    w.BkSettingButton->click();
    save();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(sim(2).received()[2 + 9], 0x30) << "option byte 2";
    const std::string image = fileBytes();
    TReceiverSlot r;
    std::memcpy(&r, image.data() + 300, 300);
    EXPECT_EQ(r.CallerIdPc, 1);
    EXPECT_EQ(r.CallerIdAll, 0);
}

// The first and the last port: each is its own receiver, and each gets its
// own message.
TEST_F(Upload, TheFirstAndTheLastPortEachGetTheirMessage) {
    add(1, receiver('3'));
    add(16, receiver('E'));
    open();
    ASSERT_TRUE(waitFound(2));
    save();
    ASSERT_TRUE(waitClosed());
    ASSERT_TRUE(ReceivesMessages(sim(1), 1));
    ASSERT_TRUE(ReceivesMessages(sim(16), 1));
    EXPECT_EQ(sim(1).received()[2 + 12], '3');
    EXPECT_EQ(sim(16).received()[2 + 12], 'E');
}
// Each message is built just before its own 0xF7: the date and time that
// COM2's receiver gets are read once COM1's 0xF7 has been written, not before
// (a port that does not take its byte may hold the next for over a second).
TEST_F(Upload, EachMessageIsStampedAfterTheSettingsWritesBeforeIt) {
    add(1);
    add(2);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(2));
    std::vector<qint64> com1Written; // at each reading of the clock
    CountingClock counting([&] { com1Written.push_back(w.ComPort(1)->BytesWrittenTotal()); });
    save();
    ASSERT_TRUE(waitClosed());
    ASSERT_TRUE(ReceivesMessages(sim(1), 1));
    ASSERT_TRUE(ReceivesMessages(sim(2), 1));
    EXPECT_EQ(com1Written, (std::vector<qint64>{1, 1, 2, 2}))
        << "a date and a time for each message; COM2's after COM1's 0xF7";
    EXPECT_EQ(sim(1).received()[2], 0x02) << "COM1's message: second 2";
    EXPECT_EQ(sim(2).received()[2], 0x04) << "COM2's message: second 4";
}

TEST_F(Upload, OneByteIsReleasedPerAcknowledgingChunk) {
    ReceiverConfig quiet;
    quiet.stopAckAfter = 0; // acknowledges 0xF7 only; the test acknowledges the rest
    add(5, quiet);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    w.ExitTimer->SetInterval(60000);
    save();
    auto sent = [&] { return sim(5).received().size(); };
    ASSERT_TRUE(WaitUntil([&] { return sent() == 3; })) << "0xF6, 0xF7, the first byte";
    sim(5).inject({0x06, 0x06});
    ASSERT_TRUE(WaitUntil([&] { return sent() == 4; }));
    sim(5).inject({0x41, 0x42});
    QTest::qWait(150);
    EXPECT_EQ(sent(), 4u) << "a chunk without 0x06 releases nothing";
    for (int i = 0; i < 21; ++i) {
        EXPECT_TRUE(w.isVisible()) << "the message is not through yet";
        const std::size_t before = sent();
        sim(5).inject({0x00, 0x06});
        ASSERT_TRUE(WaitUntil([&] { return sent() == before + 1; })) << i;
    }
    ASSERT_TRUE(waitClosed()) << "the last byte written ends the upload";
    EXPECT_EQ(sent(), 2u + 23u);
}

// Behind a USB adapter every acknowledgement would wait for the adapter's
// latency timer: each port asks for low latency just before its 0xF7 and
// gives it back once its message's last byte is written. The wire bytes are
// those of any upload.
TEST_F(Upload, EachPortHasLowLatencyFromItsSettingsWriteToItsLastByte) {
    add(2, receiver('2'));
    add(7, receiver('7'));
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(2));
    struct Request {
        int com;
        bool on;
        qint64 writtenBefore; // bytes the port had written when it asked
    };
    std::vector<Request> requests;
    TComPort::LowLatencyWatch = [&](int com, bool on) {
        requests.push_back({com, on, w.ComPort(com)->BytesWrittenTotal()});
    };
    save();
    const bool closed = waitClosed();
    TComPort::LowLatencyWatch = nullptr;
    ASSERT_TRUE(closed);
    for (int com : {2, 7}) {
        std::vector<Request> mine;
        for (const Request& r : requests)
            if (r.com == com)
                mine.push_back(r);
        ASSERT_GE(mine.size(), 2u) << com;
        EXPECT_TRUE(mine[0].on) << com;
        EXPECT_EQ(mine[0].writtenBefore, 1) << com << ": after 0xF6, before 0xF7";
        EXPECT_FALSE(mine[1].on) << com;
        EXPECT_EQ(mine[1].writtenBefore, 1 + 24) << com << ": after 0xF7 and the 23 bytes";
        for (std::size_t i = 2; i < mine.size(); ++i)
            EXPECT_FALSE(mine[i].on) << com << ": only the close's own giving back follows";
        EXPECT_EQ(sim(com).received().size(), 25u) << com;
        EXPECT_EQ(sim(com).settingsMessages().size(), 1u) << com;
    }
}

TEST_F(Upload, AnswersThatStopAndAnswersThatGoOn) {
    struct Case {
        TAnswer answer;
        bool goesOn;
    } cases[] = {{TAnswer::No, false}, {TAnswer::Escape, false}, {TAnswer::Closed, true}};
    for (const auto& c : cases) {
        std::filesystem::remove(SettingsFilePath());
        WindowFixture f;
        f.add(1);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        w.ExitSaveButton->click();
        ExpectDialog("Save settings and exit", c.answer);
        if (c.goesOn) {
            EXPECT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
            EXPECT_TRUE(ReceivesMessages(f.sim(1), 1));
        } else {
            QTest::qWait(200);
            EXPECT_TRUE(w.isVisible());
            EXPECT_FALSE(w.SetupBox->isHidden());
            EXPECT_FALSE(std::filesystem::exists(SettingsFilePath()));
            EXPECT_EQ(f.sim(1).received(), tovaldrin_sim::Bytes{0xF6});
        }
    }
}

TEST_F(Upload, ASilentReceiverGetsTheTimeLimitWhileTheOtherCompletes) {
    add(2);
    ReceiverConfig stalls;
    stalls.stopAckAfter = 0; // acknowledges 0xF7, then falls silent
    stalls.messageTimeout = std::chrono::milliseconds(60000);
    add(4, stalls);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(2));
    w.ExitTimer->SetInterval(1500);
    save();
    EXPECT_TRUE(w.SetupBox->isHidden());
    EXPECT_TRUE(w.NoSaveExit->isHidden());
    EXPECT_FALSE(w.SavingLabel->isHidden());
    EXPECT_FALSE(w.DownLoadFirmwateProgress->isHidden());
    const int beeps = w.BeepCount;
    QMessageBox* box = WaitForDialog(5000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Some Tovaldrin Not Found");
    EXPECT_EQ(w.BeepCount, beeps + 1);
    EXPECT_TRUE(ReceivesMessages(sim(2), 1));
    // The bar counts whole messages: one of two.
    EXPECT_EQ(w.DownLoadFirmwateProgress->maximum(), 2);
    EXPECT_EQ(w.DownLoadFirmwateProgress->value(), 1);
    EXPECT_FALSE(w.ExitTimer->Enabled()) << "one limit message, not one per interval";

    // While the message is open the stalled one comes back and completes:
    // only dismissing the message ends the upload.
    for (int i = 0; i < 22; ++i) {
        const std::size_t before = sim(4).received().size();
        sim(4).inject({0x06});
        ASSERT_TRUE(WaitUntil([&] { return sim(4).received().size() == before + 1; })) << i;
    }
    ASSERT_TRUE(WaitUntil([&] { return sim(4).settingsMessages().size() == 1; }));
    QTest::qWait(100);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.DownLoadFirmwateProgress->value(), 2);
    AnswerDialog(box, TAnswer::Yes);
    EXPECT_TRUE(waitClosed());
}

TEST_F(Upload, APulledAdapterEndsItsMessageAndTheOperatorIsTold) {
    add(2);
    ReceiverConfig stops;
    stops.stopAckAfter = 5;
    add(6, stops);
    add(7);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(3));
    sim(7).unplug(); // pulled before the save: its 0xF7 cannot be written
    w.ExitTimer->SetInterval(1500);
    save();
    EXPECT_EQ(w.LiveSlots[7].Sending, 0) << "COM7's message ends at its failed 0xF7";
    EXPECT_EQ(w.LiveSlots[6].Sending, 1) << "the others go on";
    ASSERT_TRUE(WaitUntil([&] { return sim(6).received().size() == 2u + 6u; }));
    sim(6).unplug(); // pulled mid-message
    ExpectDialog("Some Tovaldrin Not Found", TAnswer::Yes, 5000);
    EXPECT_TRUE(waitClosed());
    EXPECT_TRUE(ReceivesMessages(sim(2), 1));
}

TEST_F(Upload, ASettingsFileThatCannotBeWrittenIsToldAndTheOldOneKept) {
    TSlotTable old;
    old[1].ReceiverNo = 'F';
    ASSERT_TRUE(WriteSettingsFile(old).Written);
    const std::string before = fileBytes();
    SetSettingsWriteSeam([](std::size_t) { return false; });

    add(3);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    save();
    QMessageBox* box = WaitForDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("could not be written")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QString::fromStdString(SettingsFilePath().string())));
    EXPECT_TRUE(ReceivesMessages(sim(3), 1)) << "the receivers still get their settings";
    EXPECT_TRUE(w.isVisible()) << "the window waits for the operator";
    AnswerDialog(box, TAnswer::Yes);
    EXPECT_TRUE(waitClosed());
    SetSettingsWriteSeam({});
    EXPECT_EQ(fileBytes(), before);
}

// Every message is complete, so the time limit has stopped: the note that
// the file was not written stays up alone, however long it waits.
TEST_F(Upload, AFailedSaveAnsweredLateShowsNoOtherDialog) {
    SetSettingsWriteSeam([](std::size_t) { return false; });
    add(3);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    save();
    QMessageBox* note = WaitForDialog();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains("could not be written"));
    const int beeps = w.BeepCount;
    RunFor(12000);
    EXPECT_EQ(OpenDialog(), note);
    int open = 0;
    for (const QMessageBox* box : w.findChildren<QMessageBox*>())
        open += box->isVisible() ? 1 : 0;
    EXPECT_EQ(open, 1) << "another dialog came up";
    EXPECT_EQ(w.BeepCount, beeps);
    EXPECT_TRUE(w.isVisible());
    AnswerDialog(note, TAnswer::Yes);
    EXPECT_TRUE(waitClosed());
    SetSettingsWriteSeam({});
}

TEST_F(Upload, AFolderWhereTheFileMustBe) {
    std::filesystem::create_directories(SettingsFilePath());
    add(3);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    EXPECT_FALSE(w.FileButton->isEnabled());
    save();
    QMessageBox* box = WaitForDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("could not be written"));
    EXPECT_TRUE(ReceivesMessages(sim(3), 1));
    AnswerDialog(box, TAnswer::Yes);
    EXPECT_TRUE(waitClosed());
}

} // namespace
