#pragma once

// Helpers shared by the enumeration type modules. An enumeration value is a 32-bit integer; its JSON form is
// a string from a small table, and reading matches the string exactly (letter case counts).

#include <json-c/json.h>

#include <cstdint>
#include <cstring>
#include <span>

namespace nox {

/// One JSON string that reads as an enumeration value.
struct EnumerationName {
    const char *name;
    int32_t value;
};

/// Whether `json` is a JSON string equal to `name`, byte for byte and in length (a string with an embedded
/// NUL after the name is another string).
inline bool isJsonString(json_object *json, const char *name) {
    if (json_object_get_type(json) != json_type_string) return false;
    size_t length = strlen(name);
    return static_cast<size_t>(json_object_get_string_len(json)) == length &&
           memcmp(json_object_get_string(json), name, length) == 0;
}

/// The value whose name equals the JSON string exactly, or `fallback` for any other JSON (another string,
/// a non-string, null).
inline int32_t readEnumeration(json_object *json, std::span<const EnumerationName> names, int32_t fallback) {
    for (const EnumerationName &entry : names)
        if (isJsonString(json, entry.name)) return entry.value;
    return fallback;
}

}  // namespace nox
