// Preloaded (LD_PRELOAD) into WinTovaldrin by the tests of several copies at
// once, so that the real program, run as a child, has an operator: through
// the window's named controls, as a person would.
//
// Every message box that shows is printed on standard output ("box: TEXT",
// its informative text after a space)
// and answered: Yes where it asks, else OK. With OPERATOR_SAVE_AT=N, once the
// port selector holds N receivers, "Save settings and exit" is clicked
// ("save: N receivers").

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

template <typename T> T* named(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* w = top->findChild<T*>(QString::fromLatin1(name)))
            return w;
    }
    return nullptr;
}

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void answerBoxes() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (!box || !box->isVisible())
            continue;
        say("box: " + box->text() +
            (box->informativeText().isEmpty() ? QString() : " " + box->informativeText()));
        QAbstractButton* answer = box->findChild<QPushButton*>("YesButton");
        if (!answer)
            answer = box->button(QMessageBox::Yes);
        if (!answer)
            answer = box->button(QMessageBox::Ok);
        if (answer)
            answer->click();
        else
            box->done(0);
    }
}

void start() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return; // --ports and the like: no window, nobody to play
    const int saveAt = std::atoi(qgetenv("OPERATOR_SAVE_AT").constData());
    auto* timer = new QTimer(QCoreApplication::instance());
    auto saved = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [saveAt, saved] {
        answerBoxes();
        if (saveAt <= 0 || *saved)
            return;
        auto* ports = named<QComboBox>("ComBox");
        auto* save = named<QPushButton>("ExitSaveButton");
        if (ports && save && save->isVisible() && ports->count() >= saveAt) {
            *saved = true;
            say(QStringLiteral("save: %1 receivers").arg(ports->count()));
            save->click();
        }
    });
    timer->start(10);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
