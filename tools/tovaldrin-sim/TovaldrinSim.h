#pragma once
// Simulated receivers for the tests and the demo. Each SimReceiver owns one
// pseudo-terminal: the program opens its slave device (/dev/pts/N) as it would
// a COM port, and a worker thread on the master answers the way a receiver
// does: the parameter report (0xF6), the settings message (0xF7 and 23 bytes),
// the reset (0xF9) and the firmware loader (0xAA), with faults to order.
// On a real serial line (WiredLine) the receiver sits at the far end of the
// wire instead, and the program opens the near end's device.
//
// The wire bytes here are the receiver's own, written down independently of
// the program's, so that the two sides check each other.
//
// Every accessor takes a short lock and copies; none waits for the line, so a
// test may poll them from an event loop.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovaldrin_sim {

using Bytes = std::vector<std::uint8_t>;

// What the PC sends.
inline constexpr std::uint8_t ParameterRequest = 0xF6;
inline constexpr std::uint8_t SettingsWrite = 0xF7;
inline constexpr std::uint8_t Reset = 0xF9;
inline constexpr std::uint8_t LoaderEntry = 0xAA;
inline constexpr std::uint8_t Nak = 0x15; // loader: echo rejected, image restarts
// Both directions: the report marker, the settings acknowledgement and the
// loader's "echo accepted".
inline constexpr std::uint8_t Ack = 0x06;
// What the loader sends once the line runs at 115200 baud.
inline constexpr std::uint8_t LoaderReady = 0x55; // 'U'

inline constexpr std::size_t ReportBodySize = 15;
inline constexpr std::size_t SettingsMessageSize = 23;
using ReportBody = std::array<std::uint8_t, ReportBodySize>;

// ZARN format with heartbeat, receiver '1', lines '1' and '2', ack delay 1,
// handshake 1 (1400 Hz), no listen-in, firmware 0.2.5, one ring.
inline constexpr ReportBody DefaultReportBody{0x84, 0x00, 0x00, 0x00, '1',  '1',  '2', 0x01,
                                              0x01, 0x00, 0x25, 0x01, 0x00, 0x00, 0x00};

enum class LoaderFault {
    None,
    NeverReady, // never sends "U"
    LateEcho,   // echoes the byte only after lateEchoDelay
    WrongEcho,  // echoes a different byte
    DropEcho,   // echoes nothing
};

struct ReceiverConfig {
    // The answer to 0xF6: noise, leading, 0x06, body. Like a real receiver,
    // the receiver keeps the settings of each complete settings message: they
    // become its body (config() shows it), all but the firmware version.
    ReportBody body = DefaultReportBody;
    Bytes leading; // sent before the 0x06 marker
    // Sizes of the first pieces of the answer; what is left goes as one last
    // piece. Empty: the answer goes in one piece.
    std::vector<std::size_t> chunks;
    std::chrono::milliseconds chunkGap{20};
    bool reportTwice = false; // sends the whole answer again after secondReportDelay
    std::chrono::milliseconds secondReportDelay{50};
    std::size_t noise = 0;     // random bytes (never 0x06) before the answer
    bool noiseInstead = false; // the noise and no answer
    std::uint32_t noiseSeed = 1;

    // Settings side.
    bool silent = false;   // sends nothing at all, ever; still records what comes
    int stopAckAfter = -1; // acknowledges 0xF7 and only this many message bytes; -1: all
    // A settings message whose next byte does not come within this time is
    // abandoned, and what comes later is read as a new command.
    std::chrono::milliseconds messageTimeout{1000};

    // Loader.
    LoaderFault loaderFault = LoaderFault::None;
    std::size_t loaderFaultAt = 0; // image byte index (0: first) within each attempt
    int loaderFaultRepeat = 1;     // attempts the fault hits; large: always
    std::chrono::milliseconds lateEchoDelay{150};
    std::chrono::milliseconds loaderReadyTimeout{3000}; // wait for 115200 baud, then give up

    // Paces every byte sent as a real line at the port's current speed would
    // (ten bits a byte), and reacts to a byte no earlier than one byte time
    // after it came.
    bool pace = false;
    // A paced byte is due at an exact time. The worker sleeps until this long
    // before it, then spins: a sleeping thread wakes tens to hundreds of
    // microseconds late, which would count against the program. 0: sleep only.
    std::chrono::microseconds spinBeforeDue{300};

    // A USB serial adapter between the receiver and the PC: bytes from the
    // receiver wait in its chip until its latency timer runs out, this long
    // after the first of them came (16 ms is the usual default), then reach
    // the PC together. Once the program asks the port for low latency
    // (setAdapterLowLatency), the timer is 1 ms. 0: no adapter.
    std::chrono::microseconds adapterLatency{0};

