#pragma once
// One copy of the program per data folder, settled at start: before the wire
// trace starts, the settings file is read, a port is linked or opened.
// Copies on different data folders run side by side and share the ports by
// the devices' own locks.

namespace OneCopy {

// The exit status of a copy that found its data folder taken.
inline constexpr int AnotherCopyRuns = 3;

// Takes the data folder for the rest of the run and returns true. When
// another copy holds it: says so in one line on standard error and, where a
// display can be had, in a message box, and returns false; nothing is opened
// or written but the lock file. When the lock cannot be tried at all (the
// folder cannot be made, say): one line on standard error, and true, so that
// the program works as it would without the lock.
bool TakeDataFolder(int& argc, char** argv);

} // namespace OneCopy
