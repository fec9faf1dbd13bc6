// The settings page: its choice lists, showing a receiver's record on the page
// (MajComPage), writing the page back into a record (MajTvPage), and the
// handlers that keep the output-format controls consistent.
//
// The page leans on these rules, given by Qt and the window's connections:
// a check box's handler runs on every change of its checked state; a radio
// button's handler runs only when it becomes selected, after the others of
// its group were deselected; setting a list's selection from code runs no
// handler; a disabled check box keeps its checked state.

#include "ui/WinTovaldrinUnit.h"

#include "util/HexText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

namespace {

QString toQString(const TShortString& s) {
    return QString::fromLatin1(s.view().data(), static_cast<qsizetype>(s.length()));
}

// Writes an entry at its index: replaces the one there or appends at the end.
void setEntry(QComboBox* list, int index, const QString& text) {
    if (index < list->count())
        list->setItemText(index, text);
    else
        list->addItem(text);
}

// A selection below 0 or beyond the last entry leaves nothing chosen.
void select(QComboBox* list, int index) {
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

void showFlag(QCheckBox* box, std::uint8_t flag) {
    box->setChecked(flag != 0);
}

std::uint8_t storedFlag(const QCheckBox* box) {
    return box->isChecked() ? 1 : 0;
}

// The list entry that a receiver or line number byte selects: its hexadecimal
// value, -1 for a byte that is no hexadecimal digit; a space reads as 0.
int digitSelection(std::uint8_t c) {
    TShortString text;
    text.append(c);
    return HexTextToInt(text);
}

// Stores a number list's selection as its upper-case hexadecimal character.
// With nothing chosen the byte keeps its value, so a record that held no
// hexadecimal digit goes back as it came.
void storeDigit(const QComboBox* list, std::uint8_t& field) {
    const TShortString text = IntToHexText(list->currentIndex());
    if (!text.empty())
        field = text.front();
}

// A byte field shown as selection field - 1 and stored as selection + 1; a
// list with nothing chosen stores 0.
std::uint8_t storedCount(const QComboBox* list) {
    return static_cast<std::uint8_t>(list->currentIndex() + 1);
}

bool isUpperHexDigit(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

void TWinTovaldrinForm::LoadComboBox() {
    for (int i = 0; i < 16; ++i) {
        const QString digit = toQString(IntToHexText(i));
        setEntry(ReceiverNumber, i, digit);
        setEntry(LineOneNumber, i, digit);
        setEntry(LineTwoNumber, i, digit);
    }

    setEntry(ComboBoxListenIn, 0, "(None)");
    for (int i = 1; i <= 16; ++i)
        setEntry(ComboBoxListenIn, i, toQString(IntToHexText(i - 1)));

    for (int i = 0; i < 9; ++i)
        setEntry(AckDelay, i, QString::number(i + 1));

    const char* const handshakes[] = {"1400 Hz", "SIA",   "Contact Id", "2300 Hz",
                                      "Stratel", "Telim", "Robofon"};
    for (int i = 0; i < 7; ++i)
        setEntry(ComboBoxHandShake, i, handshakes[i]);

    for (int i = 0; i < 5; ++i)
        setEntry(ComboNbRing, i, QString::number(i + 1));

    // Qt selects the first entry added to an empty list; the page starts with
    // only the handshake chosen.
    for (QComboBox* list :
         {ReceiverNumber, LineOneNumber, LineTwoNumber, ComboBoxListenIn, AckDelay, ComboNbRing})
        list->setCurrentIndex(-1);
    ComboBoxHandShake->setCurrentIndex(0);
}

void TWinTovaldrinForm::MajComPage(const TReceiverSlot& record) {
    // The handlers that run below never touch a record, but the page works on
    // a copy all the same, so that the caller's record cannot change under it.
    const TReceiverSlot slot = record;

    // 1. Receiver and line numbers.
    select(ReceiverNumber, digitSelection(slot.ReceiverNo));
    select(LineOneNumber, digitSelection(slot.Line1No));
    select(LineTwoNumber, digitSelection(slot.Line2No));

    // 2. The plain check boxes, in this order.
    showFlag(CheckBoxCallerPc, slot.CallerIdPc);
    showFlag(CheckBoxCallerPrinter, slot.CallerIdPrinter);
    showFlag(CheckBoxCallerAll, slot.CallerIdAll);
    showFlag(CheckBoxHb, slot.Heartbeat);
    showFlag(ActiveBuzzer, slot.Buzzer);
    showFlag(WaitAfter, slot.WaitOffHook);
    showFlag(CheckBoxSescoaSS, slot.SescoaSS);
    showFlag(CheckBox3x2i4x1, slot.ThreeByTwo);
    showFlag(CheckBoxClearZero, slot.ClearZero);
    showFlag(CheckBoxCompressEx, slot.CompressExtended);

    // 3. The format group is cleared; unchecking the date box runs its handler
    // when it was checked.
    CheckBoxYear->setChecked(false);
    CheckBoxYear->setEnabled(false);
    SgSendDate->setChecked(false);
    SgSendDate->setEnabled(false);

    // 4. The format is selected; selecting a button that was not selected runs
    // its handler.
    if (slot.SendDateTime == 0 && slot.SurGard == 0) {
        RadioButtonA685->setChecked(true);
    } else {
        if (slot.SurGard != 0) {
            RadioButtonRad6500->setChecked(true);
            if (slot.SendDateTime != 0)
                SgSendDate->setChecked(true);
            SgSendDate->setEnabled(true);
            if (slot.SendDateTime != 0)
                CheckBoxYear->setEnabled(true);
        } else {
            RadioButtonZarn->setChecked(true);
            CheckBoxYear->setEnabled(true);
        }
        // 5. Sur-Gard and ZARN: the year flag, also into a box that stays
        // disabled (Sur-Gard without date and time).
        if (slot.SendYear != 0)
            CheckBoxYear->setChecked(true);
    }

    // 6. to 10. The lists and the firmware version.
    select(ComboBoxHandShake, slot.StartHandshake - 1);
    select(ComboBoxListenIn,
           isUpperHexDigit(slot.ListenInCode) ? digitSelection(slot.ListenInCode) + 1 : 0);
    select(AckDelay, slot.AckDelayValue - 1);
    const int v = slot.FirmwareVersion;
    FirmwareVersionLabel->setText(
        QString(" FirmWare Version %1.%2.%3 ").arg(v >> 6).arg((v >> 4) & 3).arg(v & 15));
    select(ComboNbRing, slot.RingCount - 1);
}

void TWinTovaldrinForm::MajTvPage(TReceiverSlot& slot) {
    // 1. Receiver and line numbers.
    storeDigit(ReceiverNumber, slot.ReceiverNo);
    storeDigit(LineOneNumber, slot.Line1No);
    storeDigit(LineTwoNumber, slot.Line2No);

    // 2. The plain check boxes, and the year from its box, enabled or not.
    slot.CallerIdPc = storedFlag(CheckBoxCallerPc);
    slot.CallerIdPrinter = storedFlag(CheckBoxCallerPrinter);
    slot.CallerIdAll = storedFlag(CheckBoxCallerAll);
    slot.Heartbeat = storedFlag(CheckBoxHb);
    slot.Buzzer = storedFlag(ActiveBuzzer);
    slot.WaitOffHook = storedFlag(WaitAfter);
    slot.SescoaSS = storedFlag(CheckBoxSescoaSS);
    slot.ThreeByTwo = storedFlag(CheckBox3x2i4x1);
    slot.ClearZero = storedFlag(CheckBoxClearZero);
    slot.CompressExtended = storedFlag(CheckBoxCompressEx);
    slot.SendYear = storedFlag(CheckBoxYear);

    // 3. The format; a page with no format button selected is stored as ZARN.
    if (RadioButtonA685->isChecked()) {
        slot.SendYear = 0;
        slot.SendDateTime = 0;
        slot.SurGard = 0;
    } else {
        slot.SendDateTime = 1;
        slot.SurGard = RadioButtonRad6500->isChecked() ? 1 : 0;
        if (slot.SurGard == 1)
            slot.SendDateTime = storedFlag(SgSendDate);
    }

    // 4. The lists.
    slot.StartHandshake = storedCount(ComboBoxHandShake);
    // "(None)" stores a space, any other entry its character. Nothing chosen
    // happens only before the first record is shown; the byte then keeps its
    // value, as the number lists do.
    const int listenIn = ComboBoxListenIn->currentIndex();
    if (listenIn == 0) {
        slot.ListenInCode = ' ';
    } else if (listenIn > 0) {
        const QString text = ComboBoxListenIn->itemText(listenIn);
        if (!text.isEmpty())
            slot.ListenInCode = static_cast<std::uint8_t>(text.front().toLatin1());
    }
    slot.AckDelayValue = storedCount(AckDelay);
    slot.RingCount = storedCount(ComboNbRing);

    // 5. The receive buffer is emptied.
    slot.RxText.clear();
}

void TWinTovaldrinForm::EnableYear() {
    CheckBoxYear->setEnabled(false);
    CheckBoxHb->setEnabled(true);
    if (RadioButtonZarn->isChecked()) {
        // Unchecking the date box runs its handler, which also unchecks the year.
        SgSendDate->setChecked(false);
        SgSendDate->setEnabled(false);
        CheckBoxYear->setEnabled(true);
        return;
    }
    SgSendDate->setEnabled(true);
    if (SgSendDate->isChecked())
        CheckBoxYear->setEnabled(true);
}

void TWinTovaldrinForm::DisablewYear() {
    CheckBoxYear->setEnabled(false);
    CheckBoxYear->setChecked(false);
    SgSendDate->setChecked(false);
    SgSendDate->setEnabled(false);
    CheckBoxHb->setChecked(false);
    CheckBoxHb->setEnabled(false);
}

void TWinTovaldrinForm::SgSendDateClick() {
    const bool on = SgSendDate->isChecked();
    CheckBoxYear->setEnabled(on);
    if (!on)
        CheckBoxYear->setChecked(false);
}
