// The main of the tests that need no Qt.
#include "ScratchHome.h"
#include "ScratchHomeReset.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ScratchHome home;
    ::testing::InitGoogleTest(&argc, argv);
    ScratchHomeReset::install();
    return RUN_ALL_TESTS();
}
