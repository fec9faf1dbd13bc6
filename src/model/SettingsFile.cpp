#include "model/SettingsFile.h"

#include "model/DriveC.h"
#include "model/SettingsFileBackend.h"
#include "util/SystemError.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::function<bool(std::size_t)>& writeSeam() {
    static std::function<bool(std::size_t)> seam;
    return seam;
}

} // namespace

void SetSettingsWriteSeam(std::function<bool(std::size_t)> seam) {
    writeSeam() = std::move(seam);
}

fs::path SettingsFilePath() {
    return DriveCPath(SettingsFileName);
}

bool ReadSettingsFile(TSlotTable& saved) {
    const fs::path path = SettingsFilePath();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || IsReadOnlyFile(path))
        return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.is_open())
        return false;
    file.read(reinterpret_cast<char*>(saved.image()),
              static_cast<std::streamsize>(TSlotTable::ImageSize));
    return static_cast<std::size_t>(file.gcount()) == TSlotTable::ImageSize;
}

namespace {

// The temporaries of a save are named "Tovaldrin.cfg.tmp-" and six letters or
// digits. A save holds its temporary from its creation to its rename (a lock
// on Linux, an open handle shared with nobody on Windows); a save that
// was killed before its rename leaves one behind, free.
const std::string& temporaryPrefix() {
    static const std::string prefix = std::string(SettingsFileName) + ".tmp-";
    return prefix;
}

bool isTemporaryName(const std::string& name) {
    const std::string& prefix = temporaryPrefix();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// Why a save may not replace target, whose status the platform's code read:
// empty when it may (also when there is no file yet).
std::string refusal(const fs::path& target, const fs::file_status& status) {
    if (!fs::exists(status))
        return {};
    if (!fs::is_regular_file(status))
        return "a folder or other non-file stands in its place";
    if (IsReadOnlyFile(target))
        return "the file is read-only";
    return {};
}

// Removes the temporaries that killed saves left in folder. One that a save
// in progress (of this or another copy of the program) holds is left alone,
// and so is anything of that name but a plain file of at most one image.
void removeAbandonedTemporaries(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isTemporaryName(it->path().filename().string()))
            SettingsFileBackend::RemoveIfAbandoned(it->path(), TSlotTable::ImageSize);
}

// Writes the image to out, asking the seam after each half.
bool writeImage(SettingsFileBackend::TOutput& out, const std::uint8_t* p, std::size_t n,
                std::string& error) {
    const std::size_t parts[2] = {n / 2, n - n / 2};
    std::size_t done = 0;
    for (std::size_t part : parts) {
        if (!SettingsFileBackend::Write(out, p + done, part)) {
            error = SystemErrorText("write failed");
            return false;
        }
        done += part;
        if (writeSeam() && !writeSeam()(done)) {
            error = "write failed: the disk did not take the whole file";
            return false;
        }
    }
    return true;
}

} // namespace

TSettingsWriteResult WriteSettingsFile(const TSlotTable& live) {
    namespace backend = SettingsFileBackend;
    TSettingsWriteResult result;
    result.Path = SettingsFilePath();
    const fs::path target = backend::SaveTarget(result.Path);
    result.Error = refusal(target, backend::StandingAt(target));
    if (!result.Error.empty())
        return result;

    removeAbandonedTemporaries(target.parent_path());
    backend::TOutput out;
    if (!backend::Create(target, temporaryPrefix(), out)) {
        result.Error = SystemErrorText("cannot create a file in the folder");
        return result;
    }
    // The system's words first, then the leftovers go.
    const auto fail = [&](std::string error) {
        backend::Abandon(out);
        result.Error = std::move(error);
        return result;
    };
    std::string error;
    if (!writeImage(out, live.image(), TSlotTable::ImageSize, error))
        return fail(error);
    if (!backend::Sync(out))
        return fail(SystemErrorText("the disk did not take the file"));
    if (!backend::Close(out))
        return fail(SystemErrorText("close failed"));
    if (!backend::PutInPlace(out, target))
        return fail(SystemErrorText("cannot replace the old file"));
    result.Written = true;
    return result;
}
