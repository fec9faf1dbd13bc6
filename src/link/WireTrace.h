#pragma once
// The wire trace: one line per chunk read and per write on a COM port, with
// the time since the trace began, the COM name, the direction, the bytes in
// hexadecimal and what they are in the receivers' protocol, and a line per
// open, failed open (with its reason), speed change and close.
//
// Started by `WinTovaldrin --trace FILE` or by WINTOVALDRIN_TRACE=FILE. The
// port layer calls the hooks below on its byte path; with no trace running
// each is one test of a flag. With a trace running a hook only queues the
// bytes with the time; a thread of the trace's own makes the lines and
// writes them every 100 ms, and at Stop (also at exit), so the byte path
// never waits for that work.
//
// What a byte is follows from the bytes themselves, as a receiver reads them:
// 0xF6 asks for the report, which begins at the marker 0x06; 0xF7 is followed
// by the 23-byte settings message, each byte released by an acknowledgement;
// 0xAA enters the loader, which answers "U" at 115200 baud, echoes each image
// byte and gets ACK or NAK.

#include <QByteArray>
#include <QString>

namespace WireTrace {

// Starts a trace into path (created or emptied). False, with the reason in
// *error, when the file cannot be written. A running trace is stopped first.
bool Start(const QString& path, QString* error = nullptr);
// Starts the trace named by WINTOVALDRIN_TRACE, unless one runs already or
// the variable is empty. The port layer calls it when a port is made, so the
// variable works for every program that uses the ports.
void StartFromEnvironment();
// Writes what is queued and closes the file. On the thread that runs the
// ports, as the hooks are.
void Stop();
bool Running();
// Writes what is queued now.
void Flush();

// The hooks of the port layer; com is the COM number, 1 to 16.
void Opened(int com, const QString& device);
void OpenFailed(int com, const QString& reason);
void Closed(int com);
void Sent(int com, const QByteArray& bytes);
void Received(int com, const QByteArray& bytes);
void SpeedChanged(int com, int baud);

} // namespace WireTrace
