#pragma once

// NoxPoint2d: a 2-dimensional Cartesian location (two single-precision floats), a plain value type.
// JSON forms read: an array [x, y], a string "x, y", or an object {"x": …, "y": …} (upper-case keys
// accepted); written as an object {"x":…,"y":…}, with "nan", "inf" and "-inf" for non-finite components.

#include <stdbool.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxPoint2d {
    float x;
    float y;
} __attribute__((aligned(8))) NoxPoint2d;
NOX_LIST_TYPEDEF(NoxPoint2d)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxPoint2d__moduleDetails;

/// An array gives its first two elements (missing ones 0); a string is read as "x, y"; otherwise an
/// object's members x/X and y/Y (missing ones 0). Null and anything unreadable give (0, 0).
NoxPoint2d NoxPoint2d_makeFromJson(struct json_object *json);
/// An object {"x":…,"y":…}; the caller owns it.
struct json_object *NoxPoint2d_getJson(NoxPoint2d value);
/// The components printed with "%g, %g"; the caller frees it.
char *NoxPoint2d_getSummary(NoxPoint2d value);
NoxPoint2d NoxPoint2d_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxPoint2d_getString(NoxPoint2d value);
void NoxPoint2d_retain(NoxPoint2d value);
void NoxPoint2d_release(NoxPoint2d value);

/// Both component differences (in float) strictly below 0.00001; NaN and infinite components never equal.
bool NoxPoint2d_areEqual(NoxPoint2d a, NoxPoint2d b);
/// Lexicographic: x first, then y.
bool NoxPoint2d_isLessThan(NoxPoint2d a, NoxPoint2d b);
/// Every component between the corresponding components of minimum and maximum, inclusive.
bool NoxPoint2d_isWithinRange(NoxPoint2d value, NoxPoint2d minimum, NoxPoint2d maximum);
/// The least element (by NoxPoint2d_isLessThan) and its 1-based position, the first of equal least
/// elements; the zero point at position 0 for an empty or null list. The position is 0 when no element is
/// below the starting value (every component the largest finite float).
NoxPoint2d NoxPoint2d_minList(NoxList_NoxPoint2d values, unsigned long *position);
/// The greatest element and its 1-based position; as NoxPoint2d_minList.
NoxPoint2d NoxPoint2d_maxList(NoxList_NoxPoint2d values, unsigned long *position);
/// The component-wise mean (summed in float); the zero point for an empty or null list.
NoxPoint2d NoxPoint2d_average(NoxList_NoxPoint2d values);
/// True for fewer than 2 elements; otherwise whether, for each component, the largest value minus the
/// smallest is at most the tolerance's component.
bool NoxPoint2d_areEqualListWithinTolerance(NoxList_NoxPoint2d values, NoxPoint2d tolerance);
/// Each component drawn with NoxReal_random between the corresponding components.
NoxPoint2d NoxPoint2d_random(NoxPoint2d minimum, NoxPoint2d maximum);
/// As NoxPoint2d_random, drawing x then y from `state` (see NoxInteger_setRandomState).
NoxPoint2d NoxPoint2d_randomWithState(unsigned short state[3], NoxPoint2d minimum, NoxPoint2d maximum);

#ifdef __cplusplus
}
#endif
