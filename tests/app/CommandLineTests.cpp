// The program's command line, with the program run as a child process:
// --help and --version without a display, options it does not know, the data
// folder, the wire trace from the option and from the environment, and the
// port list on pseudo-terminals (free, busy, missing, not a serial device,
// not linked, and permission denied for a user who may not open the device).

#include "ChildProcess.h"
#include "WindowDriver.h"

#include "app/CommandLine.h"
#include "link/ComPort.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ChildRun {
    int exitCode = -1;
    QString out, err;
};

// No display at all, and Qt told to use the X11 platform: any path that made
// a Qt application with a window would end with Qt's platform error.
QProcessEnvironment noDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("WINTOVALDRIN_NO_AUTOLINK", "1");
    env.insert("XDG_DATA_HOME", QString::fromStdString(ScratchDataHome().string()));
    env.remove("WINTOVALDRIN_TRACE");
    return env;
}

ChildRun run(const QStringList& args, const QProcessEnvironment& env = noDisplay(),
             const QStringList& prefix = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (prefix.isEmpty())
        p.start(WINTOVALDRIN_BINARY, args);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{WINTOVALDRIN_BINARY} + args);
    ChildRun r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "WinTovaldrin " << args.join(' ').toStdString() << " did not end";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

std::string text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder that other users may read (the scratch home is the owner's only).
struct OpenFolder {
    fs::path path;
    OpenFolder() {
        std::string tmpl = (fs::temp_directory_path() / "tovaldrin-open-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~OpenFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The rows of --ports by COM name: link, device, by-id, state.
std::map<std::string, std::vector<std::string>> portRows(const QString& out) {
    std::map<std::string, std::vector<std::string>> rows;
    static const QRegularExpression row("^(COM\\d+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(.+)$");
    for (const QString& line : out.split('\n')) {
        const auto m = row.match(line);
        if (m.hasMatch())
            rows[m.captured(1).toStdString()] = {
                m.captured(2).toStdString(), m.captured(3).toStdString(),
                m.captured(4).toStdString(), m.captured(5).toStdString()};
    }
    return rows;
}

} // namespace

// None of these opens the window, needs a display or touches a port: the
// receiver linked as COM1 is never asked for anything.
TEST(CommandLine, HelpVersionAndMistakesNeedNoDisplayAndTouchNoPort) {
    struct Case {
        QStringList args;
        int exitCode;
        const char* out; // what stdout holds
        const char* err; // what stderr holds
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: WinTovaldrin [options]", ""},
        {{"-h"}, 0, "--trace <file>", ""},
        {{"--help"}, 0, "--data <dir>", ""},
        {{"--help-all"}, 0, "-platform <value>", ""},
        {{"--version"}, 0, "WinTovaldrin 1.1.0\n", ""},
        {{"-v"}, 0, "WinTovaldrin 1.1.0\n", ""},
        // Qt's own options are accepted beside ours.
        {{"-platform", "offscreen", "--version"}, 0, "WinTovaldrin 1.1.0\n", ""},
        {{"-style=fusion", "-reverse", "--help"}, 0, "--ports", ""},
        {{"--bogus"}, 2, "", "Unknown option 'bogus'."},
        {{"--trace"}, 2, "", "Missing value after '--trace'."},
        {{"--data="}, 2, "", "--data wants a folder."},
        {{"COM1"}, 2, "", "Unexpected argument 'COM1'."},
        {{"--trace", "/nonexistent-folder/trace.txt"}, 2, "", "cannot write the trace"},
    };
    WindowFixture f;
    f.add(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ChildRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(c.out)) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        // A command line not understood points to the help.
        const bool misunderstood = c.exitCode != 0 && QString(c.err) != "cannot write the trace";
        EXPECT_EQ(r.err.contains("Try 'WinTovaldrin --help'."), misunderstood)
            << r.err.toStdString();
        if (QString(c.out).endsWith('\n')) {
            EXPECT_EQ(r.out, c.out);
        }
    }
    RunFor(50);
    EXPECT_EQ(f.sim(1).received(), tovaldrin_sim::Bytes{});
}

// --data names the folder the program works in, in place of XDG_DATA_HOME,
// and the trace, by option or by WINTOVALDRIN_TRACE, shows the start.
TEST(CommandLine, TheDataFolderAndTheTraceFromTheOptionOrTheEnvironment) {
    for (const bool byEnvironment : {false, true}) {
        SCOPED_TRACE(byEnvironment ? "WINTOVALDRIN_TRACE" : "--trace");
        OpenFolder data;
        tovaldrin_sim::SimBank bank(data.path);
        bank.add(2);
        // COM5 is held by another program: its failed open is traced with
        // the reason.
        const std::string held = bank.add(5).devicePath();
        const int holder = ::open(held.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const fs::path trace = data.path / "wire.trace";
        QProcessEnvironment env = noDisplay();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QStringList args{"--data", QString::fromStdString(data.path.string())};
        if (byEnvironment)
            env.insert("WINTOVALDRIN_TRACE", QString::fromStdString(trace.string()));
        else
            args << "--trace" << QString::fromStdString(trace.string());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(WINTOVALDRIN_BINARY, args);
        ASSERT_TRUE(p.waitForStarted());
        // The receiver in the --data folder is asked; the trace says so within
        // its writer's 100 ms.
        EXPECT_TRUE(WaitUntil([&] { return bank.receiver(2).parameterRequests() == 1; }, 10000));
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string t = text(trace);
                return t.find("COM2  out F6") != std::string::npos &&
                       t.find("COM2  in  06 84") != std::string::npos;
            },
            5000))
            << text(trace);
        EXPECT_NE(text(trace).find(" COM2  open " +
                                   (data.path / "WinTovaldrin/ports/COM2").string() + " -> " +
                                   bank.receiver(2).devicePath()),
                  std::string::npos)
            << text(trace);
        EXPECT_NE(text(trace).find(" COM5  open failed: COM5: the device " + held +
                                   " is busy, in use by another program."),
                  std::string::npos)
            << text(trace);
        EXPECT_EQ(bank.receiver(5).received(), tovaldrin_sim::Bytes{});
        ::close(holder);
        p.terminate();
        p.waitForFinished(5000);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        // Nothing went into the scratch XDG_DATA_HOME.
        EXPECT_FALSE(fs::exists(ScratchDataHome() / "WinTovaldrin" / "ports" / "COM2"));
    }
}

