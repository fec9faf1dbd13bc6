// The wire trace in the program itself, run as a child process: a trace
// that fails (its reader leaves, its device is full) ends alone and the save
// goes on; a reader that never reads holds neither the program's memory nor
// its end; and a name that leads to anything the trace must not write is
// refused before any port is opened, and left as it was.
//
// The saves are an operator's: the scripted operator of the copies tests
// (tests/faults/ScriptedOperator.cpp), preloaded into the program, clicks
// "Save settings and exit" and answers Yes.

#include "OtherCopies.h"
#include "WindowDriver.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path freshFolder(const char* name) {
    const fs::path folder = ScratchDataHome() / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    return folder;
}

// The program's environment: data in dataHome, the offscreen platform, no
// trace but the test's own.
QProcessEnvironment programEnvironment(const fs::path& dataHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WINTOVALDRIN_NO_AUTOLINK", "1");
    env.remove("WINTOVALDRIN_TRACE");
    env.remove("WINTOVALDRIN_TRACE_LIMIT");
    // In the sanitizer build: the operator may come before the runtime, and
    // freed memory is not held back, so that the program's peak is its own.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") +
                                   "verify_asan_link_order=0:quarantine_size_mb=16");
    return env;
}

// The lines of standard error that speak of the wire trace.
QStringList traceNotes(const QByteArray& err) {
    QStringList notes;
    for (const QString& l : QString::fromUtf8(err).split('\n'))
        if (l.contains("wire trace") || l.contains("the trace"))
            notes << l;
    return notes;
}

