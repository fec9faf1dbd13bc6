/*
 * Checks the 23-byte settings message that BuildSettingsMessage leaves in a slot's RxText, as hex
 * text, together with what the call writes back into the slot. A test takes a slot from
 * defaults(), changes the fields it is about, builds, and compares a piece of message(slot) with
 * bytes written out by hand. The time comes from a FixedClock that is alive during the call but is
 * not passed to it. The pending counter is handed in by the test and goes up by one a call.
 */
#include "model/SettingsMessage.h"

#include "Bytes.h"
#include "FixedClock.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

// The slot is value-initialised first, so a field that SetSlotDefaults leaves alone still has a
// defined value. Building changes the slot, so the looping tests take a new one each round.
TReceiverSlot defaults() {
    TReceiverSlot s{};
    SetSlotDefaults(s, false, true);
    return s;
}

// The length is passed because the message holds zero bytes, at which a C string would end. Each
// byte takes three characters, two digits and a space, so byte n (from 0) starts at character 3 *
// n; the substr calls below count on that.
std::string message(const TReceiverSlot& s) {
    return Hex(s.RxText.data(), s.RxText.length());
}

// Wednesday 6 March 2024, 09:05:07.
struct SettingsMessage : ::testing::Test {
    // The arguments run year, month, day, weekday, hour, minute, second; the message sends them in
    // the reverse order.
    FixedClock clock{2024, 3, 6, 3, 9, 5, 7};
    // GoogleTest makes a new fixture for each test, so the count starts at 0 in each, but rounds
    // of a loop within one test add up.
    std::int8_t pending = 0;
};

TEST_F(SettingsMessage, FactoryDefaults) {
    TReceiverSlot s = defaults();
    BuildSettingsMessage(s, pending);
    // 07 05 09 is the time, seconds first, 03 the weekday and 06 03 24 the date. Further on, 84 is
    // Heartbeat (80) plus SendDateTime (04).
    EXPECT_EQ(message(s), "07 05 09 03 06 03 24 FE 84 00 00 00 31 31 32 01 01 00 00 01 00 00 00");
    EXPECT_EQ(pending, 1);
}

TEST_F(SettingsMessage, SecondPresetUnderSurGard) {
    TReceiverSlot s = defaults();
    SetSlotDefaults(s, true, false);
    BuildSettingsMessage(s, pending);
    // The text starts at option byte 1. B5 is 80 + 20 + 10 + 04 + 01: Heartbeat, SendYear,
    // CompressExtended, SendDateTime and SurGard.
    EXPECT_EQ(message(s).substr(8 * 3), "B5 30 00 00 31 31 32 04 03 00 00 01 00 00 00");
    // Under Sur-Gard the build rewrites the caller ID flags as well as the message: CallerIdPc
    // ends cleared, with CallerIdAll and CallerIdPcSurGard set in its place.
    EXPECT_EQ(s.CallerIdPc, 0);
    EXPECT_EQ(s.CallerIdAll, 1);
    EXPECT_EQ(s.CallerIdPcSurGard, 1);
    EXPECT_EQ(s.OptionByte1, 0xB5);
    EXPECT_EQ(s.OptionByte2, 0x30);
}

// A suite name of its own, because GoogleTest does not allow TEST and TEST_F in one suite; the
// fixture would also bring its own clock. Midnight must go out as hour 00, and the year 2000 as
// 00.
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
    // Each decimal digit fills four bits: 59 goes out as hex 59, where plain binary would give 3B.
    // The length of 7 * 3 - 1 leaves off the space after the seventh byte.
    EXPECT_EQ(message(s).substr(0, 7 * 3 - 1), "58 59 23 05 31 12 99");
}

TEST_F(SettingsMessage, FormatRules) {
    // The want fields are the option bytes sent, the after fields what the slot holds once built.
    // In the last row CallerIdPc goes in as 1 and comes back 0, with CallerIdAll set instead.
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
        // The index counts from 0, so 8 is the ninth byte of the message, option byte 1.
        EXPECT_EQ(s.RxText[8], c.wantB1) << c.name;
        EXPECT_EQ(s.RxText[9], c.wantB2) << c.name;
        EXPECT_EQ(s.Heartbeat, c.afterHb) << c.name;
        EXPECT_EQ(s.CallerIdPc, c.afterPc) << c.name;
        EXPECT_EQ(s.CallerIdAll, c.afterAll) << c.name;
    }
}

