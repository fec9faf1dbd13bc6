// The settings file reader and writer, and the settings message, on any file.
//
// The input becomes the whole of Tovaldrin.cfg in a scratch data folder of
// this process (on /dev/shm when there is one, so each run costs no disk
// write). Reading must succeed exactly when the file has at least 14400
// bytes, and then give its first 14400 bytes. Writing a table of the input's
// bytes must succeed and read back the same, with no other file left in the
// folder. Each of the 48 records, whatever its bytes, must then give a
// 23-byte settings message: the packed date and time, 0xFE, the option bytes
// of the bit map below (with the Sur-Gard caller ID and the heartbeat
// rules), the record's receiver number, lines, ack delay, start handshake
// and listen-in code as they are, 0x00, the ring count and three 0x00. The
// clock reads the input's last 14 bytes, so odd dates are tried too.

#include "FuzzInput.h"

#include "model/DriveC.h"
#include "model/ReceiverSlot.h"
#include "model/SettingsFile.h"
#include "model/SettingsMessage.h"
#include "util/LocalClock.h"

#include <algorithm>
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

// The option bytes 1 to 4 of a record's message and the flags the rules
// leave in the slot, from the record as it was: written here apart from the
// encoder. A flag is on when it is not 0.
struct Options {
    std::uint8_t bytes[4];
    std::uint8_t heartbeat, callerIdPc, callerIdAll, callerIdPcSurGard;
};
Options expectedOptions(const TReceiverSlot& r) {
    Options o{};
    const bool surGard = r.SurGard != 0;
    // Under Sur-Gard, "for all events" alone is not sent, and caller ID to PC
    // goes out as the bits for all events and for the PC under Sur-Gard.
    bool pc = r.CallerIdPc != 0, all = r.CallerIdAll != 0, pcSurGard = false;
    if (surGard) {
        all = false;
        if (pc) {
            pc = false;
            all = true;
            pcSurGard = true;
        }
    }
    // ADEMCO 685 (neither date and time nor Sur-Gard) has no heartbeat.
    const bool heartbeat = r.Heartbeat != 0 && (r.SendDateTime != 0 || surGard);
    const struct {
        bool on;
        int byte;
        std::uint8_t bit;
    } map[] = {
        {heartbeat, 0, 0x80},
        {r.ClearZero != 0, 0, 0x40},
        {r.SendYear != 0, 0, 0x20},
        {r.CompressExtended != 0, 0, 0x10},
        {r.Buzzer != 0, 0, 0x08},
        {r.SendDateTime != 0, 0, 0x04},
        {r.Option1Bit1 != 0, 0, 0x02},
        {surGard, 0, 0x01},
        {r.CallerIdPrinter != 0, 1, 0x80},
        {pc, 1, 0x40},
        {all, 1, 0x20},
        {pcSurGard, 1, 0x10},
        {r.SescoaSS != 0, 1, 0x08},
        {r.Option2Bit2 != 0, 1, 0x04},
        {r.WaitOffHook != 0, 1, 0x02},
        {r.ThreeByTwo != 0, 2, 0x01},
        {r.Option4Bit7 != 0, 3, 0x80},
        {r.Option4Bit6 != 0, 3, 0x40},
        {r.Option4Bit5 != 0, 3, 0x20},
    };
    for (const auto& m : map)
        if (m.on)
            o.bytes[m.byte] = static_cast<std::uint8_t>(o.bytes[m.byte] | m.bit);
    if (r.Option4Digit >= '0' && r.Option4Digit <= '9')
        o.bytes[3] = static_cast<std::uint8_t>(o.bytes[3] + (r.Option4Digit - '0'));
    o.heartbeat = heartbeat ? r.Heartbeat : 0;
    o.callerIdPc = surGard ? 0 : r.CallerIdPc;
    o.callerIdAll = surGard ? (pcSurGard ? 1 : 0) : r.CallerIdAll;
    o.callerIdPcSurGard = pcSurGard ? 1 : 0;
    return o;
}

// What the scratch drive C: holds besides the settings file.
int otherFiles() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(SettingsFilePath().parent_path(), ec))
        n += e.path().filename() != SettingsFileName;
    return n;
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

    // The writer: a table of the input's bytes (zeros where it ends) goes to
    // the file and reads back the same.
    {
        TSlotTable table;
        std::memcpy(table.image(), data, std::min(size, FileSize));
        const TSettingsWriteResult w = WriteSettingsFile(table);
        FUZZ_CHECK(w.Written, "not written: %s", w.Error.c_str());
        FUZZ_CHECK(fs::file_size(SettingsFilePath()) == FileSize, "written %ju bytes",
                   static_cast<std::uintmax_t>(fs::file_size(SettingsFilePath())));
        FUZZ_CHECK(otherFiles() == 0, "%d other files left in drive C:", otherFiles());
        TSlotTable back;
        FUZZ_CHECK(ReadSettingsFile(back), "what was written cannot be read");
        FUZZ_CHECK(std::memcmp(back.image(), table.image(), FileSize) == 0,
                   "read back other bytes than were written");
    }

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
        const Options want = expectedOptions(record);
        for (int i = 0; i < 4; ++i)
            FUZZ_CHECK(m[8 + i] == want.bytes[i], "record %d: option byte %d is %02X, want %02X", n,
                       i + 1, m[8 + i], want.bytes[i]);
        FUZZ_CHECK(slot.Heartbeat == want.heartbeat && slot.CallerIdPc == want.callerIdPc &&
                       slot.CallerIdAll == want.callerIdAll &&
                       slot.CallerIdPcSurGard == want.callerIdPcSurGard,
                   "record %d: the rules left heartbeat %d, PC %d, all %d, Sur-Gard PC %d", n,
                   slot.Heartbeat, slot.CallerIdPc, slot.CallerIdAll, slot.CallerIdPcSurGard);
        FUZZ_CHECK(pending == n, "record %d: pending count %d", n, pending);
    }
    return 0;
}
