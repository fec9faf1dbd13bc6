// The firmware update of the receiver shown, through its loader: 0xAA at
// 1200 baud, "U" at 115200 baud, then each image byte echoed and answered
// with ACK or NAK. Each wait returns to the event loop; the event that ends
// it (transmit-empty, the echo, or the wait timer) runs the next step.

#include "ui/WinTovaldrinUnit.h"

#include "transfers/FirmwareImage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr std::uint8_t Ack = 0x06;
constexpr std::uint8_t Nak = 0x15;
constexpr int NakLimit = 5;

const char* const WarningText = "******* WARNING *** WARNING *** WARNING *******\r\n"
                                "\r\n"
                                "Firmware update is a delicate process. \r\n"
                                "Perform it only from a stable operating system.\r\n"
                                "\r\n"
                                "Stopping the process during the update for \r\n"
                                "any reasons may cause serious problems.\r\n"
                                "\r\n"
                                "Copy the file TOVALDRIN.BIN in the root directory\r\n"
                                "of your c: drive and click <Yes> to continue the update";

// The loader-entry byte's time on the line: ten bits at 1200 baud.
constexpr qint64 EntryByteLineNs = 10LL * 1000 * 1000 * 1000 / 1200;

// Closes the image and lets it go; the reason when closing failed, else empty.
QString closeImage(std::unique_ptr<TFirmwareImage>& image) {
    QString why;
    if (image) {
        try {
            image->Close();
        } catch (const std::exception& e) {
            why = QString::fromLocal8Bit(e.what());
        }
        image.reset();
    }
    return why;
}

} // namespace

void TWinTovaldrinForm::UpdateClick() {
    if (CurrentSlot == 0 || !SlotPorts[CurrentSlot])
        throw TComPortError(tr("No receiver is shown.").toStdString());
    if (image_ && image_->IsOpen())
        return; // an update is already running
    // The update keeps to this slot and its port to the end.
    updateSlot_ = CurrentSlot;
    updatePort_ = SlotPorts[CurrentSlot];
    Beep();
    AskYesNo(this, tr("Warning"), WarningText, QMessageBox::Warning, [this](TAnswer answer) {
        if (answer == TAnswer::No || answer == TAnswer::Escape)
            return;
        Guard([this] {
            image_ = std::make_unique<TFirmwareImage>();
            if (!image_->Open()) {
                image_.reset();
                Beep();
                ShowMessage(this, tr("WinTovaldrin"), ">>>>> File Not Found <<<<<", QMessageBox::Warning);
                return;
            }
            try {
                if (image_->Size() <= FirmwareVersionOffset) {
                    QString text = tr("The file %1 is too short to be a firmware image.")
                                       .arg(FirmwareImageName);
                    if (const QString why = closeImage(image_); !why.isEmpty())
                        text += "\r\n" + why;
                    Beep();
                    ShowMessage(this, tr("WinTovaldrin"), text, QMessageBox::Warning);
                    return;
                }
                imageVersion_ = image_->ReadAt(FirmwareVersionOffset);
            } catch (const TFirmwareImageError& e) {
                firmwareFailed(QString::fromLocal8Bit(e.what()));
                return;
            }
            if (LiveSlots[updateSlot_].FirmwareVersion >= imageVersion_) {
                Beep();
                AskYesNo(this, tr("Warning"), " WARNING : Older or Same version, Continue [Y/N] ?",
                         QMessageBox::Warning, [this](TAnswer again) {
                             if (again == TAnswer::No || again == TAnswer::Escape) {
                                 if (const QString why = closeImage(image_); !why.isEmpty())
                                     firmwareFailed(why);
                                 return;
                             }
                             firmwareAfterQuestions();
                         });
                return;
            }
            firmwareAfterQuestions();
        });
    });
}

void TWinTovaldrinForm::firmwareStartWait(void (TWinTovaldrinForm::*next)()) {
    afterWait_ = next;
    waiting_ = true;
    if (WaitDone) // ended already
        firmwareWaitDone();
}

