// Sending on the receive path: a found slot sends a message of 1 to 255 bytes
// from the input, and any sequence of chunks comes back.
//
// Each chunk holding a 0x06 anywhere releases the next byte of the message, in
// order, the last one as the message's last with Sending cleared; any other
// chunk releases nothing and leaves the slot as it was, and once the message
// is used up nothing is released at all. The firmware update's echo watch may
// be on (chosen by the input); it may report a match only for a chunk that
// holds the expected bytes, and never releases a byte.

#include "FuzzInput.h"
#include "SlotCompare.h"

#include "link/ReceivePath.h"
#include "model/ReceiverSlot.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

constexpr std::uint8_t AckByte = 0x06; // restated, not taken from the model
constexpr int ThisSlot = 7;

bool holds(const std::vector<std::uint8_t>& chunk, std::uint8_t b) {
    for (std::uint8_t c : chunk)
        if (c == b)
            return true;
    return false;
}

// Takes a fresh slot up with an ordinary report, as discovery leaves it.
TReceiverSlot foundSlot() {
    TReceiverSlot slot{};
    SetSlotDefaults(slot, false, true);
    slot.SlotNumber = ThisSlot;
    const std::uint8_t report[] = {0x06, 0x84, 0x00, 0x00, 0x00, '1',  '1',  '2',
                                   0x01, 0x01, 0x00, 0x25, 0x01, 0x00, 0x00, 0x00};
    const TRxResult r = HandleChunk(slot, report, sizeof report, TEchoWatch{});
    FUZZ_CHECK(r.Action == TRxAction::TakeUp && slot.Found == 1, "report not taken up");
    return slot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t flags = in.byte();
    const std::size_t messageLength = 1 + in.byte() % 255;
    const std::vector<std::uint8_t> echoBytes = in.take(in.byte() % 9);
    const std::vector<std::uint8_t> message = in.take(messageLength);
    if (message.empty())
        return 0;

    TShortString echo;
    echo.append(echoBytes.data(), echoBytes.size());
    TEchoWatch watch;
    watch.FirmwareMode = (flags & 0x01) != 0;
    watch.UpdatingSlot = (flags & 0x02) ? ThisSlot : ThisSlot + 1;
    watch.ExpectedEcho = &echo;
    const bool echoWatched = watch.FirmwareMode && watch.UpdatingSlot == ThisSlot;

    TReceiverSlot slot = foundSlot();
    slot.RxText.clear();
    slot.RxText.append(message.data(), message.size());
    slot.Sending = 1;

    std::deque<std::uint8_t> toSend(message.begin(), message.end());
    std::size_t released = 0;

    while (in.left() > 0) {
        const std::vector<std::uint8_t> bytes = in.chunk();
        const ExactBuffer chunk(bytes);
        const TReceiverSlot before = slot;
        const TRxResult r = HandleChunk(slot, chunk.data(), chunk.size(), watch);

        if (!toSend.empty() && holds(bytes, AckByte)) {
            const std::uint8_t want = toSend.front();
            toSend.pop_front();
            const TRxAction wantAction =
                toSend.empty() ? TRxAction::SendLastByte : TRxAction::SendByte;
            FUZZ_CHECK(r.Action == wantAction, "byte %zu: action %d, want %d", released,
                       static_cast<int>(r.Action), static_cast<int>(wantAction));
            FUZZ_CHECK(r.Byte == want, "byte %zu: %02X, want %02X", released, r.Byte, want);
            ++released;
        } else {
            FUZZ_CHECK(r.Action == TRxAction::None || r.Action == TRxAction::EchoMatched,
                       "a chunk without acknowledgement or after the message: action %d",
                       static_cast<int>(r.Action));
            const bool echoed = echoWatched && HoldsRun(bytes, echoBytes.data(), echoBytes.size());
            FUZZ_CHECK((r.Action == TRxAction::EchoMatched) == echoed, "echo %d, want %d",
                       r.Action == TRxAction::EchoMatched, echoed);
            const int diff = FirstDifference(slot, before);
            FUZZ_CHECK(diff < 0, "slot changed at offset %d", diff);
        }

        FUZZ_CHECK(slot.Found == 1, "Found %d", slot.Found);
        FUZZ_CHECK(slot.Sending == (toSend.empty() ? 0 : 1), "Sending %d with %zu bytes to go",
                   slot.Sending, toSend.size());
        const std::vector<std::uint8_t> rest(toSend.begin(), toSend.end());
        FUZZ_CHECK(SameBytes(slot.RxText, rest), "buffer is not the message's rest");
    }
    return 0;
}
