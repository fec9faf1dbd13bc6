// The port layer on POSIX. The device is opened by its resolved path and
// held by an advisory lock on a descriptor of our own; QSerialPort applies
// the line settings and reads; writes, the output queue, the drain and the
// low-latency flag go straight to the descriptor.

#include "link/ComPortBackend.h"

#include "util/SystemError.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#include <sys/timerfd.h>
#endif

struct TComPortBackend::TSystem {
    explicit TSystem(TEvents events);
    ~TSystem();
    int fd() const { return static_cast<int>(serial.handle()); }
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);

    const TEvents events;
    QSerialPort serial;
    // The descriptor that carries the advisory lock, from Open to Close.
    int lockFd = -1;
    // Wakes the port when the line time of the last bytes is over: a timer of
    // nanoseconds where there is one (a millisecond timer would round 8.33 ms
    // up to 9), else a QTimer.
    int lineTimerFd = -1;
    std::unique_ptr<QSocketNotifier> lineNotifier;
    QTimer lineTimer;
    // The last error QSerialPort reported, for the text of a failed open.
    QSerialPort::SerialPortError lastError = QSerialPort::NoError;
    QString lastErrorText;
};

TComPortBackend::TSystem::TSystem(TEvents e) : events(std::move(e)) {
    QObject::connect(&serial, &QSerialPort::readyRead, [this] { onReadyRead(); });
    QObject::connect(&serial, &QSerialPort::errorOccurred,
                     [this](QSerialPort::SerialPortError error) { onError(error); });
    lineTimer.setTimerType(Qt::PreciseTimer);
    lineTimer.setSingleShot(true);
    QObject::connect(&lineTimer, &QTimer::timeout, [this] { events.LineTimeOver(); });
#ifdef __linux__
    lineTimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (lineTimerFd >= 0) {
        lineNotifier = std::make_unique<QSocketNotifier>(lineTimerFd, QSocketNotifier::Read);
        QObject::connect(lineNotifier.get(), &QSocketNotifier::activated, [this] {
            std::uint64_t expiries = 0;
            [[maybe_unused]] const ssize_t n = ::read(lineTimerFd, &expiries, sizeof expiries);
            events.LineTimeOver();
        });
    }
#endif
}

TComPortBackend::TSystem::~TSystem() {
    lineNotifier.reset();
    if (lineTimerFd >= 0)
        ::close(lineTimerFd);
    if (serial.isOpen())
        serial.close();
    if (lockFd >= 0)
        ::close(lockFd);
}

void TComPortBackend::TSystem::onReadyRead() {
    const QByteArray got = serial.readAll();
    events.Received(got.constData(), static_cast<std::size_t>(got.size()));
    // Readable with nothing to read: a device that hung up says so once more
    // with POLLHUP.
    if (got.isEmpty() && serial.isOpen()) {
        pollfd p{fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            events.Gone("it hung up");
    }
}

void TComPortBackend::TSystem::onError(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::NoError) {
        lastError = error;
        lastErrorText = serial.errorString();
    }
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError: // no modem lines on this device
        return;
    case QSerialPort::ResourceError:
    case QSerialPort::WriteError:
    case QSerialPort::ReadError:
        events.Gone(serial.errorString().toStdString());
        break;
    default:
        break;
    }
    serial.clearError();
}

TComPortBackend::TComPortBackend(TEvents events)
    : system_(std::make_unique<TSystem>(std::move(events))) {}

TComPortBackend::~TComPortBackend() = default;

// The device itself, not the link: its lock file is then the one every
// serial program on the machine uses, and its name stays short.
std::optional<TComPortBackend::TDevice> TComPortBackend::Resolve(const std::string& link) {
    const QString device = QFileInfo(QString::fromStdString(link)).canonicalFilePath();
    struct stat st {};
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0)
        return std::nullopt;
    return TDevice{device.toStdString(), std::to_string(st.st_rdev)};
}

