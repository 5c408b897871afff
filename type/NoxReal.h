#pragma once

// NoxReal: a floating-point number (IEEE double), a plain value type.
// JSON form: a JSON number, or the strings "nan", "inf" and "-inf" for the values JSON has no number for.

#include <stdbool.h>
#include <stdint.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef double NoxReal;
NOX_LIST_TYPEDEF(NoxReal)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxReal__moduleDetails;

/// A JSON integer or double gives its value; any other JSON is read as text with atof (so "nan", "inf"
/// and "-inf" read back, and text without a leading number gives 0); null gives 0.
NoxReal NoxReal_makeFromJson(struct json_object *json);
/// A JSON double for a finite value, else the string "nan", "inf" or "-inf". The caller owns the object.
struct json_object *NoxReal_getJson(NoxReal value);
/// The value printed with "%.11g"; the caller frees it.
char *NoxReal_getSummary(NoxReal value);
NoxReal NoxReal_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxReal_getString(NoxReal value);
void NoxReal_retain(NoxReal value);
void NoxReal_release(NoxReal value);

/// False if either is NaN; exact equality if either is infinite; otherwise |a − b| ≤ 0.00001.
bool NoxReal_areEqual(NoxReal a, NoxReal b);
/// a < b (NaN compares false both ways).
bool NoxReal_isLessThan(NoxReal a, NoxReal b);

/// The smallest element and its 1-based position (the first of equal minima); 0 at position 0 for an
/// empty or null list. The position is 0 when no element is below the largest finite double (all NaN).
NoxReal NoxReal_minList(NoxList_NoxReal values, unsigned long *position);
/// The largest element and its 1-based position; as NoxReal_minList.
NoxReal NoxReal_maxList(NoxList_NoxReal values, unsigned long *position);
/// The mean of the elements; 0 for an empty or null list.
NoxReal NoxReal_average(NoxList_NoxReal values);
/// `value` wrapped into [minimum, maximum); a zero result is positive zero.
NoxReal NoxReal_wrap(NoxReal value, NoxReal minimum, NoxReal maximum);
/// A uniformly distributed value from minimum to maximum (both reachable), from the system generator.
NoxReal NoxReal_random(NoxReal minimum, NoxReal maximum);
/// As NoxReal_random, drawing from `state` (see NoxInteger_setRandomState).
NoxReal NoxReal_randomWithState(unsigned short state[3], NoxReal minimum, NoxReal maximum);
/// True for fewer than 2 elements, else whether the largest minus the smallest is at most `tolerance`.
bool NoxReal_areEqualListWithinTolerance(NoxList_NoxReal values, NoxReal tolerance);
/// minimum ≤ value ≤ maximum.
bool NoxReal_isWithinRange(NoxReal value, NoxReal minimum, NoxReal maximum);
/// The range of a gradient noise value: −1 to 1.
void NoxReal_getGradientRange(NoxReal *minimum, NoxReal *maximum);

NoxReal NoxReal_add(NoxReal a, NoxReal b);
NoxReal NoxReal_subtract(NoxReal a, NoxReal b);
NoxReal NoxReal_scale(NoxReal a, NoxReal b);
NoxReal NoxReal_divide(NoxReal a, NoxReal b);
/// `a`, or 0.000001 with the sign of `a` when |a| is below that (negative zero gives −0.000001).
NoxReal NoxReal_makeNonzero(NoxReal a);

#ifdef __cplusplus
}
#endif
