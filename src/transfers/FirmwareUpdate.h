#pragma once
// The rules of a firmware update through the receiver's loader, without a
// port, a timer or a window. The window feeds it events (the update starts,
// the operator answers, a port reports transmit-empty, bytes arrive, the wait
// timer fires, a posted step comes due, a port operation fails, the update is
// asked to stop) and carries out the actions it returns, in their order.
//
// The exchange: LoaderEntry at 1200 baud; once it has left the port, 115200
// baud and up to 1000 ms for LoaderReady; then each image byte, its echo
// awaited for up to 100 ms, answered with Ack (echo in time) or Nak (none:
// start again from the image's first byte). NakLimit Naks in a row cancel,
// and so do NoProgressLimit restarts in a row that get no further into the
// image than an earlier attempt did, so that every update ends. A cancel
// request (the window is asked to end) cancels at once.

#include "link/LineTime.h"
#include "link/ReceivePath.h"
#include "transfers/FirmwareImage.h"
#include "util/ShortString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The loader-entry byte's time on the line: ten bits at 1200 baud. The port
// reports transmit-empty once the byte is off the line, so the entry wait
// ends about this long after the write. A transmit-empty reported sooner (a
// port that reports it once the system has taken the byte) does not end the
// wait; the wait's timer does.
inline constexpr std::int64_t EntryByteLineNs = LineTimeNs(1, 1200);

// The wait timer's intervals.
inline constexpr int EntryWaitMs = 20;
inline constexpr int ReadyWaitMs = 1000;
inline constexpr int ByteWaitMs = 100;

// How many restarts in a row may get no further than the furthest an earlier
// attempt of the same update got, before the update is cancelled. An
// attempt's reach is the number of image bytes accepted before its Nak (the
// offset of the byte that got it); a restart makes progress when its attempt
// reaches beyond every earlier one. The five Naks in a row alone never end a
// loader that accepts a byte or more and then fails at the same place: every
// attempt accepts a byte, which starts that count again, and the update would
// restart for ever. A line that fails at random places still sets new bests,
// ever more rarely: after k attempts the next beats them all about one time
// in k + 1. With 16, a line on which one attempt in five gets through the whole
// image still finishes 199 times in 200, and one in ten 93 times in 100,
// whatever the image's size; a loader stuck at one place is let go after 16
// more attempts: under two seconds when it fails at the first bytes, some seven
// minutes when it fails at the end of a 64 KiB image. A loader that gets
// further at every restart is never cancelled by this rule: it finishes.
inline constexpr int NoProgressLimit = 16;

inline constexpr int LoaderSpeed = 115200;
inline constexpr int LineSpeed = 1200;

enum class TFirmwareStage {
    Idle,            // no update
    VersionQuestion, // the image is not newer: the operator is asked
    EntryWait,       // LoaderEntry written, waiting for it to leave the port
    ReadyWait,       // at 115200 baud, waiting for LoaderReady
    ByteWait,        // an image byte written, waiting for its echo
    Ending,          // a closing message is up, waiting for its dismissal
};

struct TFirmwareEvent {
    enum class Kind {
        Start,         // the image file is open (Image), or could not be (Image null)
        VersionAnswer, // the operator's answer to the version question (Yes)
        TxEmpty,       // transmit-empty on Slot's port, SinceEntryNs after LoaderEntry was written
        Chunk,         // Bytes[0..Count) received on Slot's port
        TimerFired,    // the wait timer's period ended
        Continue,      // a posted step comes due
        Dismissed,     // the operator dismissed the message that asked for it
        Failed,        // a port operation failed: Reason
        CancelRequest, // stop now, by the cancel path (the window is asked to end)
    };
    Kind What = Kind::Continue;
    int Slot = 0;
    std::uint8_t SlotVersion = 0;
    TFirmwareImageReader* Image = nullptr;
    bool Yes = false;
    std::int64_t SinceEntryNs = 0;
    const std::uint8_t* Bytes = nullptr;
    std::size_t Count = 0;
    std::string Reason;

    static TFirmwareEvent Start(int slot, std::uint8_t slotVersion, TFirmwareImageReader* image);
    static TFirmwareEvent VersionAnswer(bool yes);
    static TFirmwareEvent TxEmpty(int slot, std::int64_t sinceEntryNs);
    static TFirmwareEvent Chunk(int slot, const std::uint8_t* bytes, std::size_t count);
    static TFirmwareEvent TimerFired();
    static TFirmwareEvent Continue();
    static TFirmwareEvent Dismissed();
    static TFirmwareEvent Failed(std::string reason);
    static TFirmwareEvent CancelRequest();
};

