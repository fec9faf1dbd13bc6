/*
 * Fills a slot with preset values, or copies settings between slots while the target keeps its own
 * link state.
 */
#include "model/ReceiverSlot.h"

void SetSlotDefaults(TReceiverSlot& slot, bool secondPreset, bool fullReset) {
    if (fullReset) {
        slot.Found = 0;
        slot.PortIndex = NotListed;
    }
    // These are characters: '1' is stored as byte 0x31, not as the value 1.
    slot.ReceiverNo = '1';
    slot.Line1No = '1';
    slot.Line2No = '2';
    slot.Heartbeat = 1;
    slot.ClearZero = 0;
    slot.SendYear = 0;
    slot.CompressExtended = 0;
    slot.Buzzer = 0;
    slot.SendDateTime = 1;
    slot.Option1Bit1 = 0;
    slot.CallerIdPrinter = 0;
    slot.CallerIdPc = 0;
    slot.CallerIdAll = 0;
    slot.WaitOffHook = 0;
    slot.SescoaSS = 0;
    slot.Option2Bit2 = 0;
    slot.ThreeByTwo = 0;
    slot.SurGard = 0;
    slot.AckDelayValue = 1;
    slot.StartHandshake = 1;
    slot.ListenInCode = 0;
    slot.RingCount = 1;
    slot.Sending = 0;
    // Must follow the defaults, which it overrides: AckDelayValue goes from 1 to 4.
    if (secondPreset) {
        slot.CompressExtended = 1;
        slot.StartHandshake = 3;
        slot.SendYear = 1;
        slot.SurGard = 1;
        slot.AckDelayValue = 4;
        slot.CallerIdPc = 1;
    }
}

void CopySettingsFields(TReceiverSlot& to, const TReceiverSlot& from) {
    // Taken before the whole record is overwritten; a new field is copied unless it is put back
    // below.
    const TReceiverSlot keep = to;
    to = from;
    to.Found = keep.Found;
    to.RxText = keep.RxText;
    to.PortIndex = keep.PortIndex;
    to.Port = keep.Port;
    to.Sending = keep.Sending;
    to.SlotNumber = keep.SlotNumber;
}
