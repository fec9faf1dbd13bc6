#pragma once
// Drives the window as an operator would: simulated receivers linked where
// the program looks for its COM ports, a real window on the offscreen
// platform, and answers to its dialogs.

#include "QtSupport.h"
#include "ScratchHome.h"
#include "TovaldrinSim.h"
#include "ui/WinTovaldrinUnit.h"

#include <QMessageBox>
#include <QTest>

#include <functional>
#include <memory>

// Waits for the next dialog, checks its text and answers it.
void ExpectDialog(const QString& text, TAnswer answer = TAnswer::Yes, int timeoutMs = 5000);

// Whether receiver comes to hold n complete settings messages, and no more,
// within timeoutMs. The window has written a message's last byte when it
// closes or tells the operator; the receiver reads it in its own time.
bool ReceivesMessages(const tovaldrin_sim::SimReceiver& receiver, std::size_t n,
                      int timeoutMs = 5000);

class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();

    tovaldrin_sim::SimBank& bank() { return *bank_; }
    tovaldrin_sim::SimReceiver& sim(int com) { return bank_->receiver(com); }
    tovaldrin_sim::SimReceiver& add(int com, tovaldrin_sim::ReceiverConfig config = {}) {
        return bank_->add(com, std::move(config));
    }
    // A receiver at the far end of a real line, COMn linked to its near end.
    tovaldrin_sim::SimReceiver& add(int com, tovaldrin_sim::WiredLine line,
                                    tovaldrin_sim::ReceiverConfig config = {}) {
        return bank_->add(com, std::move(line), std::move(config));
    }

    // Creates and shows the window; FormCreate runs inside.
    TWinTovaldrinForm& open();
    TWinTovaldrinForm& window() { return *window_; }
    // Destroys the window, as the program's end does (its ports closed).
    void destroyWindow() { window_.reset(); }
    bool windowOpen() const { return window_ && window_->isVisible(); }

    // Waits until n receivers have been taken up.
    bool waitFound(int n, int timeoutMs = 5000);

    template <class T> T* find(const char* name) { return window_->findChild<T*>(name); }

private:
    std::unique_ptr<tovaldrin_sim::SimBank> bank_;
    std::unique_ptr<TWinTovaldrinForm> window_;
};
