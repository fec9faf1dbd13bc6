// The wire trace: what each byte is called, from the bytes alone, a whole
// save with two receivers traced from the real ports, and the trace's own
// bounds: a writer that falls behind, the size limit, the files it writes
// over.

#include "Bytes.h"
#include "FixedClock.h"
#include "WindowDriver.h"

#include "link/WireTrace.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::filesystem::path tracePath(const char* name) {
    return ScratchDataHome() / name;
}

// The trace's lines after its heading, without the time column.
std::vector<std::string> traceLines(const std::filesystem::path& path) {
    QFile f(QString::fromStdString(path.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.value(0).startsWith("# WinTovaldrin wire trace"));
    lines.removeFirst();
    std::vector<std::string> out;
    static const QRegularExpression time("^ *\\d+\\.\\d{3} ");
    for (const QString& l : lines) {
        EXPECT_TRUE(time.match(l).hasMatch()) << l.toStdString();
        out.push_back(QString(l).remove(time).simplified().toStdString());
    }
    return out;
}

QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}

enum class Hook { Sent, Received, Speed, Opened, OpenFailed };
struct Step {
    Hook hook;
    const char* bytes; // hex for Sent and Received
    const char* line;  // the line it gives, without the time
    int baud = 0;
};

} // namespace

// One port through every exchange the program has with a receiver. Each
// step's line names every byte; a chunk holding a run of one kind shares it.
TEST(WireTrace, NamesEveryByteByWhereTheExchangeStands) {
    const Step steps[] = {
        {Hook::Opened, "", "COM2 open LINK -> /dev/ttyS9"},
        {Hook::Sent, "F6", "COM2 out F6 request"},
        // The answer in pieces, with noise before the marker.
        {Hook::Received, "4142", "COM2 in 41 42 outside a report x2"},
        {Hook::Received, "0684", "COM2 in 06 84 report marker; report byte 1 (option byte 1)"},
        {Hook::Received, "0000", "COM2 in 00 00 report bytes 2-3"},
        {Hook::Received, "00313132010100250100",
         "COM2 in 00 31 31 32 01 01 00 25 01 00 report bytes 4-13"},
        {Hook::Received, "000006", "COM2 in 00 00 06 report bytes 14-15; report marker"},
        {Hook::Sent, "F7", "COM2 out F7 settings write"},
        {Hook::Received, "06", "COM2 in 06 acknowledgement"},
        {Hook::Sent, "07", "COM2 out 07 settings message byte 1 (second)"},
        {Hook::Received, "0606", "COM2 in 06 06 acknowledgement x2"},
        {Hook::Sent, "050903060324FE", "COM2 out 05 09 03 06 03 24 FE settings message bytes 2-8"},
        {Hook::Sent, "84", "COM2 out 84 settings message byte 9 (option byte 1)"},
        {Hook::Sent, "00000000", "COM2 out 00 00 00 00 settings message bytes 10-13"},
        {Hook::Sent, "31", "COM2 out 31 settings message byte 14 (line 1 number)"},
        {Hook::Sent, "32", "COM2 out 32 settings message byte 15 (line 2 number)"},
        {Hook::Sent, "0101", "COM2 out 01 01 settings message bytes 16-17"},
        {Hook::Sent, "20", "COM2 out 20 settings message byte 18 (listen-in code)"},
        {Hook::Sent, "0001", "COM2 out 00 01 settings message bytes 19-20"},
        {Hook::Received, "15", "COM2 in 15 other (not an acknowledgement)"},
        {Hook::Sent, "000000", "COM2 out 00 00 00 settings message bytes 21-23"},
        {Hook::Received, "06", "COM2 in 06 acknowledgement"},
        // After the 23rd byte the next byte is a command again.
        {Hook::Sent, "F9", "COM2 out F9 reset"},
        {Hook::Sent, "AA", "COM2 out AA loader entry"},
        {Hook::Speed, "", "COM2 speed 115200 baud", 115200},
        {Hook::Sent, "00", "COM2 out 00 out of turn (the loader is not ready)"},
        {Hook::Received, "7855", "COM2 in 78 55 other (not the loader's ready); ready"},
        {Hook::Sent, "06", "COM2 out 06 image byte 1"},
        {Hook::Received, "06", "COM2 in 06 echo of image byte 1"},
        {Hook::Sent, "06", "COM2 out 06 ACK"},
        {Hook::Sent, "FF", "COM2 out FF image byte 2"},
        {Hook::Received, "FE", "COM2 in FE not the echo"},
        {Hook::Sent, "15", "COM2 out 15 NAK"},
        // After a NAK the image starts again from its first byte.
        {Hook::Sent, "06", "COM2 out 06 image byte 1"},
        {Hook::Sent, "06", "COM2 out 06 ACK"},
        {Hook::Sent, "15", "COM2 out 15 image byte 2"},
        {Hook::Received, "15", "COM2 in 15 echo of image byte 2"},
        {Hook::Sent, "06", "COM2 out 06 ACK"},
        {Hook::Received, "06", "COM2 in 06 out of turn"},
        {Hook::Speed, "", "COM2 speed 1200 baud", 1200},
        // Back at 1200 baud a 0x06 from the receiver begins a report again.
        {Hook::Received, "06", "COM2 in 06 report marker"},
        {Hook::Sent, "AA", "COM2 out AA loader entry"},
        {Hook::OpenFailed, "", "COM2 open failed: COM2: the device is busy"},
    };
    const auto path = tracePath("table.trace");
    ASSERT_TRUE(WireTrace::Start(path.string()));
    for (const Step& s : steps) {
        switch (s.hook) {
        case Hook::Sent:
            WireTrace::Sent(2, bytes(s.bytes));
            break;
        case Hook::Received:
            WireTrace::Received(2, bytes(s.bytes));
            break;
        case Hook::Speed:
            WireTrace::SpeedChanged(2, s.baud);
            break;
        case Hook::Opened:
            WireTrace::Opened(2, "/dev/ttyS9");
            break;
        case Hook::OpenFailed:
            WireTrace::OpenFailed(2, "COM2: the device is busy");
            break;
        }
    }
    WireTrace::Stop();
    const std::vector<std::string> lines = traceLines(path);
    ASSERT_EQ(lines.size(), std::size(steps));
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(
            lines[i],
            QString(steps[i].line)
                .replace("LINK", QString::fromStdString(
                                     (ScratchDataHome() / "WinTovaldrin/ports/COM2").string()))
                .toStdString())
            << "step " << i;
}

