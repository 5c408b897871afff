/*
 * Gives two-float points a C interface: the calls into nox::point unpack a point into a component
 * array, work on that and pack the result again. Text conversion is layered on the JSON reader and
 * writer here, so a change to either affects it too. Equality is computed in place instead, with a
 * fixed tolerance.
 */
#include "type/NoxPoint2d.h"

#include <cmath>

#include "type/NoxPointTemplate.hh"
#include "type/list/NoxList_NoxPoint2d.h"

namespace {

using Point = NoxPoint2d;
}  // namespace

extern "C" {

const char *NoxPoint2d__moduleDetails =
    R"({"title":"2D Point","description":"A floating-point 2-dimensional Cartesian spatial location.",)"
    R"("keywords":["coordinate"],"version":"1.0.0",)"
    R"("dependencies":["NoxList_NoxPoint2d","NoxReal","NoxText"]})";

NoxPoint2d NoxPoint2d_makeFromJson(json_object *json) {
    // NoxReal_makeFromJson reads object members only; array elements go through
    // json_object_get_double. An array [1, 2, 3] gives (1, 2), and the string "5" gives (5, 0)
    // because the scan ends before y.
    return nox::point::makeFromJson<Point, NoxReal_makeFromJson>(json);
}

json_object *NoxPoint2d_getJson(NoxPoint2d value) {
    return nox::point::getJson<Point, NoxReal_getJson>(value);
}

char *NoxPoint2d_getSummary(NoxPoint2d value) {
    return nox::point::getSummary(value);
}

NoxPoint2d NoxPoint2d_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxPoint2d_makeFromJson);
}

char *NoxPoint2d_getString(NoxPoint2d value) {
    return nox::printJson(NoxPoint2d_getJson(value));
}

void NoxPoint2d_retain(NoxPoint2d) {}

void NoxPoint2d_release(NoxPoint2d) {}

bool NoxPoint2d_areEqual(NoxPoint2d a, NoxPoint2d b) {
    // Compared in float: strictly closer than 0.00001 in both components. A NaN or infinite component
    // makes the difference NaN or infinite, so such points are never equal.
    return std::fabs(a.x - b.x) < 0.00001 && std::fabs(a.y - b.y) < 0.00001;
}

bool NoxPoint2d_isLessThan(NoxPoint2d a, NoxPoint2d b) {
    return nox::point::isLessThan(a, b);
}

bool NoxPoint2d_isWithinRange(NoxPoint2d value, NoxPoint2d minimum, NoxPoint2d maximum) {
    return nox::point::isWithinRange(value, minimum, maximum);
}

NoxPoint2d NoxPoint2d_minList(NoxList_NoxPoint2d values, unsigned long *position) {
    // The running value starts with FLT_MAX in both components, and x decides before y: (2, 1),
    // (1, 5), (1, 3) give (1, 3) at position 3. A null position is skipped.
    return nox::point::minOf(NoxListGetData_NoxPoint2d(values), NoxListGetCount_NoxPoint2d(values), position);
}

NoxPoint2d NoxPoint2d_maxList(NoxList_NoxPoint2d values, unsigned long *position) {
    return nox::point::maxOf(NoxListGetData_NoxPoint2d(values), NoxListGetCount_NoxPoint2d(values), position);
}

NoxPoint2d NoxPoint2d_average(NoxList_NoxPoint2d values) {
    return nox::point::averageOf(NoxListGetData_NoxPoint2d(values), NoxListGetCount_NoxPoint2d(values));
}

bool NoxPoint2d_areEqualListWithinTolerance(NoxList_NoxPoint2d values, NoxPoint2d tolerance) {
    // The spread is taken over the whole list, not between neighbours: x values 0, 0.75 and 1.5
    // with a tolerance of 1 give false, as 1.5 exceeds it.
    return nox::point::areWithinTolerance(NoxListGetData_NoxPoint2d(values),
                                          NoxListGetCount_NoxPoint2d(values), tolerance);
}

NoxPoint2d NoxPoint2d_random(NoxPoint2d minimum, NoxPoint2d maximum) {
    return nox::point::random(minimum, maximum);
}

NoxPoint2d NoxPoint2d_randomWithState(unsigned short state[3], NoxPoint2d minimum, NoxPoint2d maximum) {
    return nox::point::randomWithState(state, minimum, maximum);
}

}  // extern "C"
