// The wire trace: what each byte is called, from the bytes alone, and a
// whole save with two receivers traced from the real ports.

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
    ASSERT_TRUE(WireTrace::Start(QString::fromStdString(path.string())));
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
    ASSERT_TRUE(WireTrace::Start(QString::fromStdString(path.string())));
    WireTrace::Sent(1, bytes("F7"));
    WireTrace::Sent(16, bytes("F6"));
    WireTrace::Received(1, bytes("06"));
    WireTrace::Received(16, bytes("06"));
    WireTrace::Sent(1, bytes("07"));
    // A long chunk is traced whole.
    WireTrace::Received(9, QByteArray(40, 'A'));
    WireTrace::Stop();
    EXPECT_EQ(traceLines(path),
              (std::vector<std::string>{"COM1 out F7 settings write", "COM16 out F6 request",
                                        "COM1 in 06 acknowledgement", "COM16 in 06 report marker",
                                        "COM1 out 07 settings message byte 1 (second)",
                                        "COM9 in " +
                                            QByteArray(40, 'A').toHex(' ').toUpper().toStdString() +
                                            " outside a report x40"}));
    // Nothing is traced once the trace has stopped.
    WireTrace::Sent(1, bytes("F6"));
    EXPECT_EQ(traceLines(path).size(), 6u);
}

// A save with two receivers, traced from the real ports: every byte of both
// messages is on a line of its own with its place in the message, in the
// order the receiver took them, each released by an acknowledgement.
TEST(WireTrace, ASaveWithTwoReceiversShowsEveryByteOfBothMessages) {
    FixedClock clock{2024, 3, 6, 3, 9, 5, 7}; // Wednesday 6 March 2024, 09:05:07
    const auto path = tracePath("save.trace");
    ASSERT_TRUE(WireTrace::Start(QString::fromStdString(path.string())));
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
