#pragma once
// The rules of "Save settings and exit" once the operator has said yes,
// without a port, a timer or a window: which found slots get SettingsWrite
// and their settings message, what a released byte means to the upload, when
// the upload is complete and what its ten-second limit ends. The window feeds
// it events and carries out the actions it returns, in their order.
//
// The found slots are started one per step, in slot order: the slot's message
// is built (with the date and time read then), and SettingsWrite goes to its
// port; the step after it (NextSlot, which the window feeds before anything
// else) starts the next. So each message carries the time of its own
// SettingsWrite, and every SettingsWrite is written, and every Sending set,
// before any received byte is looked at.
//
// Which byte an acknowledgement releases is the receive path's sending branch
// (link/ReceivePath): one byte per chunk that holds 0x06, the last one
// clearing the slot's Sending. The window writes it and tells the upload.

#include "model/ReceiverSlot.h"

#include <cstdint>
#include <vector>

inline constexpr int UploadLimitMs = 10000;

struct TUploadEvent {
    enum class Kind {
        Start,             // the page is stored and the settings file written (FileWritten)
        NextSlot,          // the next found slot's turn to be started
        WriteFailed,       // a byte for Slot could not be written
        Sent,              // a released byte went out to Slot; Last: the message's last
        Check,             // a posted check comes due
        TimerFired,        // the upload's time limit
        LimitDismissed,    // the operator dismissed the time-limit message
        FileNoteDismissed, // the operator dismissed the note that the file was not written
    };
    Kind What = Kind::Check;
    int Slot = 0;
    bool Last = false;
    bool FileWritten = false;

    static TUploadEvent Start(bool fileWritten);
    static TUploadEvent NextSlot();
    static TUploadEvent WriteFailed(int slot);
    static TUploadEvent Sent(int slot, bool last);
    static TUploadEvent Check();
    static TUploadEvent TimerFired();
    static TUploadEvent LimitDismissed();
    static TUploadEvent FileNoteDismissed();
};

struct TUploadAction {
    enum class Kind {
        EnterSaving,     // the window's saving state, the bar at 0
        LowLatency,      // ask Slot's port for low latency (On) or give it back; errors ignored
        Write,           // Byte to Slot's port, which becomes CurrentPort; a failure is
                         // reported with WriteFailed, and the rest of the list is not done
        NextSlot,        // feed NextSlot once this list is done, before any other event
        ProgressMaximum, // the bar's maximum: Value
        ProgressStep,    // the bar one further
        TimerOn,
        TimerOff,
        PostCheck, // feed Check from the event loop, after what is pending
        Beep,
        LimitMessage, // "Some Tovaldrin Not Found"; LimitDismissed comes back
        FileNote,     // the settings file was not written; FileNoteDismissed comes back
        Close,        // close the window
    };
    Kind What = Kind::Close;
    int Slot = 0;
    std::uint8_t Byte = 0;
    int Value = 0;
    bool On = false;

    bool operator==(const TUploadAction&) const = default;
};

using TUploadActions = std::vector<TUploadAction>;

class TSettingsUpload {
public:
    // The one step function: what ev does to the upload and to the slots of
    // live, and what the window must do for it, in order.
    TUploadActions Step(TSlotTable& live, const TUploadEvent& ev);

    // From the confirmed save until the window closes.
    bool Uploading() const { return uploading_; }
    bool LimitShown() const { return limitShown_; }
    bool Finished() const { return finished_; }

    // The number of settings messages not yet sent through; signed, it may
    // fall below 0.
    std::int8_t PendingCount() const { return pendingCount_; }

private:
    void startFrom(TSlotTable& live, int n, TUploadActions& out);
    void check(const TSlotTable& live, TUploadActions& out);

    std::int8_t pendingCount_ = 0;
    int starting_ = 0; // the slot whose SettingsWrite went last, while the slots are started

    bool uploading_ = false;
    bool limitShown_ = false;
    bool finished_ = false;
    bool fileWritten_ = false;
    bool timerOn_ = false; // the time limit counts
};
