#pragma once

// NoxInteger: a signed 64-bit integer, a plain value type. JSON form: a JSON integer.

#include <stdbool.h>
#include <stdint.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef int64_t NoxInteger;
NOX_LIST_TYPEDEF(NoxInteger)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxInteger__moduleDetails;

/// A JSON integer gives its value; any other JSON is read as text with strtold and truncated toward zero
/// (the double 2.9 gives 2, the string "0x1F" 31); a result outside the 64-bit range, or NaN, gives
/// INT64_MIN; text without a leading number and null give 0.
NoxInteger NoxInteger_makeFromJson(struct json_object *json);
struct json_object *NoxInteger_getJson(NoxInteger value);
/// The decimal text of the value; the caller frees it.
char *NoxInteger_getSummary(NoxInteger value);
NoxInteger NoxInteger_makeFromString(const char *text);
char *NoxInteger_getString(NoxInteger value);
void NoxInteger_retain(NoxInteger value);
void NoxInteger_release(NoxInteger value);
bool NoxInteger_areEqual(NoxInteger a, NoxInteger b);
bool NoxInteger_isLessThan(NoxInteger a, NoxInteger b);

/// The smallest element and its 1-based position (the first of equal minima); 0 at position 0 for an
/// empty or null list.
NoxInteger NoxInteger_minList(NoxList_NoxInteger values, unsigned long *position);
/// The largest element and its 1-based position; as NoxInteger_minList.
NoxInteger NoxInteger_maxList(NoxList_NoxInteger values, unsigned long *position);
/// The 64-bit sum divided by the count, rounded toward zero; 0 for an empty or null list.
NoxInteger NoxInteger_average(NoxList_NoxInteger values);
/// True for fewer than 2 elements, else whether the largest minus the smallest is at most `tolerance`.
bool NoxInteger_areEqualListWithinTolerance(NoxList_NoxInteger values, NoxInteger tolerance);
/// minimum ≤ value ≤ maximum.
bool NoxInteger_isWithinRange(NoxInteger value, NoxInteger minimum, NoxInteger maximum);
/// `value` wrapped into the range between the two bounds, both included, in either order
/// (with 0 and 9: 10 gives 0, −1 gives 9).
NoxInteger NoxInteger_wrap(NoxInteger value, NoxInteger bound1, NoxInteger bound2);
/// A uniformly distributed integer between the bounds (both included, either order), from arc4random.
/// A span of more than 2^32 values wraps modulo 2^32.
NoxInteger NoxInteger_random(NoxInteger bound1, NoxInteger bound2);
/// Seeds a jrand48 state with bits 0–47 of `seed`.
void NoxInteger_setRandomState(unsigned short state[3], NoxInteger seed);
/// A uniformly distributed integer between the bounds (both included, either order), drawn with jrand48
/// from `state`. A span of more than 2^31 values gives values from the lower bound up to 2^31 − 1 above it.
NoxInteger NoxInteger_randomWithState(unsigned short state[3], NoxInteger bound1, NoxInteger bound2);
/// The value of one hexadecimal digit (0–9, a–f, A–F); every other byte gives 0.
NoxInteger NoxInteger_makeFromHexByte(char digit);

#ifdef __cplusplus
}
#endif
