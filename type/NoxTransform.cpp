/*
 * Builds 3D transforms from Euler angles, quaternions, a target to look at, 2D transforms,
 * matrices or JSON, and converts between these forms. The type of a transform says which field its
 * rotation was given in; the constructors also store that rotation as three axes, which the matrix
 * code uses without looking at the type, so the two must be changed together. Matrices are
 * column-major, with the translation in elements 12 to 14. Composition multiplies two such
 * matrices and splits the product again, which gives a quaternion transform whatever the inputs
 * were.
 */
#include "type/NoxTransform.h"

#include <json-c/json.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "type/NoxTypeConvention.hh"

namespace {

using Vector = std::array<double, 3>;

Vector vectorOf(NoxPoint3d point) {
    return {point.x, point.y, point.z};
}

NoxPoint3d pointOf(const Vector &v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), 0};
}

Vector cross(const Vector &a, const Vector &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const Vector &v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

/// `v` made unit length, or false when it has no direction (zero, NaN or infinite length).
bool normalize(Vector &v) {
    double l = length(v);
    // The negated comparison also catches NaN, which a plain l <= 0 would let through. On failure
    // the vector keeps its old components, so the caller has to supply a replacement.
    if (!(l > 0) || !std::isfinite(l)) return false;
    for (double &component : v) component /= l;
    return true;
}

/// The quaternion made unit length; a zero or non-finite quaternion is no rotation (0, 0, 0, 1).
NoxPoint4d unitQuaternion(double x, double y, double z, double w) {
    double l = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(l > 0) || !std::isfinite(l)) return {0, 0, 0, 1};
    return {static_cast<float>(x / l), static_cast<float>(y / l), static_cast<float>(z / l),
            static_cast<float>(w / l)};
}

// Axis i fills elements 3i to 3i + 2, so the nine floats are the rotation matrix column by column.
void storeAxes(const Vector axes[3], float rotation[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rotation[3 * i + j] = static_cast<float>(axes[i][j]);
}

/// The quaternion of a rotation stored as three axes, by the largest of the trace and the diagonal so
/// that no division is by a small number (180° turns included). Not normalised.
void quaternionOfBasis(const float basis[9], double &x, double &y, double &z, double &w) {
    // m(r, c): row r, column c of the rotation matrix, whose columns are the axes.
    auto m = [basis](int r, int c) { return static_cast<double>(basis[3 * c + r]); };
    double trace = m(0, 0) + m(1, 1) + m(2, 2);
    // With a positive trace w is above 0.5, so dividing by 4w is harmless. The identity has trace
    // 3, which gives w = sqrt(4) / 2 = 1 and x = y = z = 0.
    if (trace > 0) {
        w = std::sqrt(1 + trace) / 2;
        x = (m(2, 1) - m(1, 2)) / (4 * w);
        y = (m(0, 2) - m(2, 0)) / (4 * w);
        z = (m(1, 0) - m(0, 1)) / (4 * w);
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        // Here x is the largest component. A half turn about x has the diagonal (1, -1, -1) and
        // trace -1, so s = sqrt(4) * 2 = 4, x = 1 and w = 0; the trace branch would have divided
        // by zero.
        double s = std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2)) * 2;
        w = (m(2, 1) - m(1, 2)) / s;
        x = s / 4;
        y = (m(0, 1) + m(1, 0)) / s;
        z = (m(0, 2) + m(2, 0)) / s;
    } else if (m(1, 1) > m(2, 2)) {
        double s = std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2)) * 2;
        w = (m(0, 2) - m(2, 0)) / s;
        x = (m(0, 1) + m(1, 0)) / s;
        y = s / 4;
        z = (m(1, 2) + m(2, 1)) / s;
    } else {
        // Also taken when diagonal entries tie, since the tests above are strict.
        double s = std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1)) * 2;
        w = (m(1, 0) - m(0, 1)) / s;
        x = (m(0, 2) + m(2, 0)) / s;
        y = (m(1, 2) + m(2, 1)) / s;
        z = s / 4;
    }
}

