/*
 * Builds, measures, edits, searches and compares immutable-style UTF-8 strings whose positions are
 * counted from 1 in UTF-16 code units. An operation typically wraps its arguments in Units, which
 * validates and measures them, works on 0-based offsets inside, and passes the resulting bytes to
 * makeText, which allocates and registers the new text. Pure ASCII takes byte-level shortcuts
 * throughout, while other text goes through UTF-16 and the normalising helpers in nox::unicode.
 * Searching and splitting share Matcher and findFrom, and NoxText_compare is built on the public
 * operations. Some editing calls return their argument itself instead of a new text, so a caller
 * that drops results has to compare pointers first, as NoxText_getSummary does.
 */
#include "type/NoxText.h"

#include <endian.h>
#include <fnmatch.h>
#include <json-c/json.h>
#include <locale.h>
#include <regex.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "platform/unicode/NoxUnicode.hh"
#include "type/NoxReal.h"
#include "type/NoxTypeConvention.hh"
#include "type/NoxUtf8.hh"
#include "type/list/NoxList_NoxInteger.h"
#include "type/list/NoxList_NoxText.h"

namespace {

/// The source name under which texts are registered and messages logged.
constexpr const char *sourceFile = "type/NoxText";

// One UTF-16 unit but three UTF-8 bytes, so it adds 1 to a text's length and 3 to its byte count.
constexpr const char *ellipsis = "\u2026";

/// A new registered text holding `byteCount` bytes from `bytes` and a terminating NUL.
NoxText makeText(const char *bytes, size_t byteCount) {
    // The block has to come from malloc because free is what gets registered for it below. The
    // extra byte holds the NUL that strlen and the C interfaces rely on.
    char *text = static_cast<char *>(malloc(byteCount + 1));
    if (!text) return nullptr;
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (byteCount) memcpy(text, bytes, byteCount);
    text[byteCount] = '\0';
    NoxRegisterF(text, free, sourceFile, __LINE__, __func__, "text");
    return text;
}

NoxText makeText(std::string_view bytes) {
    return makeText(bytes.data(), bytes.size());
}

NoxText makeText(std::u16string_view units) {
    return makeText(nox::unicode::utf16ToUtf8(units));
}

/// Holds a text that an operation made for its own use and drops it, unless somebody else retained it
/// meanwhile, with the retain-then-release idiom.
class Temporary {
public:
    // Retaining first gives the release in the destructor something to balance. Wrap only texts
    // made by the operation itself: a caller's text that nobody has retained would be dropped
    // along with the temporary.
    explicit Temporary(NoxText text) : text_(text) { NoxRetain(text_); }
    ~Temporary() { NoxRelease(text_); }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    NoxText get() const { return text_; }

private:
    NoxText text_;
};

/// A text measured in UTF-16 code units. `valid` is false for null and for bytes that are not complete,
/// well-formed UTF-8. Slices are cut from the UTF-8 bytes directly; the UTF-16 form is made only when an
/// operation asks for it.
class Units {
public:
    // Keeps the pointer and copies nothing, so the text must outlive this object. For null,
    // bytes() is an empty view, which lets NoxText_replace treat a missing replacement as an empty
    // one. Check valid() before relying on the length or cutting slices.
    explicit Units(NoxText text) {
        if (!text) return;
        bytes_ = text;
        byteCount_ = strlen(text);
        if (!nox::utf8::measure(text, byteCount_, length_)) return;
        valid_ = true;
        // Units and bytes are equal in number only for pure ASCII, since every longer UTF-8
        // sequence has fewer units than bytes: é is 2 bytes and 1 unit, an emoji outside the basic
        // plane 4 bytes and 2 units.
        ascii_ = length_ == byteCount_;
    }

    bool valid() const { return valid_; }
    bool ascii() const { return ascii_; }
    size_t length() const { return length_; }
    std::string_view bytes() const { return std::string_view(bytes_, byteCount_); }

    /// The UTF-16 form of a valid text.
    std::u16string utf16() const {
        // An ASCII byte has the same value as its UTF-16 unit, so widening byte by byte is a
        // complete conversion.
        if (ascii_) return std::u16string(bytes().begin(), bytes().end());
        std::u16string units;
        nox::unicode::utf8ToUtf16(bytes(), units);
        return units;
    }

    /// The UTF-8 form of `count` units from the 0-based unit `from` (both within the text), appended.
    void appendSlice(size_t from, size_t count, std::string &out) const {
        // In ASCII a unit offset is also a byte offset; otherwise the units have to be located
        // within the UTF-8 sequences.
        if (ascii_)
            out.append(bytes().substr(from, count));
        else
            nox::utf8::appendUnits(bytes(), from, count, out);
    }