void TWinTovaldrinForm::firmwareWaitDone() {
    if (!waiting_ || !WaitDone)
        return;
    // A port may report transmit-empty as soon as the system has taken the
    // byte (a pseudo-terminal, many USB adapters) while the byte still needs
    // its ten bits at 1200 baud on the line. Such an early report does not
    // end wait 1; its timer does, so the speed change never cuts it short.
    if (waitingForEntryByte_ && WaitFirmWareUpDateTime->Enabled() &&
        entryByteWritten_.nsecsElapsed() < EntryByteLineNs) {
        WaitDone = false;
        return;
    }
    waiting_ = false;
    auto next = afterWait_;
    QMetaObject::invokeMethod(
        this, [this, next] { Guard([this, next] { (this->*next)(); }); }, Qt::QueuedConnection);
}

void TWinTovaldrinForm::WaitFirmWareUpDateTimeTimer() {
    WaitDone = true;
    WaitFirmWareUpDateTime->SetEnabled(false);
    ExpectedEcho.clear();
    firmwareWaitDone();
}

void TWinTovaldrinForm::firmwareAfterQuestions() {
    try {
        image_->Seek(0);
        updatePort_->WriteByte(LoaderEntry);
        entryByteWritten_.start();
    } catch (const std::exception& e) {
        firmwareFailed(QString::fromLocal8Bit(e.what()));
        return;
    }
    // Wait 1: until the loader-entry byte has left the port, at most 20 ms.
    WaitFirmWareUpDateTime->SetInterval(20);
    WaitDone = false;
    WaitFirmWareUpDateTime->SetEnabled(true);
    ExpectedEcho.clear();
    waitingForEntryByte_ = true;
    firmwareStartWait(&TWinTovaldrinForm::firmwareAfterEntryWait);
}

void TWinTovaldrinForm::firmwareAfterEntryWait() {
    waitingForEntryByte_ = false;
    try {
        updatePort_->SetBaudRate(115200);
    } catch (const std::exception& e) {
        firmwareFailed(QString::fromLocal8Bit(e.what()));
        return;
    }
    // Wait 2: for the loader's "U", at most 1000 ms (a timer still running
    // from wait 1 restarts with the new interval).
    ExpectedEcho = TShortString("U");
    WaitFirmWareUpDateTime->SetInterval(1000);
    WaitDone = false;
    WaitFirmWareUpDateTime->SetEnabled(true);
    FirmwareMode = true;
    firmwareStartWait(&TWinTovaldrinForm::firmwareAfterReadyWait);
}

void TWinTovaldrinForm::firmwareAfterReadyWait() {
    if (ExpectedEcho.view() != "U") {
        ShowMessage(this, tr("WinTovaldrin"), ">>>>> Tovaldrin Not Ready <<<<<", QMessageBox::Warning, [this] {
            firmwareLeaveLoaderLine();
            const QString why = closeImage(image_);
            FirmwareMode = false;
            if (!why.isEmpty())
                ShowMessage(this, tr("WinTovaldrin"), why, QMessageBox::Warning);
        });
        return;
    }
    // One byte per echo from here: the driver is asked to hand each echo on
    // at once (USB adapters otherwise hold it up to their latency timer).
    updatePort_->SetLowLatency(true);
    downloadState_ = true;
    DownLoadFirmwateLabel->show();
    DownLoadFirmwateProgress->setValue(0);
    DownLoadFirmwateProgress->show();
    WaitFirmWareUpDateTime->SetInterval(100);
    SetupBox->hide();
    ComBox->hide();
    ExitSaveButton->hide();
    NoSaveExit->hide();
    failureCount_ = 0;
    firmwareSendNextByte();
}

void TWinTovaldrinForm::firmwareSendNextByte() {
    try {
        if (image_->AtEnd()) {
            firmwareSucceeded();
            return;
        }
        const std::uint8_t b = image_->ReadNext();
        ExpectedEcho.clear();
        ExpectedEcho.append(b);
        updatePort_->WriteByte(b);
    } catch (const std::exception& e) {
        firmwareFailed(QString::fromLocal8Bit(e.what()));
        return;
    }
    WaitDone = false;
    WaitFirmWareUpDateTime->SetEnabled(true);
    firmwareStartWait(&TWinTovaldrinForm::firmwareAfterByteWait);
}

