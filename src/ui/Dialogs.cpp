#include "ui/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

TAskDialog::TAskDialog(QWidget* parent, const QString& caption, const QString& text,
                       QMessageBox::Icon icon)
    : QMessageBox(icon, caption, text, QMessageBox::NoButton, parent) {
    setObjectName("AskDialog");
    QPushButton* yes = addButton(tr("&Yes"), QMessageBox::YesRole);
    QPushButton* no = addButton(tr("&No"), QMessageBox::NoRole);
    yes->setObjectName("YesButton");
    no->setObjectName("NoButton");
    setDefaultButton(yes);
    setEscapeButton(no);
    connect(this, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton* b) {
        if (answer_ == TAnswer::Closed)
            answer_ = b == yes ? TAnswer::Yes : TAnswer::No;
    });
}

void TAskDialog::keyPressEvent(QKeyEvent* event) {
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
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
        if (done)
            done(dialog->Answer());
    });
    dialog->open();
}

void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                 QMessageBox::Icon icon, std::function<void()> done) {
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
    box->setObjectName("MessageBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box, [done = std::move(done)](int) {
        if (done)
            done();
    });
    box->open();
}
