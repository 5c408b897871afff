#pragma once

// The operations that NoxPoint2d, NoxPoint3d and NoxPoint4d share, written once over the number of
// components. Each point module's C functions are one-line calls into nox::point.

#include <json-c/json.h>

#include <array>
#include <cfloat>
#include <cstdio>

#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxPoint4d.h"
#include "type/NoxReal.h"
#include "type/NoxTypeConvention.hh"

namespace nox::point {

template <typename Point>
constexpr int dimensions = 0;
template <>
inline constexpr int dimensions<NoxPoint2d> = 2;
template <>
inline constexpr int dimensions<NoxPoint3d> = 3;
template <>
inline constexpr int dimensions<NoxPoint4d> = 4;

/// A point's components in order x, y, z, w.
template <typename Point>
using Components = std::array<float, dimensions<Point>>;

template <typename Point>
Components<Point> componentsOf(const Point &point) {
    if constexpr (dimensions<Point> == 2)
        return {point.x, point.y};
    else if constexpr (dimensions<Point> == 3)
        return {point.x, point.y, point.z};
    else
        return {point.x, point.y, point.z, point.w};
}

template <typename Point>
Point makePoint(const Components<Point> &c) {
    if constexpr (dimensions<Point> == 2)
        return Point{c[0], c[1]};
    else if constexpr (dimensions<Point> == 3)
        return Point{c[0], c[1], c[2], 0};
    else
        return Point{c[0], c[1], c[2], c[3]};
}

inline constexpr const char *lowerKeys[] = {"x", "y", "z", "w"};
inline constexpr const char *upperKeys[] = {"X", "Y", "Z", "W"};

/// Reads "x, y[, z[, w]]": comma-separated numbers of at most 20 characters each, with optional white
/// space; components the text does not supply keep their value in `c`.
template <typename Point>
void scanComponents(const char *text, Components<Point> &c) {
    if constexpr (dimensions<Point> == 2)
        std::sscanf(text, "%20g, %20g", &c[0], &c[1]);
    else if constexpr (dimensions<Point> == 3)
        std::sscanf(text, "%20g, %20g, %20g", &c[0], &c[1], &c[2]);
    else
        std::sscanf(text, "%20g, %20g, %20g, %20g", &c[0], &c[1], &c[2], &c[3]);
}

/// Reads a point from an array, a "x, y" string or an object with x/X, y/Y, … members (each read with
/// `readMember`). Missing or unreadable components are 0; nothing is reported.
template <typename Point, double (*readMember)(json_object *)>
Point makeFromJson(json_object *json) {
    Components<Point> c{};
    switch (json_object_get_type(json)) {
        case json_type_array: {
            size_t length = json_object_array_length(json);
            for (size_t i = 0; i < c.size() && i < length; ++i)
                c[i] = static_cast<float>(json_object_get_double(json_object_array_get_idx(json, i)));
            break;
        }
        case json_type_string:
            scanComponents<Point>(json_object_get_string(json), c);
            break;
        default:
            // Non-objects have no members, so null and other kinds give the zero point.
            for (size_t i = 0; i < c.size(); ++i) {
                json_object *member = nullptr;
                if (json_object_object_get_ex(json, lowerKeys[i], &member) ||
                    json_object_object_get_ex(json, upperKeys[i], &member))
                    c[i] = static_cast<float>(readMember(member));
            }
            break;
    }
    return makePoint<Point>(c);
}

/// An object with the members x, y[, z[, w]] in order, each component widened to double and written
/// with `writeComponent`.
template <typename Point, json_object *(*writeComponent)(double)>
json_object *getJson(const Point &point) {
    Components<Point> c = componentsOf(point);
    json_object *json = json_object_new_object();
    for (size_t i = 0; i < c.size(); ++i)
        json_object_object_add_ex(json, lowerKeys[i], writeComponent(c[i]),
                                  JSON_C_OBJECT_ADD_KEY_IS_NEW | JSON_C_OBJECT_KEY_IS_CONSTANT);
    return json;
}

template <typename Point>
char *getSummary(const Point &point) {
    Components<Point> c = componentsOf(point);
    if constexpr (dimensions<Point> == 2)
        return formatText("%g, %g", c[0], c[1]);
    else if constexpr (dimensions<Point> == 3)
        return formatText("%g, %g, %g", c[0], c[1], c[2]);
    else
        return formatText("%g, %g, %g, %g", c[0], c[1], c[2], c[3]);
}

/// Every pair of components equal by NoxReal_areEqual.
template <typename Point>
bool areEqualAsReals(const Point &a, const Point &b) {
    Components<Point> ca = componentsOf(a), cb = componentsOf(b);
    for (size_t i = 0; i < ca.size(); ++i)
        if (!NoxReal_areEqual(ca[i], cb[i])) return false;
    return true;
}

/// Lexicographic, component by component with NoxReal_isLessThan both ways.
template <typename Point>
bool isLessThan(const Point &a, const Point &b) {
    Components<Point> ca = componentsOf(a), cb = componentsOf(b);
    for (size_t i = 0; i < ca.size(); ++i) {
        if (NoxReal_isLessThan(ca[i], cb[i])) return true;
        if (NoxReal_isLessThan(cb[i], ca[i])) return false;
    }
    return false;
}

template <typename Point>
bool isWithinRange(const Point &value, const Point &minimum, const Point &maximum) {
    Components<Point> v = componentsOf(value), lo = componentsOf(minimum), hi = componentsOf(maximum);
    for (size_t i = 0; i < v.size(); ++i)
        if (!(v[i] >= lo[i] && v[i] <= hi[i])) return false;
    return true;
}

template <typename Point>
Point filled(float value) {
    Components<Point> c;
    c.fill(value);
    return makePoint<Point>(c);
}

/// Walks `count` points from a running value `start`, taking each element that `beats` it (strictly,
/// so the first of equal extremes wins), and writes the 1-based position of the extreme taken (0 when
/// none beat `start`). An empty list gives the zero point at position 0.
template <typename Point, typename Beats>
Point extremeOf(const Point *points, unsigned long count, unsigned long *position, Point start, Beats beats) {
    unsigned long found = 0;
    Point extreme = count ? start : Point{};
    for (unsigned long i = 0; i < count; ++i) {
        if (beats(points[i], extreme)) {
            extreme = points[i];
            found = i + 1;
        }
    }
    if (position) *position = found;
    return extreme;
}

template <typename Point>
Point minOf(const Point *points, unsigned long count, unsigned long *position) {
    return extremeOf(points, count, position, filled<Point>(FLT_MAX),
                     [](const Point &element, const Point &extreme) { return isLessThan(element, extreme); });
}

template <typename Point>
Point maxOf(const Point *points, unsigned long count, unsigned long *position) {
    return extremeOf(points, count, position, filled<Point>(-FLT_MAX),
                     [](const Point &element, const Point &extreme) { return isLessThan(extreme, element); });
}

template <typename Point>
Point averageOf(const Point *points, unsigned long count) {
    Components<Point> sum{};
    if (count == 0) return makePoint<Point>(sum);
    for (unsigned long i = 0; i < count; ++i) {
        Components<Point> c = componentsOf(points[i]);
        for (size_t k = 0; k < c.size(); ++k) sum[k] += c[k];
    }
    for (float &component : sum) component /= static_cast<float>(count);
    return makePoint<Point>(sum);
}

/// For every component, the spread (largest minus smallest, in float) is at most the tolerance's
/// component. As with reals, a NaN component never becomes the largest or smallest value.
template <typename Point>
bool areWithinTolerance(const Point *points, unsigned long count, const Point &tolerance) {
    if (count < 2) return true;
    Components<Point> lo, hi, limit = componentsOf(tolerance);
    lo.fill(FLT_MAX);
    hi.fill(-FLT_MAX);
    for (unsigned long i = 0; i < count; ++i) {
        Components<Point> c = componentsOf(points[i]);
        for (size_t k = 0; k < c.size(); ++k) {
            if (c[k] < lo[k]) lo[k] = c[k];
            if (c[k] > hi[k]) hi[k] = c[k];
        }
    }
    for (size_t k = 0; k < lo.size(); ++k)
        if (!(hi[k] - lo[k] <= limit[k])) return false;
    return true;
}

template <typename Point>
Point random(const Point &minimum, const Point &maximum) {
    Components<Point> lo = componentsOf(minimum), hi = componentsOf(maximum), c;
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(NoxReal_random(lo[i], hi[i]));
    return makePoint<Point>(c);
}

template <typename Point>
Point randomWithState(unsigned short state[3], const Point &minimum, const Point &maximum) {
    Components<Point> lo = componentsOf(minimum), hi = componentsOf(maximum), c;
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(NoxReal_randomWithState(state, lo[i], hi[i]));
    return makePoint<Point>(c);
}

}  // namespace nox::point