// Every name comes out of the parse byte for byte, in both forms of each
// option: UTF-8 of each length, and bytes that are not UTF-8 (a stray
// continuation, a character cut short, an overlong form, an encoded
// surrogate, beyond U+10FFFF, Latin-1). UTF-8 is read as its text.
TEST(CommandLine, ANameIsKeptByteForByteWhateverItsEncoding) {
    const std::string names[] = {
        "plain",
        "caf\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x93\x9f",
        "\xef\xbf\xbd",
        "\x7f",
        "\xff",
        "\x80x",
        "\xc3",
        "\xe2\x82",
        "\xf0\x9f\x93",
        "\xc0\xaf",
        "\xc1\xbf",
        "\xe0\x80\xaf",
        "\xe0\x9f\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xed\xa0\x80",
        "\xed\xb2\x80",
        "\xed\x9f\xbf",
        "\xee\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "caf\xe9 \xe9t\xe9",
        "a\xc3\xa9\xff"
        "b",
        // Each length at its least and greatest value, and just outside.
        "\xc2\x80",
        "\xdf\xbf",
        "\xe0\xa0\x80",
        "\xef\xbf\xbf",
        "\xf0\x90\x80\x80",
        "\xf3\xa0\x80\x81",
        "\xed\xbf\xbf",
        "\xf7\xbf\xbf\xbf",
        "\xf8\x88\x80\x80",
        "\x81\x80\x80\x80",
        "\xc3\xc3\xa9",
        "\xff\xfe\x80\xc3",
    };
    for (const std::string& name : names) {
        for (const bool joined : {false, true}) {
            std::vector<std::string> args{"WinTovaldrin"};
            for (const char* option : {"--trace", "--data"}) {
                if (joined)
                    args.push_back(option + ("=" + name));
                else
                    args.insert(args.end(), {option, name});
            }
            std::vector<const char*> argv;
            for (const std::string& a : args)
                argv.push_back(a.c_str());
            const TCommandLine line =
                TCommandLine::Parse(static_cast<int>(argv.size()), argv.data());
            EXPECT_EQ(line.Error.toStdString(), "");
            EXPECT_EQ(line.Trace, name) << (joined ? "--trace=" : "--trace ");
            EXPECT_EQ(line.Data, name) << (joined ? "--data=" : "--data ");
        }
        // UTF-8 is read as the text it is, as a stray argument's message shows.
        if (QString::fromUtf8(name).toUtf8().toStdString() == name) {
            const char* argv[] = {"WinTovaldrin", name.c_str()};
            EXPECT_EQ(TCommandLine::Parse(2, argv).Error,
                      "Unexpected argument '" + QString::fromUtf8(name) + "'.");
        }
    }
}

