#pragma once
// One serial port of the bank, "COM1" to "COM16", on QSerialPort.
//
// Line settings: 1200 baud, 8 data bits, no parity, one stop bit, no flow
// control, DTR on, RTS off. Events reach the window only from the event loop:
// the port reads what arrives into its own buffer and posts one batch, in
// which bytes-received runs before transmit-empty. Errors are TComPortError
// with a sentence the operator can act on.

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include <stdexcept>

class TComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TComPort : public QObject {
    Q_OBJECT
public:
    // number is 1 to 16; the port's name is "COM" and the number.
    TComPort(int number, QObject* parent = nullptr);
    ~TComPort() override;

    int Number() const { return number_; }
    QString Port() const { return name_; }
    bool Connected() const { return serial_.isOpen(); }

    // Opens the port with the line settings. Does nothing when it is open
    // already; raises when the device does not exist, is busy, is not
    // permitted or refuses the settings, and then leaves it closed.
    void Open();
    // Closes the port; does nothing when it is closed. Unread input is dropped.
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
    // first, so the switch never cuts a byte short.
    void SetBaudRate(int baud);
    int BaudRate() const { return baud_; }

    // Asks the driver to hand on what arrives at once instead of holding it
    // for its latency timer (USB serial adapters hold up to 16 ms), for the
    // firmware update's one-byte exchanges. SetLowLatency(false) puts back the
    // setting found before, also at Close. A device without the setting (a
    // pseudo-terminal, for one) is left as it is. True when the driver took
    // the request.
    bool SetLowLatency(bool on);

    // How many bytes have been written since the port opened (for the window's tests
    // and the benchmarks).
    qint64 BytesWrittenTotal() const { return writtenTotal_; }

signals:
    void RxChar(TComPort* sender, int count);
    void TxEmpty(TComPort* sender);

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void postBatch();
    void deliverBatch();
    void pollOutputQueue();
#ifndef _WIN32
    void writeDirect(const QByteArray& bytes, qint64 deadlineMs, const QElapsedTimer& clock);
#endif
    int nativeHandle() const;

    const int number_;
    const QString name_;
    QSerialPort serial_;
    QByteArray input_;
    bool batchPosted_ = false;
    bool txEmptyPending_ = false;
    bool lost_ = false;
    QString lostReason_;
    int baud_ = 1200;
    qint64 writtenTotal_ = 0;
    bool lowLatencySet_ = false;    // SetLowLatency(true) changed the driver's flags
    bool lowLatencyBefore_ = false; // the driver's low-latency flag before that
    QTimer drainPoll_;
    QSerialPort::SerialPortError lastError_ = QSerialPort::NoError;
    QString lastErrorText_;
};
