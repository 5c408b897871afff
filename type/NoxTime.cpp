#include "type/NoxTime.h"

#include <json-c/json.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxTime.h"

namespace {

constexpr double referenceOffset = NOX_TIME_REFERENCE_OFFSET;
constexpr double secondsPerDay = 86400;

// ---- Calendar conversion

/// The local calendar time of the second that holds `time`. False when the time has no calendar form (NaN,
/// infinite, or a year the platform's calendar cannot hold).
bool localCalendar(NoxTime time, struct tm *calendar, bool utc = false) {
    double posix = std::floor(time + referenceOffset);
    // Within time_t, leaving room so that the conversion below is exact and defined.
    if (!(posix > -9.2e18 && posix < 9.2e18)) return false;
    time_t seconds = static_cast<time_t>(posix);
    return (utc ? gmtime_r(&seconds, calendar) : localtime_r(&seconds, calendar)) != nullptr;
}

/// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar; the month is 1 to 12.
__int128 daysFromCivil(__int128 year, int month, __int128 day) {
    year -= month <= 2;
    __int128 era = (year >= 0 ? year : year - 399) / 400;
    __int128 yearOfEra = year - era * 400;
    __int128 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    __int128 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

/// Seconds since the POSIX epoch of calendar fields read as UTC, with months, days, hours and minutes out of
/// range carried into the larger fields. Exact for every 64-bit input.
__int128 utcSecondsFromFields(NoxInteger year, NoxInteger month, NoxInteger day, NoxInteger hour,
                              NoxInteger minute) {
    __int128 monthIndex = static_cast<__int128>(month) - 1;
    __int128 yearCarry = (monthIndex >= 0 ? monthIndex : monthIndex - 11) / 12;
    int monthInYear = static_cast<int>(monthIndex - yearCarry * 12) + 1;
    __int128 days = daysFromCivil(static_cast<__int128>(year) + yearCarry, monthInYear, 1) + day - 1;
    return days * 86400 + static_cast<__int128>(hour) * 3600 + static_cast<__int128>(minute) * 60;
}

/// The current offset of local time from UTC, in seconds (east positive).
long currentLocalOffset() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

bool fitsInt(NoxInteger value, NoxInteger offset) {
    return value >= static_cast<NoxInteger>(INT_MIN) + offset &&
           value <= static_cast<NoxInteger>(INT_MAX) + offset;
}

/// mktime of `calendar`, or nothing when the platform cannot convert it.
std::optional<time_t> platformLocalTime(struct tm *calendar) {
    calendar->tm_wday = -1;  // mktime sets it on success; -1 is also a valid result time.
    time_t seconds = mktime(calendar);
    if (seconds == static_cast<time_t>(-1) && calendar->tm_wday == -1) return std::nullopt;
    return seconds;
}

// ---- Locales

struct LocaleFree {
    void operator()(locale_t locale) const {
        if (locale) freelocale(locale);
    }
};
using Locale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

/// The identifier of the user's locale: the first of LC_ALL, LC_TIME and LANG that is set and not empty,
/// else "C".
std::string userLocaleIdentifier() {
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) return value;
    }
    return "C";
}

/// A locale object for an identifier such as "en_US", "en_US.UTF-8" or "C". Identifiers without a codeset
/// are tried with UTF-8 first, since texts are UTF-8. A locale that is not installed falls back to the
/// C locale (UTF-8 where the platform has it), so a locale object always comes back.
Locale makeLocale(const char *identifier) {
    std::string name = identifier ? identifier : "";
    std::vector<std::string> candidates;
    if (!name.empty() && name.find('.') == std::string::npos && name != "C" && name != "POSIX") {
        size_t modifier = name.find('@');
        std::string withCodeset = name;
        withCodeset.insert(modifier == std::string::npos ? withCodeset.size() : modifier, ".UTF-8");
        candidates.push_back(withCodeset);
    }
    candidates.push_back(name);
    candidates.push_back("C.UTF-8");
    candidates.push_back("C");
    for (const std::string &candidate : candidates)
        if (locale_t locale = newlocale(LC_ALL_MASK, candidate.c_str(), nullptr)) return Locale(locale);
    return Locale(duplocale(LC_GLOBAL_LOCALE));
}

