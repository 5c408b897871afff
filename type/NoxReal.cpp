/*
 * Arithmetic, comparison, random numbers and JSON conversion for a plain double, callable from C.
 * JSON is the hub for text: NoxReal_makeFromString and NoxReal_getString go through
 * NoxReal_makeFromJson and NoxReal_getJson, so NaN and the infinities take the same string form
 * there. The list functions read a list's data and count directly, and the smallest and largest
 * element share nox::extremeOf. Retain and release are empty because a double is held by value.
 */
#include "type/NoxReal.h"

#include <json-c/json.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "type/NoxInteger.h"
#include "type/NoxNumberList.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxReal.h"

extern "C" {

const char *NoxReal__moduleDetails = R"({"title":"Real","description":"A floating-point number.",)"
                                     R"("keywords":["double","float","number"],"version":"1.0.0",)"
                                     R"("dependencies":["NoxList_NoxReal","NoxInteger","NoxText"]})";

NoxReal NoxReal_makeFromJson(json_object *json) {
    if (!json) return 0;
    switch (json_object_get_type(json)) {
        case json_type_int: {
            // The JSON library keeps integers above the signed 64-bit range as unsigned.
            int64_t signedValue = json_object_get_int64(json);
            // A value above the signed range comes back clamped to the signed maximum, which is
            // still not negative, so it takes this branch and is read again in full as unsigned.
            if (signedValue >= 0) return static_cast<NoxReal>(json_object_get_uint64(json));
            return static_cast<NoxReal>(signedValue);
        }
        case json_type_double:
            return json_object_get_double(json);
        default:
            // Strings as they are, anything else in its printed form; "nan", "inf" and "-inf" read back.
            return atof(json_object_get_string(json));
    }
}

json_object *NoxReal_getJson(NoxReal value) {
    if (std::isnan(value)) return json_object_new_string("nan");
    if (std::isinf(value)) return json_object_new_string(value < 0 ? "-inf" : "inf");
    return json_object_new_double(value);
}

char *NoxReal_getSummary(NoxReal value) {
    return nox::formatText("%.11g", value);
}

NoxReal NoxReal_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxReal_makeFromJson);
}

char *NoxReal_getString(NoxReal value) {
    return nox::printJson(NoxReal_getJson(value));
}

void NoxReal_retain(NoxReal) {}

void NoxReal_release(NoxReal) {}

bool NoxReal_areEqual(NoxReal a, NoxReal b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    // Infinity minus infinity is NaN, which would fail the tolerance test below even for two equal
    // infinities.
    if (std::isinf(a) || std::isinf(b)) return a == b;
    return std::fabs(a - b) <= 0.00001;
}

bool NoxReal_isLessThan(NoxReal a, NoxReal b) {
    // No tolerance here: 1 is less than 1.000005, though NoxReal_areEqual calls the two equal.
    return a < b;
}

NoxReal NoxReal_minList(NoxList_NoxReal values, unsigned long *position) {
    return nox::extremeOf(NoxListGetData_NoxReal(values), NoxListGetCount_NoxReal(values), DBL_MAX, position,
                          [](NoxReal element, NoxReal extreme) { return element < extreme; });
}

NoxReal NoxReal_maxList(NoxList_NoxReal values, unsigned long *position) {
    return nox::extremeOf(NoxListGetData_NoxReal(values), NoxListGetCount_NoxReal(values), -DBL_MAX, position,
                          [](NoxReal element, NoxReal extreme) { return element > extreme; });
}

NoxReal NoxReal_average(NoxList_NoxReal values) {
    unsigned long count = NoxListGetCount_NoxReal(values);
    if (count == 0) return 0;
    const NoxReal *elements = NoxListGetData_NoxReal(values);
    NoxReal sum = 0;
    for (unsigned long i = 0; i < count; ++i) sum += elements[i];
    return sum / count;
}

NoxReal NoxReal_wrap(NoxReal value, NoxReal minimum, NoxReal maximum) {
    NoxReal span = maximum - minimum;
    NoxReal r = std::fmod(value - minimum, span);
    // std::fmod keeps the sign of its first argument, so a value below the minimum needs one span
    // added: -190 in -180 to 180 gives fmod(-10, 360) = -10, then 350, then 170.
    if (r < 0) r += span;
    NoxReal result = r + minimum;
    return result == 0 ? 0.0 : result;
}

NoxReal NoxReal_random(NoxReal minimum, NoxReal maximum) {
    NoxInteger k = NoxInteger_random(0, 2147483647);
    // The product is a double before the division, so nothing is cut to an integer: k = 1073741823
    // in 0 to 10 gives just under 5.
    return minimum + (maximum - minimum) * k / 2147483647;
}

NoxReal NoxReal_randomWithState(unsigned short state[3], NoxReal minimum, NoxReal maximum) {
    NoxInteger k = NoxInteger_randomWithState(state, 0, 2147483647);
    return minimum + (maximum - minimum) * k / 2147483647;
}

bool NoxReal_areEqualListWithinTolerance(NoxList_NoxReal values, NoxReal tolerance) {
    if (NoxListGetCount_NoxReal(values) < 2) return true;
    unsigned long position;
    return NoxReal_maxList(values, &position) - NoxReal_minList(values, &position) <= tolerance;
}

bool NoxReal_isWithinRange(NoxReal value, NoxReal minimum, NoxReal maximum) {
    return value >= minimum && value <= maximum;
}

void NoxReal_getGradientRange(NoxReal *minimum, NoxReal *maximum) {
    if (minimum) *minimum = -1;
    if (maximum) *maximum = 1;
}

NoxReal NoxReal_add(NoxReal a, NoxReal b) {
    return a + b;
}

NoxReal NoxReal_subtract(NoxReal a, NoxReal b) {
    return a - b;
}

NoxReal NoxReal_scale(NoxReal a, NoxReal b) {
    return a * b;
}

NoxReal NoxReal_divide(NoxReal a, NoxReal b) {
    return a / b;
}

NoxReal NoxReal_makeNonzero(NoxReal a) {
    // Copying the sign keeps the value on its side of zero: -0.0000003 becomes -0.000001. NaN
    // fails the comparison and is returned unchanged.
    if (std::fabs(a) < 0.000001) return std::copysign(0.000001, a);
    return a;
}

}  // extern "C"
