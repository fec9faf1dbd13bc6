// The port layer on Windows, on the system's communications calls. The COM
// port is opened with overlapped I/O; the system shares an open port with
// nobody, which is its lock. A read is kept pending that completes as soon as
// bytes come, and the line timer is a waitable timer of 100 ns steps; each is
// watched by a QWinEventNotifier, so that their events come from the event
// loop. A write hands the bytes to the system in a buffer of the backend's
// own and returns; the next waits, within its limit, until the system has
// that one. Nothing here waits without a limit, and nothing delivers an
// event inside a call.

#include "link/ComPortBackend.h"

#include "util/SystemError.h"

#include <QWinEventNotifier>

#include <algorithm>
#include <cctype>
#include <vector>

#include <windows.h>

// Windows 10 (1803) and later; older systems refuse it, and the timer then
// has the system's tick.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// The system's input and output buffers of a port (1024 bytes each, as the
// ports are set up to have), and what one read or write hands on at most.
constexpr DWORD BufferSize = 1024;

std::wstring wide(const std::string& utf8) {
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), n);
    return text;
}

// An OVERLAPPED ready for the next operation, its event kept.
void renew(OVERLAPPED& op) {
    const HANDLE event = op.hEvent;
    op = OVERLAPPED{};
    op.hEvent = event;
}

} // namespace

struct TComPortBackend::TSystem {
    enum class TWriteState { Idle, Pending, Failed };

    explicit TSystem(TEvents events);
    ~TSystem();
    bool startRead();
    void onReadDone();
    void readFailed();
    TWriteState lastWrite(DWORD waitMs, std::string& detail);
    void cancel(OVERLAPPED& op, bool& pending);
    void shut();

    const TEvents events;
    HANDLE port = INVALID_HANDLE_VALUE;
    // The read kept pending while the port is open.
    OVERLAPPED read{};
    bool reading = false;
    char readBuffer[BufferSize] = {};
    std::unique_ptr<QWinEventNotifier> readNotifier;
    // The write the system holds; its bytes stay ours until it completes.
    OVERLAPPED write{};
    bool writing = false;
    std::vector<char> writeBuffer;
    HANDLE lineTimer = nullptr;
    std::unique_ptr<QWinEventNotifier> lineNotifier;
};

TComPortBackend::TSystem::TSystem(TEvents e) : events(std::move(e)) {
    read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    readNotifier = std::make_unique<QWinEventNotifier>(read.hEvent);
    readNotifier->setEnabled(false);
    QObject::connect(readNotifier.get(), &QWinEventNotifier::activated, [this] { onReadDone(); });
    // A synchronization timer: waiting for it takes its signal.
    lineTimer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS);
    if (!lineTimer)
        lineTimer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (lineTimer) {
        lineNotifier = std::make_unique<QWinEventNotifier>(lineTimer);
        QObject::connect(lineNotifier.get(), &QWinEventNotifier::activated,
                         [this] { events.LineTimeOver(); });
    }
}

TComPortBackend::TSystem::~TSystem() {
    shut();
    readNotifier.reset();
    lineNotifier.reset();
    if (lineTimer)
        ::CloseHandle(lineTimer);
    ::CloseHandle(read.hEvent);
    ::CloseHandle(write.hEvent);
}

