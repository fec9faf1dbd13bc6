// The settings file reader and the settings message on any file.
//
// The input becomes the whole of Tovaldrin.cfg in a scratch data folder (on
// /dev/shm when there is one, so each run costs no disk write). Reading must
// succeed exactly when the file has at least 14400 bytes, and then give its
// first 14400 bytes. Each of the 48 records, whatever its bytes, must then
// give a 23-byte settings message: the packed date and time, 0xFE, the option
// bytes, the record's receiver number, lines, ack delay, start handshake and
// listen-in code as they are, 0x00, the ring count and three 0x00. The clock
// reads the input's last 14 bytes, so odd dates are tried too.

#include "FuzzInput.h"

#include "model/DriveC.h"
#include "model/ReceiverSlot.h"
#include "model/SettingsFile.h"
#include "model/SettingsMessage.h"
#include "util/LocalClock.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FileSize = 14400;

ClockReading theClock;

// Chooses a scratch XDG_DATA_HOME of this process; removed at exit.
fs::path scratchHome;
void removeScratch() {
    std::error_code ec;
    fs::remove_all(scratchHome, ec);
}

// The packed decimal byte of a number: its last two decimal digits as the
// high and low nibble (the digits before them drop out of the low byte).
std::uint8_t packed(const std::string& digits) {
    std::uint8_t v = 0;
    const std::size_t from = digits.size() > 2 ? digits.size() - 2 : 0;
    for (std::size_t i = from; i < digits.size(); ++i)
        v = static_cast<std::uint8_t>(v * 16 + (digits[i] - '0'));
    return v;
}
std::uint8_t packed(unsigned n) {
    return packed(std::to_string(n));
}
// The year goes without its first two digits: 2024 as 0x24, 987 as 0x07.
std::uint8_t packedYear(unsigned year) {
    const std::string digits = std::to_string(year);
    return packed(digits.size() > 2 ? digits.substr(2) : std::string());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "tovaldrin-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    scratchHome = tmpl;
    ::setenv("XDG_DATA_HOME", scratchHome.c_str(), 1);
    std::atexit(removeScratch);
    SetLocalClockSource([] { return theClock; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::FILE* f = std::fopen(SettingsFilePath().c_str(), "wb");
        FUZZ_CHECK(f != nullptr, "cannot write the scratch file");
        FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size, "short write");
        std::fclose(f);
    }

    theClock = ClockReading{{2024, 3, 6, 3}, {9, 5, 7, 0}};
    if (size >= 14) {
        FuzzInput tail(data + size - 14, 14);
        theClock.Date.Year = tail.u16();
        theClock.Date.Month = tail.u16();
        theClock.Date.Day = tail.u16();
        theClock.Date.DayOfWeek = tail.u16();
        theClock.Time.Hour = tail.u16();
        theClock.Time.Minute = tail.u16();
        theClock.Time.Second = tail.u16();
    }

    TSlotTable saved;
    const bool read = ReadSettingsFile(saved);
    FUZZ_CHECK(read == (size >= FileSize), "read %d for %zu bytes", read ? 1 : 0, size);
    if (read)
        FUZZ_CHECK(std::memcmp(saved.image(), data, FileSize) == 0, "read other bytes");

    // Even a table that was not read in full is a table of records; building
    // messages from it must be safe.
    std::int8_t pending = 0;
    for (int n = 1; n <= SlotCount; ++n) {
        const TReceiverSlot record = saved[n];
        TReceiverSlot slot = record;
        BuildSettingsMessage(slot, pending);
        const TShortString& m = slot.RxText;
        FUZZ_CHECK(m.length() == 23, "record %d: %zu bytes", n, m.length());
        const std::uint8_t clockBytes[7] = {
            packed(theClock.Time.Second),  packed(theClock.Time.Minute),
            packed(theClock.Time.Hour),    packed(theClock.Date.DayOfWeek),
            packed(theClock.Date.Day),     packed(theClock.Date.Month),
            packedYear(theClock.Date.Year)};
        for (int i = 0; i < 7; ++i)
            FUZZ_CHECK(m[i] == clockBytes[i], "record %d: byte %d is %02X, want %02X", n, i + 1,
                       m[i], clockBytes[i]);
        FUZZ_CHECK(m[7] == 0xFE, "record %d: byte 8 is %02X", n, m[7]);
        const std::uint8_t fields[6] = {record.ReceiverNo,     record.Line1No,
                                        record.Line2No,        record.AckDelayValue,
                                        record.StartHandshake, record.ListenInCode};
        for (int i = 0; i < 6; ++i)
            FUZZ_CHECK(m[12 + i] == fields[i], "record %d: byte %d is %02X, want %02X", n, 13 + i,
                       m[12 + i], fields[i]);
        FUZZ_CHECK(m[18] == 0x00, "record %d: byte 19 is %02X", n, m[18]);
        FUZZ_CHECK(m[19] == record.RingCount, "record %d: byte 20 is %02X, want %02X", n, m[19],
                   record.RingCount);
        for (int i = 20; i < 23; ++i)
            FUZZ_CHECK(m[i] == 0x00, "record %d: byte %d is %02X", n, i + 1, m[i]);
        FUZZ_CHECK(m[8] == slot.OptionByte1 && m[9] == slot.OptionByte2 &&
                       m[10] == slot.OptionByte3 && m[11] == slot.OptionByte4,
                   "record %d: option bytes differ from the record's work bytes", n);
        FUZZ_CHECK(pending == n, "record %d: pending count %d", n, pending);
    }
    return 0;
}
