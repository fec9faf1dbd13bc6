// Start-up and discovery end to end: simulated receivers on pseudo-terminals,
// the window's real ports, the page and the port selector.

#include "WindowDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <fstream>

using tovaldrin_sim::ReceiverConfig;

namespace {

// The body leaves out the 0x06 marker, so index 4 is the fifth byte after it. The receiver number
// is a character ('5', not 5). The version holds one digit in each half: 0x25 shows on the page as
// 0.2.5.
ReceiverConfig withBody(std::uint8_t receiverNo, std::uint8_t version) {
    ReceiverConfig c;
    c.body[4] = receiverNo;
    c.body[10] = version;
    return c;
}

// Keeps the selector's own order, without sorting, since the order in which receivers were found
// is what the caller checks.
std::vector<QString> selectorEntries(QComboBox* box) {
    std::vector<QString> entries;
    for (int i = 0; i < box->count(); ++i)
        entries.push_back(box->itemText(i));
    return entries;
}

// Gives a test one window with its bank of receivers. Tests that loop over cases make a
// WindowFixture of their own in each round instead, so that no slot, link or selector entry
// carries over from the case before.
struct Discovery : ::testing::Test, WindowFixture {};

TEST_F(Discovery, TwoReceiversInTheOrderTheirReportsComplete) {
    // Both orders are needed: with COM1 first, a selector sorted by COM number would pass as well.
    // With {3, 1} it must read COM3, COM1.
    struct Case {
        int first, second;
    } cases[] = {{1, 3}, {3, 1}};
    for (const auto& c : cases) {
        WindowFixture f;
        // The two differ in number and version, so a page filled from the wrong slot shows: it
        // would read 7 and 0.3.1 instead of 5 and 0.2.5.
        ReceiverConfig early = withBody('5', 0x25);
        ReceiverConfig late = withBody('7', 0x31);
        // The later one's report comes in two pieces, 300 ms apart.
        late.chunks = {4};
        late.chunkGap = std::chrono::milliseconds(300);
        f.add(c.first, early);
        f.add(c.second, late);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(2));
        const QString first = QString("COM%1").arg(c.first);
        const QString second = QString("COM%1").arg(c.second);
        EXPECT_EQ(selectorEntries(w.ComBox), (std::vector<QString>{first, second}));
        EXPECT_EQ(w.ComBox->currentText(), first);
        // PortIndex is the place in the selector, counted from 0 in the order found, while
        // LiveSlots is indexed by COM number. In the second case LiveSlots[3] holds 0 and
        // LiveSlots[1] holds 1.
        EXPECT_EQ(w.LiveSlots[c.first].PortIndex, 0u);
        EXPECT_EQ(w.LiveSlots[c.second].PortIndex, 1u);
        EXPECT_EQ(w.CurrentSlot, c.first);
        EXPECT_EQ(w.CurrentPort, w.ComPort(c.first));
        EXPECT_EQ(w.ReceiverNumber->currentText(), "5") << "the page shows the first found";
        EXPECT_EQ(w.FirmwareVersionLabel->text(), " FirmWare Version 0.2.5 ");
        EXPECT_FALSE(w.SetupBox->isHidden());
        EXPECT_FALSE(w.ComBox->isHidden());
        EXPECT_FALSE(w.ExitSaveButton->isHidden());
        // The undo copy is the slot as decoded.
        EXPECT_EQ(w.UndoSlots[c.second].ReceiverNo, '7');
        EXPECT_EQ(w.UndoSlots[c.second].Found, 1);
        // No receiver is linked at COM2 in either case, so its undo slot must stay unfound.
        EXPECT_EQ(w.UndoSlots[2].Found, 0);
    }
}

TEST_F(Discovery, ReportsInPiecesAndAfterNoise) {
    struct Case {
        const char* name;
        std::vector<std::size_t> chunks;
        // Count of bytes sent ahead of the report. They share the 255 characters of RxText with
        // it: 200 and the 16 of the report make 216 and fit, whereas 255 leave no room even for
        // the marker.
        std::size_t noise;
        bool takenUp;
    } cases[] = {
        {"three pieces", {3, 6}, 0, true},
        {"marker and 14 bytes, then the fifteenth", {15}, 0, true},
        {"200 bytes of noise first", {}, 200, true},
        {"255 bytes without a marker first", {}, 255, false},
    };
    for (const auto& c : cases) {
        WindowFixture f;
        ReceiverConfig cfg;
        cfg.chunks = c.chunks;
        cfg.chunkGap = std::chrono::milliseconds(100);
        cfg.noise = c.noise;
        f.add(2, cfg);
        TWinTovaldrinForm& w = f.open();
        if (c.takenUp) {
            ASSERT_TRUE(f.waitFound(1)) << c.name;
            EXPECT_EQ(w.LiveSlots[2].FirmwareVersion, 0x25) << c.name;
            EXPECT_EQ(w.CurrentSlot, 2) << c.name;
        } else {
            // Here running out of time is the expected result, so this case takes the whole
            // second.
            EXPECT_FALSE(f.waitFound(1, 1000)) << c.name;
            // The length stands at 255: the noise has filled the text and the report behind it
            // added nothing.
            EXPECT_EQ(w.LiveSlots[2].RxText.length(), 255u);
            EXPECT_TRUE(w.SetupBox->isHidden());
        }
    }
}

