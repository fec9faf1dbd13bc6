#pragma once
// Keeps the window within the screen's available area. The window is made
// for a client area of a fixed size; where the screen (after the desktop's
// scaling) has less room, the window opens smaller, keeps its make-up, and
// scrolls: scroll bars along its right and bottom edges move every control,
// and the wheel over the window (a list without the focus included) and the
// focus moving to a control out of view scroll too. With room enough, no
// scroll bar shows and nothing moves.

#include <QObject>
#include <QPoint>
#include <QSize>

class QScrollBar;
class QWidget;

class TScreenFit : public QObject {
    Q_OBJECT
public:
    // Watches window, whose make-up takes design.
    TScreenFit(QWidget* window, QSize design);

    // Gives the window the designed size, or as much of it as the screen
    // holding it has room for, frame included, and centres the frame there.
    // Before the window is first shown, its frame is estimated.
    void FitToScreen();

    // How far the make-up is scrolled now.
    QPoint Offset() const { return offset_; }
    QScrollBar* HorizontalBar() const { return horizontal_; }
    QScrollBar* VerticalBar() const { return vertical_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutBars();
    void scrollTo(QPoint offset);
    void showControl(QWidget* control);

    QWidget* window_;
    QSize design_;
    QScrollBar* horizontal_;
    QScrollBar* vertical_;
    QPoint offset_;
    bool shown_ = false;
};
