#pragma once
// What the window's tests and the benchmarks share on the Qt side: the
// session a test process sets up before its QApplication, waits that run the
// event loop, and the window's dialogs found and answered as an operator
// would.

#include "ScratchHome.h"
#include "ui/Dialogs.h"

#include <QMessageBox>
#include <QString>

#include <functional>

// The runtime folder inside the scratch home (XDG_RUNTIME_DIR, for the port
// locks), and no automatic linking of the machine's own serial ports.
void PrepareSession(const ScratchHome& home);

// Runs the event loop until pred holds, testing it every pollMs; false after
// timeoutMs.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000, int pollMs = 1);
// Runs the event loop for ms, for what must not happen meanwhile.
void RunFor(int ms);
// Runs the event loop for ms and returns the share of the wall time this
// process spent on the processor meanwhile: near 0 when idle, 1 or more
// when a loop spins.
double ProcessorShare(int ms);

// The dialog the window has open now, or nullptr.
QMessageBox* OpenDialog();
// Waits until a dialog is open; nullptr after timeoutMs.
QMessageBox* WaitForDialog(int timeoutMs = 5000);
// Waits until a dialog with this text is open; nullptr after timeoutMs.
QMessageBox* WaitForDialog(const QString& text, int timeoutMs);
// Answers the open dialog: Yes or No by its button, Escape by the key, Closed
// by its close box. A plain message is answered by its OK button.
void AnswerDialog(QMessageBox* dialog, TAnswer answer);
