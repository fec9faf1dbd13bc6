#pragma once
// COM names. On Windows "COM1" to "COM16" are the system's own names. On
// Linux the folder $XDG_DATA_HOME/WinTovaldrin/ports holds symbolic links
// COM1 to COM16, each to the device it stands for. A COM number, once given,
// is kept: the program never changes or removes a link.

#include <QString>
#include <QStringList>

namespace ComNames {

// The links folder (Linux).
QString LinksFolder();

// The device to open for a COM name: the link on Linux, the name on Windows.
QString DevicePath(const QString& comName);

// Gives every serial port that the system lists, and that no link reaches
// yet, a link at the lowest free number, by its /dev/serial/by-id path where
// it has one. Done by EnumeratePorts unless turned off.
void LinkNewSystemPorts();
// The same for the given devices, in their order.
void LinkNewPorts(const QStringList& devices);

// Automatic linking is on by default. Tests and the demo turn it off, so
// that nothing touches the machine's own serial ports; so does the
// environment variable WINTOVALDRIN_NO_AUTOLINK=1.
void SetAutoLinking(bool on);
bool AutoLinking();

// "COMn" for every link whose device exists, in COM order. Raises
// TComPortError when the folder cannot be read.
QStringList EnumeratePorts();

} // namespace ComNames
