// WinTovaldrin's benchmarks. Each drives the real program: the window on the
// offscreen platform, its real serial ports, simulated receivers on
// pseudo-terminals. The receivers timestamp every byte that comes and goes,
// so the program and the reference loop are timed the same way, at the
// receiver's end of the line. Prints one table; asserts nothing.
//
//   tovaldrin_bench [--reps N] [--only PART,...]
//
// PART: upload-paced, upload-unpaced, firmware-paced, firmware-unpaced,
// waiting, startup, latency; "upload" and "firmware" stand for both of theirs.
// BENCH_DUMP=1 adds each step's times on the standard error.

#include "BenchSupport.h"
#include "ReferenceLoop.h"
#include "TovaldrinSim.h"

#include "link/ComNames.h"
#include "link/ComPort.h"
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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace bench;
using tovaldrin_sim::ReceiverConfig;
using tovaldrin_sim::SimBank;
using tovaldrin_sim::SimReceiver;

namespace {

// ---------------------------------------------------------------------------
// The table

struct Row {
    std::string part, measure, program, reference, ratio, target;
};
std::vector<Row> rows;
std::vector<std::string> notes;

std::string fmt(const char* f, double v) {
    char s[64];
    std::snprintf(s, sizeof s, f, v);
    return s;
}
std::string ratioText(double r) {
    return r > 0 ? fmt("%.3f", r) : "-";
}
std::string verdict(bool met) {
    return met ? " (met)" : " (missed)";
}

void add(std::string part, std::string measure, std::string program, std::string reference,
         std::string ratio, std::string target) {
    rows.push_back({std::move(part), std::move(measure), std::move(program), std::move(reference),
                    std::move(ratio), std::move(target)});
}

int reps = 3;
std::set<std::string> only;
// "upload" stands for upload-paced and upload-unpaced, "firmware" likewise.
bool wanted(const std::string& part) {
    if (only.empty() || only.count(part))
        return true;
    const auto dash = part.find('-');
    return dash != std::string::npos && only.count(part.substr(0, dash));
}

ScratchHome* home = nullptr;

// ---------------------------------------------------------------------------
// Driving the window

ReceiverConfig receiverConfig(int com, bool pace) {
    ReceiverConfig c;
    c.body[4] = static_cast<std::uint8_t>('0' + com % 10); // receiver number
    c.pace = pace;
    return c;
}

std::unique_ptr<TWinTovaldrinForm> openWindow(int found) {
    auto w = std::make_unique<TWinTovaldrinForm>();
    w->show();
    if (found > 0 && !WaitUntil([&] { return w->FoundCount >= found; }, 15000, 5))
        throw std::runtime_error("the window found " + std::to_string(w->FoundCount) + " of " +
                                 std::to_string(found) + " receivers");
    RunLoopFor(50); // discovery's last events
    return w;
}

// "Save settings and exit", answered Yes.
void save(TWinTovaldrinForm& w) {
    w.ExitSaveButton->click();
    QMessageBox* box = WaitForDialog("Save settings and exit", 5000);
    if (!box)
        throw std::runtime_error("no save question");
    AnswerYes(box);
}

// ---------------------------------------------------------------------------
// 1. Settings upload

constexpr std::size_t MessageBytes = 23;
constexpr std::size_t UploadWire = 1 + MessageBytes; // 0xF7 and the message
// 24 bytes out and 23 acknowledgements in: 47 byte times at 1200 baud.
const double UploadLimitMs = Millis(47 * ByteTime(1200));

struct UploadRun {
    double totalMs = 0;                // first 0xF7 to the last message byte wholly in
    std::vector<double> turnaroundsUs; // acknowledgement sent to the next byte read
    std::vector<double> laterUs;       // the same without each line's first step
};

// Times what the receivers took since their records were cleared. The
// turnarounds are taken paced or not; the table shows the unpaced ones.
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
        2000);
    std::optional<Clock::time_point> first, last;
    for (int com : bank.coms()) {
        SimReceiver& r = bank.receiver(com);
        const auto rx = r.received();
        const auto rt = r.receivedTimes();
        if (rx.size() != UploadWire || rx[0] != 0xF7 || r.settingsMessages().size() != 1)
            throw std::runtime_error("COM" + std::to_string(com) + " received " +
                                     std::to_string(rx.size()) + " bytes, not 0xF7 and a message");
        first = first ? std::min(*first, rt.front()) : rt.front();
        last = last ? std::max(*last, rt.back()) : rt.back();
        {
            const auto tt = r.sentTimes();
            if (tt.size() != UploadWire)
                throw std::runtime_error("COM" + std::to_string(com) + " sent " +
                                         std::to_string(tt.size()) + " acknowledgements");
            for (std::size_t i = 1; i < UploadWire; ++i) {
                run.turnaroundsUs.push_back(Micros(rt[i] - tt[i - 1]));
                if (i > 1)
                    run.laterUs.push_back(Micros(rt[i] - tt[i - 1]));
            }
            if (std::getenv("BENCH_DUMP")) {
                std::fprintf(stderr, "COM%d: last ACK at %.0f us, last byte at %.0f us;", com,
                             Micros(tt[UploadWire - 2] - rt[0]), Micros(rt.back() - rt[0]));
                for (std::size_t i = 1; i < UploadWire; ++i)
                    std::fprintf(stderr, " %.0f", Micros(rt[i] - tt[i - 1]));
                std::fprintf(stderr, "\n");
            }
        }
    }
    // A paced byte is wholly in one byte time after it began to come.
    run.totalMs = Millis(*last + (pace ? ByteTime(1200) : Clock::duration{}) - *first);
    return run;
}

