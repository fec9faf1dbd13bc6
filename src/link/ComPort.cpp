#include "link/ComPort.h"

#include "link/ComNames.h"
#include "link/ComPortBackend.h"
#include "link/LineTime.h"
#include "link/WireTrace.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <algorithm>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using TRefusal = TComPortBackend::TRefusal;

Clock::duration lineTime(qint64 bytes, int baud) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(LineTimeNs(bytes, baud)));
}

// The devices this program holds open, by the backend's identity of the
// device: a second COM link to one of them is busy without the device being
// touched.
std::map<std::string, const TComPort*>& heldDevices() {
    static std::map<std::string, const TComPort*> held;
    return held;
}

// The operator's sentence for a failed open.
QString openErrorText(const QString& name, const QString& device, TRefusal why,
                      const QString& detail) {
    switch (why) {
    case TRefusal::NotFound:
        return TComPort::tr("%1: the device %2 does not exist.").arg(name, device);
    case TRefusal::Busy:
        return TComPort::tr("%1: the device %2 is busy, in use by another program.")
            .arg(name, device);
    case TRefusal::Denied:
        return TComPort::tr("%1: permission to open %2 was denied (is your user in the serial "
                            "device's group?).")
            .arg(name, device);
    default:
        return TComPort::tr("%1: %2 cannot be opened: %3").arg(name, device, detail);
    }
}

// Why a device is gone, from the system's word for it.
QString goneText(const std::string& detail) {
    if (detail.empty())
        return TComPort::tr("the device is gone.");
    return TComPort::tr("the device is gone (%1).").arg(QString::fromStdString(detail));
}

} // namespace

TComPort::TComPort(int number, QObject* parent)
    : QObject(parent), number_(number), name_(QStringLiteral("COM%1").arg(number)),
      backend_(std::make_unique<TComPortBackend>(TComPortBackend::TEvents{
          [this](const char* data, std::size_t n) { onReceived(data, n); },
          [this](const std::string& detail) {
              if (open_)
                  markGone(goneText(detail));
          },
          [this] { lineTimerFired(); },
      })) {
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

void TComPort::Open() {
    if (open_)
        return;
    const QString link = ComNames::DevicePath(name_);
    const auto refuse = [&](const QString& text) {
        WireTrace::OpenFailed(number_, text);
        return TComPortError(text.toStdString());
    };
    const std::optional<TComPortBackend::TDevice> device = backend_->Resolve(link.toStdString());
    if (!device)
        throw refuse(openErrorText(name_, link, TRefusal::NotFound, {}));
    const QString path = QString::fromStdString(device->Path);
    // A device that another port of this program holds is not touched at all.
    if (heldDevices().count(device->Identity))
        throw refuse(openErrorText(name_, path, TRefusal::Busy, {}));
    const TComPortBackend::TOpened opened = backend_->Open(*device, 1200);
    if (opened.Refusal != TRefusal::None)
        throw refuse(
            openErrorText(name_, path, opened.Refusal, QString::fromStdString(opened.Detail)));
    device_ = device->Identity;
    heldDevices()[device_] = this;
    open_ = true;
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
    WireTrace::Opened(number_, path);
}

void TComPort::Close() {
    SetLowLatency(false);
    drainPoll_.stop();
    backend_->ArmLineTimer(std::chrono::nanoseconds(-1));
    input_.clear();
    txEmptyPending_ = false;
    if (!open_)
        return;
    // Closing restores the line's earlier settings at once: the last bytes
    // leave first.
    DrainLine();
    backend_->Close();
    releaseDevice();
    open_ = false;
    lost_ = false;
    WireTrace::Closed(number_);
}

void TComPort::releaseDevice() {
    const auto it = heldDevices().find(device_);
    if (it != heldDevices().end() && it->second == this)
        heldDevices().erase(it);
    device_.clear();
}

void TComPort::DrainLine() {
    if (!backend_->IsOpen() || lost_) {
        lineEnd_ = {};
        return;
    }
    std::int64_t queued = backend_->Queued();
    const auto deadline = Clock::now() + lineTime(queued, baud_) + std::chrono::seconds(1);
    while (queued > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queued = backend_->Queued();
    }
    // Then the driver's own drain, at most 200 ms: a USB adapter's driver also
    // waits there for the adapter's chip.
    if (queued == 0) {
        backend_->StartDrain();
        backend_->Drained(Clock::now() + std::chrono::milliseconds(200));
    }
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
    WireTrace::Sent(number_, bytes);
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // When the system's buffer is full, wait for room, at most the write
        // time-out, and look again at least every 50 ms.
        const qint64 rest = deadlineMs - clock.elapsed();
        const TComPortBackend::TWritten written =
            backend_->WriteSome(data, left, static_cast<int>(std::clamp<qint64>(rest, 0, 50)));
        if (written.Gone) {
            const QString why = goneText(written.Detail);
            markGone(why);
            throw TComPortError(tr("%1: writing failed: %2").arg(name_, why).toStdString());
        }
        if (written.Taken > 0) {
            noteWritten(written.Taken);
            data += written.Taken;
            left -= written.Taken;
            continue;
        }
        if (rest <= 0)
            throw TComPortError(tr("%1: writing timed out; the device does not take the bytes.")
                                    .arg(name_)
                                    .toStdString());
    }
    // Watch the system's output queue; transmit-empty follows once it has
    // drained and the bytes are off the line.
    pollOutputQueue();
}