/// The fixed C locale, for the formats whose names are English by definition (RFC 822).
locale_t cLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// ---- Formats

/// The format text of a numbered format in a locale; nothing for an unknown number. D is the locale's date
/// format, T its 24-hour time format and A its time format with AM/PM.
std::optional<std::string> NoxTime_stringForFormat(int format, locale_t locale) {
    std::string date = nl_langinfo_l(D_FMT, locale);
    std::string time24 = nl_langinfo_l(T_FMT, locale);
    std::string timeAmPm = nl_langinfo_l(T_FMT_AMPM, locale);
    switch (format) {
        case 0:
            return "%Y-%m-%d %H:%M:%SZ";
        case 1:
            return date + " " + timeAmPm;
        case 2:
            return date + " " + time24;
        case 3:
            return "%b %e, %Y " + timeAmPm;
        case 4:
            return "%b %e, %Y " + time24;
        case 5:
            return "%A, %B %e, %Y " + timeAmPm;
        case 6:
            return "%A, %B %e, %Y " + time24;
        case 7:
            return date;
        case 8:
            return "%b %e, %Y";
        case 9:
            return "%A, %B %e, %Y";
        case 10:
            return timeAmPm;
        case 11:
            return time24;
        default:
            return std::nullopt;
    }
}

/// The same format with two-digit years.
std::string NoxTime_changeTo2DigitYear(std::string format) {
    std::replace(format.begin(), format.end(), 'Y', 'y');
    return format;
}

// ---- Parsing

constexpr int unset = -100000;  // outside every value strptime stores in a year or a day field

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool onlyBlanksFrom(const char *rest) {
    while (*rest && isBlank(*rest)) ++rest;
    return *rest == '\0';
}

