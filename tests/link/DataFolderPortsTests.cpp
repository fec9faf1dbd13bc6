// The ports folder stands beside drive C: in the one data folder, whatever
// XDG_DATA_HOME holds: a relative value is ignored, a name that is not UTF-8
// is used by its bytes. Simulated receivers on pseudo-terminals.

#include "WindowDriver.h"

#include "link/ComNames.h"
#include "link/PortList.h"
#include "model/DriveC.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back,
// with the data home looked up again each time.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = std::string(old);
        ::setenv(name_, value.c_str(), 1);
        SetDataHome({});
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
        SetDataHome({});
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// With the data home at dataHome: the ports folder is beside drive C:, a
// receiver linked there is listed, opens and hears the program, and a new
// device gets its link there.
void expectPortsBesideDriveC(const fs::path& dataHome) {
    const fs::path data = dataHome / "WinTovaldrin";
    EXPECT_EQ(ComNames::LinksFolderPath().native(), (data / "ports").native());
    EXPECT_EQ(DriveCFolder().native(), (data / "drive_c").native());

    tovaldrin_sim::SimBank bank(dataHome);
    tovaldrin_sim::SimReceiver& receiver = bank.add(3);
    EXPECT_EQ(ComNames::EnumeratePorts(), QStringList{"COM3"});
    const QList<TPortEntry> list = PortList::Read();
    ASSERT_EQ(list.size(), 16);
    EXPECT_EQ(list[2].Target, QString::fromStdString(receiver.devicePath()))
        << "--ports finds the link";
    EXPECT_EQ(list[2].State, "free");
    EXPECT_EQ(list[0].State, "not linked");
    TComPort port(3);
    ASSERT_NO_THROW(port.Open());
    port.WriteByte(0xF6);
    EXPECT_TRUE(WaitUntil([&] { return receiver.received() == tovaldrin_sim::Bytes{0xF6}; }));
    port.Close();

    tovaldrin_sim::SimReceiver other;
    ComNames::LinkNewPorts({QString::fromStdString(other.devicePath())});
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(data / "ports" / "COM1", ec), fs::path(other.devicePath()));
    EXPECT_EQ(ComNames::EnumeratePorts(), (QStringList{"COM1", "COM3"}));
    fs::remove(data / "ports" / "COM1", ec);
}

TEST(DataFolderPorts, ARelativeXdgDataHomeIsIgnored) {
    const fs::path home = ScratchDataHome() / "relative-home";
    fs::create_directories(home);
    const ScopedEnv h("HOME", home.native());
    const ScopedEnv xdg("XDG_DATA_HOME", "mydata");
    expectPortsBesideDriveC(home / ".local" / "share");
    fs::remove_all(home);
}

TEST(DataFolderPorts, ANonUtf8XdgDataHomeIsUsedByItsBytes) {
    const fs::path dataHome = ScratchDataHome() / "d\xE9j\xE0-\xFF";
    const ScopedEnv xdg("XDG_DATA_HOME", dataHome.native());
    expectPortsBesideDriveC(dataHome);
    fs::remove_all(dataHome);
}

} // namespace
