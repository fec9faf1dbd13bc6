#include "WindowDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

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

void AnswerDialog(QMessageBox* dialog, TAnswer answer) {
    switch (answer) {
    case TAnswer::Yes:
        if (auto* yes = dialog->findChild<QPushButton*>("YesButton")) {
            yes->click();
        } else {
            dialog->button(QMessageBox::Ok)->click();
        }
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
    QApplication::processEvents();
}

void ExpectDialog(const QString& text, TAnswer answer, int timeoutMs) {
    QMessageBox* box = WaitForDialog(timeoutMs);
    ASSERT_NE(box, nullptr) << "no dialog \"" << text.toStdString() << "\"";
    EXPECT_EQ(box->text(), text);
    AnswerDialog(box, answer);
}

// An event loop of its own, checking every millisecond: the window and the
// receivers exchange bytes at their own pace, not held to a test's 10 ms steps.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    if (pred())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(1);
    deadline.start(timeoutMs);
    loop.exec();
    return pred();
}

void RunFor(int ms) {
    WaitUntil([] { return false; }, ms);
}

bool ReceivesMessages(const tovaldrin_sim::SimReceiver& receiver, std::size_t n, int timeoutMs) {
    WaitUntil([&] { return receiver.settingsMessages().size() >= n; }, timeoutMs);
    return receiver.settingsMessages().size() == n;
}

WindowFixture::WindowFixture() : bank_(std::make_unique<tovaldrin_sim::SimBank>(ScratchDataHome())) {}

WindowFixture::~WindowFixture() {
    // Answer any dialog left open, close the window, then stop the receivers.
    for (int i = 0; i < 5; ++i) {
        if (QMessageBox* box = OpenDialog())
            box->done(0);
    }
    window_.reset();
    // Stopping a receiver takes a last look at its line: a close that cut a
    // byte short is a fault of this test.
    bank_.reset();
    for (const std::string& fault : tovaldrin_sim::takeLineFaults())
        ADD_FAILURE() << "line fault: " << fault;
}

TWinTovaldrinForm& WindowFixture::open() {
    window_ = std::make_unique<TWinTovaldrinForm>();
    window_->show();
    return *window_;
}

bool WindowFixture::waitFound(int n, int timeoutMs) {
    return WaitUntil([&] { return window_->FoundCount >= n; }, timeoutMs);
}
