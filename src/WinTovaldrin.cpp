// The program entry: initialise the application, create the one window, run
// until it closes.

#include "ui/WinTovaldrinUnit.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Ties the window to its desktop entry (taskbar icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.wintovaldrin.WinTovaldrin"));
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/%1x%1/io.github.wintovaldrin.WinTovaldrin.png").arg(size));
    QApplication::setWindowIcon(icon);
    TWinTovaldrinForm WinTovaldrinForm;
    WinTovaldrinForm.show();
    return app.exec();
}
