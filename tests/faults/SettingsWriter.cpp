// settings_writer FIRST SECOND SEED [once]: writes the settings file of
// $XDG_DATA_HOME over and over, the image in FIRST, then the one in SECOND,
// then FIRST again, until it is killed; with "once" it writes FIRST once and
// exits. Between the two halves of each write it sleeps a random moment
// (SEED), so that a kill lands inside a write as often as between two.

#include "model/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <unistd.h>

namespace {

bool readImage(const char* path, TSlotTable& table) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() != TSlotTable::ImageSize)
        return false;
    std::memcpy(table.image(), bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: settings_writer FIRST SECOND SEED [once]\n");
        return 2;
    }
    TSlotTable images[2];
    if (!readImage(argv[1], images[0]) || !readImage(argv[2], images[1])) {
        std::fprintf(stderr, "settings_writer: an image is not %zu bytes\n", TSlotTable::ImageSize);
        return 2;
    }
    const bool once = argc > 4 && std::strcmp(argv[4], "once") == 0;
    std::mt19937 gen(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    SetSettingsWriteSeam([&](std::size_t) {
        ::usleep(static_cast<useconds_t>(gen() % 1500));
        return true;
    });
    for (unsigned i = 0;; ++i) {
        const TSettingsWriteResult r = WriteSettingsFile(images[i % 2]);
        if (!r.Written) {
            std::fprintf(stderr, "settings_writer: %s\n", r.Error.c_str());
            return 1;
        }
        if (once)
            return 0;
    }
}
