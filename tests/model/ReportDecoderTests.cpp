#include "model/ReportDecoder.h"

#include "Bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
    struct Case {
        const char* body;
        std::uint8_t pc, all, hb, sdt, three;
    } cases[] = {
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

// The option bits as the receiver's report defines them, written down here
// apart from the decoder: body position (1 to 3), bit value, and the flags
// that the bit alone turns on.
enum Flag {
    Heartbeat,
    ClearZero,
    SendYear,
    CompressExtended,
    Buzzer,
    SendDateTime,
    Option1Bit1,
    SurGard,
    CallerIdPrinter,
    CallerIdPc,
    CallerIdAll,
    SescoaSS,
    Option2Bit2,
    WaitOffHook,
    ThreeByTwo,
    FlagCount
};
const char* const FlagNames[FlagCount] = {
    "Heartbeat",    "ClearZero",   "SendYear",    "CompressExtended", "Buzzer",
    "SendDateTime", "Option1Bit1", "SurGard",     "CallerIdPrinter",  "CallerIdPc",
    "CallerIdAll",  "SescoaSS",    "Option2Bit2", "WaitOffHook",      "ThreeByTwo"};

std::uint8_t& flag(TReceiverSlot& s, Flag f) {
    std::uint8_t* const fields[FlagCount] = {
        &s.Heartbeat,    &s.ClearZero,   &s.SendYear,    &s.CompressExtended, &s.Buzzer,
        &s.SendDateTime, &s.Option1Bit1, &s.SurGard,     &s.CallerIdPrinter,  &s.CallerIdPc,
        &s.CallerIdAll,  &s.SescoaSS,    &s.Option2Bit2, &s.WaitOffHook,      &s.ThreeByTwo};
    return *fields[f];
}

struct OptionBit {
    int position;
    std::uint8_t bit;
    std::vector<Flag> on;
};
const OptionBit OptionBits[] = {
    {1, 0x80, {Heartbeat}},
    {1, 0x40, {ClearZero}},
    {1, 0x20, {SendYear}},
    {1, 0x10, {CompressExtended}},
    {1, 0x08, {Buzzer}},
    {1, 0x04, {SendDateTime}},
    {1, 0x02, {Option1Bit1}},
    {1, 0x01, {SurGard}},
    {2, 0x80, {CallerIdPrinter}},
    {2, 0x40, {CallerIdPc}},
    {2, 0x20, {CallerIdAll}},
    {2, 0x10, {CallerIdAll, CallerIdPc}},
    {2, 0x08, {SescoaSS}},
    {2, 0x04, {Option2Bit2}},
    {2, 0x02, {WaitOffHook}},
    {2, 0x01, {}},
    {3, 0x01, {ThreeByTwo}},
    {3, 0x02, {}},
    {3, 0x04, {}},
    {3, 0x08, {}},
    {3, 0x10, {}},
    {3, 0x20, {}},
    {3, 0x40, {}},
    {3, 0x80, {}},
};

ByteVec bodyWith(int position, std::uint8_t bit) {
    ByteVec body = Bytes("00 00 00 00 '1' '1' '2' 01 01 00 00 01 00 00 00");
    body[static_cast<std::size_t>(position - 1)] = bit;
    return body;
}

// Each bit alone, from a slot whose flags are all off: exactly its flags
// come on, each as 1; every other flag stays 0 (Heartbeat and SendDateTime,
// which the defaults have on, are cleared by a clear bit).
TEST(DecodeReport, EachOptionBitAlone) {
    for (const OptionBit& b : OptionBits) {
        TReceiverSlot s{};
        SetSlotDefaults(s, false, true);
        for (int f = 0; f < FlagCount; ++f)
            flag(s, Flag(f)) = 0;
        s.Heartbeat = s.SendDateTime = 1; // the defaults: assigned either way
        const ByteVec body = bodyWith(b.position, b.bit);
        s.RxText.append(body.data(), body.size());
        DecodeReport(s);
        for (int f = 0; f < FlagCount; ++f) {
            const bool on = std::find(b.on.begin(), b.on.end(), Flag(f)) != b.on.end();
            EXPECT_EQ(flag(s, Flag(f)), on ? 1 : 0)
                << FlagNames[f] << ", option byte " << b.position << " = " << Hex(b.bit);
        }
    }
}

// A flag that a bit turns on keeps its value when the bit is clear; a set
// bit makes it 1, whatever it held. Heartbeat and SendDateTime follow their
// bits both ways.
TEST(DecodeReport, ClearBitsKeepWhatTheFlagsHeld) {
    for (const OptionBit& b : OptionBits) {
        TReceiverSlot s{};
        SetSlotDefaults(s, false, true);
        for (int f = 0; f < FlagCount; ++f)
            flag(s, Flag(f)) = 7;
        const ByteVec body = bodyWith(b.position, b.bit);
        s.RxText.append(body.data(), body.size());
        DecodeReport(s);
        for (int f = 0; f < FlagCount; ++f) {
            const bool on = std::find(b.on.begin(), b.on.end(), Flag(f)) != b.on.end();
            const bool assigned = f == Heartbeat || f == SendDateTime;
            EXPECT_EQ(flag(s, Flag(f)), on         ? 1
                                        : assigned ? 0
                                                   : 7)
                << FlagNames[f] << ", option byte " << b.position << " = " << Hex(b.bit);
        }
    }
}

TEST(DecodeReport, AMarkerByteInTheBodyIsDataAndTheRestStays) {
    const TReceiverSlot s = decoded(Bytes("06 06 06 06 06 06 06 06 06 06 06 06 06 06 06 AA BB"));
    EXPECT_EQ(s.ReceiverNo, 0x06);
    EXPECT_EQ(s.RingCount, 0x06);
    EXPECT_EQ(Hex(s.RxText.data(), s.RxText.length()), "06 06 06 06 AA BB");
}

} // namespace
