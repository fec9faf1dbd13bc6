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

TFirmwareAction write(std::uint8_t b) {
    TFirmwareAction a = act(Kind::Write);
    a.Byte = b;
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
    e.Bytes = bytes;
    e.Count = count;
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
        if (stage_ != TFirmwareStage::VersionQuestion)
            break;
        if (ev.Yes) {
            afterQuestions(out);
        } else {
            stage_ = TFirmwareStage::Idle;
            if (const std::string why = closeImage(); !why.empty())
                fail(why, out);
        }
        break;
    case TFirmwareEvent::Kind::TxEmpty:
        // Only the loader-entry byte's departure from the port being updated
        // ends a wait, and not before the byte can have left the line.
        if (stage_ == TFirmwareStage::EntryWait && ev.Slot == slot_) {
            if (waiting_ && ev.SinceEntryNs < EntryByteLineNs)
                break;
            WaitDone = true;
            waitDone(out);
        }
        break;
    case TFirmwareEvent::Kind::Chunk:
        if (HoldsEcho(EchoWatch(), ev.Slot, ev.Bytes, ev.Count)) {
            out.push_back(act(Kind::TimerOff));
            WaitDone = true;
            if (stage_ == TFirmwareStage::ByteWait && waiting_ && next_ == Next::AfterByte) {
                // The byte's echo: ACK and the next byte go from this handler,
                // with no pass through the event loop between them.
                waiting_ = false;
                next_ = Next::None;
                acceptByte(out);
            } else {
                waitDone(out);
            }
        }
        break;
    case TFirmwareEvent::Kind::TimerFired:
        WaitDone = true;
        out.push_back(act(Kind::TimerOff));
        ExpectedEcho.clear();
        waitDone(out);
        break;
    case TFirmwareEvent::Kind::Continue: {
        if (!posted_)
            break;
        posted_ = false;
        const Next next = std::exchange(next_, Next::None);
        switch (next) {
        case Next::None:
            break;
        case Next::AfterEntry:
            afterEntry(out);
            break;
        case Next::AfterReady:
            afterReady(out);
            break;
        case Next::AfterByte:
            afterByte(out);
            break;
        case Next::NextByte:
            sendNextByte(out);
            break;
        }
        break;
    }
    case TFirmwareEvent::Kind::Dismissed:
        if (stage_ == TFirmwareStage::Ending)
            endWith(out);
        break;
    case TFirmwareEvent::Kind::Failed:
        if (Busy())
            fail(ev.Reason, out);
        break;
    case TFirmwareEvent::Kind::CancelRequest:
        switch (stage_) {
        case TFirmwareStage::Idle:
        case TFirmwareStage::Ending: // a closing message is up already
            break;
        case TFirmwareStage::VersionQuestion: // nothing sent yet: as the answer No
            return Step(TFirmwareEvent::VersionAnswer(false));
        case TFirmwareStage::EntryWait:
        case TFirmwareStage::ReadyWait:
        case TFirmwareStage::ByteWait:
            // Nothing more is sent, not even a Nak for a byte still awaiting
            // its echo; a late echo or timer finds no wait.
            stopWaiting(out);
            cancel(out);
            break;
        }
        break;
    }
    return out;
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
    closing_ = Closing::None;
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
        stage_ = TFirmwareStage::VersionQuestion;
        out.push_back(act(Kind::Beep));
        out.push_back(act(Kind::AskVersion));
        return;
    }
    afterQuestions(out);
}

void TFirmwareUpdate::afterQuestions(TFirmwareActions& out) {
    stage_ = TFirmwareStage::EntryWait;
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
    out.push_back(write(LoaderEntry));
    // Wait 1: until the loader-entry byte has left the port, at most 20 ms.
    out.push_back(withValue(Kind::TimerInterval, EntryWaitMs));
    WaitDone = false;
    out.push_back(act(Kind::TimerOn));
    ExpectedEcho.clear();
    waiting_ = true;
    next_ = Next::AfterEntry;
}

void TFirmwareUpdate::waitDone(TFirmwareActions& out) {
    if (!waiting_ || !WaitDone)
        return;
    // The next step runs from the event loop, after what is pending.
    waiting_ = false;
    posted_ = true;
    out.push_back(act(Kind::Post));
}

