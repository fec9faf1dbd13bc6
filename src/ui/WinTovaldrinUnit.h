#pragma once
// The program's one window: every control, the sixteen ports, the timers, the
// three slot tables and the shared fields, for the whole run. The handlers
// are grouped by what they belong to; each is connected through Guard(), so
// that an error ends its handler in the standard error box and the window
// goes on.

#include "link/ComPort.h"
#include "model/ReceiverSlot.h"
#include "model/SettingsFile.h"
#include "transfers/FirmwareUpdate.h"
#include "transfers/SettingsUpload.h"
#include "ui/BarPacer.h"
#include "ui/Dialogs.h"
#include "ui/EventQueue.h"
#include "ui/Timer.h"
#include "ui/WindowState.h"
#include "util/ShortString.h"

#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TEndSignals;
class TScreenFit;

class TWinTovaldrinForm : public QWidget {
    Q_OBJECT
public:
    // Creates the controls and components, then runs FormCreate.
    explicit TWinTovaldrinForm(QWidget* parent = nullptr);
    ~TWinTovaldrinForm() override;

    // ---- Controls on the window ----
    QPlainTextEdit* PortInfo;
    QPushButton* NoSaveExit;
    QPushButton* ExitSaveButton;
    QComboBox* ComBox;
    QGroupBox* SetupBox;
    QProgressBar* DownLoadFirmwateProgress;
    QLabel* NoReceiverFound;
    QLabel* LoadingLabel;
    QLabel* DownLoadFirmwateLabel;
    QLabel* SavingLabel;

    // ---- Controls inside SetupBox ----
    QLabel* FirmwareVersionLabel;
    QGroupBox* GroupBoxPreset;
    QPushButton* DefaultSettingButton;
    QPushButton* BkSettingButton;
    QGroupBox* ReceiverId;
    QLabel* ReceiverNumberLabel;
    QLabel* Line1NumberLabel;
    QLabel* Line2NumberLabel;
    QComboBox* ReceiverNumber;
    QComboBox* LineOneNumber;
    QComboBox* LineTwoNumber;
    QGroupBox* CallerIdInfo;
    QCheckBox* CheckBoxCallerPc;
    QCheckBox* CheckBoxCallerPrinter;
    QCheckBox* CheckBoxCallerAll;
    QGroupBox* GroupBoxOption;
    QCheckBox* CheckBoxHb;
    QCheckBox* ActiveBuzzer;
    QCheckBox* WaitAfter;
    QGroupBox* GroupBoxMisc;
    QLabel* StartHandshakeLabel;
    QLabel* ListenInLabel;
    QLabel* AckDelayLabel;
    QLabel* LabelNbRing;
    QComboBox* ComboBoxHandShake;
    QComboBox* ComboBoxListenIn;
    QComboBox* AckDelay;
    QComboBox* ComboNbRing;
    QGroupBox* GroupBoxPc;
    QRadioButton* RadioButtonZarn;
    QRadioButton* RadioButtonA685;
    QRadioButton* RadioButtonRad6500;
    QCheckBox* CheckBoxYear;
    QCheckBox* SgSendDate;
    QGroupBox* GroupBoxFormat;
    QCheckBox* CheckBoxSescoaSS;
    QCheckBox* CheckBox3x2i4x1;
    QCheckBox* CheckBoxClearZero;
    QCheckBox* CheckBoxCompressEx;
    QPushButton* ResetButton;
    QPushButton* Update;
    QPushButton* UndoButton;
    QPushButton* FileButton;

    // ---- Components ----
    std::array<TComPort*, PortCount> ComPorts; // ComPort1 to ComPort16 at 0 to 15
    TComPort* ComPort(int n) const { return ComPorts[static_cast<std::size_t>(n - 1)]; }
    TTimer* NoTvFoundTimer;
    TTimer* ExitTimer;
    TTimer* WaitFirmWareUpDateTime;

    // ---- The two transfers' states ----
    TSettingsUpload Upload;
    TFirmwareUpdate Firmware;

    // ---- Shared fields ----
    std::uint8_t FoundCount = 0;
    TComPort* CurrentPort = nullptr;
    std::uint8_t CurrentSlot = 0;
    std::int8_t PendingCount() const { return Upload.PendingCount(); } // the upload's
    // The firmware update's.
    bool FirmwareMode() const { return Firmware.FirmwareMode(); }
    bool WaitDone() const { return Firmware.WaitDone(); }
    const TShortString& ExpectedEcho() const { return Firmware.ExpectedEcho(); }

