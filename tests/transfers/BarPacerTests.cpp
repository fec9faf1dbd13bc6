// The progress bar during a transfer: its value is exact at every step, its
// repaints are held and come once a burst of steps is over, with the last
// value. A real bar in a shown window on the offscreen platform; the paints
// are counted as the bar receives them.

#include "ui/BarPacer.h"

#include "WindowDriver.h"

#include <QEvent>
#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The bar's value at each paint it receives.
struct PaintLog : QObject {
    QProgressBar* bar;
    std::vector<int> painted;
    explicit PaintLog(QProgressBar* b) : bar(b) { bar->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == bar && event->type() == QEvent::Paint)
            painted.push_back(bar->value());
        return false;
    }
};

// Steps too small to move the bar (a 1 KiB image on the bar's 0 to 65535) are
// set as they come: nothing is held, nothing painted.
TEST(BarPacer, StepsThatMoveNoPixelHoldNothing) {
    QWidget window;
    window.resize(570, 516);
    auto* bar = new QProgressBar(&window);
    bar->setGeometry(112, 260, 335, 16);
    bar->setTextVisible(false);
    bar->setRange(0, 65535);
    bar->setValue(0);
    window.show();
    RunFor(50);
    TBarPacer pacer(bar, 5, &window);
    PaintLog log(bar);
    for (int v = 1; v <= 150; ++v) {
        pacer.SetValue(v);
        ASSERT_TRUE(bar->updatesEnabled()) << v;
    }
    RunFor(30);
    EXPECT_TRUE(log.painted.empty());
    EXPECT_EQ(bar->value(), 150);
    // A step that does move it is held and painted as the others.
    pacer.SetValue(400);
    EXPECT_FALSE(bar->updatesEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !log.painted.empty() && log.painted.back() == 400; }, 2000));
}

TEST(BarPacer, ABurstOfStepsIsPaintedAfterwardsWithItsLastValue) {
    struct Case {
        const char* name;
        bool paced;
        bool flush;            // Flush() right after the burst
        bool paintsInTheBurst; // setValue() repaints at once
    } cases[] = {
        {"the bar alone repaints at every step", false, false, true},
        {"paced", true, false, false},
        {"paced and flushed", true, true, false},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(570, 516);
        auto* bar = new QProgressBar(&window);
        bar->setGeometry(112, 260, 335, 16);
        bar->setRange(0, 16);
        bar->setValue(0);
        window.show();
        RunFor(50);
        TBarPacer pacer(bar, 5, &window);
        PaintLog log(bar);
        std::vector<int> values;
        QObject::connect(bar, &QProgressBar::valueChanged, &window,
                         [&](int v) { values.push_back(v); });

        for (int v = 1; v <= 16; ++v) {
            if (c.paced)
                pacer.SetValue(v);
            else
                bar->setValue(v);
        }
        const std::size_t paintedInBurst = log.painted.size();
        if (c.flush)
            pacer.Flush();

        EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}))
            << c.name << ": the value is exact at every step";
        EXPECT_EQ(paintedInBurst > 0, c.paintsInTheBurst) << c.name;
        ASSERT_TRUE(
            WaitUntil([&] { return !log.painted.empty() && log.painted.back() == 16; }, 2000))
            << c.name << ": the last value is painted";
        EXPECT_EQ(bar->value(), 16) << c.name;
        EXPECT_TRUE(bar->updatesEnabled()) << c.name << ": nothing is left held";
    }
}

} // namespace
