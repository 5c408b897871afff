#pragma once

// NoxTextCase: which case change NoxText_changeCase makes, a plain enumeration value (32-bit integer).
// JSON form: the string "lower", "upper", "word" or "sentence".

#include <stdint.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef int32_t NoxTextCase;
NOX_LIST_TYPEDEF(NoxTextCase)

enum {
    NoxTextCase_Lower = 0,     ///< Every letter lower case.
    NoxTextCase_Upper = 1,     ///< Every letter upper case.
    NoxTextCase_Word = 2,      ///< The first letter of each word upper case.
    NoxTextCase_Sentence = 3,  ///< The first letter of each sentence upper case.
};

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxTextCase__moduleDetails;

/// The exact strings "lower", "upper" and "word" give 0, 1 and 2; any other JSON (including "sentence",
/// other strings, non-strings and null) gives 3.
NoxTextCase NoxTextCase_makeFromJson(struct json_object *json);
/// "lower", "upper" or "word" for 0, 1 and 2; "sentence" for any other value.
struct json_object *NoxTextCase_getJson(NoxTextCase value);
/// "Lowercase all", "Uppercase all", "Uppercase first letter of each word", or for any other value
/// "Uppercase first letter of each sentence". The caller frees it.
char *NoxTextCase_getSummary(NoxTextCase value);
NoxTextCase NoxTextCase_makeFromString(const char *text);
char *NoxTextCase_getString(NoxTextCase value);
void NoxTextCase_retain(NoxTextCase value);
void NoxTextCase_release(NoxTextCase value);
/// A new list (count zero) of 0, 1, 2, 3.
NoxList_NoxTextCase NoxTextCase_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
