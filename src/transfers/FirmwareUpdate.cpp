#include "transfers/FirmwareUpdate.h"

#include "model/ReceiverSlot.h"

#include <exception>
#include <utility>

namespace {

using Kind = TFirmwareAction::Kind;

TFirmwareAction act(Kind what) {
    TFirmwareAction a;
    a.What = what;
    return a;
}

TFirmwareAction write(std::vector<std::uint8_t> bytes) {
    TFirmwareAction a = act(Kind::Write);
    a.Bytes = std::move(bytes);
    return a;
}

TFirmwareAction withValue(Kind what, int value) {
    TFirmwareAction a = act(what);
    a.Value = value;
    return a;
}

TFirmwareAction message(TFirmwareMessage m, std::string detail = {}, bool awaitDismiss = false) {
    TFirmwareAction a = act(Kind::Message);
    a.Message = m;
    a.Detail = std::move(detail);
    a.AwaitDismiss = awaitDismiss;
    return a;
}

} // namespace

TFirmwareEvent TFirmwareEvent::Start(int slot, std::uint8_t slotVersion,
                                     TFirmwareImageReader* image) {
    TFirmwareEvent e;
    e.What = Kind::Start;
    e.Slot = slot;
    e.SlotVersion = slotVersion;
    e.Image = image;
    return e;
}

TFirmwareEvent TFirmwareEvent::VersionAnswer(bool yes) {
    TFirmwareEvent e;
    e.What = Kind::VersionAnswer;
    e.Yes = yes;
    return e;
}

TFirmwareEvent TFirmwareEvent::TxEmpty(int slot, std::int64_t sinceEntryNs) {
    TFirmwareEvent e;
    e.What = Kind::TxEmpty;
    e.Slot = slot;
    e.SinceEntryNs = sinceEntryNs;
    return e;
}

TFirmwareEvent TFirmwareEvent::Chunk(int slot, const std::uint8_t* bytes, std::size_t count) {
    TFirmwareEvent e;
    e.What = Kind::Chunk;
    e.Slot = slot;
    e.Bytes.assign(bytes, bytes + count);
    return e;
}

TFirmwareEvent TFirmwareEvent::TimerFired() {
    TFirmwareEvent e;
    e.What = Kind::TimerFired;
    return e;
}

TFirmwareEvent TFirmwareEvent::Continue() {
    TFirmwareEvent e;
    e.What = Kind::Continue;
    return e;
}

TFirmwareEvent TFirmwareEvent::Dismissed() {
    TFirmwareEvent e;
    e.What = Kind::Dismissed;
    return e;
}

TFirmwareEvent TFirmwareEvent::Failed(std::string reason) {
    TFirmwareEvent e;
    e.What = Kind::Failed;
    e.Reason = std::move(reason);
    return e;
}

TFirmwareEvent TFirmwareEvent::CancelRequest() {
    TFirmwareEvent e;
    e.What = Kind::CancelRequest;
    return e;
}

