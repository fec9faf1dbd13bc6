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

// Where an update stands, as the window asks it. Each wait includes the
// moment between its end and the posted step that takes it up.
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
        Chunk,         // Bytes received on Slot's port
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
    std::vector<std::uint8_t> Bytes; // a copy: the event may wait in the window's queue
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
        Write,     // Bytes to the update's port, in one write; a failure is reported with Failed
        MarkEntry, // LoaderEntry is written next: start the clock of TxEmpty's SinceEntryNs
        SetSpeed,  // Value baud; a failure is reported with Failed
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
    std::vector<std::uint8_t> Bytes;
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

    TFirmwareStage Stage() const;
    bool Busy() const { return state_ != TState::Idle; }
    int Slot() const { return slot_; }
    int FailureCount() const { return failures_; }
    // Restarts in a row that got no further than the furthest attempt.
    int NoProgressCount() const { return noProgress_; }
    std::uint8_t ImageVersion() const { return imageVersion_; }
    int Progress() const { return progress_; }

    // The update owns the receive path of its port: from the ready wait
    // until the update is over (for a cancel or "Not Ready", until its
    // message is dismissed).
    bool FirmwareMode() const;
    // False while one of the update's waits runs; true once it has ended.
    bool WaitDone() const;
    // LoaderReady in the ready wait, the byte just written in its wait;
    // emptied when a wait runs out.
    const TShortString& ExpectedEcho() const { return expectedEcho_; }

    // What the receive path needs to tell this update's echo.
    TEchoWatch EchoWatch() const { return TEchoWatch{FirmwareMode(), slot_, &expectedEcho_}; }

private:
    // The update's state: one value for each legal moment of it.
    //
    //   state           Stage()          FirmwareMode  WaitDone  a Continue does
    //   Idle            Idle             off           yes       nothing
    //   VersionQuestion VersionQuestion  off           yes       nothing
    //   EntryWait       EntryWait        off           no        nothing
    //   EntryOver       EntryWait        off           yes       115200 baud, the ready wait
    //   ReadyWait       ReadyWait        on            no        nothing
    //   ReadyOver       ReadyWait        on            yes       the download, or "Not Ready"
    //   ByteWait        ByteWait         on            no        nothing
    //   ByteTimedOut    ByteWait         on            yes       Nak, then RestartDue or cancel
    //   RestartDue      ByteWait         on            yes       the image's first byte
    //   StopDue         ByteWait         on            yes       the update stops, for stopReason_
    //   NotReadyShown   Ending           on            yes       nothing
    //   CancelledShown  Ending           on            yes       nothing
    //   CancelledEarly  Ending           off           yes       nothing
    //   SucceededShown  Ending           off           yes       nothing
    //
    // A wait ends (EntryOver, ReadyOver, ByteTimedOut) at the event that ends
    // it, which posts one Continue; an echo in ByteWait is taken up at once
    // (Ack and the next byte). The dismissal of a closing message goes back
    // to Idle. CancelledEarly is a cancel before the ready wait began.
    // StopDue follows an image error found after a byte for the port was
    // written in the same step: if that write fails, the rest of its list is
    // void, and the port's failure then finds the update still running.
    enum class TState {
        Idle,
        VersionQuestion,
        EntryWait,
        EntryOver,
        ReadyWait,
        ReadyOver,
        ByteWait,
        ByteTimedOut,
        RestartDue,
        StopDue,
        NotReadyShown,
        CancelledShown,
        CancelledEarly,
        SucceededShown,
    };
    // The image's next byte, or the end of the image, or why it cannot be read.
    struct TNext {
        enum class TKind { Byte, End, Failed } What;
        std::uint8_t Byte{};
        std::string Why;
    };

    void start(const TFirmwareEvent& ev, TFirmwareActions& out);
    void afterQuestions(TFirmwareActions& out);
    void waitOver(TState over, TFirmwareActions& out);
    void afterEntry(TFirmwareActions& out);
    void afterReady(TFirmwareActions& out);
    TNext readNext();
    void sendNextByte(TFirmwareActions& out);
    void sendByte(std::vector<std::uint8_t> bytes, TFirmwareActions& out);
    void acceptByte(TFirmwareActions& out);
    void afterByte(TFirmwareActions& out);
    void stopAfterWrite(const std::string& why, TFirmwareActions& out);
    void succeed(TFirmwareActions& out);
    void cancel(TFirmwareActions& out);
    void stopWaiting(TFirmwareActions& out);
    void fail(const std::string& why, TFirmwareActions& out);
    std::string closeImage();
    void endWith(TFirmwareActions& out);

    TState state_ = TState::Idle;
    TShortString expectedEcho_;
    int slot_ = 0;
    int failures_ = 0;
    int furthest_ = 0;   // the furthest attempt's reach: image bytes accepted before its Nak
    int noProgress_ = 0; // restarts in a row whose attempt reached no further
    std::uint8_t imageVersion_ = 0;
    int progress_ = 0;
    TFirmwareImageReader* image_ = nullptr;
    std::string stopReason_; // StopDue: the image's error
    std::string fileError_;  // SucceededShown: why closing or deleting the image failed
};