// Each port keeps its own place in the exchange: a message under way on one
// port does not make another port's bytes message bytes.
TEST(WireTrace, KeepsEachPortsExchangeApart) {
    const auto path = tracePath("ports.trace");
    ASSERT_TRUE(WireTrace::Start(path.string()));
    WireTrace::Sent(1, bytes("F7"));
    WireTrace::Sent(16, bytes("F6"));
    WireTrace::Received(1, bytes("06"));
    WireTrace::Received(16, bytes("06"));
    WireTrace::Sent(1, bytes("07"));
    // A long chunk is traced whole, whether the record holds it or not.
    for (const int n : {32, 33, 40})
        WireTrace::Received(9, QByteArray(n, 'A'));
    WireTrace::Stop();
    EXPECT_EQ(
        traceLines(path),
        (std::vector<std::string>{
            "COM1 out F7 settings write", "COM16 out F6 request", "COM1 in 06 acknowledgement",
            "COM16 in 06 report marker", "COM1 out 07 settings message byte 1 (second)",
            "COM9 in " + QByteArray(32, 'A').toHex(' ').toStdString() + " outside a report x32",
            "COM9 in " + QByteArray(33, 'A').toHex(' ').toStdString() + " outside a report x33",
            "COM9 in " + QByteArray(40, 'A').toHex(' ').toStdString() + " outside a report x40"}));
    // Nothing is traced once the trace has stopped.
    WireTrace::Sent(1, bytes("F6"));
    EXPECT_EQ(traceLines(path).size(), 8u);
}