    std::string sliceBytes(size_t from, size_t count) const {
        std::string slice;
        appendSlice(from, count, slice);
        return slice;
    }

    /// A new text of `count` units from the 0-based unit `from`.
    NoxText slice(size_t from, size_t count) const {
        if (ascii_) return makeText(bytes().substr(from, count));
        return makeText(sliceBytes(from, count));
    }

private:
    const char *bytes_ = "";
    size_t byteCount_ = 0;
    size_t length_ = 0;
    bool valid_ = false;
    bool ascii_ = false;
};

// A fixed set that ignores the locale. Bytes of multi-byte UTF-8 sequences are 0x80 or higher and
// cannot match, which lets NoxText_trim work on bytes without cutting into a character.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Orders two valid texts by their comparison forms: negative, zero or positive.
int compareValid(const Units &a, const Units &b, bool caseInsensitive) {
    if (a.ascii() && b.ascii()) {
        std::string_view x = a.bytes(), y = b.bytes();
        if (!caseInsensitive) return x.compare(y);
        // Compares the shared length first; if that part is equal, the shorter text comes first,
        // so "ab" precedes "ABC" when case is ignored.
        size_t common = std::min(x.size(), y.size());
        for (size_t i = 0; i < common; ++i) {
            char p = asciiLower(x[i]), q = asciiLower(y[i]);
            if (p != q) return static_cast<unsigned char>(p) < static_cast<unsigned char>(q) ? -1 : 1;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    return nox::unicode::compare(a.utf16(), b.utf16(), caseInsensitive);
}

// Null sorts after every non-null text, and two nulls are not less than each other. If either text
// is invalid UTF-8 the answer is false in both directions.
bool isLessThan(NoxText a, NoxText b, bool caseInsensitive) {
    if (!a || !b) return a && !b;
    Units x(a), y(b);
    if (!x.valid() || !y.valid()) return false;
    return compareValid(x, y, caseInsensitive) < 0;
}

/// Tests whether a pattern equals, by NoxText_areEqual, the pattern-length units of a text at a position.
/// Both must be valid. Runs of characters that normalisation leaves alone are compared as they are; only
/// windows that hold other characters are normalised.
class Matcher {
public:
    // Holds references to both Units, which must outlive the matcher. With two ASCII texts it
    // prepares nothing, because matchesAt can then compare bytes. Otherwise it converts both texts
    // and normalises the pattern once, so that a search does not repeat that work at each
    // position.
    Matcher(const Units &text, const Units &pattern) : text_(text), pattern_(pattern) {
        literal_ = text.ascii() && pattern.ascii();
        if (literal_) return;
        textUnits_ = text.utf16();
        patternUnits_ = pattern.utf16();
        patternInert_ = true;
        for (char16_t unit : patternUnits_) patternInert_ = patternInert_ && nox::unicode::isInertUnit(unit);
        patternForm_ = nox::unicode::comparisonForm(patternUnits_, true, false);
        // Running totals let matchesAt tell in constant time whether a window is inert. For units
        // that are inert, non-inert, inert the totals are 0, 0, 1, 1: the window of one unit at 0
        // has equal totals at both ends (0 and 0), while the window of two units there has 0 and 1
        // and so needs normalising.
        activeBefore_.assign(textUnits_.size() + 1, 0);
        for (size_t i = 0; i < textUnits_.size(); ++i)
            activeBefore_[i + 1] = activeBefore_[i] + (nox::unicode::isInertUnit(textUnits_[i]) ? 0 : 1);
    }

    size_t patternLength() const { return pattern_.length(); }

    /// Whether the pattern matches at the 0-based unit `at` (which leaves room for the pattern).
    bool matchesAt(size_t at) const {
        // The tests run from cheap to costly. The window has as many units as the pattern, so an
        // equivalent spelling that takes a different number of units is not found here;
        // replaceCanonical works differently and does find those.
        size_t count = pattern_.length();
        if (literal_) return text_.bytes().compare(at, count, pattern_.bytes()) == 0;
        std::u16string_view window = std::u16string_view(textUnits_).substr(at, count);
        if (window == patternUnits_) return true;
        bool windowInert = activeBefore_[at + count] == activeBefore_[at];
        // Normalisation changes neither side in this case, so the unequal units just seen are
        // already the final answer.
        if (windowInert && patternInert_) return false;
        return nox::unicode::comparisonForm(window, true, false) == patternForm_;
    }

private:
    const Units &text_;
    const Units &pattern_;
    bool literal_ = false;
    std::u16string textUnits_;
    std::u16string patternUnits_;
    bool patternInert_ = false;
    std::u16string patternForm_;
    std::vector<size_t> activeBefore_;  // the number of non-inert units before each position
};

/// The 0-based unit of the first match at or after the 0-based unit `from`, or npos.
size_t findFrom(const Units &text, const Matcher &matcher, size_t from) {
    // The early return covers a pattern longer than the text. A start beyond the last possible
    // position simply runs no iteration and yields npos, so callers may pass an offset at or past
    // the end.
    size_t count = matcher.patternLength();
    if (count > text.length()) return std::string::npos;
    for (size_t at = from; at + count <= text.length(); ++at)
        if (matcher.matchesAt(at)) return at;
    return std::string::npos;
}

/// The concatenation of the non-null, valid texts.
NoxText appendValid(const NoxText *texts, size_t count) {
    // Null and invalid entries are skipped without a trace, and if nothing is left the result is
    // an empty text, not null.
    std::string joined;
    for (size_t i = 0; i < count; ++i)
        if (texts[i] && nox::utf8::isValid(texts[i])) joined += texts[i];
    return makeText(joined);
}

/// A new text made of the bytes of `a` and `b` one after the other.
NoxText concatenate(std::string_view a, std::string_view b) {
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b);
    return makeText(joined);
}

/// Every occurrence of a non-empty `find` in `text`, not overlapping, replaced: occurrences match up to
/// canonical equivalence and begin and end where the text's decomposition may be split, so that they
/// cover whole characters (e does not match inside é).
std::u16string replaceCanonical(const std::u16string &text, const std::u16string &find,
                                const std::u16string &replacement) {
    // The text's decomposition piece by piece, remembering where each piece starts in both forms.
    std::u16string decomposed;
    // For "aé" with é as one unit, the decomposition is a, e, accent and the entries are 0, 1, −1,
    // 2. The −1 marks a place inside a piece, where no match may begin or end.
    std::vector<ptrdiff_t> textAt;  // for each unit of `decomposed` (and its end): the text unit, or −1
    size_t pieceStart = 0;
    // Decomposes the text from pieceStart up to `end` as one piece. The piece's first unit is
    // mapped to its place in the text and the rest to −1, which keeps textAt in step with
    // `decomposed`.
    auto flush = [&](size_t end) {
        if (end == pieceStart) return;
        std::u16string piece = nox::unicode::comparisonForm(
            std::u16string_view(text).substr(pieceStart, end - pieceStart), false, false);
        textAt.push_back(static_cast<ptrdiff_t>(pieceStart));
        textAt.insert(textAt.end(), piece.size() - 1, -1);
        decomposed += piece;
        pieceStart = end;
    };
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        uint32_t c = text[i++];
        // Joins a surrogate pair into one code point so that the boundary test sees the whole
        // character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired
        // surrogate is tested as it stands.
        if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
        // A combining mark has no boundary before it, so it stays in the piece of its base
        // character: e followed by U+0301 is decomposed together.
        if (start > 0 && nox::unicode::hasCanonicalBoundaryBefore(c)) flush(start);
    }
    flush(text.size());
    // The entry for the end makes textAt one longer than `decomposed`, so a match that reaches the
    // end can still look up where it stops.
    textAt.push_back(static_cast<ptrdiff_t>(text.size()));

    std::u16string target = nox::unicode::comparisonForm(find, false, false);
    std::u16string result;
    size_t copiedTo = 0;  // text units already copied to the result
    size_t searchFrom = 0;
    for (;;) {
        size_t found = decomposed.find(target, searchFrom);
        if (found == std::u16string::npos) break;
        ptrdiff_t begin = textAt[found], end = textAt[found + target.size()];
        // Searching for e in é finds it at 0, but the entry after it is −1, so the match would
        // split the character. The search moves on by one unit, since a proper match may start
        // inside the rejected one.
        if (begin < 0 || end < 0) {
            searchFrom = found + 1;
            continue;
        }
        // Text between matches is copied from the original, not from its decomposition, so the
        // parts that are not replaced keep their spelling.
        result.append(text, copiedTo, static_cast<size_t>(begin) - copiedTo);
        result += replacement;
        copiedTo = static_cast<size_t>(end);
        // Continuing after the match keeps replacements from overlapping. It moves forward only
        // because `target` is not empty; NoxText_replace returns before this point for an empty
        // search text.
        searchFrom = found + target.size();
    }
    result.append(text, copiedTo, std::u16string::npos);
    return result;
}

/// A UTF-8 locale for wildcard matching (en_US.UTF-8, or C.UTF-8 where that is not installed), made once
/// and shared by every thread; null if neither exists.
locale_t utf8Locale() {
    // Initialisation of a function-local static runs once even when several threads arrive
    // together. The locale is kept for the life of the process, because threads may be using it at
    // any time.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr);
        return made ? made : newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    }();
    return locale;
}

