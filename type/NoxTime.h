#pragma once

// NoxTime: a point in time as seconds since 2001-01-01 00:00:00 UTC (978307200 seconds after the POSIX
// epoch), a plain value type (a double). NaN stands for the absence of a time: a failed parse or
// conversion. JSON form: a JSON number.
//
// Calendar components, rounding and formatting work in local time (the process's time zone, TZ).

#include <stdbool.h>
#include <stdint.h>

#include "type/NoxInteger.h"
#include "type/NoxReal.h"
#include "type/NoxText.h"
#include "type/NoxTimeUnit.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef double NoxTime;
NOX_LIST_TYPEDEF(NoxTime)

/// Seconds between the POSIX epoch and the reference date of NoxTime.
#define NOX_TIME_REFERENCE_OFFSET 978307200

/// Rounding modes of NoxTime_round.
enum {
    NoxTime_RoundNearest = 0,
    NoxTime_RoundDown = 1,
    NoxTime_RoundUp = 2,
};

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxTime__moduleDetails;

/// A JSON number gives its value (JSON's NaN and Infinity included); a string is read as a number as for
/// NoxReal ("nan" gives NaN); null and any other JSON give 0.
NoxTime NoxTime_makeFromJson(struct json_object *json);
/// A JSON double (NaN prints as NaN, which reads back). The caller owns the object.
struct json_object *NoxTime_getJson(NoxTime value);
/// "YYYY-MM-DD hh:mm:ss.ss" in local time, or "Unknown" when the time has no calendar form (NaN, out of
/// range). The caller frees it.
char *NoxTime_getSummary(NoxTime value);
NoxTime NoxTime_makeFromString(const char *text);
char *NoxTime_getString(NoxTime value);
void NoxTime_retain(NoxTime value);
void NoxTime_release(NoxTime value);
/// Exact equality (so NaN equals nothing).
bool NoxTime_areEqual(NoxTime a, NoxTime b);
bool NoxTime_isLessThan(NoxTime a, NoxTime b);

/// The current time from the system clock (microsecond resolution).
NoxTime NoxTime_getCurrent(void);

/// The local calendar components of `time`. Returns false (and leaves the outputs alone) when the time has
/// no calendar form. Any output may be null. dayOfYear is 1 to 366, month 1 to 12, dayOfMonth 1 to 31,
/// week the ISO 8601 week number, dayOfWeek 0 (Sunday) to 6 (Saturday); second is `time` modulo 60 as a
/// non-negative fraction. A fractional time belongs to the second that starts at or before it.
bool NoxTime_getComponents(NoxTime time, NoxInteger *year, NoxInteger *dayOfYear, NoxInteger *month,
                           NoxInteger *dayOfMonth, NoxInteger *week, int32_t *dayOfWeek, NoxInteger *hour,
                           NoxInteger *minute, NoxReal *second);

/// The time of a local calendar date and clock time; daylight saving is decided by the time zone rules.
/// Fields out of range are normalised (month 13 is January of the next year, day 0 the last day of the
/// previous month). `second` may carry a fraction. Fields too large for the platform's calendar are
/// computed directly (Gregorian calendar) with the current offset of local time from UTC.
NoxTime NoxTime_make(NoxInteger year, NoxInteger month, NoxInteger day, NoxInteger hour, NoxInteger minute,
                     NoxReal second);

/// Reads an RFC 822 date ("Mon, 01 Jul 2019 10:00:00 +0200", "Mon, 01 Jul 2019 10:00 GMT", "Mon, 01 Jul
/// 2019 10:00:00 GMT"); English day and month names. The zone is applied where it is numeric or one of UT,
/// UTC, GMT, Z, EST, EDT, CST, CDT, MST, MDT, PST, PDT; another zone name reads as local time. NaN when the
/// text matches none of the forms.
NoxTime NoxTime_makeFromRFC822(NoxText text);
/// Reads an ISO 8601 UTC date and time ("2019-07-01T10:00:00Z", "2019-07-01 10:00:00+00:00"). NaN when the
/// text matches none of the forms.
NoxTime NoxTime_makeFromISO8601(NoxText text);
/// Reads a date and/or time written in one of the forms of the user's locale (the locale named by LC_ALL,
/// LC_TIME or LANG): its date and time formats, with four- or two-digit years, with month names, or a time
/// alone. A missing year is 2000 and a missing day is the 1st of January. Local time; NaN when nothing
/// matches.
NoxTime NoxTime_makeFromUnknownFormat(NoxText text);

/// Formats `time` with a numbered format in the user's locale (see NoxTime_formatWithLocale).
NoxText NoxTime_format(NoxTime time, int format);
/// Formats `time` with a numbered format in the locale named by `localeIdentifier` ("en_US", "de_DE.UTF-8",
/// "C"; a locale that is not installed formats as the C locale, and null or empty means the user's locale).
/// A new text, or null for an unknown format number or a time without a calendar form. The formats:
///   0  "2019-07-01 10:00:00Z" (always UTC)     6  full date in words and the 24-hour time
///   1  the locale's date and AM/PM time         7  the locale's date
///   2  the locale's date and 24-hour time       8  "Jul  1, 2019"
///   3  "Jul  1, 2019" and the AM/PM time         9  "Monday, July  1, 2019"
///   4  "Jul  1, 2019" and the 24-hour time      10  the locale's AM/PM time
///   5  full date in words and the AM/PM time    11  the locale's 24-hour time
/// Every format but 0 shows local time.
NoxText NoxTime_formatWithLocale(NoxTime time, int format, NoxText localeIdentifier);

/// Rounds `time` to the nearest, previous or next boundary of `unit` in local time (see NoxTimeUnit). NaN
/// when the time has no calendar form; the time unchanged for an unknown unit or mode.
NoxTime NoxTime_round(NoxTime time, NoxTimeUnit unit, int mode);

/// True when every time lies within tolerance × NoxTimeUnit_getSeconds(unit) seconds after the smallest;
/// false if any is NaN. True for an empty or null list.
bool NoxTime_areEqualWithinTolerance(NoxList_NoxTime times, NoxReal tolerance, NoxTimeUnit unit);
/// `time` modulo 86400 (the remainder keeps the sign of `time`).
NoxTime NoxTime_removeDate(NoxTime time);
/// As NoxTime_areEqualWithinTolerance on the times of day, where a time of day also counts as within the
/// tolerance of the smallest across midnight (one day earlier).
bool NoxTime_areTimesOfDayEqualWithinTolerance(NoxList_NoxTime times, NoxReal tolerance, NoxTimeUnit unit);
/// Compares the times of day of `a` and `b` in a day that begins at the time of day of `startOfDay`.
bool NoxTime_isTimeOfDayLessThan(NoxTime a, NoxTime b, NoxTime startOfDay);

#ifdef __cplusplus
}
#endif