// The option bytes of the message, bit by bit, as the receiver reads them;
// written down here apart from the encoder. Each row turns on the flags
// named (with the value given: any value but 0 is on) in a slot whose option
// flags are all off, and names option bytes 1 to 4 (positions 9 to 12).
TEST_F(SettingsMessage, EachOptionFlagAlone) {
    struct Row {
        const char* flags;
        std::uint8_t value;
        const char* bytes;
    } rows[] = {
        {"", 1, "00 00 00 00"},
        // Heartbeat goes out only with a format that has it (not ADEMCO 685).
        {"Heartbeat SendDateTime", 1, "84 00 00 00"},
        {"Heartbeat SurGard", 1, "81 00 00 00"},
        {"Heartbeat", 1, "00 00 00 00"},
        {"ClearZero", 1, "40 00 00 00"},
        {"SendYear", 1, "20 00 00 00"},
        {"CompressExtended", 1, "10 00 00 00"},
        {"Buzzer", 1, "08 00 00 00"},
        {"SendDateTime", 1, "04 00 00 00"},
        {"Option1Bit1", 1, "02 00 00 00"},
        {"SurGard", 1, "01 00 00 00"},
        {"CallerIdPrinter", 1, "00 80 00 00"},
        {"CallerIdPc", 1, "00 40 00 00"},
        {"CallerIdAll", 1, "00 20 00 00"},
        {"CallerIdPcSurGard", 1, "00 00 00 00"}, // set only by the Sur-Gard rule
        {"SescoaSS", 1, "00 08 00 00"},
        {"Option2Bit2", 1, "00 04 00 00"},
        {"WaitOffHook", 1, "00 02 00 00"},
        {"ThreeByTwo", 1, "00 00 01 00"},
        {"Option4Bit7", 1, "00 00 00 80"},
        {"Option4Bit6", 1, "00 00 00 40"},
        {"Option4Bit5", 1, "00 00 00 20"},
        {"Option4Digit=0", '0', "00 00 00 00"},
        {"Option4Digit=1", '1', "00 00 00 01"},
        {"Option4Digit=9", '9', "00 00 00 09"},
        {"Option4Digit=: Option4Bit7", ':', "00 00 00 80"},
        // Sur-Gard: caller ID to PC goes out as bits 5 and 4; "for all
        // events" alone is not sent.
        {"SurGard CallerIdPc", 1, "01 30 00 00"},
        {"SurGard CallerIdAll", 1, "01 00 00 00"},
        {"SurGard CallerIdPc CallerIdAll", 1, "01 30 00 00"},
        {"SendDateTime CallerIdPc CallerIdAll", 1, "04 60 00 00"},
        // Any value but 0 is on.
        {"ClearZero Buzzer CallerIdPrinter SescoaSS ThreeByTwo Option4Bit6", 0x80, "48 88 01 40"},
        {"Heartbeat ClearZero SendYear CompressExtended Buzzer SendDateTime Option1Bit1 SurGard "
         "CallerIdPrinter CallerIdPc CallerIdAll SescoaSS Option2Bit2 WaitOffHook ThreeByTwo "
         "Option4Bit7 Option4Bit6 Option4Bit5",
         0xFF, "FF BE 01 E0"},
    };
    for (const Row& r : rows) {
        TReceiverSlot s = defaults();
        // The pointers lead into this round's slot, so the map has to be built again for each row.
        std::map<std::string, std::uint8_t*> fields = {{"Heartbeat", &s.Heartbeat},
                                                       {"ClearZero", &s.ClearZero},
                                                       {"SendYear", &s.SendYear},
                                                       {"CompressExtended", &s.CompressExtended},
                                                       {"Buzzer", &s.Buzzer},
                                                       {"SendDateTime", &s.SendDateTime},
                                                       {"Option1Bit1", &s.Option1Bit1},
                                                       {"SurGard", &s.SurGard},
                                                       {"CallerIdPrinter", &s.CallerIdPrinter},
                                                       {"CallerIdPc", &s.CallerIdPc},
                                                       {"CallerIdAll", &s.CallerIdAll},
                                                       {"CallerIdPcSurGard", &s.CallerIdPcSurGard},
                                                       {"SescoaSS", &s.SescoaSS},
                                                       {"Option2Bit2", &s.Option2Bit2},
                                                       {"WaitOffHook", &s.WaitOffHook},
                                                       {"ThreeByTwo", &s.ThreeByTwo},
                                                       {"Option4Bit7", &s.Option4Bit7},
                                                       {"Option4Bit6", &s.Option4Bit6},
                                                       {"Option4Bit5", &s.Option4Bit5}};
        // The defaults alone would send 84 as option byte 1; without this clearing those bits
        // would show up in rows that do not name them.
        for (auto& [name, field] : fields)
            *field = 0;
        s.Option4Digit = 0;
        std::istringstream names(r.flags);
        for (std::string name; names >> name;) {
            if (name.rfind("Option4Digit=", 0) == 0) { // the digit, as a character
                // The digit is the name's last character, not the row's value. The value goes to
                // the flags named, so in the row with ':' Option4Bit7 gets a value other than 0
                // and is on.
                s.Option4Digit = static_cast<std::uint8_t>(name.back());
                continue;
            }
            // A misspelt name must stop here: operator[] would add it with a null pointer, and the
            // next line would write through that.
            ASSERT_TRUE(fields.count(name)) << name;
            *fields[name] = r.value;
        }
        BuildSettingsMessage(s, pending);
        EXPECT_EQ(message(s).substr(8 * 3, 4 * 3 - 1), r.bytes) << r.flags;
        // The slot's own option bytes must agree with the message, so a rule applied to only one
        // of the two shows up.
        EXPECT_EQ(Hex(s.OptionByte1) + " " + Hex(s.OptionByte2) + " " + Hex(s.OptionByte3) + " " +
                      Hex(s.OptionByte4),
                  r.bytes)
            << r.flags << ": the work bytes hold what was sent";
    }
}