/// Switches the calling thread to the UTF-8 locale, so that wildcards match characters rather than bytes,
/// and back to the locale it had when it goes.
class Utf8ThreadLocale {
public:
    // uselocale affects the calling thread alone and returns the locale that was in force. If no
    // UTF-8 locale exists, previous_ stays null, and neither the constructor nor the destructor
    // changes anything.
    Utf8ThreadLocale() {
        if (locale_t locale = utf8Locale()) previous_ = uselocale(locale);
    }
    ~Utf8ThreadLocale() {
        if (previous_) uselocale(previous_);
    }
    Utf8ThreadLocale(const Utf8ThreadLocale &) = delete;
    Utf8ThreadLocale &operator=(const Utf8ThreadLocale &) = delete;

private:
    locale_t previous_ = nullptr;
};

// The pattern must not be null; NoxText_compare deals with empty and null patterns beforehand.
// Without flags, fnmatch has to match the whole text and gives slashes and leading dots no special
// treatment, so "*" also matches "a/b".
bool matchesWildcard(NoxText text, NoxText pattern) {
    Utf8ThreadLocale utf8;
    return fnmatch(pattern, text ? text : "", 0) == 0;
}

bool matchesRegularExpression(NoxText text, NoxText pattern) {
    regex_t expression;
    // REG_NOSUB asks for a yes or no answer, which is why regexec gets no match array. The
    // expression may match anywhere unless it is anchored: "b+" matches "abc", "^b+" does not.
    int error = regcomp(&expression, pattern, REG_EXTENDED | REG_NOSUB);
    if (error != 0) {
        char message[256];
        regerror(error, &expression, message, sizeof message);
        NOX_LOG(NoxLogInfo, "Error compiling regular expression: %s", message);
        return false;
    }
    error = regexec(&expression, text ? text : "", 0, nullptr, 0);
    bool matches = error == 0;
    // Not matching is an ordinary result; only other failures, such as running out of memory, are
    // logged. Both count as no match.
    if (error != 0 && error != REG_NOMATCH) {
        char message[256];
        regerror(error, &expression, message, sizeof message);
        NOX_LOG(NoxLogInfo, "Error executing regular expression: %s", message);
    }
    regfree(&expression);
    return matches;
}

