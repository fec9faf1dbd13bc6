#include "util/LocalClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

#ifdef _WIN32
// The C library's own names for these on Windows.
int setenv(const char* name, const char* value, int) {
    return ::_putenv_s(name, value);
}
int unsetenv(const char* name) {
    return ::_putenv_s(name, "");
}
void tzset() {
    ::_tzset();
}
#endif

// Runs the test's body in the zone given, and puts the process's zone back.
class ZoneForTheTest {
public:
    explicit ZoneForTheTest(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneForTheTest() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// The system's clock, as the settings message reads it, against the
// calendar reckoned here from the clock's count of time since 1970 (in UTC,
// where the local time is that count's own breakdown).
TEST(LocalClock, TheSystemsDateAndTime) {
    using namespace std::chrono;
    SetLocalClockSource({});
    ZoneForTheTest utc("UTC");
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto before = system_clock::now();
        ClockDate date{};
        ClockTime time{};
        ReadLocalDate(date);
        ReadLocalTime(time);
        const auto after = system_clock::now();
        if (floor<seconds>(before) != floor<seconds>(after))
            continue; // a second began meanwhile: read again
        const sys_days day = floor<days>(before);
        const year_month_day ymd{day};
        const hh_mm_ss<milliseconds> clock{floor<milliseconds>(before) - day};
        EXPECT_EQ(date.Year, static_cast<int>(ymd.year()));
        EXPECT_EQ(date.Month, static_cast<unsigned>(ymd.month()));
        EXPECT_EQ(date.Day, static_cast<unsigned>(ymd.day()));
        EXPECT_EQ(date.DayOfWeek, weekday{day}.c_encoding()) << "0 is Sunday";
        EXPECT_EQ(time.Hour, clock.hours().count());
        EXPECT_EQ(time.Minute, clock.minutes().count());
        EXPECT_EQ(time.Second, clock.seconds().count());
        const auto msBefore = clock.subseconds().count();
        const auto msAfter = (floor<milliseconds>(after) - floor<seconds>(after)).count();
        EXPECT_GE(time.Millisecond, msBefore);
        EXPECT_LE(time.Millisecond, msAfter);
        return;
    }
    FAIL() << "no reading within one second";
}

// A zone east of UTC moves the date and the hour with it.
TEST(LocalClock, TheLocalZoneCounts) {
    using namespace std::chrono;
    SetLocalClockSource({});
    ZoneForTheTest fixed("XYZ-14"); // fourteen hours east, no summer time
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto before = system_clock::now();
        ClockDate date{};
        ClockTime time{};
        ReadLocalDate(date);
        ReadLocalTime(time);
        const auto after = system_clock::now();
        if (floor<seconds>(before) != floor<seconds>(after))
            continue;
        const auto local = floor<seconds>(before) + hours(14);
        const sys_days day = floor<days>(local);
        const year_month_day ymd{day};
        const hh_mm_ss<seconds> clock{local - day};
        EXPECT_EQ(date.Year, static_cast<int>(ymd.year()));
        EXPECT_EQ(date.Month, static_cast<unsigned>(ymd.month()));
        EXPECT_EQ(date.Day, static_cast<unsigned>(ymd.day()));
        EXPECT_EQ(date.DayOfWeek, weekday{day}.c_encoding());
        EXPECT_EQ(time.Hour, clock.hours().count());
        EXPECT_EQ(time.Minute, clock.minutes().count());
        return;
    }
    FAIL() << "no reading within one second";
}

} // namespace
