#pragma once
// Paces the repaints of a progress bar during a transfer. QProgressBar
// repaints itself inside setValue() (150 to 300 us here), and that repaint
// would stand between an acknowledgement or an echo and the next byte. The
// pacer sets the value at once, so the bar's value and valueChanged() stay
// exact, but holds the repaint: the bar is painted at most once every gap
// milliseconds, and always with its last value, gap milliseconds after a
// change at the latest or at once by Flush(). A step too small to move the
// bar by a pixel, which the bar would not repaint for, is set as it is.

#include <QObject>
#include <QTimer>

class QProgressBar;

class TBarPacer : public QObject {
public:
    TBarPacer(QProgressBar* bar, int gapMs, QObject* parent);

    // The bar's value now; its repaint waits for the next paced one.
    void SetValue(int value);
    // Paints a held value now (before the bar is hidden or the window closes).
    void Flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();
    bool movesAPixel(int value) const;

    QProgressBar* bar_;
    QTimer timer_;
    int painted_; // the value the bar last painted
};