// The messages the update shows; the window holds their texts.
enum class TFirmwareMessage {
    FileNotFound,
    ImageTooShort, // Detail: why closing it failed, if it did
    NotReady,
    Cancelled,
    Success,
    Stopped,          // Detail: what went wrong
    FileError,        // Detail: why closing the image failed
    SuccessFileError, // Detail: why closing or deleting the image failed
};

struct TFirmwareAction {
    enum class Kind {
        Write,         // Byte to the update's port
        MarkEntry,     // LoaderEntry is written next: start the clock of TxEmpty's SinceEntryNs
        SetSpeed,      // Value baud; a failure is reported with Failed
        SetLowLatency, // On
        RestoreLine,   // back to Value baud and the driver's latency, if the port is still there;
                       // errors ignored
        TimerInterval, // Value ms (a running timer restarts its period)
        TimerOn,       // enable (an enabled timer keeps its period)
        TimerOff,
        Post,          // feed Continue from the event loop, after what is pending
        EnterDownload, // the window's firmware download state, the bar at 0
        EndDownload,   // the download's label and bar hidden, the commands still hidden
        LeaveDownload, // back to the settings state
        Progress,      // the bar to Value
        Beep,
        AskVersion, // the version question; its answer comes back as VersionAnswer
        Message,    // Message with Detail; Dismissed comes back when AwaitDismiss
        NewVersion, // the slot's FirmwareVersion is now Value; redraw the page if it shows it
    };
    Kind What = Kind::Beep;
    std::uint8_t Byte = 0;
    int Value = 0;
    bool On = false;
    TFirmwareMessage Message = TFirmwareMessage::Stopped;
    std::string Detail;
    bool AwaitDismiss = false;

    bool operator==(const TFirmwareAction&) const = default;
};

using TFirmwareActions = std::vector<TFirmwareAction>;

class TFirmwareUpdate {
public:
    // The one step function: what ev does to the update, and what the window
    // must do for it, in order.
    TFirmwareActions Step(const TFirmwareEvent& ev);

    TFirmwareStage Stage() const { return stage_; }
    bool Busy() const { return stage_ != TFirmwareStage::Idle; }
    int Slot() const { return slot_; }
    int FailureCount() const { return failures_; }
    // Restarts in a row that got no further than the furthest attempt.
    int NoProgressCount() const { return noProgress_; }
    std::uint8_t ImageVersion() const { return imageVersion_; }
    int Progress() const { return progress_; }

    // The fields the receive path and the window's tests look at.
    bool FirmwareMode = false; // the update owns the receive path of its port
    bool WaitDone = false;     // the current wait is over
    TShortString ExpectedEcho; // LoaderReady, the byte just written, or empty

    // What the receive path needs to tell this update's echo.
    TEchoWatch EchoWatch() const { return TEchoWatch{FirmwareMode, slot_, &ExpectedEcho}; }

private:
    enum class Next { None, AfterEntry, AfterReady, AfterByte, NextByte };

    void start(const TFirmwareEvent& ev, TFirmwareActions& out);
    void afterQuestions(TFirmwareActions& out);
    void waitDone(TFirmwareActions& out);
    void afterEntry(TFirmwareActions& out);
    void afterReady(TFirmwareActions& out);
    void sendNextByte(TFirmwareActions& out);
    void acceptByte(TFirmwareActions& out);
    void afterByte(TFirmwareActions& out);
    void succeed(TFirmwareActions& out);
    void cancel(TFirmwareActions& out);
    void stopWaiting(TFirmwareActions& out);
    void fail(const std::string& why, TFirmwareActions& out);
    std::string closeImage();
    void endWith(TFirmwareActions& out);

    TFirmwareStage stage_ = TFirmwareStage::Idle;
    int slot_ = 0;
    int failures_ = 0;
    int furthest_ = 0;   // the furthest attempt's reach: image bytes accepted before its Nak
    int noProgress_ = 0; // restarts in a row whose attempt reached no further
    std::uint8_t imageVersion_ = 0;
    int progress_ = 0;
    TFirmwareImageReader* image_ = nullptr;
    bool waiting_ = false;   // a wait runs and its end has not been taken
    Next next_ = Next::None; // what runs once the wait has ended
    bool posted_ = false;    // Continue is due for next_
    // What the closing message's dismissal does.
    enum class Closing { None, NotReady, Cancelled, Success } closing_ = Closing::None;
    std::string fileError_;
};