NoxPoint4d unitQuaternionOfBasis(const float basis[9]) {
    double x, y, z, w;
    quaternionOfBasis(basis, x, y, z, w);
    return unitQuaternion(x, y, z, w);
}

// Inverts the x, then y, then z rotation order of NoxTransform_rotationMatrixFromEuler; the result
// is in radians. For a quarter turn about z, (0, 0, 0.7071, 0.7071), the last atan2 gets (1, 0)
// and returns π/2. The input must have unit length.
NoxPoint3d eulerOfQuaternion(NoxPoint4d q) {
    double x = q.x, y = q.y, z = q.z, w = q.w;
    double sinY = 2 * (w * y - z * x);
    // Rounding can push the sine just past ±1, where asin would return NaN.
    if (sinY > 1) sinY = 1;
    if (sinY < -1) sinY = -1;
    return pointOf({std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)), std::asin(sinY),
                    std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z))});
}

// False for NaN, so a transform with a NaN component tested here does not pass as the identity.
bool isTiny(float value) {
    return std::fabs(value) < 0.00001;
}

bool isNearOne(float value) {
    return std::fabs(value - 1) < 0.00001;
}

/// Whether the transform changes nothing: no translation, unit scale and, by the form the rotation was
/// given in, zero angles, a quaternion of ±1, or (targeted) a stored rotation that is the identity.
bool isIdentity(const NoxTransform &t) {
    if (!isTiny(t.translation.x) || !isTiny(t.translation.y) || !isTiny(t.translation.z)) return false;
    if (!isNearOne(t.scale.x) || !isNearOne(t.scale.y) || !isNearOne(t.scale.z)) return false;
    switch (t.type) {
        case NoxTransformType_Euler:
            // The angles are compared as given, so a full turn of 2π still counts as a rotation.
            return isTiny(t.euler.x) && isTiny(t.euler.y) && isTiny(t.euler.z);
        case NoxTransformType_Quaternion:
            // A quaternion and its negation describe the same rotation, hence both signs of w.
            return isTiny(t.quaternion.x) && isTiny(t.quaternion.y) && isTiny(t.quaternion.z) &&
                   (isNearOne(t.quaternion.w) || isNearOne(-t.quaternion.w));
        default:
            // A transform looking at a target is the identity only when its axes are the unit axes;
            // the target alone does not say so (the up direction turns the view too).
            for (int i = 0; i < 9; ++i) {
                // Elements 0, 4 and 8 are the diagonal of the 3×3 matrix.
                bool diagonal = i % 4 == 0;
                if (diagonal ? !isNearOne(t.rotation[i]) : !isTiny(t.rotation[i])) return false;
            }
            return true;
    }
}

/// A JSON number for a written component; magnitudes below the float epsilon are written as 0.
json_object *jsonComponent(float value) {
    // Hides rounding noise: the float cosine of a quarter turn is about -4.4e-8 and is written as
    // 0. NaN fails the comparison and is passed on as it is.
    return json_object_new_double(std::fabs(value) < FLT_EPSILON ? 0.0 : static_cast<double>(value));
}

// Returns a new array that owns its numbers; addMember then hands the array to the object, so only
// the outer object needs releasing.
json_object *jsonArray(std::initializer_list<float> components) {
    json_object *array = json_object_new_array_ext(static_cast<int>(components.size()));
    for (float component : components) json_object_array_add(array, jsonComponent(component));
    return array;
}

// The flags make json-c skip its search for an existing key and keep the key pointer without
// copying it. The key must therefore be new to the object and outlive it, as the string literals
// used here do.
void addMember(json_object *object, const char *key, json_object *value) {
    json_object_object_add_ex(object, key, value,
                              JSON_C_OBJECT_ADD_KEY_IS_NEW | JSON_C_OBJECT_KEY_IS_CONSTANT);
}

