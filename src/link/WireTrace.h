#pragma once
// The wire trace: one line per chunk read and per write on a COM port, with
// the time since the trace began, the COM name, the direction, the bytes in
// hexadecimal and what they are in the receivers' protocol, and a line per
// open, failed open (with its reason), speed change and close.
//
// Started by `WinTovaldrin --trace FILE` or by WINTOVALDRIN_TRACE=FILE. The
// port layer calls the hooks below on its byte path; with no trace running
// each is one test of a flag. With a trace running a hook only stores the
// bytes; the lines are made and written once the ports have been quiet for
// 100 ms (during a long exchange every 2 s at the latest, or when 65536
// records are stored), and at Stop (also at exit).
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
// Writes what is stored and closes the file.
void Stop();
bool Running();
// Writes what is stored now.
void Flush();

// The hooks of the port layer; com is the COM number, 1 to 16.
void Opened(int com, const QString& device);
void OpenFailed(int com, const QString& reason);
void Closed(int com);
void Sent(int com, const QByteArray& bytes);
void Received(int com, const QByteArray& bytes);
void SpeedChanged(int com, int baud);

} // namespace WireTrace
