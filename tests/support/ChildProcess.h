#pragma once
// A child process for the tests and the benchmarks: started with posix_spawn,
// its standard output on a pipe (or left to this process's), read a line at a
// time. Plain C++ (POSIX), so that the simulator's tests use it too.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // env entries are "NAME=value", added to (or replacing) this process's
    // own environment. Raises std::runtime_error when it cannot start.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, bool captureOutput = true);
    ~ChildProcess(); // kills it (SIGKILL) and reaps it if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    // Still running (not ended, not a zombie).
    bool running() const;

    // One line of its output, without the newline; empty after timeoutMs or
    // at the end of its output (then outputEnded() holds).
    std::string readLine(int timeoutMs);
    bool outputEnded() const { return ended_; }

    void signal(int sig);
    // Waits until it has ended; its wait status (see waitpid).
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool ended_ = false;
    std::string buffered_;
    Clock::time_point started_;
};
