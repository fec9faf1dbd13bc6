#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP), brought into the event
// loop. The signal handler itself only writes the signal's number into a
// pipe; a socket notifier on the pipe's other end emits Received on the
// window's thread, where the window decides how to end. Nothing else runs in
// the handler.

#include <QObject>

class QSocketNotifier;

class TEndSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one object at a time. Where the system has no
    // such signals, the object does nothing.
    explicit TEndSignals(QObject* parent = nullptr);
    // Puts back the handlers found before.
    ~TEndSignals() override;

signals:
    void Received(int signalNumber);

private:
    void readPipe();
    QSocketNotifier* notifier_ = nullptr;
};
