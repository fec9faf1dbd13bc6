#pragma once
// What the benchmarks share beyond the tests' support (the scratch data
// folder, the waits on the event loop, the dialogs and child processes, from
// tests/support): figures from samples, the processor time of this process
// and of a child, and the machine's description.

#include "ChildProcess.h"
#include "QtSupport.h"
#include "ScratchHome.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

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

// Sends the child SIGTERM and waits; returns its peak resident memory in KiB
// (VmHWM, read just before).
long TerminateWithPeak(ChildProcess& child);

// This executable's own path.
std::string SelfPath();

// "AMD EPYC 7763 64-Core Processor" or the like, from /proc/cpuinfo.
std::string CpuModel();

} // namespace bench