bool TComPortBackend::TSystem::startRead() {
    renew(read);
    if (!::ReadFile(port, readBuffer, BufferSize, nullptr, &read) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return false;
    // Done at once or later, the event tells: the bytes are handed on from
    // the notification.
    reading = true;
    readNotifier->setEnabled(true);
    return true;
}

void TComPortBackend::TSystem::onReadDone() {
    if (!reading)
        return;
    DWORD got = 0;
    if (!::GetOverlappedResult(port, &read, &got, FALSE)) {
        // The notice of a read since cancelled; the one after it still runs.
        if (::GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        readFailed();
        return;
    }
    reading = false;
    events.Received(readBuffer, got);
    if (port != INVALID_HANDLE_VALUE && !reading && !startRead())
        readFailed();
}

// A read that fails (an adapter pulled): the device is gone, and nothing
// watches it any more.
void TComPortBackend::TSystem::readFailed() {
    const std::string detail = SystemErrorMessage();
    reading = false;
    readNotifier->setEnabled(false);
    events.Gone(detail);
}

TComPortBackend::TSystem::TWriteState TComPortBackend::TSystem::lastWrite(DWORD waitMs,
                                                                          std::string& detail) {
    if (!writing)
        return TWriteState::Idle;
    DWORD sent = 0;
    if (::GetOverlappedResultEx(port, &write, &sent, waitMs, FALSE)) {
        // Writes have no time-out of the system's, so a write that completes
        // has sent all its bytes.
        writing = false;
        return TWriteState::Idle;
    }
    const DWORD e = ::GetLastError();
    if (e == WAIT_TIMEOUT || e == ERROR_IO_INCOMPLETE)
        return TWriteState::Pending;
    detail = SystemErrorMessage();
    writing = false;
    return TWriteState::Failed;
}

void TComPortBackend::TSystem::cancel(OVERLAPPED& op, bool& pending) {
    if (!pending)
        return;
    // Its buffer is ours only once the system is done with it.
    ::CancelIoEx(port, &op);
    DWORD n = 0;
    ::GetOverlappedResult(port, &op, &n, TRUE);
    pending = false;
}

void TComPortBackend::TSystem::shut() {
    if (port == INVALID_HANDLE_VALUE)
        return;
    readNotifier->setEnabled(false);
    cancel(read, reading);
    cancel(write, writing);
    ::CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
}

TComPortBackend::TComPortBackend(TEvents events)
    : system_(std::make_unique<TSystem>(std::move(events))) {}

TComPortBackend::~TComPortBackend() = default;

// The names are the system's own, and one port has one name.
std::optional<TComPortBackend::TDevice> TComPortBackend::Resolve(const std::string& link) {
    std::string identity = link;
    std::transform(identity.begin(), identity.end(), identity.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return TDevice{link, identity};
}

TComPortBackend::TOpened TComPortBackend::Open(const TDevice& device, int baud) {
    TSystem& s = *system_;
    // COM10 and above are reached only through the device namespace.
    std::wstring name = wide(device.Path);
    if (name.rfind(L"\\\\", 0) != 0)
        name = L"\\\\.\\" + name;
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        const std::string detail = SystemErrorMessage();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return {TRefusal::NotFound, detail};
        // An open port is shared with nobody: another program has it.
        if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
            return {TRefusal::Busy, detail};
        return {TRefusal::Other, detail};
    }
    const auto refuse = [h] {
        const std::string detail = SystemErrorMessage();
        ::CloseHandle(h);
        return TOpened{TRefusal::Other, detail};
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb))
        return refuse();
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // A driver that keeps buffers of its own size is no reason to refuse.
    ::SetupComm(h, BufferSize, BufferSize);
    if (!::SetCommState(h, &dcb))
        return refuse();
    // A read returns at once with what has come, or, with nothing there,
    // as soon as the first byte comes. Writes get no limit of the system's:
    // the port keeps its own.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    if (!::SetCommTimeouts(h, &timeouts))
        return refuse();
    s.port = h;
    if (!s.startRead()) {
        const std::string detail = SystemErrorMessage();
        s.shut();
        return {TRefusal::Other, detail};
    }
    return {};
}

bool TComPortBackend::IsOpen() const {
    return system_->port != INVALID_HANDLE_VALUE;
}

// The open handle is the lock: nothing is kept after a hang-up.
void TComPortBackend::StopWatching() {
    system_->shut();
}

void TComPortBackend::Close() {
    system_->shut();
}

TComPortBackend::TWritten TComPortBackend::WriteSome(const char* data, std::int64_t n, int waitMs) {
    TSystem& s = *system_;
    std::string detail;
    switch (s.lastWrite(static_cast<DWORD>(std::max(waitMs, 0)), detail)) {
    case TSystem::TWriteState::Pending:
        return {}; // no room yet: the system still has the last bytes
    case TSystem::TWriteState::Failed:
        return {0, true, detail};
    case TSystem::TWriteState::Idle:
        break;
    }
    const DWORD size = static_cast<DWORD>(std::min<std::int64_t>(n, BufferSize));
    s.writeBuffer.assign(data, data + size);
    renew(s.write);
    if (!::WriteFile(s.port, s.writeBuffer.data(), size, nullptr, &s.write) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return {0, true, SystemErrorMessage()};
    s.writing = true;
    return {static_cast<std::int64_t>(size), false, {}};
}

std::int64_t TComPortBackend::Queued() {
    TSystem& s = *system_;
    std::string detail;
    const TSystem::TWriteState state = s.lastWrite(0, detail);
    if (state == TSystem::TWriteState::Failed) {
        s.events.Gone(detail);
        return 0;
    }
    const bool pending = state == TSystem::TWriteState::Pending;
    const auto unsent = static_cast<std::int64_t>(s.writeBuffer.size());
    COMSTAT status{};
    DWORD errors = 0;
    if (!::ClearCommError(s.port, &errors, &status))
        return pending ? unsent : 0;
    // A write not yet complete has bytes to send, whatever the driver counts.
    if (pending && status.cbOutQue == 0)
        return unsent;
    return status.cbOutQue;
}

// FlushFileBuffers waits until the port has sent what it holds.
std::intptr_t TComPortBackend::copyHandle() {
    HANDLE own = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), system_->port, ::GetCurrentProcess(), &own, 0,
                           FALSE, DUPLICATE_SAME_ACCESS))
        return -1;
    return reinterpret_cast<std::intptr_t>(own);
}

void TComPortBackend::drainAndClose(std::intptr_t own) {
    ::FlushFileBuffers(reinterpret_cast<HANDLE>(own));
    ::CloseHandle(reinterpret_cast<HANDLE>(own));
}

void TComPortBackend::drainHere() {
    ::FlushFileBuffers(system_->port);
}

void TComPortBackend::DiscardInput() {
    TSystem& s = *system_;
    if (s.port == INVALID_HANDLE_VALUE)
        return;
    // The pending read goes with whatever it has taken, then the system's
    // queue; what comes after the purge is read anew.
    s.readNotifier->setEnabled(false);
    s.cancel(s.read, s.reading);
    ::PurgeComm(s.port, PURGE_RXCLEAR);
    if (!s.startRead())
        s.readFailed();
}

bool TComPortBackend::SetBaudRate(int baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(system_->port, &dcb))
        return false;
    dcb.BaudRate = static_cast<DWORD>(baud);
    return ::SetCommState(system_->port, &dcb);
}

// Windows has no request for it that every driver takes: a USB adapter's
// latency is a setting of its driver (for FTDI's, in the device manager).
TComPortBackend::TLowLatency TComPortBackend::SetLowLatency(bool) {
    return {};
}

void TComPortBackend::ArmLineTimer(std::chrono::nanoseconds left) {
    const HANDLE timer = system_->lineTimer;
    if (!timer)
        return;
    if (left.count() < 0) {
        ::CancelWaitableTimer(timer);
        return;
    }
    // A time from now is negative, in steps of 100 ns: rounded up, at least
    // one.
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<LONGLONG>((left.count() + 99) / 100, 1);
    ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}
