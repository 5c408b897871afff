#pragma once

// NoxPoint3d: a 3-dimensional Cartesian location, three single-precision floats in a four-float slot
// (the fourth is unused and kept 0), a plain value type.
// JSON forms read: an array [x, y, z], a string "x, y, z", or an object {"x": …, "y": …, "z": …}
// (upper-case keys accepted); written as an object {"x":…,"y":…,"z":…} of plain JSON doubles.

#include <stdbool.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxPoint3d {
    float x;
    float y;
    float z;
    float unused;
} __attribute__((aligned(16))) NoxPoint3d;
NOX_LIST_TYPEDEF(NoxPoint3d)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxPoint3d__moduleDetails;

/// An array gives its first three elements (missing ones 0); a string is read as "x, y, z"; otherwise an
/// object's members x/X, y/Y and z/Z, each with the JSON library's numeric conversion (missing ones 0).
NoxPoint3d NoxPoint3d_makeFromJson(struct json_object *json);
/// An object {"x":…,"y":…,"z":…} of JSON doubles; the caller owns it.
struct json_object *NoxPoint3d_getJson(NoxPoint3d value);
/// The components printed with "%g, %g, %g"; the caller frees it.
char *NoxPoint3d_getSummary(NoxPoint3d value);
NoxPoint3d NoxPoint3d_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxPoint3d_getString(NoxPoint3d value);
void NoxPoint3d_retain(NoxPoint3d value);
void NoxPoint3d_release(NoxPoint3d value);

/// Every pair of components equal by NoxReal_areEqual.
bool NoxPoint3d_areEqual(NoxPoint3d a, NoxPoint3d b);
/// Lexicographic: x, then y, then z.
bool NoxPoint3d_isLessThan(NoxPoint3d a, NoxPoint3d b);
/// Every component between the corresponding components of minimum and maximum, inclusive.
bool NoxPoint3d_isWithinRange(NoxPoint3d value, NoxPoint3d minimum, NoxPoint3d maximum);
/// The least element and its 1-based position; see NoxPoint2d_minList.
NoxPoint3d NoxPoint3d_minList(NoxList_NoxPoint3d values, unsigned long *position);
/// The greatest element and its 1-based position; see NoxPoint2d_minList.
NoxPoint3d NoxPoint3d_maxList(NoxList_NoxPoint3d values, unsigned long *position);
/// The component-wise mean (summed in float); the zero point for an empty or null list.
NoxPoint3d NoxPoint3d_average(NoxList_NoxPoint3d values);
/// True for fewer than 2 elements; otherwise whether each component's spread is at most the tolerance's.
bool NoxPoint3d_areEqualListWithinTolerance(NoxList_NoxPoint3d values, NoxPoint3d tolerance);
/// Each component drawn with NoxReal_random between the corresponding components.
NoxPoint3d NoxPoint3d_random(NoxPoint3d minimum, NoxPoint3d maximum);
/// As NoxPoint3d_random, drawing x, y, then z from `state`.
NoxPoint3d NoxPoint3d_randomWithState(unsigned short state[3], NoxPoint3d minimum, NoxPoint3d maximum);

#ifdef __cplusplus
}
#endif
