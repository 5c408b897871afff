/*
 * Converts the wrap mode enumeration to and from JSON strings and display text, driven by one
 * constant table that pairs a mode with its two texts. Reading compares the JSON string with the
 * table's entries and falls back to none. Writing looks the mode up with nameOf, whose null for a
 * value outside the table becomes an empty string.
 */
#include "type/NoxImageWrapMode.h"

#include <json-c/json.h>

#include <cstring>

#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxImageWrapMode.h"

namespace {

struct WrapModeName {
    NoxImageWrapMode mode;
    const char *json;
    const char *summary;
};

// The rows are in the order in which NoxImageWrapMode_getAllowedValues lists the modes; a new mode
// needs a row here to be read or written.
constexpr WrapModeName wrapModeNames[] = {
    {NoxImageWrapMode_None, "none", "None"},
    {NoxImageWrapMode_ClampEdge, "clamp", "Clamp Edge"},
    {NoxImageWrapMode_Repeat, "repeat", "Repeat"},
    {NoxImageWrapMode_MirroredRepeat, "mirror", "Mirror Repeat"},
};

const WrapModeName *nameOf(NoxImageWrapMode mode) {
    for (const WrapModeName &name : wrapModeNames)
        if (name.mode == mode) return &name;
    return nullptr;
}

}  // namespace

extern "C" {

const char *NoxImageWrapMode__moduleDetails =
    R"({"title":"Image Wrap Mode","description":"How an image is sampled beyond its edges.",)"
    R"("keywords":["clamp","edge","mirror","repeat","tile"],"version":"1.0.0",)"
    R"("dependencies":["NoxList_NoxImageWrapMode"]})";

NoxImageWrapMode NoxImageWrapMode_makeFromJson(json_object *json) {
    // json-c gives null text for a null object, which strcmp can't take, so null leaves here.
    if (!json || !json_object_is_type(json, json_type_string)) return NoxImageWrapMode_None;
    const char *text = json_object_get_string(json);
    for (const WrapModeName &name : wrapModeNames)
        if (strcmp(text, name.json) == 0) return name.mode;
    return NoxImageWrapMode_None;
}

json_object *NoxImageWrapMode_getJson(NoxImageWrapMode value) {
    const WrapModeName *name = nameOf(value);
    // The empty string for an unknown value reads back as none.
    return json_object_new_string(name ? name->json : "");
}

char *NoxImageWrapMode_getSummary(NoxImageWrapMode value) {
    const WrapModeName *name = nameOf(value);
    return nox::copyText(name ? name->summary : "");
}

NoxList_NoxImageWrapMode NoxImageWrapMode_getAllowedValues(void) {
    NoxList_NoxImageWrapMode values = NoxListCreate_NoxImageWrapMode();
    for (const WrapModeName &name : wrapModeNames) NoxListAppendValue_NoxImageWrapMode(values, name.mode);
    return values;
}

NoxImageWrapMode NoxImageWrapMode_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxImageWrapMode_makeFromJson);
}

char *NoxImageWrapMode_getString(NoxImageWrapMode value) {
    return nox::printJson(NoxImageWrapMode_getJson(value));
}

void NoxImageWrapMode_retain(NoxImageWrapMode) {}

void NoxImageWrapMode_release(NoxImageWrapMode) {}

}  // extern "C"