bool endsWith(const std::string &text, const char *suffix) {
    size_t length = strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

/// The offset from UTC (seconds, east positive) that an RFC 822 zone names: UT, GMT, the North American
/// zones, or a numeric +hhmm / +hh:mm. Nothing for an empty or unknown zone, which reads as local time.
std::optional<long> zoneOffset(const std::string &zone) {
    struct Named {
        const char *name;
        int hours;
    };
    static constexpr Named names[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},
                                      {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                      {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const Named &named : names)
        if (strcasecmp(zone.c_str(), named.name) == 0) return named.hours * 3600L;
    std::string digits;
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    for (size_t i = 1; i < zone.size(); ++i) {
        if (zone[i] >= '0' && zone[i] <= '9')
            digits += zone[i];
        else if (!(zone[i] == ':' && i == 3))
            return std::nullopt;
    }
    if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
    long hours = (digits[0] - '0') * 10 + (digits[1] - '0');
    long minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
    if (hours > 23 || minutes > 59) return std::nullopt;
    long offset = hours * 3600 + minutes * 60;
    return zone[0] == '-' ? -offset : offset;
}

/// Converts a parsed calendar record. `offset` is the zone the text gave (east of UTC, seconds); without one
/// the record is local time, with daylight saving decided by the time zone rules.
NoxTime timeFromParsed(struct tm calendar, std::optional<long> offset) {
    if (calendar.tm_year == unset) calendar.tm_year = 2000 - 1900;
    if (calendar.tm_mday == unset) calendar.tm_mday = 1;
    if (offset) {
        time_t seconds = timegm(&calendar);
        return static_cast<double>(seconds) - static_cast<double>(*offset) - referenceOffset;
    }
    calendar.tm_isdst = -1;
    std::optional<time_t> seconds = platformLocalTime(&calendar);
    if (!seconds) return NAN;
    return static_cast<double>(*seconds) - referenceOffset;
}

/// Parses `text` with the first of `formats` that reads it whole (trailing white space allowed); NaN when
/// the text is empty or no format matches. Names of months and days are those of `locale`.
///
/// A format that ends in a literal "Z" or "+00:00" reads UTC; one with "%z" applies the offset it read; one
/// that ends in "%Z" applies the zone named there (see zoneOffset). Other texts are local time.
NoxTime NoxTime_makeFromFormats(const char *text, std::span<const std::string> formats, locale_t locale) {
    if (!text || !*text) return NAN;
    for (const std::string &given : formats) {
        // A locale without one of its formats gives an empty one, which would read blank text.
        if (given.empty()) continue;
        std::string format = given;
        bool namedZone = endsWith(format, "%Z");
        if (namedZone) format.erase(format.size() - 2);

        struct tm calendar;
        memset(&calendar, 0, sizeof calendar);
        calendar.tm_year = unset;
        calendar.tm_mday = unset;
        const char *rest = strptime_l(text, format.c_str(), &calendar, locale);
        if (!rest) continue;

        std::optional<long> offset;
        if (namedZone) {
            // The zone is the word after the time; any word is accepted, only known zones are applied.
            while (*rest && isBlank(*rest)) ++rest;
            const char *end = rest;
            while (*end && !isBlank(*end)) ++end;
            offset = zoneOffset(std::string(rest, end));
            rest = end;
        } else if (format.find("%z") != std::string::npos) {
            offset = calendar.tm_gmtoff;
        } else if (endsWith(format, "%SZ") || endsWith(format, "+00:00")) {
            offset = 0;
        }
        if (!onlyBlanksFrom(rest)) continue;
        return timeFromParsed(calendar, offset);
    }
    return NAN;
}

// ---- Formatting

/// Formats `time` with a numbered format in a locale: format 0 in UTC, the others in local time. Nothing
/// for an unknown format number or a time without a calendar form.
std::optional<std::string> formatTime(NoxTime time, int format, const char *localeIdentifier) {
    Locale locale = makeLocale(localeIdentifier);
    // Once per process: which locale was asked for, and which one the platform gave.
    static std::once_flag logged;
    std::call_once(logged, [&] {
        NoxLogMessage(NoxLogInfo, NOX_LOG_SOURCE, __LINE__, "NoxTime_formatWithLocale", "macOS Locale: %s",
                      localeIdentifier ? localeIdentifier : "");
        NoxLogMessage(NoxLogInfo, NOX_LOG_SOURCE, __LINE__, "NoxTime_formatWithLocale", "    C Locale: %s",
                      nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale.get()));
    });
    std::optional<std::string> formatText = NoxTime_stringForFormat(format, locale.get());
    if (!formatText) return std::nullopt;
    struct tm calendar;
    if (!localCalendar(time, &calendar, format == 0)) return std::nullopt;
    char buffer[1024];
    size_t length = strftime_l(buffer, sizeof buffer, formatText->c_str(), &calendar, locale.get());
    return std::string(buffer, length);
}

// ---- Rounding

struct Components {
    NoxInteger year, month, day, hour, minute;
    int32_t dayOfWeek;
    NoxReal second;
};

NoxInteger floorDivide(NoxInteger a, NoxInteger n) {
    return a / n - (a % n != 0 && (a < 0) != (n < 0));
}

NoxTime roundToUnit(NoxTime time, NoxTimeUnit unit, int mode, const Components &c) {
    const bool nearest = mode == NoxTime_RoundNearest;
    const bool up = mode == NoxTime_RoundUp;
    const bool midnight = c.hour == 0 && c.minute == 0 && c.second == 0;
    const bool firstOfMonth = c.day == 1 && midnight;
    auto at = [&](NoxInteger year, NoxInteger month, NoxInteger day, NoxInteger hour = 0,
                  NoxInteger minute = 0) { return NoxTime_make(year, month, day, hour, minute, 0); };
    switch (unit) {
        case NoxTimeUnit_Millennium:
        case NoxTimeUnit_Century:
        case NoxTimeUnit_Decade: {
            const NoxInteger n = unit == NoxTimeUnit_Millennium ? 1000
                                 : unit == NoxTimeUnit_Century  ? 100
                                                                : 10;
            NoxInteger year = floorDivide(c.year, n) * n;
            NoxInteger intoSpan = c.year - year;
            if (nearest && intoSpan > n / 2) year += n;
            if (up && !(intoSpan == 0 && c.month == 1 && firstOfMonth)) year += n;
            return at(year, 1, 1);
        }
        case NoxTimeUnit_Year: {
            NoxInteger year = c.year;
            if (nearest && c.month > 6) ++year;
            if (up && !(c.month == 1 && firstOfMonth)) ++year;
            return at(year, 1, 1);
        }
        case NoxTimeUnit_Quarter: {
            NoxInteger first = (c.month - 1) / 3 * 3 + 1;
            NoxInteger month = first;
            if (nearest && c.month == first + 2) month += 3;
            if (up && !(c.month == first && firstOfMonth)) month += 3;
            return at(c.year, month, 1);
        }
        case NoxTimeUnit_Month: {
            NoxInteger month = c.month;
            if (nearest && c.day > 15) ++month;
            if (up && !firstOfMonth) ++month;
            return at(c.year, month, 1);
        }
        case NoxTimeUnit_WeekSunday: {
            const NoxInteger w = c.dayOfWeek;
            NoxInteger day = c.day - w;
            if (nearest && w >= 4) day += 7;
            if (up && !(w == 0 && midnight)) day += 7;
            return at(c.year, c.month, day);
        }
        case NoxTimeUnit_WeekMonday: {
            const NoxInteger w = c.dayOfWeek == 0 ? 7 : c.dayOfWeek;
            NoxInteger day = c.day + 1 - w;
            if (nearest && w >= 5) day += 7;
            if (up && !(w == 1 && midnight)) day += 7;
            return at(c.year, c.month, day);
        }
        case NoxTimeUnit_Day: {
            NoxInteger day = c.day;
            if (nearest && c.hour > 12) ++day;
            if (up && !midnight) ++day;
            return at(c.year, c.month, day);
        }
        case NoxTimeUnit_Hour: {
            NoxInteger hour = c.hour;
            if (nearest && c.minute > 30) ++hour;
            if (up && !(c.minute == 0 && c.second == 0)) ++hour;
            return at(c.year, c.month, c.day, hour);
        }
        case NoxTimeUnit_HalfHour:
        case NoxTimeUnit_QuarterHour: {
            const NoxInteger n = unit == NoxTimeUnit_HalfHour ? 30 : 15;
            const NoxInteger nearestAbove = unit == NoxTimeUnit_HalfHour ? 15 : 7;
            NoxInteger minute = c.minute / n * n;
            NoxInteger intoSpan = c.minute - minute;
            if (nearest && intoSpan > nearestAbove) minute += n;
            if (up && !(intoSpan == 0 && c.second == 0)) minute += n;
            return at(c.year, c.month, c.day, c.hour, minute);
        }
        case NoxTimeUnit_Minute: {
            NoxInteger minute = c.minute;
            if (nearest && c.second > 30) ++minute;
            if (up && c.second != 0) ++minute;
            return at(c.year, c.month, c.day, c.hour, minute);
        }
        case NoxTimeUnit_Second:
            return nearest ? std::round(time) : up ? std::ceil(time) : std::floor(time);
        default:
            return time;
    }
}

/// Whether `value` lies within `limit` above `smallest` (false for NaN anywhere).
bool isWithin(double value, double smallest, double limit) {
    return value - smallest <= limit;
}

}  // namespace