long long statusKb(qint64 pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// What a name is now: its type, where a link leads, a file's bytes.
std::string snapshot(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    switch (st.type()) {
    case fs::file_type::not_found:
        return "nothing";
    case fs::file_type::symlink:
        return "link to " + fs::read_symlink(path, ec).string();
    case fs::file_type::regular: {
        std::ifstream in(path, std::ios::binary);
        return "file " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    default:
        return "type " + std::to_string(static_cast<int>(st.type()));
    }
}

// Whether the program ends within ms; if not, it is killed.
bool endsWithin(QProcess& p, int ms) {
    if (p.waitForFinished(ms))
        return true;
    p.kill();
    p.waitForFinished();
    return false;
}

// Lock files of devices that a program killed by a signal left behind.
void removeLockFiles(tovaldrin_sim::SimBank& bank) {
    std::error_code ec;
    for (int com : bank.coms())
        fs::remove(DeviceLockFile(bank.receiver(com).devicePath()), ec);
}

} // namespace

// Three receivers are saved to while the trace goes to standard output, to a
// FIFO whose reader leaves once the save has begun on the wire, or to
// /dev/full. Whatever becomes of the trace, every receiver gets its whole
// message, the window closes by itself and the program ends with 0; a trace
// that fails says so in one line.
TEST(WireTraceProgram, ATraceThatFailsEndsAloneAndEveryReceiverGetsItsMessage) {
    enum class Target { StandardOutput, ReaderLeaves, FullDevice };
    const struct {
        const char* name;
        Target target;
        const char* told; // the reason on standard error; nullptr: nothing told
    } cases[] = {
        {"standard output", Target::StandardOutput, nullptr},
        {"a FIFO whose reader leaves during the save", Target::ReaderLeaves, "Broken pipe"},
        {"standard output on /dev/full", Target::FullDevice, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = freshFolder("save");
        tovaldrin_sim::SimBank bank(data);
        tovaldrin_sim::ReceiverConfig paced;
        paced.pace = true;
        for (int com : {1, 2, 3})
            bank.add(com, paced);
        QProcessEnvironment env = programEnvironment(data);
        env.insert("LD_PRELOAD", SCRIPTED_OPERATOR);
        env.insert("OPERATOR_SAVE_AT", "3");
        QProcess p;
        p.setProcessEnvironment(env);
        QString name = "-";
        int reader = -1;
        if (c.target == Target::ReaderLeaves) {
            const fs::path fifo = data / "trace.fifo";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            name = QString::fromStdString(fifo.string());
        }
        if (c.target == Target::FullDevice)
            p.setStandardOutputFile("/dev/full");
        p.start(WINTOVALDRIN_BINARY, {"--trace", name});
        ASSERT_TRUE(p.waitForStarted(10000));
        if (reader >= 0) {
            // Reads until the save's first byte is traced, then goes.
            std::string seen;
            for (const auto until = Clock::now() + std::chrono::seconds(20);
                 seen.find("out F7") == std::string::npos && Clock::now() < until;) {
                pollfd pf{reader, POLLIN, 0};
                if (::poll(&pf, 1, 100) <= 0)
                    continue;
                char buf[4096];
                const ssize_t n = ::read(reader, buf, sizeof buf);
                if (n > 0)
                    seen.append(buf, static_cast<std::size_t>(n));
            }
            EXPECT_NE(seen.find("out F7"), std::string::npos) << seen;
            ::close(reader);
        }
        EXPECT_TRUE(endsWithin(p, 30000)) << "the program did not end";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        for (int com : bank.coms()) {
            EXPECT_TRUE(ReceivesMessages(bank.receiver(com), 1)) << "COM" << com;
            EXPECT_EQ(bank.receiver(com).abandonedMessages(), 0) << "COM" << com;
        }
        const QByteArray err = p.readAllStandardError();
        const QStringList notes = traceNotes(err);
        if (c.told)
            EXPECT_EQ(notes,
                      QStringList{"WinTovaldrin: the wire trace stops: writing " +
                                  (name == "-" ? "standard output" : name) + " failed: " + c.told})
                << err.toStdString();
        else
            EXPECT_TRUE(notes.isEmpty()) << err.toStdString();
        if (c.target == Target::StandardOutput) {
            const QByteArray out = p.readAllStandardOutput();
            // The operator says what it does on standard output too.
            EXPECT_TRUE(out.contains("# WinTovaldrin wire trace begun ")) << out.toStdString();
            for (int com : bank.coms())
                EXPECT_TRUE(out.contains("COM" + QByteArray::number(com) +
                                         "  out 00                       settings message "
                                         "byte 23 (zero)"))
                    << out.toStdString();
        }
        removeLockFiles(bank);
    }
}

// A reader that opens the trace's FIFO and never reads it, while a line
// floods the program with bytes: the program's memory stays within a bound
// far below what the flood brought, and once the window is asked to close
// the program ends within about a second (the bound here is generous; it
// catches a program that never ends).
TEST(WireTraceProgram, AReaderThatNeverReadsHoldsNeitherTheMemoryNorTheEnd) {
    const fs::path data = freshFolder("flood");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string device = ::ptsname(master);
    const int slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    tovaldrin_sim::linkPort(data, 1, device);
    const fs::path fifo = data / "trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    QProcess p;
    p.setProcessEnvironment(programEnvironment(data));
    p.start(WINTOVALDRIN_BINARY, {"--trace", QString::fromStdString(fifo.string())});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The port is open once its request comes.
    bool requested = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            unsigned char b = 0;
            while (::read(master, &b, 1) == 1)
                requested = requested || b == 0xF6;
            return requested;
        },
        20000));
    const long long before = statusKb(p.processId(), "VmRSS");

    // 'A's as fast as the program reads them: each read is a line of the
    // trace, none of which the reader takes.
    constexpr long long Flood = 256ll << 20;
    std::atomic<long long> fed{0};
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const std::string chunk(4096, 'A');
        while (flooding && fed < Flood) {
            pollfd pf{master, POLLOUT, 0};
            if (::poll(&pf, 1, 50) <= 0)
                continue;
            const ssize_t n = ::write(master, chunk.data(), chunk.size());
            if (n > 0)
                fed += n;
        }
    });
    const auto floodStart = Clock::now();
    WaitUntil([&] { return fed >= Flood; }, 30000, 50);
    flooding = false;
    flood.join();
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    const long long peak = statusKb(p.processId(), "VmHWM");

    const auto asked = Clock::now();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const bool ended = endsWithin(p, 10000);
    const double endSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
    std::cout << "[ figures  ] flood of " << (fed >> 20) << " MiB in " << floodSeconds
              << " s; memory " << before / 1024 << " MiB before, peak " << peak / 1024
              << " MiB; ended " << endSeconds << " s after SIGTERM\n";
    EXPECT_TRUE(ended) << "the program did not end within 10 s of SIGTERM";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_GE(fed, Flood / 2) << "the flood did not get through";
    EXPECT_LT(peak - before, 64 * 1024) << "kB more at the peak than before the flood";
    // The lines it could not write are told in one line.
    const QStringList notes = traceNotes(p.readAllStandardError());
    ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
    EXPECT_TRUE(notes[0].startsWith(
        "WinTovaldrin: the wire trace ends short: " + QString::fromStdString(fifo.string()) +
        " did not take its last "))
        << notes[0].toStdString();
    ::close(reader);
    ::close(slave);
    ::close(master);
    std::error_code ec;
    fs::remove(DeviceLockFile(device), ec);
}

