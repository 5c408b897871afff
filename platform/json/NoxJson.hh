#pragma once

// json-c values owned the C++ way, and the compact text form that the runner link and its tools speak.

#include <json-c/json.h>

#include <memory>
#include <string>

namespace nox {

/// Drops a JSON value with the library's reference release; owns one reference.
struct JsonPut {
    void operator()(json_object *json) const { json_object_put(json); }
};
/// An owned JSON value (one reference). Null stands for JSON null, as json-c has it.
using JsonRef = std::unique_ptr<json_object, JsonPut>;

/// Frees a JSON reader.
struct JsonTokenerFree {
    void operator()(json_tokener *tokener) const { json_tokener_free(tokener); }
};
/// An owned JSON reader.
using JsonTokenerRef = std::unique_ptr<json_tokener, JsonTokenerFree>;

/// The value as compact JSON text: no added spaces, "/" left as it is. A null value prints as "null".
/// The value stays the caller's.
inline std::string compactJson(json_object *json) {
    return json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace nox
