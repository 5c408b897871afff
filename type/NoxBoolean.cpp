/*
 * Converts truth values held in 64-bit words to and from JSON and text, and compares and lists
 * them. Any nonzero word counts as true throughout, so no function depends on the word being
 * exactly 1. The value owns no heap memory, which is why retain and release do nothing.
 */
#include "type/NoxBoolean.h"

#include <json-c/json.h>

#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxBoolean.h"

extern "C" {

const char *NoxBoolean__moduleDetails = R"({"title":"Boolean","description":"A boolean (true/false) value.",)"
                                        R"("keywords":["true","false"],"version":"1.0.0",)"
                                        R"("dependencies":["NoxList_NoxBoolean"]})";

NoxBoolean NoxBoolean_makeFromJson(json_object *json) {
    // Only the first letter matters, so "nothing" is false, while "0" is true as a non-empty
    // string.
    if (json_object_get_type(json) == json_type_string) {
        // "false", "no", "n", "F", ... are false, whatever follows the first letter.
        switch (json_object_get_string(json)[0]) {
            case 'f':
            case 'F':
            case 'n':
            case 'N':
                return false;
        }
    }
    return json_object_get_boolean(json) ? 1 : 0;
}

json_object *NoxBoolean_getJson(NoxBoolean value) {
    // Comparing first matters because the JSON library takes an int: 2^32 passed directly would
    // narrow to 0.
    return json_object_new_boolean(value != 0);
}

char *NoxBoolean_getSummary(NoxBoolean value) {
    return nox::copyText(value ? "True" : "False");
}

NoxBoolean NoxBoolean_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxBoolean_makeFromJson);
}

char *NoxBoolean_getString(NoxBoolean value) {
    return nox::printJson(NoxBoolean_getJson(value));
}

void NoxBoolean_retain(NoxBoolean) {}

void NoxBoolean_release(NoxBoolean) {}

bool NoxBoolean_areEqual(NoxBoolean a, NoxBoolean b) {
    // Both sides are reduced to truth first, so 1 and 2 are equal.
    return (a != 0) == (b != 0);
}

bool NoxBoolean_isLessThan(NoxBoolean a, NoxBoolean b) {
    return a == 0 && b != 0;
}

NoxList_NoxBoolean NoxBoolean_getAllowedValues(void) {
    NoxList_NoxBoolean values = NoxListCreate_NoxBoolean();
    NoxListAppendValue_NoxBoolean(values, 0);
    NoxListAppendValue_NoxBoolean(values, 1);
    return values;
}

}  // extern "C"
