/*
 * Checks how NoxBoolean reads JSON, prints, compares and lists its values. Booleans travel as
 * plain integers, 0 and 1, so results are compared with numbers.
 */
#include <gtest/gtest.h>

#include "tests/support/Values.h"
#include "type/NoxBoolean.h"
#include "type/list/NoxList_NoxBoolean.h"

using test_support::Held;
using test_support::take;

namespace {

TEST(NoxBoolean, ReadsJsonText) {
    struct Case {
        const char *text;
        NoxBoolean expected;
    };
    // A JSON string is 0 when empty or when its first character is n or f in either case, so
    // "nope" gives 0 while "0" and " no" give 1. Numbers give 1 unless zero; null, arrays, objects
    // and unparsable text give 0.
    const Case cases[] = {
        {"\"No\"", 0},  {"\"false\"", 0}, {"\"n\"", 0}, {"\"F\"", 0},     {"\"nope\"", 0}, {"\"Never\"", 0},
        {"\"yes\"", 1}, {"\"0\"", 1},     {"\"x\"", 1}, {"\"true\"", 1},  {"\" no\"", 1},  {"\"\"", 0},
        {"1", 1},       {"0", 0},         {"-3", 1},    {"0.5", 1},       {"0.0", 0},      {"true", 1},
        {"false", 0},   {"null", 0},      {"[1]", 0},   {"{\"a\":1}", 0}, {"not json", 0}, {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(NoxBoolean_makeFromString(c.text), c.expected) << c.text;
    EXPECT_EQ(NoxBoolean_makeFromJson(nullptr), 0u);
}

TEST(NoxBoolean, StringAndSummary) {
    EXPECT_EQ(take(NoxBoolean_getString(1)), "true");
    EXPECT_EQ(take(NoxBoolean_getString(0)), "false");
    EXPECT_EQ(take(NoxBoolean_getSummary(1)), "True");
    EXPECT_EQ(take(NoxBoolean_getSummary(0)), "False");
    EXPECT_EQ(NoxBoolean_makeFromString("true"), 1u);
}

TEST(NoxBoolean, EqualityAndOrdering) {
    EXPECT_TRUE(NoxBoolean_areEqual(1, 1));
    EXPECT_TRUE(NoxBoolean_areEqual(0, 0));
    EXPECT_FALSE(NoxBoolean_areEqual(0, 1));
    EXPECT_TRUE(NoxBoolean_isLessThan(0, 1));
    EXPECT_FALSE(NoxBoolean_isLessThan(1, 0));
    EXPECT_FALSE(NoxBoolean_isLessThan(1, 1));
}

TEST(NoxBoolean, AllowedValuesAreFalseThenTrue) {
    Held<NoxList_NoxBoolean> values(NoxBoolean_getAllowedValues());
    // List positions start at 1. A wrong count ends the test here, before the elements are read.
    ASSERT_EQ(NoxListGetCount_NoxBoolean(values), 2u);
    EXPECT_EQ(NoxListGetValue_NoxBoolean(values, 1), 0u);
    EXPECT_EQ(NoxListGetValue_NoxBoolean(values, 2), 1u);
}

}  // namespace
