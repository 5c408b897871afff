/*
 * Pins down conversions between UTF-8, UTF-16, code points and Mac Roman, the folding that
 * comparison rests on, the lookup of the user's locale, and case mapping by locale. The utf16 and
 * utf8 helpers carry test texts across the library's UTF-16 interface, so the folding results also
 * depend on the conversions being right. Case mapping gets its locale as an argument; the locale
 * test sets environment variables instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/unicode/NoxUnicode.hh"
#include "tests/support/ScopedEnvironment.h"

namespace unicode = nox::unicode;
using test_support::ScopedEnvironment;

namespace {

// A text that fails to convert marks the running test as failed, but the test goes on with
// whatever units came back.
std::u16string utf16(const char *utf8) {
    std::u16string units;
    EXPECT_TRUE(unicode::utf8ToUtf16(utf8, units)) << utf8;
    return units;
}

std::string utf8(std::u16string_view units) {
    return unicode::utf16ToUtf8(units);
}

TEST(NoxUnicode, ConvertsBetweenUtf8AndUtf16) {
    EXPECT_EQ(utf16("a\u00e9\U0001F600"), std::u16string(u"a\u00e9\U0001F600"));
    EXPECT_EQ(utf8(u"a\u00e9\U0001F600"), "a\u00e9\U0001F600");
    // Starting with content shows that a failed conversion empties the result instead of leaving
    // old units in it.
    std::u16string units = u"kept";
    EXPECT_FALSE(unicode::utf8ToUtf16("a\xed\xa0\x80", units));  // an encoded surrogate
    EXPECT_TRUE(units.empty());
    EXPECT_FALSE(unicode::utf8ToUtf16("a\xe2\x82", units));  // cut off
    EXPECT_TRUE(unicode::utf8ToUtf16("", units));
    const char16_t lone[] = {u'a', 0xD83D, u'b'};
    EXPECT_EQ(utf8(std::u16string_view(lone, 3)), "a\uFFFDb");
}

TEST(NoxUnicode, ConvertsCodePoints) {
    // The surrogate value 0xDFFF and 0x110000, one past the last code point, each become the
    // replacement; 0x1F600 becomes two units, so four code points give five units.
    const uint32_t codePoints[] = {0x41, 0x1F600, 0xDFFF, 0x110000};
    EXPECT_EQ(unicode::codePointsToUtf16(codePoints, 4, u'?'), std::u16string(u"A\U0001F600??"));
    // The first 0xDE00 completes the pair for 0x1F600; the second has no partner left and becomes
    // the replacement.
    const char16_t units[] = {u'A', 0xD83D, 0xDE00, 0xDE00};
    EXPECT_EQ(unicode::utf16ToCodePoints(std::u16string_view(units, 4), '?'),
              (std::vector<uint32_t>{0x41, 0x1F600, '?'}));
}

TEST(NoxUnicode, ConvertsMacRoman) {
    std::u16string units;
    ASSERT_TRUE(unicode::macRomanToUtf16("A\x80\x8e\xa5\xc9\xca\xd0\xf0", units));
    EXPECT_EQ(units, std::u16string(u"A\u00c4\u00e9\u2022\u2026\u00a0\u2013\uf8ff"));
    EXPECT_FALSE(unicode::macRomanToUtf16(nullptr, units));
}

TEST(NoxUnicode, ComparisonFormFoldsWhatComparisonIgnores) {
    struct Case {
        const char *text;
        bool widthInsensitive, caseInsensitive;
        const char *form;
    };
    // Forms are canonically decomposed, which is why the halfwidth pair ends as U+30AB and a
    // combining U+3099 and not as one composed letter.
    const Case cases[] = {
        {"\u00e9", false, false, "e\u0301"},
        {"\uFF21\uFF41", false, false, "\uFF21\uFF41"},
        {"\uFF21\uFF41", true, false, "Aa"},
        {"\uFF21\uFF41", true, true, "aa"},
        {"\uFF76\uFF9E", true, false, "\u30AB\u3099"},
        {"\u00C9", true, true, "e\u0301"},
        {"Stra\u00dfe", false, true, "strasse"},
        {"\uFB01", true, true, "fi"},  // case folding expands the ligature; width folding leaves it
        {"\uFB01", true, false, "\uFB01"},
        {"ABC", true, true, "abc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(unicode::comparisonForm(utf16(c.text), c.widthInsensitive, c.caseInsensitive)), c.form)
            << c.text;
}

TEST(NoxUnicode, ComparesByCodeUnitsOfTheForms) {
    EXPECT_EQ(unicode::compare(u"\u00e9", u"e\u0301", false), 0);
    EXPECT_LT(unicode::compare(u"e\u0301", u"f", false), 0);
    EXPECT_GT(unicode::compare(u"a", u"B", false), 0);
    EXPECT_LT(unicode::compare(u"a", u"B", true), 0);
    EXPECT_EQ(unicode::compare(u"\uFF42", u"B", true), 0);
    // Order goes by units, not by code points: U+1F600 starts with the unit 0xD83D, which is below
    // 0xE000.
    EXPECT_LT(unicode::compare(u"\U0001F600", u"\uE000", false), 0);
}

TEST(NoxUnicode, KnowsWhichUnitsNormalisationLeavesAlone) {
    for (char16_t unit : {u'a', u'~', u'\u00a0', u'\u00b4', u'\u4e00', u'\u3042'})
        EXPECT_TRUE(unicode::isInertUnit(unit)) << static_cast<int>(unit);
    // U+FF21 and U+3000 have no canonical decomposition, yet they count as not inert: they are
    // wide forms of plain characters. 0xD83D is half of a pair and has no meaning alone.
    for (char16_t unit :
         {u'\u00c0', u'\u0301', u'\uFF21', u'\uFF76', u'\uAC00', static_cast<char16_t>(0xD83D), u'\u3000'})
        EXPECT_FALSE(unicode::isInertUnit(unit)) << static_cast<int>(unit);
    EXPECT_TRUE(unicode::hasCanonicalBoundaryBefore('e'));
    EXPECT_FALSE(unicode::hasCanonicalBoundaryBefore(0x301));
}

TEST(NoxUnicode, ReadsTheUsersLocale) {
    ScopedEnvironment all("LC_ALL", nullptr), type("LC_CTYPE", nullptr), lang("LANG", nullptr);
    EXPECT_EQ(unicode::userLocale(), "");
    {
        ScopedEnvironment language("LANG", "de_DE.UTF-8");
        EXPECT_EQ(unicode::userLocale(), "de_DE");
        // LC_CTYPE outranks LANG, and both the encoding and the modifier are cut from the name.
        ScopedEnvironment characters("LC_CTYPE", "tr_TR.UTF-8@euro");
        EXPECT_EQ(unicode::userLocale(), "tr_TR");
        ScopedEnvironment everything("LC_ALL", "POSIX");
        EXPECT_EQ(unicode::userLocale(), "");
        // An empty LC_ALL counts as unset, so LC_CTYPE decides again.
        ScopedEnvironment empty("LC_ALL", "");
        EXPECT_EQ(unicode::userLocale(), "tr_TR");
    }
}

TEST(NoxUnicode, MapsCaseByLocale) {
    EXPECT_EQ(unicode::toUpper(u"i\u00df", "en"), u"ISS");
    EXPECT_EQ(unicode::toUpper(u"i", "tr"), u"\u0130");
    EXPECT_EQ(unicode::toLower(u"I\u0130", "tr"), u"\u0131i");
    EXPECT_EQ(unicode::toLower(u"\u03a3\u039f\u03a3", ""), u"\u03c3\u03bf\u03c2");  // final sigma
    // The apostrophe does not start a new word, and U+01C6 becomes its titlecase form U+01C5, not
    // the capital U+01C4.
    EXPECT_EQ(unicode::capitalizeWords(u"hello wORLD, o'neil \u01c6x", ""), u"Hello World, O'neil \u01c5x");
    EXPECT_EQ(unicode::capitalizeWords(u"istanbul", "tr"), u"\u0130stanbul");
}

TEST(NoxUnicode, CapitalisesSentences) {
    struct Case {
        const char16_t *text, *expected;
    };
    // A full stop ends a sentence when a space follows it: in "e.g. this" the g stays small, but
    // "this" is capitalised.
    const Case cases[] = {
        {u"one. two? three! four", u"One. Two? Three! Four"},
        {u"ONE TWO. THREE", u"One two. Three"},
        {u"e.g. this", u"E.g. This"},
        {u"stra\u00dfe. \u00e9t\u00e9", u"Stra\u00dfe. \u00c9t\u00e9"},
        {u"\U0001D41A. b", u"\U0001D41A. B"},  // a letter outside the Basic Multilingual Plane
        {u"", u""},
        {u"  ", u"  "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unicode::capitalizeSentences(c.text, ""), c.expected) << utf8(c.text);
    EXPECT_EQ(unicode::capitalizeSentences(u"ilk. ikinci", "tr"), u"\u0130lk. \u0130kinci");
}

}  // namespace
