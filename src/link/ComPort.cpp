#include "link/ComPort.h"

#include "link/ComNames.h"
#include "link/WireTrace.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

// The operator's sentence for a failed open.
QString openErrorText(const QString& name, const QString& device, QSerialPort::SerialPortError error,
                      const QString& detail) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QObject::tr("%1: the device %2 does not exist.").arg(name, device);
    case QSerialPort::PermissionError:
        if (detail.contains("busy", Qt::CaseInsensitive) || detail.contains("lock", Qt::CaseInsensitive))
            return QObject::tr("%1: the device %2 is busy, in use by another program.").arg(name, device);
        return QObject::tr("%1: permission to open %2 was denied (is your user in the serial "
                           "device's group?).")
            .arg(name, device);
    default:
        return QObject::tr("%1: %2 cannot be opened: %3").arg(name, device, detail);
    }
}

} // namespace

TComPort::TComPort(int number, QObject* parent)
    : QObject(parent), number_(number), name_(QStringLiteral("COM%1").arg(number)) {
    connect(&serial_, &QSerialPort::readyRead, this, &TComPort::onReadyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &TComPort::onError);
    drainPoll_.setTimerType(Qt::PreciseTimer);
    drainPoll_.setInterval(1);
    connect(&drainPoll_, &QTimer::timeout, this, &TComPort::pollOutputQueue);
    WireTrace::StartFromEnvironment();
}

TComPort::~TComPort() {
    try {
        Close();
    } catch (...) {
    }
}

int TComPort::nativeHandle() const { return static_cast<int>(serial_.handle()); }

void TComPort::Open() {
    if (serial_.isOpen())
        return;
    const QString device = ComNames::DevicePath(name_);
    serial_.setPortName(device);
    serial_.setBaudRate(1200);
    serial_.setDataBits(QSerialPort::Data8);
    serial_.setParity(QSerialPort::NoParity);
    serial_.setStopBits(QSerialPort::OneStop);
    serial_.setFlowControl(QSerialPort::NoFlowControl);
    lastError_ = QSerialPort::NoError;
    if (!serial_.open(QIODevice::ReadWrite)) {
        const QString text = openErrorText(name_, device, lastError_, lastErrorText_);
        serial_.clearError();
        WireTrace::OpenFailed(number_, text);
        throw TComPortError(text.toStdString());
    }
#ifndef _WIN32
    // The serial driver's exclusive mode does not stop root; an advisory lock
    // on the device does, so two copies of the program never share a port.
    if (::flock(nativeHandle(), LOCK_EX | LOCK_NB) != 0) {
        serial_.close();
        const QString text = tr("%1: the device %2 is busy, in use by another program.").arg(name_, device);
        WireTrace::OpenFailed(number_, text);
        throw TComPortError(text.toStdString());
    }
#endif
    // A device without modem-control lines (a pseudo-terminal) refuses these
    // requests; that is no reason to refuse the port.
    serial_.setDataTerminalReady(true);
    serial_.setRequestToSend(false);
    serial_.clearError();
    input_.clear();
    lost_ = false;
    lostReason_.clear();
    baud_ = 1200;
    writtenTotal_ = 0;
    txEmptyPending_ = false;
    WireTrace::Opened(number_, device);
}

void TComPort::Close() {
    SetLowLatency(false);
    drainPoll_.stop();
    input_.clear();
    txEmptyPending_ = false;
    if (!serial_.isOpen())
        return;
    serial_.close();
    WireTrace::Closed(number_);
}

void TComPort::Write(const QByteArray& bytes) {
    if (!serial_.isOpen())
        throw TComPortError(tr("%1: the port is not open.").arg(name_).toStdString());
    if (lost_)
        throw TComPortError(tr("%1: writing failed: %2").arg(name_, lostReason_).toStdString());
    const qint64 deadlineMs = 100 * bytes.size() + 1000;
    QElapsedTimer clock;
    clock.start();
#ifndef _WIN32
    // The bytes go straight to the system. Through QSerialPort's buffer every
    // write switches its write notifier on and off again, and each switch
    // wakes the event loop once more: a cost on every byte of the upload and
    // the firmware update.
    WireTrace::Sent(number_, bytes);
    writeDirect(bytes, deadlineMs, clock);
#else
    WireTrace::Sent(number_, bytes);
    if (serial_.write(bytes) != bytes.size())
        throw TComPortError(tr("%1: writing failed: %2").arg(name_, serial_.errorString()).toStdString());
    // write() only queues; flush() hands the bytes to the system. When the
    // system's buffer is full, wait for room, at most the write time-out.
    while (true) {
        serial_.flush();
        if (lost_)
            throw TComPortError(tr("%1: writing failed: %2").arg(name_, lostReason_).toStdString());
        if (serial_.bytesToWrite() == 0)
            break;
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0)
            throw TComPortError(tr("%1: writing timed out; the device does not take the bytes.")
                                    .arg(name_)
                                    .toStdString());
        serial_.waitForBytesWritten(static_cast<int>(std::min<qint64>(left, 50)));
    }
