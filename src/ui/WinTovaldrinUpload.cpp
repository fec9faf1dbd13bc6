// "Save settings and exit": store the page, write the settings file, send
// every found receiver its settings message paced by its acknowledgements,
// then close. The handler starts the work and returns; the dispatcher
// releases the bytes and the checks below end the upload.

#include "ui/WinTovaldrinUnit.h"

#include "model/SettingsMessage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

void TWinTovaldrinForm::ExitSaveButtonClick() {
    Beep();
    AskYesNo(this, tr("Confirm"), tr("Save settings and exit"), QMessageBox::Question,
             [this](TAnswer answer) {
                 // Only No (or Escape, which answers No) stops; the close box goes on.
                 if (answer == TAnswer::No || answer == TAnswer::Escape)
                     return;
                 Guard([this] {
                     MajTvPage(LiveSlots[CurrentSlot]);
                     PendingCount = 0;
                     settingsWrite_ = WriteSettingsFile(LiveSlots);
                     enterSavingState();
                     uploading_ = true;
                     for (int n = 1; n <= SlotCount; ++n) {
                         TReceiverSlot& slot = LiveSlots[n];
                         if (!slot.Found)
                             continue;
                         BuildSettingsMessage(slot, PendingCount);
                         CurrentPort = SlotPorts[n];
                         try {
                             if (!CurrentPort)
                                 throw TComPortError("no port");
                             CurrentPort->WriteByte(SettingsWrite);
                             slot.Sending = 1;
                         } catch (const TComPortError&) {
                             // The port failed: this receiver's message stays
                             // unsent, and the time limit tells the operator.
                         }
                     }
                     DownLoadFirmwateProgress->setMaximum(PendingCount);
                     ExitTimer->SetEnabled(true);
                     QMetaObject::invokeMethod(this, &TWinTovaldrinForm::uploadCheckDone,
                                               Qt::QueuedConnection);
                 });
             });
}

void TWinTovaldrinForm::enterSavingState() {
    DownLoadFirmwateLabel->hide();
    LoadingLabel->hide();
    NoReceiverFound->hide();
    SetupBox->hide();
    ComBox->hide();
    ExitSaveButton->hide();
    NoSaveExit->hide();
    SavingLabel->show();
    barPacer_->Flush();
    DownLoadFirmwateProgress->setValue(0);
    DownLoadFirmwateProgress->show();
}

void TWinTovaldrinForm::uploadCheckDone() {
    // While the time-limit message is open only its dismissal ends the upload.
    if (!uploading_ || uploadLimitShown_ || uploadFinished_)
        return;
    if (PendingCount <= 0)
        finishUpload();
}

void TWinTovaldrinForm::finishUpload() {
    uploadFinished_ = true;
    barPacer_->Flush();
    if (settingsWrite_.Written) {
        close();
        return;
    }
    Beep();
    ShowMessage(this, tr("WinTovaldrin"),
                tr("The settings file %1 could not be written: %2.\n"
                   "A settings file saved before is left as it was.")
                    .arg(QString::fromStdString(settingsWrite_.Path.string()),
                         QString::fromStdString(settingsWrite_.Error)),
                QMessageBox::Warning, [this] { close(); });
}

void TWinTovaldrinForm::ExitTimerTimer() {
    ExitTimer->SetEnabled(false);
    Beep();
    uploadLimitShown_ = true;
    ShowMessage(this, tr("WinTovaldrin"), tr("Some Tovaldrin Not Found"), QMessageBox::Information, [this] {
        PendingCount = 0;
        uploadLimitShown_ = false;
        uploadCheckDone();
    });
}
