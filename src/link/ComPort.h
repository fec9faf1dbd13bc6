#pragma once
// One serial port of the bank, "COM1" to "COM16". The system's side is a
// backend of each platform's own (ComPortBackend.h).
//
// Line settings: 1200 baud, 8 data bits, no parity, one stop bit, no flow
// control, DTR on, RTS off. Events reach the window only from the event loop:
// the port reads what arrives into its own buffer and posts one batch, in
// which bytes-received runs before transmit-empty. Errors are TComPortError
// with a sentence the operator can act on.
//
// A byte the system has taken still needs ten bit times on the line. The port
// keeps count: transmit-empty comes once the bytes written have left the line,
// and a close or a speed change first drains the output and waits out their
// line time. A device that hangs up (an adapter pulled) is gone at once: no
// more reading, writes fail, and the port stays so until it is closed.

#include "link/ComPortError.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class TComPortBackend;

class TComPort : public QObject {
    Q_OBJECT
public:
    // number is 1 to 16; the port's name is "COM" and the number.
    TComPort(int number, QObject* parent = nullptr);
    ~TComPort() override;

    int Number() const { return number_; }
    QString Port() const { return name_; }
    // Open, from Open() to Close(), also once the device is gone.
    bool Connected() const { return open_; }
    // The device hung up or failed while open (an adapter pulled).
    bool Gone() const { return lost_; }

    // Opens the device the COM name stands for (the link's target, so that
    // its lock file is the one other serial programs use) with the line
    // settings. Does nothing when it is open already. Raises, touching
    // nothing on the line, when the device does not exist, is held by another
    // port of this program or by another program, or is not permitted; raises
    // when it refuses the settings. It is then left closed. What waited in the
    // line's input before the open is discarded.
    void Open();
    // Lets out what was written, then closes the port; does nothing when it
    // is closed. Unread input is dropped.
    void Close();

    // Hands the bytes to the system and returns once it has taken them all;
    // raises when the port is not open, fails, or has not taken them within
    // 100 ms per byte plus 1000 ms.
    void Write(const QByteArray& bytes);
    void WriteByte(std::uint8_t b) { Write(QByteArray(1, static_cast<char>(b))); }

    // Up to count of the bytes that have arrived, at once.
    QByteArray Read(int count);
    int InputCount() const { return static_cast<int>(input_.size()); }

    // 1200 or 115200 baud. What was written before is let out at the old speed
    // first, so the switch never cuts a byte short; what has come in and not
    // been read is discarded, as noise at the new speed. A byte that comes
    // once the new speed is in force is kept.
    void SetBaudRate(int baud);
    // Waits until what was written has left the line: the system's queue
    // drained (at most a second more than its line time) and the line time
    // of the bytes since the line was last idle over.
    void DrainLine();
    int BaudRate() const { return baud_; }

    // Asks the driver to hand on what arrives at once instead of holding it
    // for its latency timer (USB serial adapters hold up to 16 ms), for the
    // one-byte exchanges of the upload and the firmware update. SetLowLatency(false) puts back the
    // setting found before, also at Close. A device without the setting (a
    // pseudo-terminal, for one) is left as it is. True when the driver took
    // the request.
    bool SetLowLatency(bool on);
    // Sees every low-latency request on an open port (COM number, on or off),
    // for the simulated adapters of the tests and the benchmarks: the
    // pseudo-terminals they sit on refuse the request itself.
    static inline std::function<void(int number, bool on)> LowLatencyWatch;

    // How many bytes have been written since the port opened (for the window's tests
    // and the benchmarks).
    qint64 BytesWrittenTotal() const { return writtenTotal_; }

signals:
    void RxChar(TComPort* sender, int count);
    void TxEmpty(TComPort* sender);

private:
    void onReceived(const char* data, std::size_t n);
    void discardInput();
    void postBatch();
    void deliverBatch();
    void pollOutputQueue();
    void lineTimerFired();
    void markGone(const QString& reason);
    void releaseDevice();
    void noteWritten(qint64 count);

    const int number_;
    const QString name_;
    QByteArray input_;
    bool batchPosted_ = false;
    bool txEmptyPending_ = false;
    bool open_ = false;
    bool lost_ = false;
    QString lostReason_;
    // When the last byte written is off the line (the line is idle after).
    std::chrono::steady_clock::time_point lineEnd_{};
    // The device held, by which no second port of this program opens it.
    std::string device_;
    int baud_ = 1200;
    qint64 writtenTotal_ = 0;
    bool lowLatencySet_ = false;    // SetLowLatency(true) changed the driver's flags
    bool lowLatencyBefore_ = false; // the driver's low-latency flag before that
    QTimer drainPoll_;
    // The system's side (ComPortPosix.cpp, ComPortWin.cpp). Last, so that it
    // goes first, while what its events touch is still there.
    std::unique_ptr<TComPortBackend> backend_;
};