TFirmwareActions TFirmwareUpdate::Step(const TFirmwareEvent& ev) {
    TFirmwareActions out;
    switch (ev.What) {
    case TFirmwareEvent::Kind::Start:
        if (!Busy())
            start(ev, out);
        break;
    case TFirmwareEvent::Kind::VersionAnswer:
        if (state_ != TState::VersionQuestion)
            break;
        if (ev.Yes) {
            afterQuestions(out);
        } else {
            state_ = TState::Idle;
            if (const std::string why = closeImage(); !why.empty())
                fail(why, out);
        }
        break;
    case TFirmwareEvent::Kind::TxEmpty:
        // Only the loader-entry byte's departure from the port being updated
        // ends a wait, and not before the byte can have left the line.
        if (state_ == TState::EntryWait && ev.Slot == slot_ && ev.SinceEntryNs >= EntryByteLineNs)
            waitOver(TState::EntryOver, out);
        break;
    case TFirmwareEvent::Kind::Chunk:
        if (!HoldsEcho(EchoWatch(), ev.Slot, ev.Bytes.data(), ev.Bytes.size()))
            break;
        out.push_back(act(Kind::TimerOff));
        if (state_ == TState::ByteWait)
            acceptByte(out);
        else if (state_ == TState::ReadyWait)
            waitOver(TState::ReadyOver, out);
        break;
    case TFirmwareEvent::Kind::TimerFired:
        out.push_back(act(Kind::TimerOff));
        expectedEcho_.clear();
        if (state_ == TState::EntryWait)
            waitOver(TState::EntryOver, out);
        else if (state_ == TState::ReadyWait)
            waitOver(TState::ReadyOver, out);
        else if (state_ == TState::ByteWait)
            waitOver(TState::ByteTimedOut, out);
        break;
    case TFirmwareEvent::Kind::Continue:
        switch (state_) {
        case TState::EntryOver:
            afterEntry(out);
            break;
        case TState::ReadyOver:
            afterReady(out);
            break;
        case TState::ByteTimedOut:
            afterByte(out);
            break;
        case TState::RestartDue:
            sendNextByte(out);
            break;
        case TState::StopDue:
            fail(stopReason_, out);
            break;
        default: // no step is due
            break;
        }
        break;
    case TFirmwareEvent::Kind::Dismissed:
        if (Stage() == TFirmwareStage::Ending)
            endWith(out);
        break;
    case TFirmwareEvent::Kind::Failed:
        if (Busy())
            fail(ev.Reason, out);
        break;
    case TFirmwareEvent::Kind::CancelRequest:
        switch (Stage()) {
        case TFirmwareStage::Idle:
        case TFirmwareStage::Ending: // a closing message is up already
            break;
        case TFirmwareStage::VersionQuestion: // nothing sent yet: as the answer No
            return Step(TFirmwareEvent::VersionAnswer(false));
        case TFirmwareStage::EntryWait:
        case TFirmwareStage::ReadyWait:
        case TFirmwareStage::ByteWait:
            // Nothing more is sent, not even a Nak for a byte still awaiting
            // its echo; a late echo, timer or posted step finds no wait.
            stopWaiting(out);
            cancel(out);
            break;
        }
        break;
    }
    return out;
}

TFirmwareStage TFirmwareUpdate::Stage() const {
    switch (state_) {
    case TState::Idle:
        return TFirmwareStage::Idle;
    case TState::VersionQuestion:
        return TFirmwareStage::VersionQuestion;
    case TState::EntryWait:
    case TState::EntryOver:
        return TFirmwareStage::EntryWait;
    case TState::ReadyWait:
    case TState::ReadyOver:
        return TFirmwareStage::ReadyWait;
    case TState::ByteWait:
    case TState::ByteTimedOut:
    case TState::RestartDue:
    case TState::StopDue:
        return TFirmwareStage::ByteWait;
    case TState::NotReadyShown:
    case TState::CancelledShown:
    case TState::CancelledEarly:
    case TState::SucceededShown:
        return TFirmwareStage::Ending;
    }
    return TFirmwareStage::Idle;
}

bool TFirmwareUpdate::FirmwareMode() const {
    switch (state_) {
    case TState::ReadyWait:
    case TState::ReadyOver:
    case TState::ByteWait:
    case TState::ByteTimedOut:
    case TState::RestartDue:
    case TState::StopDue:
    case TState::NotReadyShown:
    case TState::CancelledShown:
        return true;
    default:
        return false;
    }
}

bool TFirmwareUpdate::WaitDone() const {
    return state_ != TState::EntryWait && state_ != TState::ReadyWait && state_ != TState::ByteWait;
}

void TFirmwareUpdate::start(const TFirmwareEvent& ev, TFirmwareActions& out) {
    if (!ev.Image) {
        out.push_back(act(Kind::Beep));
        out.push_back(message(TFirmwareMessage::FileNotFound));
        return;
    }
    slot_ = ev.Slot;
    image_ = ev.Image;
    fileError_.clear();
    try {
        if (image_->Size() <= FirmwareVersionOffset) {
            const std::string why = closeImage();
            out.push_back(act(Kind::Beep));
            out.push_back(message(TFirmwareMessage::ImageTooShort, why));
            return;
        }
        imageVersion_ = image_->ReadAt(FirmwareVersionOffset);
    } catch (const std::exception& e) {
        fail(e.what(), out);
        return;
    }
    if (ev.SlotVersion >= imageVersion_) {
        state_ = TState::VersionQuestion;
        out.push_back(act(Kind::Beep));
        out.push_back(act(Kind::AskVersion));
        return;
    }
    afterQuestions(out);
}

