#pragma once

// NoxPoint4d: a 4-dimensional Cartesian location (four single-precision floats), a plain value type.
// JSON forms read: an array [x, y, z, w], a string "x, y, z, w", or an object {"x": …, "y": …, "z": …,
// "w": …} (upper-case keys accepted); written as an object {"x":…,"y":…,"z":…,"w":…}, with "nan", "inf"
// and "-inf" for non-finite components.

#include <stdbool.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxPoint4d {
    float x;
    float y;
    float z;
    float w;
} __attribute__((aligned(16))) NoxPoint4d;
NOX_LIST_TYPEDEF(NoxPoint4d)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxPoint4d__moduleDetails;

/// An array gives its first four elements (missing ones 0); a string is read as "x, y, z, w"; otherwise
/// an object's members x/X, y/Y, z/Z and w/W (missing ones 0). Null and anything unreadable give zero.
NoxPoint4d NoxPoint4d_makeFromJson(struct json_object *json);
/// An object {"x":…,"y":…,"z":…,"w":…}; the caller owns it.
struct json_object *NoxPoint4d_getJson(NoxPoint4d value);
/// The components printed with "%g, %g, %g, %g"; the caller frees it.
char *NoxPoint4d_getSummary(NoxPoint4d value);
NoxPoint4d NoxPoint4d_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxPoint4d_getString(NoxPoint4d value);
void NoxPoint4d_retain(NoxPoint4d value);
void NoxPoint4d_release(NoxPoint4d value);

/// Every pair of components equal by NoxReal_areEqual.
bool NoxPoint4d_areEqual(NoxPoint4d a, NoxPoint4d b);
/// Lexicographic: x, then y, then z, then w.
bool NoxPoint4d_isLessThan(NoxPoint4d a, NoxPoint4d b);
/// Every component between the corresponding components of minimum and maximum, inclusive.
bool NoxPoint4d_isWithinRange(NoxPoint4d value, NoxPoint4d minimum, NoxPoint4d maximum);
/// The least element and its 1-based position; see NoxPoint2d_minList.
NoxPoint4d NoxPoint4d_minList(NoxList_NoxPoint4d values, unsigned long *position);
/// The greatest element and its 1-based position; see NoxPoint2d_minList.
NoxPoint4d NoxPoint4d_maxList(NoxList_NoxPoint4d values, unsigned long *position);
/// The component-wise mean (summed in float); the zero point for an empty or null list.
NoxPoint4d NoxPoint4d_average(NoxList_NoxPoint4d values);
/// True for fewer than 2 elements; otherwise whether each component's spread is at most the tolerance's.
bool NoxPoint4d_areEqualListWithinTolerance(NoxList_NoxPoint4d values, NoxPoint4d tolerance);
/// Each component drawn with NoxReal_random between the corresponding components.
NoxPoint4d NoxPoint4d_random(NoxPoint4d minimum, NoxPoint4d maximum);
/// As NoxPoint4d_random, drawing x, y, z, then w from `state`.
NoxPoint4d NoxPoint4d_randomWithState(unsigned short state[3], NoxPoint4d minimum, NoxPoint4d maximum);

#ifdef __cplusplus
}
#endif
