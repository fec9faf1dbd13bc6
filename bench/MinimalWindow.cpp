// The start-up reference: the least a Qt Widgets program does to show a
// window of WinTovaldrin's size, built with the same flags: 586 x 554 outside,
// that is the 570 x 516 client area WinTovaldrin sets. With
// BENCH_MINIMAL_LABEL=1 the window holds one line of text, laid out before it
// is shown: the font set-up any window with text pays. The benchmark times
// it, as it does WinTovaldrin, to its first paint (bench/FirstPaintProbe.cpp).

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("WinTovaldrin");
    window.resize(570, 516);
    if (const char* label = std::getenv("BENCH_MINIMAL_LABEL"); label && *label == '1') {
        auto* text = new QLabel("Receiver Number", &window);
        text->move(16, 16);
        text->adjustSize();
    }
    window.show();
    return app.exec();
}
