#pragma once
// What an operator does in the window, in the window's own controls: lists
// are chosen from with the mouse (a click on the list opens its drop-down, a
// click on the entry chooses it) or with the keys.

#include "ui/WinTovaldrinUnit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

// Opens a list's drop-down with a click on the list; true once it shows.
// The click is one the operator could make: nothing lies over the list there.
inline bool OpenDropDown(QComboBox* box) {
    QWidget* top = box->window();
    const QPoint centre = box->rect().center();
    QWidget* hit = top->childAt(box->mapTo(top, centre));
    EXPECT_TRUE(hit == box || box->isAncestorOf(hit))
        << box->objectName().toStdString() << " lies under "
        << (hit ? hit->objectName().toStdString() : std::string("nothing"));
    QTest::mouseClick(box, Qt::LeftButton, {}, centre);
    QElapsedTimer t;
    t.start();
    while (!box->view()->isVisible() && t.elapsed() < 5000)
        QTest::qWait(1);
    return box->view()->isVisible();
}

// Chooses entry index of a list with two clicks: one on the list, one on the
// entry in its drop-down.
inline void Choose(QComboBox* box, int index) {
    QElapsedTimer opened;
    opened.start();
    ASSERT_TRUE(OpenDropDown(box)) << box->objectName().toStdString() << ": no drop-down";
    // A drop-down takes no click within a double-click time of the click
    // that opened it (it would be that click's own release), nor would an
    // operator's hand be so quick.
    const int left = QApplication::doubleClickInterval() + 20 - static_cast<int>(opened.elapsed());
    if (left > 0)
        QTest::qWait(left);
    QAbstractItemView* view = box->view();
    const QModelIndex entry =
        view->model()->index(index, box->modelColumn(), box->rootModelIndex());
    ASSERT_TRUE(entry.isValid()) << box->objectName().toStdString() << ": no entry " << index;
    view->scrollTo(entry);
    // The middle of the entry's visible part: the drop-down may be narrower
    // than its entries.
    const QRect shown = view->visualRect(entry).intersected(view->viewport()->rect());
    ASSERT_FALSE(shown.isEmpty()) << box->objectName().toStdString() << ": entry " << index
                                  << " not shown";
    const QPoint at = shown.center();
    ASSERT_EQ(view->indexAt(at), entry);
    // The hand travels to the entry from across the drop-down: one that
    // opened under the pointer takes no click until the pointer has left
    // the spot where the list was clicked.
    const QRect inside = view->viewport()->rect().adjusted(1, 1, -1, -1);
    const QPoint clicked = view->viewport()->mapFromGlobal(box->mapToGlobal(box->rect().center()));
    QPoint from = inside.topLeft();
    for (const QPoint corner : {inside.topRight(), inside.bottomLeft(), inside.bottomRight()}) {
        if ((corner - clicked).manhattanLength() > (from - clicked).manhattanLength())
            from = corner;
    }
    QTest::mouseMove(view->viewport(), from);
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QElapsedTimer t;
    t.start();
    while (view->isVisible() && t.elapsed() < 5000)
        QTest::qWait(1);
    ASSERT_FALSE(view->isVisible())
        << box->objectName().toStdString() << ": the drop-down stays open ("
        << view->currentIndex().row() << " highlighted, clicked at " << at.x() << "," << at.y()
        << " of " << view->viewport()->width() << "x" << view->viewport()->height() << ")";
}

// Chooses the port selector's entry with this text.
inline void ChoosePort(TWinTovaldrinForm& w, const QString& com) {
    const int index = w.ComBox->findText(com);
    ASSERT_GE(index, 0) << com.toStdString() << " is not listed";
    Choose(w.ComBox, index);
}

// Presses a key on a list that has the keyboard focus, as the operator would.
inline void PressKey(QComboBox* box, Qt::Key key) {
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(box, key);
}
