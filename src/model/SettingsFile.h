#pragma once
// The settings file Tovaldrin.cfg on drive C:: the 14400-byte image of the 48
// live slots, kept from one run to the next for Restore Last Setup.

#include "model/ReceiverSlot.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

inline constexpr const char* SettingsFileName = "Tovaldrin.cfg";

std::filesystem::path SettingsFilePath();

// Reads the first 14400 bytes of the file into saved. False when the file is
// missing, cannot be opened for reading and writing (read-only included) or is
// shorter; saved may then hold part of the file and must not be used.
bool ReadSettingsFile(TSlotTable& saved);

struct TSettingsWriteResult {
    bool Written = false;
    std::filesystem::path Path;
    std::string Error; // why the file was not written, for the operator
};

// Writes the image of live. The image goes to a temporary file in the same
// folder, reaches the disk and then replaces the old file, so a failed or
// interrupted save leaves the last saved setup as it was.
TSettingsWriteResult WriteSettingsFile(const TSlotTable& live);

// A seam for tests: called with the number of bytes written so far after each
// part of the image; returning false makes that write fail there.
void SetSettingsWriteSeam(std::function<bool(std::size_t written)> seam);