// A folder and a file whose names are not UTF-8 are the very names given,
// byte for byte, in both forms of an option: the receiver linked in that
// folder is asked, and the trace is that file, with nothing made beside them.
TEST(CommandLine, TheDataFolderAndTheTraceAreTheBytesGiven) {
    const fs::path parent = ScratchDataHome() / "bytes";
    const std::string data = (parent / "d\xff\xe9-\xed\xa0\x80").string();
    const std::string trace = data + "/t\xe9\xc3.trace";
    fs::create_directories(data);
    tovaldrin_sim::SimBank bank(data);
    bank.add(2);
    ChildProcess child(
        WINTOVALDRIN_BINARY, {"--data", data, "--trace=" + trace},
        {"QT_QPA_PLATFORM=offscreen", "WINTOVALDRIN_NO_AUTOLINK=1", "WINTOVALDRIN_TRACE="}, false);
    EXPECT_TRUE(WaitUntil([&] { return bank.receiver(2).parameterRequests() == 1; }, 10000));
    EXPECT_TRUE(
        WaitUntil([&] { return text(trace).find("COM2  out F6") != std::string::npos; }, 5000))
        << text(trace);
    child.signal(SIGTERM);
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> names;
    for (const fs::path& folder : {parent, fs::path(data)})
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{data, data + "/WinTovaldrin", trace}));
}

