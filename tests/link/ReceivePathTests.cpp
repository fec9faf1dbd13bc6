/*
 * Feeds HandleChunk with byte chunks, cut in different places, and checks the action returned and
 * the state left in the slot. A slot that is not yet found gathers bytes until the 0x06 marker and
 * fifteen body bytes are in, and that chunk gives TakeUp. From then on chunks are read as
 * acknowledgements while Sending is set, or compared with the expected echo during an update.
 * RxText is receive buffer first and send queue later, so the sending and echo tests feed a report
 * before they set up their own state.
 */
#include "link/ReceivePath.h"

#include "Bytes.h"

#include <gtest/gtest.h>

namespace {

// The fifteen bytes after the marker. The fifth is read as ReceiverNo and the eleventh, 0x25, as
// FirmwareVersion; the twelfth, the ring count, and the three after it are what stays in RxText.
const ByteVec Body = Bytes("84 00 00 00 '1' '1' '2' 01 01 00 25 01 00 00 00");

struct Slot {
    TReceiverSlot s{};
    TShortString echo;
    // Holds the address of this object's own echo, so a test can change echo between chunks. A
    // copied Slot would still point at the echo of the first one.
    TEchoWatch watch{false, 0, &echo};
    Slot() {
        SetSlotDefaults(s, false, true);
        // The echo test depends on this number: UpdatingSlot 3 means this slot and 4 means
        // another.
        s.SlotNumber = 3;
    }
    TRxResult feed(const ByteVec& chunk) {
        return HandleChunk(s, chunk.data(), chunk.size(), watch);
    }
    // Feeds bytes whole or one at a time; returns how many chunks took the receiver up.
    int feedAll(const ByteVec& bytes, bool oneAtATime) {
        int takeUps = 0;
        // The bool becomes 1 or 0, so both ways of feeding give a count that can be compared.
        if (!oneAtATime)
            return feed(bytes).Action == TRxAction::TakeUp;
        for (std::uint8_t b : bytes)
            takeUps += feed(ByteVec{b}).Action == TRxAction::TakeUp;
        return takeUps;
    }
};

ByteVec cat(ByteVec a, const ByteVec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ReceivePath, FramingWholeOrByteByByte) {
    struct Case {
        const char* name;
        ByteVec bytes;
        bool takenUp;
    } cases[] = {
        {"report", cat(Bytes("06"), Body), true},
        {"14 bytes after the marker", cat(Bytes("06"), ByteVec(Body.begin(), Body.end() - 1)),
         false},
        {"three leading bytes", cat(Bytes("01 02 03 06"), Body), true},
        {"200 leading bytes", cat(cat(ByteVec(200, 0x55), Bytes("06")), Body), true},
        {"239 leading bytes", cat(cat(ByteVec(239, 0x55), Bytes("06")), Body), true},
        {"240 leading bytes", cat(cat(ByteVec(240, 0x55), Bytes("06")), Body), false},
        {"255 without marker, then a report", cat(cat(ByteVec(255, 0x55), Bytes("06")), Body),
         false},
    };
    // The limit is the 255 characters RxText can hold: 239 leading bytes, the marker and 15 body
    // bytes make 255 and fit, while 240 make 256 and the report is lost.
    for (const auto& c : cases) {
        for (bool oneAtATime : {false, true}) {
            Slot slot;
            // Counting take-ups, not just looking for one, also catches a report that is accepted
            // twice when it comes byte by byte.
            EXPECT_EQ(slot.feedAll(c.bytes, oneAtATime), c.takenUp ? 1 : 0) << c.name << oneAtATime;
            EXPECT_EQ(slot.s.Found, c.takenUp ? 1 : 0) << c.name;
            EXPECT_LE(slot.s.RxText.length(), 255u);
            if (c.takenUp) {
                EXPECT_EQ(slot.s.FirmwareVersion, 0x25) << c.name;
                // Eleven body bytes have been taken off the front; the ring count and the three
                // bytes after it remain.
                EXPECT_EQ(Hex(slot.s.RxText.data(), slot.s.RxText.length()), "01 00 00 00")
                    << c.name;
            }
        }
    }
}

TEST(ReceivePath, AcceptedOnTheChunkWithTheFifteenthBodyByte) {
    Slot slot;
    const ByteVec all = cat(Bytes("06"), Body);
    // The marker and 4 body bytes, then 10 more to make 14, then the fifteenth alone: the count
    // has to carry over from chunk to chunk.
    EXPECT_EQ(slot.feed(ByteVec(all.begin(), all.begin() + 5)).Action, TRxAction::None);
    EXPECT_EQ(slot.feed(ByteVec(all.begin() + 5, all.begin() + 15)).Action, TRxAction::None);
    EXPECT_EQ(slot.feed(ByteVec(all.begin() + 15, all.end())).Action, TRxAction::TakeUp);
    // A second report is never decoded.
    EXPECT_EQ(slot.feed(all).Action, TRxAction::None);
}

TEST(ReceivePath, SendingReleasesOneBytePerAcknowledgingChunk) {
    Slot slot;
    slot.feed(cat(Bytes("06"), Body));
    // Loaded after the take-up, because the report leaves its own last four bytes in RxText.
    slot.s.RxText = TShortString("\x11\x22\x33");
    slot.s.Sending = 1;
    struct Step {
        const char* chunk;
        TRxAction action;
        std::uint8_t byte, sendingAfter;
    } steps[] = {
        {"06 06", TRxAction::SendByte, 0x11, 1}, // two acknowledgements, one byte
        {"41 42", TRxAction::None, 0, 1},        // not an acknowledgement
        {"00 06 FF", TRxAction::SendByte, 0x22, 1},
        {"06", TRxAction::SendLastByte, 0x33, 0}, // the last byte ends the message
        {"06", TRxAction::None, 0, 0},            // the last acknowledgement does nothing
    };
    for (const auto& st : steps) {
        const TRxResult r = slot.feed(Bytes(st.chunk));
        EXPECT_EQ(r.Action, st.action) << st.chunk;
        // Byte has a meaning only with an action that sends, so it is not checked for None.
        if (st.action != TRxAction::None) {
            EXPECT_EQ(r.Byte, st.byte) << st.chunk;
        }
        EXPECT_EQ(slot.s.Sending, st.sendingAfter) << st.chunk;
    }
    EXPECT_EQ(slot.s.Sending, 0);
}

TEST(ReceivePath, ASendingSlotWithNothingLeftStopsSending) {
    Slot slot;
    slot.feed(cat(Bytes("06"), Body));
    slot.s.RxText.clear();
    // Sending with an empty queue: the acknowledgement must clear the flag without taking a byte
    // from the empty string.
    slot.s.Sending = 1;
    EXPECT_EQ(slot.feed(Bytes("06")).Action, TRxAction::None);
    EXPECT_EQ(slot.s.Sending, 0);
}

TEST(ReceivePath, TheFirstMarkerFramesTheReport) {
    // 0x06 inside the body (the unused fourth byte and the bytes after the
    // ring count) is data: the report is the one after the first 0x06.
    const ByteVec body = Bytes("84 00 00 06 '7' '1' '2' 01 01 00 25 01 06 06 06");
    for (bool oneAtATime : {false, true}) {
        Slot slot;
        // Framing again at the 0x06 in the fourth body byte would leave 11 bytes after it, short
        // of 15, and the count would be 0.
        EXPECT_EQ(slot.feedAll(cat(Bytes("AA 06"), body), oneAtATime), 1) << oneAtATime;
        EXPECT_EQ(slot.s.ReceiverNo, '7') << oneAtATime;
        EXPECT_EQ(slot.s.FirmwareVersion, 0x25) << oneAtATime;
        EXPECT_EQ(Hex(slot.s.RxText.data(), slot.s.RxText.length()), "01 06 06 06") << oneAtATime;
    }
}

TEST(ReceivePath, EchoOnlyFromTheSlotBeingUpdated) {
    Slot slot;
    slot.feed(cat(Bytes("06"), Body));
    slot.echo = TShortString("U");
    EXPECT_EQ(slot.feed(Bytes("55")).Action, TRxAction::None) << "firmware mode off";
    slot.watch.FirmwareMode = true;
    slot.watch.UpdatingSlot = 4;
    EXPECT_EQ(slot.feed(Bytes("55")).Action, TRxAction::None) << "another slot";
    slot.watch.UpdatingSlot = 3;
    // 0x55 is 'U'. The echo may stand anywhere in the chunk, here between two zero bytes.
    EXPECT_EQ(slot.feed(Bytes("00 55 00")).Action, TRxAction::EchoMatched);
    EXPECT_EQ(slot.feed(Bytes("54")).Action, TRxAction::None);
    slot.echo.clear();
    EXPECT_EQ(slot.feed(Bytes("55")).Action, TRxAction::None) << "an empty echo never matches";
    // The length is given because a plain C string would end at the zero byte and make the echo
    // empty, which is the case just above.
    slot.echo = TShortString(std::string_view("\0", 1));
    EXPECT_EQ(slot.feed(Bytes("00")).Action, TRxAction::EchoMatched);
}

} // namespace
