#pragma once

// Helpers shared by the value type modules: every type turns JSON text into a value and a value into
// compact JSON text the same way, so its makeFromString and getString are one line each:
//
//     NoxPoint2d NoxPoint2d_makeFromString(const char *text)
//     { return nox::makeFromString(text, NoxPoint2d_makeFromJson); }
//     char *NoxPoint2d_getString(NoxPoint2d value) { return nox::printJson(NoxPoint2d_getJson(value)); }

#include <json-c/json.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/json/NoxJson.hh"

namespace nox {

/// Parses `text` as JSON and hands the result to `makeFromJson`. Text that is not JSON (and a null
/// pointer) hands over a null object, so the type's default comes back; nothing is reported.
template <typename MakeFromJson>
inline auto makeFromString(const char *text, MakeFromJson makeFromJson) -> decltype(makeFromJson(nullptr)) {
    JsonRef json(text ? json_tokener_parse(text) : nullptr);
    return makeFromJson(json.get());
}

/// Prints a JSON object in the library's compact form (no added spaces) into a new malloc'd text that the
/// caller frees, and drops the object. A null object prints as "null".
inline char *printJson(json_object *json) {
    JsonRef owned(json);
    if (!owned) return strdup("null");
    return strdup(json_object_to_json_string_ext(owned.get(), JSON_C_TO_STRING_PLAIN));
}

/// A new malloc'd copy of `text` ("" for null), for summaries the caller frees.
inline char *copyText(const char *text) {
    return strdup(text ? text : "");
}

/// printf into a new malloc'd text that the caller frees.
__attribute__((format(printf, 1, 2))) inline char *formatText(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return strdup("");
    }
    char *text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (text) vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace nox
