#pragma once
// The list that `WinTovaldrin --ports` prints: COM1 to COM16 with the link's
// target, the device it resolves to, that device's /dev/serial/by-id name and
// its state now. Finding the state opens the device for a moment, as a start
// does (nothing is sent), and closes it again.

#include <QList>
#include <QString>

struct TPortEntry {
    QString Com;    // "COM1"
    QString Target; // what the link names; empty: no link
    QString Device; // the device it resolves to; empty: none
    QString ById;   // the device's name in /dev/serial/by-id; empty: none
    QString State;  // "free", "busy ...", "permission denied ...", "missing", "not linked"
};

namespace PortList {

// The state of one device path, as an open by the program would find it.
QString DeviceState(const QString& device);

// COM1 to COM16 from the links folder, in order.
QList<TPortEntry> Read();

// The entries as an aligned table with a heading line.
QString Format(const QList<TPortEntry>& entries);

} // namespace PortList
