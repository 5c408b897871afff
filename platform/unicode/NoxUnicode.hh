#pragma once

// The Unicode services the text type works on, over ICU. Text arrives here as UTF-16 (std::u16string),
// the unit in which the text type counts lengths and positions; nothing of ICU shows through this header.
//
// All functions are safe to call from any thread and keep no state of their own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nox::unicode {

// ---- Conversions

/// Converts well-formed UTF-8 to UTF-16. Ill-formed input (stray continuation bytes, overlong forms, encoded
/// surrogates, values above U+10FFFF, a sequence cut off at the end) gives false and leaves `utf16` empty.
bool utf8ToUtf16(std::string_view utf8, std::u16string &utf16);
/// Converts UTF-16 to UTF-8. A lone surrogate (half of a character cut by a substring) becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

/// UTF-16 from code points; a code point that is not a Unicode scalar value (a surrogate, or above
/// U+10FFFF) becomes `substitute`.
std::u16string codePointsToUtf16(const uint32_t *codePoints, size_t count, char16_t substitute);
/// The code points of UTF-16 text; a lone surrogate becomes `substitute`.
std::vector<uint32_t> utf16ToCodePoints(std::u16string_view utf16, uint32_t substitute);

/// Converts a NUL-terminated string in the Mac OS Roman encoding to UTF-16. False when the converter is
/// not available.
bool macRomanToUtf16(const char *macRoman, std::u16string &utf16);

// ---- Comparison

/// The form in which texts are compared: the canonical decomposition (NFD), so that canonically
/// equivalent sequences become identical; with `widthInsensitive`, full-width and half-width variants
/// are first replaced by their ordinary forms; with `caseInsensitive`, the text is also case-folded
/// (and decomposed again, since folding may produce composed characters).
std::u16string comparisonForm(std::u16string_view text, bool widthInsensitive, bool caseInsensitive);

/// Orders two texts by the UTF-16 code units of their comparison forms (width-insensitive, and
/// case-insensitive when asked): negative, zero or positive.
int compare(std::u16string_view a, std::u16string_view b, bool caseInsensitive);

/// True when the code unit is a character that comparisonForm (width-insensitive, case-sensitive) leaves
/// as it is whatever its neighbours: it has no decomposition, no width variant and a combining class of
/// 0. A run of such units compares literally, which lets searches skip normalising it.
bool isInertUnit(char16_t unit);

/// True when the canonical decomposition of a text can be split before `codePoint`: the decomposition of
/// the text is then the decomposition of the part before followed by that of the part from it on.
bool hasCanonicalBoundaryBefore(uint32_t codePoint);

// ---- Case

/// The locale the user chose for character handling, as an ICU locale identifier: the first of the
/// environment variables LC_ALL, LC_CTYPE and LANG that is set and not empty, with its encoding and
/// modifier removed ("tr_TR.UTF-8" gives "tr_TR"); "C", "POSIX" and no setting give the root locale "".
std::string userLocale();

/// Full lower-case mapping by the rules of `locale`.
std::u16string toLower(std::u16string_view text, const std::string &locale);
/// Full upper-case mapping by the rules of `locale`.
std::u16string toUpper(std::u16string_view text, const std::string &locale);
/// Capitalisation: the first letter of each word (word break rules) in title case, the rest in lower case.
std::u16string capitalizeWords(std::u16string_view text, const std::string &locale);
/// Sentence case: the whole text in lower case, then the first character of each sentence in title case.
/// Sentence boundaries are found by the sentence break rules on an upper-cased copy of the lowered text
/// (a lower-case letter after a full stop would otherwise continue the sentence).
std::u16string capitalizeSentences(std::u16string_view text, const std::string &locale);

}  // namespace nox::unicode