void TFirmwareUpdate::afterEntry(TFirmwareActions& out) {
    stage_ = TFirmwareStage::ReadyWait;
    out.push_back(withValue(Kind::SetSpeed, LoaderSpeed));
    // Wait 2: for the loader's ready byte, at most 1000 ms (a timer still
    // running from wait 1 restarts with the new interval).
    ExpectedEcho.clear();
    ExpectedEcho.append(LoaderReady);
    out.push_back(withValue(Kind::TimerInterval, ReadyWaitMs));
    WaitDone = false;
    out.push_back(act(Kind::TimerOn));
    FirmwareMode = true;
    waiting_ = true;
    next_ = Next::AfterReady;
}

void TFirmwareUpdate::afterReady(TFirmwareActions& out) {
    if (ExpectedEcho.length() != 1 || ExpectedEcho[0] != LoaderReady) {
        stage_ = TFirmwareStage::Ending;
        closing_ = Closing::NotReady;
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

void TFirmwareUpdate::sendNextByte(TFirmwareActions& out) {
    std::uint8_t b = 0;
    try {
        if (image_->AtEnd()) {
            succeed(out);
            return;
        }
        b = image_->ReadNext();
    } catch (const std::exception& e) {
        fail(e.what(), out);
        return;
    }
    stage_ = TFirmwareStage::ByteWait;
    ExpectedEcho.clear();
    ExpectedEcho.append(b);
    out.push_back(write(b));
    WaitDone = false;
    out.push_back(act(Kind::TimerOn)); // a new period of 100 ms
    waiting_ = true;
    next_ = Next::AfterByte;
}

void TFirmwareUpdate::acceptByte(TFirmwareActions& out) {
    out.push_back(write(Ack));
    failures_ = 0;
    const TFirmwareAction bar = withValue(Kind::Progress, ++progress_);
    // The bar moves after the next byte has gone; before the end or an error.
    const std::size_t at = out.size();
    sendNextByte(out);
    if (stage_ == TFirmwareStage::ByteWait)
        out.push_back(bar);
    else
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bar);
}

void TFirmwareUpdate::afterByte(TFirmwareActions& out) {
    // The byte's wait ran out without its echo (an echo in time is taken up
    // by acceptByte, from the chunk that holds it): NAK, and the image starts
    // again from its first byte.
    out.push_back(write(Nak));
    try {
        image_->Seek(0);
    } catch (const std::exception& e) {
        fail(e.what(), out);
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
    next_ = Next::NextByte;
    posted_ = true;
    out.push_back(act(Kind::Post));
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
    FirmwareMode = false;
    stage_ = TFirmwareStage::Ending;
    closing_ = Closing::Success;
    out.push_back(act(Kind::EndDownload));
    out.push_back(act(Kind::Beep));
    out.push_back(message(TFirmwareMessage::Success, {}, true));
}

void TFirmwareUpdate::cancel(TFirmwareActions& out) {
    stage_ = TFirmwareStage::Ending;
    closing_ = Closing::Cancelled;
    out.push_back(act(Kind::Beep));
    out.push_back(message(TFirmwareMessage::Cancelled, {}, true));
}

void TFirmwareUpdate::endWith(TFirmwareActions& out) {
    // Every way out leaves the line as it was before the update.
    out.push_back(withValue(Kind::RestoreLine, LineSpeed));
    const Closing closing = std::exchange(closing_, Closing::None);
    stage_ = TFirmwareStage::Idle;
    switch (closing) {
    case Closing::None:
        break;
    case Closing::NotReady: {
        const std::string why = closeImage();
        FirmwareMode = false;
        if (!why.empty())
            out.push_back(message(TFirmwareMessage::FileError, why));
        break;
    }
    case Closing::Cancelled: {
        FirmwareMode = false;
        const std::string why = closeImage();
        out.push_back(act(Kind::LeaveDownload));
        if (!why.empty())
            out.push_back(message(TFirmwareMessage::FileError, why));
        break;
    }
    case Closing::Success:
        out.push_back(withValue(Kind::NewVersion, imageVersion_));
        out.push_back(act(Kind::LeaveDownload));
        if (!fileError_.empty())
            out.push_back(message(TFirmwareMessage::SuccessFileError, fileError_));
        break;
    }
}

void TFirmwareUpdate::stopWaiting(TFirmwareActions& out) {
    // The wait under way and a step posted for it are void.
    waiting_ = false;
    posted_ = false;
    next_ = Next::None;
    out.push_back(act(Kind::TimerOff));
    ExpectedEcho.clear();
}

void TFirmwareUpdate::fail(const std::string& why, TFirmwareActions& out) {
    // An image or port error ends the update in the safe state.
    stage_ = TFirmwareStage::Idle;
    closing_ = Closing::None;
    stopWaiting(out);
    FirmwareMode = false;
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
