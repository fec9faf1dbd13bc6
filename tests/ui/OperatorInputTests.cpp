// What the operator's keys, wheel and assistive tools meet on the real
// window, and how its dialogs show: Return, Enter and Space on a focused
// button; the wheel over a list with and without the focus; the names a
// screen reader reads; message texts as plain text, the dialogs centred on
// the window's screen.

#include "UiTestSupport.h"

#include "ui/Dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

struct OperatorInput : ::testing::Test {
    void SetUp() override {
        uitest::showSettingsState(form);
        QApplication::setActiveWindow(&form);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->done(0);
        }
    }
    QMessageBox* openDialog() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
        }
        return nullptr;
    }
    TWinTovaldrinForm form;
};

TEST_F(OperatorInput, ReturnEnterAndSpacePressTheFocusedButton) {
    const struct {
        const char* button;
        Qt::Key key;
    } cases[] = {
        {"DefaultSettingButton", Qt::Key_Return},
        {"BkSettingButton", Qt::Key_Enter},
        {"UndoButton", Qt::Key_Space},
        {"ResetButton", Qt::Key_Return},
        {"FileButton", Qt::Key_Enter},
        {"NoSaveExit", Qt::Key_Return},
        {"ExitSaveButton", Qt::Key_Enter},
    };
    form.FileButton->setEnabled(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " key " + std::to_string(c.key));
        auto* button = qobject_cast<QPushButton*>(uitest::control(form, c.button));
        ASSERT_NE(button, nullptr);
        QSignalSpy clicked(button, &QPushButton::clicked);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        QTest::keyClick(QApplication::focusWidget(), c.key);
        EXPECT_EQ(clicked.count(), 1);
        TearDown(); // the question some buttons ask
    }
    // A key the buttons do not take presses nothing.
    QSignalSpy clicked(form.ResetButton, &QPushButton::clicked);
    form.ResetButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.ResetButton, Qt::Key_A);
    EXPECT_EQ(clicked.count(), 0);
}

// Two notches of the wheel over a list. A list without the focus keeps its
// entry; a click or Tab gives it the focus, and then the wheel moves it.
TEST_F(OperatorInput, TheWheelChangesOnlyAListThatHasTheFocus) {
    enum class Focus { None, Tab, Click };
    const struct {
        const char* list;
        Focus focus;
        bool changes;
    } cases[] = {
        {"AckDelay", Focus::None, false},    {"ComboBoxHandShake", Focus::None, false},
        {"ComBox", Focus::None, false},      {"AckDelay", Focus::Tab, true},
        {"ComboNbRing", Focus::Click, true}, {"ComBox", Focus::Click, true},
    };
    form.ComBox->addItems({"COM1", "COM3", "COM4", "COM7"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " focus " + std::to_string(int(c.focus)));
        auto* list = qobject_cast<QComboBox*>(uitest::control(form, c.list));
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->count(), 4);
        list->setCurrentIndex(1);
        form.NoSaveExit->setFocus(Qt::TabFocusReason);
        if (c.focus == Focus::Tab) {
            list->setFocus(Qt::TabFocusReason);
        } else if (c.focus == Focus::Click) {
            QTest::mouseClick(list, Qt::LeftButton);
            QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                              : static_cast<QWidget*>(list),
                            Qt::Key_Escape);
        }
        ASSERT_EQ(list->hasFocus(), c.focus != Focus::None);
        QSignalSpy activated(list, &QComboBox::activated);
        for (int notch = 0; notch < 2; ++notch) {
            const QPointF at = list->rect().center();
            QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &wheel);
        }
        if (c.changes) {
            EXPECT_EQ(list->currentIndex(), 3);
        } else {
            EXPECT_EQ(list->currentIndex(), 1);
            EXPECT_EQ(activated.count(), 0) << "the port selector switched receivers";
        }
        EXPECT_EQ(list->hasFocus(), c.focus != Focus::None) << "the wheel took the focus";
    }
}

QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString("(no interface)");
}

// The names of the controls that the label in the "labelled by" relation
// gives (how a list is named on Linux, where a list's own name is its entry).
QStringList labelledBy(QWidget* w) {
    QStringList names;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a)
        return names;
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        names << other->text(QAccessible::Name);
    return names;
}

