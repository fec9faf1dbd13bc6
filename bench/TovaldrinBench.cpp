// WinTovaldrin's benchmarks. Each drives the real program: the window on
// Qt's offscreen platform (or another, --platform), its real serial ports,
// simulated receivers on pseudo-terminals. The receivers timestamp every byte
// that comes and goes, so the program and the reference loop are timed the
// same way, at the receiver's end of the line. Prints one table; asserts
// nothing.
//
//   tovaldrin_bench [--reps N] [--only PART,...] [--platform NAME]
//                   [--sim-spin-us N] [--program PATH] [--lock-tmpfs]
//
// PART: upload-paced, upload-unpaced, upload-adapter, firmware-paced, firmware-unpaced,
// turnaround, waiting, startup, latency; "upload" and "firmware" stand for
// both of theirs. --reps: runs of each figure (each run of a percentile
// holds at least 1,000 samples); the table gives the median of the runs and
// their spread (lowest to highest). --sim-spin-us: how long before a paced
// byte is due the simulator stops sleeping and spins (0: it only sleeps).
// --program: the WinTovaldrin the start-up rows run. --lock-tmpfs: the
// start-up rows run with a tmpfs on /run/lock, in a mount namespace of this
// process alone (needs root).

#include "BenchSupport.h"
#include "ReferenceLoop.h"
#include "TovaldrinSim.h"

#include "link/ComNames.h"
#include "link/ComPort.h"
#include "model/DriveC.h"
#include "ui/WinTovaldrinUnit.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <linux/serial.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace bench;
using tovaldrin_sim::ReceiverConfig;
using tovaldrin_sim::SimBank;
using tovaldrin_sim::SimReceiver;

