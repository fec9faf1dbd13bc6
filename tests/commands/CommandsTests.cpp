// The operator's commands on the receiver shown, end to end.

#include "Operator.h"
#include "WindowDriver.h"

#include "model/SettingsFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

using tovaldrin_sim::ReceiverConfig;

namespace {

// Indexes into body count from the byte after the 0x06 marker, so they line up with the report
// injected in SetUp: 0x84 is body[0], '9' is body[4] and 0x31 is body[10]. A version byte holds
// two digits, one in each half: 0x25 is shown as 0.2.5 and 0x31 as 0.3.1.
ReceiverConfig receiver(std::uint8_t number, std::uint8_t version = 0x25) {
    ReceiverConfig c;
    c.body[4] = number;
    c.body[10] = version;
    return c;
}

// Two receivers, COM1 found first and shown: COM3 answers (receiver 9,
// firmware 0.3.1, in two pieces) only once COM1 has been taken up.
struct Commands : ::testing::Test, WindowFixture {
    TWinTovaldrinForm* w = nullptr;
    // The order here fixes the starting state the tests rely on. COM3 stays without an answer
    // until COM1 has been found, so slot 1 is the one shown, and finding COM3 afterwards must not
    // move the page away from it.
    void SetUp() override {
        add(1, receiver('4'));
        ReceiverConfig second;
        second.noiseInstead = true; // no answer of its own
        add(3, second);
        w = &open();
        ASSERT_TRUE(waitFound(1));
        ASSERT_EQ(w->CurrentSlot, 1);
        // The marker and the first report byte come alone, the other 14 bytes after a 150 ms
        // pause. COM3 is found only if the port layer keeps the unfinished report across the pause
        // and joins the two pieces.
        sim(3).inject({0x06, 0x84});
        RunFor(150);
        sim(3).inject(
            {0x00, 0x00, 0x00, '9', '1', '2', 0x01, 0x01, 0x00, 0x31, 0x01, 0x00, 0x00, 0x00});
        ASSERT_TRUE(waitFound(2));
        ASSERT_EQ(w->CurrentSlot, 1);
    }
    // Reads the page, not the slot. The two can differ while an edit has not been stored, so tests
    // check LiveSlots separately.
    std::string rxNo() const { return w->ReceiverNumber->currentText().toStdString(); }
};

TEST_F(Commands, SwitchingKeepsEditsAndResetFollowsTheShownReceiver) {
    // Both edits are only on the page at first. Leaving COM1 stores them, which is why slot 1 is
    // checked after the switch to COM3 and the page again after the switch back.
    Choose(w->ReceiverNumber, 0xB);
    w->ActiveBuzzer->click();
    ChoosePort(*w, "COM3");
    EXPECT_EQ(w->CurrentSlot, 3);
    EXPECT_EQ(w->CurrentPort, w->ComPort(3));
    EXPECT_EQ(rxNo(), "9");
    EXPECT_EQ(w->FirmwareVersionLabel->text(), " FirmWare Version 0.3.1 ");
    EXPECT_EQ(w->LiveSlots[1].ReceiverNo, 'B') << "the page was stored into the slot left";
    EXPECT_EQ(w->LiveSlots[1].Buzzer, 1);

    ChoosePort(*w, "COM1");
    EXPECT_EQ(rxNo(), "B");
    EXPECT_TRUE(w->ActiveBuzzer->isChecked());

    w->ResetButton->click();
    ASSERT_TRUE(WaitUntil([&] { return sim(1).resets() == 1; }));
    ChoosePort(*w, "COM3");
    w->ResetButton->click();
    ASSERT_TRUE(WaitUntil([&] { return sim(3).resets() == 1; }));
    // Gives a surplus byte time to arrive. The waits above end at the first reset counted, so
    // without this pause a second 0xF9 sent a little later could go unnoticed. The 0xF6 in both
    // lists is the request that found the receiver.
    QTest::qWait(100);
    EXPECT_EQ(sim(1).received(), (tovaldrin_sim::Bytes{0xF6, 0xF9})) << "exactly one byte, 0xF9";
    EXPECT_EQ(sim(3).received(), (tovaldrin_sim::Bytes{0xF6, 0xF9}));
    EXPECT_EQ(rxNo(), "9") << "Reset changes nothing on the page";
    EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(Commands, ThePortSelectorTakesTheKeys) {
    // Marks COM1's page with a value its receiver did not report ('4'), so a "B" after coming back
    // proves that the stored edit was loaded and not the report.
    Choose(w->ReceiverNumber, 0xB);
    // The steps depend on their order, since each starts on the port where the one before ended:
    // from COM1 the slots run 3, 3, 1, 1, 3, 3, 1. Moving past either end of the list must stay
    // put, not wrap round.
    struct Step {
        const char* what;
        std::function<void()> keys;
        int slot;
        const char* shown;
    } steps[] = {
        {"Down on the closed list", [&] { PressKey(w->ComBox, Qt::Key_Down); }, 3, "9"},
        {"Down at the last entry", [&] { PressKey(w->ComBox, Qt::Key_Down); }, 3, "9"},
        {"Up", [&] { PressKey(w->ComBox, Qt::Key_Up); }, 1, "B"},
        {"Up at the first entry", [&] { PressKey(w->ComBox, Qt::Key_Up); }, 1, "B"},
        {"the drop-down, Down, Return",
         [&] {
             ASSERT_TRUE(OpenDropDown(w->ComBox));
             QTest::keyClick(w->ComBox->view(), Qt::Key_Down);
             QTest::keyClick(w->ComBox->view(), Qt::Key_Return);
         },
         3, "9"},
        {"the drop-down, Up, Escape",
         [&] {
             // Up only moves the highlight in the open list. Escape must drop that move, so COM3
             // stays shown; the next step makes the same move with Return and does switch.
             ASSERT_TRUE(OpenDropDown(w->ComBox));
             QTest::keyClick(w->ComBox->view(), Qt::Key_Up);
             QTest::keyClick(w->ComBox->view(), Qt::Key_Escape);
         },
         3, "9"},
        {"the drop-down, Up, Return",
         [&] {
             ASSERT_TRUE(OpenDropDown(w->ComBox));
             QTest::keyClick(w->ComBox->view(), Qt::Key_Up);
             QTest::keyClick(w->ComBox->view(), Qt::Key_Return);
         },
         1, "B"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.keys();
        EXPECT_FALSE(w->ComBox->view()->isVisible());
        EXPECT_EQ(w->CurrentSlot, step.slot);
        EXPECT_EQ(w->CurrentPort, w->ComPort(step.slot));
        EXPECT_EQ(w->ComBox->currentText().toStdString(), "COM" + std::to_string(step.slot));
        EXPECT_EQ(rxNo(), step.shown);
        // Holds from the first step on, because that step already leaves COM1. Later switches must
        // not write COM3's page into slot 1.
        EXPECT_EQ(w->LiveSlots[1].ReceiverNo, 'B') << "the edit was stored into COM1's slot";
    }
}

TEST_F(Commands, PresetsAndUndoTouchOnlyTheShownSlot) {
    // A copy of the whole slot, compared byte by byte at the end, so a change to a field not named
    // in this test is caught too.
    const TReceiverSlot otherBefore = w->LiveSlots[3];

    w->BkSettingButton->click();
    EXPECT_TRUE(w->RadioButtonRad6500->isChecked());
    EXPECT_EQ(w->ComboBoxHandShake->currentText(), "Contact Id");
    EXPECT_EQ(w->LiveSlots[1].SurGard, 1);
    EXPECT_EQ(w->LiveSlots[1].ReceiverNo, '1') << "the preset's receiver number";
    EXPECT_EQ(w->LiveSlots[1].FirmwareVersion, 0x25) << "presets keep the version";
    // Found and PortIndex describe the link, not the settings, so a preset must leave them as they
    // were. Index 0 is COM1's place in the port selector.
    EXPECT_EQ(w->LiveSlots[1].Found, 1);
    EXPECT_EQ(w->LiveSlots[1].PortIndex, 0u);

    w->UndoButton->click();
    EXPECT_EQ(rxNo(), "4") << "back to the report as decoded";
    EXPECT_TRUE(w->RadioButtonZarn->isChecked());
    EXPECT_EQ(w->LiveSlots[1].SurGard, 0);

    // This delay is on the page only, as no port switch follows to store it. The preset's value
    // must replace it.
    Choose(w->AckDelay, 8);
    w->DefaultSettingButton->click();
    EXPECT_EQ(w->AckDelay->currentText(), "1") << "page edits not stored are dropped";
    EXPECT_EQ(rxNo(), "1");

    EXPECT_EQ(std::memcmp(&w->LiveSlots[3], &otherBefore, sizeof otherBefore), 0)
        << "the other receiver's slot is untouched";
}

TEST_F(Commands, ExitWithoutSavingAsksAndOnlyYesCloses) {
    Choose(w->ReceiverNumber, 0xC);
    // The three refusals run on the same window, so the edit to "C" has to survive them one after
    // another before Yes is tried.
    for (TAnswer answer : {TAnswer::No, TAnswer::Escape, TAnswer::Closed}) {
        const int beeps = w->BeepCount;
        w->NoSaveExit->click();
        QMessageBox* box = WaitForDialog();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Confirm");
        EXPECT_EQ(box->text(), "Exit Without Saving");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        // With Yes as the default button, Return confirms the exit.
        EXPECT_EQ(box->defaultButton()->objectName(), "YesButton");
        EXPECT_EQ(w->BeepCount, beeps + 1);
        AnswerDialog(box, answer);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(rxNo(), "C") << "edits kept";
    }
    w->NoSaveExit->click();
    ExpectDialog("Exit Without Saving", TAnswer::Yes);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(std::filesystem::exists(SettingsFilePath())) << "nothing is saved";
    // Goes through COM1 to COM16, so a port still open without a receiver on it would show as
    // well.
    for (int n = 1; n <= 16; ++n)
        EXPECT_FALSE(w->ComPort(n)->Connected());
    EXPECT_EQ(sim(1).received(), tovaldrin_sim::Bytes{0xF6}) << "nothing is sent";
}

TEST(RestoreLastSetup, BringsBackTheFileRecordButNotItsLinkState) {
    // A file written by an earlier run in which COM3 had no receiver.
    TSlotTable earlier;
    for (int n = 1; n <= 48; ++n) {
        SetSlotDefaults(earlier[n], false, true);
        earlier[n].SlotNumber = static_cast<std::uint8_t>(n);
    }
    // These values differ from what the live COM3 will have, so the source of a field can be told
    // afterwards: 'E' against '2', version 0x11 against 0x25, Port 9 against 3.
    earlier[3].ReceiverNo = 'E';
    earlier[3].SurGard = 1;
    earlier[3].SendDateTime = 0;
    earlier[3].FirmwareVersion = 0x11;
    earlier[3].Port = 9;
    ASSERT_TRUE(WriteSettingsFile(earlier).Written);
    // Keeps the file's exact bytes for the comparison at the end of the test.
    std::ifstream in(SettingsFilePath(), std::ios::binary);
    const std::string before(std::istreambuf_iterator<char>(in), {});

    WindowFixture f;
    f.add(3, receiver('2'));
    f.add(6, receiver('6'));
    TWinTovaldrinForm& w = f.open();
    ASSERT_TRUE(f.waitFound(2));
    const int shown = w.CurrentSlot;
    const int other = shown == 3 ? 6 : 3;
    ChoosePort(w, "COM3");
    ASSERT_TRUE(w.FileButton->isEnabled());
    w.FileButton->click();
    EXPECT_EQ(w.ReceiverNumber->currentText(), "E");
    EXPECT_TRUE(w.RadioButtonRad6500->isChecked());
    EXPECT_FALSE(w.SgSendDate->isChecked());
    // The version shown now comes from the file (0x11), although the connected receiver reported
    // 0x25.
    EXPECT_EQ(w.FirmwareVersionLabel->text(), " FirmWare Version 0.1.1 ");
    const TReceiverSlot& s = w.LiveSlots[3];
    // The link fields keep their live values: the file's Port 9 must not replace 3, or the slot
    // would no longer match the port it belongs to.
    EXPECT_EQ(s.Found, 1);
    EXPECT_EQ(s.PortIndex, w.ComBox->findText("COM3"));
    EXPECT_EQ(s.Port, 3u);
    EXPECT_EQ(s.SlotNumber, 3);

    ChoosePort(w, QString("COM%1").arg(other));
    ChoosePort(w, "COM3");
    EXPECT_EQ(w.ReceiverNumber->currentText(), "E") << "the switch stored the restored page";

    // Undo goes back to the receiver's own report, '2' and 0x25, even after the file's record has
    // been loaded and stored in the slot.
    w.UndoButton->click();
    EXPECT_EQ(w.ReceiverNumber->currentText(), "2");
    EXPECT_EQ(w.LiveSlots[3].FirmwareVersion, 0x25);

    w.NoSaveExit->click();
    ExpectDialog("Exit Without Saving", TAnswer::Yes);
    // Restoring, switching, undoing and leaving without saving must together leave the file
    // unchanged to the byte.
    std::ifstream again(SettingsFilePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before);
}

} // namespace
