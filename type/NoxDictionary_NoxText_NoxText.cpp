/*
 * Pairs texts through two parallel lists: setting appends to both, and a lookup scans the keys
 * from the front and takes the value at the same position. The JSON and string forms are built
 * from the lists and read back through listMember, while the summary is a shortened HTML table.
 * The struct is passed by value and has no reference count of its own, so retain and release act
 * on the two lists. List getters count positions from 1, but the raw key array scanned in lookups
 * counts from 0.
 */
#include "type/NoxDictionary_NoxText_NoxText.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"

namespace {

/// The text at a 1-based position, or null past the end (a lookup never borrows another key's value).
NoxText textAt(NoxList_NoxText list, unsigned long position) {
    return position >= 1 && position <= NoxListGetCount_NoxText(list)
               ? NoxListGetValue_NoxText(list, position)
               : nullptr;
}

/// Appends the text summary of `text` and frees it.
void appendSummary(std::string &out, NoxText text) {
    char *summary = NoxText_getSummary(text);
    if (summary) out += summary;
    free(summary);
}

NoxList_NoxText listMember(json_object *json, const char *name) {
    // json_object_object_get_ex lends the member without a new reference, so there is nothing to
    // put back here.
    json_object *member = nullptr;
    if (json_object_get_type(json) != json_type_object || !json_object_object_get_ex(json, name, &member))
        return nullptr;
    return NoxList_NoxText_makeFromJson(member);
}

constexpr unsigned long maximumRows = 20;
constexpr size_t maximumTextBytes = 400;  // after this many bytes of keys and values, the rest is cut

}  // namespace

extern "C" {

const char *NoxDictionary_NoxText_NoxText__moduleDetails =
    R"({"title":"Dictionary of Text keys and Text values","description":"","keywords":[],)"
    R"("version":"1.0.0","dependencies":["NoxText","NoxList_NoxText"]})";

NoxDictionary_NoxText_NoxText NoxDictionaryCreate_NoxText_NoxText(void) {
    return {NoxListCreate_NoxText(), NoxListCreate_NoxText()};
}

NoxDictionary_NoxText_NoxText NoxDictionaryCreateWithLists_NoxText_NoxText(NoxList_NoxText keys,
                                                                           NoxList_NoxText values) {
    return {keys, values};
}

void NoxDictionarySetKeyValue_NoxText_NoxText(NoxDictionary_NoxText_NoxText dictionary, NoxText key,
                                              NoxText value) {
    // Both or neither: a dictionary with one null list would lose its pairing.
    if (!dictionary.keys || !dictionary.values) return;
    // The two appends belong together: in lists of equal length they give the new key and its
    // value the same position.
    NoxListAppendValue_NoxText(dictionary.keys, key);
    NoxListAppendValue_NoxText(dictionary.values, value);
}

NoxText NoxDictionaryGetValueForKey_NoxText_NoxText(NoxDictionary_NoxText_NoxText dictionary, NoxText key) {
    if (key) {
        const unsigned long count = NoxListGetCount_NoxText(dictionary.keys);
        const NoxText *keys = NoxListGetData_NoxText(dictionary.keys);
        for (unsigned long i = 0; i < count; ++i) {
            // Null keys are skipped before strcmp, which needs two real strings.
            if (!keys[i] || strcmp(keys[i], key) != 0) continue;
            // A values list shorter than the keys has no value for this key.
            if (i < NoxListGetCount_NoxText(dictionary.values))
                return NoxListGetValue_NoxText(dictionary.values, i + 1);
            // The first equal key settles the answer. With keys a, b, a and the single value x,
            // looking up b stops at index 1, finds no second value and ends with the empty text.
            break;
        }
    }
    return NoxText_make("");
}

NoxDictionary_NoxText_NoxText NoxDictionary_NoxText_NoxText_makeFromJson(json_object *json) {
    return {listMember(json, "keys"), listMember(json, "values")};
}

json_object *NoxDictionary_NoxText_NoxText_getJson(NoxDictionary_NoxText_NoxText dictionary) {
    json_object *json = json_object_new_object();
    // json_object_object_add takes over the reference to each list's JSON, so putting the outer
    // object frees both.
    json_object_object_add(json, "keys", NoxList_NoxText_getJson(dictionary.keys));
    json_object_object_add(json, "values", NoxList_NoxText_getJson(dictionary.values));
    return json;
}

char *NoxDictionary_NoxText_NoxText_getSummary(NoxDictionary_NoxText_NoxText dictionary) {
    const unsigned long count = NoxListGetCount_NoxText(dictionary.keys);
    if (count == 0) return nox::copyText("Empty dictionary");

    std::string out =
        "Dictionary containing " + std::to_string(count) + (count == 1 ? " item" : " items") + ": <table>";
    unsigned long rows = 0;
    size_t textBytes = 0;
    while (rows < count) {
        NoxText key = textAt(dictionary.keys, rows + 1);
        NoxText value = textAt(dictionary.values, rows + 1);
        out += "<tr><td>";
        appendSummary(out, key);
        out += "</td><td> \u2192 ";
        appendSummary(out, value);
        out += "</td></tr>";
        ++rows;
        textBytes += (key ? strlen(key) : 0) + (value ? strlen(value) : 0);
        // The limits are tested after a row is written, so a first pair of 500 bytes still
        // appears. Pairs of 150 bytes stop after the third row (450 is over 400), and 25 pairs of
        // 4 bytes stop at 20 rows.
        if (rows >= maximumRows || textBytes > maximumTextBytes) break;
    }
    // Pairs left over after either limit show as one ellipsis row; a table that stops exactly at
    // its last pair has none.
    if (rows < count) out += "<tr><td colspan=\"2\">\u2026</td></tr>";
    out += "</table>";
    return nox::copyText(out.c_str());
}

NoxDictionary_NoxText_NoxText NoxDictionary_NoxText_NoxText_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxDictionary_NoxText_NoxText_makeFromJson);
}

char *NoxDictionary_NoxText_NoxText_getString(NoxDictionary_NoxText_NoxText dictionary) {
    return nox::printJson(NoxDictionary_NoxText_NoxText_getJson(dictionary));
}

void NoxDictionary_NoxText_NoxText_retain(NoxDictionary_NoxText_NoxText dictionary) {
    NoxRetain(dictionary.keys);
    NoxRetain(dictionary.values);
}

void NoxDictionary_NoxText_NoxText_release(NoxDictionary_NoxText_NoxText dictionary) {
    NoxRelease(dictionary.keys);
    NoxRelease(dictionary.values);
}

}  // extern "C"
