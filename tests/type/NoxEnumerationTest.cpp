/*
 * Checks three enumerations that are held as plain 32-bit integers: gradient noise, text case and
 * time unit. Tables of cases drive the conversion from JSON text to a number and back to a JSON
 * name or a readable summary. Input that names no value is never an error but becomes a fallback:
 * 0 for noise and time units, 3 for text case. Further tests cover the lists of allowed values,
 * typed lists built on these conversions, and the JSON that describes each module.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "tests/support/Values.h"
#include "type/NoxGradientNoise.h"
#include "type/NoxTextCase.h"
#include "type/NoxTimeUnit.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxGradientNoise.h"
#include "type/list/NoxList_NoxTextCase.h"
#include "type/list/NoxList_NoxTimeUnit.h"

using test_support::Held;
using test_support::take;

namespace {

/// Texts that are not a JSON string naming a value: every enumeration reads them as its fallback.
const char *const notAName[] = {
    "null",
    "",
    "not json",
    "1",
    "0",
    "-1",
    "1e400",
    "true",
    "[\"perlin\"]",
    "{\"perlin\":1}",
    "\"\"",
    "\"\\u0000perlin\"",
    "\"\xff\xfe\"",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
};

// One row of a reading table. `text` is JSON source, so a name carries its own quotes inside the C
// string.
struct Reading {
    const char *text;
    int32_t expected;
};

TEST(NoxGradientNoise, ReadsItsNamesExactly) {
    // Each value has two accepted names, and case and surrounding spaces matter. Since 0 is also
    // the fallback, the rows expecting 1 are the ones that tell a recognised name from an unknown
    // one.
    const Reading cases[] = {
        {"\"rectangular\"", 0}, {"\"perlin\"", 0},   {"\"triangular\"", 1}, {"\"simplex\"", 1},
        {"\"Simplex\"", 0},     {"\"simplex \"", 0}, {"\"TRIANGULAR\"", 0}, {"\" triangular\"", 0},
    };
    for (const Reading &c : cases) EXPECT_EQ(NoxGradientNoise_makeFromString(c.text), c.expected) << c.text;
    // Several of these texts contain "perlin" inside an array, as an object's key or after a zero
    // character. None of them may be taken for the name itself.
    for (const char *text : notAName) EXPECT_EQ(NoxGradientNoise_makeFromString(text), 0) << text;
    EXPECT_EQ(NoxGradientNoise_makeFromString(nullptr), 0);
    // json-c represents JSON null as a null pointer, so this is the same case as the text "null"
    // without the parsing.
    EXPECT_EQ(NoxGradientNoise_makeFromJson(nullptr), 0);
}

TEST(NoxTextCase, ReadsOnlyExactNamesAndFallsBackToSentence) {
    const Reading cases[] = {
        {"\"lower\"", 0}, {"\"upper\"", 1}, {"\"word\"", 2},  {"\"sentence\"", 3},
        {"\"Upper\"", 3}, {"\"LOWER\"", 3}, {"\"words\"", 3}, {"\"lower\\u0000\"", 3},
    };
    for (const Reading &c : cases) EXPECT_EQ(NoxTextCase_makeFromString(c.text), c.expected) << c.text;
    for (const char *text : notAName) EXPECT_EQ(NoxTextCase_makeFromString(text), 3) << text;
    EXPECT_EQ(NoxTextCase_makeFromString(nullptr), 3);
    EXPECT_EQ(NoxTextCase_makeFromJson(nullptr), 3);
}

TEST(NoxTimeUnit, ReadsItsNamesExactly) {
    // The fallback 0 is the value for "millennium", so the accepted rows use other units. "week"
    // alone names nothing, because a week must say on which day it starts.
    const Reading cases[] = {
        {"\"decade\"", 2},        {"\"week-sunday\"", 6}, {"\"week-monday\"", 7}, {"\"half-hour\"", 10},
        {"\"quarter-hour\"", 11}, {"\"second\"", 13},     {"\"Second\"", 0},      {"\"week\"", 0},
        {"\"halfhour\"", 0},      {"\"seconds\"", 0},
    };
    for (const Reading &c : cases) EXPECT_EQ(NoxTimeUnit_makeFromString(c.text), c.expected) << c.text;
    for (const char *text : notAName) EXPECT_EQ(NoxTimeUnit_makeFromString(text), 0) << text;
    EXPECT_EQ(NoxTimeUnit_makeFromJson(nullptr), 0);
}

// One row of a writing table: `string` is the JSON form with its quotes, `summary` the plain
// wording shown to people.
struct Written {
    int32_t value;
    const char *string;
    const char *summary;
};

TEST(NoxGradientNoise, WritesNamesAndSummaries) {
    // Numbers outside 0 and 1 are written as an empty name and an empty summary. An empty name
    // reads back as 0, so such a number does not survive a round trip.
    const Written cases[] = {
        {0, "\"rectangular\"", "Rectangular (Perlin)"},
        {1, "\"triangular\"", "Triangular (Simplex)"},
        {2, "\"\"", ""},
        {-1, "\"\"", ""},
    };
    for (const Written &c : cases) {
        EXPECT_EQ(take(NoxGradientNoise_getString(c.value)), c.string) << c.value;
        EXPECT_EQ(take(NoxGradientNoise_getSummary(c.value)), c.summary) << c.value;
    }
}

TEST(NoxTextCase, WritesNamesAndSummaries) {
    // Unlike gradient noise, a number outside the range is written as the fallback: 4 and -7 both
    // give "sentence".
    const Written cases[] = {
        {0, "\"lower\"", "Lowercase all"},
        {1, "\"upper\"", "Uppercase all"},
        {2, "\"word\"", "Uppercase first letter of each word"},
        {3, "\"sentence\"", "Uppercase first letter of each sentence"},
        {4, "\"sentence\"", "Uppercase first letter of each sentence"},
        {-7, "\"sentence\"", "Uppercase first letter of each sentence"},
    };
    for (const Written &c : cases) {
        EXPECT_EQ(take(NoxTextCase_getString(c.value)), c.string) << c.value;
        EXPECT_EQ(take(NoxTextCase_getSummary(c.value)), c.summary) << c.value;
    }
}

TEST(NoxTimeUnit, WritesNamesSummariesAndSeconds) {
    struct Case {
        int32_t value;
        const char *string;
        const char *summary;
        double seconds;
    };
    // The lengths are fixed: a month is 30 days (30 × 86400 = 2592000) and a year 365 days
    // (31536000), with no leap days. A millennium is 31536000000 seconds, beyond a 32-bit integer,
    // but all these whole numbers are exact as doubles and can be compared with plain equality.
    // Outside 0 to 13 the name falls back to millennium while the seconds fall back to 1.
    const Case cases[] = {
        {0, "\"millennium\"", "Millennium", 31536000000.},
        {1, "\"century\"", "Century", 3153600000.},
        {2, "\"decade\"", "Decade", 315360000.},
        {3, "\"year\"", "Year", 31536000.},
        {4, "\"quarter\"", "Quarter", 10454400.},
        {5, "\"month\"", "Month", 2592000.},
        {6, "\"week-sunday\"", "Week (Sunday\u2013Saturday)", 604800.},
        {7, "\"week-monday\"", "Week (Monday\u2013Sunday)", 604800.},
        {8, "\"day\"", "Day", 86400.},
        {9, "\"hour\"", "Hour", 3600.},
        {10, "\"half-hour\"", "Half Hour", 1800.},
        {11, "\"quarter-hour\"", "Quarter Hour", 900.},
        {12, "\"minute\"", "Minute", 60.},
        {13, "\"second\"", "Second", 1.},
        {14, "\"millennium\"", "Millennium", 1.},
        {-1, "\"millennium\"", "Millennium", 1.},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(take(NoxTimeUnit_getString(c.value)), c.string) << c.value;
        EXPECT_EQ(take(NoxTimeUnit_getSummary(c.value)), c.summary) << c.value;
        EXPECT_EQ(NoxTimeUnit_getSeconds(c.value), c.seconds) << c.value;
        // Only numbers in the range come back unchanged. 14 and -1 are written as "millennium",
        // which reads as 0.
        if (c.value >= 0 && c.value <= 13) {
            EXPECT_EQ(NoxTimeUnit_makeFromString(c.string), c.value);
        }
    }
}

// The order follows duration and so runs against the numbers: second is 13 and millennium 0, yet
// second is the lesser.
TEST(NoxTimeUnit, OrdersShorterUnitsFirst) {
    EXPECT_TRUE(NoxTimeUnit_isLessThan(NoxTimeUnit_Second, NoxTimeUnit_Millennium));
    EXPECT_TRUE(NoxTimeUnit_isLessThan(NoxTimeUnit_Day, NoxTimeUnit_WeekMonday));
    EXPECT_FALSE(NoxTimeUnit_isLessThan(NoxTimeUnit_Year, NoxTimeUnit_Hour));
    EXPECT_FALSE(NoxTimeUnit_isLessThan(NoxTimeUnit_Hour, NoxTimeUnit_Hour));
    EXPECT_TRUE(NoxTimeUnit_areEqual(NoxTimeUnit_Hour, NoxTimeUnit_Hour));
    // Both weeks last 604800 seconds. Equality looks at which unit it is and not at how long it
    // lasts.
    EXPECT_FALSE(NoxTimeUnit_areEqual(NoxTimeUnit_WeekSunday, NoxTimeUnit_WeekMonday));
}

// Copies a list into a vector, so that a whole list can be compared in one expectation. Every list
// type has its own count and data functions, so they are passed in, and `Element` is deduced from
// the data function. A null data pointer gives an empty vector without asking for the count.
template <typename List, typename Element>
std::vector<Element> elementsOf(List list, unsigned long (*count)(List), Element *(*data)(List)) {
    Element *first = data(list);
    return first ? std::vector<Element>(first, first + count(list)) : std::vector<Element>();
}

TEST(Enumerations, AllowedValuesInMenuOrder) {
    // The order is part of the expectation: for all three types the allowed values run upward from
    // 0 without gaps.
    Held<NoxList_NoxGradientNoise> noise(NoxGradientNoise_getAllowedValues());
    EXPECT_EQ(elementsOf(noise.get(), NoxListGetCount_NoxGradientNoise, NoxListGetData_NoxGradientNoise),
              (std::vector<int32_t>{0, 1}));
    Held<NoxList_NoxTextCase> cases(NoxTextCase_getAllowedValues());
    EXPECT_EQ(elementsOf(cases.get(), NoxListGetCount_NoxTextCase, NoxListGetData_NoxTextCase),
              (std::vector<int32_t>{0, 1, 2, 3}));
    Held<NoxList_NoxTimeUnit> units(NoxTimeUnit_getAllowedValues());
    EXPECT_EQ(elementsOf(units.get(), NoxListGetCount_NoxTimeUnit, NoxListGetData_NoxTimeUnit),
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    // Freshly made lists: the holders' references are the only ones.
    EXPECT_EQ(NoxHeap_getReferenceCount(units), 1);
    // The element default of an empty list is the type's reading of null JSON.
    EXPECT_EQ(NoxListGetValue_NoxTextCase(nullptr, 1), NoxTextCase_Sentence);
}

TEST(Enumerations, ListsOfEnumerations) {
    // A value outside the enumeration summarises as empty text, which a list shows as a blank item.
    Held<NoxList_NoxGradientNoise> noise(
        test_support::makeList(NoxListCreate_NoxGradientNoise, NoxListAppendValue_NoxGradientNoise, {1, 5}));
    EXPECT_EQ(take(NoxList_NoxGradientNoise_getSummary(noise)),
              "List containing 2 items: <ul><li>Triangular (Simplex)</li><li>&nbsp;</li></ul>");
    // The number 5 has no name and is written as "", but it keeps its place in the list.
    EXPECT_EQ(take(NoxList_NoxGradientNoise_getString(noise)), "[\"triangular\",\"\"]");

    // Elements that cannot be read become the fallback instead of being dropped. "Upper" and 7
    // both turn into 3, so the list keeps four elements and "word" stays in fourth place.
    Held<NoxList_NoxTextCase> cases(NoxList_NoxTextCase_makeFromString("[\"upper\",\"Upper\",7,\"word\"]"));
    EXPECT_EQ(elementsOf(cases.get(), NoxListGetCount_NoxTextCase, NoxListGetData_NoxTextCase),
              (std::vector<int32_t>{1, 3, 3, 2}));

    // Time units sort from the shortest unit to the longest.
    Held<NoxList_NoxTimeUnit> units(
        NoxList_NoxTimeUnit_makeFromString("[\"day\",\"second\",\"century\",\"hour\"]"));
    // Sorts the list in place with the units' own ordering. Sorting by number would give century
    // (1), day (8), hour (9), second (13), the reverse of what is expected here.
    NoxListSort_NoxTimeUnit(units);
    EXPECT_EQ(take(NoxList_NoxTimeUnit_getString(units)), "[\"second\",\"hour\",\"day\",\"century\"]");
}

TEST(Enumerations, ModuleDetails) {
    struct Case {
        const char *details;
        const char *expected;
    };
    // Adjacent raw strings are joined into one JSON text. The comparison below ignores the order
    // of an object's members, but the order inside arrays such as the keywords does count.
    const Case cases[] = {
        {NoxGradientNoise__moduleDetails,
         R"({"title":"Gradient Noise","description":"A method for generating gradient noise.",)"
         R"("keywords":["perlin","simplex"],"version":"1.0.0","dependencies":["NoxList_NoxGradientNoise"]})"},
        {NoxTextCase__moduleDetails,
         R"({"title":"Text Case","description":"Describes text casing styles.","keywords":[],)"
         R"("version":"1.0.0","dependencies":["NoxList_NoxTextCase"]})"},
        {NoxTimeUnit__moduleDetails,
         R"({"title":"Time Unit","description":"A delineation of time.","keywords":[],)"
         R"("version":"1.0.0","dependencies":["NoxList_NoxTimeUnit"]})"},
    };
    for (const Case &c : cases) {
        nox::JsonRef details(json_tokener_parse(c.details));
        nox::JsonRef expected(json_tokener_parse(c.expected));
        // A text that does not parse leaves nothing to compare, so the test stops here and shows
        // it.
        ASSERT_TRUE(details) << c.details;
        EXPECT_TRUE(json_object_equal(details.get(), expected.get())) << c.details;
    }
}

}  // namespace
