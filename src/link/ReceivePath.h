#pragma once
// What a chunk of received bytes does to its port's slot, without the port
// or the window: discovery (collect, frame, decode), sending (one message
// byte per chunk that acknowledges) and the firmware update's echo test.
// Plain C++, so that the decisions can be tested and fuzzed on their own.

#include "model/ReceiverSlot.h"

#include <cstddef>
#include <cstdint>

enum class TRxAction {
    None,         // collected or dropped
    TakeUp,       // a report was decoded and Found set: take the receiver up
    SendByte,     // write Byte; the message goes on
    SendLastByte, // write Byte; it was the message's last (Sending cleared)
    EchoMatched,  // the firmware update's expected bytes arrived
};

struct TRxResult {
    TRxAction Action = TRxAction::None;
    std::uint8_t Byte = 0;
};

// The firmware update's side of the receive path.
struct TEchoWatch {
    bool FirmwareMode = false;
    int UpdatingSlot = 0; // the slot number being updated
    const TShortString* ExpectedEcho = nullptr;
};

// A report is accepted when at least this many bytes follow its marker.
inline constexpr std::size_t ReportBodyLength = 15;

// Whether a chunk received on slotNumber's port is the echo that watch waits
// for: the update owns the receive path, the chunk came from the port being
// updated and holds the expected bytes (not empty) at any place.
bool HoldsEcho(const TEchoWatch& watch, int slotNumber, const std::uint8_t* chunk, std::size_t n);

TRxResult HandleChunk(TReceiverSlot& slot, const std::uint8_t* chunk, std::size_t n,
                      const TEchoWatch& watch);
