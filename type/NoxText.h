#pragma once

// NoxText: a Unicode text, the program's string type. A heap value: a pointer to a NUL-terminated UTF-8
// byte string registered with the reference counter (deallocator `free`). The bytes never change after
// creation; every operation that changes a text returns a new one, with a reference count of zero.
//
// A null pointer is a valid text, distinct from the empty text in some operations (its JSON is null, its
// string form "null"); the summary, NoxText_isEmpty and NoxText_isPopulated treat both alike.
//
// Lengths and positions count UTF-16 code units: a character outside the Basic Multilingual Plane counts
// 2, and a substring can cut it in half (the lone half becomes U+FFFD). Positions are 1-based.
// NoxText_byteCount is the only operation that counts bytes.
//
// Equality and ordering treat canonically equivalent sequences (a precomposed letter and the letter
// followed by a combining accent) and full-width and half-width forms as the same; after that, texts are
// ordered by their UTF-16 code units, not by any language's collation.
//
// All operations are safe to call from any thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "type/NoxInteger.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef const char *NoxText;
NOX_LIST_TYPEDEF(NoxText)

/// Which case change NoxText_changeCase makes: 0 lower case, 1 upper case, 2 first letter of each word
/// upper, 3 first letter of each sentence upper. (The text case module repeats this typedef.)
typedef int32_t NoxTextCase;

/// Where NoxText_truncateWithEllipsis cuts a text that is too long.
typedef int32_t NoxTextTruncation;
enum {
    NoxTextTruncation_Beginning = 0,  ///< keeps the end: "…" followed by the last units
    NoxTextTruncation_End = 1,        ///< keeps the beginning: the first units followed by "…"
};

/// The kinds of NoxText_compare.
enum {
    NoxTextComparison_Equals = 0,
    NoxTextComparison_Contains = 1,
    NoxTextComparison_BeginsWith = 2,
    NoxTextComparison_EndsWith = 3,
    NoxTextComparison_MatchesWildcard = 4,
    NoxTextComparison_MatchesRegularExpression = 5,
};

/// How NoxText_compare compares: a kind (one of the NoxTextComparison_ values) and whether case matters.
typedef struct {
    int32_t type;
    bool isCaseSensitive;
} NoxTextComparison;

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxText__moduleDetails;

// ---- Type module operations

/// A JSON string gives a new text with its contents; every other JSON object, and null, give a null text.
NoxText NoxText_makeFromJson(struct json_object *json);
/// A JSON string, or a null JSON object for a null text. The caller owns the object.
struct json_object *NoxText_getJson(NoxText text);
/// "<code>…</code>" around the text cut to 1024 units (with an ellipsis), "&" and "<" escaped;
/// "<code>&#0;</code>" for a null or empty text. The caller frees it.
char *NoxText_getSummary(NoxText text);
NoxText NoxText_makeFromString(const char *string);
/// The text as a quoted and escaped JSON string literal; "null" for a null text. The caller frees it.
char *NoxText_getString(NoxText text);
void NoxText_retain(NoxText text);
void NoxText_release(NoxText text);
/// The same pointer (two nulls included) is equal; a null and a present text, or a text that is not valid
/// UTF-8, differ; otherwise equal when the texts are the same up to canonical equivalence and width.
bool NoxText_areEqual(NoxText a, NoxText b);
/// Present texts sort before null; a text that is not valid UTF-8 is never less; otherwise by the code
/// units of the texts compared up to canonical equivalence and width.
bool NoxText_isLessThan(NoxText a, NoxText b);

// ---- Construction

/// A registered copy of a NUL-terminated string; null gives the empty text.
NoxText NoxText_make(const char *string);
/// A copy of at most `maxLength` bytes, stopping after the first NUL, always terminated; a null source or
/// a maximum of 0 gives the empty text.
NoxText NoxText_makeWithMaxLength(const void *data, size_t maxLength);
/// Null when `size` is 0 or `data` is null, or when the bytes up to the first NUL or `size` break UTF-8
/// (a character cut off by the end is allowed); otherwise NoxText_makeWithMaxLength(data, size).
NoxText NoxText_makeFromData(const unsigned char *data, unsigned long size);
/// The UTF-8 form of UTF-16 text (the platform string form); null for null units. A lone surrogate
/// becomes U+FFFD.
NoxText NoxText_makeFromUtf16(const uint16_t *units, size_t count);
/// Text from code points given as little-endian 32-bit values; values that are not Unicode characters
/// become "?"; no values give the empty text.
NoxText NoxText_makeFromUtf32(const uint32_t *codePoints, size_t count);
/// Text from a NUL-terminated string in the Mac OS Roman encoding; null for null input or when the
/// conversion fails.
NoxText NoxText_makeFromMacRoman(const char *string);
/// printf into exactly as much new `malloc` memory as the result needs. Not a registered text: the caller
/// frees it with `free`. Null if the format cannot be applied.
char *NoxText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Queries

