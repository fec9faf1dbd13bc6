#pragma once
// What the benchmarks share: a scratch data folder, waits on the event loop,
// answers to the window's dialogs, figures from samples, the processor time
// of this process and of a child, and child processes.

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class QMessageBox;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}
inline double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
// One byte on the line: start bit, eight data bits, stop bit.
inline Clock::duration ByteTime(int baud) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(10'000'000'000LL / baud));
}

// A scratch XDG_DATA_HOME (and XDG_RUNTIME_DIR inside it) for this process
// and its children, removed at the end.
class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path driveC() const { return path_ / "WinTovaldrin" / "drive_c"; }

private:
    std::filesystem::path path_;
};

// Runs the event loop for ms, nothing else (no polling of our own).
void RunLoopFor(int ms);
// Runs the event loop, checking pred every pollMs, until it holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs, int pollMs = 10);

// The dialog open now, or nullptr; waits for one with the given text.
QMessageBox* OpenDialog();
QMessageBox* WaitForDialog(const QString& text, int timeoutMs);
// Yes where there is a Yes button, else OK.
void AnswerYes(QMessageBox* box);

// Median and the p-th percentile (nearest rank) of samples; 0 when empty.
double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);

// Processor time (user + system) in seconds.
double ProcessCpuSeconds(); // this process, every thread (getrusage RUSAGE_SELF)
double ThreadCpuSeconds();  // the calling thread (getrusage RUSAGE_THREAD)
// A child's user + system time from /proc/<pid>/stat (whole clock ticks),
// and to the nanosecond from its processor-time clock (clock_getcpuclockid).
double ChildStatCpuSeconds(pid_t pid);
double ChildClockCpuSeconds(pid_t pid);

// A child process with its standard output on a pipe.
class Child {
public:
    // env entries are "NAME=value", added to (or replacing) this process's own.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env);
    ~Child(); // ends it (SIGKILL) if still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    // Still running (not ended, not a zombie).
    bool running() const;
    // Reads one line of its output; empty after timeoutMs or at its end.
    std::string readLine(int timeoutMs);
    // Sends SIGTERM and waits; returns the child's peak resident memory in
    // KiB (VmHWM, read just before).
    long terminate();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    Clock::time_point started_;
};

// This executable's own path.
std::string SelfPath();

// "AMD EPYC 7763 64-Core Processor" or the like, from /proc/cpuinfo.
std::string CpuModel();

} // namespace bench
