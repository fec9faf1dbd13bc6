#include "link/WireTrace.h"

#include "link/ComNames.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace WireTrace {

namespace {

enum class Kind { Opened, OpenFailed, Closed, Sent, Received, Speed };

// What a hook stores: the lines are made later, in order.
// The bytes are copied in: a chunk of the port layer is never shared with
// the writer thread, so nothing the port layer allocates is freed there, and
// a record of up to 32 bytes allocates nothing once the queue has its room.
struct Record {
    qint64 ns = 0;
    int com = 0;
    Kind kind = Kind::Closed;
    int baud = 0;
    std::uint32_t size = 0;
    char inline_[32];
    std::string longer; // a chunk longer than inline_
    QString text;

    const char* data() const { return size <= sizeof inline_ ? inline_ : longer.data(); }
    QByteArray bytes() const { return QByteArray(data(), static_cast<qsizetype>(size)); }
};

// What one byte is. A name with an index is one byte of a numbered run
// ("settings message byte 13"); consecutive bytes of one run share a line.
struct Meaning {
    const char* name;
    int index = 0;               // 1-based place in its run; 0: not numbered
    const char* field = nullptr; // the field at that place
};

// Settings message bytes 1 to 23.
const char* const MessageFields[23] = {"second",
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
// Report body bytes 1 to 15, after the marker.
const char* const ReportFields[15] = {"option byte 1",  "option byte 2",     "option byte 3",
                                      "not used",       "receiver number",   "line 1 number",
                                      "line 2 number",  "acknowledge delay", "start handshake",
                                      "listen-in code", "firmware version",  "number of rings",
                                      "not used",       "not used",          "not used"};

constexpr std::uint8_t ParameterRequest = 0xF6;
constexpr std::uint8_t SettingsWrite = 0xF7;
constexpr std::uint8_t ReceiverReset = 0xF9;
constexpr std::uint8_t LoaderEntry = 0xAA;
constexpr std::uint8_t ReportMarker = 0x06; // also the acknowledgement and ACK
constexpr std::uint8_t Nak = 0x15;
constexpr std::uint8_t LoaderReady = 'U';
constexpr int MessageSize = 23;
constexpr int ReportBodySize = 15;

// Where one port's exchange stands, as read from its bytes.
struct PortState {
    int baud = 1200;
    int messageSent = -1;       // message bytes sent since 0xF7; -1: no message under way
    bool acknowledging = false; // 0xF7 went out: the receiver acknowledges
    int reportAt = -1;          // report bytes seen after the marker; -1: before the marker
    bool loaderEntered = false; // 0xAA went out
    bool ready = false;         // the loader sent "U"
    bool imageByteOut = false;  // an image byte went out; ACK or NAK follows
    std::uint8_t imageByte = 0;
    int accepted = 0; // image bytes acknowledged since the last NAK

    bool inLoader() const { return loaderEntered && baud == 115200; }

    Meaning sent(std::uint8_t b) {
        if (inLoader()) {
            if (!ready)
                return {"out of turn (the loader is not ready)"};
            if (imageByteOut) {
                imageByteOut = false;
                if (b == ReportMarker) {
                    ++accepted;
                    return {"ACK"};
                }
                if (b == Nak) {
                    accepted = 0;
                    return {"NAK"};
                }
                return {"out of turn (neither ACK nor NAK)"};
            }
            imageByteOut = true;
            imageByte = b;
            return {"image", accepted + 1};
        }
        if (messageSent >= 0 && messageSent < MessageSize) {
            ++messageSent;
            return {"settings message", messageSent, MessageFields[messageSent - 1]};
        }
        // A command ends what went before, a report under way included.
        messageSent = -1;
        acknowledging = false;
        reportAt = -1;
        switch (b) {
        case ParameterRequest:
            return {"request"};
        case SettingsWrite:
            messageSent = 0;
            acknowledging = true;
            return {"settings write"};
        case ReceiverReset:
            return {"reset"};
        case LoaderEntry:
            loaderEntered = true;
            ready = imageByteOut = false;
            accepted = 0;
            return {"loader entry"};
        default:
            return {"other"};
        }
    }

    Meaning received(std::uint8_t b) {
        if (inLoader()) {
            if (!ready) {
                if (b == LoaderReady) {
                    ready = true;
                    return {"ready"};
                }
                return {"other (not the loader's ready)"};
            }
            if (imageByteOut)
                return b == imageByte ? Meaning{"echo of image", accepted + 1}
                                      : Meaning{"not the echo"};
            return {"out of turn"};
        }
        if (acknowledging)
            return b == ReportMarker ? Meaning{"acknowledgement"}
                                     : Meaning{"other (not an acknowledgement)"};
        if (reportAt < 0) {
            if (b == ReportMarker) {
                reportAt = 0;
                return {"report marker"};
            }
            return {"outside a report"};
        }
        ++reportAt;
        const Meaning m{"report", reportAt, ReportFields[reportAt - 1]};
        if (reportAt == ReportBodySize)
            reportAt = -1;
        return m;
    }
};

// The running trace. The port layer's thread only appends records to the
// queue; a writer thread of the trace's own takes them every 100 ms, makes
// the lines and writes them, so the byte path never waits for that work.
struct Trace {
    std::FILE* file = nullptr;
    QElapsedTimer clock;
    std::mutex queueLock; // the queue
    std::vector<Record> queue;
    std::mutex writeLock; // the file, the ports' states and the batch
    std::vector<Record> batch;
    std::map<int, PortState> ports;
    std::condition_variable wake;
    bool stopping = false; // under queueLock
    std::thread writer;
};

Trace* running = nullptr;
bool environmentRead = false;

constexpr auto WritePeriod = std::chrono::milliseconds(100);

QByteArray hex(const QByteArray& bytes) {
    QByteArray out = bytes.toHex(' ').toUpper();
    if (out.size() < 23)
        out.append(23 - out.size(), ' ');
    return out;
}

// "settings message byte 13 (receiver number)", "report bytes 1-15".
QByteArray describe(const std::vector<Meaning>& meanings) {
    QByteArray out;
    for (std::size_t i = 0; i < meanings.size();) {
        const Meaning& first = meanings[i];
        std::size_t j = i + 1;
        while (j < meanings.size() && qstrcmp(meanings[j].name, first.name) == 0 &&
               (first.index == 0 ? meanings[j].index == 0
                                 : meanings[j].index == meanings[j - 1].index + 1))
            ++j;
        if (!out.isEmpty())
            out += "; ";
        out += first.name;
        const std::size_t n = j - i;
        if (first.index == 0) {
            if (n > 1)
                out += " x" + QByteArray::number(static_cast<qulonglong>(n));
        } else if (n == 1) {
            out += " byte " + QByteArray::number(first.index);
            if (first.field)
                out += QByteArray(" (") + first.field + ")";
        } else {
            out += " bytes " + QByteArray::number(first.index) + "-" +
                   QByteArray::number(meanings[j - 1].index);
        }
        i = j;
    }
    return out;
}

QByteArray line(Trace& t, const Record& r) {
    QByteArray out = QByteArray::number(static_cast<double>(r.ns) / 1e6, 'f', 3).rightJustified(10);
    out += " COM" + QByteArray::number(r.com).leftJustified(2) + " ";
    PortState& port = t.ports[r.com];
    switch (r.kind) {
    case Kind::Opened:
        port = PortState{};
        out += "open " + r.text.toUtf8();
        break;
    case Kind::OpenFailed:
        out += "open failed: " + r.text.toUtf8();
        break;
    case Kind::Closed:
        port = PortState{};
        out += "closed";
        break;
    case Kind::Speed:
        port.baud = r.baud;
        if (r.baud != 115200)
            port.loaderEntered = false;
        out += "speed " + QByteArray::number(r.baud) + " baud";
        break;
    case Kind::Sent:
    case Kind::Received: {
        const bool sent = r.kind == Kind::Sent;
        std::vector<Meaning> meanings;
        const QByteArray bytes = r.bytes();
        meanings.reserve(static_cast<std::size_t>(bytes.size()));
        for (char c : bytes) {
            const auto b = static_cast<std::uint8_t>(c);
            meanings.push_back(sent ? port.sent(b) : port.received(b));
        }
        out += (sent ? "out " : "in  ") + hex(bytes) + "  " + describe(meanings);
        break;
    }
    }
    out += '\n';
    return out;
}

// Queues one record; bytes (size n) for a read or a write.
void store(int com, Kind kind, const char* bytes = nullptr, qsizetype n = 0, QString text = {},
           int baud = 0) {
    Trace& t = *running;
    const qint64 ns = t.clock.nsecsElapsed();
    std::lock_guard lock(t.queueLock);
    Record& r = t.queue.emplace_back();
    r.ns = ns;
    r.com = com;
    r.kind = kind;
    r.baud = baud;
    r.size = static_cast<std::uint32_t>(n);
    if (static_cast<std::size_t>(n) <= sizeof r.inline_) {
        if (n > 0)
            std::memcpy(r.inline_, bytes, static_cast<std::size_t>(n));
    } else {
        r.longer.assign(bytes, static_cast<std::size_t>(n));
    }
    if (!text.isNull())
        r.text = std::move(text);
}

// Makes the lines of what is queued and writes them.
void writeOut(Trace& t) {
    std::lock_guard write(t.writeLock);
    {
        std::lock_guard lock(t.queueLock);
        t.batch.swap(t.queue);
    }
    if (t.batch.empty())
        return;
    QByteArray text;
    for (const Record& r : t.batch)
        text += line(t, r);
    t.batch.clear(); // keeps its room for the next swap
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), t.file);
    std::fflush(t.file);
}