// A line keeps what came while no port had it open: the acknowledgement of
// the last settings byte of the run before, or a whole report of another
// receiver. None of it is this run's report: the page shows the receiver's
// answer to this run's request, field by field.
TEST_F(Discovery, BytesLeftInTheLineBeforeTheOpenAreNotTheReport) {
    // Either leftover would spoil the page if it were taken up. A lone 0x06 read as the marker
    // would shift the fields by one byte, giving 0x7F as the receiver number instead of '3'. The
    // whole report would decode without complaint, but as receiver 'E' with version 0xC3.
    const struct {
        const char* name;
        tovaldrin_sim::Bytes left;
    } cases[] = {
        {"the last acknowledgement", {0x06}},
        {"a whole report",
         {0x06, 0x04, 0x00, 0x00, 0x00, 'E', '9', '8', 0x09, 0x07, '5', 0xC3, 0x05, 0x00, 0x00,
          0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        ReceiverConfig cfg;
        // Sur-Gard with date and time, heartbeat, caller ID to PC and for all
        // events, 3x2; receiver 3, lines 1 and 2, ack delay 4, Contact Id,
        // listen-in A, firmware 0.2.5, two rings.
        cfg.body = {0x85, 0x60, 0x01, 0x7F, '3',  '1',  '2', 0x04,
                    0x03, 'A',  0x25, 0x02, 0x00, 0x00, 0x00};
        tovaldrin_sim::SimReceiver& r = f.add(4, cfg);
        r.inject(c.left);
        // The leftover must be on the line before the window opens its ports. Otherwise it could
        // arrive after the open, and the case would test something else.
        ASSERT_TRUE(WaitUntil([&] { return r.sent().size() == c.left.size(); }, 2000));
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(1));
        const TReceiverSlot& s = w.LiveSlots[4];
        // Option bytes 1 to 3, receiver, lines 1 and 2, ack delay, handshake,
        // listen-in, firmware version, rings.
        EXPECT_EQ((std::vector<int>{s.OptionByte1, s.OptionByte2, s.OptionByte3, s.ReceiverNo,
                                    s.Line1No, s.Line2No, s.AckDelayValue, s.StartHandshake,
                                    s.ListenInCode, s.FirmwareVersion, s.RingCount}),
                  (std::vector<int>{0x85, 0x60, 0x01, '3', '1', '2', 4, 3, 'A', 0x25, 2}));
        EXPECT_EQ(w.ReceiverNumber->currentText().toStdString(), "3");
        EXPECT_EQ(w.FirmwareVersionLabel->text().toStdString(), " FirmWare Version 0.2.5 ");
        EXPECT_TRUE(w.RadioButtonRad6500->isChecked());
        EXPECT_TRUE(w.CheckBoxCallerPc->isChecked());
        // Exactly one request went out: dropping the leftover bytes neither repeats the question
        // nor sends anything else to the receiver.
        EXPECT_EQ(r.received(), tovaldrin_sim::Bytes{0xF6});
    }
}

TEST_F(Discovery, APieceShortOfTheReportWaits) {
    ReceiverConfig cfg;
    cfg.chunks = {15}; // marker and 14 body bytes
    // Long enough for the checks below to run while the last byte is still due.
    cfg.chunkGap = std::chrono::milliseconds(600);
    add(4, cfg);
    TWinTovaldrinForm& w = open();
    // Waits for the length rather than for a fixed time, so the count is checked with 15 of the 16
    // bytes in. The sixteenth then completes the report.
    ASSERT_TRUE(WaitUntil([&] { return w.LiveSlots[4].RxText.length() == 15; }, 3000));
    EXPECT_EQ(w.FoundCount, 0);
    ASSERT_TRUE(waitFound(1));
}

TEST_F(Discovery, OnlyListedPortsAreAskedAndEachOnlyOnce) {
    add(2);
    add(5);
    add(10);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(3));
    // Leaves time for a second request to reach a receiver, which the exact comparison below would
    // show.
    QTest::qWait(200);
    for (int com : {2, 5, 10})
        EXPECT_EQ(sim(com).received(), tovaldrin_sim::Bytes{0xF6}) << "COM" << com;
    // Goes through all 16 ports, so a port left open without a link is noticed too.
    for (int n = 1; n <= 16; ++n) {
        const bool linked = n == 2 || n == 5 || n == 10;
        EXPECT_EQ(w.ComPort(n)->Connected(), linked) << "COM" << n;
    }
    // "COM1" is a substring of "COM10", so COM1 was tried; its open failed quietly.
    EXPECT_TRUE(w.PortInfo->toPlainText().contains("COM10"));
    EXPECT_EQ(OpenDialog(), nullptr);
}