// Each name that leads to something the trace must not write: the program
// says why, ends with 2, opens no port, and leaves the name and what it leads
// to as they were.
TEST(WireTraceProgram, ANameTheTraceMustNotWriteIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        // Makes what the case needs in dir: the trace's name, and a second
        // name to watch (what a link leads to).
        std::function<std::pair<fs::path, fs::path>(const fs::path& dir)> make;
        const char* told;
        bool byEnvironment = false;
        const char* limit = nullptr; // WINTOVALDRIN_TRACE_LIMIT
        bool rootOnly = false;
    };
    const auto document = [](const fs::path& dir) {
        const fs::path doc = dir / "letter.txt";
        std::ofstream(doc) << "Dear customer,\n";
        return doc;
    };
    const auto linkTo = [](const fs::path& dir, const fs::path& target) {
        fs::create_symlink(target, dir / "site.trace");
        return std::pair{dir / "site.trace", target};
    };
    const Case cases[] = {
        {"a symbolic link to a document",
         [&](const fs::path& dir) { return linkTo(dir, document(dir)); },
         "it is a symbolic link, and the trace follows none"},
        {"a symbolic link to nothing yet",
         [&](const fs::path& dir) { return linkTo(dir, dir / "not-yet"); },
         "it is a symbolic link, and the trace follows none"},
        {"a symbolic link, named by WINTOVALDRIN_TRACE",
         [&](const fs::path& dir) { return linkTo(dir, document(dir)); },
         "it is a symbolic link, and the trace follows none", true},
        {"a folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "folder");
             return std::pair{dir / "folder", fs::path()};
         },
         "it is a folder"},
        {"a device",
         [](const fs::path&) {
             return std::pair{fs::path("/dev/null"), fs::path()};
         },
         "it is neither a regular file nor a FIFO"},
        {"a file that is not a trace",
         [&](const fs::path& dir) {
             return std::pair{document(dir), fs::path()};
         },
         "it is not a wire trace; only an empty file or an earlier trace (a file that begins "
         "with \"# WinTovaldrin wire trace\") is written over"},
        {"a FIFO that nobody reads",
         [](const fs::path& dir) {
             ::mkfifo((dir / "trace.fifo").c_str(), 0600);
             return std::pair{dir / "trace.fifo", fs::path()};
         },
         "no program reads the FIFO"},
        {"an earlier trace of another user",
         [](const fs::path& dir) {
             const fs::path trace = dir / "site.trace";
             std::ofstream(trace) << "# WinTovaldrin wire trace begun 2024-03-06T09:05:07Z\n";
             [[maybe_unused]] const int r = ::chown(trace.c_str(), 65534, 65534);
             return std::pair{trace, fs::path()};
         },
         "it belongs to another user", false, nullptr, true},
        {"a size limit that is not a size",
         [](const fs::path& dir) {
             return std::pair{dir / "new.trace", fs::path()};
         },
         "WINTOVALDRIN_TRACE_LIMIT=64 MB is not a size", false, "64 MB"},
    };
    WindowFixture f;
    f.add(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0)
            continue; // only root can give a file to another user
        const fs::path dir = freshFolder("names");
        const auto [name, also] = c.make(dir);
        const std::string was = snapshot(name), alsoWas = snapshot(also);
        QProcessEnvironment env = programEnvironment(ScratchDataHome());
        QStringList args;
        if (c.byEnvironment)
            env.insert("WINTOVALDRIN_TRACE", QString::fromStdString(name.string()));
        else
            args << "--trace" << QString::fromStdString(name.string());
        if (c.limit)
            env.insert("WINTOVALDRIN_TRACE_LIMIT", c.limit);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(WINTOVALDRIN_BINARY, args);
        EXPECT_TRUE(endsWithin(p, 20000)) << "the program did not end";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.startsWith(
            "WinTovaldrin: cannot write the trace " + QString::fromStdString(name.string()) +
            (c.byEnvironment ? " (WINTOVALDRIN_TRACE)" : "") + ": " + c.told))
            << err.toStdString();
        EXPECT_EQ(snapshot(name), was);
        EXPECT_EQ(snapshot(also), alsoWas);
    }
    RunFor(50);
    EXPECT_EQ(f.sim(1).received(), tovaldrin_sim::Bytes{}) << "a port was opened";
}