// --ports on pseudo-terminals: every state it can tell, and no port asked for
// anything.
TEST(CommandLine, PortsShowsEachComNameWithItsLinkDeviceAndState) {
    WindowFixture f;
    f.add(1);
    f.add(2);
    f.bank().link(3, "/dev/tovaldrin-no-such-device");
    const fs::path plainFile = ScratchDataHome() / "not-a-device";
    { std::ofstream(plainFile) << "x"; }
    f.bank().link(5, plainFile.string());
    TComPort holder(2);
    holder.Open(); // another program holds COM2

    const ChildRun r = run({"--ports", "--no-link"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(
        "COM links in " +
        QString::fromStdString((ScratchDataHome() / "WinTovaldrin/ports").string())))
        << r.out.toStdString();
    const auto rows = portRows(r.out);
    ASSERT_EQ(rows.size(), 16u) << r.out.toStdString();
    const std::string pts1 = f.sim(1).devicePath(), pts2 = f.sim(2).devicePath();
    using Row = std::vector<std::string>;
    EXPECT_EQ(rows.at("COM1"), (Row{pts1, pts1, "-", "free"}));
    EXPECT_EQ(rows.at("COM2"), (Row{pts2, pts2, "-", "busy (another program holds it)"}));
    EXPECT_EQ(rows.at("COM3"), (Row{"/dev/tovaldrin-no-such-device", "-", "-", "missing"}));
    EXPECT_EQ(rows.at("COM4"), (Row{"-", "-", "-", "not linked"}));
    EXPECT_EQ(rows.at("COM5"),
              (Row{plainFile.string(), plainFile.string(), "-", "not a serial device"}));
    for (int n = 6; n <= 16; ++n)
        EXPECT_EQ(rows.at("COM" + std::to_string(n)), (Row{"-", "-", "-", "not linked"}));
    RunFor(50);
    EXPECT_EQ(f.sim(1).received(), tovaldrin_sim::Bytes{});
    EXPECT_EQ(f.sim(2).received(), tovaldrin_sim::Bytes{});
    // With the holder gone, COM2 is free.
    holder.Close();
    EXPECT_EQ(portRows(run({"--ports", "--no-link"}).out).at("COM2").back(), "free");
}

// A user who may not open the device is told which group would let them.
// Needs root, to run the list as nobody and to give the device a group.
TEST(CommandLine, PortsTellsAUserWithoutAccessWhichGroupGrantsIt) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !::getpwnam("nobody") ||
        !::getgrnam("dialout"))
        GTEST_SKIP() << "needs root, setpriv, a user nobody and a group dialout";
    OpenFolder data;
    tovaldrin_sim::SimBank bank(data.path);
    const std::string com1 = bank.add(1).devicePath();
    const std::string com2 = bank.add(2).devicePath();
    ASSERT_EQ(::chown(com1.c_str(), 0, ::getgrnam("dialout")->gr_gid), 0);
    ASSERT_EQ(::chmod(com1.c_str(), 0660), 0);
    ASSERT_EQ(::chown(com2.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(com2.c_str(), 0600), 0);

    QProcessEnvironment env = noDisplay();
    env.insert("HOME", "/nonexistent");
    const ChildRun r =
        run({"--ports", "--no-link", "--data", QString::fromStdString(data.path.string())}, env,
            {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto rows = portRows(r.out);
    ASSERT_EQ(rows.size(), 16u) << r.out.toStdString();
    EXPECT_EQ(rows.at("COM1").back(), "permission denied (group dialout grants it)");
    EXPECT_EQ(rows.at("COM2").back(), "permission denied (only root may open it)");
    // The same devices as root are free.
    EXPECT_EQ(
        portRows(
            run({"--ports", "--no-link", "--data", QString::fromStdString(data.path.string())}).out)
            .at("COM1")
            .back(),
        "free");
}

// The manual page renders without a warning and names every option that
// --help names, so the two do not drift apart.
TEST(CommandLine, TheManualPageRendersAndNamesEveryOption) {
    if (!fs::exists("/usr/bin/man"))
        GTEST_SKIP() << "needs man (man-db)";
    QProcess man;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MANWIDTH", "80");
    env.insert("LC_ALL", "C.UTF-8");
    man.setProcessEnvironment(env);
    man.start("/usr/bin/man", {"--warnings", "-l", WINTOVALDRIN_MANUAL_PAGE});
    ASSERT_TRUE(man.waitForFinished(20000));
    ASSERT_EQ(man.exitCode(), 0);
    const QString page = QString::fromUtf8(man.readAllStandardOutput()).simplified();
    EXPECT_EQ(QString::fromUtf8(man.readAllStandardError()).toStdString(), "");
    EXPECT_TRUE(page.contains("WinTovaldrin - configure telephone alarm receivers"))
        << page.toStdString();

    const ChildRun help = run({"--help"});
    static const QRegularExpression option("(--[a-z][a-z-]+)");
    int named = 0;
    for (auto m = option.globalMatch(help.out); m.hasNext();) {
        const QString name = m.next().captured(1);
        ++named;
        EXPECT_TRUE(page.contains(name)) << name.toStdString();
    }
    EXPECT_GE(named, 6) << help.out.toStdString();
}
