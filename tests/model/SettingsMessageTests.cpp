#include "model/SettingsMessage.h"

#include "Bytes.h"
#include "FixedClock.h"

#include <gtest/gtest.h>

namespace {

TReceiverSlot defaults() {
    TReceiverSlot s{};
    SetSlotDefaults(s, false, true);
    return s;
}

std::string message(const TReceiverSlot& s) { return Hex(s.RxText.data(), s.RxText.length()); }

// Wednesday 6 March 2024, 09:05:07.
struct SettingsMessage : ::testing::Test {
    FixedClock clock{2024, 3, 6, 3, 9, 5, 7};
    std::int8_t pending = 0;
};

TEST_F(SettingsMessage, FactoryDefaults) {
    TReceiverSlot s = defaults();
    BuildSettingsMessage(s, pending);
    EXPECT_EQ(message(s),
              "07 05 09 03 06 03 24 FE 84 00 00 00 31 31 32 01 01 00 00 01 00 00 00");
    EXPECT_EQ(pending, 1);
}

TEST_F(SettingsMessage, SecondPresetUnderSurGard) {
    TReceiverSlot s = defaults();
    SetSlotDefaults(s, true, false);
    BuildSettingsMessage(s, pending);
    EXPECT_EQ(message(s).substr(8 * 3), "B5 30 00 00 31 31 32 04 03 00 00 01 00 00 00");
    EXPECT_EQ(s.CallerIdPc, 0);
    EXPECT_EQ(s.CallerIdAll, 1);
    EXPECT_EQ(s.CallerIdPcSurGard, 1);
    EXPECT_EQ(s.OptionByte1, 0xB5);
    EXPECT_EQ(s.OptionByte2, 0x30);
}

TEST(SettingsMessageClock, MidnightOnTheFirstOf2000) {
    FixedClock clock{2000, 1, 1, 6, 0, 0, 0};
    std::int8_t pending = 0;
    TReceiverSlot s = defaults();
    BuildSettingsMessage(s, pending);
    EXPECT_EQ(message(s).substr(0, 7 * 3 - 1), "00 00 00 06 01 01 00");
}

TEST(SettingsMessageClock, PackedDecimalOfEveryField) {
    FixedClock clock{2099, 12, 31, 5, 23, 59, 58};
    std::int8_t pending = 0;
    TReceiverSlot s = defaults();
    BuildSettingsMessage(s, pending);
    EXPECT_EQ(message(s).substr(0, 7 * 3 - 1), "58 59 23 05 31 12 99");
}

TEST_F(SettingsMessage, FormatRules) {
    struct Case {
        const char* name;
        std::uint8_t sdt, sg, hb, pc, all;
        std::uint8_t wantB1, wantB2, afterHb, afterPc, afterAll;
    } cases[] = {
        // ADEMCO 685 has no heartbeat, and keeps it cleared.
        {"ademco", 0, 0, 1, 0, 0, 0x00, 0x00, 0, 0, 0},
        // Sur-Gard with only "for all events" sends neither bit, and clears it.
        {"surgard all", 1, 1, 1, 0, 1, 0x85, 0x00, 1, 0, 0},
        // ZARN with both caller ID flags sends 0x60 and keeps both.
        {"zarn both", 1, 0, 1, 1, 1, 0x84, 0x60, 1, 1, 1},
        // Sur-Gard without date and time, caller ID to PC: 0x30.
        {"surgard no date pc", 0, 1, 0, 1, 0, 0x01, 0x30, 0, 0, 1},
    };
    for (const auto& c : cases) {
        TReceiverSlot s = defaults();
        s.SendDateTime = c.sdt;
        s.SurGard = c.sg;
        s.Heartbeat = c.hb;
        s.CallerIdPc = c.pc;
        s.CallerIdAll = c.all;
        BuildSettingsMessage(s, pending);
        EXPECT_EQ(s.RxText[8], c.wantB1) << c.name;
        EXPECT_EQ(s.RxText[9], c.wantB2) << c.name;
        EXPECT_EQ(s.Heartbeat, c.afterHb) << c.name;
        EXPECT_EQ(s.CallerIdPc, c.afterPc) << c.name;
        EXPECT_EQ(s.CallerIdAll, c.afterAll) << c.name;
    }
}

TEST_F(SettingsMessage, BytesCopiedUnchangedAndVersionNeverSent) {
    TReceiverSlot s = defaults();
    s.ListenInCode = ' ';   // "(None)" written back from the page
    s.FirmwareVersion = 0xFF;
    s.ReceiverNo = 'G';     // out of range: goes back as it is
    s.AckDelayValue = 0;
    s.RingCount = 9;
    s.ThreeByTwo = 1;
    s.Option4Digit = '9';
    s.Option4Bit7 = 1;
    s.Option4Bit5 = 1;
    BuildSettingsMessage(s, pending);
    const std::string m = message(s).substr(10 * 3); // from position 11
    EXPECT_EQ(m, "01 A9 47 31 32 00 01 20 00 09 00 00 00");
    EXPECT_EQ(s.OptionByte4, 0xA9);
}

TEST_F(SettingsMessage, Option4DigitOtherThanADigitCountsZero) {
    for (std::uint8_t digit : {std::uint8_t{0}, std::uint8_t{'A'}, std::uint8_t{'/'}, std::uint8_t{':'}}) {
        TReceiverSlot s = defaults();
        s.Option4Digit = digit;
        s.Option4Bit6 = 1;
        BuildSettingsMessage(s, pending);
        EXPECT_EQ(s.RxText[11], 0x40) << int(digit);
    }
}

TEST_F(SettingsMessage, TwoCallsCountTwiceAndKeepOneMessage) {
    TReceiverSlot s = defaults();
    s.RxText = TShortString("left over from the report");
    BuildSettingsMessage(s, pending);
    BuildSettingsMessage(s, pending);
    EXPECT_EQ(pending, 2);
    EXPECT_EQ(s.RxText.length(), 23u);
}

} // namespace
