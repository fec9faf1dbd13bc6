#include "WindowDriver.h"

#include <gtest/gtest.h>

void ExpectDialog(const QString& text, TAnswer answer, int timeoutMs) {
    QMessageBox* box = WaitForDialog(timeoutMs);
    ASSERT_NE(box, nullptr) << "no dialog \"" << text.toStdString() << "\"";
    EXPECT_EQ(box->text(), text);
    AnswerDialog(box, answer);
}

bool ReceivesMessages(const tovaldrin_sim::SimReceiver& receiver, std::size_t n, int timeoutMs) {
    WaitUntil([&] { return receiver.settingsMessages().size() >= n; }, timeoutMs);
    return receiver.settingsMessages().size() == n;
}

WindowFixture::WindowFixture()
    : bank_(std::make_unique<tovaldrin_sim::SimBank>(ScratchDataHome())) {}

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
