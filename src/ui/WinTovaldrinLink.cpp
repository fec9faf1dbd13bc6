// Start-up, discovery and the receive dispatcher: the window's side of the
// sixteen ports.

#include "ui/WinTovaldrinUnit.h"

#include "link/ComNames.h"
#include "link/ReceivePath.h"
#include "model/SettingsFile.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

void TWinTovaldrinForm::FormCreate() {
    LoadComboBox();
    PortInfo->clear();
    // An unreadable port list ends the start-up here, in the error box.
    PortInfo->setPlainText(ComNames::EnumeratePorts().join("\r\n"));
    FoundCount = 0;
    for (int n = 1; n <= SlotCount; ++n) {
        SetSlotDefaults(LiveSlots[n], false, true);
        LiveSlots[n].SlotNumber = static_cast<std::uint8_t>(n);
    }
    if (ReadSettingsFile(SavedSlots))
        FileButton->setEnabled(true);
    for (TComPort* port : ComPorts)
        OpenPortAndRequest(port);
}

void TWinTovaldrinForm::OpenPortAndRequest(TComPort* port) {
    // A plain substring test: "COM1" also counts as listed when "COM10" is.
    if (!PortInfo->toPlainText().contains(port->Port()))
        return;
    try {
        port->Open();
    } catch (const std::exception&) {
        return; // missing, busy or refused: skipped without a message
    }
    port->WriteByte(ParameterRequest);
}

void TWinTovaldrinForm::NoTvFoundTimerTimer() {
    // The loading text goes in every state; with nobody taken up yet, the
    // window says so.
    loadingOver_ = true;
    EnterState(FoundCount == 0 ? TWindowState::NoReceiver : state_);
    NoTvFoundTimer->SetEnabled(false);
}

void TWinTovaldrinForm::FormClose() {
    for (TComPort* port : ComPorts)
        ClosePortQuietly(port);
}

void TWinTovaldrinForm::ClosePortQuietly(TComPort* port) {
    try {
        port->Close();
    } catch (...) {
    }
}

void TWinTovaldrinForm::ComPortRxChar(int n, TComPort* Sender, int Count) {
    if (ComPortRxSetup(Sender, LiveSlots[n], Count))
        CurrentSlot = static_cast<std::uint8_t>(n);
}

bool TWinTovaldrinForm::ComPortRxSetup(TComPort* Sender, TReceiverSlot& Slot, int Count) {
    const QByteArray chunk = Sender->Read(Count);
    if (chunk.isEmpty())
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.constData());
    const auto n = static_cast<std::size_t>(chunk.size());
    const TRxResult r = HandleChunk(Slot, bytes, n, Firmware.EchoWatch());
    switch (r.Action) {
    case TRxAction::None:
        return false;
    case TRxAction::TakeUp: {
        // A receiver found while saving or updating firmware is taken up, but
        // the commands those states hide stay hidden.
        if (!commandsHidden())
            EnterState(TWindowState::Settings);
        if (FoundCount < ComBox->count())
            ComBox->setItemText(FoundCount, Sender->Port());
        else
            ComBox->addItem(Sender->Port());
        Slot.Port = static_cast<std::uint32_t>(Sender->Number());
        Slot.PortIndex = FoundCount;
        if (Slot.SlotNumber >= 1 && Slot.SlotNumber <= SlotCount) {
            SlotPorts[Slot.SlotNumber] = Sender;
            UndoSlots[Slot.SlotNumber] = Slot;
        }
        const bool first = FoundCount == 0;
        if (first) {
            ComBox->setCurrentIndex(0);
            CurrentPort = Sender;
            MajComPage(Slot);
        }
        ++FoundCount;
        return first;
    }
    case TRxAction::SendByte:
    case TRxAction::SendLastByte:
        try {
            Sender->WriteByte(r.Byte);
        } catch (const TComPortError&) {
            // The port failed mid-message (an adapter pulled).
            runUpload(TUploadEvent::WriteFailed(Slot.SlotNumber));
            return false;
        }
        runUpload(TUploadEvent::Sent(Slot.SlotNumber, r.Action == TRxAction::SendLastByte));
        return false;
    case TRxAction::EchoMatched:
        runFirmware(TFirmwareEvent::Chunk(Slot.SlotNumber, bytes, n));
        return false;
    }
    return false;
}

void TWinTovaldrinForm::TxEmpty(TComPort* Sender) {
    // Port N works on slot N. The update decides whether the event ends a wait.
    if (Firmware.Busy())
        runFirmware(TFirmwareEvent::TxEmpty(Sender->Number(), entryByteWritten_.nsecsElapsed()));
}
