/*
 * Pins down the 300-byte slot record and the table of 48 such records, which is also the image the
 * settings file stores. The layout tests go through raw bytes in both directions, so a moved,
 * resized or padded field shows up at its offset. The others check which fields SetSlotDefaults
 * and CopySettingsFields may touch: settings are replaced, while the state of the link, such as
 * the port and the found flag, has to survive unless a reset is asked for. The last test fixes the
 * protocol constants.
 */
#include "model/ReceiverSlot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The record written by hand, byte by byte at the documented offsets, read
// through the struct field by field.
TEST(ReceiverSlot, LayoutMatchesAHandWrittenImage) {
    // Nearly every field gets a value of its own, so two fields that changed places would not pass
    // unnoticed.
    std::uint8_t image[300] = {};
    image[0] = 1; // Found
    image[1] = 3; // RxText length
    image[2] = 'a';
    image[3] = 'b';
    image[4] = 'c';
    image[256] = 'z'; // last byte of RxText
    // Offsets 257 to 268 get 0x10 to 0x1B, in the order of the fields.
    for (int i = 0; i < 12; ++i)
        image[257 + i] = static_cast<std::uint8_t>(0x10 + i); // OptionByte1 .. RingCount
    image[269] = 0xA1;
    image[270] = 0xA2;
    image[271] = 0xA3; // Spare
    image[272] = 0x34;
    image[273] = 0x12; // PortIndex 0x1234, little-endian
    // Offsets 274 to 293 get 74 to 93, which the flags loop below expects as 74 + i.
    for (int i = 274; i <= 293; ++i)
        image[i] = static_cast<std::uint8_t>(i - 200); // the flags and option-4 fields
    image[294] = 0x78;
    image[295] = 0x56;
    image[296] = 0x34;
    image[297] = 0x12; // Port
    image[298] = 1;    // Sending
    image[299] = 48;   // SlotNumber

    TReceiverSlot s;
    // The sizes add up without padding: 1 + 256 + 12 + 3 + 2 + 20 + 4 + 1 + 1 = 300. A padding
    // byte would stop the build here, before memcpy could leave part of the record unset.
    static_assert(sizeof s == sizeof image);
    std::memcpy(&s, image, sizeof image);

    EXPECT_EQ(s.Found, 1);
    // The length byte decides: the 'z' at offset 256 lies past the three characters and is not
    // part of the text.
    EXPECT_EQ(s.RxText.str(), "abc");
    EXPECT_EQ(s.OptionByte1, 0x10);
    EXPECT_EQ(s.OptionByte2, 0x11);
    EXPECT_EQ(s.OptionByte3, 0x12);
    EXPECT_EQ(s.OptionByte4, 0x13);
    EXPECT_EQ(s.ReceiverNo, 0x14);
    EXPECT_EQ(s.Line1No, 0x15);
    EXPECT_EQ(s.Line2No, 0x16);
    EXPECT_EQ(s.AckDelayValue, 0x17);
    EXPECT_EQ(s.StartHandshake, 0x18);
    EXPECT_EQ(s.ListenInCode, 0x19);
    EXPECT_EQ(s.FirmwareVersion, 0x1A);
    EXPECT_EQ(s.RingCount, 0x1B);
    EXPECT_EQ(s.Spare[0], 0xA1);
    EXPECT_EQ(s.Spare[2], 0xA3);
    EXPECT_EQ(static_cast<std::uint32_t>(s.PortIndex), 0x1234u);
    // Listed in offset order from 274, so the index gives the offset. A flag added to or moved in
    // the record has to change here too.
    const std::uint8_t flags[] = {
        s.Heartbeat,         s.ClearZero,   s.SendYear,        s.CompressExtended, s.Buzzer,
        s.SendDateTime,      s.Option1Bit1, s.CallerIdPrinter, s.CallerIdPc,       s.CallerIdAll,
        s.CallerIdPcSurGard, s.WaitOffHook, s.SescoaSS,        s.ThreeByTwo,       s.Option2Bit2,
        s.SurGard,           s.Option4Bit7, s.Option4Bit6,     s.Option4Digit,     s.Option4Bit5};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(flags[i], 74 + i) << "flag at offset " << 274 + i;
    EXPECT_EQ(static_cast<std::uint32_t>(s.Port), 0x12345678u);
    EXPECT_EQ(s.Sending, 1);
    EXPECT_EQ(s.SlotNumber, 48);

    // And back: writing through the fields gives the bytes at those offsets.
    TReceiverSlot t{};
    // The rest of the record is zero, so b[273] also shows that 99 fills just the low byte of
    // PortIndex.
    t.PortIndex = 99;
    t.Port = 0x01020304;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&t);
    EXPECT_EQ(b[272], 99);
    EXPECT_EQ(b[273], 0);
    EXPECT_EQ(b[294], 0x04);
    EXPECT_EQ(b[297], 0x01);
}

