// tovaldrin-sim: simulated receivers on pseudo-terminals, linked where the
// program looks for its COM ports, for the demo and for trying the program by
// hand. Prints "COMn -> /dev/pts/N" for each, then a line per event, and on
// SIGINT or SIGTERM removes its links and exits 0.

#include "TovaldrinSim.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

using namespace tovaldrin_sim;

namespace {

// The defaults quoted here (20 and 150) repeat the initialisers of chunkGap and lateEchoDelay in
// ReceiverConfig, so a change there needs one here.
const char* const Usage =
    R"(usage: tovaldrin-sim --data DIR --com LIST [options]

Makes one simulated receiver per COM number on a pseudo-terminal and links
DIR/WinTovaldrin/ports/COMn to it (DIR is the XDG_DATA_HOME the program uses).
Prints "COMn -> /dev/pts/N" for each, then one line per event. SIGINT or
SIGTERM removes the links and exits.

LIST is COM numbers separated by commas: 1,3,4. C is one COM number.

  --data DIR               data folder (required)
  --com LIST               receivers to make (required)
  --pace                   send at the line's real speed and react no earlier
                           than a real line allows
  --body C:HEX             the 15-byte report body, e.g.
                           840000003131320101002501000000
  --leading C:HEX          bytes before the 0x06 marker of the report
  --chunks C:N,N,...       send the report in pieces of these sizes
  --chunk-gap MS           gap between pieces (default 20)
  --twice LIST             send the report twice
  --noise C:N              N random bytes (never 0x06) before the report
  --noise-instead LIST     the noise and no report
  --silent LIST            never answer anything
  --stop-ack C:K           acknowledge 0xF7 and only K message bytes
  --loader-fault C:KIND[:AT[:REPEAT]]
                           KIND never-ready, late, wrong or drop; AT the image
                           byte (0 first, default 0); REPEAT how many attempts
                           it hits (default 1)
  --late-ms MS             delay of a late echo (default 150)
  --unplug C:SECONDS       unplug COMn that many seconds after start
  --help                   this text
)";

// Shared by the main thread and the receivers' worker threads, which reach say() through onEvent.
std::mutex outMutex;

