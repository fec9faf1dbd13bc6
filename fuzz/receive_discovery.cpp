// Discovery on the receive path: any sequence of chunks into one slot that
// has not been taken up, with the firmware update's watch on or off.
//
// Checked after every chunk against a model kept here: the bytes collected in
// a plain vector capped at 255, the first report marker in them, and a report
// decoded from the bit tables of the option bytes. The slot is taken up on the
// chunk that brings the fifteenth byte after the first marker, exactly once,
// with the decoded settings; before that its buffer is the collected bytes,
// afterwards nothing changes any more. The slot starts with the defaults or,
// chosen by the input, with settings of any value (a flag that a clear bit
// leaves alone then keeps its value). With the watch on, a chunk never counts
// as an echo before the take-up; afterwards exactly when the slot is the one
// being updated and the chunk holds the expected bytes as a run.

#include "FuzzInput.h"
#include "SlotCompare.h"

#include "link/ReceivePath.h"
#include "model/ReceiverSlot.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t BufferCapacity = 255;
constexpr std::uint8_t Marker = 0x06;
constexpr std::size_t BodyLength = 15;

std::uint8_t bit(std::uint8_t b, std::uint8_t mask) {
    return (b & mask) ? 1 : 0;
}

// The settings a fresh slot gets from a report body: option byte 1 bits 7-0
// heartbeat, clear zero, send year, compress extended, buzzer, send date and
// time, option 1 bit 1, Sur-Gard; option byte 2 bits 7-1 caller ID to printer,
// to PC, for all events, both (PC and all), SESCOA SS, option 2 bit 2, wait
// off hook; option byte 3 bit 0 three by two; byte 4 unused; then receiver
// number, line 1, line 2, ack delay, start handshake, listen-in code, firmware
// version and ring count as they come. The ring count stays in the buffer.
// A flag that a set bit turns on and a clear bit leaves as it was.
std::uint8_t setBy(std::uint8_t b, std::uint8_t mask, std::uint8_t was) {
    return (b & mask) ? 1 : was;
}

TReceiverSlot referenceTakeUp(const TReceiverSlot& fresh, const std::vector<std::uint8_t>& body,
                              const std::vector<std::uint8_t>& rest) {
    TReceiverSlot s = fresh;
    const std::uint8_t b1 = body[0], b2 = body[1], b3 = body[2];
    s.OptionByte1 = b1;
    s.OptionByte2 = b2;
    s.OptionByte3 = b3;
    s.Heartbeat = bit(b1, 0x80);
    s.ClearZero = setBy(b1, 0x40, fresh.ClearZero);
    s.SendYear = setBy(b1, 0x20, fresh.SendYear);
    s.CompressExtended = setBy(b1, 0x10, fresh.CompressExtended);
    s.Buzzer = setBy(b1, 0x08, fresh.Buzzer);
    s.SendDateTime = bit(b1, 0x04);
    s.Option1Bit1 = setBy(b1, 0x02, fresh.Option1Bit1);
    s.SurGard = setBy(b1, 0x01, fresh.SurGard);
    s.CallerIdPrinter = setBy(b2, 0x80, fresh.CallerIdPrinter);
    s.CallerIdPc = (b2 & 0x50) ? 1 : fresh.CallerIdPc;
    s.CallerIdAll = (b2 & 0x30) ? 1 : fresh.CallerIdAll;
    s.SescoaSS = setBy(b2, 0x08, fresh.SescoaSS);
    s.Option2Bit2 = setBy(b2, 0x04, fresh.Option2Bit2);
    s.WaitOffHook = setBy(b2, 0x02, fresh.WaitOffHook);
    s.ThreeByTwo = setBy(b3, 0x01, fresh.ThreeByTwo);
    s.ReceiverNo = body[4];
    s.Line1No = body[5];
    s.Line2No = body[6];
    s.AckDelayValue = body[7];
    s.StartHandshake = body[8];
    s.ListenInCode = body[9];
    s.FirmwareVersion = body[10];
    s.RingCount = body[11];
    s.Found = 1;
    s.RxText.clear();
    s.RxText.append(rest.data(), rest.size());
    return s;
}