UploadRun programUpload(int receivers, bool pace) {
    SimBank bank(home->path());
    for (int com = 1; com <= receivers; ++com)
        bank.add(com, receiverConfig(com, pace));
    auto w = openWindow(receivers);
    for (int com : bank.coms())
        bank.receiver(com).clearRecords();
    save(*w);
    if (!WaitUntil([&] { return !w->isVisible(); }, 20000, 50))
        throw std::runtime_error("the upload did not end");
    w.reset();
    return timeUpload(bank, pace);
}

UploadRun referenceUpload(int receivers, bool pace) {
    SimBank bank(home->path());
    std::vector<int> fds;
    for (int com = 1; com <= receivers; ++com)
        fds.push_back(OpenLine(bank.add(com, receiverConfig(com, pace)).devicePath(), 1200));
    const bool ok = ReferenceUpload(fds, 20000);
    for (int fd : fds)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("the reference upload did not end");
    return timeUpload(bank, pace);
}

double medianOf(const std::vector<UploadRun>& runs) {
    std::vector<double> v;
    for (const UploadRun& r : runs)
        v.push_back(r.totalMs);
    return Median(v);
}

std::vector<double> pooled(const std::vector<UploadRun>& runs, bool later = false) {
    std::vector<double> v;
    for (const UploadRun& r : runs) {
        const auto& from = later ? r.laterUs : r.turnaroundsUs;
        v.insert(v.end(), from.begin(), from.end());
    }
    return v;
}

std::map<int, double> uploadPacedMs; // for the growth rows

void benchUploadPaced() {
    std::printf("upload: paced at 1200 baud ...\n");
    std::fflush(stdout);
    for (int n : {1, 4, 16}) {
        std::vector<UploadRun> prog, ref;
        for (int i = 0; i < reps; ++i) {
            prog.push_back(programUpload(n, true));
            ref.push_back(referenceUpload(n, true));
        }
        const double p = medianOf(prog), r = medianOf(ref);
        uploadPacedMs[n] = p;
        if (std::getenv("BENCH_DUMP"))
            std::fprintf(stderr,
                         "paced %d: turnaround median %.1f p99 %.1f us; ref. loop %.1f / %.1f us\n",
                         n, Median(pooled(prog)), Percentile(pooled(prog), 99), Median(pooled(ref)),
                         Percentile(pooled(ref), 99));
        add("1",
            "Upload paced 1200 Bd, " + std::to_string(n) + (n == 1 ? " receiver" : " receivers") +
                ": first 0xF7 to last byte in",
            fmt("%.1f ms", p),
            fmt("line limit %.1f ms", UploadLimitMs) + fmt(" (ref. loop %.1f ms)", r),
            ratioText(p / UploadLimitMs), "<= 1.02" + verdict(p / UploadLimitMs <= 1.02));
    }
    const double grow = uploadPacedMs[16] / uploadPacedMs[1];
    add("1", "Upload paced: 16 receivers against 1", fmt("%.1f ms", uploadPacedMs[16]),
        fmt("%.1f ms", uploadPacedMs[1]), ratioText(grow), "<= 1.05" + verdict(grow <= 1.05));
}

