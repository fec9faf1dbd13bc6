/*
 * Carries signals out of a signal handler into Qt's event loop through a non-blocking pipe. The
 * handler writes one byte per signal, and readPipe() drains the pipe and emits one Received per
 * byte. The pipe and the saved handlers are file-wide, which is why objects must not overlap.
 * Outside Unix the class does nothing.
 */
#include "ui/EndSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};
int pipeEnds[2] = {-1, -1};
struct sigaction previous[3];

// Runs in the signal's context: one write(), which is async-signal-safe. A
// full pipe drops the byte; the signals already queued end the program all the
// same.
void onSignal(int signalNumber) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &b, 1);
    errno = saved;
}

} // namespace

TEndSignals::TEndSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // -1 tells the destructor that no handler was installed.
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TEndSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(Signals[i], &action, &previous[i]);
}

TEndSignals::~TEndSignals() {
    if (pipeEnds[0] < 0)
        return;
    // Handlers go back first, so no signal writes to a closed descriptor.
    for (int i = 0; i < 3; ++i)
        ::sigaction(Signals[i], &previous[i], nullptr);
    delete notifier_;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TEndSignals::readPipe() {
    unsigned char bytes[16];
    // Reads until the pipe is empty: 20 waiting bytes take reads of 16 and 4, then a failing one.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit Received(bytes[i]);
    }
}

#else

TEndSignals::TEndSignals(QObject* parent) : QObject(parent) {}
TEndSignals::~TEndSignals() = default;
void TEndSignals::readPipe() {}

#endif
