/*
 * Converts a 2D transform to and from JSON, describes it as HTML and applies it to points. The
 * string functions go through the JSON functions, so the JSON reader and writer decide what a
 * stored transform looks like. Points are mapped by widening the transform to 3D and calling the
 * 3D code, so no matrix arithmetic is repeated here. The JSON writer and the summary share one
 * tolerance test for the identity.
 */
#include "type/NoxTransform2d.h"

#include <json-c/json.h>

#include <cmath>
#include <numbers>

#include "type/NoxTransform.h"
#include "type/NoxTypeConvention.hh"

namespace {

/// Whether the transform changes nothing: translation and rotation below 0.00001 in magnitude, scale
/// within 0.00001 of 1.
bool isIdentity(const NoxTransform2d &t) {
    // A NaN member fails its comparison, so such a transform is not an identity. A full turn
    // (about 6.283) is not folded back to 0 and does not count either.
    return std::fabs(t.translation.x) < 0.00001 && std::fabs(t.translation.y) < 0.00001 &&
           std::fabs(t.scale.x - 1) < 0.00001 && std::fabs(t.scale.y - 1) < 0.00001 &&
           std::fabs(t.rotation) < 0.00001;
}

json_object *jsonPair(NoxPoint2d point) {
    json_object *array = json_object_new_array_ext(2);
    json_object_array_add(array, json_object_new_double(point.x));
    json_object_array_add(array, json_object_new_double(point.y));
    return array;
}

/// The array member `key` of `json` as a point (its first two elements, with the JSON library's numeric
/// conversion); `point` is left as it is where there is no such array or element.
void readPair(json_object *json, const char *key, NoxPoint2d &point) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(json, key, &member) || !json_object_is_type(member, json_type_array))
        return;
    size_t count = json_object_array_length(member);
    // A short array keeps the default for what it lacks: "scale":[2] gives (2, 1). An element that
    // is present but null reads as 0.
    if (count > 0) point.x = static_cast<float>(json_object_get_double(json_object_array_get_idx(member, 0)));
    if (count > 1) point.y = static_cast<float>(json_object_get_double(json_object_array_get_idx(member, 1)));
}

}  // namespace

extern "C" {

const char *NoxTransform2d__moduleDetails =
    R"({"title":"2D Transform","description":"A 2D transformation (scale, rotation, translation).",)"
    R"("keywords":[],"version":"1.0.0",)"
    R"("dependencies":["NoxPoint2d","NoxReal","NoxText","NoxTransform"]})";

NoxTransform2d NoxTransform2d_makeIdentity(void) {
    return {{0, 0}, 0, {1, 1}};
}

NoxTransform2d NoxTransform2d_make(NoxPoint2d translation, NoxReal rotation, NoxPoint2d scale) {
    return {translation, rotation, scale};
}

NoxPoint2d NoxTransform2d_transform_NoxPoint2d(NoxPoint2d point, NoxTransform2d transform) {
    // With scale (2, 1), rotation π/2 and translation (1, 0), the point (1, 0) becomes (2, 0),
    // then (0, 2), then (1, 2).
    return NoxTransform_transform_NoxPoint2d(point, NoxTransform_makeFrom2d(transform));
}

NoxPoint3d NoxTransform2d_transform_NoxPoint3d(NoxPoint3d point, NoxTransform2d transform) {
    // The widened transform has z scale 1 and z translation 0, so the point keeps its z.
    return NoxTransform_transform_NoxPoint3d(point, NoxTransform_makeFrom2d(transform));
}

NoxTransform2d NoxTransform2d_makeFromJson(json_object *json) {
    NoxTransform2d t = NoxTransform2d_makeIdentity();
    // Non-objects have no members, so null and the string "identity" give the identity.
    json_object *rotation = nullptr;
    if (json_object_object_get_ex(json, "rotation", &rotation)) t.rotation = json_object_get_double(rotation);
    readPair(json, "translation", t.translation);
    readPair(json, "scale", t.scale);
    return t;
}

json_object *NoxTransform2d_getJson(NoxTransform2d transform) {
    // Differences within the tolerance are lost here: a scale of 1.000001 reads back as exactly 1.
    if (isIdentity(transform)) return json_object_new_string("identity");
    json_object *json = json_object_new_object();
    // These flags make json-c skip the search for an existing key and keep the key pointer
    // uncopied. Keys added with them must therefore be distinct and outlive the object, as these
    // literals do.
    const unsigned flags = JSON_C_OBJECT_ADD_KEY_IS_NEW | JSON_C_OBJECT_KEY_IS_CONSTANT;
    json_object_object_add_ex(json, "translation", jsonPair(transform.translation), flags);
    json_object_object_add_ex(json, "rotation", json_object_new_double(transform.rotation), flags);
    json_object_object_add_ex(json, "scale", jsonPair(transform.scale), flags);
    return json;
}

char *NoxTransform2d_getSummary(NoxTransform2d transform) {
    if (isIdentity(transform)) return nox::copyText("identity transform (no change)");
    return nox::formatText("<div>translation (%g, %g)</div><div>rotation %g°</div><div>scale (%g, %g)</div>",
                           transform.translation.x, transform.translation.y,
                           transform.rotation * 180 / std::numbers::pi, transform.scale.x, transform.scale.y);
}

NoxTransform2d NoxTransform2d_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxTransform2d_makeFromJson);
}

char *NoxTransform2d_getString(NoxTransform2d transform) {
    return nox::printJson(NoxTransform2d_getJson(transform));
}

void NoxTransform2d_retain(NoxTransform2d) {}

void NoxTransform2d_release(NoxTransform2d) {}

}  // extern "C"
