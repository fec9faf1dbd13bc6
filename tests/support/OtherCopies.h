#pragma once
// What the tests of two copies of the program look at from outside: whether
// a copy has come to its event loop, and the lock file that the serial
// library keeps for a device (which a killed copy leaves behind).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

// Whether the process's main thread waits in the event loop: blocked in
// poll() (7) with a time-out, or in ppoll() (271). A copy gets there only once
// its window is made, after every listed port was opened or found busy.
inline bool InEventLoop(long long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
    std::string nr, fds, nfds, timeout;
    if (!(in >> nr >> fds >> nfds >> timeout))
        return false;
    return (nr == "7" && timeout != "0x0") || nr == "271";
}

// The serial library's lock file of a device: its path under /dev, '/' as '_'.
inline std::filesystem::path DeviceLockFile(const std::string& device) {
    std::string name = device.substr(std::string("/dev/").size());
    std::replace(name.begin(), name.end(), '/', '_');
    return std::filesystem::path("/var/lock") / ("LCK.." + name);
}