/// Reads the array member `key` of `json` into `components` (its first N elements, with the JSON
/// library's numeric conversion; missing elements keep their value). False when there is no such array.
template <size_t N>
bool readArrayMember(json_object *json, const char *key, std::array<float, N> &components) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(json, key, &member) || !json_object_is_type(member, json_type_array))
        return false;
    size_t count = json_object_array_length(member);
    // Surplus elements are ignored and a short array keeps the defaults at its end: a scale of [2,
    // 3] read over (1, 1, 1) gives (2, 3, 1).
    for (size_t i = 0; i < N && i < count; ++i)
        components[i] = static_cast<float>(json_object_get_double(json_object_array_get_idx(member, i)));
    // An empty array counts as present too, so an empty "target" still selects the targeted form,
    // with the default target.
    return true;
}

NoxPoint3d point3(const std::array<float, 3> &c) {
    return {c[0], c[1], c[2], 0};
}

void setIdentity4x4(float matrix[16]) {
    // Every fifth element, 0, 5, 10 and 15, lies on the diagonal.
    for (int i = 0; i < 16; ++i) matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

}  // namespace

extern "C" {

const char *NoxTransform__moduleDetails =
    R"({"title":"3D Transform","description":"A 3D transformation (scale, rotation, translation).",)"
    R"("keywords":[],"version":"1.0.0",)"
    R"("dependencies":["NoxInteger","NoxPoint3d","NoxPoint4d","NoxText","NoxTransform2d"]})";

// The quaternion stays zero here; that does no harm because for the Euler type the conversions
// below read the angles instead.
NoxTransform NoxTransform_makeIdentity(void) {
    NoxTransform t{};
    t.rotation[0] = t.rotation[4] = t.rotation[8] = 1;
    t.scale = {1, 1, 1, 0};
    t.type = NoxTransformType_Euler;
    return t;
}

// Angles are in radians. They are kept beside the matrix so that NoxTransform_getEuler returns
// exactly what was given.
NoxTransform NoxTransform_makeEuler(NoxPoint3d translation, NoxPoint3d rotation, NoxPoint3d scale) {
    NoxTransform t{};
    t.translation = translation;
    NoxTransform_rotationMatrixFromEuler(rotation, t.rotation);
    t.scale = scale;
    t.type = NoxTransformType_Euler;
    t.euler = rotation;
    return t;
}

NoxTransform NoxTransform_makeQuaternion(NoxPoint3d translation, NoxPoint4d rotation, NoxPoint3d scale) {
    NoxTransform t{};
    t.translation = translation;
    // Normalised before the matrix is built, because the matrix formula holds only for unit
    // length: (0, 0, 0, 2) becomes (0, 0, 0, 1).
    t.quaternion = unitQuaternion(rotation.x, rotation.y, rotation.z, rotation.w);
    NoxTransform_rotationMatrixFromQuaternion(t.quaternion, t.rotation);
    t.scale = scale;
    t.type = NoxTransformType_Quaternion;
    return t;
}

// The z axis points from the target back to the position, so the transform looks along its own
// negative z. With position (0, 0, 5), target (0, 0, 0) and up (0, 1, 0), z is (0, 0, 1), x is up
// × z = (1, 0, 0) and y is z × x = (0, 1, 0): no rotation.
NoxTransform NoxTransform_makeFromTarget(NoxPoint3d position, NoxPoint3d target, NoxPoint3d upDirection) {
    Vector z = vectorOf(position), to = vectorOf(target);
    for (int i = 0; i < 3; ++i) z[i] -= to[i];
    // Position and target coincide or are not finite, so there is no viewing direction to use.
    if (!normalize(z)) z = {0, 0, 1};

    Vector x = cross(vectorOf(upDirection), z);
    if (!normalize(x)) {
        // The up direction gives no sideways axis; the unit axis least aligned with z stands in for it.
        int least = 0;
        // The smallest component of a unit vector is at most 0.577, so the cross product below
        // cannot vanish. For z = (0, 1, 0) the first axis is kept, and x becomes (1, 0, 0) × (0,
        // 1, 0) = (0, 0, 1).
        for (int i = 1; i < 3; ++i)
            if (std::fabs(z[i]) < std::fabs(z[least])) least = i;
        Vector up{0, 0, 0};
        up[least] = 1;
        x = cross(up, z);
        normalize(x);
    }
    // z and x are perpendicular unit vectors, so their product already has unit length, and this
    // order makes the axes right-handed.
    Vector axes[3] = {x, cross(z, x), z};

    NoxTransform t{};
    t.translation = position;
    storeAxes(axes, t.rotation);
    t.scale = {1, 1, 1, 0};
    t.type = NoxTransformType_Targeted;
    t.target = target;
    t.upDirection = upDirection;
    return t;
}

// The 2D angle becomes a turn about z, and the z scale is 1 so that depth is left unchanged.
NoxTransform NoxTransform_makeFrom2d(NoxTransform2d transform) {
    return NoxTransform_makeEuler({transform.translation.x, transform.translation.y, 0, 0},
                                  {0, 0, static_cast<float>(transform.rotation), 0},
                                  {transform.scale.x, transform.scale.y, 1, 0});
}

// Drops the z translation, the z scale and the turns about x and y. An Euler transform returns its
// z angle as stored; the other types derive it.
NoxTransform2d NoxTransform_get2d(NoxTransform transform) {
    return {{transform.translation.x, transform.translation.y},
            NoxTransform_getEuler(transform).z,
            {transform.scale.x, transform.scale.y}};
}

// Splits the matrix into translation, column lengths as scale and unit columns as rotation.
// Columns (2, 0, 0), (0, 3, 0) and (0, 0, 1) give scale (2, 3, 1) and no rotation. The bottom row
// (elements 3, 7, 11 and 15) is not read. The columns are expected to be perpendicular and
// right-handed, as the quaternion formulas assume a pure rotation.
NoxTransform NoxTransform_makeFromMatrix4x4(const float matrix[16]) {
    NoxTransform t{};
    t.translation = {matrix[12], matrix[13], matrix[14], 0};

    Vector axes[3];
    bool valid[3];
    float lengths[3];
    for (int c = 0; c < 3; ++c) {
        axes[c] = {matrix[4 * c], matrix[4 * c + 1], matrix[4 * c + 2]};
        // Measured before normalising, so a collapsed axis keeps its scale of 0 even though it is
        // given a direction below.
        lengths[c] = static_cast<float>(length(axes[c]));
        valid[c] = normalize(axes[c]);
    }
    // An axis scaled to nothing keeps no direction; take it from the other two when they have one, else
    // the unit axis.
    for (int c = 0; c < 3; ++c) {
        if (valid[c]) continue;
        // The cyclic order keeps the axes right-handed: a missing y (c = 1) becomes z × x. An axis
        // filled in here is not marked valid, so when two are missing both fall back to unit axes.
        int next = (c + 1) % 3, after = (c + 2) % 3;
        if (valid[next] && valid[after]) {
            axes[c] = cross(axes[next], axes[after]);
            // Fails when the other two axes are parallel, and the unit axis is used instead.
            if (normalize(axes[c])) continue;
        }
        axes[c] = {0, 0, 0};
        axes[c][c] = 1;
    }
    storeAxes(axes, t.rotation);
    t.scale = {lengths[0], lengths[1], lengths[2], 0};
    t.type = NoxTransformType_Quaternion;
    t.quaternion = unitQuaternionOfBasis(t.rotation);
    return t;
}

// Multiplies each stored axis by its scale, so points are scaled first, then rotated, then
// translated. A quarter turn about z with an x scale of 2 has the first column (0, 1, 0) * 2 = (0,
// 2, 0).
void NoxTransform_getMatrix(NoxTransform transform, float matrix[16]) {
    const float scale[3] = {transform.scale.x, transform.scale.y, transform.scale.z};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) matrix[4 * c + r] = transform.rotation[3 * c + r] * scale[c];
        matrix[4 * c + 3] = 0;
    }
    matrix[12] = transform.translation.x;
    matrix[13] = transform.translation.y;
    matrix[14] = transform.translation.z;
    matrix[15] = 1;
}