// Where the report starts in the collected bytes: the first marker, when at
// least fifteen bytes follow it; otherwise npos.
std::size_t acceptedMarker(const std::vector<std::uint8_t>& collected) {
    const auto it = std::find(collected.begin(), collected.end(), Marker);
    if (it == collected.end())
        return TShortString::npos;
    const auto i = static_cast<std::size_t>(it - collected.begin());
    return collected.size() - i - 1 >= BodyLength ? i : TShortString::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);

    // The first bytes choose the slot, its settings and the watch:
    // bit 0 settings of any value, bit 1 the firmware update's watch on.
    const std::uint8_t mode = in.byte();
    TReceiverSlot slot{};
    SetSlotDefaults(slot, false, true);
    slot.SlotNumber = static_cast<std::uint8_t>(1 + in.byte() % SlotCount);
    if (mode & 0x01) {
        // Every settings byte from the input: offsets 257 (after the buffer)
        // to 293, except the link state's PortIndex (272, 273).
        auto* bytes = reinterpret_cast<std::uint8_t*>(&slot);
        for (std::size_t i = offsetof(TReceiverSlot, RxText) + sizeof(TShortString);
             i < offsetof(TReceiverSlot, Port); ++i)
            if (i != offsetof(TReceiverSlot, PortIndex) &&
                i != offsetof(TReceiverSlot, PortIndex) + 1)
                bytes[i] = in.byte();
    }
    const TReceiverSlot fresh = slot;
    TShortString echo;
    TEchoWatch watch; // no firmware update running, unless the input says so
    if (mode & 0x02) {
        watch.FirmwareMode = true;
        watch.UpdatingSlot = (in.byte() & 1) ? slot.SlotNumber : 1 + in.byte() % SlotCount;
        const std::size_t n = in.byte() % 3; // 0 to 2 bytes expected
        for (std::size_t i = 0; i < n; ++i)
            echo.append(in.byte());
        watch.ExpectedEcho = &echo;
    }

    std::vector<std::uint8_t> collected; // every byte received, capped as the buffer is
    std::vector<std::uint8_t> everything;
    int takeUps = 0;
    TReceiverSlot afterTakeUp{};

    while (in.left() > 0) {
        const std::vector<std::uint8_t> bytes = in.chunk();
        everything.insert(everything.end(), bytes.begin(), bytes.end());
        const ExactBuffer chunk(bytes);
        const TRxResult r = HandleChunk(slot, chunk.data(), chunk.size(), watch);

        FUZZ_CHECK(slot.RxText.length() <= BufferCapacity, "length %zu", slot.RxText.length());

        if (takeUps > 0) {
            // Taken up: further chunks, reports included, change nothing;
            // with the watch on, they may be the echo.
            const bool echoed = watch.FirmwareMode && watch.UpdatingSlot == slot.SlotNumber &&
                                HoldsRun(bytes, echo.data(), echo.length());
            FUZZ_CHECK(r.Action == (echoed ? TRxAction::EchoMatched : TRxAction::None),
                       "action %d after take-up, echo %d", static_cast<int>(r.Action),
                       echoed ? 1 : 0);
            const int diff = FirstDifference(slot, afterTakeUp);
            FUZZ_CHECK(diff < 0, "slot changed after take-up at offset %d", diff);
            continue;
        }

        FUZZ_CHECK(r.Action == TRxAction::None || r.Action == TRxAction::TakeUp, "action %d",
                   static_cast<int>(r.Action));
        for (std::uint8_t b : bytes)
            if (collected.size() < BufferCapacity)
                collected.push_back(b);

        const std::size_t marker = acceptedMarker(collected);
        if (marker == TShortString::npos) {
            FUZZ_CHECK(r.Action == TRxAction::None, "taken up without a whole report");
            TReceiverSlot want = fresh;
            want.RxText.append(collected.data(), collected.size());
            const int diff = FirstDifference(slot, want);
            FUZZ_CHECK(diff < 0, "collecting changed offset %d", diff);
            continue;
        }

        FUZZ_CHECK(r.Action == TRxAction::TakeUp, "a whole report after marker %zu not taken up",
                   marker);
        const std::vector<std::uint8_t> body(collected.begin() + marker + 1, collected.end());
        const std::vector<std::uint8_t> rest(body.begin() + 11, body.end());
        const TReceiverSlot want = referenceTakeUp(fresh, body, rest);
        const int diff = FirstDifference(slot, want);
        FUZZ_CHECK(diff < 0, "decoded slot differs at offset %d", diff);
        ++takeUps;
        afterTakeUp = slot;
    }

    // Over the whole input at once: the first marker among the first 255 bytes,
    // at index i < 240 with at least fifteen bytes after it, means one take-up.
    std::vector<std::uint8_t> capped(
        everything.begin(), everything.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(everything.size(), BufferCapacity)));
    const auto it = std::find(capped.begin(), capped.end(), Marker);
    const auto i = static_cast<std::size_t>(it - capped.begin());
    const bool report = it != capped.end() && i < 240 && capped.size() - i - 1 >= BodyLength;
    FUZZ_CHECK(takeUps == (report ? 1 : 0), "%d take-ups, report %d", takeUps, report ? 1 : 0);
    FUZZ_CHECK(slot.Found == (report ? 1 : 0), "Found %d", slot.Found);
    if (report) {
        FUZZ_CHECK(slot.FirmwareVersion == capped[i + 11] && slot.RingCount == capped[i + 12],
                   "version %02X ring count %02X", slot.FirmwareVersion, slot.RingCount);
    }
    return 0;
}
