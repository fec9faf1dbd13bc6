#pragma once
// Local clocks for the settings message, the system's restored when they go.

#include "util/LocalClock.h"

#include <functional>
#include <utility>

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

// Wednesday 6 March 2024, 09:05 and as many seconds as there have been
// readings, this one included (1, 2, ...), so that a message shows which
// readings it was built from. onRead, if given, runs first at every reading.
class CountingClock {
public:
    explicit CountingClock(std::function<void()> onRead = {}) : onRead_(std::move(onRead)) {
        SetLocalClockSource([this] {
            if (onRead_)
                onRead_();
            ClockReading r;
            r.Date = {2024, 3, 6, 3};
            r.Time = {9, 5, static_cast<std::uint16_t>(++readings_), 0};
            return r;
        });
    }
    ~CountingClock() { SetLocalClockSource({}); }
    CountingClock(const CountingClock&) = delete;
    CountingClock& operator=(const CountingClock&) = delete;
    int Readings() const { return readings_; }

private:
    std::function<void()> onRead_;
    int readings_ = 0;
};