extern "C" {

const char *NoxTime__moduleDetails =
    R"({"title":"Date-Time","description":"A date and time.","keywords":[],"version":"1.0.0",)"
    R"("dependencies":["NoxInteger","NoxReal","NoxText","NoxTimeUnit","NoxList_NoxTime"]})";

NoxTime NoxTime_makeFromJson(json_object *json) {
    return NoxReal_makeFromJson(json);
}

json_object *NoxTime_getJson(NoxTime value) {
    return json_object_new_double(value);
}

char *NoxTime_getSummary(NoxTime value) {
    NoxInteger year, month, day, hour, minute;
    NoxReal second;
    if (!NoxTime_getComponents(value, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute,
                               &second))
        return nox::copyText("Unknown");
    return nox::formatText("%04lld-%02lld-%02lld %02lld:%02lld:%05.02f", static_cast<long long>(year),
                           static_cast<long long>(month), static_cast<long long>(day),
                           static_cast<long long>(hour), static_cast<long long>(minute), second);
}

NoxTime NoxTime_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxTime_makeFromJson);
}

char *NoxTime_getString(NoxTime value) {
    return nox::printJson(NoxTime_getJson(value));
}

void NoxTime_retain(NoxTime) {}

void NoxTime_release(NoxTime) {}

bool NoxTime_areEqual(NoxTime a, NoxTime b) {
    return a == b;
}

