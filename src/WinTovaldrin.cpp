// The program entry: initialise the application, create the one window, run
// until it closes.

#include "ui/WinTovaldrinUnit.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TWinTovaldrinForm WinTovaldrinForm;
    WinTovaldrinForm.show();
    return app.exec();
}
