/*
 * Exercises a text-to-text dictionary kept as two parallel lists, keys and values, that are
 * matched by position. The tests fill dictionaries pair by pair, from ready-made lists or from
 * JSON text, then check look-up, reference counts, JSON output and the HTML summary. Lists start
 * with a reference count of zero, so most tests put the dictionary in a holder that retains both
 * lists and releases them when the scope ends. The helpers `set` and `lookUp` turn C strings into
 * registered texts on the way in and copy results into `std::string` on the way out.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "tests/support/Values.h"
#include "type/NoxDictionary_NoxText_NoxText.h"
#include "type/NoxText.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxText.h"

using test_support::take;

namespace {

/// Holds a dictionary for the length of a test: retains its lists, releases them at the end.
class HeldDictionary {
public:
    // The dictionary is a small struct passed by value, so this stores the two list pointers and
    // not copies of the lists. Retaining takes the count of a new list from 0 to 1.
    explicit HeldDictionary(NoxDictionary_NoxText_NoxText dictionary) : dictionary_(dictionary) {
        NoxDictionary_NoxText_NoxText_retain(dictionary_);
    }
    // Gives back the references taken in the constructor. If they were the last ones the lists are
    // freed, so a plain copy of the struct must not be used after the holder is gone.
    ~HeldDictionary() { NoxDictionary_NoxText_NoxText_release(dictionary_); }
    // A copied holder would release lists it had never retained, so copying is ruled out.
    HeldDictionary(const HeldDictionary &) = delete;
    HeldDictionary &operator=(const HeldDictionary &) = delete;
    // Lets the holder be passed straight to the library functions. The struct handed out carries
    // no reference of its own and is good only while the holder lives.
    operator NoxDictionary_NoxText_NoxText() const { return dictionary_; }
    const NoxDictionary_NoxText_NoxText *operator->() const { return &dictionary_; }

private:
    NoxDictionary_NoxText_NoxText dictionary_;
};

// The dictionary arrives as a copy, yet the caller sees the new pair because the copy points to
// the same lists.
void set(NoxDictionary_NoxText_NoxText dictionary, const char *key, const char *value) {
    NoxDictionarySetKeyValue_NoxText_NoxText(dictionary, NoxText_make(key), NoxText_make(value));
}

/// The value for `key` (passed as a registered text; null stays null) as a string, "(null)" for null.
std::string lookUp(NoxDictionary_NoxText_NoxText dictionary, const char *key) {
    NoxText text = key ? NoxText_make(key) : nullptr;
    NoxRetain(text);
    NoxText value = NoxDictionaryGetValueForKey_NoxText_NoxText(dictionary, text);
    // Must come before the releases below: they may free the text that `value` points to.
    std::string copy = value ? value : "(null)";
    // A missing key gives a new text: retaining and releasing it drops it unless the dictionary holds it.
    NoxRetain(value);
    NoxRelease(value);
    NoxRelease(text);
    return copy;
}

TEST(NoxDictionary, SetAndLookUp) {
    HeldDictionary dictionary(NoxDictionaryCreate_NoxText_NoxText());
    ASSERT_NE(dictionary->keys, nullptr);
    ASSERT_NE(dictionary->values, nullptr);
    set(dictionary, "a", "1");
    set(dictionary, "b", "2");
    set(dictionary, "a", "3");  // kept, but never found: the first "a" wins
    set(dictionary, "", "empty key");
    // Setting "a" a second time appends a pair instead of replacing the first, so four calls leave
    // four entries.
    EXPECT_EQ(NoxListGetCount_NoxText(dictionary->keys), 4u);
    struct Case {
        const char *key;
        const char *expected;
    };
    // The last three keys are absent, and "A" and "a " show that case and trailing spaces count. A
    // missing key yields "" and not "(null)", so the look-up returned a text and not a null
    // pointer.
    const Case cases[] = {{"a", "1"}, {"b", "2"}, {"", "empty key"}, {"c", ""}, {"A", ""}, {"a ", ""}};
    for (const Case &c : cases) EXPECT_EQ(lookUp(dictionary, c.key), c.expected) << c.key;
    // A null key does not match the stored empty key, which would have given "empty key".
    EXPECT_EQ(lookUp(dictionary, nullptr), "");
}

TEST(NoxDictionary, MissingKeysGiveANewEmptyText) {
    HeldDictionary dictionary(NoxDictionaryCreate_NoxText_NoxText());
    NoxText value = NoxDictionaryGetValueForKey_NoxText_NoxText(dictionary, "nothing");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(NoxHeap_getReferenceCount(value), 0);  // fresh: the caller decides whether to keep it
    // Takes the count from 0 to 1 and back, which drops the text. Nothing else holds it.
    NoxRetain(value);
    NoxRelease(value);
}

TEST(NoxDictionary, NullKeysAndShortValueListsMatchNothing) {
    // Keys a, null, b, c with values only for the first two positions.
    NoxList_NoxText keys = NoxListCreate_NoxText();
    NoxList_NoxText values = NoxListCreate_NoxText();
    // The cast gives the null entry the same type as the literals. A bare `nullptr` would leave
    // the braced list without one common element type.
    for (const char *key : {"a", static_cast<const char *>(nullptr), "b", "c"})
        NoxListAppendValue_NoxText(keys, key ? NoxText_make(key) : nullptr);
    NoxListAppendValue_NoxText(values, NoxText_make("1"));
    // This value lines up with the null key at position two. "b", at position three, must not
    // receive it, as it would if null keys were skipped when counting positions.
    NoxListAppendValue_NoxText(values, NoxText_make("2"));
    HeldDictionary dictionary(NoxDictionaryCreateWithLists_NoxText_NoxText(keys, values));
    EXPECT_EQ(dictionary->keys, keys);  // not copied
    EXPECT_EQ(lookUp(dictionary, "a"), "1");
    EXPECT_EQ(lookUp(dictionary, "b"), "");  // no value at the third position: not the last value
    EXPECT_EQ(lookUp(dictionary, "c"), "");
}

TEST(NoxDictionary, ListsAreHeldByRetainAndRelease) {
    NoxDictionary_NoxText_NoxText dictionary = NoxDictionaryCreate_NoxText_NoxText();
    EXPECT_EQ(NoxHeap_getReferenceCount(dictionary.keys), 0);
    NoxDictionary_NoxText_NoxText_retain(dictionary);
    EXPECT_EQ(NoxHeap_getReferenceCount(dictionary.keys), 1);
    EXPECT_EQ(NoxHeap_getReferenceCount(dictionary.values), 1);
    NoxText key = NoxText_make("k");
    NoxRetain(key);
    // The list retains the key, taking its count from 1 to 2. The value has no other holder, so it
    // lives only as long as the list of values.
    NoxDictionarySetKeyValue_NoxText_NoxText(dictionary, key, NoxText_make("v"));
    EXPECT_EQ(NoxHeap_getReferenceCount(key), 2);  // ours and the list's
    // Drops the lists' counts from 1 to 0. Freeing the list of keys also gives back its reference
    // to the key, whose count falls from 2 to 1.
    NoxDictionary_NoxText_NoxText_release(dictionary);
    EXPECT_FALSE(NoxHeap_isLive(dictionary.keys, nullptr));
    EXPECT_EQ(NoxHeap_getReferenceCount(key), 1);
    NoxRelease(key);

    // A dictionary with null lists is left alone.
    NoxDictionary_NoxText_NoxText empty = NoxDictionaryCreateWithLists_NoxText_NoxText(nullptr, nullptr);
    NoxDictionary_NoxText_NoxText_retain(empty);
    set(empty, "a", "1");
    NoxDictionary_NoxText_NoxText_release(empty);
    EXPECT_EQ(take(NoxDictionary_NoxText_NoxText_getSummary(empty)), "Empty dictionary");
}

TEST(NoxDictionary, JsonForms) {
    struct Case {
        const char *text;
        const char *string;  // the string form of what was read
    };
    // Member order in the input does not matter and unknown members are dropped. An absent member
    // gives a null list, a member that is not an array gives an empty list, and an array element
    // that is not a string becomes a null entry, so later positions do not shift. Text that is not
    // a JSON object at all gives two null lists.
    const Case cases[] = {
        {R"({"keys":["a","b"],"values":["1","2"]})", R"({"keys":["a","b"],"values":["1","2"]})"},
        {R"({"values":["1"],"keys":["a"],"other":3})", R"({"keys":["a"],"values":["1"]})"},
        {R"({"keys":["a"]})", R"({"keys":["a"],"values":null})"},
        {R"({"keys":[1,null,"c"],"values":"x"})", R"({"keys":[null,null,"c"],"values":[]})"},
        {R"({})", R"({"keys":null,"values":null})"},
        {"[\"keys\"]", R"({"keys":null,"values":null})"},
        {"\"keys\"", R"({"keys":null,"values":null})"},
        {"null", R"({"keys":null,"values":null})"},
        {"not json", R"({"keys":null,"values":null})"},
        {"", R"({"keys":null,"values":null})"},
        {R"({"keys":["\u00e9\u2192"],"values":["\ud83d\ude00"]})", R"({"keys":["é→"],"values":["😀"]})"},
    };
    for (const Case &c : cases) {
        HeldDictionary dictionary(NoxDictionary_NoxText_NoxText_makeFromString(c.text));
        std::string string = take(NoxDictionary_NoxText_NoxText_getString(dictionary));
        // Compared as JSON, so that escaping choices of the printer do not matter.
        nox::JsonRef printed(json_tokener_parse(string.c_str()));
        nox::JsonRef expected(json_tokener_parse(c.string));
        EXPECT_TRUE(json_object_equal(printed.get(), expected.get())) << c.text << " printed " << string;
    }
    // Compared as raw text, unlike the rows above, so this also fixes the member order and the
    // lack of spaces. A created dictionary has empty lists, which print as [] and not as null.
    HeldDictionary empty(NoxDictionaryCreate_NoxText_NoxText());
    EXPECT_EQ(take(NoxDictionary_NoxText_NoxText_getString(empty)), R"({"keys":[],"values":[]})");
}

TEST(NoxDictionary, Summary) {
    HeldDictionary one(NoxDictionaryCreate_NoxText_NoxText());
    EXPECT_EQ(take(NoxDictionary_NoxText_NoxText_getSummary(one)), "Empty dictionary");
    set(one, "a<b", "1 & 2");
    // Keys and values are escaped for HTML, and a single entry is counted as "item" without the
    // plural.
    EXPECT_EQ(take(NoxDictionary_NoxText_NoxText_getSummary(one)),
              "Dictionary containing 1 item: <table><tr><td><code>a&lt;b</code></td><td> \u2192 "
              "<code>1 &amp; 2</code></td></tr></table>");

    HeldDictionary two(NoxDictionaryCreate_NoxText_NoxText());
    set(two, "k", "");
    // Calls the library directly because `set` would pass the null key through `NoxText_make`. The
    // pair still counts and gets a row, in which null looks the same as empty text: both show as
    // &#0;.
    NoxDictionarySetKeyValue_NoxText_NoxText(two, nullptr, NoxText_make("v"));
    EXPECT_EQ(take(NoxDictionary_NoxText_NoxText_getSummary(two)),
              "Dictionary containing 2 items: <table>"
              "<tr><td><code>k</code></td><td> \u2192 <code>&#0;</code></td></tr>"
              "<tr><td><code>&#0;</code></td><td> \u2192 <code>v</code></td></tr></table>");
}

// Counts opening row tags, so the ellipsis row is included. Text inside the cells cannot add to
// the count, since the summary escapes "<".
int rowsOf(const std::string &summary) {
    int rows = 0;
    for (size_t at = summary.find("<tr>"); at != std::string::npos; at = summary.find("<tr>", at + 1)) ++rows;
    return rows;
}

TEST(NoxDictionary, SummaryIsCutAfterTwentyRowsOr400Bytes) {
    const std::string ellipsisRow = "<tr><td colspan=\"2\">\u2026</td></tr></table>";
    struct Case {
        int entries;
        size_t keyBytes, valueBytes;
        int rows;  // rows of entries written
        bool cut;  // followed by the ellipsis row
    };
    // The limits are checked before each row: it is written while fewer than 20 rows are out and
    // the keys and values so far come to at most 400 bytes. Twenty-one entries of 2 bytes reach
    // only 40 bytes after 20 rows, so the row limit cuts them. Three entries of 200 bytes end at
    // 600 without an ellipsis, because no entry is left to omit.
    const Case cases[] = {
        {20, 1, 1, 20, false},   {21, 1, 1, 20, true},   {25, 1, 1, 20, true},
        {5, 100, 100, 3, true},  // 200, then 400 bytes (< 401): a third row, after which 600 bytes stop it
        {3, 100, 100, 3, false}, {4, 100, 101, 2, true},  // 201, then 402 bytes: no third row
        {2, 5000, 0, 1, true},                            // the first row is always written
    };
    for (const Case &c : cases) {
        HeldDictionary dictionary(NoxDictionaryCreate_NoxText_NoxText());
        // The same key is set each time. This works because duplicates are kept, so the summary
        // still counts every entry.
        for (int i = 0; i < c.entries; ++i)
            set(dictionary, std::string(c.keyBytes, 'k').c_str(), std::string(c.valueBytes, 'v').c_str());
        std::string summary = take(NoxDictionary_NoxText_NoxText_getSummary(dictionary));
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(summary.rfind("Dictionary containing " + std::to_string(c.entries) + " items: <table>", 0),
                  0u);
        EXPECT_EQ(rowsOf(summary), c.rows + (c.cut ? 1 : 0)) << c.entries << " entries";
        // The length is tested first because the sizes are unsigned: for a shorter summary the
        // subtraction would wrap to a huge position.
        EXPECT_EQ(
            summary.size() > ellipsisRow.size() &&
                summary.compare(summary.size() - ellipsisRow.size(), ellipsisRow.size(), ellipsisRow) == 0,
            c.cut)
            << c.entries << " entries";
    }
}

}  // namespace
