#include "link/ComPort.h"

#include "link/ComNames.h"
#include "link/LineTime.h"
#include "link/WireTrace.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#else
#include <windows.h>
#endif
#ifdef __linux__
#include <linux/serial.h>
#include <sys/timerfd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration lineTime(qint64 bytes, int baud) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(LineTimeNs(bytes, baud)));
}

// The devices this program holds open, by device number: a second COM link to
// one of them is busy without the device being touched.
std::map<unsigned long long, const TComPort*>& heldDevices() {
    static std::map<unsigned long long, const TComPort*> held;
    return held;
}

#ifndef _WIN32
// tcdrain() with a time limit. It waits for the driver, and a USB adapter's
// driver also for the adapter's own buffer; a device that never empties must
// not hang the window. True when the drain ended in time.
bool drainWithin(int fd, std::chrono::milliseconds limit) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return ::tcdrain(fd) == 0;
    auto state = std::make_shared<Done>();
    std::thread([state, own] {
        ::tcdrain(own);
        ::close(own);
        std::lock_guard lock(state->m);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    return state->cv.wait_for(lock, limit, [&] { return state->done; });
}
#endif

// The operator's sentence for a failed open.
QString openErrorText(const QString& name, const QString& device,
                      QSerialPort::SerialPortError error, const QString& detail) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QObject::tr("%1: the device %2 does not exist.").arg(name, device);
    case QSerialPort::PermissionError:
        if (detail.contains("busy", Qt::CaseInsensitive) ||
            detail.contains("lock", Qt::CaseInsensitive))
            return QObject::tr("%1: the device %2 is busy, in use by another program.")
                .arg(name, device);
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
    lineTimer_.setTimerType(Qt::PreciseTimer);
    lineTimer_.setSingleShot(true);
    connect(&lineTimer_, &QTimer::timeout, this, &TComPort::lineTimerFired);
#ifdef __linux__
    // A millisecond timer would round 8.33 ms up to 9: the line's own end is
    // waited for with a timer of nanoseconds.
    lineTimerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (lineTimerFd_ >= 0) {
        auto* notifier = new QSocketNotifier(lineTimerFd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expiries = 0;
            [[maybe_unused]] const ssize_t n = ::read(lineTimerFd_, &expiries, sizeof expiries);
            lineTimerFired();
        });
        lineNotifier_ = notifier;
    }
#endif
}

TComPort::~TComPort() {
    try {
        Close();
    } catch (...) {
    }
    delete lineNotifier_;
#ifndef _WIN32
    if (lineTimerFd_ >= 0)
        ::close(lineTimerFd_);
#endif
}

int TComPort::nativeHandle() const {
    return static_cast<int>(serial_.handle());
}

void TComPort::Open() {
    if (open_)
        return;
    const QString link = ComNames::DevicePath(name_);
    const auto refuse = [&](const QString& text) {
        WireTrace::OpenFailed(number_, text);
        return TComPortError(text.toStdString());
    };
#ifndef _WIN32
    // The device itself, not the link: its lock file is then the one every
    // serial program on the machine uses, and its name stays short.
    const QString device = QFileInfo(link).canonicalFilePath();
    struct stat st {};
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0)
        throw refuse(openErrorText(name_, link, QSerialPort::DeviceNotFoundError, QString()));
    const unsigned long long number = st.st_rdev;
    const auto busy = [&] {
        return refuse(
            tr("%1: the device %2 is busy, in use by another program.").arg(name_, device));
    };
    // A device that another port of this program holds is not touched at all.
    if (heldDevices().count(number))
        throw busy();
    // The advisory lock comes before anything touches the line, on a
    // descriptor of our own: a copy of the program refused here changes
    // nothing on a line that another copy holds. (The serial driver's
    // exclusive mode belongs to the device, and a refused open that cleared
    // it would clear it for its owner; it does not stop root either.)
    const int lockFd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lockFd < 0) {
        const int e = errno;
        if (e == EBUSY)
            throw busy();
        const QSerialPort::SerialPortError kind =
            e == ENOENT || e == ENXIO || e == ENODEV ? QSerialPort::DeviceNotFoundError
            : e == EACCES || e == EPERM              ? QSerialPort::PermissionError
                                                     : QSerialPort::OpenError;
        throw refuse(openErrorText(name_, device, kind, QString::fromLocal8Bit(std::strerror(e))));
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        throw busy();
    }