TEST_F(SettingsMessage, BytesCopiedUnchangedAndVersionNeverSent) {
    TReceiverSlot s = defaults();
    s.ListenInCode = ' '; // "(None)" written back from the page
    s.FirmwareVersion = 0xFF;
    s.ReceiverNo = 'G'; // out of range: goes back as it is
    s.AckDelayValue = 0;
    s.RingCount = 9;
    s.ThreeByTwo = 1;
    s.Option4Digit = '9';
    s.Option4Bit7 = 1;
    s.Option4Bit5 = 1;
    BuildSettingsMessage(s, pending);
    // Skips ten bytes, so the text starts with option byte 3. A9 after it is 80 + 20 + 09:
    // Option4Bit7, Option4Bit5 and the digit 9.
    const std::string m = message(s).substr(10 * 3); // from position 11
    EXPECT_EQ(m, "01 A9 47 31 32 00 01 20 00 09 00 00 00");
    EXPECT_EQ(s.OptionByte4, 0xA9);
}

TEST_F(SettingsMessage, Option4DigitOtherThanADigitCountsZero) {
    // '/' and ':' stand directly before '0' and after '9' in ASCII, so they catch a range check
    // that is off by one. Taking just the low four bits would turn 'A' into 1 and give 41 instead
    // of 40.
    for (std::uint8_t digit :
         {std::uint8_t{0}, std::uint8_t{'A'}, std::uint8_t{'/'}, std::uint8_t{':'}}) {
        TReceiverSlot s = defaults();
        s.Option4Digit = digit;
        s.Option4Bit6 = 1;
        BuildSettingsMessage(s, pending);
        EXPECT_EQ(s.RxText[11], 0x40) << int(digit);
    }
}

TEST_F(SettingsMessage, TwoCallsCountTwiceAndKeepOneMessage) {
    TReceiverSlot s = defaults();
    // The old text has 25 characters, two more than a message. Overwriting it without setting the
    // length would leave 25, and appending would give more, so a length of 23 shows that it was
    // replaced.
    s.RxText = TShortString("left over from the report");
    BuildSettingsMessage(s, pending);
    BuildSettingsMessage(s, pending);
    EXPECT_EQ(pending, 2);
    EXPECT_EQ(s.RxText.length(), 23u);
}

} // namespace