#endif
    writtenTotal_ += bytes.size();
    // Watch the system's output queue; transmit-empty follows once it drains.
    if (!drainPoll_.isActive())
        drainPoll_.start();
    pollOutputQueue();
}

bool TComPort::SetLowLatency(bool on) {
#ifdef __linux__
    if (!serial_.isOpen()) {
        lowLatencySet_ = false;
        return false;
    }
    if (on == lowLatencySet_)
        return on;
    serial_struct ss{};
    if (::ioctl(nativeHandle(), TIOCGSERIAL, &ss) != 0)
        return false; // no such setting here (ENOTTY, EINVAL)
    if (on) {
        lowLatencyBefore_ = (ss.flags & ASYNC_LOW_LATENCY) != 0;
        ss.flags |= ASYNC_LOW_LATENCY;
    } else {
        // Only the one flag goes back; anything else the driver changed stays.
        ss.flags =
            lowLatencyBefore_ ? (ss.flags | ASYNC_LOW_LATENCY) : (ss.flags & ~ASYNC_LOW_LATENCY);
        lowLatencySet_ = false;
    }
    if (::ioctl(nativeHandle(), TIOCSSERIAL, &ss) != 0)
        return false;
    lowLatencySet_ = on;
    return true;
#else
    (void)on;
    return false;
#endif
}

#ifndef _WIN32
void TComPort::writeDirect(const QByteArray& bytes, qint64 deadlineMs, const QElapsedTimer& clock) {
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(nativeHandle(), data, static_cast<std::size_t>(left));
        if (n > 0) {
            data += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw TComPortError(tr("%1: writing failed: the device is gone (%2).")
                                    .arg(name_, QString::fromLocal8Bit(std::strerror(errno)))
                                    .toStdString());
        // The system's buffer is full: wait for room, at most the write time-out.
        const qint64 rest = deadlineMs - clock.elapsed();
        if (rest <= 0)
            throw TComPortError(tr("%1: writing timed out; the device does not take the bytes.")
                                    .arg(name_)
                                    .toStdString());
        pollfd p{nativeHandle(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<qint64>(rest, 50)));
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            throw TComPortError(
                tr("%1: writing failed: the device is gone.").arg(name_).toStdString());
    }
}
#endif

QByteArray TComPort::Read(int count) {
    const int n = std::min<int>(count, static_cast<int>(input_.size()));
    QByteArray chunk = input_.left(n);
    input_.remove(0, n);
    return chunk;
}

void TComPort::SetBaudRate(int baud) {
    if (!serial_.isOpen())
        throw TComPortError(tr("%1: the port is not open.").arg(name_).toStdString());
    // The new speed applies at once: let everything written go out first.
    serial_.flush();
#ifndef _WIN32
    ::tcdrain(nativeHandle());
#endif
    if (!serial_.setBaudRate(baud))
        throw TComPortError(tr("%1: the device refuses %2 baud.").arg(name_).arg(baud).toStdString());
    baud_ = baud;
    WireTrace::SpeedChanged(number_, baud);
}

void TComPort::onReadyRead() {
    const QByteArray chunk = serial_.readAll();
    WireTrace::Received(number_, chunk);
    input_.append(chunk);
    if (!input_.isEmpty())
        postBatch();
}

void TComPort::onError(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::NoError) {
        lastError_ = error;
        lastErrorText_ = serial_.errorString();
    }
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError: // no modem lines on this device
        return;
    case QSerialPort::ResourceError:
    case QSerialPort::WriteError:
    case QSerialPort::ReadError:
        if (!lost_) {
            lost_ = true;
            lostReason_ = tr("the device is gone (%1).").arg(serial_.errorString());
        }
        drainPoll_.stop();
        break;
    default:
        break;
    }
    serial_.clearError();
}

void TComPort::postBatch() {
    if (batchPosted_)
        return;
    batchPosted_ = true;
    QMetaObject::invokeMethod(this, &TComPort::deliverBatch, Qt::QueuedConnection);
}

void TComPort::deliverBatch() {
    batchPosted_ = false;
    if (!input_.isEmpty())
        emit RxChar(this, static_cast<int>(input_.size()));
    if (txEmptyPending_) {
        txEmptyPending_ = false;
        emit TxEmpty(this);
    }
}

void TComPort::pollOutputQueue() {
    if (!serial_.isOpen() || lost_) {
        drainPoll_.stop();
        return;
    }
    int queued = 0;
#ifndef _WIN32
    if (::ioctl(nativeHandle(), TIOCOUTQ, &queued) != 0)
        queued = 0;
#endif
    if (queued == 0 && serial_.bytesToWrite() == 0) {
        drainPoll_.stop();
        txEmptyPending_ = true;
        postBatch();
    }
}