#else
    const QString device = link;
#endif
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
#ifndef _WIN32
        ::close(lockFd);
#endif
        throw refuse(text);
    }
#ifndef _WIN32
    lockFd_ = lockFd;
    device_ = number;
    heldDevices()[number] = this;
#endif
    open_ = true;
    // A device without modem-control lines (a pseudo-terminal) refuses these
    // requests; that is no reason to refuse the port.
    serial_.setDataTerminalReady(true);
    serial_.setRequestToSend(false);
    serial_.clearError();
    lost_ = false;
    lostReason_.clear();
    baud_ = 1200;
    writtenTotal_ = 0;
    txEmptyPending_ = false;
    lineEnd_ = {};
    // A line keeps what came while no port had it open (a pseudo-terminal, a
    // network serial link, an adapter that holds bytes): the acknowledgement
    // of the last settings byte of the run before, for one, which would be
    // read as the marker of the next report. Nothing that came before the
    // port asks is an answer.
    discardInput();
    WireTrace::Opened(number_, device);
}

void TComPort::Close() {
    SetLowLatency(false);
    drainPoll_.stop();
    armLineTimer(std::chrono::nanoseconds(-1));
    input_.clear();
    txEmptyPending_ = false;
    if (!open_)
        return;
    // Closing restores the line's earlier settings at once: the last bytes
    // leave first.
    DrainLine();
    if (serial_.isOpen())
        serial_.close();
    releaseDevice();
    open_ = false;
    lost_ = false;
    WireTrace::Closed(number_);
}

void TComPort::releaseDevice() {
#ifndef _WIN32
    if (lockFd_ >= 0) {
        const auto it = heldDevices().find(device_);
        if (it != heldDevices().end() && it->second == this)
            heldDevices().erase(it);
        ::close(lockFd_);
        lockFd_ = -1;
    }
#endif
}

void TComPort::DrainLine() {
    if (!serial_.isOpen() || lost_) {
        lineEnd_ = {};
        return;
    }
#ifndef _WIN32
    const int fd = nativeHandle();
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
        queued = 0;
    const auto deadline = Clock::now() + lineTime(queued, baud_) + std::chrono::seconds(1);
    while (queued > 0 && Clock::now() < deadline) {
        ::poll(nullptr, 0, 1);
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
            queued = 0;
    }
    if (queued == 0)
        drainWithin(fd, std::chrono::milliseconds(200));
#else
    serial_.flush();
    ::FlushFileBuffers(reinterpret_cast<HANDLE>(serial_.handle()));
#endif
    // The system has let the bytes go; the last of them may still be on the line.
    const auto now = Clock::now();
    if (lineEnd_ > now)
        std::this_thread::sleep_for(lineEnd_ - now);
    lineEnd_ = {};
}

void TComPort::noteWritten(qint64 count) {
    const auto now = Clock::now();
    lineEnd_ = std::max(lineEnd_, now) + lineTime(count, baud_);
    writtenTotal_ += count;
}

void TComPort::Write(const QByteArray& bytes) {
    if (!open_)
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
        throw TComPortError(
            tr("%1: writing failed: %2").arg(name_, serial_.errorString()).toStdString());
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
    noteWritten(bytes.size());
#endif
    // Watch the system's output queue; transmit-empty follows once it has
    // drained and the bytes are off the line.
    pollOutputQueue();
}

