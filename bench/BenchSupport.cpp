/*
 * Reduces samples to medians and percentiles, reads the processor time of this process, of the
 * calling thread or of a child, and supplies the machine facts for the report. Processor time
 * comes from getrusage, from /proc or from a process's CPU clock, in seconds as a double, so the
 * cost of an interval is the difference of two readings. No state is kept between calls.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;

double Median(std::vector<double> v) {
    return Percentile(std::move(v), 50);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Four samples at p = 50 give rank 2, so the lower middle value is returned and not an average
    // of two. At p = 0 the rank is 0, which the clamp lifts to 1, the smallest sample.
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double usage(int who) {
    rusage r{};
    ::getrusage(who, &r);
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

} // namespace

double ProcessCpuSeconds() {
    return usage(RUSAGE_SELF);
}
double ThreadCpuSeconds() {
    return usage(RUSAGE_THREAD);
}

double ChildStatCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name in parentheses; utime and stime are
    // fields 14 and 15 of the line.
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the parenthesis and the space after it, so the first word read is field 3, where the
    // loop starts counting. The search from the right copes with a command name that holds a ')'
    // itself.
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ChildClockCpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long TerminateWithPeak(ChildProcess& child) {
    if (child.pid() <= 0)
        return 0;
    // The peak of the program's own memory, read while it runs: wait4's
    // ru_maxrss would also count the memory of this process, which the child
    // shared until its exec (posix_spawn).
    long peak = 0;
    std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
        // stol passes over the blanks after the colon and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            peak = std::stol(line.substr(6));
    }
    child.signal(SIGTERM);
    child.wait();
    return peak;
}

std::string SelfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            std::string v = line.substr(colon + 1);
            v.erase(0, v.find_first_not_of(' '));
            return v;
        }
    }
    return "unknown";
}

} // namespace bench
