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
// never waits for that work or for the file.
//
// The trace never touches the work. What FILE may be, and what is refused,
// is TTraceFile's (link/TraceFile.h). The queue is bounded: records that come
// while the writer is behind are dropped, and a line where they were says
// how many. A failed write (a reader gone, a full disk) ends the trace with
// one line on standard error. The file grows to WINTOVALDRIN_TRACE_LIMIT
// bytes at most (256 MiB unless set; K, M and G may follow the number), and
// a last line says so. Stop waits for the writer at most a second.
//
// What a byte is follows from the bytes themselves, as a receiver reads them:
// 0xF6 asks for the report, which begins at the marker 0x06; 0xF7 is followed
// by the 23-byte settings message, each byte released by an acknowledgement;
// 0xAA enters the loader, which answers "U" at 115200 baud, echoes each image
// byte and gets ACK or NAK.

#include <QByteArray>
#include <QString>

#include <string>

namespace WireTrace {

// Starts a trace into path, the name's bytes as given ("-": standard
// output). False, with the reason in *error, when the name is refused or the
// file cannot be opened, or WINTOVALDRIN_TRACE_LIMIT is not a size. A running
// trace is stopped first.
bool Start(const std::string& path, std::string* error = nullptr);
// WINTOVALDRIN_TRACE's bytes; empty when it is not set.
std::string EnvironmentPath();
// Starts the trace named by WINTOVALDRIN_TRACE, unless one runs already or
// the variable is empty; a name refused is told on standard error. The port
// layer calls it when a port is made, so the variable works for every
// program that uses the ports.
void StartFromEnvironment();
// Writes what is queued and closes the file, waiting for the writer at most
// a second. On the thread that runs the ports, as the hooks are.
void Stop();
bool Running();

// The hooks of the port layer; com is the COM number, 1 to 16.
void Opened(int com, const QString& device);
void OpenFailed(int com, const QString& reason);
void Closed(int com);
void Sent(int com, const QByteArray& bytes);
void Received(int com, const QByteArray& bytes);
void SpeedChanged(int com, int baud);

} // namespace WireTrace