void benchUploadUnpaced() {
    std::printf("upload: unpaced turnaround ...\n");
    std::fflush(stdout);
    for (int n : {1, 16}) {
        std::vector<UploadRun> prog, ref;
        for (int i = 0; i < reps; ++i) {
            prog.push_back(programUpload(n, false));
            ref.push_back(referenceUpload(n, false));
        }
        const auto p = pooled(prog), r = pooled(ref);
        const double pm = Median(p), rm = Median(r), p99 = Percentile(p, 99),
                     r99 = Percentile(r, 99);
        const std::string who = std::to_string(n) + (n == 1 ? " receiver" : " receivers");
        add("1", "Upload unpaced, " + who + ": ACK to next byte, median", fmt("%.1f us", pm),
            fmt("ref. loop %.1f us", rm), ratioText(pm / rm), "<= 2" + verdict(pm / rm <= 2));
        add("1", "Upload unpaced, " + who + ": ACK to next byte, 99th pct.", fmt("%.1f us", p99),
            fmt("ref. loop %.1f us", r99), ratioText(p99 / r99), "<= 2" + verdict(p99 / r99 <= 2));
        // The first step of each line meets the window redrawing itself into
        // its saving state.
        const double l99 = Percentile(pooled(prog, true), 99),
                     lr99 = Percentile(pooled(ref, true), 99);
        add("1", "Upload unpaced, " + who + ": 99th pct. without the first step",
            fmt("%.1f us", l99), fmt("ref. loop %.1f us", lr99), ratioText(l99 / lr99), "-");
        add("1", "Upload unpaced, " + who + ": whole exchange", fmt("%.2f ms", medianOf(prog)),
            fmt("ref. loop %.2f ms", medianOf(ref)), ratioText(medianOf(prog) / medianOf(ref)),
            "-");
    }
}

// ---------------------------------------------------------------------------
// 2. Firmware update

const QString WarningStart = "******* WARNING *** WARNING *** WARNING *******";
const QString Success = " ****** SUCCESS ******";
constexpr std::uint8_t NewerVersion = 0x31; // the simulated receiver reports 0x25
const double FirmwareLimitUs = Micros(3 * ByteTime(115200));

