/*
 * Builds the window's message boxes and hands their outcome to a callback. Both helper functions
 * create the dialog on the heap, open it without blocking and call back from its finished signal;
 * the dialog then deletes itself. The question box keeps its outcome in answer_, which the
 * callback reads.
 */
#include "ui/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

// The base gets an empty text so that the format is already plain when the text arrives; otherwise
// it would first be taken under the default format, which guesses rich text from the content.
TMessageDialog::TMessageDialog(QMessageBox::Icon icon, const QString& caption, const QString& text,
                               QMessageBox::StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, caption, QString(), buttons, parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

void TMessageDialog::showEvent(QShowEvent* event) {
    // The box has its size now, and is not yet on the screen: the position
    // set here is the one it opens at.
    QMessageBox::showEvent(event);
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = owner ? owner->screen() : this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A window's position is that of its frame: centre the frame.
    QRect box(QPoint(), frameGeometry().size());
    // On an area of 1920 by 1040 at the origin, a frame of 400 by 200 opens at 760, 420.
    box.moveCenter(area.center());
    move(box.topLeft());
}

TAskDialog::TAskDialog(QWidget* parent, const QString& caption, const QString& text,
                       QMessageBox::Icon icon)
    : TMessageDialog(icon, caption, text, QMessageBox::NoButton, parent) {
    setObjectName("AskDialog");
    QPushButton* yes = addButton(tr("&Yes"), QMessageBox::YesRole);
    QPushButton* no = addButton(tr("&No"), QMessageBox::NoRole);
    yes->setObjectName("YesButton");
    no->setObjectName("NoButton");
    setDefaultButton(yes);
    setEscapeButton(no);
    // Closed doubles as "nothing chosen yet": a click counts only while no other answer is
    // recorded.
    connect(this, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton* b) {
        if (answer_ == TAnswer::Closed)
            answer_ = b == yes ? TAnswer::Yes : TAnswer::No;
    });
}

void TAskDialog::keyPressEvent(QKeyEvent* event) {
    // Handled before the base class, which would click the escape button and so record No.
    if (event->key() == Qt::Key_Escape) {
        answer_ = TAnswer::Escape;
        done(QDialog::Rejected);
        return;
    }
    QMessageBox::keyPressEvent(event);
}

void TAskDialog::closeEvent(QCloseEvent* event) {
    // QMessageBox turns the close box into its escape button; keep it apart.
    answer_ = TAnswer::Closed;
    event->accept();
    done(QDialog::Rejected);
}

void AskYesNo(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon,
              std::function<void(TAnswer)> done) {
    auto* dialog = new TAskDialog(parent, caption, text, icon);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The deletion is deferred to the event loop, so the dialog can still be asked for its answer
    // here.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
        if (done)
            done(dialog->Answer());
    });
    dialog->open();
}

void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                 QMessageBox::Icon icon, std::function<void()> done) {
    auto* box = new TMessageDialog(icon, caption, text, QMessageBox::Ok, parent);
    box->setObjectName("MessageBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    // done may be empty, and calling an empty std::function throws.
    QObject::connect(box, &QDialog::finished, box, [done = std::move(done)](int) {
        if (done)
            done();
    });
    box->open();
}
