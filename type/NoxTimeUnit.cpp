/*
 * Looks calendar and clock units up in one constant table whose row number is the unit's value, so
 * the rows must stay in the order of the enumeration. Reading JSON searches the table by name;
 * writing JSON, summaries and lengths index it after a range check, so a value outside the table
 * gets a fixed answer. The text conversions go through the JSON ones.
 */
#include "type/NoxTimeUnit.h"

#include <json-c/json.h>

#include "type/NoxEnumeration.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxTimeUnit.h"

namespace {

struct Unit {
    const char *json;
    const char *summary;
    NoxReal seconds;
};

// Indexed by the unit's value.
constexpr Unit units[] = {
    {"millennium", "Millennium", 31536000000.},
    {"century", "Century", 3153600000.},
    {"decade", "Decade", 315360000.},
    {"year", "Year", 31536000.},
    {"quarter", "Quarter", 10454400.},  // 121 days
    {"month", "Month", 2592000.},
    {"week-sunday", "Week (Sunday–Saturday)", 604800.},
    {"week-monday", "Week (Monday–Sunday)", 604800.},
    {"day", "Day", 86400.},
    {"hour", "Hour", 3600.},
    {"half-hour", "Half Hour", 1800.},
    {"quarter-hour", "Quarter Hour", 900.},
    {"minute", "Minute", 60.},
    {"second", "Second", 1.},
};
constexpr NoxTimeUnit unitCount = sizeof units / sizeof units[0];

// Guards the table lookups: 0 to 13 pass, while -1 and 14 do not.
bool isUnit(NoxTimeUnit value) {
    return value >= 0 && value < unitCount;
}

}  // namespace

extern "C" {

const char *NoxTimeUnit__moduleDetails =
    R"({"title":"Time Unit","description":"A delineation of time.",)"
    R"("keywords":[],"version":"1.0.0","dependencies":["NoxList_NoxTimeUnit"]})";

NoxTimeUnit NoxTimeUnit_makeFromJson(json_object *json) {
    for (NoxTimeUnit value = 0; value < unitCount; ++value)
        if (nox::isJsonString(json, units[value].json)) return value;
    return NoxTimeUnit_Millennium;
}

json_object *NoxTimeUnit_getJson(NoxTimeUnit value) {
    return json_object_new_string(units[isUnit(value) ? value : NoxTimeUnit_Millennium].json);
}

char *NoxTimeUnit_getSummary(NoxTimeUnit value) {
    return nox::copyText(units[isUnit(value) ? value : NoxTimeUnit_Millennium].summary);
}

NoxTimeUnit NoxTimeUnit_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxTimeUnit_makeFromJson);
}

char *NoxTimeUnit_getString(NoxTimeUnit value) {
    return nox::printJson(NoxTimeUnit_getJson(value));
}

void NoxTimeUnit_retain(NoxTimeUnit) {}

void NoxTimeUnit_release(NoxTimeUnit) {}

bool NoxTimeUnit_areEqual(NoxTimeUnit a, NoxTimeUnit b) {
    return a == b;
}

// The comparison is reversed because greater values are shorter units: day (8) is less than month
// (5) since 8 > 5. The two week units have equal lengths but are still ordered by value.
bool NoxTimeUnit_isLessThan(NoxTimeUnit a, NoxTimeUnit b) {
    return a > b;
}

NoxList_NoxTimeUnit NoxTimeUnit_getAllowedValues(void) {
    NoxList_NoxTimeUnit values = NoxListCreate_NoxTimeUnit();
    for (NoxTimeUnit value = 0; value < unitCount; ++value) NoxListAppendValue_NoxTimeUnit(values, value);
    return values;
}

NoxReal NoxTimeUnit_getSeconds(NoxTimeUnit value) {
    // The fallback of 1 leaves a tolerance multiplied by it unchanged.
    return isUnit(value) ? units[value].seconds : 1;
}

}  // extern "C"
