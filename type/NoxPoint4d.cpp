/*
 * Gives four-float points a C interface by instantiating the nox::point templates for four
 * components, with NoxReal functions as the member reader and number writer. List calls first turn
 * the list into a data pointer and a count, and the template loops read the points through those
 * alone.
 */
#include "type/NoxPoint4d.h"

#include <cmath>

#include "type/NoxPointTemplate.hh"
#include "type/list/NoxList_NoxPoint4d.h"

namespace {

using Point = NoxPoint4d;
}  // namespace

extern "C" {

const char *NoxPoint4d__moduleDetails =
    R"({"title":"4D Point","description":"A floating-point 4-dimensional Cartesian spatial location.",)"
    R"("keywords":["coordinate"],"version":"1.0.0",)"
    R"("dependencies":["NoxList_NoxPoint4d","NoxReal","NoxText"]})";

NoxPoint4d NoxPoint4d_makeFromJson(json_object *json) {
    return nox::point::makeFromJson<Point, NoxReal_makeFromJson>(json);
}

json_object *NoxPoint4d_getJson(NoxPoint4d value) {
    return nox::point::getJson<Point, NoxReal_getJson>(value);
}

char *NoxPoint4d_getSummary(NoxPoint4d value) {
    return nox::point::getSummary(value);
}

NoxPoint4d NoxPoint4d_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxPoint4d_makeFromJson);
}

char *NoxPoint4d_getString(NoxPoint4d value) {
    return nox::printJson(NoxPoint4d_getJson(value));
}

void NoxPoint4d_retain(NoxPoint4d) {}

void NoxPoint4d_release(NoxPoint4d) {}

bool NoxPoint4d_areEqual(NoxPoint4d a, NoxPoint4d b) {
    return nox::point::areEqualAsReals(a, b);
}

bool NoxPoint4d_isLessThan(NoxPoint4d a, NoxPoint4d b) {
    // The w component matters only when x, y and z tie: (1, 2, 3, 4) comes before (1, 2, 3, 5),
    // yet (2, 0, 0, 0) comes after both.
    return nox::point::isLessThan(a, b);
}

bool NoxPoint4d_isWithinRange(NoxPoint4d value, NoxPoint4d minimum, NoxPoint4d maximum) {
    return nox::point::isWithinRange(value, minimum, maximum);
}

NoxPoint4d NoxPoint4d_minList(NoxList_NoxPoint4d values, unsigned long *position) {
    return nox::point::minOf(NoxListGetData_NoxPoint4d(values), NoxListGetCount_NoxPoint4d(values), position);
}

NoxPoint4d NoxPoint4d_maxList(NoxList_NoxPoint4d values, unsigned long *position) {
    // The running value starts at -FLT_MAX in each component, and only a strictly greater element
    // replaces it, so two equal points of ordinary size report position 1.
    return nox::point::maxOf(NoxListGetData_NoxPoint4d(values), NoxListGetCount_NoxPoint4d(values), position);
}

NoxPoint4d NoxPoint4d_average(NoxList_NoxPoint4d values) {
    return nox::point::averageOf(NoxListGetData_NoxPoint4d(values), NoxListGetCount_NoxPoint4d(values));
}

bool NoxPoint4d_areEqualListWithinTolerance(NoxList_NoxPoint4d values, NoxPoint4d tolerance) {
    return nox::point::areWithinTolerance(NoxListGetData_NoxPoint4d(values),
                                          NoxListGetCount_NoxPoint4d(values), tolerance);
}

NoxPoint4d NoxPoint4d_random(NoxPoint4d minimum, NoxPoint4d maximum) {
    return nox::point::random(minimum, maximum);
}

NoxPoint4d NoxPoint4d_randomWithState(unsigned short state[3], NoxPoint4d minimum, NoxPoint4d maximum) {
    // Each component takes its own draw from the one state, in the order x, y, z, w; changing that
    // order would change the point a given state yields.
    return nox::point::randomWithState(state, minimum, maximum);
}

}  // extern "C"
