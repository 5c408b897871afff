#pragma once

// UTF-8 checking for the text type: a table-driven automaton that reads one byte at a time.
//
// Each byte is first mapped to one of twelve classes; the class and the current state give the next
// state. State 0 accepts (between characters), state 1 rejects for good, and the other seven remember
// how many continuation bytes are still due and, after the four lead bytes that restrict their first
// continuation byte, which range it must fall in. The automaton rejects exactly what UTF-8 forbids:
// stray continuation bytes, overlong forms (C0, C1, E0 80–9F, F0 80–8F), encoded surrogates (ED A0–BF)
// and values above U+10FFFF (F4 90–BF, F5–FF).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nox::utf8 {

enum State : uint8_t {
    accept = 0,
    reject = 1,
    need1 = 2,   // one continuation byte due
    need2 = 3,   // two due
    needE0 = 4,  // after E0: A0–BF, then one more
    needED = 5,  // after ED: 80–9F, then one more
    need3 = 6,   // three due
    needF0 = 7,  // after F0: 90–BF, then two more
    needF4 = 8,  // after F4: 80–8F, then two more
};

/// The class of each byte: 0 ASCII; 1, 2, 3 continuation bytes 80–8F, 90–9F, A0–BF; 4 leads C2–DF;
/// 5 lead E0; 6 leads E1–EC and EE–EF; 7 lead ED; 8 lead F0; 9 leads F1–F3; 10 lead F4; 11 never valid
/// (C0, C1, F5–FF).
// clang-format off
inline constexpr uint8_t byteClass[256] = {
    // 00–7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 80–8F, 90–9F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // A0–BF
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    // C0–DF
    11, 11, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    // E0–EF
    5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 6, 6,
    // F0–FF
    8, 9, 9, 9, 10, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
};

/// The next state for each state (row) and byte class (column); the four columns past the last class
/// are never used and reject.
inline constexpr uint8_t transition[9][16] = {
    // class:     0      1      2      3      4      5      6      7      8      9      10     11
    /* accept */ {accept, reject, reject, reject, need1,  needE0, need2,  needED, needF0, need3,  needF4, reject, reject, reject, reject, reject},
    /* reject */ {reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
    /* need1  */ {reject, accept, accept, accept, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
    /* need2  */ {reject, need1,  need1,  need1,  reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
    /* needE0 */ {reject, reject, reject, need1,  reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
    /* needED */ {reject, need1,  need1,  reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
    /* need3  */ {reject, need2,  need2,  need2,  reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
    /* needF0 */ {reject, reject, need2,  need2,  reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
    /* needF4 */ {reject, need2,  reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject, reject},
};
// clang-format on

/// The state after reading `byte` in `state`.
constexpr uint8_t step(uint8_t state, unsigned char byte) {
    return transition[state][byteClass[byte]];
}

/// The state after reading `count` bytes, stopping early at a NUL byte or on rejection.
inline uint8_t run(const unsigned char *bytes, size_t count) {
    uint8_t state = accept;
    for (size_t i = 0; i < count && bytes[i] != 0 && state != reject; ++i) state = step(state, bytes[i]);
    return state;
}

/// True when no byte up to the first NUL or `count` breaks UTF-8; a character cut off by the end counts as
/// good (the bytes are taken as a prefix of longer text).
inline bool isValidPrefix(const unsigned char *bytes, size_t count) {
    return run(bytes, count) != reject;
}

/// True when `byteCount` bytes (with no NUL among them) are complete, well-formed UTF-8; if so, `units`
/// gets their length in UTF-16 code units (one per character, two for characters outside the Basic
/// Multilingual Plane).
inline bool measure(const char *text, size_t byteCount, size_t &units) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    uint8_t state = accept;
    size_t count = 0;
    size_t i = 0;
    while (i < byteCount) {
        // Runs of ASCII between characters are counted eight bytes at a time.
        if (state == accept && bytes[i] < 0x80 && byteCount - i >= 8) {
            uint64_t word;
            memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                count += 8;
                i += 8;
                continue;
            }
        }
        unsigned char byte = bytes[i++];
        state = step(state, byte);
        if (state == reject) return false;
        if (byte < 0x80)
            ++count;
        else if (byte >= 0xC0)
            count += byte >= 0xF0 ? 2 : 1;  // one count per lead byte
    }
    if (state != accept) return false;
    units = count;
    return true;
}

/// As measure, for a NUL-terminated string.
inline bool measure(const char *text, size_t &units) {
    return measure(text, strlen(text), units);
}

/// True when a NUL-terminated string is complete, well-formed UTF-8.
inline bool isValid(const char *text) {
    size_t units;
    return measure(text, units);
}

/// Appends to `out` the UTF-8 form of the `count` UTF-16 units that start at unit `from` of well-formed
/// UTF-8 `text`. A character outside the Basic Multilingual Plane of which only one unit lies in the
/// range contributes U+FFFD for that half.
inline void appendUnits(std::string_view text, size_t from, size_t count, std::string &out) {
    const size_t end = from + count;
    size_t unit = 0;
    size_t i = 0;
    while (i < text.size() && unit < end) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        size_t width = length == 4 ? 2 : 1;
        size_t inside = (std::min(unit + width, end) > std::max(unit, from))
                            ? std::min(unit + width, end) - std::max(unit, from)
                            : 0;
        if (inside == width)
            out.append(text.substr(i, length));
        else if (inside > 0)
            out.append("\xEF\xBF\xBD");  // U+FFFD
        i += length;
        unit += width;
    }
}

/// True when every byte of a NUL-terminated string is ASCII.
inline bool isAscii(const char *text, size_t byteCount) {
    for (size_t i = 0; i < byteCount; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

}  // namespace nox::utf8
