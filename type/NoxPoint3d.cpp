/*
 * Gives three-float points a C interface over the nox::point templates, which work on x, y and z
 * and write 0 to the fourth float when they pack a point. The 2D and 4D points convert object
 * members through NoxReal, while this one hands the templates its own two JSON helpers, so reading
 * and writing follow the JSON library directly.
 */
#include "type/NoxPoint3d.h"

#include <cmath>

#include "type/NoxPointTemplate.hh"
#include "type/list/NoxList_NoxPoint3d.h"

namespace {

using Point = NoxPoint3d;

/// The JSON library's numeric conversion (numbers, booleans, numeric strings; 0 for anything else).
double jsonNumber(json_object *json) {
    return json_object_get_double(json);
}

/// A plain JSON double, whatever the value.
json_object *jsonDouble(double value) {
    return json_object_new_double(value);
}

}  // namespace

extern "C" {

const char *NoxPoint3d__moduleDetails =
    R"({"title":"3D Point","description":"A floating-point 3-dimensional Cartesian spatial location.",)"
    R"("keywords":["coordinate"],"version":"1.0.0",)"
    R"("dependencies":["NoxList_NoxPoint3d","NoxBoolean","NoxReal","NoxText"]})";

NoxPoint3d NoxPoint3d_makeFromJson(json_object *json) {
    // Object members and array elements are converted alike here, since the template also reads
    // array elements with json_object_get_double. The string "1, 2" leaves z at 0.
    return nox::point::makeFromJson<Point, jsonNumber>(json);
}

json_object *NoxPoint3d_getJson(NoxPoint3d value) {
    return nox::point::getJson<Point, jsonDouble>(value);
}

char *NoxPoint3d_getSummary(NoxPoint3d value) {
    return nox::point::getSummary(value);
}

NoxPoint3d NoxPoint3d_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxPoint3d_makeFromJson);
}

char *NoxPoint3d_getString(NoxPoint3d value) {
    return nox::printJson(NoxPoint3d_getJson(value));
}

void NoxPoint3d_retain(NoxPoint3d) {}

void NoxPoint3d_release(NoxPoint3d) {}

bool NoxPoint3d_areEqual(NoxPoint3d a, NoxPoint3d b) {
    // The fourth float is left out of the component array, so points that differ only there are
    // equal.
    return nox::point::areEqualAsReals(a, b);
}

bool NoxPoint3d_isLessThan(NoxPoint3d a, NoxPoint3d b) {
    return nox::point::isLessThan(a, b);
}

bool NoxPoint3d_isWithinRange(NoxPoint3d value, NoxPoint3d minimum, NoxPoint3d maximum) {
    // A NaN component fails both comparisons, so such a point lies in no range.
    return nox::point::isWithinRange(value, minimum, maximum);
}

NoxPoint3d NoxPoint3d_minList(NoxList_NoxPoint3d values, unsigned long *position) {
    return nox::point::minOf(NoxListGetData_NoxPoint3d(values), NoxListGetCount_NoxPoint3d(values), position);
}

NoxPoint3d NoxPoint3d_maxList(NoxList_NoxPoint3d values, unsigned long *position) {
    return nox::point::maxOf(NoxListGetData_NoxPoint3d(values), NoxListGetCount_NoxPoint3d(values), position);
}

NoxPoint3d NoxPoint3d_average(NoxList_NoxPoint3d values) {
    // Components are summed first and divided once: (1, 2, 3) and (3, 4, 8) give (2, 3, 5.5). A
    // count of 0 returns before the division.
    return nox::point::averageOf(NoxListGetData_NoxPoint3d(values), NoxListGetCount_NoxPoint3d(values));
}

bool NoxPoint3d_areEqualListWithinTolerance(NoxList_NoxPoint3d values, NoxPoint3d tolerance) {
    return nox::point::areWithinTolerance(NoxListGetData_NoxPoint3d(values),
                                          NoxListGetCount_NoxPoint3d(values), tolerance);
}

NoxPoint3d NoxPoint3d_random(NoxPoint3d minimum, NoxPoint3d maximum) {
    return nox::point::random(minimum, maximum);
}

NoxPoint3d NoxPoint3d_randomWithState(unsigned short state[3], NoxPoint3d minimum, NoxPoint3d maximum) {
    return nox::point::randomWithState(state, minimum, maximum);
}

}  // extern "C"
