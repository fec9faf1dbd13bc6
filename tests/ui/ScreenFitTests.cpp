// The window on screens of every size the desktop's scaling makes: it never
// opens larger than the screen's available area, and every control can still
// be reached, by the scroll bars or by Tab. Each screen is a process of its
// own (the screen and the scale are fixed when the application starts): the
// test runs this test program again on Qt's offscreen platform with a screen
// of that size and QT_SCALE_FACTOR.

#include "UiTestSupport.h"

#include "ScratchHome.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

constexpr const char* ChildMark = "TOVALDRIN_SCREEN_FIT_CHILD";

// Runs in the child, on the screen it was given.
TEST(ScreenFitChild, OnThisScreen) {
    if (!std::getenv(ChildMark))
        GTEST_SKIP() << "runs only as the child of ScreenFit.*";
    TWinTovaldrinForm form;
    uitest::showSettingsState(form);
    QApplication::processEvents();
    const QRect area = form.screen()->availableGeometry();
    SCOPED_TRACE("available " + std::to_string(area.width()) + "x" + std::to_string(area.height()));
    EXPECT_TRUE(area.contains(form.frameGeometry()))
        << "the window is " << form.frameGeometry().width() << "x" << form.frameGeometry().height()
        << " at " << form.frameGeometry().x() << "," << form.frameGeometry().y();

    QScrollBar* across = form.ScreenFit->HorizontalBar();
    QScrollBar* down = form.ScreenFit->VerticalBar();
    const bool roomEnough = area.width() >= 570 + 40 && area.height() >= 516 + 60;
    if (roomEnough) {
        EXPECT_EQ(form.size(), QSize(570, 516));
        EXPECT_FALSE(across->isVisible());
        EXPECT_FALSE(down->isVisible());
        return;
    }
    const QRect view(0, 0, form.width() - (down->isVisible() ? down->width() : 0),
                     form.height() - (across->isVisible() ? across->height() : 0));

    // Every control that is not a frame: scrolled to, it is wholly in view,
    // and what lies at its centre is the control itself (no scroll bar over it).
    int reached = 0;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->objectName().isEmpty() || qobject_cast<QGroupBox*>(w) ||
            qobject_cast<QScrollBar*>(w) || w->isWindow())
            continue;
        const QPoint design = w->mapTo(&form, QPoint()) + form.ScreenFit->Offset();
        across->setValue(design.x());
        down->setValue(design.y());
        const QRect now(w->mapTo(&form, QPoint()), w->size());
        EXPECT_TRUE(view.contains(now))
            << w->objectName().toStdString() << " cannot be brought into view";
        QWidget* top = form.childAt(now.center());
        EXPECT_TRUE(top == w || w->isAncestorOf(top))
            << w->objectName().toStdString() << " is covered";
        ++reached;
    }
    EXPECT_GE(reached, 30) << "the controls were not found";

    // The wheel over the window, where no control takes it, scrolls it.
    across->setValue(0);
    down->setValue(0);
    QScrollBar* wheeled = down->isVisible() ? down : across;
    const QPointF at(5, 5);
    QWheelEvent wheel(at, form.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&form, &wheel);
    EXPECT_GT(wheeled->value(), 0) << "the wheel did not scroll the window";

    // Tab to a control out of view scrolls it into view: the last button,
    // then the first of the page again.
    across->setValue(across->maximum());
    down->setValue(down->maximum());
    for (QWidget* w :
         {static_cast<QWidget*>(form.DefaultSettingButton), static_cast<QWidget*>(form.NoSaveExit),
          static_cast<QWidget*>(form.UndoButton)}) {
        w->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(view.contains(QRect(w->mapTo(&form, QPoint()), w->size())))
            << w->objectName().toStdString() << " stays out of view";
    }
}

TEST(ScreenFit, TheWindowFitsEveryScreenAndEveryControlCanBeReached) {
    const struct {
        int width, height;
        const char* scale;
    } screens[] = {
        {1024, 768, "1"}, {1024, 768, "1.5"}, {1024, 768, "2"},
        {1280, 800, "1"}, {1280, 800, "1.5"}, {1280, 800, "2"},
    };
    const char* self = "/proc/self/exe";
    for (const auto& s : screens) {
        const std::string name =
            std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + s.scale;
        SCOPED_TRACE(name);
        const auto config = ScratchDataHome() / ("screen-" + std::to_string(s.width) + ".json");
        std::ofstream(config)
            << "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": " << s.width
            << ", \"height\": " << s.height
            << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(ChildMark, "1");
        env.insert("QT_QPA_PLATFORM",
                   QString::fromStdString("offscreen:configfile=" + config.string()));
        env.insert("QT_SCALE_FACTOR", s.scale);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QFile::symLinkTarget(self), {"--gtest_filter=ScreenFitChild.OnThisScreen"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

} // namespace
