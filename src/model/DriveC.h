#pragma once
// Drive C: of the program, where the settings file and the firmware image
// live, and the program's data folder, which also holds the ports folder.
//
// The data folder is <data home>/WinTovaldrin. The data home is the folder
// given with SetDataHome (the --data option); otherwise, on Linux,
// $XDG_DATA_HOME when it is an absolute path (a relative one is ignored, as
// the base-directory rules say), else ~/.local/share. It is looked up once,
// from the environment's bytes as they are, so that drive C: and the ports
// folder are always in the same place, whatever encoding the name has.
//
// Drive C: is <data folder>/drive_c, created when missing. On Windows it is
// C:\ itself unless a data home was set.

#include <filesystem>
#include <string>

// The data home from the values of XDG_DATA_HOME and HOME (each may be null):
// XDG_DATA_HOME when it is absolute, else HOME/.local/share when HOME is
// absolute, else the user's home folder from the password database.
std::filesystem::path DataHomeFrom(const char* xdgDataHome, const char* home);

// Sets the data home for the rest of the run; a relative folder is taken
// from the current folder. An empty path makes the next lookup read the
// environment again.
void SetDataHome(const std::filesystem::path& folder);

// The program's data folder: <data home>/WinTovaldrin.
std::filesystem::path ProgramDataFolder();

// Drive C:. Creating a missing folder is tried; a failure shows up when a
// file in it is opened.
std::filesystem::path DriveCFolder();

// The path of a file in the root of drive C:.
std::filesystem::path DriveCPath(const std::string& name);

// A file of drive C: counts as read-only when it carries the read-only
// attribute (Windows) or no write permission bit is set (elsewhere); this
// holds even for root.
bool IsReadOnlyFile(const std::filesystem::path& path);
