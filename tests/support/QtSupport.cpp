/*
 * Waits in these helpers run a nested Qt event loop, so the window keeps working while the caller
 * blocks. WaitUntil is the base: RunFor gives it a condition that never holds, ProcessorShare
 * measures around RunFor, and both WaitForDialog forms poll OpenDialog through it. PrepareSession
 * changes the environment and so has to run before the QApplication is made.
 */
#include "QtSupport.h"

#include "link/ComNames.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

#include <time.h>

void PrepareSession(const ScratchHome& home) {
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directories(runtime);
    // Replaces the mode rather than adding to it, leaving 0700, which Qt expects of a runtime
    // folder.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ComNames::SetAutoLinking(false);
}

// An event loop of its own, checking every pollMs: the window and the
// receivers exchange bytes at their own pace, not held to a caller's steps.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs, int pollMs) {
    // A condition that already holds returns here without any event being processed.
    if (pred())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer deadline;
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(pollMs);
    deadline.start(timeoutMs);
    loop.exec();
    // Asked again after the loop, so a condition that comes true just at the deadline still
    // counts.
    return pred();
}

void RunFor(int ms) {
    WaitUntil([] { return false; }, ms, ms);
}

namespace {

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

// Processor time is summed over all threads: 50 ms used in 100 ms gives 0.5, two busy threads give
// about 2. Dividing by the measured time, not ms, allows for a late timer.
double ProcessorShare(int ms) {
    const double cpu = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunFor(ms);
    return (processCpuSeconds() - cpu) / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
}

QMessageBox* OpenDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QMessageBox* WaitForDialog(int timeoutMs) {
    WaitUntil([] { return OpenDialog() != nullptr; }, timeoutMs);
    return OpenDialog();
}

QMessageBox* WaitForDialog(const QString& text, int timeoutMs) {
    // Only the first visible box is compared, so another one found before it hides a match.
    const auto withText = [&]() -> QMessageBox* {
        QMessageBox* box = OpenDialog();
        return box && box->text() == text ? box : nullptr;
    };
    WaitUntil([&] { return withText() != nullptr; }, timeoutMs);
    return withText();
}

void AnswerDialog(QMessageBox* dialog, TAnswer answer) {
    switch (answer) {
    case TAnswer::Yes:
        // Tried in order: the button named YesButton, a standard OK button, then closing with
        // result 0.
        if (auto* yes = dialog->findChild<QPushButton*>("YesButton"))
            yes->click();
        else if (QAbstractButton* ok = dialog->button(QMessageBox::Ok))
            ok->click();
        else
            dialog->done(0);
        break;
    case TAnswer::No:
        dialog->findChild<QPushButton*>("NoButton")->click();
        break;
    case TAnswer::Escape: {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &press);
        break;
    }
    case TAnswer::Closed:
        dialog->close();
        break;
    }
    // Lets events queued by the answer run before the caller looks at the outcome.
    QApplication::processEvents();
}
