#pragma once
// What the settings save asks of the system, one file per platform
// (SettingsFilePosix.cpp, SettingsFileWin.cpp). SettingsFile.cpp keeps the
// rules: what is written, where, what may stand at the file's place, and the
// error texts. A call that fails leaves the system's error for
// SystemErrorText, so the caller reads it before anything else.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace SettingsFileBackend {

// The file a save writes: the settings file, or the file its symbolic link
// leads to.
std::filesystem::path SaveTarget(const std::filesystem::path& settingsFile);
// What stands at file now, for the checks before a save.
std::filesystem::file_status StandingAt(const std::filesystem::path& file);

// Removes path, a temporary that a killed save left behind, when no save
// holds it and it is a plain file of at most maxSize bytes.
void RemoveIfAbandoned(const std::filesystem::path& path, std::uintmax_t maxSize);

// Where a save writes the image before it takes the file's place: a new file
// beside it, held by this save from its creation until it is in place or
// abandoned.
struct TOutput {
    std::intptr_t Handle = -1; // open for writing until Close
    std::intptr_t Hold = -1;   // keeps the save's hold from Close to PutInPlace
    std::filesystem::path Temporary;
};
// Makes the output for file: a new file in its folder, named prefix and six
// letters or digits, with the read and write permissions of the file it is
// to replace.
bool Create(const std::filesystem::path& file, const std::string& prefix, TOutput& out);
// Writes all of [p, p+n).
bool Write(TOutput& out, const std::uint8_t* p, std::size_t n);
// Makes what was written reach the disk.
bool Sync(TOutput& out);
bool Close(TOutput& out);
// Puts the output in file's place in one step that reaches the disk, and
// lets the hold go.
bool PutInPlace(TOutput& out, const std::filesystem::path& file);
// Takes away what a failed save made, and lets go of it.
void Abandon(TOutput& out);

} // namespace SettingsFileBackend