void TFirmwareUpdate::afterQuestions(TFirmwareActions& out) {
    state_ = TState::EntryWait;
    try {
        image_->Seek(0);
    } catch (const std::exception& e) {
        fail(e.what(), out);
        return;
    }
    // The clock starts before the write, as the port's own count of the
    // byte's line time does: the port's transmit-empty, which comes once the
    // byte is off the line, is then never taken for an early one.
    out.push_back(act(Kind::MarkEntry));
    out.push_back(write({LoaderEntry}));
    // Wait 1: until the loader-entry byte has left the port, at most 20 ms.
    out.push_back(withValue(Kind::TimerInterval, EntryWaitMs));
    out.push_back(act(Kind::TimerOn));
    expectedEcho_.clear();
}

void TFirmwareUpdate::waitOver(TState over, TFirmwareActions& out) {
    // The next step runs from the event loop, after what is pending.
    state_ = over;
    out.push_back(act(Kind::Post));
}

void TFirmwareUpdate::afterEntry(TFirmwareActions& out) {
    state_ = TState::ReadyWait;
    out.push_back(withValue(Kind::SetSpeed, LoaderSpeed));
    // Wait 2: for the loader's ready byte, at most 1000 ms (a timer still
    // running from wait 1 restarts with the new interval).
    expectedEcho_.clear();
    expectedEcho_.append(LoaderReady);
    out.push_back(withValue(Kind::TimerInterval, ReadyWaitMs));
    out.push_back(act(Kind::TimerOn));
}

void TFirmwareUpdate::afterReady(TFirmwareActions& out) {
    if (expectedEcho_.length() != 1 || expectedEcho_[0] != LoaderReady) {
        state_ = TState::NotReadyShown;
        out.push_back(message(TFirmwareMessage::NotReady, {}, true));
        return;
    }
    // One byte per echo from here: the driver is asked to hand each echo on
    // at once (USB adapters otherwise hold it up to their latency timer).
    TFirmwareAction lowLatency = act(Kind::SetLowLatency);
    lowLatency.On = true;
    out.push_back(lowLatency);
    out.push_back(act(Kind::EnterDownload));
    progress_ = 0;
    out.push_back(withValue(Kind::TimerInterval, ByteWaitMs));
    failures_ = 0;
    furthest_ = 0;
    noProgress_ = 0;
    sendNextByte(out);
}

TFirmwareUpdate::TNext TFirmwareUpdate::readNext() {
    try {
        if (image_->AtEnd())
            return {TNext::TKind::End, {}, {}};
        return {TNext::TKind::Byte, image_->ReadNext(), {}};
    } catch (const std::exception& e) {
        return {TNext::TKind::Failed, {}, e.what()};
    }
}

void TFirmwareUpdate::sendNextByte(TFirmwareActions& out) {
    const TNext next = readNext();
    switch (next.What) {
    case TNext::TKind::End:
        succeed(out);
        return;
    case TNext::TKind::Failed:
        fail(next.Why, out);
        return;
    case TNext::TKind::Byte:
        sendByte({next.Byte}, out);
        return;
    }
}

void TFirmwareUpdate::sendByte(std::vector<std::uint8_t> bytes, TFirmwareActions& out) {
    // The image byte is the last of the write; its echo is awaited.
    state_ = TState::ByteWait;
    expectedEcho_.clear();
    expectedEcho_.append(bytes.back());
    out.push_back(write(std::move(bytes)));
    out.push_back(act(Kind::TimerOn)); // a new period of 100 ms
}

void TFirmwareUpdate::acceptByte(TFirmwareActions& out) {
    failures_ = 0;
    const TFirmwareAction bar = withValue(Kind::Progress, ++progress_);
    const TNext next = readNext();
    switch (next.What) {
    case TNext::TKind::End:
        out.push_back(write({Ack}));
        out.push_back(bar);
        succeed(out);
        return;
    case TNext::TKind::Failed:
        out.push_back(write({Ack}));
        out.push_back(bar);
        stopAfterWrite(next.Why, out);
        return;
    case TNext::TKind::Byte:
        // Ack and the next byte in one write, from the step that sees the
        // echo: no pass through the event loop between them. The bar moves
        // after the next byte has gone.
        sendByte({Ack, next.Byte}, out);
        out.push_back(bar);
        return;
    }
}