bool NoxTime_isLessThan(NoxTime a, NoxTime b) {
    return a < b;
}

NoxTime NoxTime_getCurrent(void) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6 - referenceOffset;
}

bool NoxTime_getComponents(NoxTime time, NoxInteger *year, NoxInteger *dayOfYear, NoxInteger *month,
                           NoxInteger *dayOfMonth, NoxInteger *week, int32_t *dayOfWeek, NoxInteger *hour,
                           NoxInteger *minute, NoxReal *second) {
    struct tm calendar;
    if (!localCalendar(time, &calendar)) return false;
    if (year) *year = static_cast<NoxInteger>(calendar.tm_year) + 1900;
    if (dayOfYear) *dayOfYear = calendar.tm_yday + 1;
    if (month) *month = calendar.tm_mon + 1;
    if (dayOfMonth) *dayOfMonth = calendar.tm_mday;
    if (week) {
        char text[8];
        *week = strftime(text, sizeof text, "%V", &calendar) ? atoi(text) : 0;
    }
    if (dayOfWeek) *dayOfWeek = calendar.tm_wday;
    if (hour) *hour = calendar.tm_hour;
    if (minute) *minute = calendar.tm_min;
    if (second) {
        double remainder = std::fmod(time, 60);
        if (remainder < 0) remainder += 60;
        // A tiny negative remainder can round up to exactly 60; a whole minute before the reference date
        // leaves negative zero.
        *second = remainder < 60 && remainder != 0 ? remainder : 0;
    }
    return true;
}

NoxTime NoxTime_make(NoxInteger year, NoxInteger month, NoxInteger day, NoxInteger hour, NoxInteger minute,
                     NoxReal second) {
    if (fitsInt(year, 1900) && fitsInt(month, 1) && fitsInt(day, 0) && fitsInt(hour, 0) &&
        fitsInt(minute, 0)) {
        struct tm calendar;
        memset(&calendar, 0, sizeof calendar);
        calendar.tm_year = static_cast<int>(year - 1900);
        calendar.tm_mon = static_cast<int>(month - 1);
        calendar.tm_mday = static_cast<int>(day);
        calendar.tm_hour = static_cast<int>(hour);
        calendar.tm_min = static_cast<int>(minute);
        calendar.tm_isdst = -1;
        if (std::optional<time_t> seconds = platformLocalTime(&calendar))
            return static_cast<double>(*seconds) - referenceOffset + second;
    }
    // Beyond the platform's calendar: count the days directly and apply today's offset from UTC.
    __int128 seconds = utcSecondsFromFields(year, month, day, hour, minute) - currentLocalOffset();
    return static_cast<double>(seconds) - referenceOffset + second;
}

NoxTime NoxTime_makeFromRFC822(NoxText text) {
    // The third form (seconds and a zone name, as in "Mon, 01 Jul 2019 10:00:00 GMT") is the most common one.
    static const std::string formats[] = {"%a, %d %b %Y %T %z", "%a, %d %b %Y %R %Z", "%a, %d %b %Y %T %Z"};
    return NoxTime_makeFromFormats(text, formats, cLocale());
}

NoxTime NoxTime_makeFromISO8601(NoxText text) {
    static const std::string formats[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ",
                                          "%Y-%m-%dT%H:%M:%S+00:00", "%Y-%m-%d %H:%M:%S+00:00"};
    return NoxTime_makeFromFormats(text, formats, cLocale());
}