NoxPoint3d NoxTransform_getEuler(NoxTransform transform) {
    switch (transform.type) {
        case NoxTransformType_Euler:
            return transform.euler;
        case NoxTransformType_Targeted:
            // A targeted transform has no angles of its own, so they are derived from its axes by
            // way of a quaternion.
            return eulerOfQuaternion(unitQuaternionOfBasis(transform.rotation));
        default:
            return eulerOfQuaternion(transform.quaternion);
    }
}

NoxPoint4d NoxTransform_getQuaternion(NoxTransform transform) {
    switch (transform.type) {
        case NoxTransformType_Quaternion:
            return transform.quaternion;
        case NoxTransformType_Targeted:
            return unitQuaternionOfBasis(transform.rotation);
        default: {
            // Quaternions use half angles. A z angle of π/2 gives cz = sz = 0.7071 and the result
            // (0, 0, 0.7071, 0.7071). Dividing by 2.0 keeps the arithmetic in double.
            double cx = std::cos(transform.euler.x / 2.0), sx = std::sin(transform.euler.x / 2.0);
            double cy = std::cos(transform.euler.y / 2.0), sy = std::sin(transform.euler.y / 2.0);
            double cz = std::cos(transform.euler.z / 2.0), sz = std::sin(transform.euler.z / 2.0);
            return unitQuaternion(cz * cy * sx - sz * sy * cx, cz * sy * cx + sz * cy * sx,
                                  sz * cy * cx - cz * sy * sx, cz * cy * cx + sz * sy * sx);
        }
    }
}