// The receiver on COM1 would answer if asked, so a count of one shows that the held port was
// passed over. COM2 then takes the first place in the selector, with no gap left for COM1.
TEST_F(Discovery, ABusyPortIsSkippedAndTheOthersAnswer) {
    add(1);
    add(2);
    TComPort holder(1); // another program holds COM1
    holder.Open();
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    QTest::qWait(200);
    EXPECT_FALSE(w.ComPort(1)->Connected());
    EXPECT_EQ(w.ComBox->itemText(0), "COM2");
    EXPECT_EQ(w.FoundCount, 1);
    EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(Discovery, NoReceiverThenALateOne) {
    ReceiverConfig late;
    late.chunks = {1};
    // The marker comes at once and the other 15 bytes 700 ms later. The timer's 300 ms must stay
    // below this gap, or the receiver would be found before the message shows.
    late.chunkGap = std::chrono::milliseconds(700);
    add(3, late);
    TWinTovaldrinForm& w = open();
    w.NoTvFoundTimer->SetInterval(300);
    ASSERT_TRUE(WaitUntil([&] { return !w.NoReceiverFound->isHidden(); }, 2000));
    EXPECT_TRUE(w.LoadingLabel->isHidden());
    EXPECT_TRUE(w.SetupBox->isHidden());
    EXPECT_TRUE(w.ExitSaveButton->isHidden());
    // The timer has switched itself off after firing once, so it cannot bring the message back
    // over a receiver found later.
    EXPECT_FALSE(w.NoTvFoundTimer->Enabled());
    ASSERT_TRUE(waitFound(1));
    EXPECT_FALSE(w.SetupBox->isHidden()) << "the late receiver is shown";
    EXPECT_FALSE(w.NoReceiverFound->isHidden()) << "it stays, covered by the frame";
    EXPECT_EQ(w.CurrentSlot, 3);
}

TEST_F(Discovery, AReceiverWithinTheTimeHidesOnlyTheLoadingMessage) {
    add(6);
    TWinTovaldrinForm& w = open();
    // The receiver has to be found before these 500 ms are over; a slower answer would bring up
    // the message that must stay hidden here.
    w.NoTvFoundTimer->SetInterval(500);
    ASSERT_TRUE(waitFound(1));
    ASSERT_TRUE(WaitUntil([&] { return w.LoadingLabel->isHidden(); }, 2000));
    EXPECT_TRUE(w.NoReceiverFound->isHidden());
}

TEST_F(Discovery, ClosingClosesEveryPortAndReadsNothingMore) {
    add(1);
    add(7);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(2));
    w.close();
    // The window object is still used after close(), so closing must not delete it.
    for (int n = 1; n <= 16; ++n)
        EXPECT_FALSE(w.ComPort(n)->Connected()) << n;
    w.FormClose(); // closing again does nothing
}

TEST_F(Discovery, AnUnreadablePortListStopsTheStartUpInTheErrorBox) {
    // The parent folder has to exist first, since ofstream creates the file but no folders. A
    // plain file in the place of the ports folder then makes listing it fail.
    std::filesystem::create_directories(ScratchDataHome() / "WinTovaldrin");
    std::ofstream(ScratchDataHome() / "WinTovaldrin" / "ports") << "a file, not a folder";
    TWinTovaldrinForm& w = open();
    QMessageBox* box = WaitForDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->text().contains("cannot be read"));
    AnswerDialog(box, TAnswer::Yes);
    EXPECT_EQ(w.LiveSlots[1].SlotNumber, 0) << "no slot got its defaults";
    EXPECT_FALSE(w.FileButton->isEnabled());
    // The loading message is still up because the start-up stopped before the steps that would
    // take it down.
    EXPECT_FALSE(w.LoadingLabel->isHidden());
}

TEST_F(Discovery, ARestoredFileEnablesRestoreLastSetup) {
    {
        // A table with its default contents is enough, and no receiver is added: the button
        // depends on the settings file being there when the window opens, not on discovery.
        TSlotTable image;
        ASSERT_TRUE(WriteSettingsFile(image).Written);
    }
    TWinTovaldrinForm& w = open();
    EXPECT_TRUE(w.FileButton->isEnabled());
}

} // namespace
