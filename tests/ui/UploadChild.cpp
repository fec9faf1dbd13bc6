// upload_child N: the program's window and its termination signals, as the
// program's entry sets them up, driven to "Save settings and exit" once N
// receivers have been taken up. It writes "saving" on its standard output
// when the upload has begun, and exits when the window closes. The signal
// tests send it their signal from outside.

#include "ui/EndSignals.h"
#include "ui/WinTovaldrinUnit.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 1;
    QApplication app(argc, argv);
    TEndSignals endSignals;
    TWinTovaldrinForm form;
    form.TakeEndSignals(&endSignals);
    form.show();

    QTimer step;
    bool asked = false;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (!asked && form.FoundCount >= wanted) {
            asked = true;
            form.ExitSaveButton->click();
            return;
        }
        if (!asked)
            return;
        for (QMessageBox* box : form.findChildren<QMessageBox*>()) {
            if (auto* yes = box->findChild<QPushButton*>("YesButton"); yes && box->isVisible()) {
                yes->click();
                step.stop();
                std::printf("saving\n");
                std::fflush(stdout);
                return;
            }
        }
    });
    step.start(1);
    return app.exec();
}
