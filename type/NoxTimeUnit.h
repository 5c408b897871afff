#pragma once

// NoxTimeUnit: a calendar or clock unit, used to round times and to scale tolerances; a plain enumeration
// value (32-bit integer), ordered from the longest unit (millennium, 0) to the shortest (second, 13).
// JSON form: a string such as "millennium", "week-sunday" or "half-hour".

#include <stdbool.h>
#include <stdint.h>

#include "type/NoxReal.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef int32_t NoxTimeUnit;
NOX_LIST_TYPEDEF(NoxTimeUnit)

enum {
    NoxTimeUnit_Millennium = 0,
    NoxTimeUnit_Century = 1,
    NoxTimeUnit_Decade = 2,
    NoxTimeUnit_Year = 3,
    NoxTimeUnit_Quarter = 4,
    NoxTimeUnit_Month = 5,
    NoxTimeUnit_WeekSunday = 6,  ///< Weeks from Sunday to Saturday.
    NoxTimeUnit_WeekMonday = 7,  ///< Weeks from Monday to Sunday.
    NoxTimeUnit_Day = 8,
    NoxTimeUnit_Hour = 9,
    NoxTimeUnit_HalfHour = 10,
    NoxTimeUnit_QuarterHour = 11,
    NoxTimeUnit_Minute = 12,
    NoxTimeUnit_Second = 13,
};

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxTimeUnit__moduleDetails;

/// A string naming a unit gives that unit; any other JSON gives 0 (millennium).
NoxTimeUnit NoxTimeUnit_makeFromJson(struct json_object *json);
/// The unit's name; "millennium" for a value outside the enumeration.
struct json_object *NoxTimeUnit_getJson(NoxTimeUnit value);
/// "Millennium", "Century", …, "Week (Sunday–Saturday)", …, "Second"; "Millennium" for a value outside the
/// enumeration. The caller frees it.
char *NoxTimeUnit_getSummary(NoxTimeUnit value);
NoxTimeUnit NoxTimeUnit_makeFromString(const char *text);
char *NoxTimeUnit_getString(NoxTimeUnit value);
void NoxTimeUnit_retain(NoxTimeUnit value);
void NoxTimeUnit_release(NoxTimeUnit value);
bool NoxTimeUnit_areEqual(NoxTimeUnit a, NoxTimeUnit b);
/// Ordered by length of time: true when `a` is a shorter unit than `b` (a greater value).
bool NoxTimeUnit_isLessThan(NoxTimeUnit a, NoxTimeUnit b);
/// A new list (count zero) of every unit, 0 to 13.
NoxList_NoxTimeUnit NoxTimeUnit_getAllowedValues(void);

/// The nominal length of the unit in seconds (a year is 365 days, a quarter 121 days, a month 30 days);
/// 1 for a value outside the enumeration.
NoxReal NoxTimeUnit_getSeconds(NoxTimeUnit value);

#ifdef __cplusplus
}
#endif
