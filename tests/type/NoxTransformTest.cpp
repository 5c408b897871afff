/*
 * Checks the 3D and 2D transform functions through their results: matrices, moved points, JSON
 * strings and summary text. Most tests build transforms with the make functions, run one operation
 * over a table of cases and compare the outcome with hand-worked values or with a second route to
 * the same result. Points are treated as row vectors, so the first three rows of a 4x4 matrix hold
 * the images of the x, y and z axes and elements 12 to 14 hold the translation. Rotations are
 * compared as 3x3 matrices where several quaternions or angle triples can describe the same turn.
 * The helpers at the top make these comparisons and reject NaN, so a broken result cannot pass as
 * close enough.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "tests/support/Values.h"
#include "type/NoxTransform.h"
#include "type/NoxTransform2d.h"

using test_support::take;

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Matrix = std::array<float, 16>;
using Rotation = std::array<float, 9>;

// Sets the fourth member of the point to 0; nearPoint compares only x, y and z, so that member
// never affects a test.
NoxPoint3d p3(float x, float y, float z) {
    return {x, y, z, 0};
}

// The array starts uninitialised, so the exact comparisons in the tests rely on
// NoxTransform_getMatrix writing all 16 elements.
Matrix matrixOf(const NoxTransform &t) {
    Matrix m;
    NoxTransform_getMatrix(t, m.data());
    return m;
}

// Copies the stored axes into a std::array so that near can take them. Elements 0 to 2 are the
// turned x axis, 3 to 5 the y axis and 6 to 8 the z axis.
Rotation rotationOf(const NoxTransform &t) {
    Rotation r;
    for (int i = 0; i < 9; ++i) r[i] = t.rotation[i];
    return r;
}

// Compares element by element and stops at the first mismatch, but prints both arrays whole. N is
// deduced from the first argument, so the expected values can be a plain braced list. A tolerance
// of 0 demands equal values.
template <size_t N>
::testing::AssertionResult near(const std::array<float, N> &got, const std::array<float, N> &expected,
                                float tolerance = 1e-5f) {
    // The test is written as "not within tolerance" because any comparison with NaN is false: a
    // NaN element therefore fails here, while a plain "greater than tolerance" check would let it
    // through.
    for (size_t i = 0; i < N; ++i)
        if (!(std::fabs(got[i] - expected[i]) <= tolerance)) {
            auto failure = ::testing::AssertionFailure() << "element " << i << ": got (";
            for (float v : got) failure << v << " ";
            failure << "), expected (";
            for (float v : expected) failure << v << " ";
            return failure << ")";
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult nearPoint(NoxPoint3d got, NoxPoint3d expected, float tolerance = 1e-5f) {
    // N has to be spelled out because both arguments are braced lists, from which the compiler
    // cannot deduce an array size.
    return near<3>({got.x, got.y, got.z}, {expected.x, expected.y, expected.z}, tolerance);
}

::testing::AssertionResult nearPoint(NoxPoint2d got, NoxPoint2d expected, float tolerance = 1e-5f) {
    return near<2>({got.x, got.y}, {expected.x, expected.y}, tolerance);
}

/// Unit axes, at right angles, right-handed.
::testing::AssertionResult isRotation(const float r[9]) {
    // Dot product of two rows of the 3x3 matrix: row a starts at element 3 * a.
    auto dot = [r](int a, int b) {
        return r[3 * a] * r[3 * b] + r[3 * a + 1] * r[3 * b + 1] + r[3 * a + 2] * r[3 * b + 2];
    };
    // A row with itself must give 1 (unit length) and with another row 0 (right angle). The
    // negated comparison again makes NaN fail.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (!(std::fabs(dot(a, b) - (a == b ? 1.0f : 0.0f)) < 1e-5f))
                return ::testing::AssertionFailure() << "axes " << a << " and " << b << " give " << dot(a, b);
    // The cross product of the x and y axes must equal the stored z axis. A mirrored set of axes
    // passes the dot products above but gives the opposite z here.
    float z[3] = {r[1] * r[5] - r[2] * r[4], r[2] * r[3] - r[0] * r[5], r[0] * r[4] - r[1] * r[3]};
    if (!near<3>({z[0], z[1], z[2]}, {r[6], r[7], r[8]}))
        return ::testing::AssertionFailure() << "left-handed axes";
    return ::testing::AssertionSuccess();
}

Rotation rotationFromQuaternion(NoxPoint4d q) {
    Rotation r;
    NoxTransform_rotationMatrixFromQuaternion(q, r.data());
    return r;
}

// Text that describes no usable transform must read as the identity with type Euler, whether it is
// valid JSON of the wrong kind, broken JSON, empty or a null pointer. The last string in the list
// is an object whose known keys hold values of the wrong type, and each of those keeps its
// default.
TEST(NoxTransform, IdentityStringFormReadsBack) {
    EXPECT_EQ(take(NoxTransform_getString(NoxTransform_makeIdentity())), "\"identity\"");
    EXPECT_EQ(take(NoxTransform_getSummary(NoxTransform_makeIdentity())), "Identity transform (no change)");
    const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const char *text : {"\"identity\"", "null", "{}", "[1, 2, 3]", "\"x\"", "7", "not json", "",
                             "{\"translation\": \"1, 2, 3\", \"target\": 5, \"scale\": {}}"}) {
        NoxTransform t = NoxTransform_makeFromString(text);
        // Compared exactly, not with near: the defaults have to be precise zeros and ones.
        EXPECT_EQ(matrixOf(t), identity) << text;
        EXPECT_EQ(t.type, NoxTransformType_Euler) << text;
    }
    EXPECT_EQ(matrixOf(NoxTransform_makeFromString(nullptr)), identity);
}

// Pins the tolerance for calling a transform the identity: offsets of 0.000009 still count,
// 0.00002 does not. The limit applies to translation, rotation and scale alike, and the string and
// the summary must agree on the verdict for each case.
TEST(NoxTransform, IdentityTest) {
    struct Case {
        NoxTransform transform;
        bool identity;
    };
    const Case cases[] = {
        {NoxTransform_makeEuler(p3(0.000009f, 0, 0), p3(0, 0, -0.000009f), p3(1.000009f, 1, 1)), true},
        {NoxTransform_makeEuler(p3(0.00002f, 0, 0), p3(0, 0, 0), p3(1, 1, 1)), false},
        {NoxTransform_makeEuler(p3(0, 0, 0), p3(0, 0.00002f, 0), p3(1, 1, 1)), false},
        {NoxTransform_makeEuler(p3(0, 0, 0), p3(0, 0, 0), p3(1, 1, 0.99998f)), false},
        {NoxTransform_makeQuaternion(p3(0, 0, 0), {0, 0, 0, -1}, p3(1, 1, 1)), true},  // −1 is no turn either
        {NoxTransform_makeQuaternion(p3(0, 0, 0), {0, 0, 0.001f, 1}, p3(1, 1, 1)), false},
        // Looking from the origin down −z with y up changes nothing; looking along +x turns the view.
        {NoxTransform_makeFromTarget(p3(0, 0, 0), p3(0, 0, -1), p3(0, 1, 0)), true},
        {NoxTransform_makeFromTarget(p3(0, 0, 0), p3(1, 0, 0), p3(0, 1, 0)), false},
        {NoxTransform_makeFromTarget(p3(0, 0, 0), p3(1, 0, 0), p3(0, 0, 1)), false},
    };
    for (const Case &c : cases) {
        std::string text = take(NoxTransform_getString(c.transform));
        EXPECT_EQ(text == "\"identity\"", c.identity) << text;
        EXPECT_EQ(take(NoxTransform_getSummary(c.transform)) == "Identity transform (no change)", c.identity)
            << text;
    }
}

// The type decides the keys: Euler and quaternion transforms write their own rotation key plus a
// scale, while a targeted one writes target and upDirection and no scale. The first case needs its
// scale of 2, since its translation of 0.00000005 alone would be within the identity tolerance and
// give "identity". The quaternion (0, 0, 1, 1) is written at unit length, and its digits are the
// float nearest 1/√2 printed as a double.
TEST(NoxTransform, WritesJsonByType) {
    struct Case {
        NoxTransform transform;
        const char *expected;
    };
    // Numbers below the float epsilon are written as 0; the JSON library writes whole doubles with ".0".
    const Case cases[] = {
        {NoxTransform_makeEuler(p3(0.00000005f, 0, 0), p3(0, 0, 0), p3(2, 2, 2)),
         R"({"translation":[0.0,0.0,0.0],"eulerRotation":[0.0,0.0,0.0],"scale":[2.0,2.0,2.0]})"},
        {NoxTransform_makeEuler(p3(1, -2, 0.5f), p3(0.25f, 0, -1e-8f), p3(1, 1, 3)),
         R"({"translation":[1.0,-2.0,0.5],"eulerRotation":[0.25,0.0,0.0],"scale":[1.0,1.0,3.0]})"},
        {NoxTransform_makeQuaternion(p3(1, 2, 3), {0, 0, 1, 1}, p3(1, 1, 1)),
         R"({"translation":[1.0,2.0,3.0],"quaternionRotation":[0.0,0.0,0.70710676908493042,0.70710676908493042],)"
         R"("scale":[1.0,1.0,1.0]})"},
        {NoxTransform_makeFromTarget(p3(0, 0, 5), p3(0, 0, 0), p3(0, 1, 0)),
         R"({"translation":[0.0,0.0,5.0],"target":[0.0,0.0,0.0],"upDirection":[0.0,1.0,0.0]})"},
    };
    for (const Case &c : cases) EXPECT_EQ(take(NoxTransform_getString(c.transform)), c.expected);
}

// Each text is judged by where it sends two points, which checks scale, rotation and translation
// together. In the second case (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved by
// (1, 2, 3) to (1, 4, 3). Missing elements keep their defaults, so a scale of [2] means (2, 1, 1),
// while elements such as "1" and true convert to 1. A scale that is not an array is ignored.
TEST(NoxTransform, ReadsJson) {
    struct Case {
        const char *text;
        NoxTransformType type;
        NoxPoint3d origin, xAxisTip;  // where (0, 0, 0) and (1, 0, 0) go
        NoxPoint3d scale;
    };
    const Case cases[] = {
        {R"({"eulerRotation":[0,0,1.5707963]})", NoxTransformType_Euler, p3(0, 0, 0), p3(0, 1, 0),
         p3(1, 1, 1)},
        {R"({"eulerRotation":[0,0,1.5707963],"translation":[1,2,3],"scale":[2,2,2]})", NoxTransformType_Euler,
         p3(1, 2, 3), p3(1, 4, 3), p3(2, 2, 2)},
        // A quaternion wins over Euler angles, and is made unit length.
        {R"({"eulerRotation":[1,2,3],"quaternionRotation":[0,0,2,2]})", NoxTransformType_Quaternion,
         p3(0, 0, 0), p3(0, 1, 0), p3(1, 1, 1)},
        {R"({"translation":[1,2,3]})", NoxTransformType_Euler, p3(1, 2, 3), p3(2, 2, 3), p3(1, 1, 1)},
        {R"({"scale":[2]})", NoxTransformType_Euler, p3(0, 0, 0), p3(2, 0, 0), p3(2, 1, 1)},
        {R"({"translation":["1", true, null],"scale":"2"})", NoxTransformType_Euler, p3(1, 1, 0), p3(2, 1, 0),
         p3(1, 1, 1)},
        // A target makes a targeted transform: default up (0, 1, 0), and any scale is ignored.
        {R"({"translation":[0,0,5],"target":[0,0,0],"scale":[3,3,3],"eulerRotation":[1,1,1]})",
         NoxTransformType_Targeted, p3(0, 0, 5), p3(1, 0, 5), p3(1, 1, 1)},
        {R"({"target":[1,0,0]})", NoxTransformType_Targeted, p3(0, 0, 0), p3(0, 0, 1), p3(1, 1, 1)},
        {R"({"target":[1,0,0],"upDirection":[0,0,1]})", NoxTransformType_Targeted, p3(0, 0, 0), p3(0, -1, 0),
         p3(1, 1, 1)},
    };
    for (const Case &c : cases) {
        NoxTransform t = NoxTransform_makeFromString(c.text);
        EXPECT_EQ(t.type, c.type) << c.text;
        // The origin is unaffected by scale and rotation, so this isolates the translation; the x
        // axis tip on the next line then shows the turn and the x scale.
        EXPECT_TRUE(nearPoint(NoxTransform_transform_NoxPoint3d(p3(0, 0, 0), t), c.origin)) << c.text;
        EXPECT_TRUE(nearPoint(NoxTransform_transform_NoxPoint3d(p3(1, 0, 0), t), c.xAxisTip)) << c.text;
        EXPECT_TRUE(nearPoint(t.scale, c.scale)) << c.text;
    }
    // The points above do not show the stored fields, so the default up direction and the target
    // are read directly here.
    NoxTransform targeted = NoxTransform_makeFromString(R"({"target":[4,5,6]})");
    EXPECT_TRUE(nearPoint(targeted.upDirection, p3(0, 1, 0)));
    EXPECT_TRUE(nearPoint(targeted.target, p3(4, 5, 6)));
}

// Writing and reading must keep the type as well as the matrix, because the type selects which
// keys are written. Matrices are compared with a tolerance, since a quaternion is brought to unit
// length again when it is read.
TEST(NoxTransform, StringFormReadsBackToTheSameMatrix) {
    const NoxTransform transforms[] = {
        NoxTransform_makeEuler(p3(1, 2, 3), p3(0.3f, -1.2f, 2.5f), p3(1, 2, 0.5f)),
        NoxTransform_makeQuaternion(p3(-1, 0, 4), {0.3f, -0.5f, 0.2f, 0.7f}, p3(3, 3, 3)),
        NoxTransform_makeFromTarget(p3(1, 2, 3), p3(-4, 0, 2), p3(0.2f, 1, 0)),
        NoxTransform_makeFromTarget(p3(0, 0, 0), p3(1, 0, 0), p3(0, 1, 0)),
        NoxTransform_makeFrom2d(NoxTransform2d_make({1, 2}, 0.75, {2, 3})),
    };
    for (const NoxTransform &t : transforms) {
        std::string text = take(NoxTransform_getString(t));
        NoxTransform back = NoxTransform_makeFromString(text.c_str());
        EXPECT_EQ(back.type, t.type) << text;
        EXPECT_TRUE(near(matrixOf(back), matrixOf(t))) << text;
    }
}

// Stored angles are in radians but shown in degrees, so pi / 2 and -pi / 4 appear as 90° and -45°.
// The quaternion is shown after it is made unit length, rounded to six digits.
TEST(NoxTransform, Summaries) {
    struct Case {
        NoxTransform transform;
        const char *expected;
    };
    const Case cases[] = {
        {NoxTransform_makeFromTarget(p3(0, 0, 5), p3(0, 0, 0), p3(0, 1, 0)),
         "<div>Position (0, 0, 5)</div><div>Target (0, 0, 0)</div><div>Up (0, 1, 0)</div>"},
        {NoxTransform_makeEuler(p3(1, 2, 3), p3(pi / 2, 0, -pi / 4), p3(1, 1, 2)),
         "<div>Translation (1, 2, 3)</div><div>Rotation (90°, 0°, -45°) Euler</div><div>Scale (1, 1, "
         "2)</div>"},
        {NoxTransform_makeQuaternion(p3(0.5f, 0, 0), {0, 0, 1, 1}, p3(1, 1, 1)),
         "<div>Translation (0.5, 0, 0)</div><div>Rotation (0, 0, 0.707107, 0.707107) Quaternion</div>"
         "<div>Scale (1, 1, 1)</div>"},
    };
    for (const Case &c : cases) EXPECT_EQ(take(NoxTransform_getSummary(c.transform)), c.expected);
}

// Takes each rotation from angles to a quaternion and back to angles, and checks the matrix at
// each stage. Comparing matrices is what makes this valid, because q and −q, or two different
// angle triples, can mean the same turn.
TEST(NoxTransform, EulerAndQuaternionAgree) {
    const NoxPoint3d angles[] = {p3(0, 0, 0),       p3(pi / 2, 0, 0),      p3(0, pi / 2 - 0.01f, 0),
                                 p3(0, 0, pi / 2),  p3(0.3f, -1.2f, 2.5f), p3(-2, 0.7f, -3),
                                 p3(pi, 0.1f, 0.2f)};
    for (NoxPoint3d a : angles) {
        NoxTransform euler = NoxTransform_makeEuler(p3(0, 0, 0), a, p3(1, 1, 1));
        EXPECT_TRUE(isRotation(euler.rotation));
        NoxPoint4d q = NoxTransform_getQuaternion(euler);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1, 1e-6);
        EXPECT_TRUE(near(rotationFromQuaternion(q), rotationOf(euler))) << a.x << " " << a.y << " " << a.z;

        // Angles from that quaternion give the same rotation back (not always the same angles).
        NoxTransform quaternion = NoxTransform_makeQuaternion(p3(0, 0, 0), q, p3(1, 1, 1));
        // This transform was given only a quaternion, so its angles have to be derived rather than
        // read back.
        NoxPoint3d back = NoxTransform_getEuler(quaternion);
        Rotation fromAngles;
        NoxTransform_rotationMatrixFromEuler(back, fromAngles.data());
        // The tolerance is doubled because the rotation has gone through two conversions, each
        // adding float rounding.
        EXPECT_TRUE(near(fromAngles, rotationOf(euler), 2e-5f)) << a.x << " " << a.y << " " << a.z;
        EXPECT_TRUE(nearPoint(NoxTransform_getDirection(quaternion), NoxTransform_getDirection(euler)));
    }
    // Stored forms come back as they were given.
    NoxTransform euler = NoxTransform_makeEuler(p3(0, 0, 0), p3(7, 8, 9), p3(1, 1, 1));
    // Angles of 7, 8 and 9 radians exceed a full turn and could not be recovered from a rotation
    // matrix. Tolerance 0 therefore shows that the given angles are returned without wrapping.
    EXPECT_TRUE(nearPoint(NoxTransform_getEuler(euler), p3(7, 8, 9), 0));
    NoxTransform quaternion = NoxTransform_makeQuaternion(p3(0, 0, 0), {0, 3, 0, 4}, p3(1, 1, 1));
    NoxPoint4d q = NoxTransform_getQuaternion(quaternion);
    // The input (0, 3, 0, 4) has length 5, so dividing by it gives 0.6 and 0.8: a quaternion is
    // stored at unit length, not as passed.
    EXPECT_TRUE(near<4>({q.x, q.y, q.z, q.w}, {0, 0.6f, 0, 0.8f}));
}

// Recovers a quaternion from three axes. The trace of a rotation matrix is 4w² − 1, so for half
// turns it reaches −1 and w is 0; a formula that divides by w breaks there. The cases put the
// largest component in x, y, z and w in turn, and the last one lies close to a half turn without
// being one.
TEST(NoxTransform, QuaternionFromBasisGivesTheAxesBack) {
    const NoxPoint4d rotations[] = {
        {0, 0, 0, 1},
        {0, 0, 0.70710678f, 0.70710678f},  // 90° about z
        {1, 0, 0, 0},                      // half turns: the trace is −1
        {0, 1, 0, 0},
        {0, 0, 1, 0},
        {0.70710678f, 0.70710678f, 0, 0},
        {0.34815531f, -0.58025885f, 0.23210354f, 0.69631062f},
        {0.1f, 0.2f, 0.97467943f, 0.01f},
    };
    for (NoxPoint4d q : rotations) {
        float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // The table values are rounded, and the last has a squared length of about 1.0001, so each
        // is normalised first; otherwise the basis would not be an exact rotation to compare with.
        q = {q.x / length, q.y / length, q.z / length, q.w / length};
        Rotation basis = rotationFromQuaternion(q);
        NoxPoint4d back = NoxTransform_quaternionFromBasis(basis.data());
        // Compares the rotations rather than the quaternions, since the result may come back with
        // all four signs flipped.
        EXPECT_TRUE(near(rotationFromQuaternion(back), basis))
            << q.x << " " << q.y << " " << q.z << " " << q.w;
    }
    // x → y, y → −x: a quarter turn about +z.
    const float quarterTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    NoxPoint4d q = NoxTransform_quaternionFromBasis(quarterTurn);
    // Here the components themselves are compared, which fixes the direction of the turn and a
    // positive w for this basis.
    EXPECT_TRUE(near<4>({q.x, q.y, q.z, q.w}, {0, 0, 0.70710678f, 0.70710678f}));
}

// Fixes the matrix layout and the order scale, rotation, translation, then checks that a matrix
// can be split into those parts and put together again.
TEST(NoxTransform, Matrices) {
    NoxTransform t = NoxTransform_makeEuler(p3(1, 2, 3), p3(0, 0, pi / 2), p3(2, 3, 4));
    EXPECT_TRUE(near(matrixOf(t), {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}));
    // The point (1, 1, 1) is scaled to (2, 3, 4), turned a quarter about z to (−3, 2, 4) and moved
    // by (1, 2, 3) to (−2, 4, 7).
    EXPECT_TRUE(nearPoint(NoxTransform_transform_NoxPoint3d(p3(1, 1, 1), t), p3(-2, 4, 7)));
    EXPECT_TRUE(nearPoint(NoxTransform_transform_NoxPoint2d({1, 1}, t), NoxPoint2d{-2, 4}));

    // Matrix → transform → matrix, rotations with half turns included.
    const NoxTransform transforms[] = {
        t,
        NoxTransform_makeEuler(p3(-1, 0, 5), p3(pi, 0, 0), p3(1, 0.5f, 2)),
        NoxTransform_makeQuaternion(p3(0, 0, 0), {0, 1, 0, 0}, p3(3, 3, 3)),
        NoxTransform_makeQuaternion(p3(4, 4, 4), {0.3f, -0.5f, 0.2f, 0.7f}, p3(1, 2, 3)),
        NoxTransform_makeFromTarget(p3(1, 2, 3), p3(3, 2, 1), p3(0, 1, 0)),
    };
    for (const NoxTransform &source : transforms) {
        Matrix m = matrixOf(source);
        NoxTransform made = NoxTransform_makeFromMatrix4x4(m.data());
        // A transform made from a matrix is stored as a quaternion whatever the source was, so its
        // type may differ from source.type.
        EXPECT_EQ(made.type, NoxTransformType_Quaternion);
        EXPECT_TRUE(isRotation(made.rotation));
        NoxPoint4d q = made.quaternion;
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1, 1e-6);
        // The quaternion and the rotation matrix are both stored in the transform, and they have
        // to describe the same turn.
        EXPECT_TRUE(near(rotationFromQuaternion(q), rotationOf(made)));
        EXPECT_TRUE(near(matrixOf(made), m));

        Matrix inverse, product;
        NoxTransform_invertMatrix4x4(m.data(), inverse.data());
        NoxTransform_multiplyMatrices4x4(m.data(), inverse.data(), product.data());
        // The scales differ between axes in several of these transforms, so an inverse that merely
        // transposed the rotation would not give the identity here.
        EXPECT_TRUE(near(product, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    }
}

// A zero-length axis has no direction and no reciprocal, so dividing by its length would spread
// NaN or infinity. These cases require a proper rotation and finite values instead.
TEST(NoxTransform, DegenerateMatricesStayFinite) {
    // A column scaled to nothing: the axis comes from the other two, the matrix comes back.
    const Matrix flat = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    NoxTransform made = NoxTransform_makeFromMatrix4x4(flat.data());
    EXPECT_TRUE(isRotation(made.rotation));
    EXPECT_TRUE(nearPoint(made.scale, p3(0, 1, 1)));
    // The matrix survives because the filled-in x axis is multiplied by a scale of 0, which hides
    // whatever direction was chosen.
    EXPECT_TRUE(near(matrixOf(made), flat));

    const Matrix zero{};
    NoxTransform fromZero = NoxTransform_makeFromMatrix4x4(zero.data());
    // With all three axes missing there is nothing to derive a direction from, yet the result must
    // still be a right-handed set of unit axes.
    EXPECT_TRUE(isRotation(fromZero.rotation));
    EXPECT_FALSE(std::isnan(fromZero.quaternion.w));

    // The inverse of a zero-length axis is 0, not infinity.
    Matrix inverse;
    NoxTransform_invertMatrix4x4(flat.data(), inverse.data());
    // The y and z axes invert as usual and the x axis becomes 0, so the translation (5, 6, 7)
    // turns into (0, −6, −7). Multiplying by this inverse does not give the identity, as the
    // collapsed x cannot be restored.
    EXPECT_TRUE(near(inverse, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -6, -7, 1}));

    // A zero or NaN quaternion is no turn.
    for (NoxPoint4d q : {NoxPoint4d{0, 0, 0, 0}, NoxPoint4d{nan, 0, 0, 1}}) {
        NoxTransform t = NoxTransform_makeQuaternion(p3(0, 0, 0), q, p3(1, 1, 1));
        EXPECT_TRUE(near(rotationOf(t), {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
}

// With row vectors the left operand acts first. The origin moves to (1, 0, 0) and is then doubled
// to (2, 0, 0), hence the 2 in element 12; the opposite order would leave 1 there.
TEST(NoxTransform, MultiplyAppliesTheFirstMatrixFirst) {
    Matrix translate = matrixOf(NoxTransform_makeEuler(p3(1, 0, 0), p3(0, 0, 0), p3(1, 1, 1)));
    Matrix scale = matrixOf(NoxTransform_makeEuler(p3(0, 0, 0), p3(0, 0, 0), p3(2, 2, 2)));
    Matrix product;
    NoxTransform_multiplyMatrices4x4(translate.data(), scale.data(), product.data());
    EXPECT_TRUE(near(product, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1}));
    // The result may overwrite an operand.
    NoxTransform_multiplyMatrices4x4(translate.data(), scale.data(), translate.data());
    // Exact equality is expected because the same inputs go through the same arithmetic. Writing
    // results straight into the operand would corrupt elements still to be read.
    EXPECT_EQ(translate, product);
}

// composite(a, b) applies a first and then b, matching the matrix order in the multiply test: the
// origin is moved to 1 and then doubled to 2.
TEST(NoxTransform, Composite) {
    NoxTransform translate = NoxTransform_makeEuler(p3(1, 0, 0), p3(0, 0, 0), p3(1, 1, 1));
    NoxTransform scale = NoxTransform_makeEuler(p3(0, 0, 0), p3(0, 0, 0), p3(2, 2, 2));
    NoxTransform both = NoxTransform_composite(translate, scale);
    EXPECT_TRUE(nearPoint(NoxTransform_transform_NoxPoint3d(p3(0, 0, 0), both), p3(2, 0, 0)));

    NoxTransform a = NoxTransform_makeEuler(p3(1, -2, 3), p3(0.4f, 0.1f, -0.8f), p3(1, 2, 1));
    // The scale of b is the same on all axes on purpose. An uneven scale after the rotation in a
    // would shear the axes, and a single scale, rotation and translation cannot express a shear.
    NoxTransform b =
        NoxTransform_makeQuaternion(p3(-3, 0, 1), {0.1f, 0.7f, -0.2f, 0.6f}, p3(0.5f, 0.5f, 0.5f));
    NoxTransform ab = NoxTransform_composite(a, b);
    for (NoxPoint3d p : {p3(0, 0, 0), p3(1, 2, 3), p3(-4, 0.5f, 2)}) {
        NoxPoint3d stepwise = NoxTransform_transform_NoxPoint3d(NoxTransform_transform_NoxPoint3d(p, a), b);
        // The looser tolerance allows for the rounding of two separate transforms against one
        // combined transform.
        EXPECT_TRUE(nearPoint(NoxTransform_transform_NoxPoint3d(p, ab), stepwise, 1e-4f));
    }
}

// The result is the upright rectangle that encloses the transformed one. A quarter turn swaps a 2
// by 1 size to 1 by 2, and a 2 by 2 square turned 45° needs its diagonal, 2√2, on both sides. A
// negative scale mirrors the centre from 1 to −1 but leaves the size positive.
TEST(NoxTransform, TransformRectangle) {
    struct Case {
        NoxTransform transform;
        NoxPoint2d center, size, expectedCenter, expectedSize;
    };
    const Case cases[] = {
        {NoxTransform_makeEuler(p3(0, 0, 0), p3(0, 0, pi / 2), p3(1, 1, 1)), {1, 0}, {2, 1}, {0, 1}, {1, 2}},
        {NoxTransform_makeEuler(p3(1, 1, 0), p3(0, 0, 0), p3(2, 3, 1)), {0, 0}, {2, 2}, {1, 1}, {4, 6}},
        {NoxTransform_makeEuler(p3(0, 0, 0), p3(0, 0, pi / 4), p3(1, 1, 1)),
         {0, 0},
         {2, 2},
         {0, 0},
         {2 * std::numbers::sqrt2_v<float>, 2 * std::numbers::sqrt2_v<float>}},
        {NoxTransform_makeEuler(p3(0, 0, 0), p3(0, 0, 0), p3(-1, 1, 1)), {1, 0}, {2, 2}, {-1, 0}, {2, 2}},
    };
    for (const Case &c : cases) {
        NoxPoint2d center, size;
        NoxTransform_transformRectangle(c.transform, c.center, c.size, &center, &size);
        EXPECT_TRUE(nearPoint(center, c.expectedCenter));
        EXPECT_TRUE(nearPoint(size, c.expectedSize));
    }
    // Both outputs are optional: the call has to accept null pointers for them.
    NoxTransform_transformRectangle(NoxTransform_makeIdentity(), {0, 0}, {1, 1}, nullptr, nullptr);
}

// Directions that cannot define a view, such as a target equal to the position, an up direction
// that is zero or parallel to the view, or a NaN component, must still yield unit axes at right
// angles. The type stays targeted and the scale 1 in each case.
TEST(NoxTransform, FromTargetIsAlwaysARotation) {
    struct Case {
        NoxPoint3d position, target, up;
    };
    const Case cases[] = {
        {p3(0, 0, 5), p3(0, 0, 0), p3(0, 1, 0)},   {p3(1, 2, 3), p3(-4, 7, 0), p3(0.3f, 1, 0.2f)},
        {p3(1, 1, 1), p3(1, 1, 1), p3(0, 1, 0)},  // nowhere to look
        {p3(0, 5, 0), p3(0, 0, 0), p3(0, 1, 0)},  // looking along the up direction
        {p3(0, 0, 0), p3(1, 0, 0), p3(0, 0, 0)},  // no up direction
        {p3(0, 0, 0), p3(1, 0, 0), p3(nan, 0, 0)}, {p3(nan, 0, 0), p3(1, 0, 0), p3(0, 1, 0)},
    };
    for (const Case &c : cases) {
        NoxTransform t = NoxTransform_makeFromTarget(c.position, c.target, c.up);
        EXPECT_EQ(t.type, NoxTransformType_Targeted);
        EXPECT_TRUE(isRotation(t.rotation)) << c.position.x << " " << c.target.x;
        EXPECT_TRUE(nearPoint(t.scale, p3(1, 1, 1)));
    }
    // The z axis points from the target to the position; the x axis is up × z.
    NoxTransform t = NoxTransform_makeFromTarget(p3(0, 0, 0), p3(1, 0, 0), p3(0, 1, 0));
    // Looking from the origin to (1, 0, 0) gives z = (−1, 0, 0), then x = up × z = (0, 0, 1) and y
    // = z × x = (0, 1, 0). The nine values are these axes in the order x, y, z.
    EXPECT_TRUE(near(rotationOf(t), {0, 0, 1, 0, 1, 0, -1, 0, 0}));
    // The direction is the turned x axis, which for a targeted transform is not the way it looks:
    // the view goes along −z.
    EXPECT_TRUE(nearPoint(NoxTransform_getDirection(t), p3(0, 0, 1)));
    // The rotation's other forms follow the stored axes.
    t = NoxTransform_makeFromTarget(p3(1, 2, 3), p3(2, 2.5f, 5), p3(0, 1, 0.2f));
    EXPECT_TRUE(nearPoint(NoxTransform_getDirection(t), p3(t.rotation[0], t.rotation[1], t.rotation[2])));
    EXPECT_TRUE(near(rotationFromQuaternion(NoxTransform_getQuaternion(t)), rotationOf(t)));
    Rotation fromAngles;
    NoxTransform_rotationMatrixFromEuler(NoxTransform_getEuler(t), fromAngles.data());
    EXPECT_TRUE(near(fromAngles, rotationOf(t)));
}

// The direction comes from the rotation alone. The second case has a translation of 5 and a scale
// of 3, yet the result stays at unit length and starts from no offset.
TEST(NoxTransform, DirectionIsTheTurnedXAxis) {
    EXPECT_TRUE(nearPoint(NoxTransform_getDirection(NoxTransform_makeIdentity()), p3(1, 0, 0)));
    EXPECT_TRUE(nearPoint(
        NoxTransform_getDirection(NoxTransform_makeEuler(p3(5, 5, 5), p3(0, 0, pi / 2), p3(3, 3, 3))),
        p3(0, 1, 0)));
    EXPECT_TRUE(nearPoint(NoxTransform_getDirection(NoxTransform_makeQuaternion(
                              p3(0, 0, 0), {0, 0.70710678f, 0, 0.70710678f}, p3(1, 1, 1))),
                          p3(0, 0, -1)));
}

// A 2D transform becomes a turn about z with z translation 0 and z scale 1, so going back to 2D
// loses nothing.
TEST(NoxTransform, TwoDimensionalConversions) {
    NoxTransform2d flat = NoxTransform2d_make({1, 2}, pi / 2, {2, 1});
    NoxTransform t = NoxTransform_makeFrom2d(flat);
    EXPECT_EQ(t.type, NoxTransformType_Euler);
    EXPECT_TRUE(nearPoint(t.translation, p3(1, 2, 0)));
    EXPECT_TRUE(nearPoint(t.euler, p3(0, 0, pi / 2)));
    EXPECT_TRUE(nearPoint(t.scale, p3(2, 1, 1)));

    // The point (1, 0) is scaled to (2, 0), turned to (0, 2) and moved to (1, 4). The 3D version
    // on the next line does the same and leaves z at 5.
    EXPECT_TRUE(nearPoint(NoxTransform2d_transform_NoxPoint2d({1, 0}, flat), NoxPoint2d{1, 4}));
    EXPECT_TRUE(nearPoint(NoxTransform2d_transform_NoxPoint3d(p3(1, 0, 5), flat), p3(1, 4, 5)));

    // All the angles lie between −π and π. A quaternion does not record whole turns, so an angle
    // outside that range could not be expected back unchanged.
    for (double rotation : {0.0, 0.5, -2.0, 3.0}) {
        NoxTransform2d source = NoxTransform2d_make({-1, 3}, rotation, {0.5f, 4});
        // Rebuilding the transform from a quaternion leaves no given angle to read, so the 2D
        // rotation has to be derived. Translation and scale are passed again because the
        // quaternion carries only the turn.
        NoxTransform2d back = NoxTransform_get2d(NoxTransform_makeQuaternion(
            p3(-1, 3, 0), NoxTransform_getQuaternion(NoxTransform_makeFrom2d(source)), p3(0.5f, 4, 1)));
        EXPECT_TRUE(nearPoint(back.translation, source.translation));
        EXPECT_NEAR(back.rotation, rotation, 1e-5);
        EXPECT_TRUE(nearPoint(back.scale, source.scale));
    }
}

// Follows the same rules as the 3D form. A rotation of 0.00002 is large enough not to be the
// identity, and it is written with its full double digits.
TEST(NoxTransform2d, JsonForms) {
    EXPECT_EQ(take(NoxTransform2d_getString(NoxTransform2d_makeIdentity())), "\"identity\"");
    EXPECT_EQ(take(NoxTransform2d_getString(NoxTransform2d_make({1, 2}, 0.5, {1, 1}))),
              R"({"translation":[1.0,2.0],"rotation":0.5,"scale":[1.0,1.0]})");
    EXPECT_EQ(take(NoxTransform2d_getString(NoxTransform2d_make({0, 0}, 0.00002, {1, 1}))),
              R"({"translation":[0.0,0.0],"rotation":2.0000000000000002e-05,"scale":[1.0,1.0]})");

    struct Case {
        const char *text;
        NoxTransform2d expected;
    };
    const Case cases[] = {
        {"\"identity\"", {{0, 0}, 0, {1, 1}}},
        {"null", {{0, 0}, 0, {1, 1}}},
        {"[1, 2]", {{0, 0}, 0, {1, 1}}},
        {"not json", {{0, 0}, 0, {1, 1}}},
        {R"({"rotation":1})", {{0, 0}, 1, {1, 1}}},
        {R"({"translation":[1]})", {{1, 0}, 0, {1, 1}}},
        {R"({"scale":[2,3,4],"rotation":"2.5","translation":[5,6]})", {{5, 6}, 2.5, {2, 3}}},
        {R"({"scale":"2","rotation":"abc"})", {{0, 0}, 0, {1, 1}}},
        {R"({"translation":[1,2],"rotation":0.5,"scale":[3,4]})", {{1, 2}, 0.5, {3, 4}}},
    };
    for (const Case &c : cases) {
        NoxTransform2d t = NoxTransform2d_makeFromString(c.text);
        EXPECT_TRUE(nearPoint(t.translation, c.expected.translation)) << c.text;
        // Compared exactly, as the rotation is a double taken directly from the text. The string
        // "2.5" converts to 2.5, "abc" gives 0, and a third scale element is ignored.
        EXPECT_EQ(t.rotation, c.expected.rotation) << c.text;
        EXPECT_TRUE(nearPoint(t.scale, c.expected.scale)) << c.text;
    }
}

// The 2D summaries use lower-case words, unlike the 3D ones, and whole values appear without a
// decimal part.
TEST(NoxTransform2d, Summaries) {
    EXPECT_EQ(take(NoxTransform2d_getSummary(NoxTransform2d_makeIdentity())),
              "identity transform (no change)");
    EXPECT_EQ(take(NoxTransform2d_getSummary(NoxTransform2d_make({1, 2}, std::numbers::pi / 2, {3, 4}))),
              "<div>translation (1, 2)</div><div>rotation 90°</div><div>scale (3, 4)</div>");
    EXPECT_EQ(take(NoxTransform2d_getSummary(NoxTransform2d_make({0, 0}, 0, {1, 1.5f}))),
              "<div>translation (0, 0)</div><div>rotation 0°</div><div>scale (1, 1.5)</div>");
}

// The billboard matrix must keep an image at its true pixel size and put its edges on pixel
// boundaries, so that it is drawn without blurring. Odd and even sizes are mixed because centring
// one in the other gives half pixels: a 101 pixel image in a 640 pixel viewport would start at
// 269.5 and has to be shifted. The 3 pixel viewport shows that an image larger than the view is
// not shrunk.
TEST(NoxTransform, BillboardCoversWholePixels) {
    for (long viewportWidth : {640L, 641L, 3L})
        for (long viewportHeight : {480L, 481L})
            for (auto [width, height] : {std::pair{100L, 50L}, std::pair{101L, 51L}, std::pair{1L, 1L}})
                for (NoxPoint2d center : {NoxPoint2d{0, 0}, NoxPoint2d{-0.5f, -0.5f}, NoxPoint2d{0.5f, 0.5f},
                                          NoxPoint2d{0.25f, 0}})
                    for (NoxPoint2d translation :
                         {NoxPoint2d{0, 0}, NoxPoint2d{0.123f, -0.456f}, NoxPoint2d{-1, 0.3f}}) {
                        Matrix m;
                        NoxTransform_getBillboardMatrix(width, height, false, 1, 1, viewportWidth,
                                                        viewportHeight, translation, center, m.data());
                        // The viewport is 2 units wide, from −1 to 1, whatever its size in pixels.
                        // At 640 pixels one pixel is 0.003125 units and a 100 pixel image is
                        // 0.3125 wide.
                        double pixel = 2.0 / viewportWidth;
                        // The height uses the same unit per pixel as the width, so the bottom edge
                        // depends on the aspect ratio: −0.75 for 640 by 480.
                        double bottom = -static_cast<double>(viewportHeight) / viewportWidth;
                        // The image is a square of side 1 around the origin before scaling, so its
                        // left edge lies half of m[0] from the translation. Adding 1 measures from
                        // the left edge of the viewport, and dividing by pixel turns that into a
                        // pixel count, which must be whole.
                        double left = (m[12] - m[0] / 2.0 + 1) / pixel;
                        double lower = (m[13] - m[5] / 2.0 - bottom) / pixel;
                        std::string where =
                            std::to_string(viewportWidth) + "x" + std::to_string(viewportHeight) + " image " +
                            std::to_string(width) + "x" + std::to_string(height) + " centre " +
                            std::to_string(center.x) + " at " + std::to_string(translation.x) + "," +
                            std::to_string(translation.y);
                        EXPECT_NEAR(m[0] / pixel, width, 1e-3) << where;
                        EXPECT_NEAR(m[5] / pixel, height, 1e-3) << where;
                        EXPECT_NEAR(left, std::round(left), 2e-3) << where;
                        EXPECT_NEAR(lower, std::round(lower), 2e-3) << where;
                        // The image's anchor lands at the translation, moved down by less than two pixels.
                        double anchorX = m[12] + center.x * m[0], anchorY = m[13] + center.y * m[5];
                        // The shift goes one way only, towards smaller x and y; the small negative
                        // bound merely absorbs float rounding.
                        EXPECT_GE(translation.x - anchorX, -1e-4) << where;
                        EXPECT_LT(translation.x - anchorX, 2 * pixel) << where;
                        EXPECT_GE(translation.y - anchorY, -1e-4) << where;
                        EXPECT_LT(translation.y - anchorY, 2 * pixel) << where;
                        EXPECT_EQ(m[10], 1);
                        EXPECT_EQ(m[15], 1);
                    }
}

// When the flag is true the image size is multiplied by the second factor over the first, here 2 /
// 1; when it is false both factors are ignored. A first factor of 0 gives no usable ratio, and the
// size then stays unscaled.
TEST(NoxTransform, BillboardScaleFactorAndEmptyViewport) {
    Matrix m;
    NoxTransform_getBillboardMatrix(100, 50, true, 1, 2, 400, 300, {0, 0}, {0, 0}, m.data());
    EXPECT_FLOAT_EQ(m[0], 1.0f);  // 200 of 400 pixels: half of the width of 2
    EXPECT_FLOAT_EQ(m[5], 0.5f);
    NoxTransform_getBillboardMatrix(100, 50, false, 1, 2, 400, 300, {0, 0}, {0, 0}, m.data());
    EXPECT_FLOAT_EQ(m[0], 0.5f);
    NoxTransform_getBillboardMatrix(100, 50, true, 0, 2, 400, 300, {0, 0}, {0, 0}, m.data());  // no ratio
    EXPECT_FLOAT_EQ(m[0], 0.5f);

    for (long viewportWidth : {0L, -5L}) {
        NoxTransform_getBillboardMatrix(100, 50, false, 1, 1, viewportWidth, 300, {0.25f, -0.5f}, {0, 0},
                                        m.data());
        // Without a positive viewport width there is no pixel size to divide by. The image
        // collapses to zero width and height, while the translation is passed on unchanged and
        // nothing becomes infinite.
        EXPECT_EQ(m, (Matrix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.25f, -0.5f, 0, 1}));
    }
}

// Parses each text and writes it out again in compact form, so spacing in the source does not
// matter but the order of keys and list entries does.
TEST(NoxTransform, ModuleDetails) {
    struct Case {
        const char *details, *expected;
    };
    const Case cases[] = {
        {NoxTransform__moduleDetails,
         R"({"title":"3D Transform","description":"A 3D transformation (scale, rotation, translation).",)"
         R"("keywords":[],"version":"1.0.0",)"
         R"("dependencies":["NoxInteger","NoxPoint3d","NoxPoint4d","NoxText","NoxTransform2d"]})"},
        {NoxTransform2d__moduleDetails,
         R"({"title":"2D Transform","description":"A 2D transformation (scale, rotation, translation).",)"
         R"("keywords":[],"version":"1.0.0","dependencies":["NoxPoint2d","NoxReal","NoxText","NoxTransform"]})"},
    };
    for (const Case &c : cases) {
        json_object *json = json_tokener_parse(c.details);
        // Stops the test at once on unparsable text, since the calls below need an object.
        ASSERT_NE(json, nullptr);
        EXPECT_STREQ(json_object_to_json_string_ext(json, 0), c.expected);
        // The string compared above belongs to the JSON object, so the object may be released only
        // after the comparison.
        json_object_put(json);
    }
}

}  // namespace
