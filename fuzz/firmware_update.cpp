// The firmware update's step against an independent model of the loader's
// protocol. The input chooses the image (none at all, its length, bytes,
// version, a read or a rewind that fails, a close or delete that fails), the
// receiver's version, and then a
// sequence of events as the window would deliver them: transmit-empty from
// any port after any time, the wait timer (only while it runs), chunks from
// the updated port or another one, posted steps (only when one is due), the
// operator's answers (only to a question that is up), port failures, a port
// write or speed change that fails (the window then drops the rest of that
// step's actions and reports the failure, as its executor does) and requests
// to cancel.
//
// What the model holds the update to, from the protocol alone:
// - the first byte is the loader entry 0xAA at 1200 baud; the speed goes to
//   115200 only once that byte can have left the line (a transmit-empty at
//   least one byte time, 8.33 ms, after it, or the entry wait's timer);
// - the image goes only after the loader's "U" came from the updated port in
//   the ready wait, at 115200 baud, one byte at a time, each answered before
//   the next: ACK only when that byte's echo came from the updated port
//   before the byte's timer fired, NAK only when the timer fired first;
// - after an ACK the next byte of the image follows, in the same port write
//   (unless the image is through, or cannot be read: then nothing more is
//   written, and the update stops); after a NAK its first;
// - five NAKs in a row cancel, and so do sixteen NAKs in a row whose attempt
//   (the bytes accepted since the image last started) reached no further
//   than the furthest attempt before; nothing is written after that;
// - a cancel request while the update waits (for the entry byte, the loader
//   or an echo) cancels it in that step, writes nothing and stops the timer;
//   during the version question it ends the update as the answer No; at any
//   other time it does nothing;
// - success is told only when every byte of the image was accepted in order;
// - every way out puts the line back to 1200 baud, leaves the receive path
//   (FirmwareMode off), the image closed and the wait timer stopped.

#include "FuzzInput.h"

#include "transfers/FirmwareUpdate.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ThisSlot = 4;
constexpr std::uint8_t EntryByte = 0xAA; // restated, not taken from the model
constexpr std::uint8_t ReadyByte = 'U';
constexpr std::uint8_t AckByte = 0x06;
constexpr std::uint8_t NakByte = 0x15;
constexpr int NaksToCancel = 5;
constexpr int RestartsWithoutProgress = 16;
constexpr std::int64_t EntryLineNs = 8'333'333; // ten bits at 1200 baud

struct MemImage : TFirmwareImageReader {
    std::vector<std::uint8_t> bytes;
    std::uint64_t pos = 0;
    std::uint64_t failFrom = ~0ull;
    int seeksBeforeFailure = -1; // -1: every rewind works
    bool failClose = false, failDelete = false;
    bool open = true, deleted = false;

    std::uint64_t Size() const override { return bytes.size(); }
    std::uint8_t ReadAt(std::uint64_t offset) override {
        FUZZ_CHECK(open, "read of a closed image");
        if (offset >= failFrom || offset >= bytes.size())
            throw std::runtime_error("read failed");
        return bytes[offset];
    }
    void Seek(std::uint64_t offset) override {
        FUZZ_CHECK(open, "seek of a closed image");
        if (seeksBeforeFailure == 0)
            throw std::runtime_error("seek failed");
        if (seeksBeforeFailure > 0)
            --seeksBeforeFailure;
        pos = offset;
    }
    bool AtEnd() const override { return pos >= bytes.size(); }
    std::uint8_t ReadNext() override { return ReadAt(pos++); }
    void Close() override {
        FUZZ_CHECK(open, "image closed twice");
        open = false;
        if (failClose)
            throw std::runtime_error("close failed");
    }
    void Delete() override {
        if (failDelete)
            throw std::runtime_error("delete failed");
        deleted = true;
    }
};

// The window as the update sees it, and the model of the protocol.
struct Rig {
    TFirmwareUpdate u;
    MemImage image;
    bool noImage = false; // started without an image file
    std::uint8_t slotVersion = 0;

    // The window's side.
    int speed = 1200;
    bool timerOn = false;
    int posted = 0;
    bool askOpen = false;
    bool awaitOpen = false;
    bool restoredLine = false;
    bool failNextPortOperation = false; // the next write or speed change fails