// Returns the rotated x axis, which is the first three elements of the rotation; scale and
// translation play no part. Euler and quaternion transforms rebuild the matrix from their own
// field, while a targeted one has only its stored axes.
NoxPoint3d NoxTransform_getDirection(NoxTransform transform) {
    float rotation[9];
    switch (transform.type) {
        case NoxTransformType_Euler:
            NoxTransform_rotationMatrixFromEuler(transform.euler, rotation);
            break;
        case NoxTransformType_Targeted:
            std::memcpy(rotation, transform.rotation, sizeof rotation);
            break;
        default:
            NoxTransform_rotationMatrixFromQuaternion(transform.quaternion, rotation);
            break;
    }
    return {rotation[0], rotation[1], rotation[2], 0};
}

// Rotates about x first, then y, then z, with angles in radians. A quarter turn about z makes the
// first axis (0, 1, 0), so x is carried onto y. eulerOfQuaternion and NoxTransform_getQuaternion
// depend on the same order.
void NoxTransform_rotationMatrixFromEuler(NoxPoint3d rotation, float rotationMatrix[9]) {
    double cx = std::cos(rotation.x), sx = std::sin(rotation.x);
    double cy = std::cos(rotation.y), sy = std::sin(rotation.y);
    double cz = std::cos(rotation.z), sz = std::sin(rotation.z);
    const Vector axes[3] = {
        {cy * cz, cy * sz, -sy},
        {sy * cz * sx - sz * cx, sy * sx * sz + cz * cx, cy * sx},
        {cz * cx * sy + sz * sx, sy * cx * sz - cz * sx, cy * cx},
    };
    storeAxes(axes, rotationMatrix);
}

// The quaternion must have unit length; it is not normalised here.
void NoxTransform_rotationMatrixFromQuaternion(NoxPoint4d q, float rotationMatrix[9]) {
    double x = q.x, y = q.y, z = q.z, w = q.w;
    const Vector axes[3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (z * x - w * y)},
        {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
        {2 * (z * x + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)},
    };
    storeAxes(axes, rotationMatrix);
}