TEST(SlotTable, NumberedOneTo48AndZeroFilled) {
    // No preset is applied: the table must be zero from its constructor. ASSERT stops at the first
    // wrong byte instead of reporting up to 14400 of them.
    TSlotTable t;
    for (std::size_t i = 0; i < TSlotTable::ImageSize; ++i)
        ASSERT_EQ(t.image()[i], 0);
    t[1].SlotNumber = 1;
    t[48].SlotNumber = 48;
    EXPECT_EQ(t.image()[299], 1);
    // Indexing starts at 1, so slot 48 begins at 47 * 300 = 14100 and its SlotNumber is byte
    // 14399, the last of the image.
    EXPECT_EQ(t.image()[47 * 300 + 299], 48);
}

// The preset fields gathered for one memcmp. That works because the members are all single bytes
// and leave no padding; a wider member could bring in bytes of no fixed value.
struct Settings {
    std::uint8_t rx, l1, l2, hb, cz, sy, ce, bz, sdt, cpc, cpr, call, sg, hs, ack, li, rings;
};

// Filled by position, so the order must be that of Settings, not of the record: CallerIdPc comes
// before CallerIdPrinter here. Two swapped entries would still compile.
Settings settingsOf(const TReceiverSlot& s) {
    return {s.ReceiverNo,      s.Line1No,          s.Line2No, s.Heartbeat,      s.ClearZero,
            s.SendYear,        s.CompressExtended, s.Buzzer,  s.SendDateTime,   s.CallerIdPc,
            s.CallerIdPrinter, s.CallerIdAll,      s.SurGard, s.StartHandshake, s.AckDelayValue,
            s.ListenInCode,    s.RingCount};
}

TEST(SetSlotDefaults, FactoryAndSecondPreset) {
    TSlotTable t;
    TReceiverSlot& s = t[5];
    // The second argument chooses the preset, false for factory; the third asks for the link state
    // to be reset as well, which is what gives PortIndex 99.
    SetSlotDefaults(s, false, true);
    s.SlotNumber = 5;
    const Settings factory = settingsOf(s);
    const Settings wantFactory{'1', '1', '2', 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1};
    EXPECT_EQ(std::memcmp(&factory, &wantFactory, sizeof factory), 0);
    EXPECT_EQ(s.Found, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(s.PortIndex), 99u);
    EXPECT_TRUE(s.RxText.empty());
    EXPECT_EQ(s.FirmwareVersion, 0);
    // The OR is 0 only if each of the five flags is 0.
    EXPECT_EQ(s.WaitOffHook | s.SescoaSS | s.ThreeByTwo | s.Option1Bit1 | s.Option2Bit2, 0);

    // A found slot with a buffer and a version: presets leave the link state alone.
    s.Found = 1;
    s.PortIndex = 2;
    s.Port = 3;
    s.RxText = TShortString("left");
    s.FirmwareVersion = 0x25;
    s.Sending = 1;
    SetSlotDefaults(s, true, false);
    const Settings second = settingsOf(s);
    // Differs from the factory preset in six places: SendYear, CompressExtended, CallerIdPc and
    // SurGard go to 1, StartHandshake to 3 and AckDelayValue to 4.
    const Settings wantSecond{'1', '1', '2', 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 3, 4, 0, 1};
    EXPECT_EQ(std::memcmp(&second, &wantSecond, sizeof second), 0);
    EXPECT_EQ(s.Found, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(s.PortIndex), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(s.Port), 3u);
    EXPECT_EQ(s.RxText.str(), "left");
    EXPECT_EQ(s.FirmwareVersion, 0x25);
    EXPECT_EQ(s.SlotNumber, 5);
    // The exception to the rule above: Sending was 1 and is cleared even though no link reset was
    // asked for.
    EXPECT_EQ(s.Sending, 0);

    // Going back must write the zeros too: SendYear and SurGard, for instance, are still 1 from
    // the second preset.
    SetSlotDefaults(s, false, false);
    const Settings again = settingsOf(s);
    EXPECT_EQ(std::memcmp(&again, &wantFactory, sizeof again), 0);
}