// Holding the lock over all three calls keeps lines from different threads whole, and the flush
// lets a reader on a pipe see each event as it happens.
void say(const std::string& line) {
    std::lock_guard lock(outMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Ends with status 2 for a bad command line, while main returns 1 when the receivers can't be
// made. std::exit doesn't unwind main's locals, so call this only before the bank exists, or its
// links would stay behind.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "tovaldrin-sim: %s\n(--help for usage)\n", why.c_str());
    std::exit(2);
}

// Accepts decimal text in lo..hi, both included, and otherwise ends the program. errno is cleared
// first because strtol sets it on overflow but never resets it. "12x" is refused because end stops
// at the x; the empty string needs its own test, since there end already points at the terminator.
long number(const std::string& text, long lo, long hi, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        fail("bad " + what + ": " + text);
    return v;
}

// "3", "COM3" and "com3" all give 3, but "Com3" is refused. A bare "COM" keeps its letters and so
// fails in number().
int comNumber(std::string text) {
    if (text.size() > 3 && (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0))
        text.erase(0, 3);
    return static_cast<int>(number(text, 1, 255, "COM number"));
}

// Keeps empty pieces, so "1,,3" gives "1", "" and "3", and number() then refuses the middle one.
// The result has at least one element, even for empty text, which lets callers read parts[0]
// unchecked.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(sep, from);
        // For the last piece at is npos, and substr cuts the oversized count down to what is left.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

std::vector<int> comList(const std::string& text) {
    std::vector<int> v;
    for (const std::string& part : split(text, ','))
        v.push_back(comNumber(part));
    return v;
}

// "C:rest" into the COM number and the rest.
std::pair<int, std::string> comAndValue(const std::string& text, const std::string& option) {
    // Cuts at the first colon only: "3:late:5:2" becomes 3 and "late:5:2", which the loader fault
    // option splits further.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        fail(option + " wants C:VALUE, not " + text);
    return {comNumber(text.substr(0, colon)), text.substr(colon + 1)};
}

// Separators are dropped before pairing, so "84 00-31" and "840031" both give three bytes. Empty
// text gives no bytes.
Bytes hexBytes(const std::string& text) {
    std::string digits;
    for (char ch : text)
        if (ch != ' ' && ch != '-' && ch != ',' && ch != ':')
            digits += ch;
    // Checking the digits here means std::stoul below can't throw on them.
    if (digits.size() % 2 != 0 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        fail("bad hex bytes: " + text);
    Bytes b;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

} // namespace

// Works in two passes: the first collects the general options and sets aside those naming a COM
// number, the second applies these to the configurations built from --com. Only then are receivers
// made, so a bad command line leaves no links.
int main(int argc, char** argv) {
    std::string data;
    std::vector<int> coms;
    std::map<int, ReceiverConfig> configs;
    bool pace = false;
    std::optional<long> chunkGap, lateMs;
    // Options kept with their values until every COM number is known, so --silent 3 may stand
    // before --com 3.
    std::vector<std::pair<std::string, std::string>> deferred;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--pace") {
            pace = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0)
            fail("unexpected argument " + arg);
        if (i + 1 >= argc)
            fail(arg + " wants a value");
        const std::string value = argv[++i];
        if (arg == "--data")
            data = value;
        else if (arg == "--com")
            coms = comList(value);
        else if (arg == "--chunk-gap")
            chunkGap = number(value, 0, 60000, "gap");
        else if (arg == "--late-ms")
            lateMs = number(value, 0, 60000, "delay");
        else
            deferred.emplace_back(arg, value);
    }
    if (data.empty())
        fail("--data DIR is required");
    if (coms.empty())
        fail("--com LIST is required");
    for (int com : coms) {
        // Tested before operator[] below, which would create the entry.
        if (configs.count(com))
            fail("COM" + std::to_string(com) + " is listed twice");
        ReceiverConfig& c = configs[com];
        c.pace = pace;
        // Left unset, the option keeps ReceiverConfig's own default.
        if (chunkGap)
            c.chunkGap = std::chrono::milliseconds(*chunkGap);
        if (lateMs)
            c.lateEchoDelay = std::chrono::milliseconds(*lateMs);
        const std::string prefix = "COM" + std::to_string(com) + ": ";
        // The prefix is captured by value because the callback runs on a worker thread long after
        // this iteration has ended.
        c.onEvent = [prefix](const std::string& text) { say(prefix + text); };
    }
    // Uses find, as operator[] would quietly add a configuration for a COM number that gets no
    // receiver.
    const auto configOf = [&](int com) -> ReceiverConfig& {
        const auto it = configs.find(com);
        if (it == configs.end())
            fail("COM" + std::to_string(com) + " is not in --com");
        return it->second;
    };

    std::map<int, double> unplugAfter;
    // Runs in command-line order, so a repeated option overrides the earlier value, except
    // --chunks, which appends to it.
    for (const auto& [option, value] : deferred) {
        if (option == "--silent" || option == "--twice" || option == "--noise-instead") {
            for (int com : comList(value)) {
                ReceiverConfig& c = configOf(com);
                if (option == "--silent")
                    c.silent = true;
                else if (option == "--twice")
                    c.reportTwice = true;
                else
                    c.noiseInstead = true;
            }
            continue;
        }
        const auto [com, rest] = comAndValue(value, option);
        ReceiverConfig& c = configOf(com);
        if (option == "--body") {
            const Bytes b = hexBytes(rest);
            if (b.size() != ReportBodySize)
                fail("--body wants 15 bytes, not " + std::to_string(b.size()));
            // The size check above guarantees that the copy fills the array exactly.
            std::copy(b.begin(), b.end(), c.body.begin());
        } else if (option == "--leading") {
            c.leading = hexBytes(rest);
        } else if (option == "--chunks") {
            for (const std::string& n : split(rest, ','))
                c.chunks.push_back(static_cast<std::size_t>(number(n, 1, 1000, "chunk size")));
        } else if (option == "--noise") {
            c.noise = static_cast<std::size_t>(number(rest, 0, 100000, "noise count"));
        } else if (option == "--stop-ack") {
            // 0 acknowledges the 0xF7 alone.
            c.stopAckAfter = static_cast<int>(number(rest, 0, 23, "byte count"));
        } else if (option == "--loader-fault") {
            // "late:5:2" delays the echo of image byte 5, the sixth, in two attempts.
            const std::vector<std::string> parts = split(rest, ':');
            static const std::map<std::string, LoaderFault> kinds = {
                {"never-ready", LoaderFault::NeverReady},
                {"late", LoaderFault::LateEcho},
                {"wrong", LoaderFault::WrongEcho},
                {"drop", LoaderFault::DropEcho}};
            const auto kind = kinds.find(parts[0]);
            if (kind == kinds.end() || parts.size() > 3)
                fail("bad loader fault: " + rest);
            c.loaderFault = kind->second;
            if (parts.size() > 1)
                c.loaderFaultAt = static_cast<std::size_t>(number(parts[1], 0, 1 << 24, "index"));
            if (parts.size() > 2)
                c.loaderFaultRepeat =
                    static_cast<int>(number(parts[2], 0, 1'000'000'000, "repeat count"));
        } else if (option == "--unplug") {
            unplugAfter[com] = static_cast<double>(number(rest, 0, 86400, "seconds"));
        } else {
            fail("unknown option " + option);
        }
    }

    // SIGINT and SIGTERM are taken by sigtimedwait below; block them before any
    // worker thread starts, so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // If the reader of stdout goes away, a write then fails instead of killing the process with
    // its links still in place.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<SimBank> bank;
    try {
        bank = std::make_unique<SimBank>(data);
        for (int com : coms) {
            SimReceiver& r = bank->add(com, configs[com]);
            // add() has already started the worker, so an event line may come before this one.
            say("COM" + std::to_string(com) + " -> " + r.devicePath());
        }
    } catch (const std::exception& e) {
        bank.reset(); // removes the links made so far
        std::fprintf(stderr, "tovaldrin-sim: %s\n", e.what());
        return 1;
    }

    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        // The wait doubles as the timer: with no signal it returns after 100 ms and the unplug
        // times are checked, so an unplug comes up to about that much late.
        timespec slice{0, 100'000'000};
        const int sig = sigtimedwait(&stopSignals, nullptr, &slice);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative: from 5.9 s to 7.1 s it is 2 - 0.8 = 1.2.
        const double elapsed = static_cast<double>(now.tv_sec - started.tv_sec) +
                               static_cast<double>(now.tv_nsec - started.tv_nsec) / 1e9;
        for (auto it = unplugAfter.begin(); it != unplugAfter.end();) {
            if (elapsed >= it->second) {
                bank->receiver(it->first).unplug();
                say("COM" + std::to_string(it->first) + ": unplugged");
                // Erasing makes each unplug happen once, and erase returns the next entry, which
                // is why the loop header has no increment.
                it = unplugAfter.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The stop signals are still blocked here, so a second Ctrl-C can't interrupt the removal of
    // the links.
    bank.reset();
    return 0;
}
