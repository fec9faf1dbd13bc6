#include "ui/BarPacer.h"

#include <QProgressBar>

TBarPacer::TBarPacer(QProgressBar* bar, int gapMs, QObject* parent) : QObject(parent), bar_(bar) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(gapMs);
    connect(&timer_, &QTimer::timeout, this, [this] { release(); });
}

void TBarPacer::SetValue(int value) {
    if (value == bar_->value())
        return;
    // With its updates held the bar's own repaint() does nothing.
    bar_->setUpdatesEnabled(false);
    bar_->setValue(value);
    if (!timer_.isActive())
        timer_.start();
}

void TBarPacer::Flush() {
    if (timer_.isActive())
        release();
}

void TBarPacer::release() {
    timer_.stop();
    // Lets updates through again and asks for one repaint, with the value now.
    bar_->setUpdatesEnabled(true);
}
