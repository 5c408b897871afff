/*
 * Checks a 64-bit integer type: reading it from JSON, writing it, wrapping it into a range,
 * drawing random values, and finding the minimum, maximum and average of lists. Many cases sit at
 * the two ends of the 64-bit range, where a plain subtraction or sum would overflow. Random draws
 * come in two forms: one without visible state, checked by its bounds and coverage, and one driven
 * by a caller's three-word state, checked for repeatability and against `jrand48`.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "tests/support/Values.h"
#include "type/NoxInteger.h"
#include "type/list/NoxList_NoxInteger.h"

using test_support::Held;
using test_support::take;

namespace {

constexpr NoxInteger smallest = std::numeric_limits<NoxInteger>::min();
constexpr NoxInteger largest = std::numeric_limits<NoxInteger>::max();

NoxList_NoxInteger makeIntegers(std::initializer_list<NoxInteger> elements) {
    return test_support::makeList(NoxListCreate_NoxInteger, NoxListAppendValue_NoxInteger, elements);
}

TEST(NoxInteger, ReadsJsonText) {
    struct Case {
        const char *text;
        NoxInteger expected;
    };
    // Fractions are cut toward zero, so -2.9 gives -2. Strings are read as numbers too, including
    // blanks around them, hexadecimal and exponents. Input that is not a number gives 0, but a
    // floating-point number outside the range, or nan, gives the smallest integer whatever its
    // sign: 1e19 and "-inf" end up the same. Quoting matters for large integers:
    // 18446744073709551615 unquoted is capped at the largest value, while "9223372036854775808" as
    // a string gives the smallest.
    const Case cases[] = {
        {"2.9", 2},
        {"-2.9", -2},
        {"\"12\"", 12},
        {"\" 42 \"", 42},
        {"\"0x1F\"", 31},
        {"\"1e3\"", 1000},
        {"\"-7.99\"", -7},
        {"null", 0},
        {"not json", 0},
        {"", 0},
        {"true", 0},
        {"[5]", 0},
        {"{}", 0},
        {"\"abc\"", 0},
        {"9223372036854775807", largest},
        {"-9223372036854775808", smallest},
        {"\"-9223372036854775808\"", smallest},
        {"18446744073709551615", largest},      // the JSON library caps integers it cannot hold
        {"\"9223372036854775808\"", smallest},  // just above the range
        {"1e19", smallest},
        {"1e400", smallest},
        {"\"nan\"", smallest},
        {"\"inf\"", smallest},
        {"\"-inf\"", smallest},
    };
    for (const Case &c : cases) EXPECT_EQ(NoxInteger_makeFromString(c.text), c.expected) << c.text;
    EXPECT_EQ(NoxInteger_makeFromJson(nullptr), 0);

    json_object *json = json_object_new_double(-2.9);
    EXPECT_EQ(NoxInteger_makeFromJson(json), -2);
    // Reading leaves the JSON object with its creator, who has to give it back.
    json_object_put(json);
}

TEST(NoxInteger, StringAndSummary) {
    struct Case {
        NoxInteger value;
        const char *expected;
    };
    // The ends of the range must be written digit for digit. A detour through a double would fail
    // here, since 9223372036854775807 has no exact double.
    const Case cases[] = {
        {0, "0"}, {-5, "-5"}, {largest, "9223372036854775807"}, {smallest, "-9223372036854775808"}};
    for (const Case &c : cases) {
        EXPECT_EQ(take(NoxInteger_getString(c.value)), c.expected);
        EXPECT_EQ(take(NoxInteger_getSummary(c.value)), c.expected);
        EXPECT_EQ(NoxInteger_makeFromString(c.expected), c.value);
    }
}

TEST(NoxInteger, EqualityAndOrdering) {
    EXPECT_TRUE(NoxInteger_areEqual(3, 3));
    EXPECT_FALSE(NoxInteger_areEqual(3, 4));
    // Comparing by the sign of a difference would fail here: smallest minus largest does not fit
    // in 64 bits.
    EXPECT_TRUE(NoxInteger_isLessThan(smallest, largest));
    EXPECT_FALSE(NoxInteger_isLessThan(3, 3));
    EXPECT_FALSE(NoxInteger_isLessThan(4, 3));
}

TEST(NoxInteger, Wrap) {
    struct Case {
        NoxInteger value, bound1, bound2, expected;
    };
    // Both bounds belong to the range, so 0..9 has a period of 10: 19 becomes 9, 20 becomes 0 and
    // -11 becomes 9. For -5..-3 the period is 3, and -8 + 3 = -5. Equal bounds leave one possible
    // result. The whole 64-bit range has 2^64 values, a period that itself does not fit in 64
    // bits, and there each value stays as it is.
    const Case cases[] = {
        {10, 0, 9, 0},
        {19, 0, 9, 9},
        {20, 0, 9, 0},
        {-1, 0, 9, 9},
        {-10, 0, 9, 0},
        {-11, 0, 9, 9},
        {5, 9, 0, 5},  // bounds in either order
        {-1, 9, 0, 9},
        {4, 3, 3, 3},
        {-8, -5, -3, -5},
        {largest, 0, 9, 7},      // 9223372036854775807 ≡ 7 (mod 10)
        {smallest, 0, 9, 2},     // −9223372036854775808 ≡ 2 (mod 10)
        {largest, -11, -2, -3},  // distances beyond the 64-bit range
        {smallest, 2, 11, 2},
        {largest, smallest, largest, largest},
        {smallest, smallest, largest, smallest},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoxInteger_wrap(c.value, c.bound1, c.bound2), c.expected)
            << c.value << " into " << c.bound1 << ".." << c.bound2;
}

TEST(NoxInteger, RandomCoversBothBounds) {
    EXPECT_EQ(NoxInteger_random(7, 7), 7);
    std::set<NoxInteger> seen;
    // With ten equally likely values, 2000 draws miss a given one with a chance of 0.9^2000, so
    // the count of ten below does not fail by bad luck. The bounds are passed in reverse, which
    // must make no difference.
    for (int i = 0; i < 2000; ++i) {
        NoxInteger value = NoxInteger_random(9, 0);
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 9);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);
    for (int i = 0; i < 200; ++i) {
        NoxInteger value = NoxInteger_random(-3, -1);
        ASSERT_GE(value, -3);
        ASSERT_LE(value, -1);
    }
}

TEST(NoxInteger, RandomSpanWrapsAt32Bits) {
    // 2^32 + 1 values wrap to a span of 1, the whole 64-bit range to 0: both give the lower bound.
    EXPECT_EQ(NoxInteger_random(0, 4294967296), 0);
    // The bounds are swapped here as well, and the lower one is still the result.
    EXPECT_EQ(NoxInteger_random(largest, smallest), smallest);
    // 2^32 + 2 values wrap to 2.
    for (int i = 0; i < 50; ++i) EXPECT_LE(NoxInteger_random(100, 100 + 4294967297LL), 101);
}

TEST(NoxInteger, SetRandomStateSplitsTheSeed) {
    struct Case {
        NoxInteger seed;
        unsigned short words[3];
    };
    // The low 48 bits of the seed are split into 16-bit words with the lowest first, the layout
    // `jrand48` uses: 0x123456789ABC gives 0x9ABC, 0x5678, 0x1234.
    const Case cases[] = {
        {0x123456789ABCLL, {0x9ABC, 0x5678, 0x1234}},
        {static_cast<NoxInteger>(0xFFFF000000000001ULL), {1, 0, 0}},  // bits above 47 are dropped
        {-1, {0xFFFF, 0xFFFF, 0xFFFF}},
    };
    for (const Case &c : cases) {
        // Starts from values that no case expects, so a word left unwritten would show up in the
        // comparison.
        unsigned short state[3] = {7, 7, 7};
        NoxInteger_setRandomState(state, c.seed);
        EXPECT_EQ(0, std::memcmp(state, c.words, sizeof state)) << c.seed;
    }
}

TEST(NoxInteger, RandomWithStateIsReproducible) {
    unsigned short first[3], second[3];
    NoxInteger_setRandomState(first, 99);
    NoxInteger_setRandomState(second, 99);
    std::set<NoxInteger> seen;
    for (int i = 0; i < 500; ++i) {
        NoxInteger value = NoxInteger_randomWithState(first, 9, 0);
        // Equal seeds must give equal draws at every step, even with the bounds reversed on one
        // side. This holds only if both calls advance their states by the same number of steps.
        ASSERT_EQ(value, NoxInteger_randomWithState(second, 0, 9));
        seen.insert(value);
    }
    EXPECT_EQ(seen, (std::set<NoxInteger>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(NoxInteger_randomWithState(first, 7, 7), 7);
}

TEST(NoxInteger, RandomWithStateFollowsJrand48) {
    // low + (r mod n), for the first draw r with 0 <= r < 2^31 − (2^31 mod n).
    unsigned short state[3], reference[3];
    NoxInteger_setRandomState(state, 2024);
    NoxInteger_setRandomState(reference, 2024);
    for (int i = 0; i < 20; ++i) {
        long r;
        // `jrand48` also returns negative numbers, which are skipped. With n = 10, 2^31 mod 10 is
        // 8, so draws from 2147483640 up are skipped too: what remains is a multiple of 10 and
        // favours no remainder. The reference has to skip exactly the draws the library skips, or
        // the two states drift apart.
        do r = jrand48(reference);
        while (r < 0 || r >= 2147483640);
        ASSERT_EQ(NoxInteger_randomWithState(state, -5, 4), -5 + r % 10);
    }
}

TEST(NoxInteger, RandomWithStateOverWideSpans) {
    unsigned short state[3];
    NoxInteger_setRandomState(state, 5);
    for (int i = 0; i < 100; ++i) {
        // A single draw is below 2^31, so over a wider span the results stay within the first 2^31
        // values above the lower bound and never come near the upper one.
        NoxInteger value = NoxInteger_randomWithState(state, 1000, largest);
        ASSERT_GE(value, 1000);
        ASSERT_LT(value, 1000 + 2147483648LL);
        value = NoxInteger_randomWithState(state, smallest, largest);
        ASSERT_GE(value, smallest);
        ASSERT_LT(value, smallest + 2147483648LL);
    }
}

TEST(NoxInteger, MinMaxAverageOfLists) {
    // Positions count from 1, and 0 means that none was found, as for an empty list. Among equal
    // elements the first wins: in 3, 1, 1 the minimum is at position 2.
    struct Case {
        std::vector<NoxInteger> elements;
        NoxInteger minimum;
        unsigned long minimumPosition;
        NoxInteger maximum;
        unsigned long maximumPosition;
        NoxInteger average;
    };
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{3, 1, 1}, 1, 2, 3, 1, 1},
        {{1, 2}, 1, 1, 2, 2, 1},       // 1.5 toward zero
        {{-1, -2}, -2, 2, -1, 1, -1},  // −1.5 toward zero
        // An element equal to the starting extreme never beats it, so no position is found (0).
        {{largest, largest}, largest, 0, largest, 1, -1},  // the 64-bit sum wraps to −2
        {{smallest}, smallest, 1, smallest, 0, smallest},
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxInteger> list(NoxListCreate_NoxInteger());
        for (NoxInteger element : c.elements) NoxListAppendValue_NoxInteger(list, element);
        // 99 is a position no case expects, so a function that failed to write its result would be
        // noticed.
        unsigned long position = 99;
        EXPECT_EQ(NoxInteger_minList(list, &position), c.minimum);
        EXPECT_EQ(position, c.minimumPosition);
        position = 99;
        EXPECT_EQ(NoxInteger_maxList(list, &position), c.maximum);
        EXPECT_EQ(position, c.maximumPosition);
        EXPECT_EQ(NoxInteger_average(list), c.average);
    }
    unsigned long position = 99;
    // A null list behaves like an empty one, and the position is still written.
    EXPECT_EQ(NoxInteger_minList(nullptr, &position), 0);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(NoxInteger_average(nullptr), 0);
}

TEST(NoxInteger, ListWithinToleranceAndRange) {
    Held<NoxList_NoxInteger> single(makeIntegers({5}));
    // A single element has nothing to differ from, so even a negative tolerance is met.
    EXPECT_TRUE(NoxInteger_areEqualListWithinTolerance(single, -1));
    Held<NoxList_NoxInteger> pair(makeIntegers({7, 5}));
    // The distance is taken without its sign and may equal the tolerance: 7 and 5 are 2 apart,
    // which passes for 2 and fails for 1.
    EXPECT_TRUE(NoxInteger_areEqualListWithinTolerance(pair, 2));
    EXPECT_FALSE(NoxInteger_areEqualListWithinTolerance(pair, 1));
    // The true distance is 2^64 − 1. In signed 64-bit arithmetic it would wrap to -1 and seem to
    // lie within the tolerance.
    Held<NoxList_NoxInteger> extremes(makeIntegers({smallest, largest}));
    EXPECT_FALSE(NoxInteger_areEqualListWithinTolerance(extremes, largest));

    EXPECT_TRUE(NoxInteger_isWithinRange(0, 0, 9));
    EXPECT_TRUE(NoxInteger_isWithinRange(9, 0, 9));
    EXPECT_FALSE(NoxInteger_isWithinRange(10, 0, 9));
    // The bounds are not put in order here, unlike in wrapping and random draws, so a reversed
    // range does not contain 5.
    EXPECT_FALSE(NoxInteger_isWithinRange(5, 9, 0));
}

TEST(NoxInteger, HexByte) {
    struct Case {
        char digit;
        NoxInteger value;
    };
    // Besides valid digits, the table holds the characters just outside each run of digits or
    // letters: '/', ':', '@', 'G', '`' and 'g'. Bytes above 127 are negative where char is signed,
    // and '\xe1' is 'a' with its top bit set, so masking that bit away would wrongly accept it.
    // Invalid characters give 0, the same as '0', so the result alone cannot tell them apart.
    const Case cases[] = {{'0', 0}, {'9', 9},  {'a', 10},   {'f', 15},  {'A', 10}, {'F', 15},
                          {'g', 0}, {'G', 0},  {'/', 0},    {':', 0},   {'@', 0},  {'`', 0},
                          {' ', 0}, {'\0', 0}, {'\xff', 0}, {'\xe1', 0}};
    for (const Case &c : cases) EXPECT_EQ(NoxInteger_makeFromHexByte(c.digit), c.value) << int(c.digit);

    // Tries every byte, so no character outside the table can slip through: 9 digits plus 6
    // lowercase and 6 uppercase letters make 21. '0' is valid but yields zero and is not counted.
    int nonzero = 0;
    for (int byte = 0; byte < 256; ++byte)
        nonzero += NoxInteger_makeFromHexByte(static_cast<char>(byte)) != 0;
    EXPECT_EQ(nonzero, 21);  // 1–9, a–f, A–F
}

}  // namespace
