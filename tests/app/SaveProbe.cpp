// Preloaded (LD_PRELOAD) into WinTovaldrin by the tests that run the program
// itself through a save: once the port list holds TOVALDRIN_PROBE_SAVE_AT
// receivers, it clicks "Save settings and exit" and answers the question Yes,
// as an operator would. The program does the rest by itself: it sends every
// receiver its message and closes its window.

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace {

template <class T> T* named(const char* name) {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->objectName() == QLatin1String(name))
            return t;
    }
    return nullptr;
}

void installProbe() {
    const char* at = std::getenv("TOVALDRIN_PROBE_SAVE_AT");
    if (!at)
        return;
    const int found = std::atoi(at);
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, found, clicked = false]() mutable {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            timer->stop(); // --help, --ports: no window
            return;
        }
        if (!clicked) {
            auto* list = named<QComboBox>("ComBox");
            auto* save = named<QPushButton>("ExitSaveButton");
            if (list && save && list->count() >= found && save->isVisible() && save->isEnabled()) {
                save->click();
                clicked = true;
            }
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() == QLatin1String("AskDialog")) {
                if (auto* yes = w->findChild<QPushButton*>("YesButton")) {
                    yes->click();
                    timer->stop();
                }
            }
        }
    });
    timer->start(5);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
