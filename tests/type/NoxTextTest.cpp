/*
 * Pins down the NoxText functions, which work on NUL-terminated UTF-8 strings but count positions
 * and lengths in UTF-16 units, starting from 1. Most tests run a table of cases through one
 * function and read the result with takeText, which yields no value for a null text, so null and
 * empty results stay distinct. Where a function hands back its own argument, the tests compare
 * pointers instead. Texts come from a reference-counted heap and start with a count of 0, while
 * formatted strings and arrays are plain memory for free. Tests that depend on the language set
 * LC_ALL for a scope.
 */
#include <endian.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Values.h"
#include "type/NoxText.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxInteger.h"
#include "type/list/NoxList_NoxText.h"

using test_support::Held;
using test_support::ScopedEnvironment;
using test_support::take;
using test_support::takeText;

namespace {

// Characters that the tests spell out.
#define E_ACUTE "\u00e9"       // é, precomposed
// These are macros rather than constants so that they merge with neighbouring string literals at
// compile time. This form takes three bytes and two code points, against two bytes and one code
// point for the precomposed letter.
#define E_COMBINING "e\u0301"  // e followed by a combining acute accent
#define GRINNING "\U0001F600"  // outside the Basic Multilingual Plane: two UTF-16 units
#define ELLIPSIS "\u2026"

NoxList_NoxText makeTexts(std::initializer_list<NoxText> elements) {
    return test_support::makeList(NoxListCreate_NoxText, NoxListAppendValue_NoxText, elements);
}

// Copies the list into a vector so that a failed EXPECT_EQ prints the positions. A null data
// pointer gives an empty vector.
std::vector<NoxInteger> positionsOf(NoxList_NoxInteger list) {
    const NoxInteger *data = NoxListGetData_NoxInteger(list);
    return data ? std::vector<NoxInteger>(data, data + NoxListGetCount_NoxInteger(list))
                : std::vector<NoxInteger>();
}

/// The parts of NoxText_split, dropped after reading.
std::vector<std::string> splitParts(NoxText text, NoxText separator, bool includeEmpty) {
    // Starts at an arbitrary nonzero value, so the loop must also test parts: a null result may
    // leave the count unwritten.
    size_t count = 12345;
    NoxText *parts = NoxText_split(text, separator, includeEmpty, &count);
    std::vector<std::string> contents;
    for (size_t i = 0; i < count && parts; ++i) contents.push_back(*takeText(parts[i]));
    // The array itself is plain memory, separate from the texts in it, which takeText has already
    // dropped one by one.
    free(parts);
    return contents;
}

// ---- Type module operations

TEST(NoxText, MadeTextsAreRegisteredWithCountZero) {
    // A new text has no holder yet. The first retain brings the count to 1, and the matching
    // release brings it back to 0 and ends the text's life.
    NoxText text = NoxText_make("abc");
    EXPECT_TRUE(NoxHeap_isLive(text, free));
    EXPECT_EQ(NoxHeap_getReferenceCount(text), 0);
    NoxText_retain(text);
    EXPECT_EQ(NoxHeap_getReferenceCount(text), 1);
    NoxText_release(text);
    EXPECT_FALSE(NoxHeap_isLive(text, free));
}

// Only a JSON string yields a text. Numbers, null and malformed input give a null text, which
// differs from the empty text read from an empty JSON string.
TEST(NoxText, ReadsAndWritesJson) {
    EXPECT_EQ(takeText(NoxText_makeFromString("\"h\\u00e9\"")), "h" E_ACUTE);
    EXPECT_EQ(takeText(NoxText_makeFromString("\"\"")), "");
    EXPECT_EQ(takeText(NoxText_makeFromString("12")), std::nullopt);
    EXPECT_EQ(takeText(NoxText_makeFromString("null")), std::nullopt);
    EXPECT_EQ(takeText(NoxText_makeFromString("not json")), std::nullopt);
    EXPECT_EQ(takeText(NoxText_makeFromJson(nullptr)), std::nullopt);

    EXPECT_EQ(take(NoxText_getString("a\"b\\c")), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(take(NoxText_getString("")), "\"\"");
    EXPECT_EQ(take(NoxText_getString(nullptr)), "null");
    // json-c represents JSON null as a null pointer, so there is no object to release here.
    EXPECT_EQ(NoxText_getJson(nullptr), nullptr);

    json_object *json = NoxText_getJson("x" E_ACUTE);
    ASSERT_TRUE(json_object_is_type(json, json_type_string));
    EXPECT_STREQ(json_object_get_string(json), "x" E_ACUTE);
    json_object_put(json);
}

// Null and empty texts share one placeholder. Only the less-than sign and the ampersand are
// escaped; the greater-than sign and the quote stay as they are.
TEST(NoxText, SummaryEscapesAndTruncates) {
    EXPECT_EQ(take(NoxText_getSummary(nullptr)), "<code>&#0;</code>");
    EXPECT_EQ(take(NoxText_getSummary("")), "<code>&#0;</code>");
    EXPECT_EQ(take(NoxText_getSummary("a<b & c>\"")), "<code>a&lt;b &amp; c>\"</code>");

    // One unit over the limit of 1024: the result keeps 1024 units and adds the ellipsis on top,
    // while a text of exactly 1024 is left whole.
    std::string longText(1025, 'x');
    EXPECT_EQ(take(NoxText_getSummary(longText.c_str())),
              "<code>" + std::string(1024, 'x') + ELLIPSIS "</code>");
    std::string exactly(1024, 'x');
    EXPECT_EQ(take(NoxText_getSummary(exactly.c_str())), "<code>" + exactly + "</code>");

    // Counted in units, not bytes.
    std::string accented;
    // Each é is one unit but two bytes, so the 1024 units kept are 2048 bytes. A limit counted in
    // bytes would cut after 512 letters.
    for (int i = 0; i < 1025; ++i) accented += E_ACUTE;
    EXPECT_EQ(take(NoxText_getSummary(accented.c_str())),
              "<code>" + accented.substr(0, 2 * 1024) + ELLIPSIS "</code>");
}

// Equality ignores how a character is composed and whether it is full or half width, but not its
// case. Other compatibility variants, such as ligatures and circled digits, stay distinct.
TEST(NoxText, EqualityIsUpToCanonicalEquivalenceAndWidth) {
    struct Case {
        NoxText a, b;
        bool equal;
    };
    const Case cases[] = {
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ABC", false},
        {E_ACUTE, E_COMBINING, true},  // canonical equivalence
        {"caf" E_ACUTE "s", "caf" E_COMBINING "s", true},
        {"\uFF21\uFF22\uFF23", "ABC", true},       // full-width Latin letters
        {"\uFF76\uFF9E", "\u30AC", true},          // half-width katakana with voiced mark
        {"\u3000", " ", true},                     // ideographic space
        {"\uFB01", "fi", false},                   // a ligature is not a width variant
        {"\u2460", "1", false},                    // nor is a circled digit
        {"a\u0323\u0307", "a\u0307\u0323", true},  // combining marks in canonical order
        {"", "", true},
        {"", nullptr, false},
        {nullptr, nullptr, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NoxText_areEqual(c.a, c.b), c.equal)
            << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
        // Swapping the arguments must not change the answer, including when one of them is null.
        EXPECT_EQ(NoxText_areEqual(c.b, c.a), c.equal);
    }
    // Text that is not UTF-8 equals only itself (the same pointer), not the same bytes elsewhere.
    for (const char *bytes : {"\xff", "a\xe2\x82"}) {
        // Puts the same bytes at another address, so that only pointer identity can tell the two
        // checks below apart.
        std::string copy(bytes);
        EXPECT_FALSE(NoxText_areEqual(bytes, copy.c_str())) << bytes;
        EXPECT_TRUE(NoxText_areEqual(bytes, bytes));
    }
}

// Texts that are equal under canonical equivalence are not less in either direction, as a strict
// ordering requires. B sorts before a because 0x42 is below 0x61; ignoring case reverses that.
// Text that is not UTF-8 is not less than a, nor a less than it.
TEST(NoxText, OrdersByCodeUnitsWithAbsentTextsLast) {
    struct Case {
        NoxText a, b;
        bool less, lessIgnoringCase;
    };
    const Case cases[] = {
        {"a", "b", true, true},
        {"B", "a", true, false},
        {"a", "B", false, true},
        {"abc", "ABD", false, true},
        {"ab", "abc", true, true},
        {"abc", "ab", false, false},
        {"a", nullptr, true, true},  // present texts first
        {nullptr, "a", false, false},
        {nullptr, nullptr, false, false},
        {"", "a", true, true},
        {E_ACUTE, E_COMBINING, false, false},
        {E_COMBINING, E_ACUTE, false, false},
        {"\uFF21", "B", true, true},       // full-width A sorts as A
        {GRINNING, "\uE000", true, true},  // by UTF-16 units: the surrogate D83D comes before E000
        {"\xff", "a", false, false},
        {"a", "\xff", false, false},
        {"\u00C9", "\u00E9", true, false},  // É and é differ only in case
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NoxText_isLessThan(c.a, c.b), c.less)
            << (c.a ? c.a : "(null)") << " < " << (c.b ? c.b : "(null)");
        EXPECT_EQ(NoxText_isLessThanCaseInsensitive(c.a, c.b), c.lessIgnoringCase)
            << (c.a ? c.a : "(null)") << " < " << (c.b ? c.b : "(null)") << " ignoring case";
    }
}

// Both sides are read as numbers, so 9 comes before 10 although its first digit is larger. Null
// and unreadable texts count as 0, which places them among the numbers instead of last as in the
// other orderings.
TEST(NoxText, OrdersNumerically) {
    EXPECT_TRUE(NoxText_isLessThanNumeric("9", "10"));
    EXPECT_FALSE(NoxText_isLessThanNumeric("10", "9"));
    EXPECT_TRUE(NoxText_isLessThanNumeric("-1.5", "0"));
    EXPECT_TRUE(NoxText_isLessThanNumeric(nullptr, "1"));
    EXPECT_FALSE(NoxText_isLessThanNumeric("abc", nullptr));  // both 0
    EXPECT_TRUE(NoxText_isLessThanNumeric("\"2\"", "3"));     // read as JSON
}

// ---- Construction

TEST(NoxText, MakesCopies) {
    // A null source gives an empty text, not a null one.
    EXPECT_EQ(takeText(NoxText_make(nullptr)), "");
    EXPECT_EQ(takeText(NoxText_make("h" E_ACUTE)), "h" E_ACUTE);

    // The length is an upper limit: copying stops at the first NUL, so neither a NUL inside the
    // source nor a limit beyond its end carries extra bytes into the result.
    EXPECT_EQ(takeText(NoxText_makeWithMaxLength("abcdef", 3)), "abc");
    EXPECT_EQ(takeText(NoxText_makeWithMaxLength("ab\0cd", 5)), "ab");
    EXPECT_EQ(takeText(NoxText_makeWithMaxLength("abc", 10)), "abc");
    EXPECT_EQ(takeText(NoxText_makeWithMaxLength("abc", 0)), "");
    EXPECT_EQ(takeText(NoxText_makeWithMaxLength(nullptr, 3)), "");
}

// Bytes are validated before copying, and a failed check gives a null text, as do a null pointer
// and a size of 0. A sequence broken by a wrong byte is refused, yet one merely cut short by the
// end passes. NoxText_length later treats such a text as not UTF-8 and reports 0.
TEST(NoxText, MakesFromDataThatIsUtf8) {
    struct Case {
        const char *bytes;
        size_t size;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"h\xc3\xa9llo", 6, "h\xc3\xa9llo"},
        {"abc", 2, "ab"},
        {"ab\0\xff", 4, "ab"},          // checked and copied up to the first NUL
        {"a\xe2\x82", 3, "a\xe2\x82"},  // a character cut off by the end is accepted
        {"\xf0\x9f\x98\x80", 4, GRINNING},
        {"\xf4\x8f\xbf\xbf", 4, "\xf4\x8f\xbf\xbf"},  // U+10FFFF
        {"\x80", 1, std::nullopt},                    // stray continuation byte
        {"a\xc3(", 3, std::nullopt},                  // lead byte without its continuation
        {"\xc0\x80", 2, std::nullopt},                // overlong NUL
        {"\xc1\xbf", 2, std::nullopt},                // overlong
        {"\xe0\x9f\xbf", 3, std::nullopt},            // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", 4, std::nullopt},        // overlong four-byte form
        {"\xed\xa0\x80", 3, std::nullopt},            // encoded surrogate
        {"\xed\x9f\xbf", 3, "\xed\x9f\xbf"},          // U+D7FF, just below the surrogates
        {"\xf4\x90\x80\x80", 4, std::nullopt},        // above U+10FFFF
        {"\xf5\x80\x80\x80", 4, std::nullopt},
        {"\xff", 1, std::nullopt},
        {"abc", 0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(takeText(NoxText_makeFromData(reinterpret_cast<const unsigned char *>(c.bytes), c.size)),
                  c.expected)
            << c.bytes;
    EXPECT_EQ(takeText(NoxText_makeFromData(nullptr, 3)), std::nullopt);
}

TEST(NoxText, ConvertsCodePoints) {
    // The first three units are H and a surrogate pair. The fourth is a high surrogate without a
    // partner, so passing 4 instead of 3 adds one replacement character.
    const uint16_t utf16[] = {'H', 0xD83D, 0xDE00, 0xD800};
    EXPECT_EQ(takeText(NoxText_makeFromUtf16(utf16, 3)), "H" GRINNING);
    EXPECT_EQ(takeText(NoxText_makeFromUtf16(utf16, 4)), "H" GRINNING "\uFFFD");
    EXPECT_EQ(takeText(NoxText_makeFromUtf16(utf16, 0)), "");
    // Null stays null here, whereas the UTF-32 function below turns it into an empty text.
    EXPECT_EQ(takeText(NoxText_makeFromUtf16(nullptr, 3)), std::nullopt);

    // The input is little-endian whatever the byte order of the host, hence htole32. A surrogate
    // and a value above 0x10FFFF each become a question mark, not U+FFFD as in the UTF-16
    // conversion.
    const uint32_t utf32[] = {htole32(0x48), htole32(0x1F600), htole32(0xD800), htole32(0x110000),
                              htole32(0xE9)};
    EXPECT_EQ(takeText(NoxText_makeFromUtf32(utf32, 5)), "H" GRINNING "??" E_ACUTE);
    EXPECT_EQ(takeText(NoxText_makeFromUtf32(utf32, 0)), "");
    EXPECT_EQ(takeText(NoxText_makeFromUtf32(nullptr, 2)), "");

    size_t count = 99;
    // The count is in code points: H, the emoji, e and the accent make 4, although they take 5
    // UTF-16 units. The e and its accent are not composed into one value.
    uint32_t *values = NoxText_getUtf32Values("H" GRINNING E_COMBINING, &count);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::vector<uint32_t>(values, values + count),
              (std::vector<uint32_t>{0x48, 0x1F600, 'e', 0x301}));
    // The array is plain memory that the caller frees.
    free(values);
    // Empty, null and invalid texts all give a null array, and the count is still written, as 0.
    for (NoxText empty :
         {static_cast<NoxText>(""), static_cast<NoxText>(nullptr), static_cast<NoxText>("\xff")}) {
        count = 99;
        EXPECT_EQ(NoxText_getUtf32Values(empty, &count), nullptr);
        EXPECT_EQ(count, 0u);
    }
}

// Bytes above 0x7F follow the Mac Roman table: 0x8E is é there but a control character in Latin-1.
// A null text stays null.
TEST(NoxText, ConvertsMacRoman) {
    EXPECT_EQ(takeText(NoxText_makeFromMacRoman("caf\x8e \xa5 \xd2x\xd3 \xa8")),
              "caf" E_ACUTE " \u2022 \u201cx\u201d \u00ae");
    EXPECT_EQ(takeText(NoxText_makeFromMacRoman("")), "");
    EXPECT_EQ(takeText(NoxText_makeFromMacRoman(nullptr)), std::nullopt);
}

// The result is not registered with the reference-counted heap, so retain and release do not apply
// and the caller uses free. The 5000-character argument makes sure that long output is not cut.
TEST(NoxText, FormatsIntoPlainMemory) {
    char *formatted = NoxText_format("%d-%s-%.2f", 3, "x", 0.5);
    EXPECT_STREQ(formatted, "3-x-0.50");
    EXPECT_FALSE(NoxHeap_isLive(formatted, nullptr));
    free(formatted);
    std::string big(5000, 'y');
    EXPECT_EQ(take(NoxText_format("<%s>", big.c_str())), "<" + big + ">");
}

// ---- Queries

TEST(NoxText, CountsUtf16UnitsAndBytes) {
    struct Case {
        NoxText text;
        size_t length, bytes;
    };
    const Case cases[] = {
        {"abc", 3, 3},       {E_ACUTE, 1, 2}, {E_COMBINING, 2, 3}, {GRINNING, 2, 4},
        {"\u20ac", 1, 3},    {"", 0, 0},      {nullptr, 0, 0},     {"a\xff", 0, 2},  // not UTF-8
        {"a\xe2\x82", 0, 3},                                                         // cut off
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NoxText_length(c.text), c.length) << (c.text ? c.text : "(null)");
        EXPECT_EQ(NoxText_byteCount(c.text), c.bytes);
    }
    EXPECT_TRUE(NoxText_isEmpty(nullptr));
    EXPECT_TRUE(NoxText_isEmpty(""));
    EXPECT_FALSE(NoxText_isEmpty(" "));
    EXPECT_FALSE(NoxText_isPopulated(""));
    EXPECT_TRUE(NoxText_isPopulated("x"));
}

