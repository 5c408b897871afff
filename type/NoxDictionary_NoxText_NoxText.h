#pragma once

// NoxDictionary_NoxText_NoxText: a mapping from texts to texts, passed by value. It holds two parallel
// lists: the value for the key at position i is the value at position i. Keys are kept in the order they
// were set, neither unique nor sorted; a lookup finds the first equal key. Trees keep element attributes in
// it.
// JSON form: {"keys": [texts], "values": [texts]}.

#include "type/NoxText.h"
#include "type/list/NoxList_NoxText.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxDictionary_NoxText_NoxText {
    NoxList_NoxText keys;
    NoxList_NoxText values;
} NoxDictionary_NoxText_NoxText;

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxDictionary_NoxText_NoxText__moduleDetails;

/// A dictionary over two new empty lists (count zero; NoxDictionary_NoxText_NoxText_retain holds them).
NoxDictionary_NoxText_NoxText NoxDictionaryCreate_NoxText_NoxText(void);
/// A dictionary over the given lists, neither copied nor retained.
NoxDictionary_NoxText_NoxText NoxDictionaryCreateWithLists_NoxText_NoxText(NoxList_NoxText keys,
                                                                           NoxList_NoxText values);
/// Appends the key and the value (each retained by its list). An equal key already present is not replaced,
/// so lookups keep finding the first value set for it. A dictionary whose lists are null is left alone.
void NoxDictionarySetKeyValue_NoxText_NoxText(NoxDictionary_NoxText_NoxText dictionary, NoxText key,
                                              NoxText value);
/// The value of the first key equal byte for byte to `key`, without a new reference (null if that value is
/// null). A new empty text when no key matches, when the key is null (null keys in the list match nothing),
/// or when the values list has no value at the matching position.
NoxText NoxDictionaryGetValueForKey_NoxText_NoxText(NoxDictionary_NoxText_NoxText dictionary, NoxText key);

/// The lists from the members "keys" and "values" (each read as a NoxList_NoxText); a missing member, and
/// any JSON that is not an object, gives a null list.
NoxDictionary_NoxText_NoxText NoxDictionary_NoxText_NoxText_makeFromJson(struct json_object *json);
/// {"keys": …, "values": …}; a null list is JSON null. The caller owns the object.
struct json_object *NoxDictionary_NoxText_NoxText_getJson(NoxDictionary_NoxText_NoxText dictionary);
/// "Empty dictionary", or "Dictionary containing N items: " and an HTML table of at most 20 rows
/// "key → value". The caller frees it.
char *NoxDictionary_NoxText_NoxText_getSummary(NoxDictionary_NoxText_NoxText dictionary);
NoxDictionary_NoxText_NoxText NoxDictionary_NoxText_NoxText_makeFromString(const char *text);
char *NoxDictionary_NoxText_NoxText_getString(NoxDictionary_NoxText_NoxText dictionary);
/// Retains both lists.
void NoxDictionary_NoxText_NoxText_retain(NoxDictionary_NoxText_NoxText dictionary);
/// Releases both lists.
void NoxDictionary_NoxText_NoxText_release(NoxDictionary_NoxText_NoxText dictionary);

#ifdef __cplusplus
}
#endif