    // The line model: every byte the program writes stays on the line for ten
    // bit times at the speed in force, after the byte before it. A speed
    // change or a close of the program's port (seen as the port's exclusive
    // hold falling, which the port does as it closes) while a byte is still on
    // the line is a line fault. The receiver notices a byte when it reads it,
    // a little after the program wrote it (on a busy machine milliseconds
    // later), and its model of the line runs that much late: lineSlack
    // forgives that much. Reading at real-time priority, the receiver was
    // still read up to 6 ms late in the sanitizer run on a loaded machine, so
    // the default forgives 8 ms: a fault is then sure, and a cut of less than
    // 8 ms (a single byte cut just short) is caught only with a smaller slack,
    // as the simulator's own test of the model sets. On a wired line a byte
    // can also come after the close, when the program closed with bytes still
    // in its driver's queue: bytes read after the receiver had seen the port
    // closed and nothing left to read, whose line time ends more than the
    // slack after that, are a fault too.
    bool lineModel = true;
    std::chrono::microseconds lineSlack{8000};

    // Called on the worker thread with one line per event, e.g. "reset" or
    // "settings 2024-03-06 09:05:07 (Wed) format ZARN ...". May be empty.
    std::function<void(const std::string&)> onEvent;
    // Called on the worker thread with each byte from the PC as the receiver
    // reads it, before it acts on it: a test looks at the program's side of
    // the line at that moment. May be empty.
    std::function<void(std::uint8_t)> onByte;
};

// A real serial line, two devices wired to each other (two UARTs, or a USB
// adapter and a UART, joined by a null-modem cable or by an emulator): the
// program opens programEnd as its COM port, the receiver answers on
// receiverEnd. The receiver learns the speed the program has set, and
// whether it holds the line, from this process's own descriptors of
// programEnd, so the line model and the loader work only while the program
// runs in the same process (the tests). The receiver sets both ends raw at
// 1200 baud when it is made, the program's end only while nothing in this
// process holds it, so that the settings a close restores are those.
struct WiredLine {
    std::string programEnd;  // e.g. /dev/ttyUSB0
    std::string receiverEnd; // e.g. /dev/ttyS5
};

// A descriptor this process holds open on the device at path (the same
// device number, whatever the name it was opened by), or -1. The descriptor
// stays the holder's: look through it, never close it.
int heldDescriptor(const std::string& path);

// The loader session begun by the last 0xAA.
struct LoaderRecord {
    int entries = 0;            // 0xAA seen outside a settings message, in all
    int entrySpeed = 0;         // line speed (baud) when the last 0xAA arrived
    bool entryCutShort = false; // the line left 1200 baud within one byte time of the 0xAA
                                // (less the line model's slack)
    bool active = false;        // in loader mode now
    bool ready = false;         // "U" was sent
    bool gaveUp = false;        // the line never reached 115200 baud in time
    Bytes accepted;             // image bytes acknowledged since the last NAK
    int naks = 0;
    int badAcks = 0; // ACKs of a byte whose echo was wrong, missing or not yet sent
    int strays = 0;  // bytes that came out of turn (before "U", or in place of ACK/NAK)
};

class SimReceiver {
public:
    // Opens the pseudo-terminal, raw at 1200 baud. Raises std::system_error.
    explicit SimReceiver(ReceiverConfig config = {});
    // Answers at the far end of a real line. Raises std::system_error.
    explicit SimReceiver(WiredLine line, ReceiverConfig config = {});
    ~SimReceiver(); // stops the worker and closes both ends
    SimReceiver(const SimReceiver&) = delete;
    SimReceiver& operator=(const SimReceiver&) = delete;

    // The device the program opens: "/dev/pts/N", or a wired line's programEnd.
    const std::string& devicePath() const;

    // Starts and stops the worker thread; stop() joins it. Both may be repeated.
    void start();
    void stop();
    // Closes the master and the receiver's own hold on the slave: the device
    // vanishes and the program's port reads EOF/EIO and fails to write. The
    // receiver then does nothing more; its records stay readable. On a wired
    // line only the receiver's end closes: the program's device stays.
    void unplug();
    bool unplugged() const;

    // Takes effect from the next byte handled.
    void setConfig(ReceiverConfig config);
    ReceiverConfig config() const;

    // The program asked its port for low latency (true) or gave it back:
    // the simulated adapter's latency timer is then 1 ms, or adapterLatency.
    void setAdapterLowLatency(bool on);
    bool adapterLowLatency() const;