    TSlotTable LiveSlots;
    TSlotTable UndoSlots;
    TSlotTable SavedSlots;
    // The live port of each slot (index = slot number); the record keeps the
    // port's COM number in Port.
    std::array<TComPort*, SlotCount + 1> SlotPorts{};

    // ---- Make-up and states ----
    void CreateControls();
    // Keeps the window within the screen, scrolling the make-up where needed.
    TScreenFit* ScreenFit = nullptr;
    // Puts the window into a state: shows and hides the switched controls as
    // the state table says. Nothing else shows or hides them.
    void EnterState(TWindowState state);
    TWindowState State() const { return state_; }

    // ---- Start-up and discovery ----
    void FormCreate();
    void OpenPortAndRequest(TComPort* port);
    void NoTvFoundTimerTimer();
    void FormClose();
    void ClosePortQuietly(TComPort* port);

    // ---- Receive dispatcher ----
    void ComPortRxChar(int n, TComPort* Sender, int Count); // ComPort1RxChar to ComPort16RxChar
    bool ComPortRxSetup(TComPort* Sender, TReceiverSlot& Slot, int Count);
    void TxEmpty(TComPort* Sender);

    // ---- Settings page ----
    void LoadComboBox();
    void MajComPage(const TReceiverSlot& slot);
    void MajTvPage(TReceiverSlot& slot);
    void EnableYear();
    void DisablewYear();
    void SgSendDateClick();

    // ---- Commands ----
    void ComBoxChange();
    void DefaultSettingButtonClick();
    void BkSettingButtonClick();
    void UndoButtonClick();
    void FileButtonClick();
    void ResetButtonClick();
    void NoSaveExitClick();

    // ---- Settings upload and exit ----
    void ExitSaveButtonClick();
    void ExitTimerTimer();

    // ---- Firmware update ----
    void UpdateClick();
    void WaitFirmWareUpDateTimeTimer();

    // ---- Operator feedback ----
    // The system's default beep; counted, so that tests can see it.
    void Beep();
    int BeepCount = 0;

    // Runs a handler; an error that escapes it ends it and is shown in the
    // standard error box. The window goes on.
    void Guard(const std::function<void()>& handler);

    // ---- Requests to end, from outside the window ----
    // A close request comes from the desktop (its close button, Alt+F4, the
    // window menu); a termination signal from the system or a terminal.
    enum class TEndRequest { CloseRequest, Signal };
    // While the messages go out or a firmware update runs, the work goes on:
    // a close request is refused, a signal is kept until the work is over and
    // then ends the program; a second signal during a firmware update
    // cancels it at once, and the program ends. At any other time a close
    // request does what "Exit without saving" does, question included; a
    // signal ends the program in the same way, without the question.
    void EndRequested(TEndRequest how);
    // Lets the termination signals that source receives end the program.
    void TakeEndSignals(TEndSignals* source);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connectHandlers();
    bool workRunning() const;
    void endWithoutSaving();
    void endIfWorkOver();
    // The upload's executor: queues the event; unless it is at work already,
    // feeds Upload each queued event and carries out the actions it returns,
    // in order. A write that fails ends that list, and WriteFailed is queued.
    void runUpload(const TUploadEvent& event);
    bool doUpload(const TUploadAction& action); // false: the write failed
    TEventQueue<TUploadEvent> uploadEvents_;

    // The firmware update's executor, alike: a port operation that fails
    // ends the list, and Failed is queued.
    void runFirmware(const TFirmwareEvent& event);
    bool doFirmware(const TFirmwareAction& action, std::string& why); // false: the port failed
    TEventQueue<TFirmwareEvent> firmwareEvents_;
    void showFirmwareMessage(const TFirmwareAction& action);
    bool commandsHidden() const { return CommandsHidden(state_); }

    TSettingsWriteResult settingsWrite_; // for the note when the file was not written

    // What the firmware update's executor holds: the port, the image file
    // and when the loader-entry byte was written.
    TComPort* updatePort_ = nullptr;
    std::unique_ptr<TFirmwareImage> image_;
    QElapsedTimer entryByteWritten_;
    // The progress bar's repaints, at most one every 5 ms during a transfer.
    TBarPacer* barPacer_ = nullptr;

    TWindowState state_ = TWindowState::Loading;
    bool loadingOver_ = false; // the five seconds of the loading text are over

    bool closed_ = false;
    bool ending_ = false;     // the window closes itself: no longer a request
    bool endPending_ = false; // a signal waits for the work to end
    TTimer* endCheck_ = nullptr;
};