TEST_F(OperatorInput, AssistiveToolsReadEachControlByItsOwnName) {
    // Each list is named after its label, and the label is its "labelled by".
    const struct {
        const char* list;
        const char* name;
        const char* label;
    } lists[] = {
        {"ComBox", "Port", nullptr},
        {"ReceiverNumber", "Receiver number", "Receiver number:"},
        {"LineOneNumber", "Line 1 number", "Line 1 number:"},
        {"LineTwoNumber", "Line 2 number", "Line 2 number:"},
        {"ComboBoxHandShake", "Start handshake with", "Start handshake with"},
        {"ComboBoxListenIn", "Listen-in code", "Listen-in code"},
        {"AckDelay", "Acknowledge delay", "Acknowledge delay"},
        {"ComboNbRing", "Number of ring", "Number of ring"},
    };
    form.ComBox->addItem("COM3");
    for (const auto& c : lists) {
        SCOPED_TRACE(c.list);
        auto* list = qobject_cast<QComboBox*>(uitest::control(form, c.list));
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->count(), 0);
        EXPECT_EQ(list->accessibleName().toStdString(), c.name);
        if (c.label) {
            // Its frame labels it too.
            EXPECT_TRUE(labelledBy(list).contains(c.label))
                << labelledBy(list).join(" | ").toStdString();
        }
    }
    // The frames by their own captions, trimmed; the other controls by theirs.
    const struct {
        const char* control;
        const char* name;
    } others[] = {
        {"SetupBox", "Settings for Tovaldrin on port:"},
        {"GroupBoxPreset", "Presets"},
        {"ReceiverId", "Receiver ID"},
        {"CallerIdInfo", "Caller ID"},
        {"GroupBoxOption", "Receiver options"},
        {"GroupBoxMisc", "Misc"},
        {"GroupBoxPc", "Output To PC format"},
        {"GroupBoxFormat", "Formats settings"},
        {"CheckBoxYear", "Send year"},
        {"NoSaveExit", "Exit without saving"},
    };
    for (const auto& c : others) {
        QWidget* w = uitest::control(form, c.control);
        ASSERT_NE(w, nullptr) << c.control;
        EXPECT_EQ(accessibleName(w).trimmed().toStdString(), c.name) << c.control;
    }
}

// A text that holds markup is shown as it is, in messages and questions.
TEST_F(OperatorInput, MessagesShowTheirTextAsPlainText) {
    const QString text = "/tmp/<b>x</b>/Tovaldrin.cfg: <i>denied</i> & more";
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "message" : "question");
        if (kind == 0) {
            ShowMessage(&form, "WinTovaldrin", text, QMessageBox::Warning);
        } else {
            AskYesNo(&form, "Confirm", text, QMessageBox::Question, [](TAnswer) {});
        }
        QMessageBox* box = openDialog();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), text);
        TearDown();
    }
    // The standard error box of a handler too.
    form.Guard([] { throw std::runtime_error("port <u>COM1</u>"); });
    QMessageBox* box = openDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

// Wherever the window has been moved, the dialogs open in the middle of the
// screen that holds it.
TEST_F(OperatorInput, DialogsOpenCentredOnTheWindowsScreen) {
    const QScreen* screen = form.screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QPoint places[] = {area.topLeft(), area.topLeft() + QPoint(area.width() / 3, 40),
                             area.center()};
    for (const QPoint& at : places) {
        SCOPED_TRACE("window at " + std::to_string(at.x()) + "," + std::to_string(at.y()));
        form.move(at);
        for (int kind = 0; kind < 2; ++kind) {
            if (kind == 0) {
                ShowMessage(&form, "WinTovaldrin", "Some Tovaldrin Not Found",
                            QMessageBox::Information);
            } else {
                AskYesNo(&form, "Confirm", "Exit Without Saving", QMessageBox::Question,
                         [](TAnswer) {});
            }
            QMessageBox* box = openDialog();
            ASSERT_NE(box, nullptr);
            const QPoint off = box->frameGeometry().center() - area.center();
            EXPECT_LE(off.manhattanLength(), 4)
                << "dialog centre off the screen's by " << off.x() << "," << off.y();
            TearDown();
        }
    }
}

} // namespace
