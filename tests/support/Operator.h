#pragma once
// What an operator does in the window, in the window's own controls.

#include "ui/WinTovaldrinUnit.h"

#include <QComboBox>

// Chooses entry index of a list, as a click in its drop-down would.
inline void Choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Chooses the port selector's entry with this text.
inline void ChoosePort(TWinTovaldrinForm& w, const QString& com) {
    Choose(w.ComBox, w.ComBox->findText(com));
}
