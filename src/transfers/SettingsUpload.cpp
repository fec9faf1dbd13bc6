#include "transfers/SettingsUpload.h"

#include "model/SettingsMessage.h"

namespace {

using Kind = TUploadAction::Kind;

TUploadAction act(Kind what) {
    TUploadAction a;
    a.What = what;
    return a;
}

// A USB adapter holds what the receiver sends for its latency timer (16 ms
// by default), which every acknowledgement would pay: each port asks for
// low latency from SettingsWrite to its message's last byte.
TUploadAction lowLatency(int slot, bool on) {
    TUploadAction a = act(Kind::LowLatency);
    a.Slot = slot;
    a.On = on;
    return a;
}

TUploadEvent event(TUploadEvent::Kind what) {
    TUploadEvent e;
    e.What = what;
    return e;
}

} // namespace

TUploadEvent TUploadEvent::Start(bool fileWritten) {
    TUploadEvent e = event(Kind::Start);
    e.FileWritten = fileWritten;
    return e;
}
TUploadEvent TUploadEvent::NextSlot() {
    return event(Kind::NextSlot);
}
TUploadEvent TUploadEvent::WriteFailed(int slot) {
    TUploadEvent e = event(Kind::WriteFailed);
    e.Slot = slot;
    return e;
}
TUploadEvent TUploadEvent::Sent(int slot, bool last) {
    TUploadEvent e = event(Kind::Sent);
    e.Slot = slot;
    e.Last = last;
    return e;
}
TUploadEvent TUploadEvent::Check() {
    return event(Kind::Check);
}
TUploadEvent TUploadEvent::TimerFired() {
    return event(Kind::TimerFired);
}
TUploadEvent TUploadEvent::LimitDismissed() {
    return event(Kind::LimitDismissed);
}
TUploadEvent TUploadEvent::FileNoteDismissed() {
    return event(Kind::FileNoteDismissed);
}

TUploadActions TSettingsUpload::Step(TSlotTable& live, const TUploadEvent& ev) {
    TUploadActions out;
    switch (ev.What) {
    case TUploadEvent::Kind::Start:
        if (uploading_)
            break;
        uploading_ = true;
        fileWritten_ = ev.FileWritten;
        pendingCount_ = 0;
        out.push_back(act(Kind::EnterSaving));
        startFrom(live, 1, out);
        break;
    case TUploadEvent::Kind::NextSlot:
        if (starting_ != 0)
            startFrom(live, starting_ + 1, out);
        break;
    case TUploadEvent::Kind::WriteFailed:
        // The port failed: this receiver's message ends here unsent; the
        // others go on and the time limit tells the operator.
        if (ev.Slot >= 1 && ev.Slot <= SlotCount) {
            live[ev.Slot].Sending = 0;
            live[ev.Slot].RxText.clear();
            out.push_back(lowLatency(ev.Slot, false));
        }
        // A SettingsWrite that failed: the next slot is started all the same.
        if (starting_ != 0 && ev.Slot == starting_)
            startFrom(live, starting_ + 1, out);
        break;
    case TUploadEvent::Kind::Sent:
        // A message counts as sent once its last byte is written; its
        // acknowledgement is not waited for.
        if (ev.Last) {
            out.push_back(lowLatency(ev.Slot, false));
            pendingCount_ = static_cast<std::int8_t>(pendingCount_ - 1);
            out.push_back(act(Kind::ProgressStep));
            out.push_back(act(Kind::PostCheck));
        }
        break;
    case TUploadEvent::Kind::Check:
        check(live, out);
        break;
    case TUploadEvent::Kind::TimerFired:
        timerOn_ = false;
        out.push_back(act(Kind::TimerOff));
        // The limit counts only while a message is incomplete.
        if (finished_)
            break;
        out.push_back(act(Kind::Beep));
        out.push_back(act(Kind::LimitMessage));
        limitShown_ = true;
        break;
    case TUploadEvent::Kind::LimitDismissed:
        // Every message still incomplete is abandoned.
        pendingCount_ = 0;
        limitShown_ = false;
        check(live, out);
        break;
    case TUploadEvent::Kind::FileNoteDismissed:
        out.push_back(act(Kind::Close));
        break;
    }
    return out;
}

void TSettingsUpload::startFrom(TSlotTable& live, int n, TUploadActions& out) {
    while (n <= SlotCount && !live[n].Found)
        ++n;
    if (n > SlotCount) {
        // Every found slot has had its SettingsWrite: the bar counts the
        // messages, and the time limit starts.
        starting_ = 0;
        TUploadAction maximum = act(Kind::ProgressMaximum);
        maximum.Value = pendingCount_;
        out.push_back(maximum);
        out.push_back(act(Kind::TimerOn));
        timerOn_ = true;
        out.push_back(act(Kind::PostCheck));
        return;
    }
    // The message is built just before its own SettingsWrite, so that its
    // date and time are read now, after the earlier ports' writes.
    starting_ = n;
    TReceiverSlot& slot = live[n];
    BuildSettingsMessage(slot, pendingCount_);
    slot.Sending = 1;
    out.push_back(lowLatency(n, true));
    TUploadAction write = act(Kind::Write);
    write.Slot = n;
    write.Byte = SettingsWrite;
    out.push_back(write);
    out.push_back(act(Kind::NextSlot));
}

void TSettingsUpload::check(const TSlotTable& live, TUploadActions& out) {
    // While the time-limit message is open only its dismissal ends the upload.
    if (!uploading_ || limitShown_ || finished_)
        return;
    if (pendingCount_ > 0)
        return;
    finished_ = true;
    // The messages abandoned at the time limit give their ports back too.
    for (int n = 1; n <= SlotCount; ++n)
        if (live[n].Sending)
            out.push_back(lowLatency(n, false));
    if (fileWritten_) {
        out.push_back(act(Kind::Close));
    } else {
        // Every message is complete: the time limit stops, and only the note
        // waits for the operator.
        if (timerOn_) {
            timerOn_ = false;
            out.push_back(act(Kind::TimerOff));
        }
        out.push_back(act(Kind::Beep));
        out.push_back(act(Kind::FileNote));
    }
}
