#pragma once

// NoxTransform: a 3D placement (translation, rotation, per-axis scale), a plain value type. The rotation
// is stored as a matrix and also in the form it was given in: Euler angles, a quaternion, or a position
// looking at a target with an up direction.
//
// JSON form: the string "identity" for a transform that changes nothing, otherwise an object with
// "translation" [x,y,z], then "eulerRotation" [x,y,z] (radians) or "quaternionRotation" [x,y,z,w] or
// "target" [x,y,z] and "upDirection" [x,y,z], then "scale" [x,y,z] (not for a targeted transform).
//
// Matrices are 16 floats, column-major; a point p maps to M × (p, 1). Rotation matrices are 9 floats:
// the images of the x, y and z axes in turn, three floats each.

#include <stdbool.h>

#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxPoint4d.h"
#include "type/NoxTransform2d.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/// How a transform's rotation was specified (a 32-bit enumeration).
typedef enum NoxTransformType {
    NoxTransformType_Euler = 0,       ///< Euler angles (the `euler` member)
    NoxTransformType_Quaternion = 1,  ///< a quaternion (the `quaternion` member)
    NoxTransformType_Targeted = 2,    ///< looking from the translation at `target`, with `upDirection`
} NoxTransformType;

typedef struct NoxTransform {
    NoxPoint3d translation;
    float rotation[9];  ///< the images of the x, y and z axes in turn
    NoxPoint3d scale;
    NoxTransformType type;
    NoxPoint3d euler;        ///< radians (x, y, z), for NoxTransformType_Euler
    NoxPoint4d quaternion;   ///< (x, y, z, w), for NoxTransformType_Quaternion
    NoxPoint3d target;       ///< for NoxTransformType_Targeted
    NoxPoint3d upDirection;  ///< for NoxTransformType_Targeted
} NoxTransform;

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxTransform__moduleDetails;

/// The object form (see the header comment); a "target" member makes a targeted transform from
/// "translation", "target" and "upDirection" (default (0, 1, 0)) alone. Anything that is not an object
/// with a rotation, translation or scale (null and "identity" included) gives the identity.
NoxTransform NoxTransform_makeFromJson(struct json_object *json);
/// The string "identity", or the object form with numbers below the float epsilon written as 0; the
/// caller owns it.
struct json_object *NoxTransform_getJson(NoxTransform transform);
/// "Identity transform (no change)", or the position, target and up direction of a targeted transform,
/// or the translation, rotation and scale (HTML); the caller frees it.
char *NoxTransform_getSummary(NoxTransform transform);
NoxTransform NoxTransform_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxTransform_getString(NoxTransform transform);
void NoxTransform_retain(NoxTransform transform);
void NoxTransform_release(NoxTransform transform);

