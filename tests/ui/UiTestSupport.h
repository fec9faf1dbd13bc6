#pragma once
// Helpers for driving the window through its named controls, as an operator
// would, and for checking what a control shows.

#include "ui/WinTovaldrinUnit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {

inline QWidget* control(const TWinTovaldrinForm& form, const std::string& name) {
    return form.findChild<QWidget*>(QString::fromStdString(name));
}

// What one control shows, written as in the behaviour's tables:
// - a button (check box, radio button): words among "checked", "unchecked",
//   "enabled", "disabled"; a word left out is not checked;
// - a list: the text of the chosen entry, or "-" for nothing chosen.
struct Shows {
    std::string control;
    std::string state;
};

inline void expectShows(const TWinTovaldrinForm& form, const Shows& expected) {
    SCOPED_TRACE(expected.control + " shows \"" + expected.state + "\"");
    QWidget* widget = control(form, expected.control);
    ASSERT_NE(widget, nullptr) << "no control named " << expected.control;
    if (auto* list = qobject_cast<QComboBox*>(widget)) {
        if (expected.state == "-")
            EXPECT_EQ(list->currentIndex(), -1) << "chosen: " << list->currentText().toStdString();
        else
            EXPECT_EQ(list->currentText().toStdString(), expected.state);
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(widget);
    ASSERT_NE(button, nullptr) << expected.control << " is neither a list nor a button";
    const QStringList words = QString::fromStdString(expected.state).split(' ', Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (word == "checked")
            EXPECT_TRUE(button->isChecked());
        else if (word == "unchecked")
            EXPECT_FALSE(button->isChecked());
        else if (word == "enabled")
            EXPECT_TRUE(button->isEnabled());
        else if (word == "disabled")
            EXPECT_FALSE(button->isEnabled());
        else
            ADD_FAILURE() << "unknown state word " << word.toStdString();
    }
}

inline void expectShowsAll(const TWinTovaldrinForm& form, const std::vector<Shows>& all) {
    for (const Shows& s : all)
        expectShows(form, s);
}

// Clicks a button with the mouse, on its indicator or near its left edge
// where the caption begins, as an operator would. A disabled button ignores
// the click, as on screen.
inline void operatorClick(const TWinTovaldrinForm& form, const std::string& name) {
    auto* button = qobject_cast<QAbstractButton*>(control(form, name));
    ASSERT_NE(button, nullptr) << "no button named " << name;
    ASSERT_TRUE(button->isVisible()) << name << " is not on screen";
    const int h = button->height();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(h / 2 + 2, h / 2));
}

// Puts the window in the settings state, as the first take-up does, so that
// the page is on screen and takes clicks.
inline void showSettingsState(TWinTovaldrinForm& form) {
    form.LoadingLabel->hide();
    form.SetupBox->show();
    form.ComBox->show();
    form.ExitSaveButton->show();
    form.show();
}

} // namespace uitest