    // Sends bytes from the receiver (paced when pacing is on), in order.
    void inject(const Bytes& bytes);

    // Every byte from the PC in order, and the line speed when each came.
    Bytes received() const;
    std::vector<int> receivedSpeeds() const;
    // When each byte of received() was taken from the line: the worker's
    // steady clock as it read the chunk holding the byte. With pacing on, the
    // byte counts as wholly in one byte time later. For the benchmarks.
    std::vector<std::chrono::steady_clock::time_point> receivedTimes() const;
    // Every byte the receiver sent, in order, and when the system took each.
    Bytes sent() const;
    std::vector<std::chrono::steady_clock::time_point> sentTimes() const;
    // With pacing: for each byte sent, how long after it was due the worker
    // came to write it (its own lateness). For the benchmarks.
    std::vector<std::chrono::nanoseconds> sendLateness() const;
    int parameterRequests() const;               // 0xF6 outside a settings message
    int resets() const;                          // 0xF9 outside a settings message
    int settingsWrites() const;                  // 0xF7 outside a settings message
    std::vector<Bytes> settingsMessages() const; // each complete 23-byte message
    int abandonedMessages() const;               // messages that stopped short
    int acksSent() const;                        // settings acknowledgements sent
    LoaderRecord loader() const;
    // True when the last loader session took exactly image: every byte once,
    // in order, each acknowledged only after its true echo.
    bool loaderReceived(const Bytes& image) const;
    // The speed the program has set on the line now, in baud (0: unknown).
    int lineSpeed() const;
    // Whether some process holds the line exclusively now (TIOCGEXCL). On a
    // wired line: whether this process holds the program's end so.
    bool lineExclusive() const;
    // Each line fault seen, one sentence each, e.g. "/dev/pts/3: the port
    // closed 7.3 ms before the last byte (0x06) was off the line at 1200 baud".
    std::vector<std::string> lineFaults() const;
    // Changes the receiver saw too late to judge: it last looked while the
    // byte was on the line and looked again only once it could be off (a
    // receiver held from the processor for milliseconds). No fault is
    // recorded for them.
    std::vector<std::string> lineUnjudged() const;
    // Forgets every record and count (not the configuration).
    void clearRecords();

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

// Every line fault of every receiver of this process not taken yet, and
// forgets them. The tests take these at the end and fail on any.
std::vector<std::string> takeLineFaults();

// One line for a settings message, by what the receiver will do with it, e.g.
// "2024-03-06 09:05:07 (Wed) format ZARN heartbeat on ... caller-id-to-pc off
// ... receiver 1 line1 1 line2 2 ack delay 1 handshake 1400 Hz listen-in
// (None) rings 1". Anything out of place is named at the end.
std::string describeSettings(const Bytes& message);
// "ZARN", "Sur-Gard with date and time", "Sur-Gard without date and time" or
// "ADEMCO 685", from bits 0 and 2 of option byte 1.
std::string formatName(std::uint8_t optionByte1);
// "1400 Hz", "SIA", "Contact Id", "2300 Hz", "Stratel", "Telim", "Robofon" for
// 1 to 7; "?N" for anything else.
std::string handshakeName(std::uint8_t value);

// Makes DATA/WinTovaldrin/ports/COMn a symbolic link to devicePath, creating
// the folders. Replaces an earlier symbolic link of that name; raises
// std::runtime_error when something else has the name. Returns the link.
std::filesystem::path linkPort(const std::filesystem::path& dataHome, int com,
                               const std::string& devicePath);

// Receivers by COM number, linked where the program looks for its ports.
class SimBank {
public:
    explicit SimBank(std::filesystem::path dataHome);
    // Stops the receivers and removes the links made here that still point
    // where they were made to.
    ~SimBank();
    SimBank(const SimBank&) = delete;
    SimBank& operator=(const SimBank&) = delete;

    // Makes, starts and links the receiver of COMn. Raises when n is taken.
    SimReceiver& add(int com, ReceiverConfig config = {});
    // The same at the far end of a real line; COMn links to its programEnd.
    SimReceiver& add(int com, WiredLine line, ReceiverConfig config = {});
    SimReceiver& receiver(int com); // raises std::out_of_range
    // Links COMn to any device (a test's dangling link, say); removed with the rest.
    void link(int com, const std::string& devicePath);
    std::filesystem::path linksFolder() const;
    std::vector<int> coms() const;

private:
    std::filesystem::path dataHome_;
    std::map<int, std::unique_ptr<SimReceiver>> receivers_;
    std::map<int, std::pair<std::filesystem::path, std::string>> links_;
};

} // namespace tovaldrin_sim
