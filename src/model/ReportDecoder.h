#pragma once
#include "model/ReceiverSlot.h"

// Decodes a parameter report body from the front of slot.RxText into the
// slot's settings. RxText must hold at least 15 body bytes; exactly eleven are
// consumed, and RxText then begins with the ring count byte.
void DecodeReport(TReceiverSlot& slot);
