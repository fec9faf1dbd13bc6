/*
 * Gives the local date and time from a replaceable source: both readers go through reading(),
 * which calls the function that was set or, while none is set, reads the system clock.
 */
#include "util/LocalClock.h"

#include <chrono>
#include <ctime>

namespace {

std::function<ClockReading()>& clockSource() {
    // Built on first use, so it exists even when a static initialiser elsewhere sets the clock.
    static std::function<ClockReading()> source;
    return source;
}

ClockReading systemReading() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    ClockReading r;
    // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    r.Date = {static_cast<std::uint16_t>(tm.tm_year + 1900),
              static_cast<std::uint16_t>(tm.tm_mon + 1), static_cast<std::uint16_t>(tm.tm_mday),
              static_cast<std::uint16_t>(tm.tm_wday)};
    r.Time = {static_cast<std::uint16_t>(tm.tm_hour), static_cast<std::uint16_t>(tm.tm_min),
              static_cast<std::uint16_t>(tm.tm_sec), static_cast<std::uint16_t>(ms)};
    return r;
}

ClockReading reading() {
    return clockSource() ? clockSource()() : systemReading();
}

} // namespace

void ReadLocalDate(ClockDate& date) {
    date = reading().Date;
}
void ReadLocalTime(ClockTime& time) {
    time = reading().Time;
}
void SetLocalClockSource(std::function<ClockReading()> source) {
    clockSource() = std::move(source);
}
