/*
 * Unpacks a report from the front of a slot's RxText into its fields; each read but the last
 * removes its byte, so the reads must keep the message's order.
 */
#include "model/ReportDecoder.h"

void DecodeReport(TReceiverSlot& slot) {
    TShortString& rx = slot.RxText;

    slot.OptionByte1 = rx.takeFront();
    const std::uint8_t b1 = slot.OptionByte1;
    // Heartbeat and SendDateTime follow their bits both ways; the other flags are only set here,
    // so one already 1 stays 1 when its bit is clear.
    slot.Heartbeat = (b1 & 0x80) ? 1 : 0;
    if (b1 & 0x40)
        slot.ClearZero = 1;
    if (b1 & 0x20)
        slot.SendYear = 1;
    if (b1 & 0x10)
        slot.CompressExtended = 1;
    if (b1 & 0x08)
        slot.Buzzer = 1;
    slot.SendDateTime = (b1 & 0x04) ? 1 : 0;
    if (b1 & 0x02)
        slot.Option1Bit1 = 1;
    if (b1 & 0x01)
        slot.SurGard = 1;

    slot.OptionByte2 = rx.takeFront();
    const std::uint8_t b2 = slot.OptionByte2;
    if (b2 & 0x80)
        slot.CallerIdPrinter = 1;
    if (b2 & 0x40)
        slot.CallerIdPc = 1;
    if (b2 & 0x20)
        slot.CallerIdAll = 1;
    // One bit turns on two flags: 0x10 sets the same pair as 0x60.
    if (b2 & 0x10) {
        slot.CallerIdAll = 1;
        slot.CallerIdPc = 1;
    }
    if (b2 & 0x08)
        slot.SescoaSS = 1;
    if (b2 & 0x04)
        slot.Option2Bit2 = 1;
    if (b2 & 0x02)
        slot.WaitOffHook = 1;

    slot.OptionByte3 = rx.takeFront();
    if (slot.OptionByte3 & 0x01)
        slot.ThreeByTwo = 1;

    // Still removed, or ReceiverNo would take this byte and the later fields would shift.
    rx.eraseFront(); // body byte 4 is not used

    slot.ReceiverNo = rx.takeFront();
    slot.Line1No = rx.takeFront();
    slot.Line2No = rx.takeFront();
    slot.AckDelayValue = rx.takeFront();
    slot.StartHandshake = rx.takeFront();
    slot.ListenInCode = rx.takeFront();
    slot.FirmwareVersion = rx.takeFront();
    slot.RingCount = rx.front();
}
