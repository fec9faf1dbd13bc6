#include "model/ReportDecoder.h"

#include "Bytes.h"

#include <gtest/gtest.h>

namespace {

TReceiverSlot decoded(const ByteVec& body) {
    TReceiverSlot s{};
    SetSlotDefaults(s, false, true);
    s.RxText.append(body.data(), body.size());
    DecodeReport(s);
    return s;
}

TEST(DecodeReport, TheWorkedExample) {
    const TReceiverSlot s = decoded(Bytes("85 60 01 7F '3' '1' '2' 04 03 'A' 25 02 00 00 00"));
    EXPECT_EQ(s.Heartbeat, 1);
    EXPECT_EQ(s.SendDateTime, 1);
    EXPECT_EQ(s.SurGard, 1);
    EXPECT_EQ(s.ClearZero | s.SendYear | s.CompressExtended | s.Buzzer | s.Option1Bit1, 0);
    EXPECT_EQ(s.CallerIdPc, 1);
    EXPECT_EQ(s.CallerIdAll, 1);
    EXPECT_EQ(s.CallerIdPrinter | s.SescoaSS | s.Option2Bit2 | s.WaitOffHook, 0);
    EXPECT_EQ(s.ThreeByTwo, 1);
    EXPECT_EQ(s.ReceiverNo, '3');
    EXPECT_EQ(s.Line1No, '1');
    EXPECT_EQ(s.Line2No, '2');
    EXPECT_EQ(s.AckDelayValue, 4);
    EXPECT_EQ(s.StartHandshake, 3);
    EXPECT_EQ(s.ListenInCode, 'A');
    EXPECT_EQ(s.FirmwareVersion, 0x25);
    EXPECT_EQ(s.RingCount, 2);
    EXPECT_EQ(s.OptionByte1, 0x85);
    EXPECT_EQ(s.OptionByte2, 0x60);
    EXPECT_EQ(s.OptionByte3, 0x01);
    EXPECT_EQ(s.OptionByte4, 0x00); // the fourth body byte leaves no trace
    EXPECT_EQ(Hex(s.RxText.data(), s.RxText.length()), "02 00 00 00");
}

TEST(DecodeReport, OptionBits) {
    struct Case { const char* body; std::uint8_t pc, all, hb, sdt, three; } cases[] = {
        // option byte 2 = 0x10 alone: caller ID to PC and for all events
        {"84 10 00 00 '1' '1' '2' 01 01 00 00 01 00 00 00", 1, 1, 1, 1, 0},
        // option byte 1 = 0x00: ADEMCO 685, both assigned flags cleared
        {"00 00 00 00 '1' '1' '2' 01 01 00 00 01 00 00 00", 0, 0, 0, 0, 0},
        // option byte 2 bit 0 and option byte 3 bits 7-1 change nothing
        {"84 01 FE 00 '1' '1' '2' 01 01 00 00 01 00 00 00", 0, 0, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const TReceiverSlot s = decoded(Bytes(c.body));
        EXPECT_EQ(s.CallerIdPc, c.pc) << c.body;
        EXPECT_EQ(s.CallerIdAll, c.all) << c.body;
        EXPECT_EQ(s.Heartbeat, c.hb) << c.body;
        EXPECT_EQ(s.SendDateTime, c.sdt) << c.body;
        EXPECT_EQ(s.ThreeByTwo, c.three) << c.body;
        EXPECT_EQ(s.CallerIdPrinter | s.SescoaSS | s.Option2Bit2 | s.WaitOffHook, 0) << c.body;
    }
}

TEST(DecodeReport, AMarkerByteInTheBodyIsDataAndTheRestStays) {
    const TReceiverSlot s = decoded(Bytes("06 06 06 06 06 06 06 06 06 06 06 06 06 06 06 AA BB"));
    EXPECT_EQ(s.ReceiverNo, 0x06);
    EXPECT_EQ(s.RingCount, 0x06);
    EXPECT_EQ(Hex(s.RxText.data(), s.RxText.length()), "06 06 06 06 AA BB");
}

} // namespace
