/*
 * Fills a slot's RxText with its settings in a fixed order: seven packed-decimal clock bytes, a
 * separator, four option bytes, then single setting bytes with zeros between them. The slot is
 * both input and output, since some caller ID and heartbeat flags are rewritten before the option
 * bytes are packed from them. Those bytes are stored in the slot as well as appended, so the flag
 * changes must stay ahead of the packing.
 */
#include "model/SettingsMessage.h"

#include "util/HexText.h"
#include "util/LocalClock.h"

#include <string>

namespace {

// The packed decimal byte of n: its decimal text read as hexadecimal.
std::uint8_t packedDecimal(const TShortString& decimalText) {
    // For 59 the text "59" is read as 0x59, which is 89 as a plain number. The mask keeps the last
    // two digits.
    return static_cast<std::uint8_t>(HexTextToInt(decimalText) & 0xFF);
}

std::uint8_t packedDecimal(unsigned n) {
    return packedDecimal(TShortString(std::to_string(n)));
}

} // namespace

void BuildSettingsMessage(TReceiverSlot& slot, std::int8_t& pendingCount) {
    ClockDate date{};
    ClockTime time{};
    ReadLocalDate(date);
    ReadLocalTime(time);

    // A reference, so the message is built in place and the slot's former text is lost.
    TShortString& msg = slot.RxText;
    msg.clear();
    msg.append(packedDecimal(time.Second));
    msg.append(packedDecimal(time.Minute));
    msg.append(packedDecimal(time.Hour));
    msg.append(packedDecimal(date.DayOfWeek));
    msg.append(packedDecimal(date.Day));
    msg.append(packedDecimal(date.Month));
    TShortString year(std::to_string(date.Year));
    // Only the last two digits of the year are sent: 2031 leaves "31", which packs to 0x31.
    year.eraseFront(2);
    msg.append(packedDecimal(year));
    msg.append(MessageSeparator);

    // The work bytes are rebuilt below; the Sur-Gard caller ID bit starts off.
    slot.CallerIdPcSurGard = 0;

    // Under Sur-Gard, caller ID to PC goes out as bits 5 and 4 of option byte 2.
    if (slot.SurGard) {
        // CallerIdAll is overwritten whatever it held. With CallerIdPc set, option byte 2 gets
        // 0x20 and 0x10 instead of 0x40.
        slot.CallerIdAll = 0;
        if (slot.CallerIdPc) {
            slot.CallerIdPc = 0;
            slot.CallerIdAll = 1;
            slot.CallerIdPcSurGard = 1;
        }
    }
    // ADEMCO 685 has no heartbeat.
    if (!slot.SendDateTime && !slot.SurGard)
        slot.Heartbeat = 0;

    // One flag per bit: Heartbeat and SurGard alone give 0x81.
    std::uint8_t b1 = 0;
    if (slot.Heartbeat)
        b1 |= 0x80;
    if (slot.ClearZero)
        b1 |= 0x40;
    if (slot.SendYear)
        b1 |= 0x20;
    if (slot.CompressExtended)
        b1 |= 0x10;
    if (slot.Buzzer)
        b1 |= 0x08;
    if (slot.SendDateTime)
        b1 |= 0x04;
    if (slot.Option1Bit1)
        b1 |= 0x02;
    if (slot.SurGard)
        b1 |= 0x01;
    slot.OptionByte1 = b1;
    msg.append(b1);

    std::uint8_t b2 = 0;
    if (slot.CallerIdPrinter)
        b2 |= 0x80;
    if (slot.CallerIdPc)
        b2 |= 0x40;
    if (slot.CallerIdAll)
        b2 |= 0x20;
    if (slot.CallerIdPcSurGard)
        b2 |= 0x10;
    if (slot.SescoaSS)
        b2 |= 0x08;
    if (slot.Option2Bit2)
        b2 |= 0x04;
    if (slot.WaitOffHook)
        b2 |= 0x02;
    slot.OptionByte2 = b2;
    msg.append(b2);

    slot.OptionByte3 = slot.ThreeByTwo ? 0x01 : 0x00;
    msg.append(slot.OptionByte3);

    // The digit needs only bits 0 to 3, so it never meets the flags in bits 7 to 5: '7' with
    // Option4Bit7 gives 0x87.
    std::uint8_t b4 = 0;
    // The digit's value: "1" to "9" add 1 to 9; "0" and any other byte add nothing.
    if (slot.Option4Digit >= '1' && slot.Option4Digit <= '9')
        b4 = static_cast<std::uint8_t>(slot.Option4Digit - '0');
    if (slot.Option4Bit7)
        b4 |= 0x80;
    if (slot.Option4Bit6)
        b4 |= 0x40;
    if (slot.Option4Bit5)
        b4 |= 0x20;
    slot.OptionByte4 = b4;
    msg.append(b4);

    msg.append(slot.ReceiverNo);
    msg.append(slot.Line1No);
    msg.append(slot.Line2No);
    msg.append(slot.AckDelayValue);
    msg.append(slot.StartHandshake);
    msg.append(slot.ListenInCode);
    // The constant zeros hold their places, so that the bytes after them keep their positions.
    msg.append(0x00);
    msg.append(slot.RingCount);
    msg.append(0x00);
    msg.append(0x00);
    msg.append(0x00);

    pendingCount = static_cast<std::int8_t>(pendingCount + 1);
}