// A save with two receivers, traced from the real ports: every byte of both
// messages is on a line of its own with its place in the message, in the
// order the receiver took them, each released by an acknowledgement.
TEST(WireTrace, ASaveWithTwoReceiversShowsEveryByteOfBothMessages) {
    FixedClock clock{2024, 3, 6, 3, 9, 5, 7}; // Wednesday 6 March 2024, 09:05:07
    const auto path = tracePath("save.trace");
    ASSERT_TRUE(WireTrace::Start(path.string()));
    {
        WindowFixture f;
        f.add(1);
        f.add(3);
        TWinTovaldrinForm& w = f.open();
        ASSERT_TRUE(f.waitFound(2));
        w.ExitSaveButton->click();
        ExpectDialog("Save settings and exit", TAnswer::Yes);
        ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 5000));
        ASSERT_EQ(f.sim(1).settingsMessages().size(), 1u);
        ASSERT_EQ(f.sim(3).settingsMessages().size(), 1u);
        WireTrace::Stop();

        const std::vector<std::string> lines = traceLines(path);
        const char* const fields[23] = {"second",
                                        "minute",
                                        "hour",
                                        "day of week",
                                        "day",
                                        "month",
                                        "year",
                                        "separator",
                                        "option byte 1",
                                        "option byte 2",
                                        "option byte 3",
                                        "option byte 4",
                                        "receiver number",
                                        "line 1 number",
                                        "line 2 number",
                                        "acknowledge delay",
                                        "start handshake",
                                        "listen-in code",
                                        "zero",
                                        "number of rings",
                                        "zero",
                                        "zero",
                                        "zero"};
        for (int com : {1, 3}) {
            SCOPED_TRACE("COM" + std::to_string(com));
            const std::string name = "COM" + std::to_string(com) + " ";
            std::vector<std::string> own;
            for (const std::string& l : lines)
                if (l.rfind(name, 0) == 0)
                    own.push_back(l.substr(name.size()));
            // What the receiver took, byte for byte, against the trace.
            const tovaldrin_sim::Bytes message = f.sim(com).settingsMessages().front();
            std::vector<std::string> expected{"out F6 request",
                                              "in 06 84 00 00 00 31 31 32 01 01 00 25 01 00 00 00 "
                                              "report marker; report bytes 1-15",
                                              "out F7 settings write"};
            for (int i = 0; i < 23; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", message[static_cast<std::size_t>(i)]);
                expected.push_back("in 06 acknowledgement");
                expected.push_back(std::string("out ") + hex + " settings message byte " +
                                   std::to_string(i + 1) + " (" + fields[i] + ")");
            }
            ASSERT_GE(own.size(), 2u);
            EXPECT_EQ(own.front().rfind("open ", 0), 0u) << own.front();
            EXPECT_EQ(own.back(), "closed");
            std::vector<std::string> exchange(own.begin() + 1, own.end() - 1);
            // The report may come in more than one read: its lines together
            // hold its 16 bytes, named in order.
            const auto write = std::find(exchange.begin(), exchange.end(), "out F7 settings write");
            ASSERT_NE(write, exchange.end());
            ASSERT_GE(write - exchange.begin(), 2);
            std::string reportHex, reportMeaning;
            for (auto l = exchange.begin() + 1; l != write; ++l) {
                static const QRegularExpression in("^in ((?:[0-9A-F]{2} )+)(.+)$");
                const auto m = in.match(QString::fromStdString(*l));
                ASSERT_TRUE(m.hasMatch()) << *l;
                reportHex += m.captured(1).toStdString();
                reportMeaning += (reportMeaning.empty() ? "" : "; ") + m.captured(2).toStdString();
            }
            EXPECT_EQ(reportHex, "06 84 00 00 00 31 31 32 01 01 00 25 01 00 00 00 ");
            EXPECT_TRUE(
                reportMeaning == "report marker; report bytes 1-15" ||
                QString::fromStdString(reportMeaning)
                    .contains(QRegularExpression("^report marker(; report bytes? \\d+(-\\d+)?)+$")))
                << reportMeaning;
            exchange.erase(exchange.begin() + 1, write);
            exchange.insert(exchange.begin() + 1, expected[1]);
            // The window closes the port once the last byte is out; the last
            // acknowledgement may come in before that or not.
            if (exchange.size() == expected.size() + 1 &&
                exchange.back() == "in 06 acknowledgement")
                exchange.pop_back();
            ASSERT_EQ(exchange.size(), expected.size()) << own.back();
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(exchange[i], expected[i]) << "line " << i;
        }
    }
}

