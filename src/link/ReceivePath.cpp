/*
 * Decides what a received chunk means from the slot's state, and leaves the writing and taking up
 * to the caller through the returned action. Until Found is set, RxText collects input; afterwards
 * the sending branch takes its outgoing bytes from the same buffer. Sending is tried before the
 * echo test.
 */
#include "link/ReceivePath.h"

#include "model/ReportDecoder.h"

#include <algorithm>

namespace {

bool containsRun(const std::uint8_t* chunk, std::size_t n, const TShortString& run) {
    // std::search finds an empty run at once, so without this test it would count as received.
    if (run.empty() || run.length() > n)
        return false;
    return std::search(chunk, chunk + n, run.data(), run.data() + run.length()) != chunk + n;
}

} // namespace

bool HoldsEcho(const TEchoWatch& watch, int slotNumber, const std::uint8_t* chunk, std::size_t n) {
    return watch.FirmwareMode && slotNumber == watch.UpdatingSlot && watch.ExpectedEcho &&
           containsRun(chunk, n, *watch.ExpectedEcho);
}

TRxResult HandleChunk(TReceiverSlot& slot, const std::uint8_t* chunk, std::size_t n,
                      const TEchoWatch& watch) {
    TRxResult result;
    if (!slot.Found) {
        slot.RxText.append(chunk, n);
        const std::size_t marker = slot.RxText.find(ReportMarker);
        if (marker == TShortString::npos)
            return result;
        const std::size_t p = marker + 1; // counted from 1
        // The text stays for the next chunk, so a report may arrive in pieces. A marker at index 2
        // gives p = 3, and 18 bytes are needed.
        if (slot.RxText.length() - p < ReportBodyLength)
            return result;
        slot.RxText.eraseFront(p);
        DecodeReport(slot);
        slot.Found = 1;
        result.Action = TRxAction::TakeUp;
        return result;
    }
    // One chunk releases one byte, however many markers it holds.
    if (slot.Sending && std::find(chunk, chunk + n, ReportMarker) != chunk + n) {
        if (slot.RxText.empty()) { // nothing left to send: the message is over
            slot.Sending = 0;
            return result;
        }
        result.Byte = slot.RxText.takeFront();
        if (slot.RxText.empty()) {
            slot.Sending = 0;
            result.Action = TRxAction::SendLastByte;
        } else {
            result.Action = TRxAction::SendByte;
        }
        return result;
    }
    if (HoldsEcho(watch, slot.SlotNumber, chunk, n))
        result.Action = TRxAction::EchoMatched;
    return result;
}
