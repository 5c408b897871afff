#pragma once

// NoxTransform2d: a 2D placement (translation, counter-clockwise rotation in radians, per-axis scale),
// a plain value type.
// JSON form: the string "identity" for a transform that changes nothing, otherwise an object
// {"translation":[x,y],"rotation":radians,"scale":[x,y]}; every member is optional when read.

#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxReal.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxTransform2d {
    NoxPoint2d translation;
    NoxReal rotation;  ///< radians, counter-clockwise about z
    NoxPoint2d scale;
} NoxTransform2d;

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxTransform2d__moduleDetails;

/// Members "translation" (default 0, 0), "rotation" (default 0) and "scale" (default 1, 1); anything
/// that is not an object (null and "identity" included) gives the identity.
NoxTransform2d NoxTransform2d_makeFromJson(struct json_object *json);
/// The string "identity", or the object form; the caller owns it.
struct json_object *NoxTransform2d_getJson(NoxTransform2d transform);
/// "identity transform (no change)", or the translation, rotation in degrees and scale (HTML); the
/// caller frees it.
char *NoxTransform2d_getSummary(NoxTransform2d transform);
NoxTransform2d NoxTransform2d_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxTransform2d_getString(NoxTransform2d transform);
void NoxTransform2d_retain(NoxTransform2d transform);
void NoxTransform2d_release(NoxTransform2d transform);

/// Translation (0, 0), rotation 0, scale (1, 1).
NoxTransform2d NoxTransform2d_makeIdentity(void);
NoxTransform2d NoxTransform2d_make(NoxPoint2d translation, NoxReal rotation, NoxPoint2d scale);
/// The point scaled, rotated, then translated (through the equivalent 3D transform).
NoxPoint2d NoxTransform2d_transform_NoxPoint2d(NoxPoint2d point, NoxTransform2d transform);
/// The point scaled, rotated about z, then translated (through the equivalent 3D transform).
NoxPoint3d NoxTransform2d_transform_NoxPoint3d(NoxPoint3d point, NoxTransform2d transform);

#ifdef __cplusplus
}
#endif