NoxTime NoxTime_makeFromUnknownFormat(NoxText text) {
    if (!text || !*text) return NAN;
    Locale locale = makeLocale(userLocaleIdentifier().c_str());
    auto format = [&](int number) { return NoxTime_stringForFormat(number, locale.get()).value_or(""); };
    const std::string formats[] = {
        format(0),  NoxTime_changeTo2DigitYear(format(1)),
        format(1),  NoxTime_changeTo2DigitYear(format(2)),
        format(2),  format(3),
        format(4),  format(5),
        format(6),  NoxTime_changeTo2DigitYear(format(7)),
        format(7),  format(8),
        format(9),  format(10),
        format(11),
    };
    return NoxTime_makeFromFormats(text, formats, locale.get());
}

NoxText NoxTime_format(NoxTime time, int format) {
    return NoxTime_formatWithLocale(time, format, userLocaleIdentifier().c_str());
}

NoxText NoxTime_formatWithLocale(NoxTime time, int format, NoxText localeIdentifier) {
    std::optional<std::string> text = formatTime(time, format, localeIdentifier);
    return text ? NoxText_make(text->c_str()) : nullptr;
}

NoxTime NoxTime_round(NoxTime time, NoxTimeUnit unit, int mode) {
    Components c;
    if (!NoxTime_getComponents(time, &c.year, nullptr, &c.month, &c.day, nullptr, &c.dayOfWeek, &c.hour,
                               &c.minute, &c.second))
        return NAN;
    if (mode != NoxTime_RoundNearest && mode != NoxTime_RoundDown && mode != NoxTime_RoundUp) return time;
    return roundToUnit(time, unit, mode, c);
}

bool NoxTime_areEqualWithinTolerance(NoxList_NoxTime times, NoxReal tolerance, NoxTimeUnit unit) {
    std::span<const NoxTime> values(NoxListGetData_NoxTime(times), NoxListGetCount_NoxTime(times));
    if (values.empty()) return true;
    if (std::any_of(values.begin(), values.end(), [](NoxTime t) { return std::isnan(t); })) return false;
    const double smallest = *std::min_element(values.begin(), values.end());
    const double limit = tolerance * NoxTimeUnit_getSeconds(unit);
    return std::all_of(values.begin(), values.end(), [&](NoxTime t) { return isWithin(t, smallest, limit); });
}

NoxTime NoxTime_removeDate(NoxTime time) {
    return std::fmod(time, secondsPerDay);
}

bool NoxTime_areTimesOfDayEqualWithinTolerance(NoxList_NoxTime times, NoxReal tolerance, NoxTimeUnit unit) {
    std::span<const NoxTime> values(NoxListGetData_NoxTime(times), NoxListGetCount_NoxTime(times));
    if (values.empty()) return true;
    if (std::any_of(values.begin(), values.end(), [](NoxTime t) { return std::isnan(t); })) return false;
    std::vector<double> timesOfDay(values.size());
    std::transform(values.begin(), values.end(), timesOfDay.begin(), NoxTime_removeDate);
    const double smallest = *std::min_element(timesOfDay.begin(), timesOfDay.end());
    const double limit = tolerance * NoxTimeUnit_getSeconds(unit);
    return std::all_of(timesOfDay.begin(), timesOfDay.end(), [&](double t) {
        // Across midnight: a late time of day is close to an early one of the next day.
        return isWithin(t, smallest, limit) || std::fabs(t - secondsPerDay - smallest) <= limit;
    });
}

bool NoxTime_isTimeOfDayLessThan(NoxTime a, NoxTime b, NoxTime startOfDay) {
    const double start = NoxTime_removeDate(startOfDay);
    auto sinceStart = [&](NoxTime t) {
        double since = std::fmod(secondsPerDay + NoxTime_removeDate(t) - start, secondsPerDay);
        return since < 0 ? since + secondsPerDay : since;
    };
    return sinceStart(a) < sinceStart(b);
}

}  // extern "C"
