#pragma once
// The system's own words for the last failed call, after what was being done:
// "write failed: No space left on device". errno on POSIX, GetLastError() on
// Windows; read at once, before anything else can change it.
// SystemErrorPosix.cpp and SystemErrorWin.cpp give the words.

#include <string>

std::string SystemErrorText(const char* what);

// The words alone: "No space left on device".
std::string SystemErrorMessage();
