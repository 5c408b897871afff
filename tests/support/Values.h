#pragma once

// Values that operations hand back, taken over by a test: malloc'd texts (summaries, string forms),
// registered texts, and lists built from a few elements.
//
//     EXPECT_EQ(test_support::take(NoxInteger_getSummary(7)), "7");
//     EXPECT_EQ(test_support::takeText(NoxText_makeLowercase(text)), "abc");
//     test_support::Held<NoxList_NoxReal> list(
//         test_support::makeList(NoxListCreate_NoxReal, NoxListAppendValue_NoxReal, {1., 2.}));
//
// Header only: a test that uses it links NoxHeap (and the type of what it takes). Thread-safety: any
// thread.

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "tests/support/Held.h"

namespace test_support {

/// Takes over a malloc'd text and returns it as a std::string ("(null)" for null).
inline std::string take(char *text) {
    std::unique_ptr<char, decltype(&free)> owned(text, &free);
    return owned ? std::string(owned.get()) : std::string("(null)");
}

/// The contents of a text that an operation returned (nullopt for null), dropping the text with the
/// retain-and-release idiom when it is a registered text; a text the test still holds survives that.
inline std::optional<std::string> takeText(const char *text) {
    if (!text) return std::nullopt;
    std::string contents(text);
    if (NoxHeap_isLive(text, free)) {
        NoxRetain(text);
        NoxRelease(text);
    }
    return contents;
}

/// A new list of the given elements, for a list type's create and append functions.
template <typename List, typename Element>
List makeList(List (*create)(), void (*append)(List, Element), std::initializer_list<Element> elements) {
    List list = create();
    for (Element element : elements) append(list, element);
    return list;
}

}  // namespace test_support