    // The model.
    enum class Phase { Before, Entry, Ready, Loading, Over } phase = Phase::Before;
    bool entryGone = false; // the entry byte can have left the line
    bool readySeen = false; // "U" came in the ready wait
    bool pending = false;   // an image byte awaits its answer
    std::uint8_t pendingByte = 0;
    bool echoInTime = false;  // its echo came before its timer fired
    bool timerFired = false;  // its timer fired
    std::size_t position = 0; // the next image byte the loader expects
    int nakRun = 0;
    std::size_t furthest = 0; // the furthest attempt: bytes accepted before its NAK
    int noFurtherRun = 0;     // NAKs in a row whose attempt got no further
    bool cancelAsked = false; // the step under way is a cancel request
    bool cancelledOrDone = false;
    std::size_t actionCount = 0; // of the last step
    int writes = 0;
    bool stopOwed = false;  // an ACK went without the image's next byte: the update must stop
    bool succeeded = false; // the success message was shown

    void step(const TFirmwareEvent& ev) {
        const TFirmwareActions actions = u.Step(ev);
        actionCount = actions.size();
        for (const TFirmwareAction& a : actions) {
            using K = TFirmwareAction::Kind;
            if (failNextPortOperation && (a.What == K::Write || a.What == K::SetSpeed)) {
                // The port failed: the rest of this step is void.
                failNextPortOperation = false;
                step(TFirmwareEvent::Failed("port gone"));
                return;
            }
            apply(a);
        }
        FUZZ_CHECK(u.WaitDone() || timerOn, "a wait without its timer");
        FUZZ_CHECK(u.FirmwareMode() == (speed == 115200 && !succeeded),
                   "FirmwareMode %d at %d baud", u.FirmwareMode(), speed);
        if (!u.Busy()) {
            FUZZ_CHECK(!u.FirmwareMode(), "idle with FirmwareMode on");
            FUZZ_CHECK(!stopOwed, "idle without telling why the update stopped");
            FUZZ_CHECK(!timerOn, "idle with the wait timer running");
            FUZZ_CHECK(!image.open || phase == Phase::Before, "idle with the image open");
            if (phase != Phase::Before)
                FUZZ_CHECK(restoredLine, "idle without the line back at 1200 baud");
        }
    }

    void apply(const TFirmwareAction& a) {
        using K = TFirmwareAction::Kind;
        switch (a.What) {
        case K::Write:
            FUZZ_CHECK(!a.Bytes.empty() && a.Bytes.size() <= 2, "a write of %zu bytes",
                       a.Bytes.size());
            {
                const bool answers = pending; // the first byte answers an image byte
                FUZZ_CHECK(a.Bytes.size() == 1 || (answers && a.Bytes[0] == AckByte),
                           "two bytes, not an ACK and the next");
                for (std::uint8_t b : a.Bytes)
                    written(b);
                if (a.Bytes.size() == 1 && answers && a.Bytes[0] == AckByte &&
                    position < image.bytes.size())
                    stopOwed = true;
                break;
            }
        case K::SetSpeed:
            FUZZ_CHECK(a.Value == 115200, "speed %d", a.Value);
            FUZZ_CHECK(phase == Phase::Entry && entryGone,
                       "115200 baud before the entry byte can have left the line");
            speed = a.Value;
            phase = Phase::Ready;
            break;
        case K::RestoreLine:
            FUZZ_CHECK(a.Value == 1200, "restored to %d", a.Value);
            speed = 1200;
            restoredLine = true;
            phase = phase == Phase::Before ? Phase::Before : Phase::Over;
            break;
        case K::TimerOn:
            timerOn = true;
            break;
        case K::TimerOff:
            timerOn = false;
            break;
        case K::Post:
            ++posted;
            break;
        case K::AskVersion:
            FUZZ_CHECK(!noImage, "a version question without an image");
            FUZZ_CHECK(slotVersion >= image.bytes[254], "asked though the image is newer");
            askOpen = true;
            break;
        case K::Message:
            message(a);
            break;
        case K::MarkEntry:
        case K::SetLowLatency:
        case K::TimerInterval:
        case K::EnterDownload:
        case K::EndDownload:
        case K::LeaveDownload:
        case K::Progress:
        case K::Beep:
        case K::NewVersion:
            break;
        }
    }

