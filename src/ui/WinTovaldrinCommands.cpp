// The operator's commands on the receiver shown: switch receivers, presets,
// Undo, Restore Last Setup, Reset and Exit without saving.

#include "ui/WinTovaldrinUnit.h"

#include <QComboBox>

void TWinTovaldrinForm::ComBoxChange() {
    // Must come first, while CurrentSlot still names the slot being left.
    MajTvPage(LiveSlots[CurrentSlot]);
    const int k = ComBox->currentIndex();
    // PortIndex is the order in which receivers were taken up, not the slot number, so slot 5 may
    // sit at index 0. Without a match the current slot and port stay.
    for (int n = 1; n <= SlotCount; ++n) {
        if (static_cast<int>(LiveSlots[n].PortIndex) == k) {
            CurrentSlot = static_cast<std::uint8_t>(n);
            MajComPage(LiveSlots[n]);
            CurrentPort = SlotPorts[n];
            return;
        }
    }
}

void TWinTovaldrinForm::DefaultSettingButtonClick() {
    SetSlotDefaults(LiveSlots[CurrentSlot], false, false);
    MajComPage(LiveSlots[CurrentSlot]);
}

void TWinTovaldrinForm::BkSettingButtonClick() {
    SetSlotDefaults(LiveSlots[CurrentSlot], true, false);
    MajComPage(LiveSlots[CurrentSlot]);
}

void TWinTovaldrinForm::UndoButtonClick() {
    // UndoSlots gets its copy of the slot when the receiver is taken up.
    CopySettingsFields(LiveSlots[CurrentSlot], UndoSlots[CurrentSlot]);
    MajComPage(LiveSlots[CurrentSlot]);
}

void TWinTovaldrinForm::FileButtonClick() {
    // SavedSlots is filled from the settings file at start-up.
    CopySettingsFields(LiveSlots[CurrentSlot], SavedSlots[CurrentSlot]);
    MajComPage(LiveSlots[CurrentSlot]);
}

void TWinTovaldrinForm::ResetButtonClick() {
    if (!CurrentPort)
        throw TComPortError(tr("No receiver is shown.").toStdString());
    CurrentPort->WriteByte(ReceiverReset);
}

void TWinTovaldrinForm::NoSaveExitClick() {
    Beep();
    // The question returns at once, so closing happens in the callback; any answer but Yes leaves
    // the window open.
    AskYesNo(this, tr("Confirm"), tr("Exit Without Saving"), QMessageBox::Question,
             [this](TAnswer answer) {
                 if (answer == TAnswer::Yes)
                     close();
             });
}
