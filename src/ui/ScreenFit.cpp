#include "ui/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>

TScreenFit::TScreenFit(QWidget* window, QSize design)
    : QObject(window), window_(window), design_(design),
      horizontal_(new QScrollBar(Qt::Horizontal, window)),
      vertical_(new QScrollBar(Qt::Vertical, window)) {
    horizontal_->setObjectName("ScreenFitHorizontal");
    vertical_->setObjectName("ScreenFitVertical");
    for (QScrollBar* bar : {horizontal_, vertical_}) {
        bar->hide();
        bar->setFocusPolicy(Qt::NoFocus);
        connect(bar, &QScrollBar::valueChanged, this,
                [this] { scrollTo(QPoint(horizontal_->value(), vertical_->value())); });
    }
    window_->installEventFilter(this);
    // A control that Tab (or Shift+Tab) brings the focus to is scrolled into
    // view; the focus the window gives itself when it opens scrolls nothing.
    for (QWidget* control : window_->findChildren<QWidget*>()) {
        if (control->focusPolicy() & Qt::TabFocus)
            control->installEventFilter(this);
    }
}

void TScreenFit::FitToScreen() {
    const QScreen* screen = window_->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame the desktop puts around the window: known once it is shown;
    // before that, a title bar and a thin border.
    QMargins frame;
    const QRect outer = window_->frameGeometry();
    const QRect inner = window_->geometry();
    if (window_->isVisible() && outer != inner) {
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    } else {
        const int border = 4;
        frame = QMargins(border, window_->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border,
                         border, border);
    }
    // One pixel to spare: a fractional scale rounds the window's device size.
    const QSize room(area.width() - frame.left() - frame.right() - 1,
                     area.height() - frame.top() - frame.bottom() - 1);
    // Where the height is short, the width takes the vertical scroll bar
    // too, if the screen has room for it, and the other way round.
    const int extent = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QSize wanted = design_;
    if (design_.height() > room.height())
        wanted.rwidth() += extent;
    if (design_.width() > room.width())
        wanted.rheight() += extent;
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(160, 120));
    window_->resize(size);
    QRect box(QPoint(), size.grownBy(frame));
    box.moveCenter(area.center());
    // A frame larger than the area keeps its title bar on the screen.
    box.moveLeft(std::max(box.left(), area.left()));
    box.moveTop(std::max(box.top(), area.top()));
    window_->move(box.topLeft());
}

bool TScreenFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) {
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
            if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason)
                showControl(static_cast<QWidget*>(watched));
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::Resize:
        layoutBars();
        break;
    case QEvent::Show:
        if (!shown_) {
            shown_ = true;
            // Once the desktop has framed the window, fit it again with the
            // frame it really has.
            QTimer::singleShot(200, this, [this] { FitToScreen(); });
        }
        break;
    case QEvent::Wheel:
        // A wheel that no control took (a list without the focus passes it
        // on) scrolls the window, when it scrolls.
        if (vertical_->isVisible() || horizontal_->isVisible()) {
            QScrollBar* bar = vertical_->isVisible() ? vertical_ : horizontal_;
            QApplication::sendEvent(bar, event);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

void TScreenFit::layoutBars() {
    const int extent = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int w = window_->width();
    const int h = window_->height();
    // One pixel short is enough: the make-up keeps a blank edge at least that
    // wide, and a fractional scale may round the window's size down by one.
    bool across = w < design_.width() - 1;
    bool down = h < design_.height() - 1;
    if (across && !down)
        down = h - extent < design_.height();
    if (down && !across)
        across = w - extent < design_.width();
    const int viewW = w - (down ? extent : 0);
    const int viewH = h - (across ? extent : 0);

    horizontal_->setRange(0, across ? design_.width() - viewW : 0);
    horizontal_->setPageStep(std::max(1, viewW));
    horizontal_->setSingleStep(20);
    horizontal_->setGeometry(0, h - extent, viewW, extent);
    horizontal_->setVisible(across);
    vertical_->setRange(0, down ? design_.height() - viewH : 0);
    vertical_->setPageStep(std::max(1, viewH));
    vertical_->setSingleStep(20);
    vertical_->setGeometry(w - extent, 0, extent, viewH);
    vertical_->setVisible(down);
    horizontal_->raise();
    vertical_->raise();
    // The ranges may have shrunk the values (which scrolls, through
    // valueChanged); make sure the controls follow them either way.
    scrollTo(QPoint(horizontal_->value(), vertical_->value()));
}

void TScreenFit::scrollTo(QPoint offset) {
    const QPoint delta = offset - offset_;
    if (delta.isNull())
        return;
    offset_ = offset;
    for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == horizontal_ || child == vertical_ || child->isWindow())
            continue;
        child->move(child->pos() - delta);
    }
}

void TScreenFit::showControl(QWidget* control) {
    if (!vertical_->isVisible() && !horizontal_->isVisible())
        return;
    // The control's place in the make-up, unscrolled.
    const QRect place(control->mapTo(window_, QPoint()) + offset_, control->size());
    const int viewW = window_->width() - (vertical_->isVisible() ? vertical_->width() : 0);
    const int viewH = window_->height() - (horizontal_->isVisible() ? horizontal_->height() : 0);
    auto into = [](int now, int start, int length, int view) {
        if (start < now)
            return start;
        if (start + length > now + view)
            return start + length - view;
        return now;
    };
    horizontal_->setValue(into(offset_.x(), place.x(), place.width(), viewW));
    vertical_->setValue(into(offset_.y(), place.y(), place.height(), viewH));
}
