#include "ui/WinTovaldrinUnit.h"

#include "transfers/FirmwareImage.h"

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
    CreateControls();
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
        ShowMessage(this, QApplication::applicationName(), tr("Unknown error"), QMessageBox::Critical);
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
        connect(button, &QPushButton::clicked, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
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

    connect(SgSendDate, &QCheckBox::toggled, this, [this](bool) { Guard([this] { SgSendDateClick(); }); });
    connect(ComBox, &QComboBox::activated, this, [this](int) { Guard([this] { ComBoxChange(); }); });

    NoTvFoundTimer->OnTimer = [this] { Guard([this] { NoTvFoundTimerTimer(); }); };
    ExitTimer->OnTimer = [this] { Guard([this] { ExitTimerTimer(); }); };
    WaitFirmWareUpDateTime->OnTimer = [this] { Guard([this] { WaitFirmWareUpDateTimeTimer(); }); };

    for (int n = 1; n <= PortCount; ++n) {
        TComPort* port = ComPort(n);
        connect(port, &TComPort::RxChar, this, [this, n](TComPort* sender, int count) {
            Guard([this, n, sender, count] { ComPortRxChar(n, sender, count); });
        });
        connect(port, &TComPort::TxEmpty, this,
                [this](TComPort* sender) { Guard([this, sender] { TxEmpty(sender); }); });
    }
}

void TWinTovaldrinForm::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    event->accept();
}
