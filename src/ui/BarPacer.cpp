#include "ui/BarPacer.h"

#include <QEvent>
#include <QProgressBar>

#include <cstdlib>

TBarPacer::TBarPacer(QProgressBar* bar, int gapMs, QObject* parent)
    : QObject(parent), bar_(bar), painted_(bar->value()) {
    bar_->installEventFilter(this);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(gapMs);
    connect(&timer_, &QTimer::timeout, this, [this] { release(); });
}

void TBarPacer::SetValue(int value) {
    if (value == bar_->value())
        return;
    if (!timer_.isActive() && !movesAPixel(value)) {
        bar_->setValue(value);
        return;
    }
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

bool TBarPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bar_ && event->type() == QEvent::Paint)
        painted_ = bar_->value();
    return QObject::eventFilter(watched, event);
}

// The bar's own rule for a repaint: its text changes, or the step moves the
// bar's end by at least a pixel since it was last painted.
bool TBarPacer::movesAPixel(int value) const {
    const long long steps = static_cast<long long>(bar_->maximum()) - bar_->minimum();
    if (steps <= 0 || bar_->isTextVisible())
        return true;
    const int groove = bar_->orientation() == Qt::Horizontal ? bar_->width() : bar_->height();
    return std::llabs(static_cast<long long>(value) - painted_) * groove > steps;
}

void TBarPacer::release() {
    timer_.stop();
    // Lets updates through again and asks for one repaint, with the value now.
    bar_->setUpdatesEnabled(true);
}