void TFirmwareUpdate::afterByte(TFirmwareActions& out) {
    // The byte's wait ran out without its echo (an echo in time is taken up
    // by acceptByte, from the chunk that holds it): NAK, and the image starts
    // again from its first byte.
    out.push_back(write({Nak}));
    try {
        image_->Seek(0);
    } catch (const std::exception& e) {
        stopAfterWrite(e.what(), out);
        return;
    }
    const int reached = std::exchange(progress_, 0);
    out.push_back(withValue(Kind::Progress, 0));
    if (reached > furthest_) {
        furthest_ = reached;
        noProgress_ = 0;
    } else {
        ++noProgress_;
    }
    if (++failures_ >= NakLimit || noProgress_ >= NoProgressLimit) {
        cancel(out);
        return;
    }
    // Let the window handle what is pending, then the next byte.
    waitOver(TState::RestartDue, out);
}

void TFirmwareUpdate::stopAfterWrite(const std::string& why, TFirmwareActions& out) {
    // The stop is a step of its own, after the byte written for the port.
    stopReason_ = why;
    expectedEcho_.clear();
    waitOver(TState::StopDue, out);
}

void TFirmwareUpdate::succeed(TFirmwareActions& out) {
    // The receiver has taken the whole image: the update has succeeded,
    // whatever happens to the file now. A file that cannot be closed or
    // deleted is told after the success, not in its place.
    fileError_.clear();
    try {
        image_->Close();
    } catch (const std::exception& e) {
        fileError_ = e.what();
    }
    try {
        image_->Delete();
    } catch (const std::exception& e) {
        if (fileError_.empty())
            fileError_ = e.what();
    }
    image_ = nullptr;
    state_ = TState::SucceededShown;
    out.push_back(act(Kind::EndDownload));
    out.push_back(act(Kind::Beep));
    out.push_back(message(TFirmwareMessage::Success, {}, true));
}

void TFirmwareUpdate::cancel(TFirmwareActions& out) {
    state_ = FirmwareMode() ? TState::CancelledShown : TState::CancelledEarly;
    out.push_back(act(Kind::Beep));
    out.push_back(message(TFirmwareMessage::Cancelled, {}, true));
}

void TFirmwareUpdate::endWith(TFirmwareActions& out) {
    // Every way out leaves the line as it was before the update.
    out.push_back(withValue(Kind::RestoreLine, LineSpeed));
    const TState closing = std::exchange(state_, TState::Idle);
    if (closing == TState::SucceededShown) {
        out.push_back(withValue(Kind::NewVersion, imageVersion_));
        out.push_back(act(Kind::LeaveDownload));
        if (!fileError_.empty())
            out.push_back(message(TFirmwareMessage::SuccessFileError, fileError_));
        return;
    }
    const std::string why = closeImage();
    // "Not Ready" comes before the download state; a cancel leaves it.
    if (closing != TState::NotReadyShown)
        out.push_back(act(Kind::LeaveDownload));
    if (!why.empty())
        out.push_back(message(TFirmwareMessage::FileError, why));
}

void TFirmwareUpdate::stopWaiting(TFirmwareActions& out) {
    // The wait under way and a step posted for it are void once the caller
    // has left the state.
    out.push_back(act(Kind::TimerOff));
    expectedEcho_.clear();
}

void TFirmwareUpdate::fail(const std::string& why, TFirmwareActions& out) {
    // An image or port error ends the update in the safe state.
    stopWaiting(out);
    state_ = TState::Idle;
    out.push_back(withValue(Kind::RestoreLine, LineSpeed));
    closeImage(); // the error already names what went wrong
    out.push_back(act(Kind::LeaveDownload));
    out.push_back(act(Kind::Beep));
    out.push_back(message(TFirmwareMessage::Stopped, why));
}

std::string TFirmwareUpdate::closeImage() {
    std::string why;
    if (image_) {
        try {
            image_->Close();
        } catch (const std::exception& e) {
            why = e.what();
        }
        image_ = nullptr;
    }
    return why;
}