namespace {

// ---------------------------------------------------------------------------
// The table

struct Row {
    // One printed line, held as finished text so that printTable only has to measure and pad it.
    // part is the section number shown under "#", not a PART word of --only.
    std::string part, measure, program, reference, ratio, target;
};
// Gathered by all the benchmarks and printed once at the end. main prints it after an exception
// too, so rows added before a failure are still shown.
std::vector<Row> rows;

std::string fmt(const char* f, double v) {
    char s[64];
    std::snprintf(s, sizeof s, f, v);
    return s;
}
// The median of an empty list is 0, so a figure without runs can make the ratio 0, infinite or not
// a number. All three come out as "-".
std::string ratioText(double r) {
    return r > 0 && std::isfinite(r) ? fmt("%.3f", r) : "-";
}
std::string verdict(bool met) {
    return met ? " (met)" : " (missed)";
}
// "<= 1.3 (met)" for the ratio r.
std::string atMost(double limit, double r, const char* f = "%.2f") {
    // The limit is held against the full ratio, not the rounded one in the table: 1.0104 is
    // printed as 1.010 and still misses a limit of 1.01.
    return "<= " + fmt(f, limit) + verdict(r <= limit);
}

// The settings from here to lockTmpfs are written while main reads the command line and only read
// after that, so the benchmarks can use them without passing them along.
int reps = 3;
std::set<std::string> only;
std::string platform = "offscreen";
int simSpinUs = 300;
// The default path is a macro that the build has to define, as are PAINT_PROBE and
// MINIMAL_WINDOW_PROGRAM further down.
std::string programPath = WINTOVALDRIN_PROGRAM;
bool lockTmpfs = false;

// Rows from another platform than offscreen, or with the lock folder on a
// tmpfs, say so.
std::string where() {
    std::string s;
    if (platform != "offscreen")
        s += " [" + platform + "]";
    if (lockTmpfs)
        s += " [lock folder on tmpfs]";
    return s;
}

void add(std::string part, std::string measure, std::string program, std::string reference,
         std::string ratio, std::string target) {
    // The suffix from where() is added here, in the one place that makes rows, so a benchmark need
    // not think of it.
    rows.push_back({std::move(part), std::move(measure) + where(), std::move(program),
                    std::move(reference), std::move(ratio), std::move(target)});
}

// "a (b-c) unit": the median of the runs and their lowest and highest.
std::string spread(const std::vector<double>& runs, const char* f, const char* unit) {
    // An empty list, as when no firmware run was clean, gives "-". A single run prints its value
    // alone; runs of 47.1, 46.9 and 47.5 with "%.1f" and "ms" print "47.1 (46.9-47.5) ms".
    if (runs.empty())
        return "-";
    const auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
    std::string s = fmt(f, Median(runs));
    if (runs.size() > 1)
        s += " (" + fmt(f, *lo) + "-" + fmt(f, *hi) + ")";
    return s + " " + unit;
}

// "upload" stands for upload-paced and upload-unpaced, "firmware" likewise.
bool wanted(const std::string& part) {
    // An empty list selects every part. Otherwise the full name or the text before its first dash
    // must be listed, so "upload" also selects upload-adapter, while a name without a dash, such
    // as "startup", matches only itself.
    if (only.empty() || only.count(part))
        return true;
    const auto dash = part.find('-');
    return dash != std::string::npos && only.count(part.substr(0, dash));
}

// Points to the ScratchHome on main's stack, which is set before the first benchmark and outlives
// them all. Each SimBank is built on its path.
ScratchHome* home = nullptr;

// Lateness of the simulator's paced bytes, in every paced run.
std::vector<double> simLateUs;

void collectLateness(const SimReceiver& r) {
    for (auto late : r.sendLateness())
        simLateUs.push_back(std::chrono::duration<double, std::micro>(late).count());
}
void collectLateness(SimBank& bank) {
    for (int com : bank.coms())
        collectLateness(bank.receiver(com));
}

// ---------------------------------------------------------------------------
// Driving the window

// adapter: the receiver sits behind a simulated USB adapter with a 16 ms
// latency timer (1 ms once the program asks for low latency).
ReceiverConfig receiverConfig(int com, bool pace, bool adapter = false) {
    ReceiverConfig c;
    // The remainder keeps this a single digit character: COM1 gives '1', COM10 gives '0' and COM16
    // gives '6'. With 16 receivers some numbers therefore occur twice.
    c.body[4] = static_cast<std::uint8_t>('0' + com % 10); // receiver number
    c.pace = pace;
    c.spinBeforeDue = std::chrono::microseconds(simSpinUs);
    if (adapter)
        c.adapterLatency = std::chrono::milliseconds(16);
    return c;
}

// The program's low-latency requests reach the simulated adapters of bank.
struct AdapterSeam {
    // LowLatencyWatch is one hook for all ports, and the lambda stored in it refers to bank. The
    // seam must therefore end before the bank does, which declaring it after the bank ensures; its
    // destructor clears the hook so that no later port calls into a bank that is gone. Requests
    // for a COM number outside the bank are passed over.
    explicit AdapterSeam(SimBank& bank) {
        TComPort::LowLatencyWatch = [&bank](int com, bool on) {
            for (int c : bank.coms())
                if (c == com)
                    bank.receiver(c).setAdapterLowLatency(on);
        };
    }
    ~AdapterSeam() { TComPort::LowLatencyWatch = nullptr; }
};

std::unique_ptr<TWinTovaldrinForm> openWindow(int found) {
    auto w = std::make_unique<TWinTovaldrinForm>();
    w->show();
    // found = 0 skips the wait, which a run with silent receivers needs because none will ever be
    // found. Otherwise too few receivers within 15 s end the benchmark, with both counts in the
    // message.
    if (found > 0 && !WaitUntil([&] { return w->FoundCount >= found; }, 15000, 1))
        throw std::runtime_error("the window found " + std::to_string(w->FoundCount) + " of " +
                                 std::to_string(found) + " receivers");
    RunFor(50); // discovery's last events
    return w;
}

// "Save settings and exit", answered Yes.
void save(TWinTovaldrinForm& w) {
    // The answer is given only after click() has returned, so this relies on the click leaving the
    // question open and not waiting inside for a reply.
    w.ExitSaveButton->click();
    QMessageBox* box = WaitForDialog("Save settings and exit", 5000);
    if (!box)
        throw std::runtime_error("no save question");
    AnswerDialog(box, TAnswer::Yes);
}

// ---------------------------------------------------------------------------
// 1. Settings upload

constexpr std::size_t MessageBytes = 23;
// Also the number of acknowledgements each receiver sends, since 0xF7 is acknowledged like a
// message byte.
constexpr std::size_t UploadWire = 1 + MessageBytes; // 0xF7 and the message
// 24 bytes out and 23 acknowledgements in: 47 byte times at 1200 baud.
const double UploadLimitMs = Millis(47 * ByteTime(1200));

// With several receivers the total runs from the earliest start to the latest end on any line, and
// the turnarounds of all lines are pooled, 23 from each.
struct UploadRun {
    double totalMs = 0;                // first 0xF7 to the last message byte wholly in
    std::vector<double> turnaroundsUs; // acknowledgement sent to the next byte read
};

// Times what the receivers took since their records were cleared.
UploadRun timeUpload(SimBank& bank, bool pace) {
    UploadRun run;
    // The last byte's acknowledgement follows the program's last write.
    WaitUntil(
        [&] {
            for (int com : bank.coms())
                if (bank.receiver(com).acksSent() < static_cast<int>(UploadWire))
                    return false;
            return true;
        },
        2000, 1);
    std::optional<Clock::time_point> first, last;
    for (int com : bank.coms()) {
        SimReceiver& r = bank.receiver(com);
        const auto rx = r.received();
        const auto rt = r.receivedTimes();
        // The wait above may also end by its 2 s limit. A port that fell short is then caught
        // here, so the indexing below can count on exactly 24 bytes with 0xF7 in front.
        if (rx.size() != UploadWire || rx[0] != 0xF7 || r.settingsMessages().size() != 1)
            throw std::runtime_error("COM" + std::to_string(com) + " received " +
                                     std::to_string(rx.size()) + " bytes, not 0xF7 and a message");
        first = first ? std::min(*first, rt.front()) : rt.front();
        last = last ? std::max(*last, rt.back()) : rt.back();
        const auto tt = r.sentTimes();
        if (tt.size() != UploadWire)
            throw std::runtime_error("COM" + std::to_string(com) + " sent " +
                                     std::to_string(tt.size()) + " acknowledgements");
        // Byte i answers acknowledgement i - 1: tt[0] acknowledges the 0xF7 at rt[0] and releases
        // the first message byte at rt[1]. No byte follows the last acknowledgement, tt[23], so 24
        // bytes give 23 samples.
        for (std::size_t i = 1; i < UploadWire; ++i)
            run.turnaroundsUs.push_back(Micros(rt[i] - tt[i - 1]));
    }
    // A paced byte is wholly in one byte time after it began to come.
    run.totalMs = Millis(*last + (pace ? ByteTime(1200) : Clock::duration{}) - *first);
    // Only paced bytes have a due time that they can be late for.
    if (pace)
        collectLateness(bank);
    return run;
}

UploadRun programUpload(int receivers, bool pace, bool adapter = false) {
    // The bank is declared first and so destroyed last: the window and the seam both work with its
    // receivers until they end.
    SimBank bank(home->path());
    for (int com = 1; com <= receivers; ++com)
        bank.add(com, receiverConfig(com, pace, adapter));
    AdapterSeam seam(bank);
    auto w = openWindow(receivers);
    // Wipes the discovery traffic, so that the records hold the upload alone. Without this
    // timeUpload would find more than 24 bytes and reject the run.
    for (int com : bank.coms())
        bank.receiver(com).clearRecords();
    save(*w);
    // The window hiding itself is taken as the end of the upload. The last acknowledgement may
    // still be on its way then, which is why timeUpload waits for it.
    if (!WaitUntil([&] { return !w->isVisible(); }, 20000, 1))
        throw std::runtime_error("the upload did not end");
    // The records belong to the bank, so the window can go before they are read.
    w.reset();
    return timeUpload(bank, pace);
}

UploadRun referenceUpload(int receivers, bool pace, bool adapter = false) {
    // Set up as in programUpload, but without a seam, so simulated adapters keep their 16 ms
    // timer. No discovery comes first either, so there is nothing to clear.
    SimBank bank(home->path());
    std::vector<int> fds;
    for (int com = 1; com <= receivers; ++com)
        fds.push_back(
            OpenLine(bank.add(com, receiverConfig(com, pace, adapter)).devicePath(), 1200));
    const bool ok = ReferenceUpload(fds, 20000);
    // The lines are closed before the result is looked at, so an exchange that returned false
    // leaves no descriptor open.
    for (int fd : fds)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("the reference upload did not end");
    return timeUpload(bank, pace);
}

std::string receiversText(int n) {
    return std::to_string(n) + (n == 1 ? " receiver" : " receivers");
}

void benchUploadPaced() {
    std::printf("upload: paced at 1200 baud ...\n");
    std::fflush(stdout);
    std::map<int, std::vector<double>> prog, ref;
    for (int n : {1, 4, 16}) {
        for (int i = 0; i < reps; ++i) {
            // Program and reference take turns within each repetition, so a change in the
            // machine's load falls on both and not on one side of the ratio.
            prog[n].push_back(programUpload(n, true).totalMs);
            ref[n].push_back(referenceUpload(n, true).totalMs);
        }
        const double p = Median(prog[n]), r = Median(ref[n]);
        // The ratio is taken between the two medians, not run by run. Medians of 395.0 ms and
        // 392.0 ms give 1.008, which meets the limit of 1.01.
        add("1", "Upload paced 1200 Bd, " + receiversText(n) + ": first 0xF7 to last byte in",
            spread(prog[n], "%.1f", "ms"), "ref. loop " + spread(ref[n], "%.1f", "ms"),
            ratioText(p / r), atMost(1.01, p / r));
    }
    // The lines work side by side, so 16 receivers should take hardly longer than one. Served one
    // after the other they would bring this ratio close to 16.
    const double grow = Median(prog[16]) / Median(prog[1]);
    add("1", "Upload paced: 16 receivers against 1", fmt("%.1f ms", Median(prog[16])),
        fmt("%.1f ms", Median(prog[1])), ratioText(grow), atMost(1.02, grow));
    // The limit is 47 byte times of 8.33 ms, or 391.7 ms. These figures are shares of it: 1.000
    // means that the line was never idle, and 1.010 that about 3.9 ms were lost over the exchange.
    add("1", "Upload paced: 1 / 4 / 16 receivers against the line limit",
        fmt("%.3f", Median(prog[1]) / UploadLimitMs) +
            fmt(" / %.3f", Median(prog[4]) / UploadLimitMs) +
            fmt(" / %.3f", Median(prog[16]) / UploadLimitMs),
        fmt("line limit %.1f ms", UploadLimitMs) +
            fmt(" (ref. loop %.3f", Median(ref[1]) / UploadLimitMs) +
            fmt(" / %.3f", Median(ref[16]) / UploadLimitMs) + ")",
        "-", "-");
}

// The upload through a simulated USB adapter: paced, every acknowledgement
// held by the adapter's latency timer (16 ms, 1 ms when the program has
// asked for low latency). The reference loop asks for nothing.
void benchUploadAdapter() {
    std::printf("upload: through a simulated USB adapter ...\n");
    std::fflush(stdout);
    for (int n : {1, 16}) {
        std::vector<double> prog, ref;
        for (int i = 0; i < reps; ++i) {
            prog.push_back(programUpload(n, true, true).totalMs);
            ref.push_back(referenceUpload(n, true, true).totalMs);
        }
        const double p = Median(prog);
        // The ratio is taken against the line limit and not against the loop, whose adapters stay
        // at 16 ms. Holding each of 23 acknowledgements for up to 16 ms can add up to 368 ms to a
        // 391.7 ms exchange, so a comparison with the loop would say little about the program.
        add("1",
            "Upload paced through a simulated USB adapter (latency timer 16 ms, 1 ms on "
            "request), " +
                receiversText(n),
            spread(prog, "%.1f", "ms"),
            fmt("line limit %.1f ms", UploadLimitMs) + " (ref. loop, no request, " +
                spread(ref, "%.1f", "ms") + ")",
            ratioText(p / UploadLimitMs), atMost(1.05, p / UploadLimitMs));
    }
}

// Turnaround figures: each run pools at least 1,000 samples; the table gives
// the median of the runs' figures and their spread.
struct TurnaroundRuns {
    // Each list gets one entry a run. totalMs is filled by the upload benchmark alone; the
    // firmware turnaround leaves it empty and has no row for it.
    std::vector<double> median, p99, totalMs;
};

void addTurnaroundRows(const std::string& part, const std::string& what, const TurnaroundRuns& p,
                       const TurnaroundRuns& r, std::size_t samples) {
    // samples serves only as a label in the first row; the figures themselves come from the lists.
    // The 99th percentile may reach twice the loop's figure, the median one and a half times.
    const double pm = Median(p.median), rm = Median(r.median), p99 = Median(p.p99),
                 r99 = Median(r.p99);
    const std::string n = " (" + std::to_string(samples) + " samples a run)";
    add(part, what + ", median" + n, spread(p.median, "%.1f", "us"),
        "ref. loop " + spread(r.median, "%.1f", "us"), ratioText(pm / rm), atMost(1.5, pm / rm));
    add(part, what + ", 99th pct.", spread(p.p99, "%.1f", "us"),
        "ref. loop " + spread(r.p99, "%.1f", "us"), ratioText(p99 / r99), atMost(2, p99 / r99));
}

void benchUploadUnpaced() {
    std::printf("upload: unpaced turnaround ...\n");
    std::fflush(stdout);
    for (int n : {1, 16}) {
        // Rounds up to whole uploads, each giving 23 samples a receiver. One receiver needs 1022 /
        // 23 = 44 uploads for 1,012 samples; 16 receivers need 1367 / 368 = 3 uploads for 1,104.
        const int perRun = (1000 + n * 23 - 1) / (n * 23);
        TurnaroundRuns p, r;
        std::size_t samples = 0;
        for (int i = 0; i < reps; ++i) {
            std::vector<double> ps, rs, pt, rt;
            for (int k = 0; k < perRun; ++k) {
                UploadRun a = programUpload(n, false), b = referenceUpload(n, false);
                ps.insert(ps.end(), a.turnaroundsUs.begin(), a.turnaroundsUs.end());
                rs.insert(rs.end(), b.turnaroundsUs.begin(), b.turnaroundsUs.end());
                pt.push_back(a.totalMs);
                rt.push_back(b.totalMs);
            }
            // The same in each repetition, because timeUpload throws unless every receiver took
            // its full 24 bytes. Keeping the last value is therefore enough.
            samples = ps.size();
            p.median.push_back(Median(ps));
            p.p99.push_back(Percentile(ps, 99));
            // Turnarounds are pooled over the run's uploads before their percentiles are taken,
            // whereas the whole exchange gives one value an upload, and the median of those stands
            // for the run.
            p.totalMs.push_back(Median(pt));
            r.median.push_back(Median(rs));
            r.p99.push_back(Percentile(rs, 99));
            r.totalMs.push_back(Median(rt));
        }
        const std::string who = receiversText(n);
        addTurnaroundRows("1", "Upload unpaced, " + who + ": ACK to next byte", p, r, samples);
        add("1", "Upload unpaced, " + who + ": whole exchange", spread(p.totalMs, "%.2f", "ms"),
            "ref. loop " + spread(r.totalMs, "%.2f", "ms"),
            ratioText(Median(p.totalMs) / Median(r.totalMs)), "-");
    }
}

// ---------------------------------------------------------------------------
// 2. Firmware update

const QString WarningStart = "******* WARNING *** WARNING *** WARNING *******";
// The dialogs' texts tell the benchmark how far an update has come. Success and Cancelled are
// compared whole, blanks included, and WarningStart only as the beginning of a longer text.
const QString Success = " ****** SUCCESS ******";
const QString Cancelled = ">>>>> The Update is Cancelled <<<<<";
constexpr std::uint8_t NewerVersion = 0x31; // the simulated receiver reports 0x25
// Each image byte costs three bytes on the line: itself, its echo and the ACK. At 115200 baud a
// byte lasts 86.8 us, so the limit is 260.4 us.
const double FirmwareLimitUs = Micros(3 * ByteTime(115200));

std::vector<std::uint8_t> makeImage(std::size_t n) {
    std::vector<std::uint8_t> image(n);
    // The values start 3, 10, 17 and wrap at 256. As 7 is odd, all 256 values occur before the
    // pattern repeats, and an echo never equals the one just before it.
    for (std::size_t i = 0; i < n; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Needs n above 254; the smallest image made here has 1,024 bytes.
    image[254] = NewerVersion;
    return image;
}

void writeImage(const std::vector<std::uint8_t>& image) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. It is thus complete before the window is opened.
    std::ofstream(DriveCFolder() / "TOVALDRIN.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
}

// One clean pass of an image, timed at the receiver. echoToNext has one sample fewer than
// echoToAck, because no image byte follows the last ACK.
struct FirmwareRun {
    double perByteUs = 0;           // first image byte coming to the last ACK wholly in
    std::vector<double> echoToAck;  // echo sent to ACK read
    std::vector<double> echoToNext; // echo sent to the next image byte read
};

// nullopt when the loader did not take the image in one clean pass (a NAK).
std::optional<FirmwareRun> timeFirmware(SimReceiver& r, const std::vector<std::uint8_t>& image,
                                        bool pace) {
    const auto rx = r.received();
    const auto rt = r.receivedTimes();
    const auto st = r.sentTimes();
    // A clean pass is 0xAA and then two bytes for each image byte, so 1 KiB gives exactly 2,049.
    // Any other count would shift the indices below and pair an echo with the wrong byte.
    if (!r.loaderReceived(image) || r.loader().naks != 0 || rx.size() != 1 + 2 * image.size() ||
        rx[0] != 0xAA || st.size() < image.size())
        return std::nullopt;
    FirmwareRun run;
    for (std::size_t k = 0; k < image.size(); ++k) {
        // The receiver sends its ready byte before the echoes, so they are counted from the end of
        // the list: with 1,025 bytes sent for a 1 KiB image, the echo of byte 0 is at index 1.
        const auto echo = st[st.size() - image.size() + k];
        // rt[0] is the 0xAA, image byte k is at rt[1 + 2k] and its ACK at rt[2 + 2k]. The next
        // image byte is then at rt[3 + 2k], which does not exist for the last k.
        run.echoToAck.push_back(Micros(rt[2 + 2 * k] - echo));
        if (k + 1 < image.size())
            run.echoToNext.push_back(Micros(rt[3 + 2 * k] - echo));
    }
    // Starts at rt[1], the first image byte, so the loader entry, the speed change and the wait
    // for the ready byte do not count.
    const Clock::duration total = rt.back() + (pace ? ByteTime(115200) : Clock::duration{}) - rt[1];
    run.perByteUs = Micros(total) / static_cast<double>(image.size());
    if (pace)
        collectLateness(r);
    return run;
}

// The first open dialog whose text is one of texts, within timeoutMs.
QMessageBox* waitForOneOf(const std::vector<QString>& texts, int timeoutMs) {
    // Stays null when the time runs out. A dialog with some other text is neither answered nor
    // returned, and the wait goes on.
    QMessageBox* found = nullptr;
    WaitUntil(
        [&] {
            QMessageBox* box = OpenDialog();
            if (box && std::find(texts.begin(), texts.end(), box->text()) != texts.end())
                found = box;
            return found != nullptr;
        },
        timeoutMs, 1);
    return found;
}

// The update of the current receiver, with `receivers` found.
std::optional<FirmwareRun> programFirmware(std::size_t size, bool pace, int receivers = 1) {
    SimBank bank(home->path());
    for (int com = 1; com <= receivers; ++com)
        bank.add(com, receiverConfig(com, pace));
    const auto image = makeImage(size);
    writeImage(image);
    auto w = openWindow(receivers);
    for (int com : bank.coms())
        bank.receiver(com).clearRecords();
    // Everything before this is preparation: the image file is written, the receivers are found
    // and their records emptied, so what they record from here on belongs to the update.
    w->Guard([&] { w->UpdateClick(); });
    QMessageBox* warning = nullptr;
    WaitUntil(
        [&] {
            // The assignment in the condition is reached only when the text matches, so warning is
            // still null if the 5 s run out. Testing the pointer also makes the condition true and
            // ends the wait.
            QMessageBox* box = OpenDialog();
            return box && box->text().startsWith(WarningStart) && (warning = box);
        },
        5000, 10);
    if (!warning)
        throw std::runtime_error("no firmware warning");
    AnswerDialog(warning, TAnswer::Yes);
    // Allows 3 ms for each image byte and 20 s on top. For 64 KiB that is 216.6 s, against about
    // 17 s at the line limit, so only an update that has stalled runs into it.
    QMessageBox* done = waitForOneOf({Success, Cancelled}, static_cast<int>(size) * 3 + 20000);
    if (!done)
        throw std::runtime_error("the firmware update did not end");
    // The window chooses which receiver to update, so with 16 found the right one has to be
    // recognised by its loader entry.
    SimReceiver* updated = nullptr;
    for (int com : bank.coms())
        if (bank.receiver(com).loader().entries > 0)
            updated = &bank.receiver(com);
    if (!updated)
        throw std::runtime_error("no receiver saw the loader entry");
    // The dialog can appear before the receiver has recorded the last ACK. timeFirmware demands
    // the full count, so the reading has to wait for it.
    WaitUntil([&] { return updated->received().size() >= 1 + 2 * size; }, 2000, 1);
    // Read before the box is answered, because the box need not outlive its answer. A cancelled
    // update becomes nullopt, which cleanRuns counts as unclean and tries again.
    const bool ok = done->text() == Success;
    AnswerDialog(done, TAnswer::Yes);
    w.reset();
    return ok ? timeFirmware(*updated, image, pace) : std::nullopt;
}

std::optional<FirmwareRun> referenceFirmware(std::size_t size, bool pace) {
    SimBank bank(home->path());
    SimReceiver& r = bank.add(1, receiverConfig(1, pace));
    const auto image = makeImage(size);
    const int fd = OpenLine(r.devicePath(), 1200);
    const bool ok = ReferenceFirmware(fd, image);
    // The last ACK reaches the receiver before the line changes speed.
    if (ok)
        WaitUntil([&] { return r.received().size() >= 1 + 2 * size; }, 5000, 1);
    // ReferenceFirmware leaves the line at 115200 baud, and this returns it to the speed it was
    // opened with.
    SetLineSpeed(fd, 1200);
    ::close(fd);
    return ok ? timeFirmware(r, image, pace) : std::nullopt;
}

// Runs f until it gives `want` clean runs (at most 3 * want tries); counts
// the runs that were not clean (a NAK, a missed echo).
template <class F> std::vector<FirmwareRun> cleanRuns(int want, int& unclean, F f) {
    // unclean is added to and never reset, so one counter can serve many calls. With want = 1,
    // three failed tries return an empty list, which the callers have to allow for. An exception
    // from f is not a failed try: it passes through and ends the benchmark.
    std::vector<FirmwareRun> runs;
    for (int tries = 0; static_cast<int>(runs.size()) < want && tries < 3 * want; ++tries) {
        if (auto r = f())
            runs.push_back(std::move(*r));
        else
            ++unclean;
    }
    return runs;
}

std::vector<double> perByte(const std::vector<FirmwareRun>& runs) {
    std::vector<double> v;
    for (const FirmwareRun& r : runs)
        v.push_back(r.perByteUs);
    return v;
}

// Median time per image byte, keyed by the image size in KiB. Kept past benchFirmware for
// addGrowthRows, which leaves out the rows of a benchmark that was not chosen.
std::map<std::size_t, double> firmwarePacedUs, firmwareFastUs, firmwareRefFastUs;

void benchFirmware(bool pace) {
    std::printf("firmware: %s ...\n", pace ? "paced at 115200 baud" : "unpaced");
    std::fflush(stdout);
    int progUnclean = 0, refUnclean = 0, tried = 0;
    for (std::size_t kib : {1, 16, 64}) {
        std::vector<FirmwareRun> prog, ref;
        for (int i = 0; i < reps; ++i) {
            // Each side has its own counter, which runs on over all sizes and repetitions, so the
            // closing row covers the whole benchmark.
            auto p = cleanRuns(1, progUnclean, [&] { return programFirmware(kib * 1024, pace); });
            auto r = cleanRuns(1, refUnclean, [&] { return referenceFirmware(kib * 1024, pace); });
            prog.insert(prog.end(), p.begin(), p.end());
            ref.insert(ref.end(), r.begin(), r.end());
            ++tried;
        }
        // Runs that stayed unclean are missing from these lists; if all of them are, the median is
        // 0 and ratioText prints "-".
        const double p = Median(perByte(prog)), r = Median(perByte(ref));
        const std::string size = std::to_string(kib) + " KiB";
        if (pace) {
            firmwarePacedUs[kib] = p;
            add("2", "Firmware paced 115200 Bd, " + size + ": per image byte",
                spread(perByte(prog), "%.1f", "us"),
                "ref. loop " + spread(perByte(ref), "%.1f", "us") +
                    fmt(", line limit %.1f us", FirmwareLimitUs),
                ratioText(p / r), atMost(1.03, p / r));
        } else {
            firmwareFastUs[kib] = p;
            firmwareRefFastUs[kib] = r;
            add("2", "Firmware unpaced, " + size + ": per image byte",
                spread(perByte(prog), "%.1f", "us"),
                "ref. loop " + spread(perByte(ref), "%.1f", "us"), ratioText(p / r), "-");
        }
    }
    // tried counts the runs wanted and the unclean ones come on top. Three sizes with three
    // repetitions are 9 wanted runs; if two had to be taken again, the row says "2 in 11".
    add("2",
        std::string("Firmware ") + (pace ? "paced" : "unpaced") +
            ": runs with a NAK or a missed echo (taken again)",
        std::to_string(progUnclean) + " in " + std::to_string(tried + progUnclean),
        "ref. loop " + std::to_string(refUnclean) + " in " + std::to_string(tried + refUnclean),
        "-", "-");
}

// The turnaround per echo: 1 KiB images unpaced, with 1 receiver found and
// with 16 (the update goes to one of them; the others stay open).
void benchTurnaround() {
    std::printf("firmware: turnaround per echo ...\n");
    std::fflush(stdout);
    constexpr std::size_t Size = 1024;
    for (int n : {1, 16}) {
        TurnaroundRuns p, r, pNext, rNext;
        int unclean = 0, refUnclean = 0;
        for (int i = 0; i < reps; ++i) {
            // n reaches the program alone. The reference drives a single line both times, so the
            // row for 16 receivers shows what the other open ports cost the program.
            auto a = cleanRuns(1, unclean, [&] { return programFirmware(Size, false, n); });
            auto b = cleanRuns(1, refUnclean, [&] { return referenceFirmware(Size, false); });
            // Drops the pair when either side has no clean run, so both medians rest on the same
            // repetitions.
            if (a.empty() || b.empty())
                continue;
            p.median.push_back(Median(a[0].echoToAck));
            p.p99.push_back(Percentile(a[0].echoToAck, 99));
            r.median.push_back(Median(b[0].echoToAck));
            r.p99.push_back(Percentile(b[0].echoToAck, 99));
            pNext.median.push_back(Median(a[0].echoToNext));
            pNext.p99.push_back(Percentile(a[0].echoToNext, 99));
            rNext.median.push_back(Median(b[0].echoToNext));
            rNext.p99.push_back(Percentile(b[0].echoToNext, 99));
        }
        // Size is also the sample count, since each of the 1,024 image bytes has one echo and one
        // ACK.
        addTurnaroundRows("2", "Firmware unpaced, " + receiversText(n) + " found: echo to ACK", p,
                          r, Size);
        add("2",
            "Firmware unpaced, " + receiversText(n) + " found: echo to next image byte, median",
            spread(pNext.median, "%.1f", "us"), "ref. loop " + spread(rNext.median, "%.1f", "us"),
            ratioText(Median(pNext.median) / Median(rNext.median)), "-");
    }
}

// ---------------------------------------------------------------------------
// 3. Processor use while waiting

struct CpuSample {
    Clock::time_point at;
    double process, thread;
    // The readings are taken in the order written, as a braced list guarantees. The thread figure
    // is for the caller, which here is the thread that runs the window.
    static CpuSample now() { return {Clock::now(), ProcessCpuSeconds(), ThreadCpuSeconds()}; }
};

void addWaitRow(const std::string& measure, const CpuSample& a, const CpuSample& b) {
    const double wall = std::chrono::duration<double>(b.at - a.at).count();
    // Processor time over elapsed time: 3 ms used in 4.7 s is a share of 0.00064, printed as
    // 0.0638%, and meets the limit of 0.1%. The process figure includes every thread here, not
    // only the window's.
    const double share = (b.process - a.process) / wall;
    add("3", measure,
        fmt("%.4f%%", share * 100) + fmt(" = %.2f ms", (b.process - a.process) * 1000) +
            fmt(" (window thread %.2f ms)", (b.thread - a.thread) * 1000),
        fmt("wall %.2f s", wall), "-", "< 0.1%" + verdict(share < 0.001));
}

// Runs the loop until handler fires (or timeoutMs); the timer's own handler runs first.
void waitForTimer(TTimer* timer, int timeoutMs) {
    QEventLoop loop;
    // The handler is copied before the member is overwritten, so that the wrapper can still call
    // it. The wrapper refers to local variables of this function, so the old handler has to be
    // back in place before the return.
    auto original = timer->OnTimer;
    timer->OnTimer = [&] {
        if (original)
            original();
        loop.quit();
    };
    // The loop is the timer's context object, so a time limit still pending when the loop is
    // destroyed is dropped with it and cannot fire after the return.
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    timer->OnTimer = original;
}

// The variable switches auto-linking off, so the flag is turned round: autoLink = true passes "0".
std::vector<std::string> childEnv(bool autoLink) {
    return {"QT_QPA_PLATFORM=" + platform,
            std::string("WINTOVALDRIN_NO_AUTOLINK=") + (autoLink ? "0" : "1")};
}

void benchWaiting() {
    std::printf("waiting: discovery and upload time limits ...\n");
    std::fflush(stdout);
    ReceiverConfig silent;
    silent.silent = true;
    {
        // In this process: 16 silent receivers, the 5 s discovery wait.
        SimBank bank(home->path());
        for (int com = 1; com <= 16; ++com)
            bank.add(com, silent);
        auto w = openWindow(0);
        // With the 50 ms in openWindow this gives the opening work 350 ms to die down, so the
        // first reading is taken while the window only waits.
        RunFor(300);
        const CpuSample a = CpuSample::now();
        waitForTimer(w->NoTvFoundTimer, 10000);
        const CpuSample b = CpuSample::now();
        addWaitRow("Discovery wait, 16 silent receivers, in this process (all threads)", a, b);
    }
    {
        // The program as a child process, measured from /proc.
        SimBank bank(home->path());
        for (int com = 1; com <= 16; ++com)
            bank.add(com, silent);
        ChildProcess c(programPath, {}, childEnv(true));
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        auto allAsked = [&] {
            for (int com : bank.coms())
                if (bank.receiver(com).parameterRequests() == 0)
                    return false;
            return true;
        };
        // The window lives in the child here, so this thread may simply sleep. In the two
        // in-process runs that would block the very event loop being measured.
        while (!allAsked() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto asked = Clock::now();
        std::this_thread::sleep_until(asked + std::chrono::milliseconds(300));
        const auto a = Clock::now();
        const double statA = ChildStatCpuSeconds(c.pid()), clockA = ChildClockCpuSeconds(c.pid());
        // Both readings are set from the moment all 16 receivers had been asked, at 300 ms and at
        // 4,800 ms. The 4.5 s between them lie within the 5 s discovery wait.
        std::this_thread::sleep_until(asked + std::chrono::milliseconds(4800));
        const auto b = Clock::now();
        const double statB = ChildStatCpuSeconds(c.pid()), clockB = ChildClockCpuSeconds(c.pid());
        // Checked after the second reading, because a child that had ended would not have been
        // waiting for the whole interval.
        if (!c.running())
            throw std::runtime_error("WinTovaldrin ended during the discovery wait");
        TerminateWithPeak(c);
        const double wall = std::chrono::duration<double>(b - a).count();
        // The verdict uses the CPU clock. The stat figure moves in whole ticks, 10 ms each at 100
        // ticks a second, while 0.1% of 4.5 s is just 4.5 ms; it is shown for comparison only.
        add("3", "Discovery wait, 16 silent receivers, WinTovaldrin as a child (/proc)",
            fmt("%.4f%%", (clockB - clockA) / wall * 100) +
                fmt(" = %.2f ms", (clockB - clockA) * 1000) +
                fmt(" (/proc stat: %.0f ms)", (statB - statA) * 1000),
            fmt("wall %.2f s", wall), "-", "< 0.1%" + verdict((clockB - clockA) / wall < 0.001));
    }
    {
        // The 10 s upload wait: a receiver found, then silent.
        SimBank bank(home->path());
        SimReceiver& r = bank.add(1);
        auto w = openWindow(1);
        // The receiver has to answer during discovery, or there would be nothing to upload to. It
        // is silenced only now, so the upload gets no acknowledgement and runs into its time
        // limit.
        ReceiverConfig c = r.config();
        c.silent = true;
        r.setConfig(c);
        save(*w);
        RunFor(200);
        const CpuSample a = CpuSample::now();
        waitForTimer(w->ExitTimer, 15000);
        const CpuSample b = CpuSample::now();
        addWaitRow("Upload wait, 1 receiver gone silent, in this process (all threads)", a, b);
        // The figures are already taken; this only lets the window finish. A box that does not
        // come is therefore not treated as an error.
        if (QMessageBox* box = WaitForDialog("Some Tovaldrin Not Found", 2000))
            AnswerDialog(box, TAnswer::Yes);
        WaitUntil([&] { return !w->isVisible(); }, 5000, 10);
    }
}

// ---------------------------------------------------------------------------
// 4. Start-up
//
// Every start-up figure is a fresh child process, timed from its start (the
// benchmark's clock just before posix_spawn) to a point on the same
// monotonic clock: the last first 0xF6 that the receivers took, and the first
// paints the preloaded probe (bench/FirstPaintProbe.cpp) prints. The
// reference windows are timed to their first paint the same way.

// The value after key in a line "key N", or -1.
long long field(const std::string& line, const std::string& key) {
    // Gives -1 when the key or its number is missing, and 0 when the number cannot be read,
    // because operator>> stores 0 then. Callers therefore accept only values above 0.
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        if (word == key) {
            long long v = -1;
            in >> v;
            return v;
        }
    }
    return -1;
}

// Milliseconds from the child's start to a probe line's time.
double probeMs(const ChildProcess& c, long long ns) {
    // The subtraction holds across two processes because both times come from the machine's one
    // monotonic clock. A start at 5,000,000,000 ns and a paint at 5,120,000,000 ns give 120 ms.
    const auto started =
        std::chrono::duration_cast<std::chrono::nanoseconds>(c.started().time_since_epoch())
            .count();
    return static_cast<double>(ns - started) / 1e6;
}

// minimalStart fills in the paint time and the memory only; the other two stay 0 and are not used
// for the reference windows.
struct StartRun {
    double lastRequestMs = 0; // process start to the last of the 16 first requests
    double paintMs = 0;       // process start to the first paint
    double pageMs = 0;        // process start to the settings box's first paint
    double rssMiB = 0;
};

// Looks once a millisecond, but returns the receiver's own time stamp, so the sleeping does not
// blur the result. The deadline is a point in time and not a length, so 16 calls in a row share
// one limit.
Clock::time_point waitFirstByte(SimReceiver& r, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        const auto t = r.receivedTimes();
        if (!t.empty())
            return t.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("nothing came in time");
}

std::vector<std::string> probeEnv(std::vector<std::string> env) {
    // The probe is loaded into the child through its environment alone, so the program under test
    // needs no code for it.
    env.push_back(std::string("LD_PRELOAD=") + PAINT_PROBE);
    return env;
}

// WinTovaldrin with 16 linked receivers, all answering at once. All sixteen
// COM numbers are linked, so auto-linking adds nothing: the machine's own
// serial ports stay untouched.
StartRun programStart(bool autoLink) {
    StartRun run;
    SimBank bank(home->path());
    for (int com = 1; com <= 16; ++com)
        bank.add(com, receiverConfig(com, false));
    auto env = probeEnv(childEnv(autoLink));
    // Makes the probe print its second line, at the first paint of the widget with this object
    // name or of one inside it. The loop below expects that line.
    env.push_back("BENCH_PAINT_OF=SetupBox");
    ChildProcess c(programPath, {}, env);
    const auto deadline = c.started() + std::chrono::seconds(20);
    Clock::time_point last = c.started();
    // Takes the latest of the 16 first bytes, so the figure tells when the last line was served.
    // Looking at the ports in turn does no harm, as the time stamps are already recorded.
    for (int com : bank.coms())
        last = std::max(last, waitFirstByte(bank.receiver(com), deadline));
    run.lastRequestMs = Millis(last - c.started());
    // Exactly two lines are due, in either order. Anything else ends the benchmark and is quoted
    // in the message.
    for (int i = 0; i < 2; ++i) {
        const std::string line = c.readLine(20000);
        if (const long long t = field(line, "paint_ns"); t > 0)
            run.paintMs = probeMs(c, t);
        else if (const long long t = field(line, "page_ns"); t > 0)
            run.pageMs = probeMs(c, t);
        else
            throw std::runtime_error("the probe said \"" + line + "\"");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the page shown and settled
    // VmHWM is in KiB, so dividing by 1024 gives MiB.
    run.rssMiB = static_cast<double>(TerminateWithPeak(c)) / 1024;
    return run;
}

StartRun minimalStart(bool label) {
    StartRun run;
    auto env = probeEnv(childEnv(false));
    // Passed as "0" and not left out, so a value in the benchmark's own environment does not
    // decide what the window shows.
    env.push_back(std::string("BENCH_MINIMAL_LABEL=") + (label ? "1" : "0"));
    ChildProcess c(MINIMAL_WINDOW_PROGRAM, {}, env);
    const std::string line = c.readLine(20000);
    const long long t = field(line, "paint_ns");
    if (t <= 0)
        throw std::runtime_error("the reference window said \"" + line + "\"");
    run.paintMs = probeMs(c, t);
    // The same pause as in programStart, so both memory peaks are read one second after the last
    // awaited line.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.rssMiB = static_cast<double>(TerminateWithPeak(c)) / 1024;
    return run;
}

void benchStartup() {
    std::printf("start-up ...\n");
    std::fflush(stdout);
    // One of each first, not counted: the libraries into the page cache.
    programStart(true);
    minimalStart(false);
    minimalStart(true);
    std::map<bool, std::vector<double>> last, paint, page, rss;
    std::vector<double> emptyPaint, emptyRss, labelPaint, labelRss;
    // At least five rounds whatever --reps says: the default of 3 becomes 5, and 8 stays 8.
    const int n = std::max(reps, 5);
    for (int i = 0; i < n; ++i) {
        // Each round starts the program both ways and then both reference windows, so a slow spell
        // of the machine does not land on one kind alone.
        for (bool autoLink : {true, false}) {
            const StartRun p = programStart(autoLink);
            last[autoLink].push_back(p.lastRequestMs);
            paint[autoLink].push_back(p.paintMs);
            page[autoLink].push_back(p.pageMs);
            rss[autoLink].push_back(p.rssMiB);
        }
        const StartRun e = minimalStart(false), l = minimalStart(true);
        emptyPaint.push_back(e.paintMs);
        emptyRss.push_back(e.rssMiB);
        labelPaint.push_back(l.paintMs);
        labelRss.push_back(l.rssMiB);
    }
    // The window with a label is the divisor for the start-up ratios, since the program shows text
    // too. The empty window appears only as extra information in the reference column.
    const double lp = Median(labelPaint), lr = Median(labelRss);
    const std::string refPaint = "one-label window painted " + spread(labelPaint, "%.1f", "ms") +
                                 " (empty " + spread(emptyPaint, "%.1f", "ms") + ")";
    for (bool autoLink : {true, false}) {
        const std::string how = autoLink ? "auto-linking on" : "auto-linking off";
        const double l = Median(last[autoLink]), p = Median(paint[autoLink]),
                     g = Median(page[autoLink]);
        add("4", "Start-up, " + how + ": process start to 0xF6 on all 16 lines",
            spread(last[autoLink], "%.1f", "ms"), refPaint, ratioText(l / lp),
            atMost(1.3, l / lp, "%.1f"));
        add("4", "Start-up, " + how + ": process start to first paint",
            spread(paint[autoLink], "%.1f", "ms"), refPaint, ratioText(p / lp),
            atMost(1.3, p / lp, "%.1f"));
        add("4", "Start-up, " + how + ": process start to the first receiver's page painted",
            spread(page[autoLink], "%.1f", "ms"), refPaint, ratioText(g / lp), "-");
    }
    const double pr = Median(rss[true]);
    add("4", "Peak resident memory (16 receivers found)", spread(rss[true], "%.1f", "MiB"),
        "one-label window " + spread(labelRss, "%.1f", "MiB") + " (empty " +
            spread(emptyRss, "%.1f", "MiB") + ")",
        ratioText(pr / lr), atMost(1.2, pr / lr, "%.1f"));
}

// ---------------------------------------------------------------------------
// 6. Low latency on a pseudo-terminal

void benchLatency() {
    SimBank bank(home->path());
    SimReceiver& r = bank.add(1);
    const int fd = OpenLine(r.devicePath(), 1200);
    serial_struct ss{};
    // Asks the pseudo-terminal directly, without the program's port class. The port below then
    // makes the same request through its own code, so the row shows both answers side by side.
    const int rc = ::ioctl(fd, TIOCGSERIAL, &ss);
    // Saved at once, because the close() that follows may change errno before the message is made.
    const int err = errno;
    ::close(fd);
    TComPort port(1);
    port.Open();
    const bool taken = port.SetLowLatency(true);
    // Takes the request back before the port is closed.
    port.SetLowLatency(false);
    port.Close();
    add("6", "Low-latency request (TIOCGSERIAL/TIOCSSERIAL) on a pseudo-terminal",
        rc == 0 ? "supported" : std::string("refused: ") + std::strerror(err),
        taken ? "SetLowLatency took it" : "SetLowLatency: left as it was", "-", "-");
}

// ---------------------------------------------------------------------------
// 5. Growth, the simulator, and the table

std::string trio(const std::map<std::size_t, double>& m, const char* f) {
    // The map is sorted by its key, so the values come out in the order 1 / 16 / 64 that the row
    // titles promise.
    std::string s;
    for (const auto& [k, v] : m)
        s += (s.empty() ? "" : " / ") + fmt(f, v);
    return s;
}

void addGrowthRows() {
    if (!firmwarePacedUs.empty()) {
        std::map<std::size_t, double> totals;
        // Time per byte times the bytes in the image, from microseconds to seconds: 260.4 us at 64
        // KiB is 260.4 * 65,536 / 1e6 = 17.07 s.
        for (const auto& [kib, us] : firmwarePacedUs)
            totals[kib] = us * static_cast<double>(kib) * 1024 / 1e6;
        add("5", "Growth: firmware paced, 1 / 16 / 64 KiB (per byte; whole)",
            trio(firmwarePacedUs, "%.1f us") + "; " + trio(totals, "%.2f s"),
            fmt("line limit %.1f us", FirmwareLimitUs), "-", "-");
    }
    if (!firmwareFastUs.empty())
        add("5", "Growth: firmware unpaced, 1 / 16 / 64 KiB (per byte)",
            trio(firmwareFastUs, "%.1f us"), "ref. loop " + trio(firmwareRefFastUs, "%.1f us"), "-",
            "-");
    // Shows how much of the paced figures may be the simulator's own doing: a byte it writes late
    // delays the exchange whichever side is being timed.
    if (!simLateUs.empty())
        add("5",
            "Simulator: a paced byte written after it was due, median / 99th pct. / "
            "max (" +
                std::to_string(simLateUs.size()) + " bytes)",
            fmt("%.1f", Median(simLateUs)) + fmt(" / %.1f", Percentile(simLateUs, 99)) +
                fmt(" / %.1f us", *std::max_element(simLateUs.begin(), simLateUs.end())),
            simSpinUs > 0 ? fmt("spins the last %.0f us", simSpinUs) : "sleeps only", "-", "-");
}

std::string loadText() {
    // The averages over 1, 5 and 15 minutes. Fewer than three values count as unknown, so no
    // made-up zeros get printed.
    double l[3] = {0, 0, 0};
    if (::getloadavg(l, 3) != 3)
        return "load unknown";
    return fmt("load %.2f", l[0]) + fmt(" %.2f", l[1]) + fmt(" %.2f", l[2]);
}

void printTable(const std::string& loadAtStart) {
    const std::string date =
        QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm").toStdString();
    std::printf("\nWinTovaldrin benchmarks, %s; %ld cores (nproc), %s; Qt %s; platform %s; %d "
                "runs each (median, lowest-highest); %s at the start, %s at the end\n\n",
                date.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), qVersion(),
                platform.c_str(), reps, loadAtStart.c_str(), loadText().c_str());
    // The starting widths are the lengths of the headings, "Measure" to "Target", so a column of
    // short values still fits its title. The "#" column is always one character wide and is not
    // measured.
    std::size_t w[5] = {7, 12, 9, 5, 6};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.measure.size());
        w[1] = std::max(w[1], r.program.size());
        w[2] = std::max(w[2], r.reference.size());
        w[3] = std::max(w[3], r.ratio.size());
        w[4] = std::max(w[4], r.target.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d, const std::string& e, const std::string& f) {
        // Each "*" takes its width from the argument before the text and expects an int, hence the
        // casts from size_t.
        std::printf("| %-1s | %-*s | %-*s | %-*s | %-*s | %-*s |\n", a.c_str(), int(w[0]),
                    b.c_str(), int(w[1]), c.c_str(), int(w[2]), d.c_str(), int(w[3]), e.c_str(),
                    int(w[4]), f.c_str());
    };
    line("#", "Measure", "WinTovaldrin", "Reference", "Ratio", "Target");
    line("-", std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'),
         std::string(w[3], '-'), std::string(w[4], '-'));
    for (const Row& r : rows)
        line(r.part, r.measure, r.program, r.reference, r.ratio, r.target);
    std::printf("\n");
}

// A tmpfs on /run/lock for this process and its children alone.
void lockFolderOnTmpfs() {
    // The order matters: first a mount namespace of its own, then every mount in it made private,
    // and only then the tmpfs. Without the middle step a shared mount would pass the tmpfs on to
    // the rest of the system.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0)
        throw std::runtime_error(std::string("--lock-tmpfs: ") + std::strerror(errno));
}

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last fails its test and falls through to the
        // usage message and exit status 2.
        if (a == "--reps" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which becomes one run here, so the
            // medians have at least one round to draw on.
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            std::string part;
            while (std::getline(list, part, ','))
                only.insert(part);
        } else if (a == "--platform" && i + 1 < argc) {
            platform = argv[++i];
        } else if (a == "--sim-spin-us" && i + 1 < argc) {
            simSpinUs = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--program" && i + 1 < argc) {
            programPath = argv[++i];
        } else if (a == "--lock-tmpfs") {
            lockTmpfs = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--reps N] [--only PART,...] [--platform NAME] "
                         "[--sim-spin-us N] [--program PATH] [--lock-tmpfs]\n",
                         argv[0]);
            return 2;
        }
    }
    // Taken before any work is done, so that the load which the benchmarks cause shows only in the
    // figure at the end.
    const std::string loadAtStart = loadText();
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    try {
        // unshare moves only the calling thread to the new namespace, and threads and children
        // started later inherit it. This therefore has to come before Qt and the simulator are set
        // up.
        if (lockTmpfs)
            lockFolderOnTmpfs();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    ScratchHome scratch;
    home = &scratch;
    PrepareSession(scratch);
    QApplication app(argc, argv);
    // The benchmarks open and close one window after another in this process. The application must
    // not take the closing of one as the signal to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        if (wanted("upload-paced"))
            benchUploadPaced();
        if (wanted("upload-unpaced"))
            benchUploadUnpaced();
        if (wanted("upload-adapter"))
            benchUploadAdapter();
        if (wanted("firmware-paced"))
            benchFirmware(true);
        if (wanted("firmware-unpaced"))
            benchFirmware(false);
        if (wanted("turnaround"))
            benchTurnaround();
        if (wanted("waiting"))
            benchWaiting();
        if (wanted("startup"))
            benchStartup();
        // Comes after the upload and firmware benchmarks because it only sums up what they left in
        // the shared lists and maps.
        addGrowthRows();
        if (wanted("latency"))
            benchLatency();
    } catch (const std::exception& e) {
        // The first failure ends the whole run; parts not yet started are skipped, and the table
        // holds the rows finished so far.
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        printTable(loadAtStart);
        return 1;
    }
    // Missed targets are visible only in the table: the exit status is 0 once every chosen part
    // has run to its end.
    printTable(loadAtStart);
    return 0;
}
