#pragma once

// The list template behind every NoxList_<T>. An instance is made in its own source file,
// type/list/NoxList_<T>.cpp, with one line:
//
//     NOX_LIST_INSTANCE(NoxReal)            // plain elements (copied, nothing to retain)
//     NOX_LIST_INSTANCE_COUNTED(NoxText)    // elements the list retains and releases (T_retain/T_release)
//
// The macro defines the list object struct NoxListObject_<T> (the opaque type of the C header) and the
// extern "C" operations, each a one-line call into nox::List. A new operation is written once here, as
// a static member of nox::List, and given its C name in NOX_LIST_DEFINE (with its declaration added to
// NOX_LIST_DECLARE in type/list/NoxList.h); operations that need more of the element module (getJson,
// getSummary, areEqual, isLessThan) take those functions by their conventional names inside the macro.

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "type/list/NoxList.h"

struct json_object;

namespace nox {

/// Element traits of a list whose elements are plain values: copied, never retained.
/// `makeFromJson` gives the element type's default (from a null JSON object).
template <typename T, T (*makeFromJson)(json_object *)>
struct PlainListElement {
    using Element = T;
    static constexpr bool holdsReferences = false;
    static Element makeDefault() { return makeFromJson(nullptr); }
    static void retain(const Element &) {}
    static void release(const Element &) {}
};

/// Element traits of a list that holds one reference on each of its elements.
template <typename T, T (*makeFromJson)(json_object *), void (*retainElement)(T), void (*releaseElement)(T)>
struct CountedListElement {
    using Element = T;
    static constexpr bool holdsReferences = true;
    static Element makeDefault() { return makeFromJson(nullptr); }
    static void retain(const Element &element) { retainElement(element); }
    static void release(const Element &element) { releaseElement(element); }
};

/// A list of Traits::Element. `Self` is the instance's list object type, which derives from this class
/// and provides `deallocator` (the instance's NoxListDestroy_<T>) and `sourceFile` (the instance's source
/// path below the source root, for the reference counter's records). Every operation accepts a null list.
template <class Traits, class Self>
class List {
public:
    using Element = typename Traits::Element;

    /// A new empty list, registered with a count of zero.
    static Self *create() {
        Self *list = new Self;
        NoxRegisterF(list, Self::deallocator, Self::sourceFile, __LINE__, __func__, "list");
        return list;
    }

    static Self *createWithCount(unsigned long count, const Element &value) {
        Self *list = create();
        list->elements.assign(count, value);
        if constexpr (Traits::holdsReferences)
            for (unsigned long i = 0; i < count; ++i) Traits::retain(value);
        return list;
    }

    static Self *copy(const Self *list) {
        if (!list) return nullptr;
        Self *copied = create();
        copied->elements = list->elements;
        retainAll(copied->elements);
        return copied;
    }

    /// The deallocator: releases the elements from the last, then frees the list.
    static void destroy(void *pointer) {
        Self *list = static_cast<Self *>(pointer);
        if (!list) return;
        if constexpr (Traits::holdsReferences) {
            while (!list->elements.empty()) {
                Element last = list->elements.back();
                list->elements.pop_back();
                Traits::release(last);
            }
        }
        delete list;
    }

    static unsigned long count(const Self *list) { return list ? list->elements.size() : 0; }

    static Element *data(Self *list) {
        if (!list || list->elements.empty()) return nullptr;
        return list->elements.data();
    }

    static Element value(const Self *list, unsigned long position) {
        if (!list || list->elements.empty()) return Traits::makeDefault();
        return list->elements[mappedIndex(list->elements.size(), position)];
    }

    static void append(Self *list, const Element &value) {
        if (!list) return;
        Traits::retain(value);
        list->elements.push_back(value);
    }

protected:
    /// The index of a 1-based position in a non-empty list of `count` elements, with 0 mapped to the first
    /// element and positions beyond the end to the last.
    static size_t mappedIndex(size_t count, unsigned long position) {
        if (position == 0) return 0;
        return std::min<size_t>(position, count) - 1;
    }

    static void retainAll(const std::vector<Element> &elements) {
        if constexpr (Traits::holdsReferences)
            for (const Element &element : elements) Traits::retain(element);
    }

    std::vector<Element> elements;
};

}  // namespace nox

/// Defines list instance T with element traits `Traits`: its list object type and its C operations.
#define NOX_LIST_DEFINE(T, Traits)                                          \
    struct NoxListObject_##T final : nox::List<Traits, NoxListObject_##T> { \
        static constexpr NoxDeallocator deallocator = NoxListDestroy_##T;   \
        static constexpr const char *sourceFile = "type/list/NoxList_" #T;  \
    };                                                                      \
    extern "C" {                                                            \
    NoxList_##T NoxListCreate_##T(void) {                                   \
        return NoxListObject_##T::create();                                 \
    }                                                                       \
    NoxList_##T NoxListCreateWithCount_##T(unsigned long count, T value) {  \
        return NoxListObject_##T::createWithCount(count, value);            \
    }                                                                       \
    NoxList_##T NoxListCopy_##T(NoxList_##T list) {                         \
        return NoxListObject_##T::copy(list);                               \
    }                                                                       \
    void NoxListDestroy_##T(void *list) {                                   \
        NoxListObject_##T::destroy(list);                                   \
    }                                                                       \
    unsigned long NoxListGetCount_##T(NoxList_##T list) {                   \
        return NoxListObject_##T::count(list);                              \
    }                                                                       \
    T *NoxListGetData_##T(NoxList_##T list) {                               \
        return NoxListObject_##T::data(list);                               \
    }                                                                       \
    T NoxListGetValue_##T(NoxList_##T list, unsigned long position) {       \
        return NoxListObject_##T::value(list, position);                    \
    }                                                                       \
    void NoxListAppendValue_##T(NoxList_##T list, T value) {                \
        NoxListObject_##T::append(list, value);                             \
    }                                                                       \
    }

/// A list of plain elements (numbers, points, colours, enumerations).
#define NOX_LIST_INSTANCE(T)                                               \
    using NoxListElement_##T = nox::PlainListElement<T, T##_makeFromJson>; \
    NOX_LIST_DEFINE(T, NoxListElement_##T)

/// A list that holds a reference on each element through the element module's retain and release.
#define NOX_LIST_INSTANCE_COUNTED(T)                                                                  \
    using NoxListElement_##T = nox::CountedListElement<T, T##_makeFromJson, T##_retain, T##_release>; \
    NOX_LIST_DEFINE(T, NoxListElement_##T)
