#pragma once

// NoxBoolean: a truth value stored in a 64-bit word (0 false, 1 true), a plain value type.
// JSON form: a JSON boolean.

#include <stdbool.h>
#include <stdint.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef uint64_t NoxBoolean;
NOX_LIST_TYPEDEF(NoxBoolean)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxBoolean__moduleDetails;

/// A JSON string starting with f, F, n or N gives false; anything else gives the JSON library's truth
/// value (nonzero numbers and non-empty strings are true; null, objects and arrays false).
NoxBoolean NoxBoolean_makeFromJson(struct json_object *json);
struct json_object *NoxBoolean_getJson(NoxBoolean value);
/// "True" or "False"; the caller frees it.
char *NoxBoolean_getSummary(NoxBoolean value);
NoxBoolean NoxBoolean_makeFromString(const char *text);
char *NoxBoolean_getString(NoxBoolean value);
void NoxBoolean_retain(NoxBoolean value);
void NoxBoolean_release(NoxBoolean value);
bool NoxBoolean_areEqual(NoxBoolean a, NoxBoolean b);
/// False before true.
bool NoxBoolean_isLessThan(NoxBoolean a, NoxBoolean b);
/// A new list (count zero) of false, true.
NoxList_NoxBoolean NoxBoolean_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
