#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/unicode/NoxUnicode.hh"
#include "type/NoxUtf8.hh"

namespace {

/// Whether ICU's converter takes the bytes as complete, well-formed UTF-8.
bool icuAccepts(std::string_view bytes) {
    std::u16string units;
    return nox::unicode::utf8ToUtf16(bytes, units);
}

bool automatonAccepts(std::string_view bytes, size_t &units) {
    std::string text(bytes);  // NUL-terminated
    return nox::utf8::measure(text.c_str(), units);
}

// The automaton sees a byte only through its class: one byte of each continuation class, and bytes at
// the edges of every class.
constexpr unsigned char continuations[] = {0x80, 0x90, 0xA0};
constexpr unsigned char edges[] = {0x01, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                   0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text += static_cast<char>(value);
    return text;
}

// Every sequence of one and two bytes is judged as ICU judges it, and so are longer sequences that
// start with the lead byte of a three- or four-byte form; the length in units matches.
TEST(NoxUtf8, AgreesWithIcuOnCompleteText) {
    size_t units = 0;
    for (int a = 1; a < 256; ++a) {
        ASSERT_EQ(automatonAccepts(bytes({a}), units), icuAccepts(bytes({a}))) << a;
        for (int b = 1; b < 256; ++b) {
            ASSERT_EQ(automatonAccepts(bytes({a, b}), units), icuAccepts(bytes({a, b}))) << a << " " << b;
            if (a < 0xE0) continue;
            for (int c : edges) {
                std::string three = bytes({a, b, c});
                ASSERT_EQ(automatonAccepts(three, units), icuAccepts(three)) << a << " " << b << " " << c;
                if (a < 0xF0) continue;
                for (int d : {0x41, 0x80, 0x90, 0xA0, 0xBF, 0xC2}) {
                    std::string four = bytes({a, b, c, d});
                    bool accepted = automatonAccepts(four, units);
                    ASSERT_EQ(accepted, icuAccepts(four)) << a << " " << b << " " << c << " " << d;
                    if (accepted) {
                        EXPECT_EQ(units, 2u);
                    }
                }
            }
        }
    }
}

TEST(NoxUtf8, MeasuresUtf16Units) {
    size_t units = 0;
    ASSERT_TRUE(nox::utf8::measure("a\u00e9\u20ac\U0001F600", units));
    EXPECT_EQ(units, 1u + 1u + 1u + 2u);
    ASSERT_TRUE(nox::utf8::measure("", units));
    EXPECT_EQ(units, 0u);
}

// A prefix is accepted exactly when some continuation makes it complete, well-formed UTF-8.
TEST(NoxUtf8, AcceptsTextCutOffInsideACharacter) {
    auto completable = [](const std::string &prefix) {
        if (icuAccepts(prefix)) return true;
        for (unsigned char x : continuations) {
            if (icuAccepts(prefix + static_cast<char>(x))) return true;
            for (unsigned char y : continuations) {
                if (icuAccepts(prefix + static_cast<char>(x) + static_cast<char>(y))) return true;
                for (unsigned char z : continuations)
                    if (icuAccepts(prefix + static_cast<char>(x) + static_cast<char>(y) +
                                   static_cast<char>(z)))
                        return true;
            }
        }
        return false;
    };
    for (int a = 1; a < 256; ++a) {
        std::string one = bytes({a});
        ASSERT_EQ(nox::utf8::isValidPrefix(reinterpret_cast<const unsigned char *>(one.data()), 1),
                  completable(one))
            << a;
        for (int b : edges) {
            std::string two = bytes({a, b});
            ASSERT_EQ(nox::utf8::isValidPrefix(reinterpret_cast<const unsigned char *>(two.data()), 2),
                      completable(two))
                << a << " " << b;
        }
    }
}

TEST(NoxUtf8, StopsAtTheFirstNul) {
    const unsigned char bytes[] = {'a', 0, 0xFF};
    EXPECT_TRUE(nox::utf8::isValidPrefix(bytes, 3));
    EXPECT_FALSE(nox::utf8::isValidPrefix(bytes + 2, 1));
}

}  // namespace