bool TComPort::SetLowLatency(bool on) {
    if (!backend_->IsOpen()) {
        lowLatencySet_ = false;
        return false;
    }
    if (LowLatencyWatch)
        LowLatencyWatch(number_, on);
    if (on == lowLatencySet_)
        return on;
    // Off puts back what was found; only the one flag goes back, anything
    // else the driver changed stays.
    const TComPortBackend::TLowLatency flag = backend_->SetLowLatency(on || lowLatencyBefore_);
    if (!flag.Read)
        return false; // no such setting here
    if (on)
        lowLatencyBefore_ = flag.Before;
    else
        lowLatencySet_ = false;
    if (!flag.Set)
        return false;
    lowLatencySet_ = on;
    return true;
}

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
    if (!backend_->SetBaudRate(baud))
        throw TComPortError(
            tr("%1: the device refuses %2 baud.").arg(name_).arg(baud).toStdString());
    baud_ = baud;
    WireTrace::SpeedChanged(number_, baud);
}

void TComPort::discardInput() {
    // The system's queue and the backend's, then what this port has read and
    // not handed on. A batch already posted hands on only what comes after
    // this.
    backend_->DiscardInput();
    input_.clear();
}

void TComPort::onReceived(const char* data, std::size_t n) {
    const QByteArray got(data, static_cast<qsizetype>(n));
    WireTrace::Received(number_, got);
    input_.append(got);
    if (!input_.isEmpty())
        postBatch();
}

void TComPort::markGone(const QString& reason) {
    if (lost_)
        return;
    lost_ = true;
    lostReason_ = reason;
    drainPoll_.stop();
    backend_->ArmLineTimer(std::chrono::nanoseconds(-1));
    lineEnd_ = {};
    // A hung-up device is readable for ever with nothing to read: stop
    // watching it, from the event loop (this may run inside the backend's
    // own notification). The program's side stays open until Close().
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (lost_)
                backend_->StopWatching();
        },
        Qt::QueuedConnection);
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
    if (!backend_->IsOpen() || lost_) {
        drainPoll_.stop();
        return;
    }
    if (backend_->Queued() != 0) {
        if (!drainPoll_.isActive())
            drainPoll_.start();
        return;
    }
    drainPoll_.stop();
    // The system has let the bytes go; transmit-empty once they are off the line.
    const auto left = lineEnd_ - Clock::now();
    if (left > Clock::duration::zero()) {
        backend_->ArmLineTimer(left);
        return;
    }
    txEmptyPending_ = true;
    postBatch();
}

void TComPort::lineTimerFired() {
    if (backend_->IsOpen() && !lost_)
        pollOutputQueue();
}
