#pragma once

// JSON as the controller reads it: values typed on the command line and the program's replies.

#include <json-c/json.h>

#include <optional>
#include <string>

#include "platform/json/NoxJson.hh"

namespace nox::ctl {

/// Parses a whole JSON text (nullopt if it isn't one, or if it holds NaN or Infinity, which JSON hasn't
/// got and the program refuses). The parsed value may be JSON null.
std::optional<JsonRef> parseJson(const std::string &text);

/// The member as text ("" when it is missing or null). The object stays the caller's.
std::string member(json_object *object, const char *key);
/// Whether the member is there and not null.
bool hasMember(json_object *object, const char *key);

}  // namespace nox::ctl
