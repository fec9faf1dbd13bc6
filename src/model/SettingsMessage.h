#pragma once
#include "model/ReceiverSlot.h"

#include <cstdint>

// Builds the 23-byte settings message of a slot into its RxText, with the
// local date and time, and adds 1 to pendingCount (the window's count of
// messages still being sent).
void BuildSettingsMessage(TReceiverSlot& slot, std::int8_t& pendingCount);
