// Several copies of the program at once, each the real program as a child
// process with an operator preloaded into it (ScriptedOperator.cpp): one copy
// per data folder, whichever comes first; copies on different data folders
// side by side, sharing the ports by the devices' own locks; a copy killed
// with SIGKILL leaves no lock behind.
//
// Copies meant to start together wait on one pipe and go when the test
// closes it: they leave the gate within microseconds of each other, not by
// sleeps. Every wait has a generous time-out; none is a measure of speed.

#include "ChildProcess.h"
#include "FaultFiles.h"
#include "OtherCopies.h"
#include "TovaldrinSim.h"
#include "WindowDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tovaldrin_sim::ReceiverConfig;
using Wire = tovaldrin_sim::Bytes;

namespace {

using Clock = std::chrono::steady_clock;

// The exit status of a copy that found its data folder taken, as the manual
// page gives it.
constexpr int AnotherCopyStatus = 3;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under folder, relative to it.
std::set<std::string> contents(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().lexically_relative(folder).string());
    return names;
}

// A receiver whose report gives receiver number id, so that its record in the
// settings file shows whose it is.
ReceiverConfig receiverNumbered(char id) {
    ReceiverConfig c;
    c.body[4] = static_cast<std::uint8_t>(id);
    return c;
}

enum class Screen { Offscreen, None };

// One copy of the program: its output and standard error on one pipe, read
// a line at a time, and its exit status once it has ended.
struct Copy {
    std::unique_ptr<ChildProcess> process;
    long long pid = 0; // the program's, the shell having become it
    std::vector<std::string> lines;
    int status = -1; // the wait status once ended

