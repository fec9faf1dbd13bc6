#pragma once
// COM names. On Windows "COM1" to "COM16" are the system's own names. On
// Linux the folder $XDG_DATA_HOME/WinTovaldrin/ports holds symbolic links
// COM1 to COM16, each to the device it stands for. A COM number, once given,
// is kept: the program never changes or removes a link.

#include <QString>
#include <QStringList>

#include <filesystem>

namespace ComNames {

// The links folder (Linux): "ports" in the program's data folder, the same
// folder that holds drive C:, named by the file system's own bytes.
std::filesystem::path LinksFolderPath();
// The same, for showing (a name that is not UTF-8 shows with stand-ins).
QString LinksFolder();

// The device to open for a COM name: on Linux the device the link leads to
// (the link itself when it leads nowhere), on Windows the name.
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
