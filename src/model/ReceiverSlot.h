#pragma once
// The 300-byte record of one receiver: its settings as received, edited or
// preset, and the state of the link to it. The record is also the unit of the
// settings file, so every field keeps its offset and width.

#include "util/ShortString.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// An unsigned little-endian number of N bytes kept as bytes, so that the
// record's image is the same on every host.
template <std::size_t N> struct TLittleEndian {
    std::uint8_t bytes[N];

    operator std::uint32_t() const {
        std::uint32_t v = 0;
        for (std::size_t i = N; i-- > 0;)
            v = (v << 8) | bytes[i];
        return v;
    }
    TLittleEndian& operator=(std::uint32_t v) {
        for (std::size_t i = 0; i < N; ++i) {
            bytes[i] = static_cast<std::uint8_t>(v & 0xFF);
            v >>= 8;
        }
        return *this;
    }
};

struct TReceiverSlot {
    // Link state of this run.
    std::uint8_t Found;
    TShortString RxText;
    // Work bytes, rebuilt with each settings message.
    std::uint8_t OptionByte1;
    std::uint8_t OptionByte2;
    std::uint8_t OptionByte3;
    std::uint8_t OptionByte4;
    // Settings.
    std::uint8_t ReceiverNo;
    std::uint8_t Line1No;
    std::uint8_t Line2No;
    std::uint8_t AckDelayValue;
    std::uint8_t StartHandshake;
    std::uint8_t ListenInCode;
    std::uint8_t FirmwareVersion;
    std::uint8_t RingCount;
    std::uint8_t Spare[3];
    TLittleEndian<2> PortIndex;
    std::uint8_t Heartbeat;
    std::uint8_t ClearZero;
    std::uint8_t SendYear;
    std::uint8_t CompressExtended;
    std::uint8_t Buzzer;
    std::uint8_t SendDateTime;
    std::uint8_t Option1Bit1;
    std::uint8_t CallerIdPrinter;
    std::uint8_t CallerIdPc;
    std::uint8_t CallerIdAll;
    std::uint8_t CallerIdPcSurGard;
    std::uint8_t WaitOffHook;
    std::uint8_t SescoaSS;
    std::uint8_t ThreeByTwo;
    std::uint8_t Option2Bit2;
    std::uint8_t SurGard;
    std::uint8_t Option4Bit7;
    std::uint8_t Option4Bit6;
    std::uint8_t Option4Digit;
    std::uint8_t Option4Bit5;
    // The COM number of the port the receiver was found on (0: none). The live
    // port object is kept beside the table, by slot number.
    TLittleEndian<4> Port;
    std::uint8_t Sending;
    std::uint8_t SlotNumber;
};

