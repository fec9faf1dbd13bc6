// The main of the tests that run the window: a QApplication on the offscreen
// platform, a scratch data folder, and no automatic linking of the machine's
// own serial ports.
#include "QtSupport.h"
#include "ScratchHome.h"
#include "ScratchHomeReset.h"

#include "TovaldrinSim.h"
#include "link/ComNames.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// A byte cut short on a simulated line (by a close or a speed change) fails
// the run, whichever test it came in.
class LineFaultCheck : public ::testing::Environment {
public:
    void TearDown() override {
        for (const std::string& fault : tovaldrin_sim::takeLineFaults())
            ADD_FAILURE() << "line fault: " << fault;
    }
};

} // namespace

int main(int argc, char** argv) {
    ScratchHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    PrepareSession(home);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LineFaultCheck);
    ScratchHomeReset::install();
    return RUN_ALL_TESTS();
}
