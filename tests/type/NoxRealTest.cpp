/*
 * Pins down the behaviour of the NoxReal functions: reading and writing JSON text, tolerant
 * equality, wrapping, list statistics, random draws and plain arithmetic. Most tests walk a local
 * table of cases and compare with exact equality, turning to std::isnan, a bit comparison or a
 * sign check where == would hide a difference. Strings handed back by the functions go through
 * take, and lists are kept in Held for the length of a scope. The tests share only constants and
 * two small helpers, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/Values.h"
#include "type/NoxInteger.h"
#include "type/NoxReal.h"
#include "type/list/NoxList_NoxReal.h"

using test_support::Held;
using test_support::take;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so results expected to be NaN are checked with std::isnan instead
// of EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

NoxList_NoxReal makeReals(std::initializer_list<NoxReal> elements) {
    return test_support::makeList(NoxListCreate_NoxReal, NoxListAppendValue_NoxReal, elements);
}

// Tells 0.0 from -0.0, which == treats as equal. It does not suit NaN, which has many bit
// patterns.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Unreadable text, JSON containers, booleans and null pointers all read as 0, so a caller cannot
// tell a failed read from a real zero. The last case is 2^53 + 1, halfway between two doubles; the
// tie goes to the even one, 2^53.
TEST(NoxReal, ReadsJsonText) {
    struct Case {
        const char *text;
        double expected;
    };
    const Case cases[] = {
        {"3.5", 3.5},
        {"-7", -7},
        {"\"3.5\"", 3.5},
        {"\"  12abc\"", 12},  // leading space skipped, longest numeric prefix
        {"\"0x10\"", 16},     // hexadecimal floating form
        {"\"1e-3\"", 0.001},
        {"\"-inf\"", -inf},
        {"\"Infinity\"", inf},
        {"\"abc\"", 0},
        {"\"\"", 0},
        {"true", 0},
        {"false", 0},
        {"{}", 0},
        {"{\"a\":1}", 0},
        {"[1]", 0},
        {"null", 0},
        {"not json", 0},
        {"", 0},
        {"1e400", inf},                                    // a double too large for a double
        {"18446744073709551615", 18446744073709551615.0},  // above the signed 64-bit range
        {"-9223372036854775808", -9223372036854775808.0},
        {"9007199254740993", 9007199254740992.0},  // integer rounded to the nearest double
    };
    for (const Case &c : cases) EXPECT_EQ(NoxReal_makeFromString(c.text), c.expected) << c.text;
    EXPECT_EQ(NoxReal_makeFromString(nullptr), 0);
    EXPECT_EQ(NoxReal_makeFromJson(nullptr), 0);
}

// The last spelling has no quotes, so the bare word must be accepted as well as the JSON strings.
TEST(NoxReal, ReadsNanSpellings) {
    for (const char *text : {"\"nan\"", "\"NaN\"", "\"-nan\"", "NaN"})
        EXPECT_TRUE(std::isnan(NoxReal_makeFromString(text))) << text;
}

// Finite values are written with up to 17 significant digits, enough to restore a double exactly,
// which is why 0.03 shows its binary rounding. JSON has no numbers for NaN and the infinities, so
// these are written as quoted strings.
TEST(NoxReal, StringForm) {
    struct Case {
        double value;
        const char *expected;
    };
    const Case cases[] = {
        {0.03, "0.029999999999999999"},
        {-2.5, "-2.5"},
        {1e300, "1.0000000000000001e+300"},
        {nan, "\"nan\""},
        {inf, "\"inf\""},
        {-inf, "\"-inf\""},
    };
    for (const Case &c : cases) EXPECT_EQ(take(NoxReal_getString(c.value)), c.expected) << c.value;

    json_object *json = NoxReal_getJson(1.5);
    EXPECT_TRUE(json_object_is_type(json, json_type_double));
    // Drops the reference that the caller received from NoxReal_getJson.
    json_object_put(json);
}

TEST(NoxReal, StringFormReadsBackUnchanged) {
    // The edge values include negative zero, whose sign must survive, and 5e-324, the smallest
    // subnormal double.
    const double values[] = {
        0.0, -0.0, 0.03, 1.0, -1.0 / 3, DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, 1e20, 123456789.123456789,
        inf, -inf, nan};
    for (double value : values) {
        std::string text = take(NoxReal_getString(value));
        double back = NoxReal_makeFromString(text.c_str());
        if (std::isnan(value))
            EXPECT_TRUE(std::isnan(back)) << text;
        else
            EXPECT_TRUE(sameBits(back, value)) << text << " read back as " << back;
    }
}

// The summary is for reading, not for restoring: it keeps 11 significant digits, so 123456789012
// loses its final 2. Non-finite values appear without the quotes that the string form has.
TEST(NoxReal, Summary) {
    struct Case {
        double value;
        const char *expected;
    };
    const Case cases[] = {
        {0.03, "0.03"},
        {1e20, "1e+20"},
        {1.0, "1"},
        {-0.0, "-0"},
        {nan, "nan"},
        {-inf, "-inf"},
        {123456789012.0, "1.2345678901e+11"},
        {1.0 / 3, "0.33333333333"},
    };
    for (const Case &c : cases) EXPECT_EQ(take(NoxReal_getSummary(c.value)), c.expected);
}

// Equality has a tolerance but ordering has none, so 1 and 1.000005 are both equal and less. Code
// that sorts and then merges equal values must allow for that. Infinity minus infinity is NaN, so
// a check of the difference alone would not find the infinities equal.
TEST(NoxReal, EqualityAndOrdering) {
    struct Case {
        double a, b;
        bool equal, less;
    };
    const Case cases[] = {
        {1, 1.000005, true, true}, {1, 1.00002, false, true},    {1.00002, 1, false, false},
        {nan, nan, false, false},  {nan, 1, false, false},       {1, nan, false, false},
        {inf, inf, true, false},   {inf, DBL_MAX, false, false}, {DBL_MAX, inf, false, true},
        {-inf, -inf, true, false}, {0.0, -0.0, true, false},     {-3, -3, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NoxReal_areEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(NoxReal_isLessThan(c.a, c.b), c.less) << c.a << " " << c.b;
    }
}

// The result lies in the half-open range from minimum up to but excluding maximum, so 2 in -2 to 2
// becomes -2. The width there is 4, which takes 5 to 1 and -3 to 1.
TEST(NoxReal, Wrap) {
    struct Case {
        double value, minimum, maximum, expected;
    };
    const Case cases[] = {
        {-0.5, 0, 1, 0.5}, {1, 0, 1, 0},      {-1, 0, 1, 0},      {0.25, 0, 1, 0.25},
        {-0.0, 0, 1, 0},   {370, 0, 360, 10}, {-10, 0, 360, 350}, {5, -2, 2, 1},
        {-3, -2, 2, 1},    {2, -2, 2, -2},    {-1, -0.0, 1, 0},  // −0 + −0 would be negative zero
    };
    for (const Case &c : cases) {
        double wrapped = NoxReal_wrap(c.value, c.minimum, c.maximum);
        EXPECT_DOUBLE_EQ(wrapped, c.expected) << c.value;
        // EXPECT_DOUBLE_EQ accepts -0 for 0, so the sign needs its own check.
        if (c.expected == 0) {
            EXPECT_FALSE(std::signbit(wrapped)) << "zero must be positive for " << c.value;
        }
    }
}

// Positions count from 1 and name the first of equal elements; 0 means there was no element. NaN
// is passed over by minimum and maximum, but makes the average NaN.
TEST(NoxReal, MinMaxAverageOfLists) {
    struct Case {
        std::vector<double> elements;
        double minimum;
        unsigned long minimumPosition;
        double maximum;
        unsigned long maximumPosition;
        double average;
    };
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 0},      {{3, 1, 1}, 1, 2, 3, 1, 5.0 / 3}, {{2, 5, 5, -1}, -1, 4, 5, 2, 2.75},
        {{-4}, -4, 1, -4, 1, -4}, {{nan, 2}, 2, 2, 2, 2, nan},
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxReal> list(NoxListCreate_NoxReal());
        for (double element : c.elements) NoxListAppendValue_NoxReal(list, element);
        // A value that no case expects, so a position left unwritten shows up as a failure.
        unsigned long position = 99;
        EXPECT_EQ(NoxReal_minList(list, &position), c.minimum);
        EXPECT_EQ(position, c.minimumPosition);
        position = 99;
        EXPECT_EQ(NoxReal_maxList(list, &position), c.maximum);
        EXPECT_EQ(position, c.maximumPosition);
        if (std::isnan(c.average))
            EXPECT_TRUE(std::isnan(NoxReal_average(list)));
        else
            EXPECT_DOUBLE_EQ(NoxReal_average(list), c.average);
    }

    unsigned long position = 99;
    EXPECT_EQ(NoxReal_minList(nullptr, &position), 0);
    EXPECT_EQ(position, 0u);
    position = 99;
    EXPECT_EQ(NoxReal_maxList(nullptr, &position), 0);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(NoxReal_average(nullptr), 0);
}

TEST(NoxReal, ListWithinTolerance) {
    Held<NoxList_NoxReal> single(makeReals({5}));
    EXPECT_TRUE(NoxReal_areEqualListWithinTolerance(single, -1));
    EXPECT_TRUE(NoxReal_areEqualListWithinTolerance(nullptr, -1));

    // The spread is largest minus smallest, 1.5 - 1 = 0.5, and the limit itself still passes.
    // Comparing only with the first element would give at most 0.3 and wrongly accept 0.49.
    Held<NoxList_NoxReal> spread(makeReals({1.2, 1, 1.5}));
    EXPECT_TRUE(NoxReal_areEqualListWithinTolerance(spread, 0.5));
    EXPECT_FALSE(NoxReal_areEqualListWithinTolerance(spread, 0.49));
}

// The bounds may come in either order, and equal bounds return that very value.
TEST(NoxReal, RandomStaysWithinBounds) {
    struct Case {
        double a, b;
    };
    for (Case c : {Case{2, 3}, Case{5, -5}, Case{-1e6, 1e6}}) {
        double low = std::min(c.a, c.b), high = std::max(c.a, c.b);
        for (int i = 0; i < 1000; ++i) {
            double value = NoxReal_random(c.a, c.b);
            ASSERT_GE(value, low);
            ASSERT_LE(value, high);
        }
    }
    EXPECT_EQ(NoxReal_random(4, 4), 4);
}

TEST(NoxReal, RandomWithStateIsReproducible) {
    unsigned short first[3], second[3], other[3];
    NoxInteger_setRandomState(first, 1234);
    NoxInteger_setRandomState(second, 1234);
    NoxInteger_setRandomState(other, 1235);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        double value = NoxReal_randomWithState(first, -2, 3);
        ASSERT_EQ(value, NoxReal_randomWithState(second, -2, 3));
        ASSERT_GE(value, -2);
        ASSERT_LE(value, 3);
        // The right side is evaluated on every pass, so the third state advances in step with the
        // other two.
        differs |= value != NoxReal_randomWithState(other, -2, 3);
    }
    EXPECT_TRUE(differs);
}

TEST(NoxReal, RandomWithStateDrawsFromJrand48) {
    // k is the first nonnegative jrand48 draw (every nonnegative draw is accepted for 0 to 2^31 − 1).
    unsigned short state[3], reference[3];
    NoxInteger_setRandomState(state, 42);
    NoxInteger_setRandomState(reference, 42);
    long k;
    do k = jrand48(reference);
    while (k < 0);
    // Dividing by 2^31 - 1 maps the largest draw exactly onto the upper bound, 20.
    EXPECT_DOUBLE_EQ(NoxReal_randomWithState(state, 10, 20), 10 + 10.0 * k / 2147483647);
    // Equal states show that no draw was consumed beyond those the reference made, negative ones
    // included.
    EXPECT_EQ(0, std::memcmp(state, reference, sizeof state));
}

// Magnitudes below 0.000001 are raised to it with the sign kept, and even the sign of zero counts:
// -0.0 gives -0.000001.
TEST(NoxReal, MakeNonzero) {
    struct Case {
        double value, expected;
    };
    const Case cases[] = {
        {0.0, 0.000001},      {-0.0, -0.000001}, {5e-7, 0.000001}, {-5e-7, -0.000001},
        {0.000001, 0.000001}, {0.5, 0.5},        {-2, -2},         {inf, inf},
    };
    for (const Case &c : cases) EXPECT_EQ(NoxReal_makeNonzero(c.value), c.expected) << c.value;
    EXPECT_TRUE(std::isnan(NoxReal_makeNonzero(nan)));
}

// These operands and results are exact in binary, so plain equality is enough. Division by zero
// follows IEEE arithmetic, and ranges include both ends.
TEST(NoxReal, ArithmeticRangesAndGradientRange) {
    EXPECT_EQ(NoxReal_add(1.5, 2), 3.5);
    EXPECT_EQ(NoxReal_subtract(1.5, 2), -0.5);
    EXPECT_EQ(NoxReal_scale(1.5, 2), 3);
    EXPECT_EQ(NoxReal_divide(1.5, 2), 0.75);
    EXPECT_EQ(NoxReal_divide(1, 0), inf);

    EXPECT_TRUE(NoxReal_isWithinRange(0, 0, 1));
    EXPECT_TRUE(NoxReal_isWithinRange(1, 0, 1));
    EXPECT_FALSE(NoxReal_isWithinRange(1.0000001, 0, 1));
    EXPECT_FALSE(NoxReal_isWithinRange(nan, 0, 1));

    NoxReal minimum = 0, maximum = 0;
    NoxReal_getGradientRange(&minimum, &maximum);
    EXPECT_EQ(minimum, -1);
    EXPECT_EQ(maximum, 1);
}

}  // namespace
