/*
 * Checks the 2D, 3D and 4D point modules against expected results for JSON, summaries, equality,
 * order, ranges, list searches, random draws and module details. Three adapter structs put the
 * modules behind the same static functions, and the typed tests run once per adapter. Values
 * travel as four floats: an adapter makes a point from the leading ones, calls its module and
 * spreads the result back into four, of which the comparisons mostly look at the first n. Rules
 * that differ between the modules, such as the equality of infinities, are covered by plain tests
 * that name each adapter or module directly.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/Values.h"
#include "type/NoxInteger.h"
#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxPoint4d.h"
#include "type/NoxReal.h"
#include "type/list/NoxList_NoxPoint2d.h"
#include "type/list/NoxList_NoxPoint3d.h"
#include "type/list/NoxList_NoxPoint4d.h"

using test_support::Held;
using test_support::take;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// NaN is unequal even to itself, so results that may hold it go through sameFloat instead of
// EXPECT_EQ.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Four = std::array<float, 4>;

// The three point modules behind one interface, so that a table runs over every dimension.
struct Point2 {
    using Point = NoxPoint2d;
    // The number of components that count; loops over a Four stop here, and tests use it to decide
    // which checks apply.
    static constexpr int n = 2;
    static Point make(const Four &c) { return {c[0], c[1]}; }
    // The missing components are padded with 0, so a check on z or w means nothing in 2D and has
    // to be guarded by n.
    static Four parts(Point p) { return {p.x, p.y, 0, 0}; }
    static Point fromString(const char *text) { return NoxPoint2d_makeFromString(text); }
    static std::string string(Point p) { return take(NoxPoint2d_getString(p)); }
    static std::string summary(Point p) { return take(NoxPoint2d_getSummary(p)); }
    static bool equal(Point a, Point b) { return NoxPoint2d_areEqual(a, b); }
    static bool less(Point a, Point b) { return NoxPoint2d_isLessThan(a, b); }
    static bool within(Point v, Point lo, Point hi) { return NoxPoint2d_isWithinRange(v, lo, hi); }
    using List = NoxList_NoxPoint2d;
    static List list() { return NoxListCreate_NoxPoint2d(); }
    static void append(List l, Point p) { NoxListAppendValue_NoxPoint2d(l, p); }
    // Returns the element found and writes its position, counted from 1, through the pointer; 0
    // stands for no element, and the pointer may be null.
    static Point min(List l, unsigned long *position) { return NoxPoint2d_minList(l, position); }
    static Point max(List l, unsigned long *position) { return NoxPoint2d_maxList(l, position); }
    static Point average(List l) { return NoxPoint2d_average(l); }
    static bool tolerance(List l, Point t) { return NoxPoint2d_areEqualListWithinTolerance(l, t); }
    static Point random(Point lo, Point hi) { return NoxPoint2d_random(lo, hi); }
    // The caller owns the state, an array of three unsigned shorts that each draw advances.
    static Point randomWithState(unsigned short *s, Point lo, Point hi) {
        return NoxPoint2d_randomWithState(s, lo, hi);
    }
    static const char *details() { return NoxPoint2d__moduleDetails; }
};

struct Point3 {
    using Point = NoxPoint3d;
    static constexpr int n = 3;
    // NoxPoint3d has a fourth float that is not a coordinate. It is set to 0 here, so a w given in
    // a test table is dropped.
    static Point make(const Four &c) { return {c[0], c[1], c[2], 0}; }
    // The fourth entry is a literal 0, not the point's own fourth float, so a stray value there
    // would go unnoticed through this function. ThreeDimensionalPointKeepsItsFourthFloatZero reads
    // the field itself for that reason.
    static Four parts(Point p) { return {p.x, p.y, p.z, 0}; }
    static Point fromString(const char *text) { return NoxPoint3d_makeFromString(text); }
    static std::string string(Point p) { return take(NoxPoint3d_getString(p)); }
    static std::string summary(Point p) { return take(NoxPoint3d_getSummary(p)); }
    static bool equal(Point a, Point b) { return NoxPoint3d_areEqual(a, b); }
    static bool less(Point a, Point b) { return NoxPoint3d_isLessThan(a, b); }
    static bool within(Point v, Point lo, Point hi) { return NoxPoint3d_isWithinRange(v, lo, hi); }
    using List = NoxList_NoxPoint3d;
    static List list() { return NoxListCreate_NoxPoint3d(); }
    static void append(List l, Point p) { NoxListAppendValue_NoxPoint3d(l, p); }
    static Point min(List l, unsigned long *position) { return NoxPoint3d_minList(l, position); }
    static Point max(List l, unsigned long *position) { return NoxPoint3d_maxList(l, position); }
    static Point average(List l) { return NoxPoint3d_average(l); }
    static bool tolerance(List l, Point t) { return NoxPoint3d_areEqualListWithinTolerance(l, t); }
    static Point random(Point lo, Point hi) { return NoxPoint3d_random(lo, hi); }
    static Point randomWithState(unsigned short *s, Point lo, Point hi) {
        return NoxPoint3d_randomWithState(s, lo, hi);
    }
    static const char *details() { return NoxPoint3d__moduleDetails; }
};

struct Point4 {
    using Point = NoxPoint4d;
    static constexpr int n = 4;
    // All four entries are real components here, so this is the one adapter that drops and pads
    // nothing.
    static Point make(const Four &c) { return {c[0], c[1], c[2], c[3]}; }
    static Four parts(Point p) { return {p.x, p.y, p.z, p.w}; }
    static Point fromString(const char *text) { return NoxPoint4d_makeFromString(text); }
    static std::string string(Point p) { return take(NoxPoint4d_getString(p)); }
    static std::string summary(Point p) { return take(NoxPoint4d_getSummary(p)); }
    static bool equal(Point a, Point b) { return NoxPoint4d_areEqual(a, b); }
    static bool less(Point a, Point b) { return NoxPoint4d_isLessThan(a, b); }
    static bool within(Point v, Point lo, Point hi) { return NoxPoint4d_isWithinRange(v, lo, hi); }
    using List = NoxList_NoxPoint4d;
    static List list() { return NoxListCreate_NoxPoint4d(); }
    static void append(List l, Point p) { NoxListAppendValue_NoxPoint4d(l, p); }
    static Point min(List l, unsigned long *position) { return NoxPoint4d_minList(l, position); }
    static Point max(List l, unsigned long *position) { return NoxPoint4d_maxList(l, position); }
    static Point average(List l) { return NoxPoint4d_average(l); }
    static bool tolerance(List l, Point t) { return NoxPoint4d_areEqualListWithinTolerance(l, t); }
    static Point random(Point lo, Point hi) { return NoxPoint4d_random(lo, hi); }
    static Point randomWithState(unsigned short *s, Point lo, Point hi) {
        return NoxPoint4d_randomWithState(s, lo, hi);
    }
    static const char *details() { return NoxPoint4d__moduleDetails; }
};

/// The same float, NaN matching NaN and the sign of zero mattering.
bool sameFloat(float a, float b) {
    // One NaN against a number is a mismatch; two NaNs match whatever their bits are.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // 0.0f and -0.0f differ in their bits, and although a == b holds for them, a != 0 does not, so
    // they count as different. Other equal values pass by their bits already.
    return std::memcmp(&a, &b, sizeof a) == 0 || (a == b && a != 0);
}

/// The first D components of a point read from `text` against `expected`.
template <class D>
::testing::AssertionResult readsAs(const char *text, const Four &expected) {
    // Goes through the adapter both ways, so the text is read by the module under test and only
    // the unpacking is shared.
    Four got = D::parts(D::fromString(text));
    // Stopping at n lets one four-component row serve every dimension: {"w": 4} expects 0, 0, 0,
    // 4, and the 4 is compared only in 4D.
    for (int i = 0; i < D::n; ++i)
        if (!sameFloat(got[i], expected[i]))
            return ::testing::AssertionFailure() << D::n << "D point from " << text << ": component " << i
                                                 << " is " << got[i] << ", expected " << expected[i];
    return ::testing::AssertionSuccess();
}

// An empty fixture: it exists to carry the adapter type, which each typed test sees as TypeParam.
template <class D>
class NoxPoints : public ::testing::Test {};
using Dimensions = ::testing::Types<Point2, Point3, Point4>;
TYPED_TEST_SUITE(NoxPoints, Dimensions);

// Forms every dimension reads alike; each dimension takes as many components as it has.
TYPED_TEST(NoxPoints, ReadsJsonForms) {
    struct Case {
        const char *text;
        Four expected;
    };
    // The texts are C++ literals holding JSON, so a row starting with an escaped quote is a JSON
    // string whose content is then read as a list of numbers. In the row with 24 digits, the
    // digits past the twentieth and the 5 after them must not turn up as y, which is why y is
    // expected to be 0.
    const Case cases[] = {
        // Arrays: elements in order, each with the JSON library's numeric conversion; missing ones 0.
        {"[3]", {3, 0, 0, 0}},
        {"[]", {0, 0, 0, 0}},
        {"[1, 2, 3, 4, 5]", {1, 2, 3, 4}},
        {"[\"4\", true, \"x\", null]", {4, 1, 0, 0}},
        {"[[1], {\"x\": 2}, \"1e3\", -0.0]", {0, 0, 1000, -0.0f}},
        {"[1e400, -1e400, 1e-50, 0.1]", {inf, -inf, 0, 0.1f}},  // rounded to float
        {"[9223372036854775807]", {9223372036854775807.0f, 0, 0, 0}},
        // Strings: "x, y, …", comma right after each number, optional white space after it.
        {"\"1,2\"", {1, 2, 0, 0}},
        {"\"1\"", {1, 0, 0, 0}},
        {"\" 1,\\t 2 , 3\"", {1, 2, 0, 0}},  // a space before a comma ends the reading
        {"\"1, 2, 3, 4, 5\"", {1, 2, 3, 4}},
        {"\"-1.5e2,0x10,inf,nan\"", {-150, 16, inf, nan}},
        {"\"123456789012345678901234, 5\"", {12345678901234567890.0f, 0, 0, 0}},  // 20 characters at most
        {"\"abc\"", {0, 0, 0, 0}},
        {"\"\"", {0, 0, 0, 0}},
        {"\",1\"", {0, 0, 0, 0}},
        // Objects: lower-case keys first, then upper-case; missing members 0.
        {"{\"x\": 1, \"y\": 2, \"z\": 3, \"w\": 4}", {1, 2, 3, 4}},
        {"{\"X\": 1, \"Y\": 2, \"Z\": 3, \"W\": 4}", {1, 2, 3, 4}},
        {"{\"x\": 1, \"X\": 5, \"Y\": 6}", {1, 6, 0, 0}},
        {"{\"w\": 4}", {0, 0, 0, 4}},
        {"{\"x\": null, \"X\": 7}", {0, 0, 0, 0}},  // a member present with null counts as found
        {"{\"x\": \"2.5\", \"y\": -3}", {2.5f, -3, 0, 0}},
        {"{\"x\": 1e39}", {inf, 0, 0, 0}},
        {"{}", {0, 0, 0, 0}},
        // Everything else is the zero point.
        {"null", {0, 0, 0, 0}},
        {"5", {0, 0, 0, 0}},
        {"true", {0, 0, 0, 0}},
        {"not json", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"[1, 2", {0, 0, 0, 0}},
        {"\"\\u0000 1, 2\"", {0, 0, 0, 0}},  // an embedded NUL ends the text
    };
    for (const Case &c : cases) EXPECT_TRUE(readsAs<TypeParam>(c.text, c.expected));
    // A null pointer has to read as the zero point, like text that is not JSON. It stands outside
    // the table because the failure message there streams the text.
    EXPECT_TRUE(readsAs<TypeParam>(nullptr, {0, 0, 0, 0}));
}

TEST(NoxPoint, ObjectMembersOf2dAnd4dReadAsRealsOf3dAsJsonNumbers) {
    // 2D and 4D read each member like a NoxReal (text through atof, booleans and containers as 0);
    // 3D uses the JSON library's numeric conversion (booleans as 0 or 1, only whole numeric strings).
    struct Case {
        const char *text;
        // Only x is compared, so each row needs one number for 2D and 4D together and one for 3D.
        float as2dAnd4d, as3d;
    };
    const Case cases[] = {
        {"{\"x\": true}", 0, 1},
        {"{\"x\": \"2.5abc\"}", 2.5f, 0},
        {"{\"x\": \"nan\"}", nan, nan},
        {"{\"x\": \"-inf\"}", -inf, -inf},
        {"{\"x\": [3]}", 0, 0},
        {"{\"x\": {\"x\": 3}}", 0, 0},
        {"{\"x\": 18446744073709551615}", 18446744073709551615.0f, 18446744073709551615.0f},
    };
    for (const Case &c : cases) {
        // sameFloat is needed for the "nan" row, where a plain equality check would fail even on
        // the right result.
        EXPECT_TRUE(sameFloat(NoxPoint2d_makeFromString(c.text).x, c.as2dAnd4d)) << c.text;
        EXPECT_TRUE(sameFloat(NoxPoint4d_makeFromString(c.text).x, c.as2dAnd4d)) << c.text;
        EXPECT_TRUE(sameFloat(NoxPoint3d_makeFromString(c.text).x, c.as3d)) << c.text;
    }
}

TEST(NoxPoint, ThreeDimensionalPointKeepsItsFourthFloatZero) {
    for (const char *text : {"[1, 2, 3, 4]", "\"1, 2, 3, 4\"", "{\"x\": 1, \"w\": 4}", "null"})
        EXPECT_EQ(NoxPoint3d_makeFromString(text).unused, 0.0f) << text;
    // Pins the layout: a 3D point takes 16 bytes, as much as a 4D point, while a 2D point takes 8.
    // Code that handles these points as raw floats depends on there being no other padding.
    EXPECT_EQ(sizeof(NoxPoint3d), 4 * sizeof(float));
    EXPECT_EQ(sizeof(NoxPoint2d), 2 * sizeof(float));
    EXPECT_EQ(sizeof(NoxPoint4d), 4 * sizeof(float));
}

TEST(NoxPoint, WritesJson) {
    struct Case {
        // The text is produced while the table is built, since each row calls a different adapter
        // and the rows need a common type.
        std::string written, expected;
    };
    // The JSON library writes whole doubles with ".0".
    const Case cases[] = {
        {Point2::string({0.5f, 1}), R"({"x":0.5,"y":1.0})"},
        {Point2::string({0.1f, -2}), R"({"x":0.10000000149011612,"y":-2.0})"},
        {Point2::string({nan, -inf}), R"({"x":"nan","y":"-inf"})"},
        {Point3::string({1, 0.1f, -0.0f, 0}), R"({"x":1.0,"y":0.10000000149011612,"z":-0.0})"},
        {Point3::string({nan, inf, -inf, 0}), R"({"x":NaN,"y":Infinity,"z":-Infinity})"},
        {Point4::string({1, 2, 3, inf}), R"({"x":1.0,"y":2.0,"z":3.0,"w":"inf"})"},
    };
    // 0.1f comes out as 0.10000000149011612 because the float is widened to a double before
    // writing. Non-finite values differ by module: 2D and 4D write them as strings such as "nan",
    // 3D as the bare words NaN and Infinity. The fourth float of a 3D point is not written.
    for (const Case &c : cases) EXPECT_EQ(c.written, c.expected);
}

TYPED_TEST(NoxPoints, StringFormReadsBackUnchanged) {
    // Values that are easily lost on the way through text: a negative zero, the smallest subnormal
    // float (1e-45f), the largest and smallest normal ones, thirds that have no finite binary
    // form, and the non-finite values. Those in the third and fourth columns are tested only in
    // the dimensions that have them.
    const Four values[] = {
        {0.1f, -0.0f, 3.5f, 1e-45f},
        {FLT_MAX, -FLT_MAX, FLT_MIN, 123456.789f},
        {nan, inf, -inf, 0},
        {1.0f / 3, 2.0f / 3, -1e30f, 7},
    };
    for (const Four &value : values) {
        // Writing and reading are checked as a pair, so the two forms for non-finite numbers must
        // each be understood by the reader of the same module.
        std::string text = TypeParam::string(TypeParam::make(value));
        EXPECT_TRUE(readsAs<TypeParam>(text.c_str(), value)) << text;
    }
}

TEST(NoxPoint, Summaries) {
    // Summaries carry six significant digits: 1234567 becomes 1.23457e+06 and 0.1f becomes 0.1.
    // Unlike the JSON form they lose precision, so they cannot be read back exactly.
    EXPECT_EQ(Point4::summary({1, 2.5f, 0, -1}), "1, 2.5, 0, -1");
    EXPECT_EQ(Point2::summary({0.1f, 1e20f}), "0.1, 1e+20");
    EXPECT_EQ(Point3::summary({nan, -inf, -0.0f, 0}), "nan, -inf, -0");
    EXPECT_EQ(Point2::summary({1234567, 0.000012345f}), "1.23457e+06, 1.2345e-05");
}

TEST(NoxPoint, Equality) {
    struct Case {
        Four a, b;
        bool equal2d, equal3d, equal4d;
    };
    // Equality is approximate, with a limit near 0.00001. 1.000005f lies about 0.000005 from 1 and
    // passes; 1.00001f is stored as roughly 1.0000100136, just past the limit, and fails.
    // Infinities need care because inf - inf is NaN, which no comparison with a tolerance accepts.
    const Case cases[] = {
        {{1, 1, 1, 1}, {1.000005f, 1, 1, 1}, true, true, true},
        {{1, 1, 1, 1}, {1.00001f, 1, 1, 1}, false, false, false},  // the float difference exceeds 0.00001
        {{1, 1, 1, 1}, {1.00002f, 1, 1, 1}, false, false, false},
        {{inf, 0, 0, 0}, {inf, 0, 0, 0}, false, true, true},  // infinities: never in 2D, exact in 3D and 4D
        {{-inf, 0, 0, 0}, {inf, 0, 0, 0}, false, false, false},
        {{nan, 0, 0, 0}, {nan, 0, 0, 0}, false, false, false},
        {{0, 0, 0, 1}, {0, 0, 0, 2}, true, true, false},  // 3D ignores its fourth float
        {{0, 0, 5, 0}, {0, 0, 6, 0}, true, false, false},
        {{-0.0f, 0, 0, 0}, {0, -0.0f, 0, 0}, true, true, true},
    };
    for (const Case &c : cases) {
        // Each row is cut down to the dimension at hand, so points differing only in z, as 5 and 6
        // do, are equal in 2D and different in 3D and 4D.
        EXPECT_EQ(Point2::equal(Point2::make(c.a), Point2::make(c.b)), c.equal2d) << c.a[0] << " " << c.b[0];
        EXPECT_EQ(Point3::equal(Point3::make(c.a), Point3::make(c.b)), c.equal3d) << c.a[0] << " " << c.b[0];
        EXPECT_EQ(Point4::equal(Point4::make(c.a), Point4::make(c.b)), c.equal4d) << c.a[0] << " " << c.b[0];
    }
}

TYPED_TEST(NoxPoints, OrdersLexicographically) {
    struct Case {
        Four a, b;
        bool less;  // for every dimension that sees the deciding component
        // The index of the first component that settles the order; the row with two equal points
        // uses 0 as a filler, since its result is false anyway.
        int decidingComponent;
    };
    const Case cases[] = {
        {{1, 5, 0, 0}, {2, 0, 0, 0}, true, 0},     {{2, 0, 0, 0}, {1, 5, 0, 0}, false, 0},
        {{1, 2, 0, 0}, {1, 3, 0, 0}, true, 1},     {{1, 3, 0, 0}, {1, 2, 0, 0}, false, 1},
        {{1, 2, 3, 0}, {1, 2, 4, 0}, true, 2},     {{1, 2, 3, 4}, {1, 2, 3, 5}, true, 3},
        {{nan, 1, 0, 0}, {nan, 2, 0, 0}, true, 1},  // NaN is neither less nor greater: the next decides
        {{1, 2, 3, 4}, {1, 2, 3, 4}, false, 0},
    };
    for (const Case &c : cases) {
        // A dimension that lacks the deciding component sees two equal points, and neither is
        // less. For 1,2,3 against 1,2,4 the index is 2, so 2D expects false while 3D and 4D expect
        // true.
        bool expected = c.decidingComponent < TypeParam::n ? c.less : false;
        EXPECT_EQ(TypeParam::less(TypeParam::make(c.a), TypeParam::make(c.b)), expected)
            << c.a[0] << "," << c.a[1] << " vs " << c.b[0] << "," << c.b[1];
    }
}

TYPED_TEST(NoxPoints, IsWithinRangeInclusive) {
    auto P = [](float x, float y, float z, float w) { return TypeParam::make({x, y, z, w}); };
    auto lo = P(0, 0, 0, 0), hi = P(1, 2, 3, 4);
    // x sits on the lower bound and the others on the upper one, so both ends are shown to belong
    // to the range.
    EXPECT_TRUE(TypeParam::within(P(0, 2, 3, 4), lo, hi));
    EXPECT_TRUE(TypeParam::within(P(0.5f, 1, 1, 1), lo, hi));
    EXPECT_FALSE(TypeParam::within(P(1.5f, 1, 1, 1), lo, hi));
    EXPECT_FALSE(TypeParam::within(P(0.5f, -1, 1, 1), lo, hi));
    // z = 5 exceeds its bound of 3, which only a 2D point fails to notice; in the next check w =
    // -1 matters in 4D alone.
    EXPECT_EQ(TypeParam::within(P(0.5f, 1, 5, 1), lo, hi), TypeParam::n < 3);
    EXPECT_EQ(TypeParam::within(P(0.5f, 1, 1, -1), lo, hi), TypeParam::n < 4);
    // Comparisons with NaN are false, so a NaN component must put the point outside, not slip
    // through.
    EXPECT_FALSE(TypeParam::within(P(nan, 1, 1, 1), lo, hi));
}

TYPED_TEST(NoxPoints, MinMaxAverageOfLists) {
    using D = TypeParam;
    auto P = [](float x, float y, float z, float w) { return D::make({x, y, z, w}); };
    // Compares component by component with sameFloat instead of the module's own equality, which
    // is approximate and would hide small errors.
    auto same = [](typename D::Point a, typename D::Point b) {
        Four pa = D::parts(a), pb = D::parts(b);
        for (int i = 0; i < D::n; ++i)
            if (!sameFloat(pa[i], pb[i])) return false;
        return true;
    };

    Held<typename D::List> empty(D::list());
    // The same checks run for an empty list and for a null one, which must behave alike.
    for (typename D::List list : {empty.get(), static_cast<typename D::List>(nullptr)}) {
        // Starting from 99 shows that the search really writes 0 and does not leave the variable
        // untouched.
        unsigned long position = 99;
        EXPECT_TRUE(same(D::min(list, &position), P(0, 0, 0, 0)));
        EXPECT_EQ(position, 0u);
        position = 99;
        EXPECT_TRUE(same(D::max(list, &position), P(0, 0, 0, 0)));
        EXPECT_EQ(position, 0u);
        EXPECT_TRUE(same(D::average(list), P(0, 0, 0, 0)));
    }

    Held<typename D::List> list(D::list());
    // The least and the greatest point each occur twice, at positions 2 and 4 and at 1 and 5, so
    // that the choice among equals is tested too.
    for (auto p : {P(1, 5, 0, 0), P(0, 9, 1, 1), P(1, 2, 0, 0), P(0, 9, 1, 1), P(1, 5, 0, 0)})
        D::append(list, p);
    unsigned long position = 0;
    // The search picks whole points by lexicographic order: x = 0 wins although its y = 9 is the
    // largest. A minimum taken per component would give 0, 2, 0, 0 instead, which is not in the
    // list.
    EXPECT_TRUE(same(D::min(list, &position), P(0, 9, 1, 1)));
    EXPECT_EQ(position, 2u);  // the first of equal least elements
    EXPECT_TRUE(same(D::max(list, &position), P(1, 5, 0, 0)));
    EXPECT_EQ(position, 1u);
    // The average is taken per component over all five points: x is 3 / 5 = 0.6, y is 30 / 5 = 6,
    // z and w are 2 / 5 = 0.4.
    EXPECT_TRUE(same(D::average(list), P(0.6f, 6, 0.4f, 0.4f)));
    EXPECT_TRUE(same(D::min(list, nullptr), P(0, 9, 1, 1)));  // the position is optional

    // Nothing beats the starting value: it comes back, with position 0.
    Held<typename D::List> unordered(D::list());
    D::append(unordered, P(nan, nan, nan, nan));
    position = 99;
    // The search for the least point starts from FLT_MAX in each component and the one for the
    // greatest from -FLT_MAX. NaN is neither less nor greater than these, so the lone element is
    // never taken.
    EXPECT_TRUE(same(D::min(unordered, &position), P(FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX)));
    EXPECT_EQ(position, 0u);
    EXPECT_TRUE(same(D::max(unordered, &position), P(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX)));
    EXPECT_EQ(position, 0u);
}

TYPED_TEST(NoxPoints, ListWithinTolerance) {
    using D = TypeParam;
    auto P = [](float x, float y, float z, float w) { return D::make({x, y, z, w}); };
    // No spread can be within a negative tolerance, so a true result here and for the single
    // element shows that lists with fewer than two elements pass without looking at it.
    EXPECT_TRUE(D::tolerance(nullptr, P(-1, -1, -1, -1)));
    Held<typename D::List> single(D::list());
    D::append(single, P(5, 5, 5, 5));
    EXPECT_TRUE(D::tolerance(single, P(-1, -1, -1, -1)));

    Held<typename D::List> spread(D::list());
    // The spreads, largest minus smallest, are 0.5 in x, 0.25 in y, 2 in z and 3 in w. These
    // values are exact in binary, so the check right at the tolerance is not blurred by rounding.
    for (auto p : {P(1, 10, 0, 0), P(1.5f, 10.25f, 2, 3), P(1.25f, 10, 1, 1)}) D::append(spread, p);
    EXPECT_TRUE(D::tolerance(spread, P(0.5f, 0.25f, 2, 3)));  // each spread exactly at its tolerance
    EXPECT_FALSE(D::tolerance(spread, P(0.4f, 1, 2, 3)));
    EXPECT_FALSE(D::tolerance(spread, P(1, 0.2f, 2, 3)));
    // Only z is too tight, 1.9 against a spread of 2, so 2D still passes; the next check does the
    // same for w.
    EXPECT_EQ(D::tolerance(spread, P(1, 1, 1.9f, 3)), D::n < 3);
    EXPECT_EQ(D::tolerance(spread, P(1, 1, 2, 2.9f)), D::n < 4);
}

TYPED_TEST(NoxPoints, RandomStaysWithinEachComponentsBounds) {
    using D = TypeParam;
    // The third component has equal bounds, so it must come out as exactly 100. The fourth has
    // them reversed, 5 down to -5, and must still fall between the two.
    auto lo = D::make({-1, 10, 100, 5}), hi = D::make({1, 20, 100, -5});
    for (int i = 0; i < 200; ++i) {
        Four p = D::parts(D::random(lo, hi));
        EXPECT_TRUE(p[0] >= -1 && p[0] <= 1) << p[0];
        EXPECT_TRUE(p[1] >= 10 && p[1] <= 20) << p[1];
        // In 2D this entry is the padding 0, which would fail against 100.
        if (D::n > 2) {
            EXPECT_EQ(p[2], 100);
        }
        if (D::n > 3) {
            EXPECT_TRUE(p[3] >= -5 && p[3] <= 5) << p[3];
        }
    }
}

TYPED_TEST(NoxPoints, RandomWithStateDrawsComponentsInOrderFromOneState) {
    using D = TypeParam;
    // Each component has its own range, so values drawn for the wrong component would stand out,
    // for example a y below 10.
    auto lo = D::make({0, 10, 20, 30}), hi = D::make({1, 11, 21, 31});
    Four lows = D::parts(lo), highs = D::parts(hi);
    unsigned short state[3], replay[3];
    // Both states get the same seed; one drives the point function, the other replays the draws
    // one real number at a time.
    NoxInteger_setRandomState(state, 1234);
    NoxInteger_setRandomState(replay, 1234);
    for (int draw = 0; draw < 3; ++draw) {
        Four p = D::parts(D::randomWithState(state, lo, hi));
        for (int i = 0; i < D::n; ++i) {
            // The values agree only if the point function makes one draw per component, in the
            // order x, y, z, w. An extra draw would shift the state and show in the next of the
            // three rounds. The cast brings the reference value to the float that a component
            // stores.
            EXPECT_EQ(p[i], static_cast<float>(NoxReal_randomWithState(replay, lows[i], highs[i])));
        }
    }
}

TYPED_TEST(NoxPoints, ListElementDefaultIsTheZeroPoint) {
    Held<typename TypeParam::List> empty(TypeParam::list());
    Four fromEmpty;
    // The branches must be resolved at compile time: the getter of another dimension returns a
    // point type that this adapter's parts does not accept. Position 1 is already past the end of
    // an empty list.
    if constexpr (TypeParam::n == 2) fromEmpty = TypeParam::parts(NoxListGetValue_NoxPoint2d(empty, 1));
    if constexpr (TypeParam::n == 3) fromEmpty = TypeParam::parts(NoxListGetValue_NoxPoint3d(empty, 1));
    if constexpr (TypeParam::n == 4) fromEmpty = TypeParam::parts(NoxListGetValue_NoxPoint4d(empty, 1));
    EXPECT_EQ(fromEmpty, (Four{0, 0, 0, 0}));
}

TEST(NoxPoint, ModuleDetails) {
    struct Case {
        const char *details, *title, *dependencies;
    };
    const Case cases[] = {
        {Point2::details(), "2D Point", R"(["NoxList_NoxPoint2d","NoxReal","NoxText"])"},
        {Point3::details(), "3D Point", R"(["NoxList_NoxPoint3d","NoxBoolean","NoxReal","NoxText"])"},
        {Point4::details(), "4D Point", R"(["NoxList_NoxPoint4d","NoxReal","NoxText"])"},
    };
    for (const Case &c : cases) {
        json_object *json = json_tokener_parse(c.details);
        // Ends the test when the details do not parse, before the lookups below use the object.
        ASSERT_NE(json, nullptr) << c.details;
        // Gives the member as compact JSON text, so strings keep their quotes, arrays have no
        // spaces and the order of dependencies matters. A missing key yields the text null, which
        // then fails the comparison.
        auto member = [json](const char *key) {
            return std::string(json_object_to_json_string_ext(json_object_object_get(json, key), 0));
        };
        EXPECT_EQ(member("title"), std::string("\"") + c.title + "\"");
        EXPECT_EQ(member("keywords"), R"(["coordinate"])");
        EXPECT_EQ(member("version"), R"("1.0.0")");
        EXPECT_EQ(member("dependencies"), c.dependencies);
        EXPECT_NE(member("description").find("Cartesian spatial location."), std::string::npos);
        // json_tokener_parse handed over a reference, which is dropped only now because the
        // lookups borrow from this object.
        json_object_put(json);
    }
}

}  // namespace