/// Translation 0, identity rotation, scale (1, 1, 1), Euler angles 0.
NoxTransform NoxTransform_makeIdentity(void);
/// Rotation from Euler angles in radians (applied about x, then y, then z).
NoxTransform NoxTransform_makeEuler(NoxPoint3d translation, NoxPoint3d rotation, NoxPoint3d scale);
/// Rotation from a quaternion, which is first made unit length (a zero or non-finite quaternion is taken
/// as no rotation).
NoxTransform NoxTransform_makeQuaternion(NoxPoint3d translation, NoxPoint4d rotation, NoxPoint3d scale);
/// At `position`, its z axis pointing from `target` towards `position`, its x axis along up × z, scale 1.
/// When the position is the target, z is (0, 0, 1); when the up direction is parallel to z (or zero), the
/// axis least aligned with z stands in for it.
NoxTransform NoxTransform_makeFromTarget(NoxPoint3d position, NoxPoint3d target, NoxPoint3d upDirection);
/// Translation (x, y, 0), Euler angles (0, 0, rotation), scale (x, y, 1).
NoxTransform NoxTransform_makeFrom2d(NoxTransform2d transform);
/// Translation (x, y), rotation the z Euler angle, scale (x, y).
NoxTransform2d NoxTransform_get2d(NoxTransform transform);
/// Translation from the last column, scale from the lengths of the first three, a quaternion rotation
/// from those columns made unit length. A zero-length column borrows its axis from the other two.
NoxTransform NoxTransform_makeFromMatrix4x4(const float matrix[16]);
/// Columns 0 to 2: the rotated axes times the scale; column 3: the translation and 1.
void NoxTransform_getMatrix(NoxTransform transform, float matrix[16]);
/// The Euler angles of the rotation (the stored ones for an Euler transform).
NoxPoint3d NoxTransform_getEuler(NoxTransform transform);
/// The unit quaternion of the rotation (the stored one for a quaternion transform).
NoxPoint4d NoxTransform_getQuaternion(NoxTransform transform);
/// The x axis (1, 0, 0) under the rotation alone.
NoxPoint3d NoxTransform_getDirection(NoxTransform transform);
void NoxTransform_rotationMatrixFromEuler(NoxPoint3d rotation, float rotationMatrix[9]);
void NoxTransform_rotationMatrixFromQuaternion(NoxPoint4d quaternion, float rotationMatrix[9]);
/// The quaternion of a rotation given as its three axes (the layout of NoxTransform.rotation), such that
/// NoxTransform_rotationMatrixFromQuaternion gives the axes back.
NoxPoint4d NoxTransform_quaternionFromBasis(const float basis[9]);
/// out = b × a: a applied first, then b. `out` may be `a` or `b`.
void NoxTransform_multiplyMatrices4x4(const float a[16], const float b[16], float out[16]);
/// The inverse of a matrix made of translation, rotation and per-axis scale; an axis of zero length
/// inverts to 0. `out` may be `matrix`.
void NoxTransform_invertMatrix4x4(const float matrix[16], float out[16]);
/// The transform that applies `a` first and then `b`.
NoxTransform NoxTransform_composite(NoxTransform a, NoxTransform b);
NoxPoint3d NoxTransform_transform_NoxPoint3d(NoxPoint3d point, NoxTransform transform);
/// The point with z = 0, transformed, keeping x and y.
NoxPoint2d NoxTransform_transform_NoxPoint2d(NoxPoint2d point, NoxTransform transform);
/// The axis-aligned bounding rectangle (centre and size) of the transformed corners (z = 0) of the
/// rectangle with centre `center` and size `size`. Either out parameter may be null.
void NoxTransform_transformRectangle(NoxTransform transform, NoxPoint2d center, NoxPoint2d size,
                                     NoxPoint2d *transformedCenter, NoxPoint2d *transformedSize);
/// A matrix that places an image (a unit quad centred on the origin) of `imageWidth` × `imageHeight`
/// pixels in a viewport of `viewportWidth` × `viewportHeight` pixels so that it covers whole pixels.
/// Viewport coordinates run from -1 to 1 across the width, with y scaled by the same factor (so one
/// pixel is 2 / viewportWidth both ways). When `applyScaleFactor` is set, the image's pixel size is
/// multiplied by viewportScaleFactor / imageScaleFactor first (and rounded to whole pixels).
/// `center` is the point of the image (-0.5 to 0.5 per axis, 0 the middle, -0.5 the left or bottom edge)
/// that goes to `translation`; the translation is snapped down to a pixel boundary of the viewport and,
/// where that would leave the image's edges between pixels (an odd pixel count about a middle anchor),
/// moved down half a pixel more. A viewport narrower than one pixel gives a zero-size matrix at
/// the translation.
void NoxTransform_getBillboardMatrix(long imageWidth, long imageHeight, bool applyScaleFactor,
                                     double imageScaleFactor, double viewportScaleFactor, long viewportWidth,
                                     long viewportHeight, NoxPoint2d translation, NoxPoint2d center,
                                     float matrix[16]);

#ifdef __cplusplus
}
#endif
