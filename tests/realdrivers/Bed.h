#pragma once
// The real-driver bed that scripts/test-real-drivers boots: a virtual machine
// whose serial lines run on the kernel's own drivers (a 16550 UART under the
// 8250 driver, FTDI USB adapters under ftdi_sio), each wired through the
// emulator to a UART of the same machine, where a simulated receiver answers.
// The machine's emulator can pull and plug the USB adapters; its monitor is
// reached through a port of the machine's own.
//
// The bed names its lines in the environment, one variable a line:
//   TOVALDRIN_BED_<NAME>="<program end> <receiver end> [<emulator device>]"
// for example TOVALDRIN_BED_USB0="/dev/ttyUSB0 /dev/ttyS7
// usb-serial,id=usb0,chardev=usb0,always-plugged=on", and the monitor's port
// in TOVALDRIN_BED_MONITOR.

#include "TovaldrinSim.h"

#include <optional>
#include <set>
#include <string>

struct BedLine {
    std::string name;              // UART, UART2, USB0, USB1
    tovaldrin_sim::WiredLine wire; // the program's end and the receiver's end
    std::string device;            // the emulator's device of an adapter; empty for a UART
    std::string id;                // that device's id, e.g. usb0
};

namespace Bed {

// Whether this process runs in the bed, with every line the tests use.
bool Here();
// The line of that name (the tests call it only once Here() holds).
const BedLine& Line(const std::string& name);

// The sysfs latency timer of an adapter's driver, in ms, as the driver
// reports it ("1" while the port has low latency); -1 when there is none.
int AdapterLatency(const BedLine& line);
// The driver's output queue (TIOCOUTQ) and modem lines (TIOCMGET) of the
// program's end, seen through this process's own descriptor of it; -1 when
// this process holds none.
int OutputQueue(const BedLine& line);
int ModemLines(const BedLine& line);

// Sets the tty's input flow control (IXON) on the program's end, through
// this process's descriptor or, while there is none, through a short open of
// its own (the settings a close puts back). Then the receiver's XOFF stops
// the driver's output, and its XON lets it go again.
void SetOutputFlowControl(const BedLine& line);

// A receiver's settings on the bed: its line model forgives what the bed
// tells it to (TOVALDRIN_BED_LINE_SLACK_MS). Under an emulated processor a
// byte reaches the receiver's UART up to a hundred milliseconds and more
// after it left the program's driver; under KVM within a few.
tovaldrin_sim::ReceiverConfig Receiver(tovaldrin_sim::ReceiverConfig config = {});
// What the line model forgives, in ms.
double LineSlackMs();

// The threads (by name) and the descriptors (by what they are open on) of
// this process. Threads of Qt's global pool ("Thread (pooled)"), which Qt
// starts when it likes (a message box may) and ends after half a minute
// idle, are not counted, nor the wake-up descriptors (eventfd) of their
// event loops.
struct Held {
    std::multiset<std::string> threads;
    std::multiset<std::string> descriptors;
    bool operator==(const Held&) const = default;
};
Held HeldNow();
// What one has that the other has not, one entry a line, for a message.
std::string Difference(const std::multiset<std::string>& more,
                       const std::multiset<std::string>& less);

// Pulls and plugs the adapters through the emulator's monitor. Each raises
// std::runtime_error with the monitor's own answer, or when none came in
// time.
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Removes the adapter; returns once the emulator has deleted it and the
    // program's end has gone from /dev.
    void Pull(const BedLine& line, int timeoutMs = 10000);
    // Adds it again; returns once its driver has made the program's end.
    void Plug(const BedLine& line, int timeoutMs = 20000);

private:
    // Sends one command and returns its answer, the line with its id.
    std::string execute(const std::string& command, const std::string& arguments, int timeoutMs,
                        const std::string& waitForEvent = {});
    std::optional<std::string> readLine(long long deadlineMs);

    int fd_ = -1;
    std::string pending_;
    int serial_ = 0;
};

// An adapter pulled for a test and plugged back when it ends, whatever the
// test's outcome.
class Pulled {
public:
    Pulled(Monitor& monitor, const BedLine& line);
    ~Pulled();
    Pulled(const Pulled&) = delete;
    Pulled& operator=(const Pulled&) = delete;

private:
    Monitor& monitor_;
    const BedLine& line_;
};

} // namespace Bed