void TWinTovaldrinForm::firmwareAfterByteWait() {
    try {
        if (!ExpectedEcho.empty()) {
            // The echo came back in time.
            updatePort_->WriteByte(Ack);
            DownLoadFirmwateProgress->setValue(DownLoadFirmwateProgress->value() + 1);
            failureCount_ = 0;
        } else {
            updatePort_->WriteByte(Nak);
            image_->Seek(0);
            DownLoadFirmwateProgress->setValue(0);
            if (++failureCount_ >= NakLimit) {
                firmwareCancelled();
                return;
            }
        }
    } catch (const std::exception& e) {
        firmwareFailed(QString::fromLocal8Bit(e.what()));
        return;
    }
    // Let the window handle what is pending, then the next byte.
    QMetaObject::invokeMethod(
        this, [this] { Guard([this] { firmwareSendNextByte(); }); }, Qt::QueuedConnection);
}

void TWinTovaldrinForm::firmwareSucceeded() {
    // The receiver has accepted the whole image: the update has succeeded,
    // whatever happens to the file now. A file that cannot be closed or
    // deleted is told after the success, not in its place.
    QString fileError;
    try {
        image_->Close();
    } catch (const std::exception& e) {
        fileError = QString::fromLocal8Bit(e.what());
    }
    try {
        image_->Delete();
    } catch (const std::exception& e) {
        if (fileError.isEmpty())
            fileError = QString::fromLocal8Bit(e.what());
    }
    image_.reset();
    FirmwareMode = false;
    DownLoadFirmwateLabel->hide();
    DownLoadFirmwateProgress->hide();
    Beep();
    const auto dismissed = [this, fileError] {
        firmwareLeaveLoaderLine();
        LiveSlots[updateSlot_].FirmwareVersion = imageVersion_;
        // The operator may have turned to another receiver during the entry
        // and ready waits: the page then stays on that one, or its values
        // would be stored into the wrong slot.
        if (CurrentSlot == updateSlot_)
            MajComPage(LiveSlots[updateSlot_]);
        firmwareRestoreCommands();
        if (!fileError.isEmpty())
            ShowMessage(this, tr("WinTovaldrin"),
                        tr("The receiver has taken the whole image.\r\n%1").arg(fileError),
                        QMessageBox::Warning);
    };
    ShowMessage(this, tr("WinTovaldrin"), " ****** SUCCESS ******", QMessageBox::Information,
                dismissed);
}

void TWinTovaldrinForm::firmwareCancelled() {
    Beep();
    ShowMessage(this, tr("WinTovaldrin"), ">>>>> The Update is Cancelled <<<<<", QMessageBox::Warning, [this] {
        firmwareLeaveLoaderLine();
        FirmwareMode = false;
        const QString why = closeImage(image_);
        DownLoadFirmwateLabel->hide();
        DownLoadFirmwateProgress->hide();
        firmwareRestoreCommands();
        if (!why.isEmpty())
            ShowMessage(this, tr("WinTovaldrin"), why, QMessageBox::Warning);
    });
}

void TWinTovaldrinForm::firmwareFailed(const QString& why) {
    // An image or port error ends the update in the safe state.
    waiting_ = false;
    waitingForEntryByte_ = false;
    WaitFirmWareUpDateTime->SetEnabled(false);
    ExpectedEcho.clear();
    FirmwareMode = false;
    firmwareLeaveLoaderLine();
    closeImage(image_); // the error already names what went wrong
    DownLoadFirmwateLabel->hide();
    DownLoadFirmwateProgress->hide();
    firmwareRestoreCommands();
    Beep();
    ShowMessage(this, tr("WinTovaldrin"), tr("The firmware update has stopped: %1").arg(why),
                QMessageBox::Warning);
}

void TWinTovaldrinForm::firmwareLeaveLoaderLine() {
    // Every way out leaves the line as it was before the update: the driver's
    // latency setting and 1200 baud. A port that is gone has nothing to restore.
    if (!updatePort_ || !updatePort_->Connected())
        return;
    updatePort_->SetLowLatency(false);
    try {
        updatePort_->SetBaudRate(1200);
    } catch (...) {
    }
}

void TWinTovaldrinForm::firmwareRestoreCommands() {
    downloadState_ = false;
    SetupBox->show();
    ComBox->show();
    ExitSaveButton->show();
    NoSaveExit->show();
}
