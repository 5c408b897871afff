/*
 * Checks NoxTime, a count of seconds from 2001-01-01 00:00 UTC held as a double, against calendar
 * values worked out by the C library alone. Many tests are tables: utc() gives the expected time,
 * the module gives the actual one, and expectSameTime() compares them exactly, with NaN meaning
 * that there is no valid time. Zone and locale come from the environment, so they must be set
 * before a test calls the module. The fixture does that for UTC and C, while the NoxTimeLocal
 * tests set a Central European zone themselves. Lists built for a test are handed to Held, and
 * show() only serves the failure messages.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Values.h"
#include "type/NoxTime.h"
#include "type/list/NoxList_NoxTime.h"

using test_support::Held;
using test_support::ScopedEnvironment;
using test_support::take;

namespace {

// Inside this namespace the name hides the C library function nan(), so a plain nan in the tables
// below is this value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

/// Time tests run in UTC and the C locale, whatever the machine's settings, so they give the same results
/// everywhere. Tests that need another zone or locale set it themselves.
class NoxTimeTest : public testing::Test {
protected:
    // Both members are built before a test body runs and destroyed after it, anew for each test. A
    // ScopedEnvironment made inside a body is therefore nested: it takes effect later and ends
    // sooner than these two.
    ScopedEnvironment zone_{"TZ", "UTC"};
    ScopedEnvironment locale_{"LC_ALL", "C"};
};

/// The NoxTime of a UTC calendar date, computed without the module.
NoxTime utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
    // The empty braces zero the fields not set below, so tm_sec is 0 and the seconds come in only
    // through the final sum.
    struct tm calendar {};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    // timegm reads the fields as UTC whatever TZ says; mktime would shift the expected values in
    // the tests that set another zone. The seconds are added afterwards as a double because tm_sec
    // holds whole numbers only, so 12.25 keeps its quarter second. For 2001-01-01 the result is 0.
    return static_cast<double>(timegm(&calendar)) - NOX_TIME_REFERENCE_OFFSET + second;
}

/// The time printed as UTC, for readable failures.
std::string show(NoxTime time) {
    // NaN has to leave here, since converting it to time_t below is undefined.
    if (std::isnan(time)) return "NaN";
    // Rounding down rather than towards zero matters before 1970: half a second before the epoch
    // is -0.5, which floor turns into -1 (23:59:59 on 1969-12-31), while a plain cast would give 0
    // and show the next day.
    time_t seconds = static_cast<time_t>(std::floor(time + NOX_TIME_REFERENCE_OFFSET));
    struct tm calendar;
    char text[64];
    // gmtime_r returns null when the year does not fit its int field, and the raw number of
    // seconds is shown instead.
    if (!gmtime_r(&seconds, &calendar) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &calendar))
        return std::to_string(time);
    // The fraction is taken from the same floor as the seconds, so it is never negative: -0.5
    // shows as 2000-12-31 23:59:59 (+0.500000).
    return std::string(text) + " (+" + std::to_string(time - std::floor(time)) + ")";
}

// Compares without any tolerance, so a result that is off by a fraction of a second fails. NaN
// needs its own branch because it is unequal even to itself. When a real time is expected and NaN
// comes back, the plain comparison fails as it should.
void expectSameTime(NoxTime actual, NoxTime expected, const std::string &what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << ": got " << show(actual);
    else
        EXPECT_EQ(actual, expected) << what << ": got " << show(actual) << ", expected " << show(expected);
}

// Appends the times in the given order, duplicates and NaN included. The list is new and belongs
// to the caller; the tests here put it straight into a Held.
NoxList_NoxTime makeTimes(std::initializer_list<NoxTime> times) {
    return test_support::makeList(NoxListCreate_NoxTime, NoxListAppendValue_NoxTime, times);
}

// ---- Components and making times

TEST_F(NoxTimeTest, ComponentsOfTheReferenceDate) {
    NoxInteger year, dayOfYear, month, day, week, hour, minute;
    int32_t dayOfWeek;
    NoxReal second;
    // ASSERT rather than EXPECT: if the call fails, the variables above stay uninitialised and
    // must not be read.
    ASSERT_TRUE(NoxTime_getComponents(0, &year, &dayOfYear, &month, &day, &week, &dayOfWeek, &hour, &minute,
                                      &second));
    EXPECT_EQ(year, 2001);
    EXPECT_EQ(dayOfYear, 1);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(week, 1);
    EXPECT_EQ(dayOfWeek, 1);  // Monday
    EXPECT_EQ(hour, 0);
    EXPECT_EQ(minute, 0);
    EXPECT_EQ(second, 0);
    // Every output may be left out.
    EXPECT_TRUE(NoxTime_getComponents(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr));
}

// The week is the ISO week but the year is the calendar year, so the two can belong to different
// years: 2021-01-03 gives year 2021 with week 53. Days of the week run from Sunday as 0, so
// 2000-12-31 and 2021-01-03 are 0 and Thursday 2020-12-31 is 4.
TEST_F(NoxTimeTest, ComponentsTable) {
    struct Case {
        NoxTime time;
        NoxInteger year, dayOfYear, month, day, week;
        int32_t dayOfWeek;
        NoxInteger hour, minute;
        NoxReal second;
    };
    const Case cases[] = {
        // Half a second before the reference date belongs to the last second of 2000, a leap year.
        {-0.5, 2000, 366, 12, 31, 52, 0, 23, 59, 59.5},
        {utc(2019, 7, 1, 10, 0, 12.25), 2019, 182, 7, 1, 27, 1, 10, 0, 12.25},
        {utc(2020, 12, 31, 23, 59, 59), 2020, 366, 12, 31, 53, 4, 23, 59, 59},
        {utc(2021, 1, 3), 2021, 3, 1, 3, 53, 0, 0, 0, 0},  // ISO week 53 of 2020
        {utc(1970, 1, 1), 1970, 1, 1, 1, 1, 4, 0, 0, 0},
    };
    for (const Case &c : cases) {
        NoxInteger year, dayOfYear, month, day, week, hour, minute;
        int32_t dayOfWeek;
        NoxReal second;
        ASSERT_TRUE(NoxTime_getComponents(c.time, &year, &dayOfYear, &month, &day, &week, &dayOfWeek, &hour,
                                          &minute, &second))
            << show(c.time);
        EXPECT_EQ(year, c.year) << show(c.time);
        EXPECT_EQ(dayOfYear, c.dayOfYear) << show(c.time);
        EXPECT_EQ(month, c.month) << show(c.time);
        EXPECT_EQ(day, c.day) << show(c.time);
        EXPECT_EQ(week, c.week) << show(c.time);
        EXPECT_EQ(dayOfWeek, c.dayOfWeek) << show(c.time);
        EXPECT_EQ(hour, c.hour) << show(c.time);
        EXPECT_EQ(minute, c.minute) << show(c.time);
        // The seconds are what is left of a large double after the whole minutes are taken out, so
        // this one field is compared with room for a few units in the last place.
        EXPECT_DOUBLE_EQ(second, c.second) << show(c.time);
    }
}

TEST_F(NoxTimeTest, TimesWithoutACalendarForm) {
    // The finite values fail at different limits. 9.3e18 is just above the largest 64-bit integer,
    // about 9.22e18, so the seconds themselves do not fit. 1e17 seconds do fit, but they are about
    // 3.2 billion years, more than a 32-bit year field can hold.
    const double times[] = {nan,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300,
                            -1e300,
                            9.3e18,
                            1e17};
    for (double time : times) {
        // A value that no conversion would give by chance, so any write to the output before the
        // failure is noticed.
        NoxInteger year = 12345;
        EXPECT_FALSE(NoxTime_getComponents(time, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr))
            << time;
        EXPECT_EQ(year, 12345) << "outputs are left alone";
        EXPECT_EQ(take(NoxTime_getSummary(time)), "Unknown") << time;
        EXPECT_TRUE(std::isnan(NoxTime_round(time, NoxTimeUnit_Day, NoxTime_RoundNearest))) << time;
    }
}

TEST_F(NoxTimeTest, Summary) {
    struct Case {
        NoxTime time;
        const char *expected;
    };
    // The summary has hundredths of a second and pads the year to four digits. For -0.5 both the
    // second and the fraction must come from rounding down, giving 59.50 on the last day of 2000.
    const Case cases[] = {
        {0, "2001-01-01 00:00:00.00"},
        {utc(2019, 7, 1, 10, 5, 7.25), "2019-07-01 10:05:07.25"},
        {-0.5, "2000-12-31 23:59:59.50"},
        {utc(1, 1, 1), "0001-01-01 00:00:00.00"},
        {nan, "Unknown"},
    };
    for (const Case &c : cases) EXPECT_EQ(take(NoxTime_getSummary(c.time)), c.expected) << show(c.time);
}

TEST_F(NoxTimeTest, MakeNormalisesFields) {
    struct Case {
        NoxInteger year, month, day, hour, minute;
        double second;
        NoxTime expected;
    };
    // Fields outside their range carry into the next larger one, in both directions. Month 0 is
    // December of the year before, so counting on down to -11 gives January of that year: 2019
    // with month -11 is 2018-01-01. In the last row 90 seconds become one minute and 30 seconds.
    const Case cases[] = {
        {2001, 1, 1, 0, 0, 0, 0},
        {2019, 7, 1, 10, 0, 1.5, utc(2019, 7, 1, 10, 0, 1.5)},
        {2019, 13, 1, 0, 0, 0, utc(2020, 1, 1)},       // month 13: January of the next year
        {2019, 3, 0, 0, 0, 0, utc(2019, 2, 28)},       // day 0: last day of the previous month
        {2020, 3, 0, 0, 0, 0, utc(2020, 2, 29)},       // ... in a leap year
        {2019, 1, 32, 0, 0, 0, utc(2019, 2, 1)},       // day 32
        {2019, 7, 1, 10, 60, 0, utc(2019, 7, 1, 11)},  // minute 60
        {2019, 7, 1, 24, 0, 0, utc(2019, 7, 2)},
        {2019, 0, 1, 0, 0, 0, utc(2018, 12, 1)},
        {2019, -11, 1, 0, 0, 0, utc(2018, 1, 1)},
        {2019, 7, 1, 0, 0, 90, utc(2019, 7, 1, 0, 1, 30)},
    };
    for (const Case &c : cases)
        expectSameTime(NoxTime_make(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected,
                       std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    // NaN seconds make the whole time NaN, even though the date fields are valid.
    EXPECT_TRUE(std::isnan(NoxTime_make(2019, 7, 1, 0, 0, nan)));
}

TEST_F(NoxTimeTest, MakeBeyondThePlatformCalendarCountsDaysDirectly) {
    const NoxInteger far = 3000000000;  // beyond the platform's 32-bit year field
    // The Gregorian calendar repeats after 400 years, which are 400 * 365 + 97 = 146097 days.
    const double fourHundredYears = 146097.0 * 86400;
    // Around the year 3000000000 a time is near 9.5e16 seconds, where neighbouring doubles are 16
    // apart. The exact comparisons still hold because midnights are multiples of 86400, which is
    // itself divisible by 16. A time of day such as 00:00:01 could not be tested this way.
    EXPECT_EQ(NoxTime_make(far + 400, 1, 1, 0, 0, 0) - NoxTime_make(far, 1, 1, 0, 0, 0), fourHundredYears);
    // Month 14 carries into February of the next year, so both calls name the same day.
    EXPECT_EQ(NoxTime_make(far, 14, 1, 0, 0, 0) - NoxTime_make(far + 1, 2, 1, 0, 0, 0), 0);
    // Leap years by the Gregorian rule: 3000000000 is divisible by 400, 3000000100 by 100 only.
    EXPECT_EQ(NoxTime_make(far, 3, 0, 0, 0, 0) - NoxTime_make(far, 2, 28, 0, 0, 0), 86400);
    // Day 0 of March is the last day of February. In a leap year that is the 29th, 86400 seconds
    // after the 28th; here it is the 28th itself, hence 0.
    EXPECT_EQ(NoxTime_make(far + 100, 3, 0, 0, 0, 0) - NoxTime_make(far + 100, 2, 28, 0, 0, 0), 0);
    // Where the platform and the direct count meet, they agree.
    EXPECT_EQ(NoxTime_make(2019, 7, 1 + (NoxInteger{1} << 33), 0, 0, 0) - NoxTime_make(2019, 7, 1, 0, 0, 0),
              std::ldexp(86400.0, 33));
    // Extreme fields neither crash nor overflow.
    const NoxInteger extremes[] = {INT64_MIN, INT64_MAX, static_cast<NoxInteger>(INT32_MAX) + 1900, -1};
    // INT32_MAX + 1900 is the last year whose distance from 1900 still fits a 32-bit field, so it
    // sits right at the edge of what the platform calendar can take. Every value is paired with
    // every other, itself included.
    for (NoxInteger a : extremes)
        for (NoxInteger b : extremes) {
            // Only finiteness is checked, as such large times are no longer exact to the second.
            EXPECT_TRUE(std::isfinite(NoxTime_make(a, b, a, b, a, 0))) << a << " " << b;
            // An ordinary year with extreme months and days: the year alone does not show that the
            // platform calendar is out of reach.
            EXPECT_TRUE(std::isfinite(NoxTime_make(2019, a, b, 0, 0, 0))) << a << " " << b;
        }
}

TEST_F(NoxTimeTest, CurrentTimeIsNow) {
    // time() drops the fraction of the second and is read before the module's clock, so the two
    // may differ by a second or so even when both are right; the tolerance of 2 covers that.
    double posix = static_cast<double>(time(nullptr));
    EXPECT_NEAR(NoxTime_getCurrent() + NOX_TIME_REFERENCE_OFFSET, posix, 2);
}

// ---- Local time with daylight saving

TEST(NoxTimeLocal, DaylightSavingIsDecidedByTheZoneRules) {
    // Central European time, in the POSIX form that needs no zone database.
    ScopedEnvironment zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // This test does not use the fixture, which would put it in UTC, so it has to fix the locale
    // itself: the month/day/year text below is read by the rules of the C locale.
    ScopedEnvironment locale("LC_ALL", "C");
    // The zone is two hours ahead of UTC in summer and one in winter, so 10:00 local is 08:00 UTC
    // in July and 09:00 UTC in January.
    expectSameTime(NoxTime_make(2019, 7, 1, 10, 0, 0), utc(2019, 7, 1, 8), "summer");
    expectSameTime(NoxTime_make(2019, 1, 1, 10, 0, 0), utc(2019, 1, 1, 9), "winter");
    // Local texts read as local time in summer too, not an hour off.
    expectSameTime(NoxTime_makeFromUnknownFormat("07/01/19 10:00:00"), utc(2019, 7, 1, 8), "summer text");
    // Texts that carry a zone are read in that zone.
    expectSameTime(NoxTime_makeFromISO8601("2019-07-01T10:00:00Z"), utc(2019, 7, 1, 10), "ISO 8601");
    expectSameTime(NoxTime_makeFromRFC822("Mon, 01 Jul 2019 10:00:00 +0000"), utc(2019, 7, 1, 10), "RFC 822");

    NoxInteger hour, day;
    // 23:00 UTC on 1 July is 01:00 on 2 July in this zone, so the day changes along with the hour.
    ASSERT_TRUE(NoxTime_getComponents(utc(2019, 7, 1, 23), nullptr, nullptr, nullptr, &day, nullptr, nullptr,
                                      &hour, nullptr, nullptr));
    EXPECT_EQ(day, 2);
    EXPECT_EQ(hour, 1);
    // Rounding works on the local calendar: local midnight is 22:00 UTC in summer.
    expectSameTime(NoxTime_round(utc(2019, 7, 1, 23), NoxTimeUnit_Day, NoxTime_RoundDown),
                   utc(2019, 7, 1, 22), "local day");
    EXPECT_EQ(take(NoxTime_getSummary(utc(2019, 7, 1, 23))), "2019-07-02 01:00:00.00");
}

// ---- Rounding

TEST_F(NoxTimeTest, Rounding) {
    // For each unit, down gives the start of the unit holding the time and up gives the next
    // start, unless the time is already exactly on one. Any remainder counts, even a fraction:
    // half a second past 2000-01-01 rounds up to the year 3000.
    struct Case {
        NoxTime time;
        NoxTimeUnit unit;
        int mode;
        NoxTime expected;
    };
    // Nearest looks at the next smaller calendar field, not at elapsed time, and a field exactly
    // at the middle rounds down. Minute 30 stays in its hour even at 10:30:59, while 10:31 goes to
    // 11:00. In the same way year 2500 goes to 2000 and 2501 to 3000, day 15 stays in July and day
    // 16 goes to August, and hour 12 stays while hour 13 goes to the next day.
    const int nearest = NoxTime_RoundNearest, down = NoxTime_RoundDown, up = NoxTime_RoundUp;
    // Weeks follow the same pattern in whole days from their first day. Thursday 2019-07-04 is
    // four days after a Sunday start and goes forward to 7 July, but only three after a Monday
    // start and goes back to 1 July. Rows late in a month or year make sure the result carries
    // over, as from 30 December 2019 to 5 January 2020.
    const Case cases[] = {
        // Millennium, century, decade.
        {utc(2501, 3, 1), NoxTimeUnit_Millennium, nearest, utc(3000, 1, 1)},
        {utc(2500, 12, 31), NoxTimeUnit_Millennium, nearest, utc(2000, 1, 1)},
        {utc(2000, 1, 1), NoxTimeUnit_Millennium, up, utc(2000, 1, 1)},
        {utc(2000, 1, 1, 0, 0, 0.5), NoxTimeUnit_Millennium, up, utc(3000, 1, 1)},
        {utc(1999, 12, 31), NoxTimeUnit_Century, down, utc(1900, 1, 1)},
        {utc(1951, 1, 1), NoxTimeUnit_Century, nearest, utc(2000, 1, 1)},
        {utc(2016, 1, 1), NoxTimeUnit_Decade, nearest, utc(2020, 1, 1)},
        {utc(2015, 12, 31), NoxTimeUnit_Decade, nearest, utc(2010, 1, 1)},
        {utc(2011, 1, 1), NoxTimeUnit_Decade, up, utc(2020, 1, 1)},
        // Year.
        {utc(2019, 7, 1, 10), NoxTimeUnit_Year, nearest, utc(2020, 1, 1)},
        {utc(2019, 6, 30), NoxTimeUnit_Year, nearest, utc(2019, 1, 1)},
        {utc(2020, 1, 1), NoxTimeUnit_Year, up, utc(2020, 1, 1)},
        {utc(2020, 1, 1, 0, 0, 1), NoxTimeUnit_Year, up, utc(2021, 1, 1)},
        {utc(2019, 12, 31, 23, 59, 59), NoxTimeUnit_Year, down, utc(2019, 1, 1)},
        // Quarter (the third month of a quarter rounds up; December into the next year).
        {utc(2019, 3, 10), NoxTimeUnit_Quarter, nearest, utc(2019, 4, 1)},
        {utc(2019, 2, 28), NoxTimeUnit_Quarter, nearest, utc(2019, 1, 1)},
        {utc(2019, 12, 15), NoxTimeUnit_Quarter, nearest, utc(2020, 1, 1)},
        {utc(2019, 6, 30), NoxTimeUnit_Quarter, down, utc(2019, 4, 1)},
        {utc(2019, 4, 1), NoxTimeUnit_Quarter, up, utc(2019, 4, 1)},
        {utc(2019, 4, 1, 0, 0, 1), NoxTimeUnit_Quarter, up, utc(2019, 7, 1)},
        {utc(2019, 11, 2), NoxTimeUnit_Quarter, up, utc(2020, 1, 1)},
        // Month.
        {utc(2019, 7, 16), NoxTimeUnit_Month, nearest, utc(2019, 8, 1)},
        {utc(2019, 7, 15, 23), NoxTimeUnit_Month, nearest, utc(2019, 7, 1)},
        {utc(2019, 12, 2), NoxTimeUnit_Month, up, utc(2020, 1, 1)},
        {utc(2019, 12, 1), NoxTimeUnit_Month, up, utc(2019, 12, 1)},
        {utc(2019, 12, 31), NoxTimeUnit_Month, down, utc(2019, 12, 1)},
        // Weeks: 2019-07-04 is a Thursday, 2019-07-07 a Sunday, 2019-07-01 a Monday.
        {utc(2019, 7, 4, 9), NoxTimeUnit_WeekSunday, nearest, utc(2019, 7, 7)},
        {utc(2019, 7, 3, 23), NoxTimeUnit_WeekSunday, nearest, utc(2019, 6, 30)},
        {utc(2019, 7, 6), NoxTimeUnit_WeekSunday, down, utc(2019, 6, 30)},
        {utc(2019, 7, 7), NoxTimeUnit_WeekSunday, up, utc(2019, 7, 7)},
        {utc(2019, 7, 7, 0, 0, 1), NoxTimeUnit_WeekSunday, up, utc(2019, 7, 14)},
        {utc(2019, 7, 4), NoxTimeUnit_WeekMonday, nearest, utc(2019, 7, 1)},
        {utc(2019, 7, 5), NoxTimeUnit_WeekMonday, nearest, utc(2019, 7, 8)},
        {utc(2019, 7, 7, 23), NoxTimeUnit_WeekMonday, down, utc(2019, 7, 1)},
        {utc(2019, 7, 1), NoxTimeUnit_WeekMonday, up, utc(2019, 7, 1)},
        {utc(2019, 7, 7), NoxTimeUnit_WeekMonday, up, utc(2019, 7, 8)},
        {utc(2019, 12, 30), NoxTimeUnit_WeekSunday, up, utc(2020, 1, 5)},
        // Day.
        {utc(2019, 7, 1, 12, 59), NoxTimeUnit_Day, nearest, utc(2019, 7, 1)},
        {utc(2019, 7, 1, 13), NoxTimeUnit_Day, nearest, utc(2019, 7, 2)},
        {utc(2019, 7, 31, 13), NoxTimeUnit_Day, nearest, utc(2019, 8, 1)},
        {utc(2019, 7, 1), NoxTimeUnit_Day, up, utc(2019, 7, 1)},
        {utc(2019, 7, 1, 0, 0, 0.5), NoxTimeUnit_Day, up, utc(2019, 7, 2)},
        {utc(2019, 7, 1, 23, 59, 59.9), NoxTimeUnit_Day, down, utc(2019, 7, 1)},
        // Hour.
        {utc(2019, 7, 1, 10, 31), NoxTimeUnit_Hour, nearest, utc(2019, 7, 1, 11)},
        {utc(2019, 7, 1, 10, 30, 59), NoxTimeUnit_Hour, nearest, utc(2019, 7, 1, 10)},
        {utc(2019, 7, 1, 10), NoxTimeUnit_Hour, up, utc(2019, 7, 1, 10)},
        {utc(2019, 7, 1, 10, 0, 0.25), NoxTimeUnit_Hour, up, utc(2019, 7, 1, 11)},
        {utc(2019, 7, 1, 23, 1), NoxTimeUnit_Hour, up, utc(2019, 7, 2)},
        // Half and quarter hours.
        {utc(2019, 7, 1, 10, 16), NoxTimeUnit_HalfHour, nearest, utc(2019, 7, 1, 10, 30)},
        {utc(2019, 7, 1, 10, 15, 59), NoxTimeUnit_HalfHour, nearest, utc(2019, 7, 1, 10)},
        {utc(2019, 7, 1, 10, 30), NoxTimeUnit_HalfHour, up, utc(2019, 7, 1, 10, 30)},
        {utc(2019, 7, 1, 10, 31), NoxTimeUnit_HalfHour, up, utc(2019, 7, 1, 11)},
        {utc(2019, 7, 1, 10, 59), NoxTimeUnit_HalfHour, down, utc(2019, 7, 1, 10, 30)},
        {utc(2019, 7, 1, 10, 8), NoxTimeUnit_QuarterHour, nearest, utc(2019, 7, 1, 10, 15)},
        {utc(2019, 7, 1, 10, 7, 30), NoxTimeUnit_QuarterHour, nearest, utc(2019, 7, 1, 10)},
        {utc(2019, 7, 1, 10, 53), NoxTimeUnit_QuarterHour, nearest, utc(2019, 7, 1, 11)},
        {utc(2019, 7, 1, 10, 45, 0.1), NoxTimeUnit_QuarterHour, up, utc(2019, 7, 1, 11)},
        // Minute.
        {utc(2019, 7, 1, 10, 0, 31), NoxTimeUnit_Minute, nearest, utc(2019, 7, 1, 10, 1)},
        {utc(2019, 7, 1, 10, 0, 30), NoxTimeUnit_Minute, nearest, utc(2019, 7, 1, 10)},
        {utc(2019, 7, 1, 10), NoxTimeUnit_Minute, up, utc(2019, 7, 1, 10)},
        {utc(2019, 12, 31, 23, 59, 1), NoxTimeUnit_Minute, up, utc(2020, 1, 1)},
        {utc(2019, 7, 1, 10, 0, 59.9), NoxTimeUnit_Minute, down, utc(2019, 7, 1, 10)},
        // Second: on the time value itself, halves away from zero.
        {10.5, NoxTimeUnit_Second, nearest, 11},
        {-10.5, NoxTimeUnit_Second, nearest, -11},
        {10.4, NoxTimeUnit_Second, nearest, 10},
        {-10.2, NoxTimeUnit_Second, down, -11},
        {10.2, NoxTimeUnit_Second, up, 11},
        {10, NoxTimeUnit_Second, up, 10},
        // Unknown units and modes leave the time alone.
        {utc(2019, 7, 1, 10, 3), 14, nearest, utc(2019, 7, 1, 10, 3)},
        {utc(2019, 7, 1, 10, 3), -1, up, utc(2019, 7, 1, 10, 3)},
        {utc(2019, 7, 1, 10, 3), NoxTimeUnit_Hour, 3, utc(2019, 7, 1, 10, 3)},
        {utc(2019, 7, 1, 10, 3), NoxTimeUnit_Hour, -1, utc(2019, 7, 1, 10, 3)},
        // Before the reference date and before the POSIX epoch.
        {utc(1969, 12, 31, 23, 59, 59.5), NoxTimeUnit_Day, up, utc(1970, 1, 1)},
        {utc(1850, 5, 5), NoxTimeUnit_Century, nearest, utc(1800, 1, 1)},  // halfway rounds down
        {utc(1851, 5, 5), NoxTimeUnit_Century, nearest, utc(1900, 1, 1)},
    };
    // Unit and mode are printed as plain numbers, since some rows pass values that have no name.
    for (const Case &c : cases)
        expectSameTime(NoxTime_round(c.time, c.unit, c.mode), c.expected,
                       show(c.time) + " unit " + std::to_string(c.unit) + " mode " + std::to_string(c.mode));
}

// ---- Tolerances and times of day

TEST_F(NoxTimeTest, EqualWithinTolerance) {
    // An initializer_list does not own its elements. They live as long as the array below because
    // each row is initialised in place there; copying rows into a container that outlives the
    // array would leave the lists dangling.
    struct Case {
        std::initializer_list<NoxTime> times;
        double tolerance;
        NoxTimeUnit unit;
        bool expected;
    };
    const double t = utc(2019, 7, 1, 10);
    // The tolerance is a number of units and the limit itself still counts as equal: 120 seconds
    // pass with 2 minutes and fail with 1. An empty list and a single time have nothing to differ
    // from and are equal, but a NaN makes the result false even when it is the only time, as does
    // a NaN tolerance.
    const Case cases[] = {
        {{t, t + 120}, 2, NoxTimeUnit_Minute, true},
        {{t, t + 120}, 1, NoxTimeUnit_Minute, false},
        {{t + 120, t, t + 60}, 2, NoxTimeUnit_Minute, true},  // measured from the smallest, wherever it is
        {{t, t + 86400 * 365}, 1, NoxTimeUnit_Year, true},
        {{t, t + 1}, 0, NoxTimeUnit_Second, false},
        {{t, t}, 0, NoxTimeUnit_Second, true},
        {{t}, 0, NoxTimeUnit_Second, true},
        {{}, 0, NoxTimeUnit_Second, true},
        {{t, nan}, 1e9, NoxTimeUnit_Millennium, false},
        {{nan}, 1, NoxTimeUnit_Second, false},
        {{t, t + 1}, nan, NoxTimeUnit_Second, false},
        {{t, t + 30}, 1, 99, false},  // an unknown unit counts one second
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxTime> times(makeTimes(c.times));
        EXPECT_EQ(NoxTime_areEqualWithinTolerance(times, c.tolerance, c.unit), c.expected)
            << c.times.size() << " times, tolerance " << c.tolerance << " unit " << c.unit;
    }
    // A null list counts as an empty one.
    EXPECT_TRUE(NoxTime_areEqualWithinTolerance(nullptr, 0, NoxTimeUnit_Second));
}

TEST_F(NoxTimeTest, TimesOfDay) {
    // The time of day in seconds: 10 * 3600 + 30 * 60 = 37800.
    EXPECT_EQ(NoxTime_removeDate(utc(2019, 7, 1, 10, 30)), 37800);
    EXPECT_EQ(NoxTime_removeDate(-100), -100);  // the remainder keeps the sign
    EXPECT_EQ(NoxTime_removeDate(86400 * 3 + 5.5), 5.5);

    struct Case {
        std::initializer_list<NoxTime> times;
        double tolerance;
        bool expected;
    };
    const double day = 86400;
    // Times of day lie on a circle, so 23:59 and 00:01 are 120 seconds apart although their
    // numbers differ by almost a day. In the row with -60 and 30 the distance is 90 seconds,
    // inside the 120 allowed. In the row after it, -day + 60 must be wrapped to 60 before
    // comparing, or the zero tolerance would fail.
    const Case cases[] = {
        {{utc(2019, 7, 1, 10), utc(2019, 7, 9, 10, 2)}, 2, true},  // different dates
        {{utc(2019, 7, 1, 10), utc(2019, 7, 9, 10, 2)}, 1, false},
        {{utc(2019, 7, 1, 23, 59), utc(2019, 7, 2, 0, 1)}, 2, true},  // across midnight
        {{utc(2019, 7, 1, 23, 59), utc(2019, 7, 2, 0, 1)}, 1, false},
        {{utc(2019, 7, 1, 12), utc(2019, 7, 1, 0)}, 60, false},
        {{-60, 30}, 2, true},                  // before the reference date: 23:59 and 00:00:30
        {{5 * day + 60, -day + 60}, 0, true},  // the same time of day on either side of the reference date
        {{utc(2019, 7, 1, 10), nan}, 1e6, false},
        {{}, 0, true},
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxTime> times(makeTimes(c.times));
        // The unit is minutes for the whole table, so a tolerance of 60 is one hour, far less than
        // the twelve between noon and midnight.
        EXPECT_EQ(NoxTime_areTimesOfDayEqualWithinTolerance(times, c.tolerance, NoxTimeUnit_Minute),
                  c.expected)
            << c.times.size() << " times, first " << show(*c.times.begin()) << ", tolerance " << c.tolerance;
    }
}

TEST_F(NoxTimeTest, TimeOfDayOrderFromAStartOfDay) {
    struct Case {
        NoxTime a, b, start;
        bool expected;
    };
    // Each time is judged by how long after the start of the day it comes. From 06:00, 23:00 is 17
    // hours in and 05:00 is 23 hours in, so 23:00 comes first; 06:00 itself is 0 hours in and
    // 05:59 is last. Only the time of day of the start matters, not its date. Equal times are not
    // less than each other.
    const Case cases[] = {
        {utc(2019, 7, 1, 23), utc(2019, 7, 1, 5), utc(2019, 1, 1, 6), true},  // the day starts at 06:00
        {utc(2019, 7, 1, 5), utc(2019, 7, 1, 23), utc(2019, 1, 1, 6), false},
        {utc(2019, 7, 1, 23), utc(2019, 7, 1, 5), 0, false},  // the day starts at midnight
        {utc(2019, 7, 1, 5), utc(2030, 7, 1, 23), 0, true},   // dates do not count
        {utc(2019, 7, 1, 6), utc(2019, 7, 1, 5, 59), utc(2019, 1, 1, 6), true},
        {-3600, 3600, 0, false},  // 23:00 the day before the reference date is late in its day
        {3600, -3600, 0, true},
        {utc(2019, 7, 1, 5), utc(2019, 7, 1, 5), 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoxTime_isTimeOfDayLessThan(c.a, c.b, c.start), c.expected)
            << show(c.a) << " < " << show(c.b) << " from " << show(c.start);
}

// ---- Parsing

struct Parse {
    const char *text;
    // In the tables for the date parsers NaN marks a text that must be refused. In the JSON table
    // it is a value that was read, and text that cannot be read gives 0 there.
    NoxTime expected;
};

TEST_F(NoxTimeTest, ParsesISO8601InUtc) {
    const NoxTime t = utc(2019, 7, 1, 10, 0, 5);
    // The zone is required and must be UTC, written as Z or +00:00. A text with +02:00 is refused
    // rather than converted. White space around the text is accepted, other characters after the
    // zone are not.
    const Parse cases[] = {
        {"2019-07-01T10:00:05Z", t},
        {"2019-07-01 10:00:05Z", t},
        {"2019-07-01T10:00:05+00:00", t},
        {"2019-07-01 10:00:05+00:00", t},
        {"2019-07-01T10:00:05Z \t\n", t},
        {"  2019-07-01T10:00:05Z", t},
        {"2019-07-01T10:00:05", nan},  // no zone
        {"2019-07-01T10:00:05+02:00", nan},
        {"2019-07-01T10:00:05Zjunk", nan},
        {"2019-13-01T10:00:05Z", nan},
        {"2019-07-01", nan},
        {"", nan},
        {"\xff\xfe", nan},
    };
    for (const Parse &c : cases) expectSameTime(NoxTime_makeFromISO8601(c.text), c.expected, c.text);
    // Null is tested outside the table because the loop also turns each text into the std::string
    // message, which is undefined for a null pointer.
    expectSameTime(NoxTime_makeFromISO8601(nullptr), nan, "null");
}

TEST_F(NoxTimeTest, ParsesRFC822AndAppliesTheZone) {
    const NoxTime t = utc(2019, 7, 1, 10);
    // The offset is subtracted from the written time, so all the valid rows meet at 10:00 UTC:
    // 12:00 at +0200, 05:00 at -0500, 13:30 at +03:30, 06:00 EDT (four hours behind) and 02:00 PST
    // (eight hours behind).
    const Parse cases[] = {
        {"Mon, 01 Jul 2019 10:00:00 +0000", t},
        {"Mon, 01 Jul 2019 12:00:00 +0200", t},
        {"Mon, 01 Jul 2019 05:00:00 -0500", t},
        {"Monday, 1 July 2019 10:00:00 +0000", t},  // full names read as well
        {"Mon, 01 Jul 2019 10:00 GMT", t},
        {"Mon, 01 Jul 2019 10:00 UT", t},
        {"Mon, 01 Jul 2019 06:00 EDT", t},
        {"Mon, 01 Jul 2019 02:00 PST", t},
        {"Mon, 01 Jul 2019 10:00", t},         // no zone: local time (UTC here)
        {"Mon, 01 Jul 2019 10:00 XYZ", t},     // an unknown zone: local time
        {"Mon, 01 Jul 2019 10:00:00 GMT", t},  // seconds and a zone name
        {"Mon, 01 Jul 2019 13:30 +03:30", t},
        {"01 Jul 2019 10:00:00 +0000", nan},  // no day of the week
        {"Mon, 01 Jul 2019 10:00 GMT extra", nan},
        {"Mon, 32 Jul 2019 10:00:00 +0000", nan},
        {"Mon, 01 Jux 2019 10:00:00 +0000", nan},
        {"", nan},
    };
    for (const Parse &c : cases) expectSameTime(NoxTime_makeFromRFC822(c.text), c.expected, c.text);
}

TEST_F(NoxTimeTest, ParsesTheLocaleFormats) {
    const NoxTime t = utc(2019, 7, 1, 10, 0, 5);
    // A date without a time means midnight local time, which is midnight UTC under the fixture.
    const NoxTime date = utc(2019, 7, 1);
    // The same date and time is written in each accepted form, with and without an AM or PM
    // marker. The marker is read in either case, and PM moves 10:00:05 on by twelve hours. A time
    // alone needs its seconds, so 10:30 is refused.
    const Parse cases[] = {
        {"2019-07-01 10:00:05Z", t},
        {"07/01/19 10:00:05 AM", t},
        {"07/01/19 10:00:05 PM", t + 12 * 3600},
        {"07/01/19 10:00:05", t},
        {"Jul 1, 2019 10:00:05 AM", t},
        {"Jul  1, 2019 10:00:05", t},
        {"Monday, July 1, 2019 10:00:05 am", t},
        {"Monday, July 1, 2019 10:00:05", t},
        {"07/01/19", date},
        {"07/01/2019", nan},  // the C locale writes two-digit years
        {"Jul 1, 2019", date},
        {"Monday, July 1, 2019", date},
        // A time alone: the year 2000, and its first day.
        {"10:30:15 PM", utc(2000, 1, 1, 22, 30, 15)},
        {"10:30:15", utc(2000, 1, 1, 10, 30, 15)},
        {"23:59:59", utc(2000, 1, 1, 23, 59, 59)},
        {"25:00:00", nan},
        {"10:30", nan},
        {"not a date", nan},
        {"   ", nan},
        {"", nan},
    };
    for (const Parse &c : cases) expectSameTime(NoxTime_makeFromUnknownFormat(c.text), c.expected, c.text);
    expectSameTime(NoxTime_makeFromUnknownFormat(nullptr), nan, "null");
}

TEST_F(NoxTimeTest, AnUninstalledUserLocaleFallsBackToTheCLocale) {
    // Replaces the fixture's locale until the end of this test. The text is in the month/day/year
    // order of the C locale, so it reads only if the missing locale falls back to that one.
    ScopedEnvironment locale("LC_ALL", "xx_NOWHERE.UTF-8");
    expectSameTime(NoxTime_makeFromUnknownFormat("07/01/19 10:00:05"), utc(2019, 7, 1, 10, 0, 5), "fallback");
}

// ---- Formatting

/// Takes over a new text made by the module and returns it as a string ("(null)" for null).
std::string takeText(NoxText text) {
    // A std::string cannot be built from a null pointer, so null is turned into a visible word
    // that the tables can compare with.
    if (!text) return "(null)";
    // The characters are copied first, because the text may be gone once it is released.
    std::string copy = text;
    NoxRetain(text);
    NoxRelease(text);
    return copy;
}

TEST_F(NoxTimeTest, FormatsInTheCLocale) {
    const NoxTime t = utc(2019, 7, 1, 10, 0, 5);
    struct Case {
        int format;
        const char *expected;
    };
    // Format 0 is UTC with a Z. Formats 1 to 6 are three styles of date and time, each with a
    // 12-hour and then a 24-hour clock; 7 to 9 are the dates alone and 10 and 11 the times alone.
    // Any number outside 0 to 11 gives null. A day below 10 is padded with a space, hence the two
    // blanks in Jul  1.
    const Case cases[] = {
        {0, "2019-07-01 10:00:05Z"},
        {1, "07/01/19 10:00:05 AM"},
        {2, "07/01/19 10:00:05"},
        {3, "Jul  1, 2019 10:00:05 AM"},
        {4, "Jul  1, 2019 10:00:05"},
        {5, "Monday, July  1, 2019 10:00:05 AM"},
        {6, "Monday, July  1, 2019 10:00:05"},
        {7, "07/01/19"},
        {8, "Jul  1, 2019"},
        {9, "Monday, July  1, 2019"},
        {10, "10:00:05 AM"},
        {11, "10:00:05"},
        {12, "(null)"},
        {-1, "(null)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(takeText(NoxTime_formatWithLocale(t, c.format, "C")), c.expected) << c.format;
        EXPECT_EQ(takeText(NoxTime_formatWithLocale(t, c.format, "POSIX")), c.expected) << c.format;
        // A locale that is not installed formats as the C locale.
        EXPECT_EQ(takeText(NoxTime_formatWithLocale(t, c.format, "xx_NOWHERE")), c.expected) << c.format;
        // The user's locale is the C locale here.
        EXPECT_EQ(takeText(NoxTime_format(t, c.format)), c.expected) << c.format;
    }
    EXPECT_EQ(takeText(NoxTime_formatWithLocale(nan, 0, "C")), "(null)");
    // Infinite or huge times have no calendar form, so there is nothing to format, even for a
    // time-only format.
    EXPECT_EQ(takeText(NoxTime_formatWithLocale(1e300, 11, "C")), "(null)");
    EXPECT_EQ(takeText(NoxTime_formatWithLocale(t, 11, nullptr)), "10:00:05");
    // The fraction is cut by rounding down, so half a second before the reference date does not
    // become midnight of 2001.
    EXPECT_EQ(takeText(NoxTime_formatWithLocale(-0.5, 0, "C")), "2000-12-31 23:59:59Z");
}

TEST_F(NoxTimeTest, FormattedTimesReadBack) {
    // An evening time, so that a lost PM marker would show as a twelve-hour error, and whole
    // seconds, because the formats write no fraction.
    const NoxTime t = utc(2019, 7, 1, 22, 0, 5);
    for (int format = 0; format <= 6; ++format) {
        std::string text = takeText(NoxTime_format(t, format));
        expectSameTime(NoxTime_makeFromUnknownFormat(text.c_str()), t, text);
    }
    // These formats drop the time, so what reads back is midnight of the same day. Formats 10 and
    // 11 are not read back here, since without a date they would land in the year 2000.
    for (int format = 7; format <= 9; ++format) {
        std::string text = takeText(NoxTime_format(t, format));
        expectSameTime(NoxTime_makeFromUnknownFormat(text.c_str()), utc(2019, 7, 1), text);
    }
}

TEST(NoxTimeLocal, FormatZeroIsUtcAndTheOthersLocal) {
    ScopedEnvironment zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ScopedEnvironment locale("LC_ALL", "C");
    const NoxTime t = utc(2019, 7, 1, 10, 0, 5);
    EXPECT_EQ(takeText(NoxTime_formatWithLocale(t, 0, "C")), "2019-07-01 10:00:05Z");
    // 10:00:05 UTC is 12:00:05 in this zone in July.
    EXPECT_EQ(takeText(NoxTime_formatWithLocale(t, 11, "C")), "12:00:05");
    // Both texts lead back to the same time by different routes: format 0 carries its zone, while
    // format 2 has none and is read as local time. The temporary string behind c_str() lives until
    // the end of the whole statement, so the pointer stays valid during the call.
    expectSameTime(NoxTime_makeFromUnknownFormat(takeText(NoxTime_format(t, 0)).c_str()), t, "format 0");
    expectSameTime(NoxTime_makeFromUnknownFormat(takeText(NoxTime_format(t, 2)).c_str()), t, "format 2");
}

// ---- JSON

TEST_F(NoxTimeTest, JsonForm) {
    struct Case {
        NoxTime time;
        const char *string;
    };
    // Whole numbers keep a decimal part, and NaN is written as a bare word. The fractions .25 and
    // .5 are exact in binary, so each value can be expected to read back unchanged.
    const Case cases[] = {{0, "0.0"}, {583668000.25, "583668000.25"}, {-1.5, "-1.5"}, {nan, "NaN"}};
    for (const Case &c : cases) {
        std::string text = take(NoxTime_getString(c.time));
        EXPECT_EQ(text, c.string);
        expectSameTime(NoxTime_makeFromString(text.c_str()), c.time, text);
    }
    json_object *json = NoxTime_getJson(12.5);
    EXPECT_TRUE(json_object_is_type(json, json_type_double));
    // The new object belongs to the test, which gives up its reference here.
    json_object_put(json);
}

TEST_F(NoxTimeTest, ReadsArbitraryText) {
    // Numbers are read as they are and strings by their leading number, which is why the date
    // string gives 2019. Other JSON values and unreadable text give 0, the reference date, not NaN
    // as the date parsers do. A number too large for a double becomes infinity.
    const Parse cases[] = {
        {"12.5", 12.5},
        {"-3", -3},
        {"\"7.5\"", 7.5},
        {"\"nan\"", nan},
        {"null", 0},
        {"true", 0},
        {"[1]", 0},
        {"{\"a\":1}", 0},
        {"not json", 0},
        {"", 0},
        {"\"\"", 0},
        {"\"\xff\"", 0},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"\"2019-07-01T10:00:00Z\"", 2019},  // a string is read as a number, not as a date
    };
    for (const Parse &c : cases) expectSameTime(NoxTime_makeFromString(c.text), c.expected, c.text);
    EXPECT_EQ(NoxTime_makeFromJson(nullptr), 0);
    EXPECT_EQ(NoxTime_makeFromString(nullptr), 0);
}

TEST_F(NoxTimeTest, ListsOfTimes) {
    // One entry of each kind: a number, a string without a number (read as 0), NaN and a negative
    // whole number. A bad entry keeps its place, so the count stays 4.
    Held<NoxList_NoxTime> times(NoxList_NoxTime_makeFromString("[12.5,\"x\",NaN,-3]"));
    ASSERT_EQ(NoxListGetCount_NoxTime(times), 4u);
    // Positions start at 1: the second entry is the 0 made from the string, and the third is NaN.
    EXPECT_EQ(NoxListGetValue_NoxTime(times, 2), 0);
    EXPECT_TRUE(std::isnan(NoxListGetValue_NoxTime(times, 3)));
    EXPECT_EQ(take(NoxList_NoxTime_getString(times)), "[12.5,0.0,NaN,-3.0]");
    EXPECT_EQ(take(NoxList_NoxTime_getSummary(times)),
              "List containing 4 items: <ul><li>2001-01-01 00:00:12.50</li><li>2001-01-01 00:00:00.00</li>"
              "<li>Unknown</li><li>2000-12-31 23:59:57.00</li></ul>");
    Held<NoxList_NoxTime> sorted(makeTimes({3, 1, 2}));
    // Sorts the list itself, in ascending order.
    NoxListSort_NoxTime(sorted);
    EXPECT_EQ(take(NoxList_NoxTime_getString(sorted)), "[1.0,2.0,3.0]");
}

TEST_F(NoxTimeTest, EqualityIsExact) {
    EXPECT_TRUE(NoxTime_areEqual(1, 1));
    EXPECT_FALSE(NoxTime_areEqual(1, 1.000001));
    // NaN follows the rules of plain double comparison: it is not equal to itself, and neither
    // less than a number nor greater than one.
    EXPECT_FALSE(NoxTime_areEqual(nan, nan));
    EXPECT_TRUE(NoxTime_isLessThan(1, 1.000001));
    EXPECT_FALSE(NoxTime_isLessThan(1, 1));
    EXPECT_FALSE(NoxTime_isLessThan(nan, 1));
    EXPECT_FALSE(NoxTime_isLessThan(1, nan));
}

}  // namespace
