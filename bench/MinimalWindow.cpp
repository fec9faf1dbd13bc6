// The start-up reference: the least a Qt Widgets program does to show a
// window of WinTovaldrin's size, built with the same flags: 586 x 554 outside,
// that is the 570 x 516 client area WinTovaldrin sets.
//
// Once the window is shown it writes one byte, 0xF6, to the device named by
// BENCH_MARKER_DEVICE (a simulated receiver's pseudo-terminal, where the
// benchmark timestamps it as it does WinTovaldrin's first request). At its
// first paint it prints "paint_us N": microseconds from before the window's
// construction to that paint. It then runs until it is ended. With
// BENCH_MINIMAL_LABEL=1 the window holds one line of text, laid out before
// it is shown: the font set-up any window with text pays.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : clock_(clock) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            done_ = true;
            std::printf("paint_us %lld\n", static_cast<long long>(clock_.nsecsElapsed() / 1000));
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& clock_;
    bool done_ = false;
};

void writeMarker() {
    const char* device = std::getenv("BENCH_MARKER_DEVICE");
    if (!device || !*device)
        return;
    const int fd = ::open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    const unsigned char marker = 0xF6;
    [[maybe_unused]] const ssize_t n = ::write(fd, &marker, 1);
    ::close(fd);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QElapsedTimer clock;
    FirstPaint paint(clock);
    app.installEventFilter(&paint);
    clock.start();
    QWidget window;
    window.setWindowTitle("WinTovaldrin");
    window.resize(570, 516);
    if (const char* label = std::getenv("BENCH_MINIMAL_LABEL"); label && *label == '1') {
        auto* text = new QLabel("Receiver Number", &window);
        text->move(16, 16);
        text->adjustSize();
    }
    window.show();
    writeMarker();
    return app.exec();
}