    bool ended() const { return status != -1; }
    bool exitedWith(int code) const {
        return ended() && WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    bool said(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool saidStarting(const std::string& start) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    // Reads what has come; notes the end.
    void poll(int timeoutMs) {
        if (ended())
            return;
        for (std::string line = process->readLine(timeoutMs); !line.empty();
             line = process->readLine(0))
            lines.push_back(line);
        if (process->outputEnded())
            status = process->wait();
    }
    std::string shown() const {
        std::string all;
        for (const std::string& l : lines)
            all += "\n    " + l;
        return all;
    }
};

// Copies of the program, each held at a gate until release(): a pipe whose
// read end they inherit and wait on, and whose write end only this process
// holds, so that closing it lets every one of them go at once.
class Copies {
public:
    Copies() {
        if (::pipe2(gate_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        ::fcntl(gate_[0], F_SETFD, 0); // inherited by the copies
    }
    // Copies still running are ended as the system would end them at log-out
    // (SIGTERM: the window closes without saving and lets its ports go), so
    // that none leaves the serial library's lock files behind; SIGKILL only
    // for one that does not end.
    ~Copies() {
        release();
        endAll();
        ::close(gate_[0]);
    }

    // Starts a copy on dataHome. saveAt: the receivers after which its
    // operator saves; 0, never. gated: it waits for release().
    Copy& start(const fs::path& dataHome, std::vector<std::string> args = {}, int saveAt = 0,
                Screen display = Screen::Offscreen, bool gated = true) {
        std::vector<std::string> env{
            "XDG_DATA_HOME=" + dataHome.string(), "WINTOVALDRIN_NO_AUTOLINK=1",
            "WINTOVALDRIN_TRACE=", "OPERATOR_SAVE_AT=" + std::to_string(saveAt),
            // The operator is preloaded ahead of the sanitizer's runtime.
            "ASAN_OPTIONS=" +
                std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                ":verify_asan_link_order=0"};
        if (display == Screen::Offscreen) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        } else {
            // No display at all, and Qt told to use the X11 platform.
            env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="});
        }
        // The shell waits at the gate, then becomes the program (same
        // process), its standard error joined to its output, the operator
        // preloaded into it alone.
        std::vector<std::string> shell{"-c",
                                       "[ \"$1\" = - ] || read _ </proc/self/fd/$1; LD_PRELOAD=$2; "
                                       "export LD_PRELOAD; shift 2; "
                                       "exec \"$@\" 2>&1",
                                       "sh",
                                       gated ? std::to_string(gate_[0]) : "-",
                                       SCRIPTED_OPERATOR,
                                       TOVALDRIN_PROGRAM};
        shell.insert(shell.end(), args.begin(), args.end());
        copies_.push_back(std::make_unique<Copy>());
        copies_.back()->process = std::make_unique<ChildProcess>("/bin/sh", shell, env);
        copies_.back()->pid = copies_.back()->process->pid();
        return *copies_.back();
    }

    void release() {
        if (gate_[1] >= 0)
            ::close(gate_[1]);
        gate_[1] = -1;
    }

    // Reads every copy's output until each has ended; false after timeoutMs.
    bool waitAllEnded(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            bool all = true;
            for (auto& c : copies_) {
                c->poll(5);
                all = all && c->ended();
            }
            if (all)
                return true;
            if (Clock::now() > deadline)
                return false;
        }
    }

    // SIGTERM to every copy that runs; true when all have ended.
    bool endAll() {
        for (auto& c : copies_) {
            if (!c->ended())
                c->process->signal(SIGTERM);
        }
        return waitAllEnded(20000);
    }

    Copy& operator[](std::size_t i) { return *copies_[i]; }
    std::size_t size() const { return copies_.size(); }

private:
    int gate_[2] = {-1, -1};
    std::vector<std::unique_ptr<Copy>> copies_;
};

bool waitFor(const std::function<bool()>& pred, int timeoutMs = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool everyReceiverAsked(tovaldrin_sim::SimBank& bank) {
    for (int com : bank.coms()) {
        if (bank.receiver(com).parameterRequests() < 1)
            return false;
    }
    return true;
}

// What a copy refused on dataHome says, the holder named.
std::string refusal(const fs::path& dataHome, long long holder) {
    return "Another copy of WinTovaldrin (process " + std::to_string(holder) +
           ") is already running on the data folder " + (dataHome / "WinTovaldrin").string() +
           ". This copy opens no port, changes nothing and ends. Go on in the window of the copy "
           "that runs, or close it and start this one again. To work on other receivers at the "
           "same time, start this copy with --data and another folder.";
}

// Whether any of the bank's devices still has a lock file of the serial
// library (a copy that ended without closing its ports leaves them).
bool lockFilesLeft(tovaldrin_sim::SimBank& bank) {
    for (int com : bank.coms()) {
        if (fs::exists(DeviceLockFile(bank.receiver(com).devicePath())))
            return true;
    }
    return false;
}

// A fresh data home in the scratch folder.
fs::path freshHome(const std::string& name) {
    const fs::path home = ScratchDataHome() / name;
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home);
    return home;
}

} // namespace

// Three copies on one data folder, let go in the same moment, receivers on
// COM1, COM2 and COM5: one takes the folder and every receiver; the two
// others say so, on standard error and in their message box, and end with
// their status having sent nothing and written nothing (no trace, no
// settings file). The one that works saves: the file holds its receivers.
TEST(Copies, ThreeOnOneDataFolderStartedTogether_OneWorksTheOthersSaySoAndTouchNothing) {
    const fs::path home = freshHome("three");
    const fs::path data = home / "WinTovaldrin";
    writeFile(data / "drive_c" / "Tovaldrin.cfg", randomBytes(14400, 61));
    tovaldrin_sim::SimBank bank(home);
    const std::pair<int, char> receivers[] = {{1, 'A'}, {2, 'B'}, {5, 'C'}};
    for (const auto& [com, id] : receivers)
        bank.add(com, receiverNumbered(id));

    Copies copies;
    for (int i = 0; i < 3; ++i)
        copies.start(home, {"--trace", (home / ("trace-" + std::to_string(i))).string()}, 3);
    copies.release();
    ASSERT_TRUE(copies.waitAllEnded(60000))
        << "copy 0:" << copies[0].shown() << "\ncopy 1:" << copies[1].shown()
        << "\ncopy 2:" << copies[2].shown();

    std::vector<std::size_t> worked, refused;
    for (std::size_t i = 0; i < copies.size(); ++i)
        (copies[i].exitedWith(0) ? worked : refused).push_back(i);
    ASSERT_EQ(worked.size(), 1u);
    ASSERT_EQ(refused.size(), 2u);
    const Copy& winner = copies[worked[0]];
    EXPECT_TRUE(winner.said("save: 3 receivers")) << winner.shown();
    const std::string told = refusal(home, winner.pid);
    for (std::size_t i : refused) {
        const Copy& c = copies[i];
        SCOPED_TRACE("refused copy " + std::to_string(i));
        EXPECT_TRUE(c.exitedWith(AnotherCopyStatus)) << c.status;
        EXPECT_TRUE(c.said("WinTovaldrin: " + told)) << c.shown();
        EXPECT_TRUE(c.said("box: " + told)) << c.shown();
        EXPECT_FALSE(c.saidStarting("save:")) << c.shown();
        EXPECT_FALSE(fs::exists(home / ("trace-" + std::to_string(i)))) << "no trace";
    }
    EXPECT_TRUE(fs::exists(home / ("trace-" + std::to_string(worked[0]))));

    // Each receiver: one request, one settings message, from the one copy.
    for (const auto& [com, id] : receivers) {
        SCOPED_TRACE("COM" + std::to_string(com));
        const tovaldrin_sim::SimReceiver& r = bank.receiver(com);
        EXPECT_TRUE(ReceivesMessages(r, 1));
        EXPECT_EQ(r.parameterRequests(), 1);
        const Wire got = r.received();
        ASSERT_EQ(got.size(), 2u + 23u);
        EXPECT_EQ(got[0], 0xF6);
        EXPECT_EQ(got[1], 0xF7);
    }

    // The settings file: the working copy's image, its three receivers in it.
    const std::string file = readAll(data / "drive_c" / "Tovaldrin.cfg");
    ASSERT_EQ(file.size(), 14400u);
    for (int n = 1; n <= 48; ++n) {
        const std::string record = file.substr(static_cast<std::size_t>(n - 1) * 300, 300);
        EXPECT_EQ(static_cast<std::uint8_t>(record[299]), n) << "record " << n;
        const auto it = std::find_if(std::begin(receivers), std::end(receivers),
                                     [&](const auto& r) { return r.first == n; });
        EXPECT_EQ(record[0], it != std::end(receivers) ? 1 : 0) << "Found, record " << n;
        if (it != std::end(receivers)) {
            EXPECT_EQ(record[261], it->second) << "the receiver number of COM" << n;
        }
    }
    EXPECT_FALSE(lockFilesLeft(bank));
    // Nothing else in the data folder: no temporary, no link made, no other file.
    EXPECT_EQ(contents(data),
              (std::set<std::string>{"WinTovaldrin.lock", "drive_c", "drive_c/Tovaldrin.cfg",
                                     "ports", "ports/COM1", "ports/COM2", "ports/COM5"}));
}

// While a copy runs: a second one on its data folder without a display says
// so on standard error alone and ends with its status; --ports on the folder
// lists the running copy's ports as busy. Neither touches a receiver or the
// settings file.
TEST(Copies, WhileACopyRuns_ASecondWithoutADisplayTellsStandardErrorAndPortsLists) {
    const fs::path home = freshHome("while-one-runs");
    const fs::path file = home / "WinTovaldrin" / "drive_c" / "Tovaldrin.cfg";
    const std::string known = randomBytes(14400, 62);
    writeFile(file, known);
    tovaldrin_sim::SimBank bank(home);
    bank.add(1);
    bank.add(2);

    Copies copies;
    Copy& first = copies.start(home, {}, 0, Screen::Offscreen, false);
    ASSERT_TRUE(waitFor([&] { return everyReceiverAsked(bank); }));
    ASSERT_TRUE(waitFor([&] { return InEventLoop(first.pid); }));

    Copy& second = copies.start(home, {}, 0, Screen::None, false);
    Copy& ports = copies.start(home, {"--ports"}, 0, Screen::None, false);
    ASSERT_TRUE(waitFor(
        [&] {
            second.poll(5);
            ports.poll(5);
            return second.ended() && ports.ended();
        },
        30000));
    EXPECT_TRUE(second.exitedWith(AnotherCopyStatus)) << second.status;
    EXPECT_EQ(second.lines, std::vector<std::string>{"WinTovaldrin: " + refusal(home, first.pid)})
        << "one line, no box";
    EXPECT_TRUE(ports.exitedWith(0)) << ports.shown();
    for (const char* com : {"COM1 ", "COM2 "}) {
        EXPECT_TRUE(std::any_of(ports.lines.begin(), ports.lines.end(),
                                [&](const std::string& l) {
                                    return l.rfind(com, 0) == 0 &&
                                           l.find("busy") != std::string::npos;
                                }))
            << com << "is busy:" << ports.shown();
    }
    first.poll(0);
    EXPECT_FALSE(first.ended()) << "the first copy goes on";
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a stray byte would be in by now
    for (int com : bank.coms())
        EXPECT_EQ(bank.receiver(com).received(), Wire{0xF6}) << "COM" << com;
    ASSERT_TRUE(copies.endAll());
    EXPECT_TRUE(first.exitedWith(0)) << first.status;
    EXPECT_TRUE(readAll(file) == known) << "the settings file changed";
    EXPECT_FALSE(lockFilesLeft(bank));
}

// A copy killed with SIGKILL leaves its lock file and its number in it, but
// no lock: the next copy starts, finds the receiver, saves and ends.
TEST(Copies, ALockLeftByAKilledCopyDoesNotStopTheNext) {
    const fs::path home = freshHome("killed");
    const fs::path lockFile = home / "WinTovaldrin" / "WinTovaldrin.lock";
    tovaldrin_sim::SimBank bank(home);
    bank.add(1, receiverNumbered('K'));

    Copies copies;
    Copy& killed = copies.start(home, {}, 0, Screen::Offscreen, false);
    const long long killedPid = killed.pid;
    ASSERT_TRUE(waitFor([&] { return everyReceiverAsked(bank); }));
    ASSERT_TRUE(waitFor([&] { return InEventLoop(killedPid); }));
    killed.process->signal(SIGKILL);
    ASSERT_TRUE(copies.waitAllEnded(20000));
    ASSERT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_EQ(readAll(lockFile), std::to_string(killedPid) + "\n") << "the file stays";

    Copy& next = copies.start(home, {}, 1, Screen::Offscreen, false);
    ASSERT_TRUE(copies.waitAllEnded(60000));
    EXPECT_TRUE(next.exitedWith(0)) << next.status << next.shown();
    EXPECT_TRUE(next.said("save: 1 receivers")) << next.shown();
    EXPECT_TRUE(ReceivesMessages(bank.receiver(1), 1));
    EXPECT_EQ(bank.receiver(1).parameterRequests(), 2) << "one request from each copy";
    const std::string file = readAll(home / "WinTovaldrin" / "drive_c" / "Tovaldrin.cfg");
    ASSERT_EQ(file.size(), 14400u);
    EXPECT_EQ(file[261], 'K');
    EXPECT_FALSE(lockFilesLeft(bank)) << "the killed copy's device lock went with the next copy";
}

// Two copies on two data folders whose links reach the same devices, let go
// in the same moment: both start and stay, and the devices' locks share the
// receivers between them, each asked once. Neither settings file changes.
TEST(Copies, OnTwoDataFoldersBothStartAndShareThePortsByTheirDeviceLocks) {
    const fs::path homes[2] = {freshHome("first-folder"), freshHome("second-folder")};
    const std::string known = randomBytes(14400, 63);
    for (const fs::path& home : homes)
        writeFile(home / "WinTovaldrin" / "drive_c" / "Tovaldrin.cfg", known);
    tovaldrin_sim::SimBank bank(homes[0]);
    // COM3, COM4 and COM6 of the second folder reach COM1, COM2 and COM5 of the first.
    const std::pair<int, int> coms[] = {{1, 3}, {2, 4}, {5, 6}};
    for (const auto& [here, there] : coms) {
        bank.add(here);
        tovaldrin_sim::linkPort(homes[1], there, bank.receiver(here).devicePath());
    }

    Copies copies;
    copies.start(homes[0]);
    copies.start(homes[1]);
    copies.release();
    for (std::size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(waitFor([&] { return InEventLoop(copies[i].pid); }))
            << "copy " << i << " has tried every port";
    ASSERT_TRUE(waitFor([&] { return everyReceiverAsked(bank); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a second request would be in
    for (const auto& [here, there] : coms)
        EXPECT_EQ(bank.receiver(here).received(), Wire{0xF6}) << "COM" << here;
    for (std::size_t i = 0; i < 2; ++i) {
        copies[i].poll(0);
        EXPECT_FALSE(copies[i].ended()) << "copy " << i << " stopped:" << copies[i].shown();
    }
    ASSERT_TRUE(copies.endAll());
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(copies[i].exitedWith(0)) << "copy " << i << ": " << copies[i].status;
    EXPECT_FALSE(lockFilesLeft(bank));
    for (const fs::path& home : homes)
        EXPECT_TRUE(readAll(home / "WinTovaldrin" / "drive_c" / "Tovaldrin.cfg") == known) << home;
    std::error_code ec;
    fs::remove_all(homes[1] / "WinTovaldrin" / "ports", ec);
}