static_assert(std::is_trivially_copyable_v<TReceiverSlot>);
static_assert(std::is_standard_layout_v<TReceiverSlot>);
static_assert(sizeof(TReceiverSlot) == 300);
static_assert(offsetof(TReceiverSlot, Found) == 0);
static_assert(offsetof(TReceiverSlot, RxText) == 1);
static_assert(offsetof(TReceiverSlot, OptionByte1) == 257);
static_assert(offsetof(TReceiverSlot, OptionByte2) == 258);
static_assert(offsetof(TReceiverSlot, OptionByte3) == 259);
static_assert(offsetof(TReceiverSlot, OptionByte4) == 260);
static_assert(offsetof(TReceiverSlot, ReceiverNo) == 261);
static_assert(offsetof(TReceiverSlot, Line1No) == 262);
static_assert(offsetof(TReceiverSlot, Line2No) == 263);
static_assert(offsetof(TReceiverSlot, AckDelayValue) == 264);
static_assert(offsetof(TReceiverSlot, StartHandshake) == 265);
static_assert(offsetof(TReceiverSlot, ListenInCode) == 266);
static_assert(offsetof(TReceiverSlot, FirmwareVersion) == 267);
static_assert(offsetof(TReceiverSlot, RingCount) == 268);
static_assert(offsetof(TReceiverSlot, Spare) == 269);
static_assert(offsetof(TReceiverSlot, PortIndex) == 272);
static_assert(offsetof(TReceiverSlot, Heartbeat) == 274);
static_assert(offsetof(TReceiverSlot, ClearZero) == 275);
static_assert(offsetof(TReceiverSlot, SendYear) == 276);
static_assert(offsetof(TReceiverSlot, CompressExtended) == 277);
static_assert(offsetof(TReceiverSlot, Buzzer) == 278);
static_assert(offsetof(TReceiverSlot, SendDateTime) == 279);
static_assert(offsetof(TReceiverSlot, Option1Bit1) == 280);
static_assert(offsetof(TReceiverSlot, CallerIdPrinter) == 281);
static_assert(offsetof(TReceiverSlot, CallerIdPc) == 282);
static_assert(offsetof(TReceiverSlot, CallerIdAll) == 283);
static_assert(offsetof(TReceiverSlot, CallerIdPcSurGard) == 284);
static_assert(offsetof(TReceiverSlot, WaitOffHook) == 285);
static_assert(offsetof(TReceiverSlot, SescoaSS) == 286);
static_assert(offsetof(TReceiverSlot, ThreeByTwo) == 287);
static_assert(offsetof(TReceiverSlot, Option2Bit2) == 288);
static_assert(offsetof(TReceiverSlot, SurGard) == 289);
static_assert(offsetof(TReceiverSlot, Option4Bit7) == 290);
static_assert(offsetof(TReceiverSlot, Option4Bit6) == 291);
static_assert(offsetof(TReceiverSlot, Option4Digit) == 292);
static_assert(offsetof(TReceiverSlot, Option4Bit5) == 293);
static_assert(offsetof(TReceiverSlot, Port) == 294);
static_assert(offsetof(TReceiverSlot, Sending) == 298);
static_assert(offsetof(TReceiverSlot, SlotNumber) == 299);

// Wire bytes.
inline constexpr std::uint8_t ParameterRequest = 0xF6;
inline constexpr std::uint8_t SettingsWrite = 0xF7;
inline constexpr std::uint8_t ReceiverReset = 0xF9;
inline constexpr std::uint8_t LoaderEntry = 0xAA;
inline constexpr std::uint8_t ReportMarker = 0x06;
inline constexpr std::uint8_t MessageSeparator = 0xFE;
// The loader's side of a firmware update (at 115200 baud): the ready byte,
// then each image byte answered with Ack when its echo came back in time or
// Nak when it did not; NakLimit Naks in a row end the update.
inline constexpr std::uint8_t LoaderReady = 0x55; // "U"
inline constexpr std::uint8_t Ack = 0x06;
inline constexpr std::uint8_t Nak = 0x15;
inline constexpr int NakLimit = 5;

inline constexpr int SlotCount = 48;
inline constexpr int PortCount = 16;
inline constexpr std::uint16_t NotListed = 99;

// A table of 48 slots numbered 1 to 48, zero-filled at creation.
class TSlotTable {
public:
    TSlotTable() = default;

    // Slot n, 1 to 48; any other number raises std::out_of_range (no slot is
    // current before the first receiver is found).
    TReceiverSlot& operator[](int n) { return slots_.at(static_cast<std::size_t>(n - 1)); }
    const TReceiverSlot& operator[](int n) const {
        return slots_.at(static_cast<std::size_t>(n - 1));
    }

    // The file image: slot 1 first, 300 bytes each.
    static constexpr std::size_t ImageSize = SlotCount * sizeof(TReceiverSlot);
    std::uint8_t* image() { return reinterpret_cast<std::uint8_t*>(slots_.data()); }
    const std::uint8_t* image() const {
        return reinterpret_cast<const std::uint8_t*>(slots_.data());
    }

private:
    std::array<TReceiverSlot, SlotCount> slots_{}; // value-initialised: all bytes 0
};

static_assert(TSlotTable::ImageSize == 14400);

// Writes the default settings into a slot: the factory settings, or with
// secondPreset the second preset on top; fullReset also clears Found and
// unlists the slot.
void SetSlotDefaults(TReceiverSlot& slot, bool secondPreset, bool fullReset);

// Copies every field but the link-state fields (Found, RxText, PortIndex,
// Port, Sending, SlotNumber) from one slot to another: Undo and Restore Last
// Setup.
void CopySettingsFields(TReceiverSlot& to, const TReceiverSlot& from);
