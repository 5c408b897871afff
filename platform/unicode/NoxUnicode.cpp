/*
 * Converts, compares and changes the case of UTF-16 text by calling ICU's C functions. Case
 * mapping and normalisation go through writeString, which retries with the exact size when its
 * first buffer is too small; the UTF-8 conversions measure first and then fill. Comparison is a
 * chain: a shortcut for ASCII, otherwise width folding, decomposition, case folding and a second
 * decomposition, after which plain code units are compared. The normalizers are singletons that
 * ICU owns and shares between calls. When ICU fails, a caller gets false, an empty string or text
 * with the failed step left out, depending on the function.
 */
#include "platform/unicode/NoxUnicode.hh"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace nox::unicode {
namespace {

// The icu() casts below reinterpret char16_t buffers as UChar buffers, which only works while both
// have the same size.
static_assert(sizeof(UChar) == sizeof(char16_t), "ICU code units are UTF-16");

const UChar *icu(std::u16string_view text) {
    return reinterpret_cast<const UChar *>(text.data());
}

UChar *icu(std::u16string &text) {
    return reinterpret_cast<UChar *>(text.data());
}

// ICU takes lengths as int32_t. The length has to be passed with every view, because a view need
// not end in a NUL.
int32_t icuLength(std::u16string_view text) {
    return static_cast<int32_t>(text.size());
}

/// Runs an ICU string function that writes into a buffer and reports the length it needs: first into a
/// buffer a little larger than the source, then, if that was too small, into one of the reported size.
/// `write(destination, capacity, error)` returns the full length of the result. An error gives `fallback`.
template <typename Write>
std::u16string writeString(size_t sourceLength, std::u16string_view fallback, Write write) {
    // Half as much again plus 16 units spares most texts the second call: 10 source units get a
    // buffer of 31.
    std::u16string result(sourceLength + sourceLength / 2 + 16, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = write(icu(result), static_cast<int32_t>(result.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        // After an overflow, length holds the full size needed. The error must be reset, because
        // ICU functions return at once when they are handed a failure code.
        result.assign(static_cast<size_t>(length), u'\0');
        error = U_ZERO_ERROR;
        // The buffer now fits exactly and has no room for a NUL. ICU reports that as a warning,
        // which U_FAILURE does not count as an error.
        length = write(icu(result), static_cast<int32_t>(result.size()), &error);
    }
    if (U_FAILURE(error)) return std::u16string(fallback);
    result.resize(static_cast<size_t>(length));
    return result;
}

// The instance belongs to ICU and must not be closed. It is null when the normalisation data can't
// be loaded, so callers check for that.
const UNormalizer2 *nfd() {
    UErrorCode error = U_ZERO_ERROR;
    return unorm2_getNFDInstance(&error);
}

const UNormalizer2 *nfkc() {
    UErrorCode error = U_ZERO_ERROR;
    return unorm2_getNFKCInstance(&error);
}

// Looks only at the type of the character's own decomposition, so other compatibility characters,
// such as ligatures, are not treated as width variants.
bool isWidthVariant(UChar32 c) {
    int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    return type == U_DT_WIDE || type == U_DT_NARROW;
}

bool isAscii(std::u16string_view text) {
    for (char16_t unit : text)
        if (unit >= 0x80) return false;
    return true;
}

/// Replaces full-width and half-width variants by the characters they are variants of (their
/// compatibility mapping, which for these is the ordinary form: U+FF21 gives A, U+FF76 gives U+30AB).
std::u16string foldWidth(std::u16string_view text) {
    std::u16string folded;
    folded.reserve(text.size());
    const UNormalizer2 *compatibility = nfkc();
    size_t i = 0;
    while (i < text.size()) {
        UChar32 c;
        size_t start = i;
        // Reads a whole surrogate pair as one character and advances i past it. A lone surrogate
        // comes back as itself and is copied unchanged below.
        U16_NEXT(text.data(), i, text.size(), c);
        if (compatibility && isWidthVariant(c)) {
            UChar mapping[8];
            UErrorCode error = U_ZERO_ERROR;
            // The raw mapping goes one step only. U+FFE3 gives U+00AF here, while the full
            // compatibility decomposition would go on to a space and U+0304.
            int32_t length = unorm2_getRawDecomposition(compatibility, c, mapping, 8, &error);
            if (U_SUCCESS(error) && length > 0) {
                folded.append(reinterpret_cast<const char16_t *>(mapping), static_cast<size_t>(length));
                continue;
            }
        }
        folded.append(text.substr(start, i - start));
    }
    return folded;
}

// Gives the canonical decomposition, or the text unchanged when the normalizer is missing or the
// check fails. The prefix that is already normalised is copied, and only the rest goes through
// ICU; the span ends where the two parts can be joined without reordering marks across the seam.
std::u16string decompose(std::u16string_view text) {
    const UNormalizer2 *normalizer = nfd();
    if (!normalizer) return std::u16string(text);
    UErrorCode error = U_ZERO_ERROR;
    // Most text is already decomposed; only the part from the first unnormalised character is redone.
    int32_t span = unorm2_spanQuickCheckYes(normalizer, icu(text), icuLength(text), &error);
    if (U_FAILURE(error)) return std::u16string(text);
    if (static_cast<size_t>(span) == text.size()) return std::u16string(text);
    std::u16string result(text.substr(0, static_cast<size_t>(span)));
    std::u16string_view rest = text.substr(static_cast<size_t>(span));
    result += writeString(rest.size(), rest, [&](UChar *destination, int32_t capacity, UErrorCode *e) {
        return unorm2_normalize(normalizer, icu(rest), icuLength(rest), destination, capacity, e);
    });
    return result;
}

std::u16string foldCase(std::u16string_view text) {
    return writeString(text.size(), text, [&](UChar *destination, int32_t capacity, UErrorCode *error) {
        return u_strFoldCase(destination, capacity, icu(text), icuLength(text), U_FOLD_CASE_DEFAULT, error);
    });
}

struct BreakIteratorClose {
    void operator()(UBreakIterator *iterator) const { ubrk_close(iterator); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorClose>;

/// A copy of `text` in which each character is replaced by its simple upper-case mapping where that has
/// the same number of code units, so positions in the copy are positions in the text.
std::u16string alignedUpperCopy(std::u16string_view text) {
    std::u16string upper(text);
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        UChar32 mapped = u_toupper(c);
        // Skips mappings that change the number of code units, since one of those would shift
        // every later position away from the source text.
        if (mapped != c && static_cast<size_t>(U16_LENGTH(mapped)) == i - start) {
            size_t at = start;
            UBool unused = false;
            U16_APPEND(upper.data(), at, upper.size(), mapped, unused);
            (void)unused;
        }
    }
    return upper;
}

}  // namespace

bool utf8ToUtf16(std::string_view utf8, std::u16string &utf16) {
    utf16.clear();
    if (utf8.empty()) return true;
    // ICU lengths are int32_t, so a longer input can't be described to it.
    if (utf8.size() > INT32_MAX) return false;
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    // The first call has no buffer and only measures. For text that isn't empty it normally ends
    // in U_BUFFER_OVERFLOW_ERROR, which is expected here; other failures mean ill-formed input.
    // The four bytes of U+1F600 measure as 2 units.
    u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &error);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return false;
    utf16.resize(static_cast<size_t>(length));
    error = U_ZERO_ERROR;
    u_strFromUTF8(icu(utf16), length, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &error);
    if (U_FAILURE(error)) {
        utf16.clear();
        return false;
    }
    return true;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string utf8;
    if (utf16.empty()) return utf8;
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    // Measures first, as in utf8ToUtf16, but substitutes instead of failing. Both calls must use
    // the same substitute, or the measured length would not match: an a followed by a lone
    // surrogate takes 1 + 3 = 4 bytes.
    u_strToUTF8WithSub(nullptr, 0, &length, icu(utf16), icuLength(utf16), 0xFFFD, nullptr, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return utf8;
    utf8.resize(static_cast<size_t>(length));
    error = U_ZERO_ERROR;
    u_strToUTF8WithSub(utf8.data(), length, &length, icu(utf16), icuLength(utf16), 0xFFFD, nullptr, &error);
    if (U_FAILURE(error)) utf8.clear();
    return utf8;
}

std::u16string codePointsToUtf16(const uint32_t *codePoints, size_t count, char16_t substitute) {
    std::u16string utf16;
    utf16.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = codePoints[i];
        if (c > 0x10FFFF || U_IS_SURROGATE(c)) {
            utf16 += substitute;
        } else if (c <= 0xFFFF) {
            utf16 += static_cast<char16_t>(c);
        } else {
            // Characters above U+FFFF take two units: U+1F600 becomes D83D DE00. The reserve above
            // counts one unit each, so such text may make the string grow.
            utf16 += static_cast<char16_t>(U16_LEAD(c));
            utf16 += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    return utf16;
}

std::vector<uint32_t> utf16ToCodePoints(std::u16string_view utf16, uint32_t substitute) {
    std::vector<uint32_t> codePoints;
    codePoints.reserve(utf16.size());
    size_t i = 0;
    while (i < utf16.size()) {
        UChar32 c;
        U16_NEXT(utf16.data(), i, utf16.size(), c);
        // U16_NEXT has already joined valid pairs, so a surrogate left in c is a lone one.
        codePoints.push_back(U_IS_SURROGATE(c) ? substitute : static_cast<uint32_t>(c));
    }
    return codePoints;
}

bool macRomanToUtf16(const char *macRoman, std::u16string &utf16) {
    utf16.clear();
    if (!macRoman) return false;
    UErrorCode error = U_ZERO_ERROR;
    UConverter *converter = ucnv_open("macintosh", &error);
    if (U_FAILURE(error) || !converter) return false;
    size_t byteCount = strlen(macRoman);
    // Every Mac OS Roman byte is one BMP character.
    utf16.assign(byteCount + 1, u'\0');
    // The extra unit leaves room for the NUL that ICU appends, and the resize below drops it
    // again: 3 bytes use a buffer of 4 units and give a length of 3.
    int32_t length = ucnv_toUChars(converter, icu(utf16), static_cast<int32_t>(utf16.size()), macRoman,
                                   static_cast<int32_t>(byteCount), &error);
    // Closed before the error is looked at, so that a failed conversion releases the converter
    // too.
    ucnv_close(converter);
    if (U_FAILURE(error)) {
        utf16.clear();
        return false;
    }
    utf16.resize(static_cast<size_t>(length));
    return true;
}

std::u16string comparisonForm(std::u16string_view text, bool widthInsensitive, bool caseInsensitive) {
    // ASCII has no decompositions or width variants, so only case matters. This shortcut must give
    // what the full path would, because compare may set an ASCII form against one made below.
    if (isAscii(text)) {
        std::u16string form(text);
        if (caseInsensitive)
            for (char16_t &unit : form)
                if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
        return form;
    }
    // The view refers to the temporary string from foldWidth, which lives until the end of this
    // statement; decompose returns its own copy before that.
    std::u16string form = decompose(widthInsensitive ? std::u16string_view(foldWidth(text)) : text);
    if (caseInsensitive) form = decompose(foldCase(form));
    return form;
}

// The order is by code unit, not by code point: characters above U+FFFF start with a unit in
// D800–DBFF and so sort before those from U+E000 to U+FFFF.
int compare(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
    std::u16string formA = comparisonForm(a, true, caseInsensitive);
    std::u16string formB = comparisonForm(b, true, caseInsensitive);
    // char16_t compares as an unsigned code unit.
    return formA.compare(formB);
}

bool isInertUnit(char16_t unit) {
    if (unit < 0xC0) return true;  // ASCII and the Latin-1 symbols below À decompose to nothing else.
    // Half of a pair says nothing about the whole character, so the answer is the cautious one, as
    // it is when the normalizer is missing.
    if (U16_IS_SURROGATE(unit)) return false;
    const UNormalizer2 *normalizer = nfd();
    if (!normalizer) return false;
    if (unorm2_getCombiningClass(normalizer, unit) != 0) return false;
    UChar decomposition[8];
    UErrorCode error = U_ZERO_ERROR;
    // A negative result means that the character has no decomposition; zero or more is the length
    // of one.
    if (unorm2_getDecomposition(normalizer, unit, decomposition, 8, &error) >= 0) return false;
    return !isWidthVariant(unit);
}

bool hasCanonicalBoundaryBefore(uint32_t codePoint) {
    const UNormalizer2 *normalizer = nfd();
    // Without a normalizer, decompose returns its input unchanged, so a text may be split
    // anywhere.
    return !normalizer || unorm2_hasBoundaryBefore(normalizer, static_cast<UChar32>(codePoint));
}

std::string userLocale() {
    const char *setting = nullptr;
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) {
            setting = value;
            break;
        }
    }
    if (!setting) return "";
    std::string locale(setting);
    // When neither character occurs, find_first_of gives npos and the whole setting is kept. The
    // cut comes before the test below, so C.UTF-8 also counts as C.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return "";
    return locale;
}

std::u16string toLower(std::u16string_view text, const std::string &locale) {
    return writeString(text.size(), text, [&](UChar *destination, int32_t capacity, UErrorCode *error) {
        return u_strToLower(destination, capacity, icu(text), icuLength(text), locale.c_str(), error);
    });
}

// The result may be longer than the text, as ß gives SS, so positions in one are not positions in
// the other.
std::u16string toUpper(std::u16string_view text, const std::string &locale) {
    return writeString(text.size(), text, [&](UChar *destination, int32_t capacity, UErrorCode *error) {
        return u_strToUpper(destination, capacity, icu(text), icuLength(text), locale.c_str(), error);
    });
}

std::u16string capitalizeWords(std::u16string_view text, const std::string &locale) {
    // With no break iterator of our own, ICU finds words with the locale's word break rules.
    return writeString(text.size(), text, [&](UChar *destination, int32_t capacity, UErrorCode *error) {
        return u_strToTitle(destination, capacity, icu(text), icuLength(text), nullptr, locale.c_str(),
                            error);
    });
}

// Lowers the text, finds sentence boundaries in an aligned upper-case copy, and applies them to
// the lowered text. From "HELLO. BYE" come "hello. bye" and the boundaries 0, 7 and 10, and the
// pieces join to "Hello. Bye". If a break iterator can't be opened, the lowered text is returned
// as it is.
std::u16string capitalizeSentences(std::u16string_view text, const std::string &locale) {
    std::u16string lowered = toLower(text, locale);
    if (lowered.empty()) return lowered;
    std::u16string upper = alignedUpperCopy(lowered);

    UErrorCode error = U_ZERO_ERROR;
    // The iterator refers to the characters of upper without copying them, so upper must stay
    // alive and unchanged while the sentences are walked.
    BreakIterator sentences(ubrk_open(UBRK_SENTENCE, locale.c_str(), icu(upper), icuLength(upper), &error));
    if (U_FAILURE(error) || !sentences) return lowered;
    // Title-cases one character at a time; the word iterator is made once and reused.
    BreakIterator words(ubrk_open(UBRK_WORD, locale.c_str(), nullptr, 0, &error));
    if (U_FAILURE(error) || !words) return lowered;

    std::u16string result;
    result.reserve(lowered.size());
    int32_t start = ubrk_first(sentences.get());
    for (int32_t end = ubrk_next(sentences.get()); end != UBRK_DONE;
         start = end, end = ubrk_next(sentences.get())) {
        if (end <= start) continue;
        size_t first = static_cast<size_t>(start);
        size_t afterFirst = first;
        UChar32 c;
        // Takes the whole first character, so that a surrogate pair isn't split. The bound is the
        // end of the sentence.
        U16_NEXT(lowered.data(), afterFirst, static_cast<size_t>(end), c);
        (void)c;
        std::u16string_view character = std::u16string_view(lowered).substr(first, afterFirst - first);
        result += writeString(character.size(), character,
                              [&](UChar *destination, int32_t capacity, UErrorCode *e) {
                                  // Title case may differ from upper case, as U+01C6 gives U+01C5,
                                  // and it follows the locale: i gives İ in Turkish.
                                  return u_strToTitle(destination, capacity, icu(character),
                                                      icuLength(character), words.get(), locale.c_str(), e);
                              });
        result.append(lowered, afterFirst, static_cast<size_t>(end) - afterFirst);
    }
    return result;
}

}  // namespace nox::unicode
