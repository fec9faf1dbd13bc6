#include "link/WireTrace.h"

#include "link/ComNames.h"
#include "link/TraceFile.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cctype>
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
    // Not a port's: the line of this many records dropped, from ns to untilNs.
    std::uint64_t dropped = 0;
    qint64 untilNs = 0;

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

// The running trace. The port layer's thread only appends records to a
// bounded queue; a writer thread of the trace's own takes them every 100 ms,
// makes the lines and writes them, so the byte path never waits for that
// work or for the file. When the writer falls behind (a reader that stops
// reading, a slow disk), the queue is full and records are counted and
// dropped; a line in their place says how many.
struct Trace {
    TTraceFile file;
    std::string name; // for messages: the path, or "standard output"
    std::uint64_t limit = 0;
    QElapsedTimer clock;

    std::mutex queueLock; // what follows, up to the writer's own part
    std::vector<Record> queue;
    std::size_t queuedBytes = 0; // of the chunks in queue held outside their record
    std::uint64_t dropped = 0;   // records dropped since the last one queued
    qint64 firstDroppedNs = 0, lastDroppedNs = 0;
    std::condition_variable wake; // the writer: stop now
    bool stopping = false;
    bool finished = false;        // the writer has done all it will do
    std::condition_variable done; // Stop: the writer has finished
    // Set once stopping: the writer gives up waiting for the file then.
    std::atomic<std::chrono::steady_clock::rep> stopDeadline{0};

    // The writer stopped the trace (a write failed, the size limit): the
    // hooks store nothing more.
    std::atomic<bool> ended{false};

    // The writer's own.
    std::vector<Record> batch;
    std::map<int, PortState> ports;
    std::uint64_t written = 0; // bytes of lines made for the file, heading included
};

// Shared with the writer thread, which keeps the trace as long as it runs.
std::shared_ptr<Trace> running;
std::thread writerThread;
bool environmentRead = false;

constexpr auto WritePeriod = std::chrono::milliseconds(100);
// What the window's close waits for the trace at most, and how much of it
// the writer may spend on the file: the rest lets it tell a trace cut short
// and end before Stop stops waiting.
constexpr auto StopWait = std::chrono::seconds(1);
constexpr auto WriterStopWait = std::chrono::milliseconds(900);
// The queue's bounds: records, and the bytes of chunks longer than a
// record's own room. Each is far beyond what sixteen ports give in 100 ms.
constexpr std::size_t MaxQueuedRecords = 1 << 15;
constexpr std::size_t MaxQueuedBytes = 1 << 20;
// The size limit's default, and the room kept for the line that ends a
// trace at its limit.
constexpr std::uint64_t DefaultLimit = 256ull << 20;
constexpr std::uint64_t MinimumLimit = 1024;
constexpr std::uint64_t LastLineRoom = 160;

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

QByteArray traceTime(qint64 ns) {
    return QByteArray::number(static_cast<double>(ns) / 1e6, 'f', 3);
}

// The line in place of records dropped: how many, from when to when.
QByteArray gapLine(const Record& r) {
    return traceTime(r.ns).rightJustified(10) + " ----  " + QByteArray::number(r.dropped) +
           " lines dropped up to " + traceTime(r.untilNs) +
           ": the trace's file took them too slowly\n";
}

// Under queueLock: the line of the records dropped since the last one queued.
void queueGap(Trace& t) {
    if (t.dropped == 0)
        return;
    Record& r = t.queue.emplace_back();
    r.ns = t.firstDroppedNs;
    r.untilNs = t.lastDroppedNs;
    r.dropped = t.dropped;
    t.dropped = 0;
}

// Queues one record; bytes (size n) for a read or a write. Never waits for
// the writer: a full queue drops the record and counts it.
void store(int com, Kind kind, const char* bytes = nullptr, qsizetype n = 0, QString text = {},
           int baud = 0) {
    Trace& t = *running;
    if (t.ended.load(std::memory_order_relaxed))
        return;
    const qint64 ns = t.clock.nsecsElapsed();
    const auto size = static_cast<std::size_t>(n);
    const std::size_t outside = size > sizeof Record::inline_ ? size : 0;
    std::lock_guard lock(t.queueLock);
    // Room for this record and, first, the line of a gap before it.
    if (t.queue.size() + (t.dropped > 0 ? 2 : 1) > MaxQueuedRecords ||
        t.queuedBytes + outside > MaxQueuedBytes) {
        if (t.dropped++ == 0)
            t.firstDroppedNs = ns;
        t.lastDroppedNs = ns;
        return;
    }
    queueGap(t);
    Record& r = t.queue.emplace_back();
    r.ns = ns;
    r.com = com;
    r.kind = kind;
    r.baud = baud;
    r.size = static_cast<std::uint32_t>(n);
    if (outside == 0) {
        if (n > 0)
            std::memcpy(r.inline_, bytes, size);
    } else {
        r.longer.assign(bytes, size);
        t.queuedBytes += outside;
    }
    if (!text.isNull())
        r.text = std::move(text);
}

// Makes the lines of the batch into out, up to the size limit; there the
// trace ends with a line that says so.
void makeLines(Trace& t, QByteArray& out) {
    for (const Record& r : t.batch) {
        const QByteArray l = r.dropped > 0 ? gapLine(r) : line(t, r);
        if (t.written + static_cast<std::uint64_t>(l.size()) + LastLineRoom > t.limit) {
            const QByteArray last = traceTime(r.ns).rightJustified(10) +
                                    " ----  the trace has reached its size limit of " +
                                    QByteArray::number(static_cast<qulonglong>(t.limit)) +
                                    " bytes and ends here\n";
            out += last;
            t.written += static_cast<std::uint64_t>(last.size());
            t.ended = true;
            return;
        }
        out += l;
        t.written += static_cast<std::uint64_t>(l.size());
    }
}

