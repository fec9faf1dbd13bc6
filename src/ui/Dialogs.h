#pragma once
// The window's dialogs. Each is window-modal and opened with open(), so no
// nested event loop runs inside a handler: the answer arrives in a callback.
// The serial ports and timers go on while a dialog is up.

#include <QMessageBox>

#include <functional>

class QWidget;

// How a Yes/No dialog ended. Escape and the close box are told apart, since
// some questions go on when closed but stop on Escape.
enum class TAnswer { Yes, No, Escape, Closed };

// A message box of the window: its text shown as plain text, whatever it
// holds (a path or a reason may hold '<'), and the box centred on the screen
// that holds its window, wherever the window has been moved.
class TMessageDialog : public QMessageBox {
    Q_OBJECT
public:
    TMessageDialog(QMessageBox::Icon icon, const QString& caption, const QString& text,
                   QMessageBox::StandardButtons buttons, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
};

class TAskDialog : public TMessageDialog {
    Q_OBJECT
public:
    TAskDialog(QWidget* parent, const QString& caption, const QString& text,
               QMessageBox::Icon icon);
    TAnswer Answer() const { return answer_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TAnswer answer_ = TAnswer::Closed;
};

// Opens a Yes/No question with Yes as the default button and No as the
// button of Escape; calls done with the way it ended.
void AskYesNo(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon,
              std::function<void(TAnswer)> done);

// Opens a message with one OK button; done runs once it is dismissed.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                 QMessageBox::Icon icon, std::function<void()> done = {});
