// JSON as the controller reads it.

#include "tools/glimmerpane-ctl/CtlJson.hh"

#include <cctype>
#include <cmath>

namespace nox::ctl {

namespace {

/// Whether every number in the value is finite: the reader takes NaN and Infinity, which JSON hasn't got
/// (and the program refuses).
bool hasOnlyFiniteNumbers(json_object *value) {
    switch (json_object_get_type(value)) {
        case json_type_double:
            return std::isfinite(json_object_get_double(value));
        case json_type_array:
            for (size_t i = 0; i < json_object_array_length(value); ++i)
                if (!hasOnlyFiniteNumbers(json_object_array_get_idx(value, i))) return false;
            return true;
        case json_type_object: {
            json_object_object_foreach(value, key, member) {
                (void)key;
                if (!hasOnlyFiniteNumbers(member)) return false;
            }
            return true;
        }
        default:
            return true;
    }
}

}  // namespace

std::optional<JsonRef> parseJson(const std::string &text) {
    JsonTokenerRef tokener(json_tokener_new());
    json_tokener_set_flags(tokener.get(), JSON_TOKENER_STRICT);
    // With the terminating zero, so that a number at the very end is complete.
    JsonRef value(json_tokener_parse_ex(tokener.get(), text.c_str(), static_cast<int>(text.size() + 1)));
    bool ok = json_tokener_get_error(tokener.get()) == json_tokener_success;
    const size_t end = json_tokener_get_parse_end(tokener.get());
    if (ok && text.find('\0') != std::string::npos) ok = false;
    if (ok && !hasOnlyFiniteNumbers(value.get())) ok = false;
    if (ok)
        for (size_t i = end; i < text.size(); ++i)
            if (!isspace(static_cast<unsigned char>(text[i]))) ok = false;
    if (!ok) return std::nullopt;
    return value;
}

std::string member(json_object *object, const char *key) {
    json_object *value = nullptr;
    if (!json_object_object_get_ex(object, key, &value) || !value) return "";
    return json_object_get_string(value);
}

bool hasMember(json_object *object, const char *key) {
    json_object *value = nullptr;
    return json_object_object_get_ex(object, key, &value) && value;
}

}  // namespace nox::ctl