// Writes out whole, waiting for the file while the trace runs and, once it
// is stopping, until its deadline. Where a write fails or the deadline
// passes, the trace ends, with one line on standard error.
void writeOut(Trace& t, QByteArray& out) {
    using std::chrono::milliseconds, std::chrono::steady_clock;
    qsizetype at = 0;
    while (at < out.size()) {
        milliseconds wait = WritePeriod;
        if (const auto deadline = t.stopDeadline.load()) {
            const auto left =
                steady_clock::duration(deadline) - steady_clock::now().time_since_epoch();
            if (left <= steady_clock::duration::zero()) {
                std::fprintf(stderr,
                             "WinTovaldrin: the wire trace ends short: %s did not take its "
                             "last %lld bytes within a second\n",
                             t.name.c_str(), static_cast<long long>(out.size() - at));
                t.ended = true;
                return;
            }
            wait = std::min(wait, std::chrono::ceil<milliseconds>(left));
        }
        std::string why;
        const long n = t.file.Write(out.constData() + at, static_cast<std::size_t>(out.size() - at),
                                    wait, &why);
        if (n < 0) {
            std::fprintf(stderr, "WinTovaldrin: the wire trace stops: writing %s failed: %s\n",
                         t.name.c_str(), why.c_str());
            t.ended = true;
            return;
        }
        at += n;
    }
    out.clear();
}

// The writer thread: the heading (out), then every 100 ms what was queued,
// and at Stop what is left.
void writerLoop(std::shared_ptr<Trace> t, QByteArray out) {
    TTraceFile::PrepareWriterThread();
    t->written = static_cast<std::uint64_t>(out.size());
    bool last = false;
    for (;;) {
        makeLines(*t, out);
        t->batch.clear(); // keeps its room for the next swap
        writeOut(*t, out);
        std::unique_lock lock(t->queueLock);
        if (t->ended || last) {
            t->finished = true;
            t->done.notify_all();
            return;
        }
        t->wake.wait_for(lock, WritePeriod, [&] { return t->stopping; });
        last = t->stopping;
        t->batch.swap(t->queue);
        t->queuedBytes = 0;
    }
}

// The size limit: WINTOVALDRIN_TRACE_LIMIT in bytes, or with K, M or G
// (KiB, MiB, GiB); DefaultLimit when it is not set.
bool readLimit(std::uint64_t& limit, std::string* error) {
    const char* text = std::getenv("WINTOVALDRIN_TRACE_LIMIT");
    limit = DefaultLimit;
    if (!text || !*text)
        return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    int shift = 0;
    switch (*end) {
    case 'K':
        shift = 10;
        break;
    case 'M':
        shift = 20;
        break;
    case 'G':
        shift = 30;
        break;
    default:
        break;
    }
    if (shift > 0)
        ++end;
    if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end || errno ||
        n > (~0ull >> shift) || (n << shift) < MinimumLimit) {
        if (error)
            *error = "WINTOVALDRIN_TRACE_LIMIT=" + std::string(text) +
                     " is not a size of 1024 bytes or more (such as 1048576, 64M or 1G)";
        return false;
    }
    limit = n << shift;
    return true;
}

} // namespace

bool Start(const std::string& path, std::string* error) {
    Stop();
    auto t = std::make_shared<Trace>();
    if (!readLimit(t->limit, error) || !t->file.Open(path, error))
        return false;
    t->name = path == "-" ? "standard output" : path;
    t->queue.reserve(MaxQueuedRecords + 1);
    t->batch.reserve(MaxQueuedRecords + 1);
    t->clock.start();
    QByteArray heading =
        QByteArray(TraceHeadingStart.data(), static_cast<qsizetype>(TraceHeadingStart.size())) +
        " begun " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() +
        "; milliseconds since then, COM name, out (to the receiver) or in, bytes, what they are\n";
    writerThread = std::thread(writerLoop, t, std::move(heading));
    running = std::move(t);
    static const bool atExit = [] { return std::atexit([] { Stop(); }) == 0; }();
    (void)atExit;
    return true;
}

std::string EnvironmentPath() {
    const char* path = std::getenv("WINTOVALDRIN_TRACE");
    return path ? path : "";
}

void StartFromEnvironment() {
    if (environmentRead)
        return;
    environmentRead = true;
    const std::string path = EnvironmentPath();
    if (running || path.empty())
        return;
    std::string why;
    if (!Start(path, &why))
        std::fprintf(stderr, "WinTovaldrin: no wire trace: %s: %s\n", path.c_str(), why.c_str());
}

void Stop() {
    if (!running)
        return;
    const std::shared_ptr<Trace> t = std::move(running);
    running.reset();
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(t->queueLock);
    queueGap(*t);
    t->stopDeadline = (now + WriterStopWait).time_since_epoch().count();
    t->stopping = true;
    t->wake.notify_one();
    const bool finished = t->done.wait_until(lock, now + StopWait, [&] { return t->finished; });
    lock.unlock();
    // A writer still held by its file keeps the trace to itself and ends
    // when its wait runs out, or with the program.
    if (finished)
        writerThread.join();
    else
        writerThread.detach();
}

bool Running() {
    return running != nullptr;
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