bool TComPort::SetLowLatency(bool on) {
#ifdef __linux__
    if (!serial_.isOpen()) {
        lowLatencySet_ = false;
        return false;
    }
    if (LowLatencyWatch)
        LowLatencyWatch(number_, on);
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
            noteWritten(n);
            data += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            const QString why =
                tr("the device is gone (%1).").arg(QString::fromLocal8Bit(std::strerror(errno)));
            markGone(why);
            throw TComPortError(tr("%1: writing failed: %2").arg(name_, why).toStdString());
        }
        // The system's buffer is full: wait for room, at most the write time-out.
        const qint64 rest = deadlineMs - clock.elapsed();
        if (rest <= 0)
            throw TComPortError(tr("%1: writing timed out; the device does not take the bytes.")
                                    .arg(name_)
                                    .toStdString());
        pollfd p{nativeHandle(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<qint64>(rest, 50)));
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            markGone(tr("the device is gone."));
            throw TComPortError(
                tr("%1: writing failed: the device is gone.").arg(name_).toStdString());
        }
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
    if (!open_)
        throw TComPortError(tr("%1: the port is not open.").arg(name_).toStdString());
    if (lost_)
        throw TComPortError(tr("%1: %2").arg(name_, lostReason_).toStdString());
    // The new speed applies at once: let everything written go out first.
    DrainLine();
    // What came at the old speed is noise at the new one: it goes first, and
    // never after the speed is set. The loader may answer "U" at 115200 as
    // soon as it has the 0xAA; a discard after the switch could take that
    // answer with it. A byte that comes between the two calls came at the
    // old speed.
    if (baud != baud_)
        discardInput();
    if (!serial_.setBaudRate(baud))
        throw TComPortError(
            tr("%1: the device refuses %2 baud.").arg(name_).arg(baud).toStdString());
    baud_ = baud;
    WireTrace::SpeedChanged(number_, baud);
}

void TComPort::discardInput() {
    // The system's queue and QSerialPort's buffer, then what this port has
    // read and not handed on. A batch already posted hands on only what
    // comes after this.
    serial_.clear(QSerialPort::Input);
    input_.clear();
}

void TComPort::onReadyRead() {
    const QByteArray got = serial_.readAll();
    WireTrace::Received(number_, got);
    input_.append(got);
    if (!input_.isEmpty())
        postBatch();
    if (got.isEmpty())
        checkHangUp();
}

void TComPort::checkHangUp() {
#ifndef _WIN32
    if (!serial_.isOpen() || lost_)
        return;
    pollfd p{nativeHandle(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        markGone(tr("the device is gone (it hung up)."));
#endif
}

void TComPort::markGone(const QString& reason) {
    if (lost_)
        return;
    lost_ = true;
    lostReason_ = reason;
    drainPoll_.stop();
    armLineTimer(std::chrono::nanoseconds(-1));
    lineEnd_ = {};
    // A hung-up device is readable for ever with nothing to read: stop
    // watching it, from the event loop (this may run inside QSerialPort's
    // own notification). The program's side stays open until Close().
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (lost_ && serial_.isOpen())
                serial_.close();
        },
        Qt::QueuedConnection);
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
        if (open_)
            markGone(tr("the device is gone (%1).").arg(serial_.errorString()));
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
    if (queued != 0 || serial_.bytesToWrite() != 0) {
        if (!drainPoll_.isActive())
            drainPoll_.start();
        return;
    }
    drainPoll_.stop();
    // The system has let the bytes go; transmit-empty once they are off the line.
    const auto left = lineEnd_ - Clock::now();
    if (left > Clock::duration::zero()) {
        armLineTimer(left);
        return;
    }
    txEmptyPending_ = true;
    postBatch();
}

void TComPort::armLineTimer(std::chrono::nanoseconds left) {
    // left < 0: disarm.
#ifdef __linux__
    if (lineTimerFd_ >= 0) {
        itimerspec spec{};
        if (left.count() >= 0) {
            const auto ns = std::max<long long>(left.count(), 1);
            spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        ::timerfd_settime(lineTimerFd_, 0, &spec, nullptr);
        return;
    }
#endif
    if (left.count() < 0) {
        lineTimer_.stop();
        return;
    }
    lineTimer_.start(static_cast<int>((left.count() + 999'999) / 1'000'000));
}

void TComPort::lineTimerFired() {
    if (serial_.isOpen() && !lost_)
        pollOutputQueue();
}