void writerLoop(Trace* t) {
    std::unique_lock lock(t->queueLock);
    while (!t->stopping) {
        t->wake.wait_for(lock, WritePeriod);
        lock.unlock();
        writeOut(*t);
        lock.lock();
    }
}

} // namespace

bool Start(const QString& path, QString* error) {
    Stop();
    auto t = std::make_unique<Trace>();
    t->file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!t->file) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    t->queue.reserve(4096);
    t->batch.reserve(4096);
    t->clock.start();
    const QByteArray heading =
        "# WinTovaldrin wire trace begun " +
        QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() +
        "; milliseconds since then, COM name, out (to the receiver) or in, bytes, what they are\n";
    std::fwrite(heading.constData(), 1, static_cast<std::size_t>(heading.size()), t->file);
    std::fflush(t->file);
    t->writer = std::thread(writerLoop, t.get());
    running = t.release();
    static const bool atExit = [] { return std::atexit([] { Stop(); }) == 0; }();
    (void)atExit;
    return true;
}

void StartFromEnvironment() {
    if (environmentRead)
        return;
    environmentRead = true;
    const QString path = qEnvironmentVariable("WINTOVALDRIN_TRACE");
    if (running || path.isEmpty())
        return;
    QString why;
    if (!Start(path, &why))
        std::fprintf(stderr, "WinTovaldrin: no wire trace: %s: %s\n", qPrintable(path),
                     qPrintable(why));
}