// ---- Editing

TEST(NoxText, TakesSubstrings) {
    struct Case {
        NoxText text;
        int64_t start, length;
        const char *expected;
    };
    const Case cases[] = {
        {"abcdef", 1, 3, "abc"},
        {"abcdef", 2, 3, "bcd"},
        {"abcdef", 0, 3, "ab"},  // the window shifts: position 0 counts against the length
        {"abcdef", -2, 4, "a"},
        {"abcdef", -5, 3, ""},
        {"abcdef", 5, 10, "ef"},  // cut at the end
        {"abcdef", 6, 1, "f"},
        {"abcdef", 7, 1, ""},  // beyond the length
        {"abcdef", 2, 0, ""},
        {"abcdef", 2, -1, ""},
        {"abcdef", INT64_MIN, INT64_MAX, ""},
        {"abcdef", 1, INT64_MAX, "abcdef"},
        {"h" E_ACUTE "llo", 2, 2, E_ACUTE "l"},
        {"a" GRINNING "b", 2, 2, GRINNING},
        {"a" GRINNING "b", 3, 2,
         "\uFFFD"
         "b"},  // half of a character
        {nullptr, 1, 2, ""},
        {"a\xff", 1, 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(takeText(NoxText_substring(c.text, c.start, c.length)), c.expected)
            << (c.text ? c.text : "(null)") << " " << c.start << " " << c.length;
}

// Null and invalid elements are skipped without spoiling the rest. A count of 0 gives null, while
// an array holding nothing but nulls gives an empty text.
TEST(NoxText, Appends) {
    NoxText texts[] = {"a", nullptr, "\xff", E_ACUTE, "", "b"};
    EXPECT_EQ(takeText(NoxText_append(texts, 6)), "a" E_ACUTE "b");
    EXPECT_EQ(takeText(NoxText_append(texts, 0)), std::nullopt);
    NoxText nulls[] = {nullptr, nullptr};
    EXPECT_EQ(takeText(NoxText_append(nulls, 2)), "");
}

// Null elements count as empty ones. With empties included, n elements get n - 1 separators, so
// two empty texts give a lone comma. Without them, separators stand only between the elements
// kept, and if none is left the result is null instead of empty.
TEST(NoxText, JoinsListsWithSeparator) {
    struct Case {
        std::vector<NoxText> elements;
        NoxText separator;
        std::optional<std::string> withEmpty, withoutEmpty;
    };
    const Case cases[] = {
        {{"a", "", "b"}, ",", "a,,b", "a,b"},
        {{"a", nullptr, "b"}, ", ", "a, , b", "a, b"},
        {{"", "a", ""}, ",", ",a,", "a"},
        {{"", ""}, ",", ",", std::nullopt},
        {{nullptr}, ",", "", std::nullopt},
        {{"a"}, ",", "a", "a"},
        {{"a", "b"}, nullptr, "ab", "ab"},
        {{"x", "y", "z"}, E_ACUTE, "x" E_ACUTE "y" E_ACUTE "z", "x" E_ACUTE "y" E_ACUTE "z"},
        {{}, ",", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxText> list(NoxListCreate_NoxText());
        // A made text starts with count 0 and the list takes the first hold on it, so no release
        // is needed here.
        for (NoxText element : c.elements)
            NoxListAppendValue_NoxText(list, element ? NoxText_make(element) : nullptr);
        EXPECT_EQ(takeText(NoxText_appendWithSeparator(list, c.separator, true)), c.withEmpty);
        EXPECT_EQ(takeText(NoxText_appendWithSeparator(list, c.separator, false)), c.withoutEmpty);
    }
    EXPECT_EQ(takeText(NoxText_appendWithSeparator(nullptr, ",", true)), std::nullopt);
}

TEST(NoxText, TruncatesWithEllipsis) {
    Held<NoxText> text(NoxText_make("abcdef"));
    // A text that fits is handed back as is, so these checks compare pointers. Passing the result
    // to takeText would drop a text that the Held object still owns.
    EXPECT_EQ(NoxText_truncateWithEllipsis(text, 6, NoxTextTruncation_End),
              text.get());  // the very same pointer
    EXPECT_EQ(NoxText_truncateWithEllipsis(text, 100, NoxTextTruncation_Beginning), text.get());
    // The limit applies to the kept part alone: the result has 4 units plus the ellipsis, 5 in
    // all. The truncation mode names the end that is cut off.
    EXPECT_EQ(takeText(NoxText_truncateWithEllipsis(text, 4, NoxTextTruncation_End)), "abcd" ELLIPSIS);
    EXPECT_EQ(takeText(NoxText_truncateWithEllipsis(text, 4, NoxTextTruncation_Beginning)), ELLIPSIS "cdef");
    EXPECT_EQ(takeText(NoxText_truncateWithEllipsis(text, 0, NoxTextTruncation_End)), ELLIPSIS);
    EXPECT_EQ(takeText(NoxText_truncateWithEllipsis("a" E_ACUTE "bc", 2, NoxTextTruncation_End)),
              "a" E_ACUTE ELLIPSIS);
    EXPECT_EQ(takeText(NoxText_truncateWithEllipsis(nullptr, 4, NoxTextTruncation_End)), "");
    // Returning the same pointer adds no hold: the count is still the single one from Held.
    EXPECT_EQ(NoxHeap_getReferenceCount(text), 1);
}

// Matching works on whole characters up to canonical equivalence, so either spelling of é finds
// the other, and a plain e does not match inside an accented one. Unlike equality and searching,
// it does distinguish full-width letters. Scanning resumes after each match, so aaa with aa to b
// gives ba.
TEST(NoxText, Replaces) {
    struct Case {
        NoxText text, find, replacement;
        const char *expected;
    };
    const Case cases[] = {
        {"abcabc", "b", "XY", "aXYcaXYc"},
        {"abcabc", "bc", nullptr, "aa"},  // a null replacement removes
        {"aaa", "aa", "b", "ba"},         // left to right, not overlapping
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"caf" E_COMBINING " caf" E_ACUTE, E_ACUTE, "E", "cafE cafE"},  // canonically equivalent forms match
        {"caf" E_ACUTE " caf" E_COMBINING, E_COMBINING, "!", "caf! caf!"},
        {"caf" E_COMBINING, "e", "X", "caf" E_COMBINING},  // no match inside a character
        {"caf" E_ACUTE, "e", "X", "caf" E_ACUTE},
        {"a" GRINNING "b" GRINNING, GRINNING, "-", "a-b-"},
        {"x" E_ACUTE "x", "x", E_ACUTE, E_ACUTE E_ACUTE E_ACUTE},
        {"\uFF21A", "A", "b", "\uFF21b"},  // width variants are not matched by a replacement
    };
    for (const Case &c : cases)
        EXPECT_EQ(takeText(NoxText_replace(c.text, c.find, c.replacement)), c.expected)
            << c.text << " / " << c.find;

    // Where the search text is null, or either argument is not UTF-8, the input comes back as the
    // same pointer. A null replacement is different: it deletes the matches.
    Held<NoxText> text(NoxText_make("abc"));
    EXPECT_EQ(NoxText_replace(text, nullptr, "x"), text.get());
    EXPECT_EQ(NoxText_replace(text, "\xff", "x"), text.get());
    EXPECT_EQ(NoxText_replace(text, "b", "\xff"), text.get());
    EXPECT_EQ(NoxText_replace(nullptr, "b", "x"), nullptr);
}

// The new text goes in before the given position. Positions below 1 act as 1, and those past the
// end append. In the emoji case a is unit 1, the pair is units 2 and 3, so position 4 lies just
// before b.
TEST(NoxText, Inserts) {
    struct Case {
        NoxText text;
        int64_t position;
        const char *expected;
    };
    const Case cases[] = {
        {"abc", 1, "XYabc"},   {"abc", 0, "XYabc"},
        {"abc", -3, "XYabc"},  {"abc", 2, "aXYbc"},
        {"abc", 3, "abXYc"},   {"abc", 4, "abcXY"},
        {"abc", 100, "abcXY"}, {"a" GRINNING "b", 4, "a" GRINNING "XYb"},
        {"", 1, "XY"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(takeText(NoxText_insert(c.text, c.position, "XY")), c.expected)
            << c.text << " " << c.position;

    Held<NoxText> text(NoxText_make("abc"));
    // When either side is null the other is returned unchanged, as the same pointer and not a
    // copy.
    EXPECT_EQ(NoxText_insert(text, 2, nullptr), text.get());
    EXPECT_EQ(NoxText_insert(nullptr, 2, text), text.get());
}

// Uses the same shifting window as NoxText_substring: start 0 with count 2 covers positions 0 and
// 1, so one character goes, and start -1 with count 2 covers nothing in the text. A null text
// gives an empty result, not null.
TEST(NoxText, RemovesRanges) {
    struct Case {
        NoxText text;
        int64_t start, count;
        const char *expected;
    };
    const Case cases[] = {
        {"abcdef", 2, 2, "adef"},    {"abcdef", 0, 2, "bcdef"},  // the window shifts: only a goes
        {"abcdef", -1, 2, "abcdef"}, {"abcdef", 5, 10, "abcd"},   {"abcdef", 7, 1, "abcdef"},
        {"abcdef", 2, 0, "abcdef"},  {"abcdef", 2, -1, "abcdef"}, {"a" E_ACUTE "b", 2, 1, "ab"},
        {nullptr, 1, 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(takeText(NoxText_removeAt(c.text, c.start, c.count)), c.expected)
            << c.start << " " << c.count;
}

// White space inside the text stays. The ideographic space is kept too, although NoxText_areEqual
// treats it as an ordinary space.
TEST(NoxText, TrimsAsciiWhiteSpace) {
    EXPECT_EQ(takeText(NoxText_trim(" \t\n\v\f\ra b\r\n ")), "a b");
    EXPECT_EQ(takeText(NoxText_trim("   ")), "");
    EXPECT_EQ(takeText(NoxText_trim("")), "");
    EXPECT_EQ(takeText(NoxText_trim("\u00a0x\u3000")), "\u00a0x\u3000");  // only ASCII white space
    EXPECT_EQ(takeText(NoxText_trim(nullptr)), std::nullopt);
}

TEST(NoxText, ChangesCase) {
    // Fixes the locale so that the expected results do not depend on the settings of the machine.
    ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
    struct Case {
        NoxText text;
        NoxTextCase textCase;
        const char *expected;
    };
    // Case 0 lowers, 1 raises, 2 capitalizes each word and 3 each sentence; other values leave the
    // text alone. Raising can lengthen a text, as ß becomes SS. A hyphen starts a new word. In
    // sentence case, a letter is raised at the very start or after an end mark and a space, so
    // leading spaces leave the first word in lower case.
    const Case cases[] = {
        {"Hello WORLD", 0, "hello world"},
        {"\u00C9T\u00C9 \u0394", 0, "\u00e9t\u00e9 \u03b4"},
        {"hello stra\u00dfe", 1, "HELLO STRASSE"},
        {"hello WORLD of fOO-bar", 2, "Hello World Of Foo-Bar"},
        {"\u00e9t\u00e9 \u00e0 paris", 2, "\u00c9t\u00e9 \u00c0 Paris"},
        {"hello WORLD. this is IT! and? ok", 3, "Hello world. This is it! And? Ok"},
        {"  first. second", 3, "  first. Second"},
        {"\u00e9t\u00e9. \u00e0 paris.", 3, "\u00c9t\u00e9. \u00c0 paris."},
        {"ABC", 4, "ABC"},
        {"ABC", -1, "ABC"},
        {"", 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(takeText(NoxText_changeCase(c.text, c.textCase)), c.expected)
            << c.text << " " << c.textCase;
    EXPECT_EQ(takeText(NoxText_changeCase(nullptr, 1)), std::nullopt);
}

// Turkish pairs i with a dotted capital, so the same input gives different results under different
// locales. The setting changes within one process, so a locale remembered from an earlier call
// would fail the later checks.
TEST(NoxText, ChangesCaseByTheUsersLocale) {
    {
        ScopedEnvironment locale("LC_ALL", "tr_TR.UTF-8");
        EXPECT_EQ(takeText(NoxText_changeCase("istanbul", 1)), "\u0130STANBUL");
        EXPECT_EQ(takeText(NoxText_changeCase("istanbul", 2)), "\u0130stanbul");
        EXPECT_EQ(takeText(NoxText_changeCase("\u0130STANBUL \u00c7", 0)), "istanbul \u00e7");
        EXPECT_EQ(takeText(NoxText_changeCase("ISTANBUL", 0)), "istanbul");  // ASCII lowers byte by byte
    }
    // The block above has closed, so the Turkish setting is gone before this one begins.
    ScopedEnvironment locale("LC_ALL", "C");
    EXPECT_EQ(takeText(NoxText_changeCase("istanbul", 1)), "ISTANBUL");
}

// With empties included, n separators give n + 1 parts: a,,b, has three commas and four parts. An
// empty separator cuts between UTF-16 units, so each half of a surrogate pair becomes U+FFFD. An
// empty text has no parts at all, not one empty part. Unlike NoxText_replace, the split does not
// take a decomposed é for the precomposed separator.
TEST(NoxText, Splits) {
    struct Case {
        NoxText text, separator;
        std::vector<std::string> withEmpty, withoutEmpty;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}, {"a", "b"}},
        {",a", ",", {"", "a"}, {"a"}},
        {",", ",", {"", ""}, {}},
        {"a::b::", "::", {"a", "b", ""}, {"a", "b"}},
        {"abc", ",", {"abc"}, {"abc"}},
        {"abc", "", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a" GRINNING, "", {"a", "\uFFFD", "\uFFFD"}, {"a", "\uFFFD", "\uFFFD"}},
        {"", ",", {}, {}},
        {"", "", {}, {}},
        {"x\uFF0Cy", ",", {"x", "y"}, {"x", "y"}},  // a full-width comma is a comma
        {"caf" E_COMBINING "s" E_ACUTE "t",
         E_ACUTE,
         {"caf" E_COMBINING "s", "t"},
         {"caf" E_COMBINING "s", "t"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(splitParts(c.text, c.separator, true), c.withEmpty) << c.text << " / " << c.separator;
        EXPECT_EQ(splitParts(c.text, c.separator, false), c.withoutEmpty) << c.text << " / " << c.separator;
    }

    // Null or invalid input leaves the count untouched, so it keeps its 7. An empty text is valid
    // input and sets it to 0, although both cases return null.
    size_t count = 7;
    EXPECT_EQ(NoxText_split(nullptr, ",", true, &count), nullptr);
    EXPECT_EQ(NoxText_split("a", nullptr, true, &count), nullptr);
    EXPECT_EQ(NoxText_split("a\xff", ",", true, &count), nullptr);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(NoxText_split("", ",", true, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

// ---- Searching and comparing

TEST(NoxText, FindsOccurrences) {
    // Positions start at 1, which leaves 0 to mean not found. An empty or null pattern is found at
    // 1 whatever the start.
    EXPECT_EQ(NoxText_findFirstOccurrence("abc", "", 1), 1u);
    EXPECT_EQ(NoxText_findFirstOccurrence("abc", nullptr, 3), 1u);
    EXPECT_EQ(NoxText_findFirstOccurrence(nullptr, "a", 1), 0u);
    EXPECT_EQ(NoxText_findFirstOccurrence("ab", "abc", 1), 0u);
    EXPECT_EQ(NoxText_findFirstOccurrence("abcabc", "bc", 1), 2u);
    // The search starts at the given position, so the match at 2 is passed over and the one at 5
    // is found. Start 0 acts as 1.
    EXPECT_EQ(NoxText_findFirstOccurrence("abcabc", "bc", 3), 5u);
    EXPECT_EQ(NoxText_findFirstOccurrence("abcabc", "bc", 0), 2u);
    EXPECT_EQ(NoxText_findFirstOccurrence("abcabc", "bc", 6), 0u);
    EXPECT_EQ(NoxText_findFirstOccurrence("abcabc", "x", 1), 0u);
    // The emoji takes units 1 and 2, c and a are 3 and 4, so f is at 5.
    EXPECT_EQ(NoxText_findFirstOccurrence(GRINNING "caf" E_ACUTE, "f" E_ACUTE, 1), 5u);
    EXPECT_EQ(NoxText_findFirstOccurrence("x\uFF21B", "AB", 1), 2u);  // width variants match

    // An empty pattern is last found just after the end, at length + 1: 4 for abc and 1 for a null
    // text.
    EXPECT_EQ(NoxText_findLastOccurrence("abc", ""), 4u);
    EXPECT_EQ(NoxText_findLastOccurrence(nullptr, ""), 1u);
    EXPECT_EQ(NoxText_findLastOccurrence("abcabc", "bc"), 5u);
    EXPECT_EQ(NoxText_findLastOccurrence("abcabc", "x"), 0u);
    EXPECT_EQ(NoxText_findLastOccurrence("ab", "abc"), 0u);
    EXPECT_EQ(NoxText_findLastOccurrence(nullptr, "a"), 0u);

    // Matches may overlap here, so aa is found in aaa at both 1 and 2, whereas NoxText_replace
    // would take only one of them.
    Held<NoxList_NoxInteger> overlapping(NoxText_findOccurrences("aaa", "aa"));
    EXPECT_EQ(positionsOf(overlapping), (std::vector<NoxInteger>{1, 2}));
    Held<NoxList_NoxInteger> spread(NoxText_findOccurrences("a" E_ACUTE "b" E_ACUTE, E_ACUTE));
    EXPECT_EQ(positionsOf(spread), (std::vector<NoxInteger>{2, 4}));
    Held<NoxList_NoxInteger> none(NoxText_findOccurrences("abc", "x"));
    // A search that ran without a match gives an empty list. Null is kept for searches that cannot
    // match or have no meaning: an empty pattern, an empty or null text, or a pattern longer than
    // the text.
    ASSERT_NE(none.get(), nullptr);
    EXPECT_EQ(NoxListGetCount_NoxInteger(none), 0u);
    EXPECT_EQ(NoxText_findOccurrences("abc", ""), nullptr);
    EXPECT_EQ(NoxText_findOccurrences("", "a"), nullptr);
    EXPECT_EQ(NoxText_findOccurrences(nullptr, "a"), nullptr);
    EXPECT_EQ(NoxText_findOccurrences("ab", "abc"), nullptr);
}

TEST(NoxText, Compares) {
    struct Case {
        NoxText text;
        // An integer, so that the table can also hold the kinds 6 and -1, which match nothing.
        int32_t type;
        bool isCaseSensitive;
        NoxText pattern;
        bool expected;
    };
    // A wildcard must cover the whole text, while a regular expression may match anywhere unless
    // anchored. An empty pattern matches everything for contains, begins with and ends with, but
    // only an empty text for the two pattern kinds. Ignoring case still respects canonical
    // equivalence, so a decomposed É equals a precomposed é.
    const Case cases[] = {
        {"abc", NoxTextComparison_Equals, true, "abc", true},
        {"abc", NoxTextComparison_Equals, true, "ABC", false},
        {"abc", NoxTextComparison_Equals, false, "ABC", true},
        {"\u00c9t\u00e9", NoxTextComparison_Equals, false, "E\u0301T\u00c9", true},
        {nullptr, NoxTextComparison_Equals, false, nullptr, true},
        {"Hello World", NoxTextComparison_Contains, true, "o W", true},
        {"Hello World", NoxTextComparison_Contains, true, "o w", false},
        {"Hello World", NoxTextComparison_Contains, false, "O W", true},
        {"Hello", NoxTextComparison_Contains, true, "", true},
        {nullptr, NoxTextComparison_Contains, true, "a", false},
        {"Hello", NoxTextComparison_BeginsWith, true, "He", true},
        {"Hello", NoxTextComparison_BeginsWith, true, "el", false},
        {"Hello", NoxTextComparison_BeginsWith, false, "hE", true},
        {"Hello", NoxTextComparison_BeginsWith, true, "", true},
        {"He", NoxTextComparison_BeginsWith, true, "Hello", false},
        {"Hello", NoxTextComparison_EndsWith, true, "llo", true},
        {"Hello", NoxTextComparison_EndsWith, true, "ll", false},
        {"lo", NoxTextComparison_EndsWith, true, "Hello", false},
        {"Hello", NoxTextComparison_EndsWith, true, nullptr, true},
        {"report.TXT", NoxTextComparison_MatchesWildcard, false, "*.txt", true},
        {"report.TXT", NoxTextComparison_MatchesWildcard, true, "*.txt", false},
        {"report.txt", NoxTextComparison_MatchesWildcard, true, "rep?rt.[st]xt", true},
        {"report.txt", NoxTextComparison_MatchesWildcard, true, "report", false},  // the whole text
        {"caf" E_ACUTE, NoxTextComparison_MatchesWildcard, true, "caf?", true},    // ? is one character
        {"", NoxTextComparison_MatchesWildcard, true, "", true},
        {nullptr, NoxTextComparison_MatchesWildcard, true, nullptr, true},
        {"a", NoxTextComparison_MatchesWildcard, true, "", false},
        {"abc", NoxTextComparison_MatchesRegularExpression, true, "b+c$", true},  // anywhere
        {"abc", NoxTextComparison_MatchesRegularExpression, true, "^(a|x)b", true},
        {"abc", NoxTextComparison_MatchesRegularExpression, true, "^b", false},
        {"ABC", NoxTextComparison_MatchesRegularExpression, false, "abc", true},
        {"", NoxTextComparison_MatchesRegularExpression, true, "", true},
        {"a", NoxTextComparison_MatchesRegularExpression, true, "", false},
        {"abc", 6, true, "abc", false},
        {"abc", -1, true, "abc", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoxText_compare(c.text, NoxTextComparison{c.type, c.isCaseSensitive}, c.pattern),
                  c.expected)
            << (c.text ? c.text : "(null)") << " kind " << c.type << " "
            << (c.pattern ? c.pattern : "(null)");
}

TEST(NoxText, LogsRegularExpressionsThatDoNotCompile) {
    // Capturing must begin before the call, since the message goes to stderr during the
    // comparison. The unclosed parenthesis makes the pattern invalid, which counts as no match.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        NoxText_compare("abc", NoxTextComparison{NoxTextComparison_MatchesRegularExpression, true}, "(a"));
    std::string log = testing::internal::GetCapturedStderr();
    // Looks only for the fixed beginning of the message and the source path.
    EXPECT_NE(log.find("Error compiling regular expression: "), std::string::npos) << log;
    EXPECT_NE(log.find("type/NoxText"), std::string::npos) << log;
}

TEST(NoxText, ComparisonLeavesTheThreadLocaleAsItWas) {
    // With a null argument uselocale only reports the current locale of the thread. Getting the
    // same handle afterwards shows that the wildcard comparison left no other locale in place.
    locale_t before = uselocale(nullptr);
    NoxText_compare("a", NoxTextComparison{NoxTextComparison_MatchesWildcard, true}, "?");
    EXPECT_EQ(uselocale(nullptr), before);
}

TEST(NoxText, WorksFromSeveralThreadsAtOnce) {
    // Mixes functions that use locales, regular expressions and normalization, so that shared
    // state in any of them would show up as wrong results. Failures are counted and returned,
    // which leaves the checking to the main thread.
    auto work = [] {
        int failures = 0;
        for (int i = 0; i < 200; ++i) {
            failures += !NoxText_compare("caf" E_ACUTE ".TXT",
                                         NoxTextComparison{NoxTextComparison_MatchesWildcard, false},
                                         "*" E_ACUTE ".txt");
            failures += !NoxText_compare(
                "abc", NoxTextComparison{NoxTextComparison_MatchesRegularExpression, true}, "b");
            failures += takeText(NoxText_changeCase("one. two", 3)) != "One. Two";
            failures += !NoxText_areEqual(E_ACUTE "\uFF21", E_COMBINING "A");
            failures += take(NoxText_getSummary("x<y")) != "<code>x&lt;y</code>";
        }
        return failures;
    };
    // Starting at -1 makes a thread that never stored its result differ from one without failures.
    std::vector<int> failures(4, -1);
    std::vector<std::thread> threads;
    // Each thread writes to its own element through the captured reference. The vector is never
    // resized, so these references stay valid until the joins below.
    for (int &count : failures) threads.emplace_back([&count, &work] { count = work(); });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Appending retains the text, taking its count from 0 to 1. Positions start at 1, and a null
// element is stored as null, which looks the same as reading past the end.
TEST(NoxText, ListHoldsItsTexts) {
    NoxText text = NoxText_make("element");
    Held<NoxList_NoxText> list(makeTexts({text, nullptr}));
    EXPECT_EQ(NoxHeap_getReferenceCount(text), 1);
    EXPECT_EQ(NoxListGetValue_NoxText(list, 1), text);
    EXPECT_EQ(NoxListGetValue_NoxText(list, 2), nullptr);
    Held<NoxList_NoxText> empty(NoxListCreate_NoxText());
    EXPECT_EQ(NoxListGetValue_NoxText(empty, 1), nullptr);  // the default is a null text
}

TEST(NoxText, ModuleDetailsAreJson) {
    nox::JsonRef details(json_tokener_parse(NoxText__moduleDetails));
    ASSERT_TRUE(details);
    // json_object_object_get_ex lends the member without adding a reference, so title is valid
    // only while details lives and must not be released.
    json_object *title = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(details.get(), "title", &title));
    EXPECT_STREQ(json_object_get_string(title), "Text");
}

}  // namespace