// The two slots hold different values in each field checked below, so a field copied by mistake,
// or left out, changes a result.
TEST(CopySettingsFields, KeepsTheLinkState) {
    TReceiverSlot live{}, stored{};
    live.Found = 1;
    live.RxText = TShortString("x");
    live.PortIndex = 1;
    live.Port = 4;
    live.Sending = 0;
    live.SlotNumber = 4;
    live.FirmwareVersion = 0x11;
    stored.Found = 0;
    stored.PortIndex = 99;
    stored.Port = 77;
    stored.SlotNumber = 9;
    stored.ReceiverNo = 'C';
    stored.FirmwareVersion = 0x22;
    stored.Option4Digit = '7';
    stored.Sending = 1;
    stored.RxText = TShortString("old");
    CopySettingsFields(live, stored);
    EXPECT_EQ(live.ReceiverNo, 'C');
    // The version travels with the settings here, whereas SetSlotDefaults leaves it alone unless
    // the link is reset.
    EXPECT_EQ(live.FirmwareVersion, 0x22);
    EXPECT_EQ(live.Option4Digit, '7');
    EXPECT_EQ(live.Found, 1);
    EXPECT_EQ(live.RxText.str(), "x");
    EXPECT_EQ(static_cast<std::uint32_t>(live.PortIndex), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(live.Port), 4u);
    EXPECT_EQ(live.Sending, 0);
    EXPECT_EQ(live.SlotNumber, 4);
}

// The multi-byte fields are written little-endian into their own bytes and
// no further: the bytes on either side keep what they held.
TEST(ReceiverSlot, NumbersWriteOnlyTheirOwnBytes) {
    TReceiverSlot s;
    // 0xCC occurs in neither number, so a neighbour that was overwritten can be told from one left
    // alone. The cast to void* marks the raw fill of a class object as intended.
    std::memset(static_cast<void*>(&s), 0xCC, sizeof s);
    s.PortIndex = 0x1234;
    s.Port = 0x89ABCDEFu;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&s);
    // PortIndex at 272 and 273, Port at 294 to 297, from the low byte up.
    const struct {
        // Offsets 271, 274, 293 and 298 are the neighbours and must still hold 0xCC; the other six
        // belong to the two numbers.
        int offset;
        std::uint8_t want;
    } bytes[] = {
        {271, 0xCC}, {272, 0x34}, {273, 0x12}, {274, 0xCC}, {293, 0xCC},
        {294, 0xEF}, {295, 0xCD}, {296, 0xAB}, {297, 0x89}, {298, 0xCC},
    };
    for (const auto& x : bytes)
        EXPECT_EQ(b[x.offset], x.want) << "byte " << x.offset;
    EXPECT_EQ(static_cast<std::uint32_t>(s.PortIndex), 0x1234u);
    EXPECT_EQ(static_cast<std::uint32_t>(s.Port), 0x89ABCDEFu);
}

// The bytes the receivers speak and the counts of the bank, as the protocol
// and the make-up give them.
TEST(ReceiverSlot, TheWireBytesAndCounts) {
    const struct {
        const char* name;
        // Held as int so that constants of different types fit one table and print as numbers.
        // ReportMarker and Ack share the value 0x06; the state of the slot decides which is meant.
        int value, want;
    } table[] = {
        {"ParameterRequest", ParameterRequest, 0xF6},
        {"SettingsWrite", SettingsWrite, 0xF7},
        {"ReceiverReset", ReceiverReset, 0xF9},
        {"LoaderEntry", LoaderEntry, 0xAA},
        {"ReportMarker", ReportMarker, 0x06},
        {"MessageSeparator", MessageSeparator, 0xFE},
        {"LoaderReady", LoaderReady, 'U'},
        {"Ack", Ack, 0x06},
        {"Nak", Nak, 0x15},
        {"NakLimit", NakLimit, 5},
        {"SlotCount", SlotCount, 48},
        {"PortCount", PortCount, 16},
        {"NotListed", NotListed, 99},
    };
    for (const auto& t : table)
        EXPECT_EQ(t.value, t.want) << t.name;
}

} // namespace
