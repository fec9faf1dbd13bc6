// The firmware update of the receiver shown: the window's side. The rules
// live in transfers/FirmwareUpdate; the handlers here feed it events, and
// runFirmware() carries out what it returns, in order, deciding nothing.

#include "ui/WinTovaldrinUnit.h"

#include "transfers/FirmwareImage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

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

// Closed is not a refusal: the close box goes on just as Yes does, both at the opening warning and
// at the version question.
bool stops(TAnswer answer) {
    return answer == TAnswer::No || answer == TAnswer::Escape;
}

// Runs an operation on the update's port; false, with the port's reason,
// when it failed.
template <class TOperation> bool portDid(TOperation&& operation, std::string& why) {
    // Only exceptions derived from std::exception become a false result; others pass through. On
    // success why is left untouched.
    try {
        operation();
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

} // namespace

void TWinTovaldrinForm::UpdateClick() {
    // Slot 0 stands for no receiver shown; the real slots start at 1.
    if (CurrentSlot == 0 || !SlotPorts[CurrentSlot])
        throw TComPortError(tr("No receiver is shown.").toStdString());
    if (Firmware.Busy())
        return; // an update is already running
    // The update keeps to this slot and its port to the end.
    const int slot = CurrentSlot;
    updatePort_ = SlotPorts[slot];
    Beep();
    AskYesNo(this, tr("Warning"), WarningText, QMessageBox::Warning, [this, slot](TAnswer answer) {
        if (stops(answer))
            return;
        // The answer comes from the event loop after UpdateClick() has returned, so nothing around
        // the click can catch what is thrown here; hence a guard of its own.
        Guard([this, slot] {
            image_ = std::make_unique<TFirmwareImage>();
            // An image that does not open is not reported here. It goes into the start event as a
            // null pointer, and Step() decides what follows.
            if (!image_->Open())
                image_.reset();
            // The event carries a bare pointer. image_ keeps the ownership and must stay until the
            // update is over, when runFirmware() frees it.
            runFirmware(TFirmwareEvent::Start(slot, LiveSlots[slot].FirmwareVersion, image_.get()));
        });
    });
}

void TWinTovaldrinForm::WaitFirmWareUpDateTimeTimer() {
    runFirmware(TFirmwareEvent::TimerFired());
}

// Feeds one event to the update and carries out the actions it returns. If an action leads back
// into this method, Run() only queues the new event, so the current list is finished before the
// next Step().
void TWinTovaldrinForm::runFirmware(const TFirmwareEvent& event) {
    firmwareEvents_.Run(event, [this](const TFirmwareEvent& next) {
        for (const TFirmwareAction& a : Firmware.Step(next)) {
            std::string why;
            // If a list held Write and then TimerOn, a failed write would leave the timer as it
            // was.
            if (!doFirmware(a, why)) {
                // The port failed: the rest of this list is void, and the
                // update hears of it next.
                firmwareEvents_.Then(TFirmwareEvent::Failed(why));
                break;
            }
        }
        // Tested after each event, so the image is also freed when the start event itself ends the
        // update.
        if (!Firmware.Busy())
            image_.reset();
    });
}

// Returns false only for a failed Write or SetSpeed, which the update must hear of. An exception
// from another kind is not turned into a Failed event: it leaves through Run(), which drops the
// queued events.
bool TWinTovaldrinForm::doFirmware(const TFirmwareAction& a, std::string& why) {
    using Kind = TFirmwareAction::Kind;
    switch (a.What) {
    case Kind::Write:
        return portDid(
            [&] {
                // The explicit length matters: image bytes may be zero, and without it the copy
                // would end at the first one.
                updatePort_->Write(QByteArray(reinterpret_cast<const char*>(a.Bytes.data()),
                                              static_cast<qsizetype>(a.Bytes.size())));
            },
            why);
    case Kind::MarkEntry:
        // TxEmpty() reads this clock and hands the update the nanoseconds since the entry byte.
        entryByteWritten_.start();
        break;
    case Kind::SetSpeed:
        return portDid([&] { updatePort_->SetBaudRate(a.Value); }, why);
    case Kind::SetLowLatency:
        updatePort_->SetLowLatency(a.On);
        break;
    case Kind::RestoreLine:
        // A port that is gone has nothing to restore.
        if (!updatePort_ || !updatePort_->Connected())
            break;
        updatePort_->SetLowLatency(false);
        // A speed that cannot be restored is ignored; returning false would void the actions that
        // follow in the list.
        try {
            updatePort_->SetBaudRate(a.Value);
        } catch (...) {
        }
        break;
    // On a running timer this starts a new period; on a stopped one it only sets the interval for
    // the next TimerOn. TimerOn in turn leaves a running period alone.
    case Kind::TimerInterval:
        WaitFirmWareUpDateTime->SetInterval(a.Value);
        break;
    case Kind::TimerOn:
        WaitFirmWareUpDateTime->SetEnabled(true);
        break;
    case Kind::TimerOff:
        WaitFirmWareUpDateTime->SetEnabled(false);
        break;
    case Kind::Post:
        // The queued call lets the event loop handle ports, timers and painting before the update
        // continues. A direct call would only join the event queue and keep the loop waiting.
        QMetaObject::invokeMethod(
            this, [this] { Guard([this] { runFirmware(TFirmwareEvent::Continue()); }); },
            Qt::QueuedConnection);
        break;
    case Kind::EnterDownload:
        // Paints out a held value first, so that none is pending when the bar is set to 0 without
        // the pacer.
        barPacer_->Flush();
        DownLoadFirmwateProgress->setValue(0);
        EnterState(TWindowState::FirmwareDownload);
        break;
    case Kind::EndDownload:
        // The last value must be painted before the state changes, since the new state may hide
        // the bar.
        barPacer_->Flush();
        EnterState(TWindowState::FirmwareEnding);
        break;
    case Kind::LeaveDownload:
        barPacer_->Flush();
        EnterState(TWindowState::Settings);
        break;
    case Kind::Progress:
        barPacer_->SetValue(a.Value);
        break;
    case Kind::Beep:
        Beep();
        break;
    case Kind::AskVersion:
        // Does not wait for the operator: the rest of the action list runs on, and the answer
        // comes later as an event of its own.
        AskYesNo(
            this, tr("Warning"), " WARNING : Older or Same version, Continue [Y/N] ?",
            QMessageBox::Warning, [this](TAnswer again) {
                Guard([this, again] { runFirmware(TFirmwareEvent::VersionAnswer(!stops(again))); });
            });
        break;
    case Kind::Message:
        showFirmwareMessage(a);
        break;
    case Kind::NewVersion:
        // The version is kept in one byte, so only values from 0 to 255 survive the cast.
        LiveSlots[Firmware.Slot()].FirmwareVersion = static_cast<std::uint8_t>(a.Value);
        // The operator may have turned to another receiver during the entry
        // and ready waits: the page then stays on that one, or its values
        // would be stored into the wrong slot.
        if (CurrentSlot == Firmware.Slot())
            MajComPage(LiveSlots[Firmware.Slot()]);
        break;
    }
    return true;
}

void TWinTovaldrinForm::showFirmwareMessage(const TFirmwareAction& a) {
    const QString detail = QString::fromLocal8Bit(a.Detail.c_str());
    QString text;
    // Warning holds for every message except plain Success.
    QMessageBox::Icon icon = QMessageBox::Warning;
    switch (a.Message) {
    case TFirmwareMessage::FileNotFound:
        text = ">>>>> File Not Found <<<<<";
        break;
    case TFirmwareMessage::ImageTooShort:
        text = tr("The file %1 is too short to be a firmware image.").arg(FirmwareImageName);
        // Without this test an empty detail would leave a blank second line.
        if (!detail.isEmpty())
            text += "\r\n" + detail;
        break;
    case TFirmwareMessage::NotReady:
        text = ">>>>> Tovaldrin Not Ready <<<<<";
        break;
    case TFirmwareMessage::Cancelled:
        text = ">>>>> The Update is Cancelled <<<<<";
        break;
    case TFirmwareMessage::Success:
        text = " ****** SUCCESS ******";
        icon = QMessageBox::Information;
        break;
    case TFirmwareMessage::Stopped:
        text = tr("The firmware update has stopped: %1").arg(detail);
        break;
    case TFirmwareMessage::FileError:
        text = detail;
        break;
    // The image has arrived, but the icon stays a warning because a file error came with it.
    case TFirmwareMessage::SuccessFileError:
        text = tr("The receiver has taken the whole image.\r\n%1").arg(detail);
        break;
    }
    // With AwaitDismiss set, closing the box sends the update a Dismissed event. Otherwise the
    // function stays empty, ShowMessage() skips it, and closing the box has no effect on the
    // update.
    std::function<void()> dismissed;
    if (a.AwaitDismiss)
        dismissed = [this] { Guard([this] { runFirmware(TFirmwareEvent::Dismissed()); }); };
    ShowMessage(this, tr("WinTovaldrin"), text, icon, dismissed);
}