/// The number of UTF-16 code units; 0 for null and for bytes that are not valid UTF-8.
size_t NoxText_length(NoxText text);
/// The number of bytes (strlen); 0 for null.
size_t NoxText_byteCount(NoxText text);
/// True for null and for the empty text.
bool NoxText_isEmpty(NoxText text);
/// The opposite of NoxText_isEmpty.
bool NoxText_isPopulated(NoxText text);
/// A new array (the caller frees it) of the text's code points in the machine's byte order, with its
/// size in `count`. Halves of cut characters become "?". Null with a count of 0 for null, empty and
/// invalid text.
uint32_t *NoxText_getUtf32Values(NoxText text, size_t *count);

// ---- Editing: each returns a new text unless stated

/// The `length` units from position `start`. A start at or below 0 shifts the window (units before
/// position 1 count against the length); a window past the end is cut. Null text, a start beyond the
/// length, a negative length and invalid text give the empty text.
NoxText NoxText_substring(NoxText text, int64_t start, int64_t length);
/// The non-null, valid entries one after the other; a count of 0 gives null.
NoxText NoxText_append(NoxText *texts, size_t count);
/// The elements joined with the separator (a null separator counts as empty); an empty or null list gives
/// null. With `includeEmpty`, every element is followed by the separator except the last; without, the
/// empty elements are skipped, and a list without populated elements gives null.
NoxText NoxText_appendWithSeparator(NoxList_NoxText texts, NoxText separator, bool includeEmpty);
/// A null text gives the empty text; a text of at most `maxLength` units is returned itself (the same
/// pointer); otherwise the first `maxLength` units and "…" (NoxTextTruncation_End) or "…" and the last
/// `maxLength` units (NoxTextTruncation_Beginning).
NoxText NoxText_truncateWithEllipsis(NoxText text, size_t maxLength, NoxTextTruncation where);
/// Every occurrence of `find`, left to right and not overlapping, replaced by `replacement` (null removes
/// them). Occurrences match up to canonical equivalence and cover whole characters. A null text, a null
/// find text, or text, find or replacement that is not valid UTF-8 gives `text` itself.
NoxText NoxText_replace(NoxText text, NoxText find, NoxText replacement);
/// `insert` before position `position`: at or below 1 it prepends, beyond the length it appends. A null
/// insert gives `text` itself, a null text gives `insert` itself.
NoxText NoxText_insert(NoxText text, int64_t position, NoxText insert);
/// The text without `count` units from `start` (a start at or below 0 shifts the window, as for
/// NoxText_substring). A start beyond the length or a count ≤ 0 gives a copy (the empty text for null).
NoxText NoxText_removeAt(NoxText text, int64_t start, int64_t count);
/// Without leading and trailing ASCII white space (space, tab, line feed, vertical tab, form feed,
/// carriage return). Null gives null.
NoxText NoxText_trim(NoxText text);
/// The text in lower case (0), upper case (1), with the first letter of each word upper (2) or with the
/// first letter of each sentence upper (3), by the rules of the user's locale; other values give an
/// unchanged copy. Null gives null.
NoxText NoxText_changeCase(NoxText text, NoxTextCase textCase);
/// The parts of the text between occurrences of `separator` (matched as by NoxText_findFirstOccurrence),
/// as a new array of new texts; the caller frees the array and owns the texts (count zero). Without
/// `includeEmpty`, empty parts are left out. An empty separator splits into single units. The empty text
/// gives no parts (a null array and a count of 0). A null or invalid text or separator gives a null
/// array and leaves `count` as it was.
NoxText *NoxText_split(NoxText text, NoxText separator, bool includeEmpty, size_t *count);

// ---- Searching and comparing

/// The first position at or after `start` (positions below 1 count as 1) where the next pattern-length
/// units equal the pattern by NoxText_areEqual; 0 if none. A null or empty pattern gives 1; a null text
/// or a pattern longer than the text gives 0.
size_t NoxText_findFirstOccurrence(NoxText text, NoxText pattern, size_t start);
/// The last position where the pattern matches, or 0; a null or empty pattern gives length + 1.
size_t NoxText_findLastOccurrence(NoxText text, NoxText pattern);
/// A new list of every matching position in increasing order, overlapping matches included; null for a
/// null or empty text or pattern and for a pattern longer than the text.
NoxList_NoxInteger NoxText_findOccurrences(NoxText text, NoxText pattern);
/// Compares the text with the pattern by the comparison's kind: equals, contains, begins with, ends
/// with, matches the shell wildcard pattern (the whole text), or matches the POSIX extended regular
/// expression (anywhere). Unless case-sensitive, both are lowered first. Other kinds give false.
bool NoxText_compare(NoxText text, NoxTextComparison comparison, NoxText pattern);
/// As NoxText_isLessThan, ignoring case.
bool NoxText_isLessThanCaseInsensitive(NoxText a, NoxText b);
/// Each text read as a real (NoxReal_makeFromString; null counts as 0): whether the first is less.
bool NoxText_isLessThanNumeric(NoxText a, NoxText b);

#ifdef __cplusplus
}
#endif
