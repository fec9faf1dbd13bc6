// The timer rules the window relies on, the error box that ends a failed
// handler while the window goes on, and the transfers' event queue.

#include "WindowDriver.h"

#include "ui/EventQueue.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// An event fed while one is handled (from inside its handler) is handled
// after it, never inside it; an event queued to follow comes next. An
// exception drops what is queued, and the queue takes events again.
TEST(EventQueue, AnEventFedWhileOneIsHandledWaitsForIt) {
    TEventQueue<int> queue;
    std::string log;
    const auto handle = [&](int ev) {
        log += "(" + std::to_string(ev);
        if (ev == 1) {
            queue.Run(2, [&](int) { log += "nested"; });
            queue.Then(3);
        }
        if (ev == 4)
            throw std::runtime_error("handler failed");
        log += ")";
    };
    queue.Run(1, handle);
    EXPECT_EQ(log, "(1)(2)(3)");
    log.clear();
    queue.Then(5); // nothing runs: queued for the next Run
    EXPECT_THROW(queue.Run(4, handle), std::runtime_error);
    EXPECT_EQ(log, "(5)(4");
    log.clear();
    queue.Run(6, handle);
    EXPECT_EQ(log, "(6)") << "the queue is free again, and empty";
}

TEST(Timer, EnablingKeepsThePeriodAndANewIntervalRestartsIt) {
    TTimer timer("t", 10000, false, nullptr);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    EXPECT_EQ(timer.RemainingTime(), -1);
    timer.SetEnabled(true);
    QTest::qWait(300);
    timer.SetEnabled(true); // already running: the period goes on
    EXPECT_LT(timer.RemainingTime(), 9800);
    timer.SetInterval(10000); // running: a new period begins
    EXPECT_GT(timer.RemainingTime(), 9800);
    timer.SetEnabled(false);
    timer.SetInterval(20); // stopped: stays stopped
    EXPECT_FALSE(timer.Enabled());
    timer.SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return fired > 0; }, 2000));
    EXPECT_EQ(timer.Interval(), 20);
}

TEST(Timer, TheWindowsTimersAtCreation) {
    tovaldrin_sim::SimBank bank(ScratchDataHome());
    TWinTovaldrinForm w;
    struct Case {
        TTimer* timer;
        int interval;
        bool enabled;
    } cases[] = {
        {w.NoTvFoundTimer, 5000, true},
        {w.ExitTimer, 10000, false},
        {w.WaitFirmWareUpDateTime, 100, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.timer->Interval(), c.interval) << c.timer->objectName().toStdString();
        EXPECT_EQ(c.timer->Enabled(), c.enabled) << c.timer->objectName().toStdString();
    }
}

struct Guarded : ::testing::Test, WindowFixture {};

TEST_F(Guarded, AFailedResetIsShownAndTheWindowGoesOn) {
    add(2);
    TWinTovaldrinForm& w = open();
    ASSERT_TRUE(waitFound(1));
    sim(2).unplug();
    QMessageBox* box = nullptr;
    // The port notices the vanished device once it tries.
    ASSERT_TRUE(WaitUntil(
        [&] {
            w.ResetButton->click();
            return (box = WaitForDialog(200)) != nullptr;
        },
        5000));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->text().startsWith("COM2")) << box->text().toStdString();
    AnswerDialog(box, TAnswer::Yes);
    EXPECT_FALSE(w.SetupBox->isHidden());
    w.BkSettingButton->click();
    EXPECT_TRUE(w.RadioButtonRad6500->isChecked()) << "the next command works";
}

TEST_F(Guarded, AnErrorInAnyHandlerEndsOnlyThatHandler) {
    TWinTovaldrinForm& w = open();
    bool after = false;
    w.Guard([&] {
        throw std::runtime_error("something broke");
        after = true;
    });
    EXPECT_FALSE(after);
    ExpectDialog("something broke");
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.NoSaveExit->isHidden());
}

} // namespace
