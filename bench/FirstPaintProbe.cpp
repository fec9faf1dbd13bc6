// Preloaded (LD_PRELOAD) into a program the start-up benchmark runs, so that
// WinTovaldrin and the reference window are timed at the same point without
// a line of their own: the first paint of any widget after show().
//
// Prints "paint_ns T" at the first paint, and, when BENCH_PAINT_OF names a
// widget, "page_ns T" at the first paint of that widget or one inside it.
// T is the monotonic clock (CLOCK_MONOTONIC, as std::chrono::steady_clock) in
// nanoseconds, so that the benchmark can subtract the time it started the
// process.

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class PaintProbe : public QObject {
public:
    explicit PaintProbe(QObject* parent) : QObject(parent) {
        if (const char* name = std::getenv("BENCH_PAINT_OF"))
            pageName_ = QString::fromLocal8Bit(name);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const long long t = nowNs();
            if (!painted_) {
                painted_ = true;
                std::printf("paint_ns %lld\n", t);
                std::fflush(stdout);
            }
            if (!pageDone_ && !pageName_.isEmpty()) {
                for (QObject* o = watched; o; o = o->parent()) {
                    if (o->objectName() == pageName_) {
                        pageDone_ = true;
                        std::printf("page_ns %lld\n", t);
                        std::fflush(stdout);
                        break;
                    }
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString pageName_;
    bool painted_ = false;
    bool pageDone_ = false;
};

void installProbe() {
    QCoreApplication::instance()->installEventFilter(new PaintProbe(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