/// Saturates a 128-bit intermediate to the 64-bit range.
int64_t clamp64(__int128 value) {
    if (value > INT64_MAX) return INT64_MAX;
    if (value < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(value);
}

}  // namespace

extern "C" {

// The adjacent raw literals join into one JSON object, so the commas between members have to stay
// inside the pieces.
const char *NoxText__moduleDetails =
    R"({"title":"Text","description":"A Unicode (UTF-8) text string.","keywords":["char *","character"],)"
    R"("version":"1.0.0","dependencies":["Carbon.framework","NoxInteger","NoxReal","NoxTextCase",)"
    R"("NoxList_NoxInteger","NoxList_NoxText"]})";

// ---- Type module operations

NoxText NoxText_makeFromJson(json_object *json) {
    // Other JSON types, numbers included, give null instead of being converted. The string belongs
    // to the JSON object, and NoxText_make copies it up to its first NUL.
    if (!json || json_object_get_type(json) != json_type_string) return nullptr;
    return NoxText_make(json_object_get_string(json));
}

json_object *NoxText_getJson(NoxText text) {
    // json-c represents JSON null by a null pointer, so a null text turns into JSON null.
    return text ? json_object_new_string(text) : nullptr;
}

char *NoxText_getSummary(NoxText text) {
    if (NoxText_isEmpty(text)) return strdup("<code>&#0;</code>");
    // Cutting comes before escaping, so that the limit counts characters of the text and cannot
    // split an entity such as "&amp;".
    NoxText truncated = NoxText_truncateWithEllipsis(text, 1024, NoxTextTruncation_End);
    std::string escaped;
    for (const char *p = truncated; *p; ++p) {
        if (*p == '&')
            escaped += "&amp;";
        else if (*p == '<')
            escaped += "&lt;";
        else
            escaped += *p;
    }
    // A text within the limit comes back from the truncation as the same pointer and still belongs
    // to the caller, so only a newly made one is dropped.
    if (truncated != text) Temporary drop(truncated);
    return NoxText_format("<code>%s</code>", escaped.c_str());
}

NoxText NoxText_makeFromString(const char *string) {
    return nox::makeFromString(string, NoxText_makeFromJson);
}

char *NoxText_getString(NoxText text) {
    return nox::printJson(NoxText_getJson(text));
}

void NoxText_retain(NoxText text) {
    NoxRetain(text);
}

void NoxText_release(NoxText text) {
    NoxRelease(text);
}

// Identical pointers are equal whatever they hold, two nulls and one invalid text included;
// distinct texts must both be valid. Equal bytes settle the common case, and two ASCII texts with
// different bytes cannot be canonically equivalent, so only the remaining pairs pay for the
// Unicode comparison.
bool NoxText_areEqual(NoxText a, NoxText b) {
    if (a == b) return true;
    if (!a || !b) return false;
    Units x(a), y(b);
    if (!x.valid() || !y.valid()) return false;
    if (x.bytes() == y.bytes()) return true;
    if (x.ascii() && y.ascii()) return false;
    return compareValid(x, y, false) == 0;
}

bool NoxText_isLessThan(NoxText a, NoxText b) {
    return isLessThan(a, b, false);
}

// ---- Construction

NoxText NoxText_make(const char *string) {
    // Null gives an empty text, unlike most of the other constructors, which return null.
    return string ? makeText(string, strlen(string)) : makeText("", 0);
}

NoxText NoxText_makeWithMaxLength(const void *data, size_t maxLength) {
    if (!data || maxLength == 0) return makeText("", 0);
    const char *bytes = static_cast<const char *>(data);
    // maxLength counts bytes, and copying stops earlier at a NUL. The data needs no terminator, as
    // strnlen does not read past the limit.
    return makeText(bytes, strnlen(bytes, maxLength));
}

NoxText NoxText_makeFromData(const unsigned char *data, unsigned long size) {
    // Empty data and data that fails the check give null, not an empty text. What passes is still
    // cut at its first NUL byte by the call below.
    if (!data || size == 0) return nullptr;
    if (!nox::utf8::isValidPrefix(data, size)) return nullptr;
    return NoxText_makeWithMaxLength(data, size);
}

NoxText NoxText_makeFromUtf16(const uint16_t *units, size_t count) {
    if (!units) return nullptr;
    return makeText(std::u16string_view(reinterpret_cast<const char16_t *>(units), count));
}

NoxText NoxText_makeFromUtf32(const uint32_t *codePoints, size_t count) {
    if (!codePoints || count == 0) return makeText("", 0);
    std::vector<uint32_t> native(count);
    // The input is little-endian whatever the host, so the bytes 41 00 00 00 mean U+0041
    // everywhere. The swapped values go into a copy, leaving the caller's array as it was.
    for (size_t i = 0; i < count; ++i) native[i] = le32toh(codePoints[i]);
    return makeText(nox::unicode::codePointsToUtf16(native.data(), count, u'?'));
}

NoxText NoxText_makeFromMacRoman(const char *string) {
    std::u16string units;
    if (!string || !nox::unicode::macRomanToUtf16(string, units)) return nullptr;
    return makeText(units);
}

// Formats twice: once to learn the length, once into a block of exactly that size. The first pass
// uses up its argument list, hence the copy made beforehand. The result is plain malloc memory,
// not a registered text, so the caller frees it; it is null if formatting or allocation fails.
char *NoxText_format(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    char *text = nullptr;
    if (length >= 0) {
        text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (text) vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
    return text;
}

// ---- Queries

size_t NoxText_length(NoxText text) {
    // Null and invalid texts both count as 0, so a zero does not prove that a text is empty;
    // NoxText_isEmpty looks at the first byte instead.
    size_t units = 0;
    if (!text || !nox::utf8::measure(text, units)) return 0;
    return units;
}

size_t NoxText_byteCount(NoxText text) {
    return text ? strlen(text) : 0;
}

bool NoxText_isEmpty(NoxText text) {
    return !text || text[0] == '\0';
}

bool NoxText_isPopulated(NoxText text) {
    return !NoxText_isEmpty(text);
}

// Returns a malloc array for the caller to free. The count is zeroed first, so each null return
// leaves it at 0. It can be smaller than NoxText_length, because a surrogate pair becomes one
// value: an emoji of 2 units yields 1.
uint32_t *NoxText_getUtf32Values(NoxText text, size_t *count) {
    if (count) *count = 0;
    Units units(text);
    if (!units.valid() || units.length() == 0) return nullptr;
    std::vector<uint32_t> codePoints = nox::unicode::utf16ToCodePoints(units.utf16(), '?');
    uint32_t *values = static_cast<uint32_t *>(malloc(codePoints.size() * sizeof(uint32_t)));
    if (!values) return nullptr;
    memcpy(values, codePoints.data(), codePoints.size() * sizeof(uint32_t));
    if (count) *count = codePoints.size();
    return values;
}

// ---- Editing

NoxText NoxText_substring(NoxText text, int64_t start, int64_t length) {
    Units units(text);
    if (!units.valid() || start > static_cast<int64_t>(units.length())) return makeText("", 0);
    // A start before the text uses up part of the length on positions that do not exist. Start 0
    // with length 3 covers positions 0, 1 and 2, so the length becomes 3 + 0 − 1 = 2 and units 1
    // and 2 remain. The 128-bit sum keeps extreme arguments from overflowing.
    if (start <= 0) {
        length = clamp64(static_cast<__int128>(length) + start - 1);
        start = 1;
    }
    // Has to come before the cast to size_t, which would turn a negative length into a huge one.
    if (length < 0) return makeText("", 0);
    size_t from = static_cast<size_t>(start - 1);
    size_t count = std::min(static_cast<size_t>(length), units.length() - from);
    return units.slice(from, count);
}

NoxText NoxText_append(NoxText *texts, size_t count) {
    if (count == 0 || !texts) return nullptr;
    return appendValid(texts, count);
}

NoxText NoxText_appendWithSeparator(NoxList_NoxText texts, NoxText separator, bool includeEmpty) {
    unsigned long count = NoxListGetCount_NoxText(texts);
    if (count == 0) return nullptr;
    const NoxText *elements = NoxListGetData_NoxText(texts);
    std::vector<NoxText> pieces;
    pieces.reserve(2 * count);
    for (unsigned long i = 0; i < count; ++i) {
        if (!includeEmpty && NoxText_isEmpty(elements[i])) continue;
        // A separator goes before every piece but the first. "a", "", "b" joined with "," give
        // "a,b", or "a,,b" when empty elements are included. A null separator is skipped by
        // appendValid, so the elements are then joined directly.
        if (!pieces.empty() || (includeEmpty && i > 0)) pieces.push_back(separator);
        pieces.push_back(elements[i]);
    }
    if (pieces.empty()) return nullptr;
    return appendValid(pieces.data(), pieces.size());
}

// The ellipsis comes on top of maxLength, so a cut text has maxLength + 1 units. A text that
// already fits is returned as the same pointer, not as a copy. Every `where` other than the
// beginning cuts at the end.
NoxText NoxText_truncateWithEllipsis(NoxText text, size_t maxLength, NoxTextTruncation where) {
    if (!text) return makeText("", 0);
    Units units(text);
    if (units.length() <= maxLength) return text;
    if (where == NoxTextTruncation_Beginning)
        return concatenate(ellipsis, units.sliceBytes(units.length() - maxLength, maxLength));
    return concatenate(units.sliceBytes(0, maxLength), ellipsis);
}

// Null or invalid arguments give back `text` itself, except that a null replacement deletes the
// occurrences. Once the arguments are accepted the result is a new text, even if nothing was
// found.
NoxText NoxText_replace(NoxText text, NoxText find, NoxText replacement) {
    if (!text || !find) return text;
    Units units(text), target(find), substitute(replacement);
    if (!units.valid() || !target.valid() || (replacement && !substitute.valid())) return text;
    // An empty search text would match everywhere without advancing, and both replacement loops
    // below would never end.
    if (target.length() == 0) return makeText(units.bytes());

    // The replacement need not be ASCII, since its bytes are only appended. The search resumes
    // after each match: replacing "aa" by "b" in "aaa" copies "b", continues at offset 2, finds
    // nothing more and appends the rest, giving "ba".
    if (units.ascii() && target.ascii()) {
        std::string_view source = units.bytes(), pattern = target.bytes();
        std::string result;
        size_t copiedTo = 0;
        for (size_t found = source.find(pattern); found != std::string_view::npos;
             found = source.find(pattern, copiedTo)) {
            result.append(source.substr(copiedTo, found - copiedTo)).append(substitute.bytes());
            copiedTo = found + pattern.size();
        }
        result.append(source.substr(copiedTo));
        return makeText(result);
    }
    return makeText(replaceCanonical(units.utf16(), target.utf16(), substitute.utf16()));
}

// The insertion goes before the unit at `position`: "X" at 2 in "abc" splits after 1 unit and
// gives "aXbc". Positions outside the text put it at the nearer end. If either text is null, the
// other is returned as it is, not copied.
NoxText NoxText_insert(NoxText text, int64_t position, NoxText insert) {
    if (!insert) return text;
    if (!text) return insert;
    Units units(text);
    if (position > static_cast<int64_t>(units.length())) return concatenate(text, insert);
    if (position <= 1) return concatenate(insert, text);
    size_t split = static_cast<size_t>(position - 1);
    std::string joined = units.sliceBytes(0, split);
    joined += insert;
    joined += units.sliceBytes(split, units.length() - split);
    return makeText(joined);
}

NoxText NoxText_removeAt(NoxText text, int64_t start, int64_t count) {
    // Follows the same rule as NoxText_substring: removing 2 units from position 0 leaves a count
    // of 2 + 0 − 1 = 1, so just the first unit goes.
    if (start <= 0) {
        count = clamp64(static_cast<__int128>(count) + start - 1);
        start = 1;
    }
    Units units(text);
    // Nothing to remove still produces a new text, and a null text becomes an empty one. Testing
    // the count here also keeps a negative value out of the cast below.
    if (start > static_cast<int64_t>(units.length()) || count <= 0) return NoxText_make(text);
    size_t from = static_cast<size_t>(start - 1);
    size_t removed = std::min(static_cast<size_t>(count), units.length() - from);
    std::string joined = units.sliceBytes(0, from);
    joined += units.sliceBytes(from + removed, units.length() - from - removed);
    return makeText(joined);
}

NoxText NoxText_trim(NoxText text) {
    if (!text) return nullptr;
    std::string_view bytes(text);
    size_t first = 0, end = bytes.size();
    while (first < end && isAsciiSpace(bytes[first])) ++first;
    while (end > first && isAsciiSpace(bytes[end - 1])) --end;
    // A text of nothing but whitespace leaves first equal to end and gives an empty text. Spaces
    // outside ASCII, such as the no-break space, are kept.
    return makeText(bytes.substr(first, end - first));
}

NoxText NoxText_changeCase(NoxText text, NoxTextCase textCase) {
    if (!text) return nullptr;
    // An unknown case value yields an unchanged copy. This check also means that the switch's
    // default branch can stand for 3 alone.
    if (textCase < 0 || textCase > 3) return NoxText_make(text);
    Units units(text);
    if (!units.valid()) return NoxText_make(text);
    // Lowercasing ASCII needs neither the user's locale nor a conversion to UTF-16.
    // NoxText_compare lowers both of its texts through here when case is ignored.
    if (textCase == 0 && units.ascii()) {
        std::string lowered(units.bytes());
        for (char &c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return makeText(lowered);
    }
    std::string locale = nox::unicode::userLocale();
    std::u16string source = units.utf16();
    switch (textCase) {
        case 0:
            return makeText(nox::unicode::toLower(source, locale));
        case 1:
            return makeText(nox::unicode::toUpper(source, locale));
        case 2:
            return makeText(nox::unicode::capitalizeWords(source, locale));
        default:
            return makeText(nox::unicode::capitalizeSentences(source, locale));
    }
}

// Returns a malloc array of new texts, or null when there are no parts. *count is written only
// once both texts have been found valid.
NoxText *NoxText_split(NoxText text, NoxText separator, bool includeEmpty, size_t *count) {
    if (!text || !separator) return nullptr;
    Units units(text), divider(separator);
    if (!units.valid() || !divider.valid()) return nullptr;

    std::vector<NoxText> parts;
    size_t length = units.length();
    // An empty separator cuts the text into parts of one UTF-16 unit.
    if (divider.length() == 0) {
        for (size_t i = 0; i < length; ++i) parts.push_back(units.slice(i, 1));
    } else {
        Matcher matcher(units, divider);
        size_t scan = 0;  // 0-based
        bool endsWithSeparator = false;
        // With empty parts included, "a,b," gives "a" and "b" and leaves scan at 4, the length, so
        // the loop ends before the empty part after the last comma is seen. endsWithSeparator
        // remembers it, and the line after the loop adds it.
        while (scan < length) {
            size_t found = findFrom(units, matcher, scan);
            size_t partEnd = found == std::string::npos ? length : found;
            if (partEnd > scan || includeEmpty) parts.push_back(units.slice(scan, partEnd - scan));
            if (found == std::string::npos) {
                endsWithSeparator = false;
                break;
            }
            scan = found + divider.length();
            endsWithSeparator = scan == length;
        }
        if (includeEmpty && endsWithSeparator) parts.push_back(makeText("", 0));
    }

    if (count) *count = parts.size();
    if (parts.empty()) return nullptr;
    NoxText *array = static_cast<NoxText *>(malloc(parts.size() * sizeof(NoxText)));
    if (!array) {
        // Without the array nobody could reach the parts, so they are dropped one by one and the
        // count goes back to 0.
        for (NoxText part : parts) Temporary drop(part);
        if (count) *count = 0;
        return nullptr;
    }
    memcpy(array, parts.data(), parts.size() * sizeof(NoxText));
    return array;
}

// ---- Searching and comparing

size_t NoxText_findFirstOccurrence(NoxText text, NoxText pattern, size_t start) {
    if (NoxText_isEmpty(pattern)) return 1;
    if (!text) return 0;
    Units units(text), target(pattern);
    if (!units.valid() || !target.valid() || target.length() > units.length()) return 0;
    Matcher matcher(units, target);
    size_t found = findFrom(units, matcher, start > 0 ? start - 1 : 0);
    return found == std::string::npos ? 0 : found + 1;
}

size_t NoxText_findLastOccurrence(NoxText text, NoxText pattern) {
    if (NoxText_isEmpty(pattern)) return NoxText_length(text) + 1;
    if (!text) return 0;
    Units units(text), target(pattern);
    if (!units.valid() || !target.valid() || target.length() > units.length()) return 0;
    Matcher matcher(units, target);
    // The decrement happens right after the test, so the loop starts at the last offset with room
    // for the pattern and still reaches 0 without the unsigned index wrapping in the body. For
    // "an" in "banana" it starts from 5, tries 4, then matches at 3 and returns 4.
    for (size_t at = units.length() - target.length() + 1; at-- > 0;)
        if (matcher.matchesAt(at)) return at + 1;
    return 0;
}

NoxList_NoxInteger NoxText_findOccurrences(NoxText text, NoxText pattern) {
    if (NoxText_isEmpty(text) || NoxText_isEmpty(pattern)) return nullptr;
    Units units(text), target(pattern);
    if (!units.valid() || !target.valid() || target.length() > units.length()) return nullptr;
    Matcher matcher(units, target);
    NoxList_NoxInteger positions = NoxListCreate_NoxInteger();
    // Moves on by one unit even after a match, so overlapping occurrences count: "aa" in "aaa"
    // gives 1 and 2, whereas replacing and splitting resume after the match. Valid texts without a
    // match give an empty list, not null.
    for (size_t at = 0; at + target.length() <= units.length(); ++at)
        if (matcher.matchesAt(at)) NoxListAppendValue_NoxInteger(positions, static_cast<NoxInteger>(at + 1));
    return positions;
}

bool NoxText_compare(NoxText text, NoxTextComparison comparison, NoxText pattern) {
    // Lowers both texts and calls itself once more; `comparison` is a by-value copy, so setting
    // the flag does not reach the caller. NoxText_changeCase returns a new text or null but not
    // its argument, so the temporaries cannot drop the caller's texts.
    if (!comparison.isCaseSensitive) {
        Temporary loweredText(NoxText_changeCase(text, 0));
        Temporary loweredPattern(NoxText_changeCase(pattern, 0));
        comparison.isCaseSensitive = true;
        return NoxText_compare(loweredText.get(), comparison, loweredPattern.get());
    }

    switch (comparison.type) {
        case NoxTextComparison_Equals:
            return NoxText_areEqual(text, pattern);
        case NoxTextComparison_Contains:
            return NoxText_findFirstOccurrence(text, pattern, 1) != 0;
        case NoxTextComparison_BeginsWith:
        // Cuts a piece as long as the pattern and compares it as a whole. For "banana" ending in
        // "na" the start is 6 − 2 + 1 = 5. If the text is shorter than the pattern the start falls
        // to 0 or below, and NoxText_substring returns a shorter piece, which then differs.
        case NoxTextComparison_EndsWith: {
            if (NoxText_isEmpty(pattern)) return true;
            int64_t patternLength = static_cast<int64_t>(NoxText_length(pattern));
            int64_t start = comparison.type == NoxTextComparison_BeginsWith
                                ? 1
                                : static_cast<int64_t>(NoxText_length(text)) - patternLength + 1;
            Temporary part(NoxText_substring(text, start, patternLength));
            return NoxText_areEqual(part.get(), pattern);
        }
        case NoxTextComparison_MatchesWildcard:
            // An empty pattern matches just an empty text. Settling that here also keeps a null
            // pattern away from fnmatch, and the next case does the same for regcomp.
            if (NoxText_isEmpty(pattern)) return NoxText_isEmpty(text);
            return matchesWildcard(text, pattern);
        case NoxTextComparison_MatchesRegularExpression:
            if (NoxText_isEmpty(pattern)) return NoxText_isEmpty(text);
            return matchesRegularExpression(text, pattern);
        default:
            return false;
    }
}

bool NoxText_isLessThanCaseInsensitive(NoxText a, NoxText b) {
    return isLessThan(a, b, true);
}

bool NoxText_isLessThanNumeric(NoxText a, NoxText b) {
    // Compares the numbers the texts are read as, so "9" comes before "10", which an ordering by
    // characters would reverse.
    return NoxReal_makeFromString(a) < NoxReal_makeFromString(b);
}

}  // extern "C"