TComPortBackend::TOpened TComPortBackend::Open(const TDevice& device, int baud) {
    TSystem& s = *system_;
    // The advisory lock comes before anything touches the line, on a
    // descriptor of our own: a copy of the program refused here changes
    // nothing on a line that another copy holds. (The serial driver's
    // exclusive mode belongs to the device, and a refused open that cleared
    // it would clear it for its owner; it does not stop root either.)
    const int lockFd = ::open(device.Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lockFd < 0) {
        const int e = errno;
        const std::string detail = SystemErrorMessage();
        if (e == EBUSY)
            return {TRefusal::Busy, detail};
        if (e == ENOENT || e == ENXIO || e == ENODEV)
            return {TRefusal::NotFound, detail};
        if (e == EACCES || e == EPERM)
            return {TRefusal::Denied, detail};
        return {TRefusal::Other, detail};
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        return {TRefusal::Busy, {}};
    }
    s.serial.setPortName(QString::fromStdString(device.Path));
    s.serial.setBaudRate(baud);
    s.serial.setDataBits(QSerialPort::Data8);
    s.serial.setParity(QSerialPort::NoParity);
    s.serial.setStopBits(QSerialPort::OneStop);
    s.serial.setFlowControl(QSerialPort::NoFlowControl);
    s.lastError = QSerialPort::NoError;
    if (!s.serial.open(QIODevice::ReadWrite)) {
        // QSerialPort says "permission" for a device that is busy or whose
        // lock file another program holds; its text tells them apart.
        TOpened refused{TRefusal::Other, s.lastErrorText.toStdString()};
        if (s.lastError == QSerialPort::DeviceNotFoundError)
            refused.Refusal = TRefusal::NotFound;
        else if (s.lastError == QSerialPort::PermissionError)
            refused.Refusal = s.lastErrorText.contains("busy", Qt::CaseInsensitive) ||
                                      s.lastErrorText.contains("lock", Qt::CaseInsensitive)
                                  ? TRefusal::Busy
                                  : TRefusal::Denied;
        s.serial.clearError();
        ::close(lockFd);
        return refused;
    }
    s.lockFd = lockFd;
    // A device without modem-control lines (a pseudo-terminal) refuses these
    // requests; that is no reason to refuse the port.
    s.serial.setDataTerminalReady(true);
    s.serial.setRequestToSend(false);
    s.serial.clearError();
    return {};
}

bool TComPortBackend::IsOpen() const {
    return system_->serial.isOpen();
}

void TComPortBackend::StopWatching() {
    // A hung-up device is readable for ever with nothing to read: closing
    // the descriptor stops the watching.
    if (system_->serial.isOpen())
        system_->serial.close();
}

void TComPortBackend::Close() {
    // Closing restores the line's earlier settings at once.
    StopWatching();
    if (system_->lockFd >= 0) {
        ::close(system_->lockFd);
        system_->lockFd = -1;
    }
}

// Straight to the descriptor: through QSerialPort's buffer every write
// switches its write notifier on and off again, and each switch wakes the
// event loop once more, a cost on every byte of the upload and the firmware
// update.
TComPortBackend::TWritten TComPortBackend::WriteSome(const char* data, std::int64_t n, int waitMs) {
    const int fd = system_->fd();
    for (;;) {
        const ssize_t w = ::write(fd, data, static_cast<std::size_t>(n));
        if (w > 0)
            return {w, false, {}};
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return {0, true, SystemErrorMessage()};
        break;
    }
    // The system's buffer is full: wait for room.
    if (waitMs <= 0)
        return {};
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, waitMs);
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return {0, true, {}};
    return {};
}

std::int64_t TComPortBackend::Queued() {
    int queued = 0;
    if (::ioctl(system_->fd(), TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

std::intptr_t TComPortBackend::copyHandle() {
    return ::fcntl(system_->fd(), F_DUPFD_CLOEXEC, 0);
}

void TComPortBackend::drainAndClose(std::intptr_t own) {
    ::tcdrain(static_cast<int>(own));
    ::close(static_cast<int>(own));
}

void TComPortBackend::drainHere() {
    ::tcdrain(system_->fd());
}

void TComPortBackend::DiscardInput() {
    system_->serial.clear(QSerialPort::Input);
}

bool TComPortBackend::SetBaudRate(int baud) {
    return system_->serial.setBaudRate(baud);
}

TComPortBackend::TLowLatency TComPortBackend::SetLowLatency(bool on) {
    TLowLatency result;
#ifdef __linux__
    serial_struct ss{};
    if (::ioctl(system_->fd(), TIOCGSERIAL, &ss) != 0)
        return result; // no such setting here (ENOTTY, EINVAL)
    result.Read = true;
    result.Before = (ss.flags & ASYNC_LOW_LATENCY) != 0;
    ss.flags = on ? (ss.flags | ASYNC_LOW_LATENCY) : (ss.flags & ~ASYNC_LOW_LATENCY);
    result.Set = ::ioctl(system_->fd(), TIOCSSERIAL, &ss) == 0;
#else
    (void)on;
#endif
    return result;
}

void TComPortBackend::ArmLineTimer(std::chrono::nanoseconds left) {
    TSystem& s = *system_;
#ifdef __linux__
    if (s.lineTimerFd >= 0) {
        itimerspec spec{};
        if (left.count() >= 0) {
            const auto ns = std::max<long long>(left.count(), 1);
            spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        ::timerfd_settime(s.lineTimerFd, 0, &spec, nullptr);
        return;
    }
#endif
    if (left.count() < 0) {
        s.lineTimer.stop();
        return;
    }
    s.lineTimer.start(static_cast<int>((left.count() + 999'999) / 1'000'000));
}
