// "Save settings and exit": the window's side. The rules live in
// transfers/SettingsUpload; the handlers here store the page, write the
// settings file and feed the upload its events, and runUpload() carries out
// what it returns, in order, deciding nothing.

#include "ui/WinTovaldrinUnit.h"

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
                     settingsWrite_ = WriteSettingsFile(LiveSlots);
                     runUpload(TUploadEvent::Start(settingsWrite_.Written));
                 });
             });
}

void TWinTovaldrinForm::ExitTimerTimer() {
    runUpload(TUploadEvent::TimerFired());
}

void TWinTovaldrinForm::runUpload(const TUploadEvent& event) {
    uploadEvents_.Run(event, [this](const TUploadEvent& next) {
        for (const TUploadAction& a : Upload.Step(LiveSlots, next)) {
            if (!doUpload(a)) {
                // The write failed: the rest of this list is void, and the
                // upload hears of it next.
                uploadEvents_.Then(TUploadEvent::WriteFailed(a.Slot));
                break;
            }
        }
    });
}

bool TWinTovaldrinForm::doUpload(const TUploadAction& a) {
    using Kind = TUploadAction::Kind;
    switch (a.What) {
    case Kind::EnterSaving:
        barPacer_->Flush();
        DownLoadFirmwateProgress->setValue(0);
        EnterState(TWindowState::Saving);
        // Painted now, before the first SettingsWrite: otherwise the window's
        // redraw into its saving state (about a millisecond) falls between the
        // first acknowledgements and the bytes they release.
        repaint();
        break;
    case Kind::LowLatency:
        if (TComPort* port = SlotPorts[a.Slot])
            port->SetLowLatency(a.On);
        break;
    case Kind::Write:
        CurrentPort = SlotPorts[a.Slot];
        if (!CurrentPort)
            return false;
        try {
            CurrentPort->WriteByte(a.Byte);
        } catch (const std::exception&) {
            return false;
        }
        break;
    case Kind::NextSlot:
        uploadEvents_.Then(TUploadEvent::NextSlot());
        break;
    case Kind::ProgressMaximum:
        DownLoadFirmwateProgress->setMaximum(a.Value);
        break;
    case Kind::ProgressStep:
        barPacer_->SetValue(DownLoadFirmwateProgress->value() + 1);
        break;
    case Kind::TimerOn:
        ExitTimer->SetEnabled(true);
        break;
    case Kind::TimerOff:
        ExitTimer->SetEnabled(false);
        break;
    case Kind::PostCheck:
        QMetaObject::invokeMethod(
            this, [this] { Guard([this] { runUpload(TUploadEvent::Check()); }); },
            Qt::QueuedConnection);
        break;
    case Kind::Beep:
        Beep();
        break;
    case Kind::LimitMessage:
        ShowMessage(this, tr("WinTovaldrin"), tr("Some Tovaldrin Not Found"),
                    QMessageBox::Information,
                    [this] { Guard([this] { runUpload(TUploadEvent::LimitDismissed()); }); });
        break;
    case Kind::FileNote:
        barPacer_->Flush();
        ShowMessage(this, tr("WinTovaldrin"),
                    tr("The settings file %1 could not be written: %2.\n"
                       "A settings file saved before is left as it was.")
                        .arg(QString::fromStdString(settingsWrite_.Path.string()),
                             QString::fromStdString(settingsWrite_.Error)),
                    QMessageBox::Warning,
                    [this] { Guard([this] { runUpload(TUploadEvent::FileNoteDismissed()); }); });
        break;
    case Kind::Close:
        barPacer_->Flush();
        close();
        break;
    }
    return true;
}
