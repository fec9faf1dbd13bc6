// The main of the tests that run the window: a QApplication on the offscreen
// platform, a scratch data folder, and no automatic linking of the machine's
// own serial ports.
#include "ScratchHome.h"

#include "link/ComNames.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {
ScratchHome* scratch = nullptr;
}

const std::filesystem::path& ScratchDataHome() { return scratch->path(); }

int main(int argc, char** argv) {
    ScratchHome home;
    scratch = &home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ComNames::SetAutoLinking(false);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