void Stop() {
    if (!running)
        return;
    Trace* t = running;
    running = nullptr;
    {
        std::lock_guard lock(t->queueLock);
        t->stopping = true;
    }
    t->wake.notify_one();
    t->writer.join();
    writeOut(*t);
    std::fclose(t->file);
    delete t;
}

bool Running() {
    return running != nullptr;
}

void Flush() {
    if (running)
        writeOut(*running);
}

void Opened(int com, const QString& device) {
    if (!running)
        return;
    // The COM link and the device it led to.
    const QString link = ComNames::LinksFolder() + QStringLiteral("/COM%1").arg(com);
    QString resolved = QFileInfo(device).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = device;
    store(com, Kind::Opened, nullptr, 0, resolved == link ? link : link + " -> " + resolved);
}

void OpenFailed(int com, const QString& reason) {
    if (running)
        store(com, Kind::OpenFailed, nullptr, 0, reason);
}

void Closed(int com) {
    if (running)
        store(com, Kind::Closed);
}

void Sent(int com, const QByteArray& bytes) {
    if (running)
        store(com, Kind::Sent, bytes.constData(), bytes.size());
}

void Received(int com, const QByteArray& bytes) {
    if (running && !bytes.isEmpty())
        store(com, Kind::Received, bytes.constData(), bytes.size());
}

void SpeedChanged(int com, int baud) {
    if (running)
        store(com, Kind::Speed, nullptr, 0, {}, baud);
}

} // namespace WireTrace
