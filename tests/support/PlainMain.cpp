// The main of the tests that need no Qt.
#include "ScratchHome.h"

#include <gtest/gtest.h>

namespace {
ScratchHome* scratch = nullptr;
}

const std::filesystem::path& ScratchDataHome() { return scratch->path(); }

int main(int argc, char** argv) {
    ScratchHome home;
    scratch = &home;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
