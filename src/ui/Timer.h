#pragma once
// A timer with the rules the window relies on: enabling an enabled timer keeps
// its period; changing the interval of a running timer restarts its period;
// the handler runs on the window's thread. Short windows need precision, so
// every timer is a precise one.

#include <QObject>
#include <QTimer>

#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(const QString& name, int intervalMs, bool enabled, QObject* parent);

    bool Enabled() const { return timer_.isActive(); }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    // Milliseconds left of the running period; -1 when stopped.
    int RemainingTime() const { return timer_.remainingTime(); }
    void SetInterval(int ms);

    // The handler; the window connects it through its error guard.
    std::function<void()> OnTimer;

private:
    QTimer timer_;
    int interval_;
};
