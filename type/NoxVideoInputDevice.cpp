/*
 * Describes which camera to use, as a match type with an id and a name, and converts that choice
 * to and from JSON and JSON text, summarises it and orders it. The text forms go through the JSON
 * functions, where the match type travels as a word translated by a pair of mapping functions. The
 * two texts are the only members that hold references, so retain and release handle both together.
 */
#include "type/NoxVideoInputDevice.h"

#include <json-c/json.h>

#include <cstring>

#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxVideoInputDevice.h"

const char *NoxVideoInputDevice__moduleDetails =
    R"({"title":"Video Input Device","description":"Information about a video input device.",)"
    R"("keywords":["camera","webcam","capture"],"version":"1.0.0",)"
    R"("dependencies":["NoxText","NoxList_NoxVideoInputDevice"]})";

namespace {

/// Texts that summaries print: a null text prints as nothing.
const char *printable(NoxText text) {
    return text ? text : "";
}

/// A text member from JSON: an absent key gives the empty text, a present one NoxText_makeFromJson.
NoxText textMember(json_object *json, const char *key) {
    json_object *member = nullptr;
    // Only a missing key takes this path. A key that holds JSON null is found, with `member` null,
    // and goes on to NoxText_makeFromJson.
    if (!json_object_object_get_ex(json, key, &member)) return NoxText_make("");
    return NoxText_makeFromJson(member);
}

}  // namespace

NoxVideoInputDevice NoxVideoInputDevice_make(NoxVideoInputDevice_MatchType matchType, const char *id,
                                             const char *name) {
    // Null is kept apart from empty: a device made here with a null id does not equal one read
    // from JSON without an "id" key, whose id is the empty text.
    return {matchType, id ? NoxText_make(id) : nullptr, name ? NoxText_make(name) : nullptr};
}

NoxVideoInputDevice_MatchType NoxVideoInputDevice_getMatchTypeForString(const char *string) {
    // The null test must come first, as strcmp may not be given null. It is reached in practice:
    // {"matchType": null} makes json_object_get_string return null, which gives the id-then-name
    // match.
    return string && strcmp(string, "id") == 0 ? NoxVideoInputDevice_MatchId
                                               : NoxVideoInputDevice_MatchIdThenName;
}

const char *NoxVideoInputDevice_getStringForMatchType(NoxVideoInputDevice_MatchType matchType) {
    // "id" must stay the same word that the function above compares with. "id-name" is not looked
    // for when reading; it comes back correctly through the fallback there.
    return matchType == NoxVideoInputDevice_MatchId ? "id" : "id-name";
}

NoxVideoInputDevice NoxVideoInputDevice_makeFromJson(json_object *json) {
    NoxVideoInputDevice device{NoxVideoInputDevice_MatchIdThenName, nullptr, nullptr};
    // json_object_get_type reports null JSON as json_type_null, so null takes the else branch
    // along with arrays, numbers and strings.
    if (json_object_get_type(json) == json_type_object) {
        json_object *matchType = nullptr;
        if (json_object_object_get_ex(json, "matchType", &matchType))
            device.matchType = NoxVideoInputDevice_getMatchTypeForString(json_object_get_string(matchType));
        device.id = textMember(json, "id");
        device.name = textMember(json, "name");
    } else {
        device.id = NoxText_make("");
        device.name = NoxText_make("");
    }
    return device;
}

json_object *NoxVideoInputDevice_getJson(NoxVideoInputDevice device) {
    json_object *json = json_object_new_object();
    json_object_object_add(
        json, "matchType",
        json_object_new_string(NoxVideoInputDevice_getStringForMatchType(device.matchType)));
    json_object_object_add(json, "id", NoxText_getJson(device.id));
    json_object_object_add(json, "name", NoxText_getJson(device.name));
    return json;
}

char *NoxVideoInputDevice_getSummary(NoxVideoInputDevice device) {
    // Tested before the match type, so a device without texts reads the same under either one.
    if (NoxText_isEmpty(device.name) && NoxText_isEmpty(device.id)) return nox::copyText("Default device");
    // With id "42" and name "Cam", this match type gives: Device with ID "42" ("Cam"). The
    // id-then-name type gives: Device with name "Cam".
    if (device.matchType == NoxVideoInputDevice_MatchId)
        return nox::formatText("Device with ID \"%s\" (\"%s\")", printable(device.id),
                               printable(device.name));
    return nox::formatText("Device with name \"%s\"", printable(device.name));
}

NoxVideoInputDevice NoxVideoInputDevice_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxVideoInputDevice_makeFromJson);
}

char *NoxVideoInputDevice_getString(NoxVideoInputDevice device) {
    return nox::printJson(NoxVideoInputDevice_getJson(device));
}

void NoxVideoInputDevice_retain(NoxVideoInputDevice device) {
    // Retain and release must cover the same members; a text retained here but not released there
    // would leak.
    NoxText_retain(device.id);
    NoxText_retain(device.name);
}

void NoxVideoInputDevice_release(NoxVideoInputDevice device) {
    NoxText_release(device.id);
    NoxText_release(device.name);
}

bool NoxVideoInputDevice_areEqual(NoxVideoInputDevice a, NoxVideoInputDevice b) {
    return a.matchType == b.matchType && NoxText_areEqual(a.id, b.id) && NoxText_areEqual(a.name, b.name);
}

bool NoxVideoInputDevice_isLessThan(NoxVideoInputDevice a, NoxVideoInputDevice b) {
    // The enumerators' numbers set the order: id-then-name (0) sorts before id only (1), whatever
    // the texts are.
    if (a.matchType != b.matchType) return static_cast<int>(a.matchType) < static_cast<int>(b.matchType);
    if (NoxText_isLessThan(a.id, b.id)) return true;
    // The reverse test tells a greater id from an equal one; without it, a device with the greater
    // id could still come out as less through its name.
    if (NoxText_isLessThan(b.id, a.id)) return false;
    return NoxText_isLessThan(a.name, b.name);
}
