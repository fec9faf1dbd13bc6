#include "ui/WinTovaldrinUnit.h"

#include "transfers/FirmwareImage.h"
#include "ui/EndSignals.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <exception>

TWinTovaldrinForm::TWinTovaldrinForm(QWidget* parent) : QWidget(parent) {
    setObjectName("WinTovaldrinForm");
    for (int n = 1; n <= PortCount; ++n) {
        ComPorts[static_cast<std::size_t>(n - 1)] = new TComPort(n, this);
        ComPorts[static_cast<std::size_t>(n - 1)]->setObjectName(QString("ComPort%1").arg(n));
    }
    NoTvFoundTimer = new TTimer("NoTvFoundTimer", 5000, true, this);
    ExitTimer = new TTimer("ExitTimer", 10000, false, this);
    WaitFirmWareUpDateTime = new TTimer("WaitFirmWareUpDateTime", 100, false, this);
    // While a signal waits for the work to end, the window looks every 20 ms
    // whether it has.
    endCheck_ = new TTimer("EndCheck", 20, false, this);
    CreateControls();
    EnterState(TWindowState::Loading);
    barPacer_ = new TBarPacer(DownLoadFirmwateProgress, 5, this);
    connectHandlers();
    Guard([this] { FormCreate(); });
}

TWinTovaldrinForm::~TWinTovaldrinForm() {
    // The window's destruction closes any port still open.
    for (TComPort* port : ComPorts)
        ClosePortQuietly(port);
}

void TWinTovaldrinForm::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowMessage(this, QApplication::applicationName(), QString::fromLocal8Bit(e.what()),
                    QMessageBox::Critical);
    } catch (...) {
        ShowMessage(this, QApplication::applicationName(), tr("Unknown error"),
                    QMessageBox::Critical);
    }
}

void TWinTovaldrinForm::EnterState(TWindowState state) {
    state_ = state;
    const std::array<QWidget*, SwitchedCount> controls = {
        LoadingLabel, NoReceiverFound,       SetupBox,
        ComBox,       ExitSaveButton,        NoSaveExit,
        SavingLabel,  DownLoadFirmwateLabel, DownLoadFirmwateProgress};
    for (std::size_t i = 0; i < SwitchedCount; ++i) {
        switch (Shown(state, static_cast<TSwitched>(i))) {
        case TShown::Hidden:
            controls[i]->hide();
            break;
        case TShown::Shown:
            controls[i]->show();
            break;
        case TShown::Kept:
            break;
        case TShown::WhileLoading:
            controls[i]->setVisible(!loadingOver_);
            break;
        }
    }
}

void TWinTovaldrinForm::Beep() {
    ++BeepCount;
    QApplication::beep();
}