    void written(std::uint8_t b) {
        FUZZ_CHECK(!noImage, "0x%02X written without an image", b);
        FUZZ_CHECK(!cancelAsked, "0x%02X written for a cancel request", b);
        ++writes;
        FUZZ_CHECK(!cancelledOrDone, "0x%02X written after the update ended", b);
        FUZZ_CHECK(!stopOwed, "0x%02X written after an ACK that the next byte did not follow", b);
        if (phase == Phase::Before) {
            FUZZ_CHECK(b == EntryByte && speed == 1200, "first byte 0x%02X at %d", b, speed);
            phase = Phase::Entry;
            return;
        }
        FUZZ_CHECK(phase == Phase::Ready || phase == Phase::Loading, "0x%02X written in phase %d",
                   b, static_cast<int>(phase));
        FUZZ_CHECK(speed == 115200, "0x%02X at %d baud", b, speed);
        if (phase == Phase::Ready) {
            FUZZ_CHECK(readySeen, "an image byte before the loader was ready");
            phase = Phase::Loading;
        }
        if (pending) {
            if (b == AckByte) {
                FUZZ_CHECK(echoInTime, "ACK of byte %zu without its echo in time", position);
                ++position;
                nakRun = 0;
            } else {
                FUZZ_CHECK(b == NakByte, "0x%02X in answer to an image byte", b);
                FUZZ_CHECK(!echoInTime && timerFired, "NAK of byte %zu, echo %d timer %d", position,
                           echoInTime, timerFired);
                if (position > furthest) {
                    furthest = position;
                    noFurtherRun = 0;
                } else {
                    ++noFurtherRun;
                }
                position = 0;
                ++nakRun;
            }
            pending = false;
            return;
        }
        FUZZ_CHECK(nakRun < NaksToCancel, "a byte after the fifth NAK");
        FUZZ_CHECK(noFurtherRun < RestartsWithoutProgress,
                   "a byte after the sixteenth restart that got no further than %zu", furthest);
        FUZZ_CHECK(position < image.bytes.size(), "a byte past the image's end");
        FUZZ_CHECK(b == image.bytes[position], "byte %zu is 0x%02X, not 0x%02X", position, b,
                   image.bytes[position]);
        pending = true;
        pendingByte = b;
        echoInTime = timerFired = false;
    }

    void message(const TFirmwareAction& a) {
        switch (a.Message) {
        case TFirmwareMessage::Success:
            FUZZ_CHECK(position == image.bytes.size() && !pending, "success after %zu of %zu bytes",
                       position, image.bytes.size());
            succeeded = true;
            FUZZ_CHECK(!image.open, "success with the image open");
            FUZZ_CHECK(image.deleted || image.failDelete, "success, the image kept");
            cancelledOrDone = true;
            break;
        case TFirmwareMessage::Cancelled:
            FUZZ_CHECK(nakRun == NaksToCancel || noFurtherRun == RestartsWithoutProgress ||
                           cancelAsked,
                       "cancelled after %d NAKs, %d restarts no further than %zu", nakRun,
                       noFurtherRun, furthest);
            cancelledOrDone = true;
            stopOwed = false;
            break;
        case TFirmwareMessage::NotReady:
            FUZZ_CHECK(phase == Phase::Ready && !readySeen, "not ready, though ready");
            cancelledOrDone = true;
            break;
        case TFirmwareMessage::FileNotFound:
            FUZZ_CHECK(noImage, "no image file, though there is one");
            break;
        case TFirmwareMessage::ImageTooShort:
            FUZZ_CHECK(image.bytes.size() <= 254, "a %zu-byte image refused", image.bytes.size());
            break;
        case TFirmwareMessage::Stopped:
            stopOwed = false;
            break;
        default:
            break;
        }
        awaitOpen = a.AwaitDismiss;
    }

