#pragma once

// Small helpers for the value type tests.

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "tests/support/Held.h"

namespace nox::test {

/// Takes over a malloc'd text (a summary or string form) and returns it as a std::string.
inline std::string take(char *text) {
    std::unique_ptr<char, decltype(&free)> owned(text, &free);
    return owned ? std::string(owned.get()) : std::string("(null)");
}

/// Holds a freshly made heap value (count zero) for the length of a test, then drops it with the
/// retain-and-release idiom.
using test_support::Held;

/// A new list of the given elements, for a list type's create and append functions.
template <typename List, typename Element>
List makeList(List (*create)(), void (*append)(List, Element), std::initializer_list<Element> elements) {
    List list = create();
    for (Element element : elements) append(list, element);
    return list;
}

}  // namespace nox::test
