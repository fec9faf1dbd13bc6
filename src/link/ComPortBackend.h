#pragma once
// What the port layer asks of the system: TComPortBackend, defined once per
// platform (ComPortPosix.cpp, ComPortWin.cpp, each with a TSystem of its own;
// a build compiles one). TComPort (ComPort.cpp) keeps the rules: the batch of
// bytes-received then transmit-empty, the line's end, the gone state, the
// errors and their texts, the trace. A backend holds at most one device and
// only moves bytes and settings; it decides nothing about the receivers.
// Plain C++ types only, so that each backend can be compiled by itself. Only
// ComPort.cpp and the backends include this.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A blocking call of the system (a drain) on a thread of its own, waited for
// with a limit. The call owns what it uses (a descriptor of its own), so its
// thread may outlive the port.
class TDrainThread {
public:
    using Clock = std::chrono::steady_clock;

    void Start(std::function<void()> call) {
        auto state = std::make_shared<TState>();
        std::thread([state, call = std::move(call)] {
            call();
            std::lock_guard lock(state->m);
            state->done = true;
            state->cv.notify_all();
        }).detach();
        state_ = std::move(state);
    }
    // True when the last call started has ended (or none was).
    bool WaitUntil(Clock::time_point until) {
        if (!state_)
            return true;
        std::unique_lock lock(state_->m);
        return state_->cv.wait_until(lock, until, [&] { return state_->done; });
    }
    // Forgets the last call (one that ran without a thread).
    void Clear() { state_.reset(); }

private:
    struct TState {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<TState> state_;
};

class TComPortBackend {
public:
    using Clock = std::chrono::steady_clock;

    // What the device tells the port. Received and LineTimeOver come from
    // the event loop's notifications only, never from inside a call below;
    // Gone may also come from inside a call whose request the device failed.
    struct TEvents {
        // What a read notification found (n may be 0: a notification with
        // nothing to read).
        std::function<void(const char* data, std::size_t n)> Received;
        // The device hung up or failed; detail is the system's word for it,
        // or empty.
        std::function<void(const std::string& detail)> Gone;
        // The time set with ArmLineTimer is over.
        std::function<void()> LineTimeOver;
    };

    // The device a COM name stands for: what to open and to name in
    // messages, and what every name of that same device shares.
    struct TDevice {
        std::string Path;
        std::string Identity;
    };
    enum class TRefusal { None, NotFound, Busy, Denied, Other };
    struct TOpened {
        TRefusal Refusal = TRefusal::None;
        std::string Detail; // the system's words, for Other
    };
    struct TWritten {
        std::int64_t Taken = 0; // bytes the system took
        bool Gone = false;      // the device failed: Detail says how, if it can
        std::string Detail;
    };
    struct TLowLatency {
        bool Read = false;   // the driver has the setting and told it
        bool Before = false; // what it was
        bool Set = false;    // the driver took the new value
    };

    explicit TComPortBackend(TEvents events);
    ~TComPortBackend();

    // The device behind link (a COM link's target on Linux, the COM name on
    // Windows); none when it does not exist.
    std::optional<TDevice> Resolve(const std::string& link);
    // Opens the device for reading and writing, exclusively, and applies the
    // line settings: baud, 8 data bits, no parity, one stop bit, no flow
    // control, DTR on, RTS off (a device without modem lines is no reason to
    // refuse). The device's own lock is taken before anything touches the
    // line; a refusal keeps nothing open and leaves the line as it was.
    TOpened Open(const TDevice& device, int baud);
    // From a successful Open to Close or StopWatching.
    bool IsOpen() const;
    // The device hung up: no more reading or writing, the lock kept until
    // Close.
    void StopWatching();
    // Lets the device and its lock go; nothing is drained here.
    void Close();

    // Hands the system as many of the bytes as it takes at once; when it
    // takes none, waits at most waitMs for room and returns 0.
    TWritten WriteSome(const char* data, std::int64_t n, int waitMs);
    // Bytes the system has taken and not yet sent (0 when it cannot say).
    std::int64_t Queued();
    // Starts the system's own drain (which for a USB adapter also waits for
    // the adapter's chip) on a thread of its own, so that a device that never
    // empties cannot hang the window; Drained waits for it until a point in
    // time, true when it has ended. Split in two so that several ports can
    // drain side by side under one deadline.
    void StartDrain() {
        const std::intptr_t own = copyHandle();
        if (own == -1) {
            // No handle to spare (none left): the drain runs here.
            drainHere();
            drain_.Clear();
            return;
        }
        drain_.Start([own] { drainAndClose(own); });
    }
    bool Drained(Clock::time_point until) { return drain_.WaitUntil(until); }
    // Drops what has come in and not been handed on yet; what comes after
    // the call is kept.
    void DiscardInput();
    bool SetBaudRate(int baud);
    // Sets the driver's low-latency flag (hand on received bytes at once, not
    // after the USB adapter's latency timer) to on, and nothing else of its
    // settings.
    TLowLatency SetLowLatency(bool on);
    // Calls LineTimeOver once left is over, to the nanosecond where the
    // system can; left < 0 disarms.
    void ArmLineTimer(std::chrono::nanoseconds left);

private:
    // For the drain's thread: a handle of the device's own (-1 when none can
    // be had), and the system's drain on it, which then closes it.
    std::intptr_t copyHandle();
    static void drainAndClose(std::intptr_t own);
    void drainHere();

    // The platform's own: the device, its notifiers and timer.
    struct TSystem;
    std::unique_ptr<TSystem> system_;
    TDrainThread drain_;
};