// The event rules the page relies on, each in one place:
// - a check box handler runs on every change of its checked state, by code or
//   by the operator: toggled;
// - a radio button handler runs only when the button becomes selected, after
//   the others of its group have been deselected: toggled(true);
// - the port selector's handler runs only on the operator's choice: activated.
void TWinTovaldrinForm::connectHandlers() {
    auto onClick = [this](QPushButton* button, void (TWinTovaldrinForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
    };
    onClick(NoSaveExit, &TWinTovaldrinForm::NoSaveExitClick);
    onClick(ExitSaveButton, &TWinTovaldrinForm::ExitSaveButtonClick);
    onClick(DefaultSettingButton, &TWinTovaldrinForm::DefaultSettingButtonClick);
    onClick(BkSettingButton, &TWinTovaldrinForm::BkSettingButtonClick);
    onClick(UndoButton, &TWinTovaldrinForm::UndoButtonClick);
    onClick(FileButton, &TWinTovaldrinForm::FileButtonClick);
    onClick(ResetButton, &TWinTovaldrinForm::ResetButtonClick);
    onClick(Update, &TWinTovaldrinForm::UpdateClick);

    auto onSelected = [this](QRadioButton* button, void (TWinTovaldrinForm::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool on) {
            if (on)
                Guard([this, handler] { (this->*handler)(); });
        });
    };
    onSelected(RadioButtonZarn, &TWinTovaldrinForm::EnableYear);
    onSelected(RadioButtonRad6500, &TWinTovaldrinForm::EnableYear);
    onSelected(RadioButtonA685, &TWinTovaldrinForm::DisablewYear);

    connect(SgSendDate, &QCheckBox::toggled, this,
            [this](bool) { Guard([this] { SgSendDateClick(); }); });
    connect(ComBox, &QComboBox::activated, this,
            [this](int) { Guard([this] { ComBoxChange(); }); });

    NoTvFoundTimer->OnTimer = [this] { Guard([this] { NoTvFoundTimerTimer(); }); };
    ExitTimer->OnTimer = [this] { Guard([this] { ExitTimerTimer(); }); };
    WaitFirmWareUpDateTime->OnTimer = [this] { Guard([this] { WaitFirmWareUpDateTimeTimer(); }); };
    endCheck_->OnTimer = [this] { Guard([this] { endIfWorkOver(); }); };

    for (int n = 1; n <= PortCount; ++n) {
        TComPort* port = ComPort(n);
        connect(port, &TComPort::RxChar, this, [this, n](TComPort* sender, int count) {
            Guard([this, n, sender, count] { ComPortRxChar(n, sender, count); });
        });
        connect(port, &TComPort::TxEmpty, this,
                [this](TComPort* sender) { Guard([this, sender] { TxEmpty(sender); }); });
    }
}

// A close event of the window's own (close() at the end of a command) closes
// it; one that the desktop sends is a request, decided by EndRequested.
void TWinTovaldrinForm::closeEvent(QCloseEvent* event) {
    if (event->spontaneous() && !ending_ && !closed_) {
        event->ignore();
        Guard([this] { EndRequested(TEndRequest::CloseRequest); });
        return;
    }
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    event->accept();
}

bool TWinTovaldrinForm::workRunning() const {
    // The upload runs until every message is complete or its time limit has
    // been reached; after that it only waits for the operator. A firmware
    // update runs from the loader-entry byte until its closing message.
    const bool upload = Upload.Uploading() && !Upload.Finished() && !Upload.LimitShown();
    const TFirmwareStage stage = Firmware.Stage();
    const bool firmware = stage == TFirmwareStage::EntryWait ||
                          stage == TFirmwareStage::ReadyWait || stage == TFirmwareStage::ByteWait;
    return upload || firmware;
}

void TWinTovaldrinForm::EndRequested(TEndRequest how) {
    if (closed_ || ending_)
        return;
    if (how == TEndRequest::Signal) {
        // A second signal stops a firmware update at once, by its cancel
        // path; the program then ends as after any other end of the update.
        if (endPending_ && Firmware.Busy())
            runFirmware(TFirmwareEvent::CancelRequest());
        endPending_ = true;
        endIfWorkOver();
        if (!ending_ && !endCheck_->Enabled())
            endCheck_->SetEnabled(true);
        return;
    }
    if (workRunning())
        return; // refused: the work ends the program, or goes back to the page
    // A dialog already up (the exit question itself among them) is answered
    // first; a second request asks nothing more.
    for (const QMessageBox* box : findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return;
    }
    NoSaveExitClick();
}

void TWinTovaldrinForm::TakeEndSignals(TEndSignals* source) {
    connect(source, &TEndSignals::Received, this,
            [this](int) { Guard([this] { EndRequested(TEndRequest::Signal); }); });
}

void TWinTovaldrinForm::endIfWorkOver() {
    if (!endPending_ || workRunning())
        return;
    endCheck_->SetEnabled(false);
    endWithoutSaving();
}

void TWinTovaldrinForm::endWithoutSaving() {
    ending_ = true;
    // A firmware update's closing message goes unanswered, but what its
    // dismissal does runs now, before the ports close: the line back at 1200
    // baud and its usual latency, the image closed.
    if (Firmware.Stage() == TFirmwareStage::Ending)
        Guard([this] { runFirmware(TFirmwareEvent::Dismissed()); });
    // The dialogs still open go unanswered: none of their answers runs.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        delete box;
    close();
}
