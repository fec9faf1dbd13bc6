#pragma once
// Drive C: of the program, where the settings file and the firmware image
// live. On Windows it is C:\; elsewhere the folder
// $XDG_DATA_HOME/WinTovaldrin/drive_c (XDG_DATA_HOME defaulting to
// ~/.local/share), created when missing.

#include <filesystem>
#include <string>

// The program's data folder: $XDG_DATA_HOME/WinTovaldrin (not on Windows).
std::filesystem::path ProgramDataFolder();

// Drive C:. Creating a missing folder is tried; a failure shows up when a
// file in it is opened.
std::filesystem::path DriveCFolder();

// The path of a file in the root of drive C:.
std::filesystem::path DriveCPath(const std::string& name);

// A file of drive C: counts as read-only when no write permission bit is set,
// as the read-only attribute marks it on Windows; this holds even for root.
bool IsReadOnlyFile(const std::filesystem::path& path);