namespace {

// The trace's text as a reader of the FIFO gets it, read on a thread of its
// own from when it is started until the trace closes the FIFO.
struct FifoReader {
    int fd;
    std::mutex lock;
    std::string text;
    std::thread thread;

    explicit FifoReader(int readEnd) : fd(readEnd) {}
    void start() {
        thread = std::thread([this] {
            char buf[65536];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 100);
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n == 0)
                    return; // the trace has closed the FIFO
                if (n > 0) {
                    std::lock_guard l(lock);
                    text.append(buf, static_cast<std::size_t>(n));
                }
            }
        });
    }
    std::string now() {
        std::lock_guard l(lock);
        return text;
    }
    // All of it, once the trace has closed the FIFO.
    std::string all() {
        if (thread.joinable())
            thread.join();
        return text;
    }
    ~FifoReader() {
        if (thread.joinable())
            thread.join();
        ::close(fd);
    }
};

// The record fed as number i: its bytes are i in decimal digits.
QByteArray numbered(int i) {
    return QByteArray::number(i);
}

} // namespace

// A writer that cannot write (the FIFO full, its reader not reading) falls
// behind; the port layer goes on without waiting. What the queue cannot hold
// is dropped, and one line where the records were says how many, from when to
// when. Every record fed is either on its line, in order, or counted there.
TEST(WireTrace, AWriterThatFallsBehindDropsRecordsAndSaysHowManyWhere) {
    const auto fifo = tracePath("behind.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    FifoReader reader(readEnd);
    // The FIFO is full before the trace begins: the writer gets no room.
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string junk(4096, 'j');
    while (::write(filler, junk.data(), junk.size()) > 0) {
    }
    ::close(filler);

    ASSERT_TRUE(WireTrace::Start(fifo.string()));
    constexpr int Fed = 200000;
    for (int i = 0; i < Fed; ++i)
        WireTrace::Received(1, numbered(i));
    // The reader reads; records fed now come after the gap.
    reader.start();
    int fed = Fed;
    WaitUntil(
        [&] {
            WireTrace::Received(1, numbered(fed++));
            const std::string text = reader.now();
            const auto gap = text.find("lines dropped");
            return gap != std::string::npos && text.find("COM1  in", gap) != std::string::npos;
        },
        20000, 10);
    WireTrace::Stop();
    std::string text = reader.all();
    const auto start = text.find("# WinTovaldrin wire trace");
    ASSERT_NE(start, std::string::npos);
    text.erase(0, start);

    static const QRegularExpression record(
        "^ *(\\d+\\.\\d{3}) COM1  in  ((?:[0-9A-F]{2} )+) *outside a report");
    static const QRegularExpression gap("^ *(\\d+\\.\\d{3}) ----  (\\d+) lines dropped up to "
                                        "(\\d+\\.\\d{3}): the trace's file took them too slowly$");
    int next = 0, gaps = 0;
    double last = 0;
    for (const QString& l : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts).mid(1)) {
        if (const auto m = gap.match(l); m.hasMatch()) {
            ++gaps;
            EXPECT_EQ(l.indexOf(" ----  "), 10) << "the time column: " << l.toStdString();
            EXPECT_GE(m.captured(1).toDouble(), last) << l.toStdString();
            next += m.captured(2).toInt();
            last = m.captured(3).toDouble();
            continue;
        }
        const auto m = record.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        EXPECT_EQ(QByteArray::fromHex(m.captured(2).toLatin1()), numbered(next)) << l.toStdString();
        EXPECT_GE(m.captured(1).toDouble(), last) << l.toStdString();
        last = m.captured(1).toDouble();
        ++next;
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_EQ(next, fed);
}

// WINTOVALDRIN_TRACE_LIMIT bounds the file: the trace ends with a line that
// says so, within the limit, after every line that came before it in order.
// A setting that is not a size is refused, and no file is made.
TEST(WireTrace, TheSizeLimitEndsTheTraceWithALineThatSaysSo) {
    const struct {
        const char* setting;
        qint64 limit;
    } limits[] = {{"1024", 1024}, {"2000", 2000}, {"4K", 4096}, {"1M", 1 << 20}};
    for (const auto& c : limits) {
        SCOPED_TRACE(c.setting);
        qputenv("WINTOVALDRIN_TRACE_LIMIT", c.setting);
        const auto path = tracePath("limited.trace");
        ASSERT_TRUE(WireTrace::Start(path.string()));
        // More than the limit: every line is longer than 40 bytes.
        for (int i = 0; i < std::min<qint64>(c.limit / 20, 30000); ++i)
            WireTrace::Received(1, numbered(i));
        // What comes once the trace has ended is not traced.
        const auto raw = [&] {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_TRUE(WaitUntil([&] { return raw().find("size limit") != std::string::npos; }));
        WireTrace::Sent(1, bytes("F6"));
        WireTrace::Stop();
        // The last line's time is in the time column, as every line's.
        const std::string text = raw();
        const auto lastLine = text.rfind('\n', text.size() - 2) + 1;
        EXPECT_EQ(text.substr(lastLine + 10, 7), " ----  ") << text.substr(lastLine);
        const qint64 size = static_cast<qint64>(std::filesystem::file_size(path));
        EXPECT_LE(size, c.limit);
        EXPECT_GT(size, c.limit - 300) << "the trace ended well before its limit";
        const std::vector<std::string> lines = traceLines(path);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "---- the trace has reached its size limit of " +
                                    std::to_string(c.limit) + " bytes and ends here");
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string hex =
                numbered(static_cast<int>(i)).toHex(' ').toUpper().toStdString();
            ASSERT_EQ(lines[i].rfind("COM1 in " + hex + " outside a report", 0), 0u) << lines[i];
        }
    }
    for (const char* setting :
         {"1023", "64 MB", "4KB", "-4096", " 4096", "99999999999999999999", "1G1"}) {
        SCOPED_TRACE(setting);
        qputenv("WINTOVALDRIN_TRACE_LIMIT", setting);
        const auto path = tracePath("refused.trace");
        std::string why;
        EXPECT_FALSE(WireTrace::Start(path.string(), &why));
        EXPECT_EQ(why, "WINTOVALDRIN_TRACE_LIMIT=" + std::string(setting) +
                           " is not a size of 1024 bytes or more (such as 1048576, 64M or 1G)");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    qunsetenv("WINTOVALDRIN_TRACE_LIMIT");
}

// A new name becomes a file as any other the user makes (0666 less the
// umask). An existing file is written over when it is empty or an earlier
// trace: in place, its mode kept, holding the new trace alone. (What is
// refused, the program's tests show.)
TEST(WireTrace, ANewNameAnEmptyFileOrAnEarlierTraceIsWritten) {
    const mode_t umask = ::umask(022);
    ::umask(umask);
    const struct {
        const char* name;
        const char* before; // nullptr: nothing there
        mode_t mode;        // of the file before; after, of every file
    } cases[] = {
        {"a new name", nullptr, 0666 & ~umask},
        {"an empty file", "", 0640},
        {"an earlier, longer trace",
         "# WinTovaldrin wire trace begun 2024-03-06T09:05:07Z; ...\n"
         "    13.198 COM1  out F6                       request\n"
         "    13.460 COM1  in  06 84 00 00 00 31 31 32 01 01 00 25 01 00 00 00  report marker; "
         "report bytes 1-15\n"
         "    69.354 COM1  out F7                       settings write\n"
         "    70.649 COM1  in  06                       acknowledgement\n",
         0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = tracePath("existing.trace");
        std::filesystem::remove(path);
        struct stat before {};
        if (c.before) {
            std::ofstream(path, std::ios::binary) << c.before;
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
        }
        std::string why;
        ASSERT_TRUE(WireTrace::Start(path.string(), &why)) << why;
        WireTrace::Sent(4, bytes("F6"));
        WireTrace::Stop();
        EXPECT_EQ(traceLines(path), std::vector<std::string>{"COM4 out F6 request"});
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (c.before) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        }
    }
}