// Returns the raw result, whose length is 1 only as closely as the basis is a true rotation;
// unitQuaternionOfBasis is the normalising counterpart.
NoxPoint4d NoxTransform_quaternionFromBasis(const float basis[9]) {
    double x, y, z, w;
    quaternionOfBasis(basis, x, y, z, w);
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

// Computes b × a for column vectors, so the result applies a first and then b. The product is
// built in a local array, which lets out be the same array as a or b.
void NoxTransform_multiplyMatrices4x4(const float a[16], const float b[16], float out[16]) {
    float product[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += b[4 * k + r] * a[4 * c + k];
            product[4 * c + r] = sum;
        }
    std::memcpy(out, product, sizeof product);
}

void NoxTransform_invertMatrix4x4(const float matrix[16], float out[16]) {
    // With M = T × R × S, the inverse is S⁻¹ × Rᵀ × T⁻¹, and S⁻¹ × Rᵀ = S⁻¹ × S⁻¹ × (R × S)ᵀ: row i of
    // the inverse's upper 3×3 is column i of M divided by its squared length.
    float inverse[16];
    for (int i = 0; i < 3; ++i) {
        Vector column = {matrix[4 * i], matrix[4 * i + 1], matrix[4 * i + 2]};
        double reciprocal = 1 / length(column);
        // A column of zero length has an infinite reciprocal. Using 0 turns that row of the
        // inverse into zeros instead of infinities or NaN. For a column (2, 0, 0) the reciprocal
        // is 0.5 and the row is 2 * 0.5 * 0.5 = 0.5, then 0, 0.
        if (!std::isfinite(reciprocal)) reciprocal = 0;
        for (int j = 0; j < 3; ++j)
            inverse[4 * j + i] = static_cast<float>(column[j] * reciprocal * reciprocal);
        inverse[4 * i + 3] = 0;
    }
    // The translation of the inverse is the negated original one passed through the inverted 3×3
    // part, which must therefore be complete by now. A scale of 2 with translation (4, 0, 0) gives
    // -(0.5 * 4) = -2 for x.
    for (int r = 0; r < 3; ++r) {
        float sum = 0;
        for (int k = 0; k < 3; ++k) sum -= inverse[4 * k + r] * matrix[12 + k];
        inverse[12 + r] = sum;
    }
    inverse[15] = 1;
    // Copied last so that out may be the same array as matrix, which is still read in the loop
    // above.
    std::memcpy(out, inverse, sizeof inverse);
}

// Applies a first, then b. If a moves by (1, 0, 0) and b scales by 2, the result has scale 2 and
// translation (2, 0, 0), because b also scales the movement.
NoxTransform NoxTransform_composite(NoxTransform a, NoxTransform b) {
    float first[16], second[16], product[16];
    NoxTransform_getMatrix(a, first);
    NoxTransform_getMatrix(b, second);
    NoxTransform_multiplyMatrices4x4(first, second, product);
    return NoxTransform_makeFromMatrix4x4(product);
}

NoxPoint3d NoxTransform_transform_NoxPoint3d(NoxPoint3d point, NoxTransform transform) {
    float m[16];
    NoxTransform_getMatrix(transform, m);
    // The fourth coordinate of 1 is what makes the translation take effect.
    const float p[4] = {point.x, point.y, point.z, 1};
    float result[3];
    for (int r = 0; r < 3; ++r)
        result[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r] * p[3];
    return {result[0], result[1], result[2], 0};
}

// The point is placed at z = 0 and the resulting z is dropped, so there is no perspective.
NoxPoint2d NoxTransform_transform_NoxPoint2d(NoxPoint2d point, NoxTransform transform) {
    NoxPoint3d p = NoxTransform_transform_NoxPoint3d({point.x, point.y, 0, 0}, transform);
    return {p.x, p.y};
}

// Gives the axis-aligned box around the four transformed corners, not the turned rectangle itself.
// A 2 by 1 rectangle turned a quarter turn about z comes out as 1 by 2. Either output may be null.
void NoxTransform_transformRectangle(NoxTransform transform, NoxPoint2d center, NoxPoint2d size,
                                     NoxPoint2d *transformedCenter, NoxPoint2d *transformedSize) {
    float halfWidth = size.x / 2, halfHeight = size.y / 2;
    const NoxPoint2d corners[4] = {{center.x - halfWidth, center.y - halfHeight},
                                   {center.x + halfWidth, center.y - halfHeight},
                                   {center.x - halfWidth, center.y + halfHeight},
                                   {center.x + halfWidth, center.y + halfHeight}};
    NoxPoint2d low{}, high{};
    for (int i = 0; i < 4; ++i) {
        NoxPoint2d p = NoxTransform_transform_NoxPoint2d(corners[i], transform);
        // The first corner seeds the bounds; starting from the zeros would wrongly draw the origin
        // into the box.
        if (i == 0 || p.x < low.x) low.x = p.x;
        if (i == 0 || p.y < low.y) low.y = p.y;
        if (i == 0 || p.x > high.x) high.x = p.x;
        if (i == 0 || p.y > high.y) high.y = p.y;
    }
    if (transformedCenter) *transformedCenter = {(low.x + high.x) / 2, (low.y + high.y) / 2};
    if (transformedSize) *transformedSize = {high.x - low.x, high.y - low.y};
}

// Places an image on whole pixels in coordinates where x runs from -1 to 1 across the viewport and
// y covers ± height / width. The matrix scales and moves a unit square centred on the origin. In a
// 1024 by 512 viewport, a 101 by 50 image with zero translation and center has its anchor at pixel
// (512, 256), left edge floor(461.5) = 461 and lower edge 231, so its middle lies half a pixel
// left of centre.
void NoxTransform_getBillboardMatrix(long imageWidth, long imageHeight, bool applyScaleFactor,
                                     double imageScaleFactor, double viewportScaleFactor, long viewportWidth,
                                     long viewportHeight, NoxPoint2d translation, NoxPoint2d center,
                                     float matrix[16]) {
    setIdentity4x4(matrix);
    // Without a width there is no pixel size to divide by, so the image shrinks to nothing at the
    // translation.
    if (viewportWidth < 1) {
        matrix[0] = matrix[5] = 0;
        matrix[12] = translation.x;
        matrix[13] = translation.y;
        return;
    }

    double factor = 1;
    if (applyScaleFactor) {
        factor = viewportScaleFactor / imageScaleFactor;
        // A zero, negative or non-finite ratio, such as one from an image scale factor of 0, is
        // ignored and the image keeps its own size.
        if (!(factor > 0) || !std::isfinite(factor)) factor = 1;
    }
    // Whole pixel sizes are needed for both opposite edges to land on pixel boundaries: 101 pixels
    // at factor 0.5 are 50.5 and round to 51.
    double width = std::round(static_cast<double>(imageWidth) * factor);
    double height = std::round(static_cast<double>(imageHeight) * factor);
    if (!(width > 0)) width = 0;
    if (!(height > 0)) height = 0;

    // Pixel positions are counted from the viewport's left and bottom edges, so odd viewport sizes need
    // no special case. One pixel is 2 / viewportWidth in viewport coordinates, both ways.
    double pixel = 2.0 / static_cast<double>(viewportWidth);
    double bottom = -static_cast<double>(viewportHeight) / static_cast<double>(viewportWidth);
    double anchorX = std::floor((translation.x + 1) / pixel);
    double anchorY = std::floor((translation.y - bottom) / pixel);
    // The image's left and bottom edges, moved down onto whole pixels where the anchor leaves them between
    // two (an odd pixel count about the middle).
    double left = std::floor(anchorX - (center.x + 0.5) * width);
    double lower = std::floor(anchorY - (center.y + 0.5) * height);

    matrix[0] = static_cast<float>(width * pixel);
    matrix[5] = static_cast<float>(height * pixel);
    // Converts back from pixels: left + width / 2 is the middle of the image, and subtracting 1
    // moves the origin from the left edge to the middle of the viewport.
    matrix[12] = static_cast<float>((left + width / 2) * pixel - 1);
    matrix[13] = static_cast<float>((lower + height / 2) * pixel + bottom);
}

// The form is chosen by which members are arrays: "target" wins over both rotations and ignores
// any scale, and "quaternionRotation" wins over "eulerRotation". Members that are absent or of
// another type keep the identity's values.
NoxTransform NoxTransform_makeFromJson(json_object *json) {
    std::array<float, 3> translation{0, 0, 0}, target{0, 0, 0}, upDirection{0, 1, 0}, euler{0, 0, 0},
        scale{1, 1, 1};
    std::array<float, 4> quaternion{0, 0, 0, 1};

    // Non-objects have no members, so null and the string "identity" give the identity.
    if (readArrayMember(json, "target", target)) {
        readArrayMember(json, "translation", translation);
        readArrayMember(json, "upDirection", upDirection);
        return NoxTransform_makeFromTarget(point3(translation), point3(target), point3(upDirection));
    }

    NoxTransform t = NoxTransform_makeIdentity();
    if (readArrayMember(json, "quaternionRotation", quaternion))
        t = NoxTransform_makeQuaternion(
            t.translation, {quaternion[0], quaternion[1], quaternion[2], quaternion[3]}, t.scale);
    else if (readArrayMember(json, "eulerRotation", euler))
        t = NoxTransform_makeEuler(t.translation, point3(euler), t.scale);
    // Translation and scale can be set after construction because the stored axes depend on the
    // rotation alone.
    if (readArrayMember(json, "translation", translation)) t.translation = point3(translation);
    if (readArrayMember(json, "scale", scale)) t.scale = point3(scale);
    return t;
}

// Returns a new object owned by the caller. An identity of whichever type becomes a plain string,
// and reads back as an Euler identity.
json_object *NoxTransform_getJson(NoxTransform transform) {
    if (isIdentity(transform)) return json_object_new_string("identity");

    const NoxTransform &t = transform;
    json_object *json = json_object_new_object();
    addMember(json, "translation", jsonArray({t.translation.x, t.translation.y, t.translation.z}));
    switch (t.type) {
        case NoxTransformType_Euler:
            addMember(json, "eulerRotation", jsonArray({t.euler.x, t.euler.y, t.euler.z}));
            break;
        case NoxTransformType_Quaternion:
            addMember(json, "quaternionRotation",
                      jsonArray({t.quaternion.x, t.quaternion.y, t.quaternion.z, t.quaternion.w}));
            break;
        default:
            addMember(json, "target", jsonArray({t.target.x, t.target.y, t.target.z}));
            addMember(json, "upDirection", jsonArray({t.upDirection.x, t.upDirection.y, t.upDirection.z}));
            break;
    }
    // Targeted transforms are built with scale 1 and the reader ignores a scale beside a target,
    // so none is written.
    if (t.type != NoxTransformType_Targeted)
        addMember(json, "scale", jsonArray({t.scale.x, t.scale.y, t.scale.z}));
    return json;
}

char *NoxTransform_getSummary(NoxTransform transform) {
    if (isIdentity(transform)) return nox::copyText("Identity transform (no change)");

    const NoxTransform &t = transform;
    if (t.type == NoxTransformType_Targeted)
        return nox::formatText(
            "<div>Position (%g, %g, %g)</div><div>Target (%g, %g, %g)</div><div>Up (%g, %g, %g)</div>",
            t.translation.x, t.translation.y, t.translation.z, t.target.x, t.target.y, t.target.z,
            t.upDirection.x, t.upDirection.y, t.upDirection.z);

    char *rotation;
    if (t.type == NoxTransformType_Quaternion) {
        rotation = nox::formatText("(%g, %g, %g, %g) Quaternion", t.quaternion.x, t.quaternion.y,
                                   t.quaternion.z, t.quaternion.w);
    } else {
        // Angles are stored in radians but shown in degrees: 1.5708 prints as about 90.
        const float degreesPerRadian = 57.29578f;
        rotation = nox::formatText("(%g°, %g°, %g°) Euler", t.euler.x * degreesPerRadian,
                                   t.euler.y * degreesPerRadian, t.euler.z * degreesPerRadian);
    }
    // The rotation text may be null if formatting failed, so an empty text takes its place; free
    // accepts null as well.
    char *summary = nox::formatText(
        "<div>Translation (%g, %g, %g)</div><div>Rotation %s</div><div>Scale (%g, %g, %g)</div>",
        t.translation.x, t.translation.y, t.translation.z, rotation ? rotation : "", t.scale.x, t.scale.y,
        t.scale.z);
    free(rotation);
    return summary;
}

NoxTransform NoxTransform_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxTransform_makeFromJson);
}

// Passing through the JSON form means that near-zero components print as 0 and an identity prints
// as a JSON string.
char *NoxTransform_getString(NoxTransform transform) {
    return nox::printJson(NoxTransform_getJson(transform));
}

void NoxTransform_retain(NoxTransform) {}

void NoxTransform_release(NoxTransform) {}

}  // extern "C"