std::vector<std::uint8_t> makeImage(std::size_t n) {
    std::vector<std::uint8_t> image(n);
    for (std::size_t i = 0; i < n; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    image[254] = NewerVersion;
    return image;
}

void writeImage(const std::vector<std::uint8_t>& image) {
    std::ofstream(home->driveC() / "TOVALDRIN.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
}

// Microseconds per image byte, from the first image byte coming to the last
// ACK wholly in.
double timeFirmware(SimReceiver& r, const std::vector<std::uint8_t>& image, bool pace) {
    const auto rx = r.received();
    const auto rt = r.receivedTimes();
    if (!r.loaderReceived(image) || rx.size() != 1 + 2 * image.size() || rx[0] != 0xAA)
        throw std::runtime_error("the loader did not take the image cleanly (" +
                                 std::to_string(rx.size()) + " bytes)");
    if (std::getenv("BENCH_DUMP")) {
        // Per image byte: read to echo sent, echo sent to ACK read, ACK read to next byte read.
        const auto st = r.sentTimes();
        std::vector<double> a, b, c;
        for (std::size_t k = 0; k + 1 < image.size(); ++k) {
            const auto img = rt[1 + 2 * k], ack = rt[2 + 2 * k], next = rt[3 + 2 * k];
            const auto echo = st[st.size() - image.size() + k];
            a.push_back(Micros(echo - img));
            b.push_back(Micros(ack - echo));
            c.push_back(Micros(next - ack));
        }
        std::fprintf(
            stderr,
            "byte->echo %.1f/%.1f  echo->ack %.1f/%.1f  ack->next %.1f/%.1f (median/p99 us)\n",
            Median(a), Percentile(a, 99), Median(b), Percentile(b, 99), Median(c),
            Percentile(c, 99));
    }
    const Clock::duration total = rt.back() + (pace ? ByteTime(115200) : Clock::duration{}) - rt[1];
    return Micros(total) / static_cast<double>(image.size());
}

double programFirmware(std::size_t size, bool pace) {
    SimBank bank(home->path());
    SimReceiver& r = bank.add(1, receiverConfig(1, pace));
    const auto image = makeImage(size);
    writeImage(image);
    auto w = openWindow(1);
    r.clearRecords();
    w->Guard([&] { w->UpdateClick(); });
    QMessageBox* warning = nullptr;
    WaitUntil(
        [&] {
            QMessageBox* box = OpenDialog();
            return box && box->text().startsWith(WarningStart) && (warning = box);
        },
        5000);
    if (!warning)
        throw std::runtime_error("no firmware warning");
    AnswerYes(warning);
    QMessageBox* done = WaitForDialog(Success, static_cast<int>(size) * 3 + 20000);
    if (!done)
        throw std::runtime_error("the firmware update did not succeed");
    WaitUntil([&] { return r.received().size() >= 1 + 2 * size; }, 5000);
    AnswerYes(done);
    w.reset();
    return timeFirmware(r, image, pace);
}

double referenceFirmware(std::size_t size, bool pace) {
    SimBank bank(home->path());
    SimReceiver& r = bank.add(1, receiverConfig(1, pace));
    const auto image = makeImage(size);
    const int fd = OpenLine(r.devicePath(), 1200);
    const bool ok = ReferenceFirmware(fd, image);
    // The last ACK reaches the receiver before the line changes speed.
    WaitUntil([&] { return r.received().size() >= 1 + 2 * size; }, 5000);
    SetLineSpeed(fd, 1200);
    ::close(fd);
    if (!ok)
        throw std::runtime_error("the reference firmware loop failed");
    return timeFirmware(r, image, pace);
}

std::map<std::size_t, double> firmwarePacedUs, firmwareFastUs, firmwareRefFastUs;

void benchFirmware(bool pace) {
    {
        std::printf("firmware: %s ...\n", pace ? "paced at 115200 baud" : "unpaced");
        std::fflush(stdout);
        for (std::size_t kib : {1, 16, 64}) {
            std::vector<double> prog, ref;
            for (int i = 0; i < reps; ++i) {
                prog.push_back(programFirmware(kib * 1024, pace));
                ref.push_back(referenceFirmware(kib * 1024, pace));
            }
            const double p = Median(prog), r = Median(ref);
            const std::string size = std::to_string(kib) + " KiB";
            if (pace) {
                firmwarePacedUs[kib] = p;
                add("2", "Firmware paced 115200 Bd, " + size + ": per image byte",
                    fmt("%.1f us", p),
                    fmt("line limit %.1f us", FirmwareLimitUs) + fmt(" (ref. loop %.1f us)", r),
                    ratioText(p / FirmwareLimitUs),
                    "<= 1.10" + verdict(p / FirmwareLimitUs <= 1.10));
            } else {
                firmwareFastUs[kib] = p;
                firmwareRefFastUs[kib] = r;
                add("2", "Firmware unpaced, " + size + ": per image byte", fmt("%.1f us", p),
                    fmt("ref. loop %.1f us", r), ratioText(p / r), "<= 2" + verdict(p / r <= 2));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// 3. Processor use while waiting

struct CpuSample {
    Clock::time_point at;
    double process, thread;
    static CpuSample now() { return {Clock::now(), ProcessCpuSeconds(), ThreadCpuSeconds()}; }
};

void addWaitRow(const std::string& measure, const CpuSample& a, const CpuSample& b) {
    const double wall = std::chrono::duration<double>(b.at - a.at).count();
    const double share = (b.process - a.process) / wall;
    add("3", measure,
        fmt("%.4f%%", share * 100) + fmt(" = %.2f ms", (b.process - a.process) * 1000) +
            fmt(" (window thread %.2f ms)", (b.thread - a.thread) * 1000),
        fmt("wall %.2f s", wall), "-", "< 1%" + verdict(share < 0.01));
}

// Runs the loop until handler fires (or timeoutMs); the timer's own handler runs first.
void waitForTimer(TTimer* timer, int timeoutMs) {
    QEventLoop loop;
    auto original = timer->OnTimer;
    timer->OnTimer = [&] {
        if (original)
            original();
        loop.quit();
    };
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    timer->OnTimer = original;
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
        RunLoopFor(300);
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
        Child c(WINTOVALDRIN_PROGRAM, {},
                {"QT_QPA_PLATFORM=offscreen", "WINTOVALDRIN_NO_AUTOLINK=1"});
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        auto allAsked = [&] {
            for (int com : bank.coms())
                if (bank.receiver(com).parameterRequests() == 0)
                    return false;
            return true;
        };
        while (!allAsked() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto asked = Clock::now();
        std::this_thread::sleep_until(asked + std::chrono::milliseconds(300));
        const auto a = Clock::now();
        const double statA = ChildStatCpuSeconds(c.pid()), clockA = ChildClockCpuSeconds(c.pid());
        std::this_thread::sleep_until(asked + std::chrono::milliseconds(4800));
        const auto b = Clock::now();
        const double statB = ChildStatCpuSeconds(c.pid()), clockB = ChildClockCpuSeconds(c.pid());
        if (!c.running())
            throw std::runtime_error("WinTovaldrin ended during the discovery wait");
        c.terminate();
        const double wall = std::chrono::duration<double>(b - a).count();
        add("3", "Discovery wait, 16 silent receivers, WinTovaldrin as a child (/proc)",
            fmt("%.4f%%", (clockB - clockA) / wall * 100) +
                fmt(" = %.2f ms", (clockB - clockA) * 1000) +
                fmt(" (/proc stat: %.0f ms)", (statB - statA) * 1000),
            fmt("wall %.2f s", wall), "-", "< 1%" + verdict((clockB - clockA) / wall < 0.01));
    }
    {
        // The 10 s upload wait: a receiver found, then silent.
        SimBank bank(home->path());
        SimReceiver& r = bank.add(1);
        auto w = openWindow(1);
        ReceiverConfig c = r.config();
        c.silent = true;
        r.setConfig(c);
        save(*w);
        RunLoopFor(200);
        const CpuSample a = CpuSample::now();
        waitForTimer(w->ExitTimer, 15000);
        const CpuSample b = CpuSample::now();
        addWaitRow("Upload wait, 1 receiver gone silent, in this process (all threads)", a, b);
        if (QMessageBox* box = WaitForDialog("Some Tovaldrin Not Found", 2000))
            AnswerYes(box);
        WaitUntil([&] { return !w->isVisible(); }, 5000);
    }
}

// ---------------------------------------------------------------------------
// 4. Start-up

std::vector<std::string> childEnv() {
    return {"QT_QPA_PLATFORM=offscreen", "WINTOVALDRIN_NO_AUTOLINK=1"};
}

// Microseconds from a line "key N" among the words of line.
double field(const std::string& line, const std::string& key) {
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        if (word == key) {
            double v = -1;
            in >> v;
            return v;
        }
    }
    return -1;
}

struct StartRun {
    double firstRequestMs = 0; // process start to the last of the first requests (or the marker)
    double pageMs = 0;         // window construction to the page painted (in-process)
    double foundMs = 0;        // window construction to FoundCount 1
    long rssKiB = 0;
};

Clock::time_point waitFirstByte(SimReceiver& r, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        const auto t = r.receivedTimes();
        if (!t.empty())
            return t.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("nothing came in time");
}

StartRun programStart() {
    StartRun run;
    SimBank bank(home->path());
    for (int com = 1; com <= 16; ++com)
        bank.add(com, receiverConfig(com, false));
    Child c(WINTOVALDRIN_PROGRAM, {}, childEnv());
    const auto deadline = c.started() + std::chrono::seconds(20);
    Clock::time_point last = c.started();
    for (int com : bank.coms())
        last = std::max(last, waitFirstByte(bank.receiver(com), deadline));
    run.firstRequestMs = Millis(last - c.started());
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the page shown and settled
    run.rssKiB = c.terminate();
    return run;
}

StartRun windowStart() {
    StartRun run;
    SimBank bank(home->path());
    bank.add(1, receiverConfig(1, false));
    Child c(SelfPath(), {"--startup-window"}, childEnv());
    const std::string line = c.readLine(20000);
    run.foundMs = field(line, "found_us") / 1000;
    run.pageMs = field(line, "paint_us") / 1000;
    c.terminate();
    if (run.pageMs < 0)
        throw std::runtime_error("the start-up child said \"" + line + "\"");
    return run;
}

StartRun minimalStart(bool label) {
    StartRun run;
    SimBank bank(home->path());
    SimReceiver& r = bank.add(1, receiverConfig(1, false));
    std::vector<std::string> env = childEnv();
    env.push_back("BENCH_MARKER_DEVICE=" + r.devicePath());
    env.push_back(std::string("BENCH_MINIMAL_LABEL=") + (label ? "1" : "0"));
    Child c(MINIMAL_WINDOW_PROGRAM, {}, env);
    const auto deadline = c.started() + std::chrono::seconds(20);
    run.firstRequestMs = Millis(waitFirstByte(r, deadline) - c.started());
    run.pageMs = field(c.readLine(20000), "paint_us") / 1000;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.rssKiB = c.terminate();
    return run;
}

void benchStartup() {
    std::printf("start-up ...\n");
    std::fflush(stdout);
    // One of each first, not counted: the libraries into the page cache.
    programStart();
    minimalStart(false);
    minimalStart(true);
    windowStart();
    std::vector<double> progFirst, progRss, minFirst, minRss, minPaint, winPage, winFound;
    std::vector<double> textFirst, textPaint;
    const int n = std::max(reps, 5);
    for (int i = 0; i < n; ++i) {
        const StartRun p = programStart(), m = minimalStart(false), t = minimalStart(true),
                       w = windowStart();
        textFirst.push_back(t.firstRequestMs);
        textPaint.push_back(t.pageMs);
        progFirst.push_back(p.firstRequestMs);
        progRss.push_back(static_cast<double>(p.rssKiB));
        minFirst.push_back(m.firstRequestMs);
        minRss.push_back(static_cast<double>(m.rssKiB));
        minPaint.push_back(m.pageMs);
        winPage.push_back(w.pageMs);
        winFound.push_back(w.foundMs);
    }
    const double pf = Median(progFirst), mf = Median(minFirst);
    add("4", "Start-up: process start to 0xF6 on all 16 lines (child)", fmt("%.1f ms", pf),
        fmt("minimal window shown %.1f ms", mf) + fmt(" (with a label %.1f ms)", Median(textFirst)),
        ratioText(pf / mf), "<= 1.5" + verdict(pf / mf <= 1.5));
    const double wp = Median(winPage), mp = Median(minPaint);
    add("4", "Start-up: window construction to page painted, 1 receiver",
        fmt("%.1f ms", wp) + fmt(" (found at %.1f ms)", Median(winFound)),
        fmt("minimal window painted %.1f ms", mp) +
            fmt(" (with a label %.1f ms)", Median(textPaint)),
        ratioText(wp / mp), "<= 1.5" + verdict(wp / mp <= 1.5));
    const double pr = Median(progRss) / 1024, mr = Median(minRss) / 1024;
    add("4", "Peak resident memory (child, 16 receivers found)", fmt("%.1f MiB", pr),
        fmt("minimal window %.1f MiB", mr), ratioText(pr / mr), "<= 1.5" + verdict(pr / mr <= 1.5));
}

// The child side of windowStart: from before the window's construction to
// FoundCount 1 and to the first paint after it.
int startupWindowMain() {
    ComNames::SetAutoLinking(false);
    struct PaintWatch : QObject {
        TWinTovaldrinForm* window = nullptr;
        Clock::time_point t0, found, painted;
        bool done = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (!done && event->type() == QEvent::Paint && window && window->FoundCount >= 1 &&
                found != Clock::time_point{} && watched->isWidgetType()) {
                done = true;
                painted = Clock::now();
                QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            }
            return QObject::eventFilter(watched, event);
        }
    } watch;
    qApp->installEventFilter(&watch);
    // FoundCount is looked at between events.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (watch.window && watch.window->FoundCount >= 1 && watch.found == Clock::time_point{})
            watch.found = Clock::now();
    });
    poll.start(0);
    QTimer::singleShot(15000, qApp, &QCoreApplication::quit);
    watch.t0 = Clock::now();
    TWinTovaldrinForm window;
    watch.window = &window;
    window.show();
    QApplication::exec();
    if (!watch.done) {
        std::printf("failed FoundCount %d\n", window.FoundCount);
        return 1;
    }
    std::printf("found_us %.0f paint_us %.0f\n", Micros(watch.found - watch.t0),
                Micros(watch.painted - watch.t0));
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------
// 6. Low latency on a pseudo-terminal

void benchLatency() {
    SimBank bank(home->path());
    SimReceiver& r = bank.add(1);
    const int fd = OpenLine(r.devicePath(), 1200);
    serial_struct ss{};
    const int rc = ::ioctl(fd, TIOCGSERIAL, &ss);
    const int err = errno;
    ::close(fd);
    TComPort port(1);
    port.Open();
    const bool taken = port.SetLowLatency(true);
    port.SetLowLatency(false);
    port.Close();
    add("6", "Low-latency request (TIOCGSERIAL/TIOCSSERIAL) on a pseudo-terminal",
        rc == 0 ? "supported" : std::string("refused: ") + std::strerror(err),
        taken ? "SetLowLatency took it" : "SetLowLatency: left as it was", "-", "-");
}

// ---------------------------------------------------------------------------
// 5. Growth, and the table

std::string trio(const std::map<int, double>& m, const char* f) {
    std::string s;
    for (const auto& [k, v] : m)
        s += (s.empty() ? "" : " / ") + fmt(f, v);
    return s;
}
std::string trio(const std::map<std::size_t, double>& m, const char* f) {
    std::string s;
    for (const auto& [k, v] : m)
        s += (s.empty() ? "" : " / ") + fmt(f, v);
    return s;
}

void addGrowthRows() {
    if (!uploadPacedMs.empty())
        add("5", "Growth: upload paced, 1 / 4 / 16 receivers", trio(uploadPacedMs, "%.1f ms"),
            fmt("line limit %.1f ms each", UploadLimitMs), "-", "-");
    if (!firmwarePacedUs.empty()) {
        std::map<std::size_t, double> totals;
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
}

void printTable() {
    const std::string date =
        QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm").toStdString();
    std::printf("\nWinTovaldrin benchmarks, %s; %ld cores (nproc), %s; Qt %s; %d runs each "
                "(median)\n\n",
                date.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), qVersion(),
                reps);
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
        std::printf("| %-1s | %-*s | %-*s | %-*s | %-*s | %-*s |\n", a.c_str(), int(w[0]),
                    b.c_str(), int(w[1]), c.c_str(), int(w[2]), d.c_str(), int(w[3]), e.c_str(),
                    int(w[4]), f.c_str());
    };
    line("#", "Measure", "WinTovaldrin", "Reference", "Ratio", "Target");
    line("-", std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'),
         std::string(w[3], '-'), std::string(w[4], '-'));
    for (const Row& r : rows)
        line(r.part, r.measure, r.program, r.reference, r.ratio, r.target);
    for (const std::string& n : notes)
        std::printf("\n%s", n.c_str());
    std::printf("\n");
}

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--startup-window") {
            QApplication app(argc, argv);
            return startupWindowMain();
        }
        if (a == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            std::string part;
            while (std::getline(list, part, ','))
                only.insert(part);
        } else {
            std::fprintf(stderr, "usage: %s [--reps N] [--only PART,...]\n", argv[0]);
            return 2;
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ScratchHome scratch;
    home = &scratch;
    ComNames::SetAutoLinking(false);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        if (wanted("upload-paced"))
            benchUploadPaced();
        if (wanted("upload-unpaced"))
            benchUploadUnpaced();
        if (wanted("firmware-paced"))
            benchFirmware(true);
        if (wanted("firmware-unpaced"))
            benchFirmware(false);
        if (wanted("waiting"))
            benchWaiting();
        if (wanted("startup"))
            benchStartup();
        addGrowthRows();
        if (wanted("latency"))
            benchLatency();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        printTable();
        return 1;
    }
    printTable();
    return 0;
}
