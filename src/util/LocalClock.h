#pragma once
// The local clock as the settings message reads it: the date and the time,
// each from a reading of its own. Tests replace the source with a fixed clock.

#include <cstdint>
#include <functional>

// Plain values: a reading fills every field (declare them with {} for zeros).
struct ClockDate {
    std::uint16_t Year;      // four digits
    std::uint16_t Month;     // 1 to 12
    std::uint16_t Day;       // 1 to 31
    std::uint16_t DayOfWeek; // 0 Sunday to 6 Saturday
};

struct ClockTime {
    std::uint16_t Hour;
    std::uint16_t Minute;
    std::uint16_t Second;
    std::uint16_t Millisecond;
};

struct ClockReading {
    ClockDate Date;
    ClockTime Time;
};

void ReadLocalDate(ClockDate& date);
void ReadLocalTime(ClockTime& time);

// Replaces the clock; an empty function restores the system's local clock.
void SetLocalClockSource(std::function<ClockReading()> source);