    // The events as the window delivers them.
    void timer() {
        if (!timerOn)
            return;
        if (pending && !echoInTime)
            timerFired = true;
        if (phase == Phase::Entry)
            entryGone = true;
        step(TFirmwareEvent::TimerFired());
    }
    void txEmpty(int slot, std::int64_t ns) {
        if (phase == Phase::Entry && slot == ThisSlot && ns >= EntryLineNs)
            entryGone = true;
        step(TFirmwareEvent::TxEmpty(slot, ns));
    }
    void chunk(int slot, const std::vector<std::uint8_t>& bytes) {
        bool holdsPending = false, holdsReady = false;
        for (std::uint8_t b : bytes) {
            holdsPending = holdsPending || (pending && b == pendingByte);
            holdsReady = holdsReady || b == ReadyByte;
        }
        if (slot == ThisSlot && timerOn) {
            if (pending && holdsPending && !timerFired)
                echoInTime = true;
            if (phase == Phase::Ready && holdsReady && !pending)
                readySeen = true;
        }
        const ExactBuffer exact(bytes);
        step(TFirmwareEvent::Chunk(slot, exact.data(), exact.size()));
    }
    void continueOne() {
        if (posted == 0)
            return;
        --posted;
        step(TFirmwareEvent::Continue());
    }
    void answer(bool yes) {
        if (!askOpen)
            return;
        askOpen = false;
        step(TFirmwareEvent::VersionAnswer(yes));
    }
    void cancelRequest() {
        const bool waits =
            (phase == Phase::Entry || phase == Phase::Ready || phase == Phase::Loading) &&
            !cancelledOrDone;
        const bool asked = askOpen;
        const int writesBefore = writes;
        cancelAsked = waits;
        step(TFirmwareEvent::CancelRequest());
        cancelAsked = false;
        FUZZ_CHECK(writes == writesBefore, "a cancel request wrote");
        if (waits) {
            FUZZ_CHECK(cancelledOrDone && awaitOpen, "a cancel request did not cancel");
            FUZZ_CHECK(!timerOn, "the wait timer runs after a cancel request");
        } else if (asked) {
            askOpen = false;
            FUZZ_CHECK(!u.Busy(), "a cancel request left the version question's update on");
        } else {
            FUZZ_CHECK(actionCount == 0, "a cancel request with no wait did something");
        }
    }
    void dismiss() {
        if (!awaitOpen)
            return;
        awaitOpen = false;
        step(TFirmwareEvent::Dismissed());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    Rig r;
    // The image: 250 to 761 bytes, filled from a seed so that inputs stay short.
    const std::size_t length = 250 + (in.u16() % 512);
    std::uint32_t seed = in.u32() | 1;
    r.image.bytes.resize(length);
    for (std::uint8_t& b : r.image.bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<std::uint8_t>(seed);
    }
    const std::uint8_t faults = in.byte();
    if (faults & 1)
        r.image.failFrom = in.u16() % (length + 8);
    r.image.failClose = faults & 2;
    r.image.failDelete = faults & 4;
    if (faults & 8)
        r.image.seeksBeforeFailure = in.byte() % 4;
    r.noImage = (faults & 0x30) == 0x30;
    r.slotVersion = in.byte();

    r.step(TFirmwareEvent::Start(ThisSlot, r.slotVersion, r.noImage ? nullptr : &r.image));
    while (in.left() > 0) {
        const std::uint8_t op = in.byte();
        switch (op % 10) {
        case 0:
            r.timer();
            break;
        case 1:
            r.txEmpty((op & 0x10) ? ThisSlot + 1 : ThisSlot,
                      static_cast<std::int64_t>(in.u32() % 40'000'000));
            break;
        case 2:
        case 3: // the loader's answer: what it would echo, or the ready byte
            if (r.pending)
                r.chunk((op & 0x10) ? ThisSlot + 1 : ThisSlot, {r.pendingByte});
            else
                r.chunk((op & 0x10) ? ThisSlot + 1 : ThisSlot, {ReadyByte});
            break;
        case 4:
            r.chunk((op & 0x10) ? ThisSlot + 1 : ThisSlot, in.chunk());
            break;
        case 5:
        case 6:
        case 7:
            r.continueOne();
            break;
        case 8:
            if (op & 0x10)
                r.dismiss();
            else
                r.answer(op & 0x20);
            break;
        case 9:
            if ((op & 0xF0) == 0xF0)
                r.step(TFirmwareEvent::Failed("port gone"));
            else if ((op & 0xF0) == 0xE0)
                r.cancelRequest();
            else if ((op & 0xF0) == 0xD0)
                r.failNextPortOperation = true;
            else
                r.continueOne();
            break;
        }
    }
    return 0;
}
