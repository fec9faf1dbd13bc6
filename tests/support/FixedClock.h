#pragma once
// A fixed local clock for the settings message, restored when it goes.

#include "util/LocalClock.h"

class FixedClock {
public:
    FixedClock(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t dayOfWeek,
               std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
        ClockReading r;
        r.Date = {year, month, day, dayOfWeek};
        r.Time = {hour, minute, second, 0};
        SetLocalClockSource([r] { return r; });
    }
    ~FixedClock() { SetLocalClockSource({}); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};
