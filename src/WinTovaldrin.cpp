// The program entry: initialise the application, create the one window, run
// until it closes.

#include "ui/EndSignals.h"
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
    // SIGTERM, SIGINT and SIGHUP end the program as the window decides: after
    // the work under way, through the window's own close. Taken from before
    // the window's creation, so that none ends the program in its middle.
    TEndSignals endSignals;
    TWinTovaldrinForm WinTovaldrinForm;
    WinTovaldrinForm.TakeEndSignals(&endSignals);
    WinTovaldrinForm.show();
    return app.exec();
}
