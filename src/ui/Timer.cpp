/*
 * Wraps a precise QTimer and passes its timeouts to a replaceable handler.
 */
#include "ui/Timer.h"

TTimer::TTimer(const QString& name, int intervalMs, bool enabled, QObject* parent)
    : QObject(parent), interval_(intervalMs) {
    setObjectName(name);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    // OnTimer is looked up at each timeout, so it may be set after the timer has started; until
    // then timeouts do nothing.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer)
            OnTimer();
    });
    if (enabled)
        timer_.start();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled && !timer_.isActive())
        timer_.start(interval_);
    else if (!enabled)
        timer_.stop();
}

void TTimer::SetInterval(int ms) {
    interval_ = ms;
    if (timer_.isActive())
        timer_.start(ms); // a new period with the new interval
    else
        timer_.setInterval(ms);
}
