#pragma once

// The list template behind every NoxList_<T>. An instance is made in its own source file,
// type/list/NoxList_<T>.cpp, with one line (two for the interprocess forms), matching the declaration
// macro of its header (type/list/NoxList.h):
//
//     NOX_LIST_INSTANCE(NoxGradientNoise)          plain elements, copied, nothing to retain
//     NOX_LIST_INSTANCE_ORDERED(NoxReal)           plain, with sort, duplicate removal, areEqual and
//                                                  isLessThan through T_areEqual and T_isLessThan
//     NOX_LIST_INSTANCE_COUNTED(NoxTree)           elements the list retains and releases with
//                                                  T_retain and T_release
//     NOX_LIST_INSTANCE_COUNTED_ORDERED(NoxText)   both
//     NOX_LIST_INSTANCE_INTERPROCESS(NoxImage)     in addition to one of the above: getInterprocessJson
//                                                  and getInterprocessString through
//                                                  T_getInterprocessJson
//
// Every instance uses T_makeFromJson, T_getJson and T_getSummary of its element type.
//
// The macros define the element traits NoxListElement_<T>, the list object struct NoxListObject_<T>
// (the opaque type of the C header) and the extern "C" operations, each a one-line call into nox::List.
// A new operation is written once here, as a static member of nox::List, given its C name in the
// matching NOX_LIST_DEFINE... macro and declared in the matching NOX_LIST_DECLARE... macro.

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "type/NoxInteger.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList.h"

namespace nox {

/// A list of Traits::Element. `Self` is the instance's list object type, which derives from this class
/// and provides `deallocator` (the instance's NoxListDestroy_<T>) and `sourceFile` (the instance's source
/// path below the source root, for the reference counter's records). Every operation accepts a null list.
///
/// Traits provide `Element`, `holdsReferences`, `retain`, `release`, `makeFromJson`, `getJson` and
/// `getSummary`; ordered traits also `areEqual` and `isLessThan`. Members that use the ordering are only
/// instantiated by the ordered instances.
template <class Traits, class Self>
class List {
public:
    using Element = typename Traits::Element;

    /// The summary shows at most this many elements...
    static constexpr size_t summaryMaxItems = 20;
    /// ...and stops once the element summaries shown reach this many bytes.
    static constexpr size_t summaryMaxBytes = 401;

    // ---- Creation and destruction

    /// A new empty list, registered with a count of zero.
    static Self *create() {
        Self *list = new Self;
        NoxRegisterF(list, Self::deallocator, Self::sourceFile, __LINE__, __func__, "list");
        return list;
    }

    static Self *createWithCount(unsigned long count, const Element &value) {
        Self *list = create();
        try {
            list->elements.assign(count, value);
        } catch (const std::bad_alloc &) {
            return list;  // more than memory holds: the list stays empty
        } catch (const std::length_error &) {
            return list;
        }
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

    static Self *subset(const Self *list, long start, long count) {
        if (!list || list->elements.empty()) return nullptr;
        // Wide enough that start + count - 2 cannot overflow for any pair of longs.
        __extension__ using Wide = __int128;
        Wide last = std::min<Wide>(Wide(start) + count - 2, Wide(list->elements.size()) - 1);
        Wide first = start < 1 ? 0 : Wide(start) - 1;
        if (last < first) return nullptr;
        Self *result = create();
        result->elements.assign(list->elements.begin() + static_cast<ptrdiff_t>(first),
                                list->elements.begin() + static_cast<ptrdiff_t>(last) + 1);
        retainAll(result->elements);
        return result;
    }

    /// The deallocator: releases the elements from the last, then frees the list.
    static void destroy(void *pointer) {
        Self *list = static_cast<Self *>(pointer);
        if (!list) return;
        removeAll(list);
        delete list;
    }

    // ---- Reading

    static unsigned long count(const Self *list) { return list ? list->elements.size() : 0; }

    static Element *data(Self *list) {
        if (!list || list->elements.empty()) return nullptr;
        return list->elements.data();
    }

    static Element value(const Self *list, unsigned long position) {
        if (!list || list->elements.empty()) return Traits::makeFromJson(nullptr);
        return list->elements[mappedIndex(list->elements.size(), position)];
    }

    template <typename Block>
    static void forEach(const Self *list, const Block &block) {
        if (!list) return;
        // Indexes rather than iterators, so a block that changes the list despite the rule ends the walk
        // early instead of reading freed storage.
        for (size_t i = 0; i < list->elements.size(); ++i) {
            Element element = list->elements[i];
            if (!block(element)) return;
        }
    }

    // ---- Changing

    static void append(Self *list, const Element &value) {
        if (!list) return;
        Traits::retain(value);
        list->elements.push_back(value);
    }

    static void prepend(Self *list, const Element &value) {
        if (!list) return;
        Traits::retain(value);
        list->elements.insert(list->elements.begin(), value);
    }

    static void insert(Self *list, const Element &value, unsigned long position) {
        if (!list) return;
        if (position > list->elements.size()) return append(list, value);
        Traits::retain(value);
        size_t index = position == 0 ? 0 : position - 1;
        list->elements.insert(list->elements.begin() + static_cast<ptrdiff_t>(index), value);
    }

    static void set(Self *list, const Element &value, unsigned long position, bool expandIfNeeded) {
        if (!list) return;
        std::vector<Element> &elements = list->elements;
        if (expandIfNeeded) {
            size_t index = position == 0 ? 0 : position - 1;
            if (index >= elements.size()) {
                // A position no list could reach leaves the list alone rather than fail to allocate.
                if (index >= elements.max_size()) return;
                try {
                    elements.resize(index + 1, Element{});
                } catch (const std::bad_alloc &) {
                    return;
                }
                Traits::retain(value);
                elements[index] = value;
                return;
            }
        }
        if (elements.empty()) return;
        Element &slot = elements[mappedIndex(elements.size(), position)];
        Element old = slot;
        Traits::retain(value);  // before the release, in case both are the same heap value
        slot = value;
        Traits::release(old);
    }

    static void exchange(Self *list, unsigned long position1, unsigned long position2) {
        if (!list || list->elements.empty()) return;
        size_t count = list->elements.size();
        std::swap(list->elements[mappedIndex(count, position1)],
                  list->elements[mappedIndex(count, position2)]);
    }

    static void removeFirst(Self *list) {
        if (!list || list->elements.empty()) return;
        removeAt(list, 0);
    }

    static void removeLast(Self *list) {
        if (!list || list->elements.empty()) return;
        Element last = list->elements.back();
        list->elements.pop_back();
        Traits::release(last);
    }

    static void remove(Self *list, unsigned long position) {
        if (!list || position == 0 || position > list->elements.size()) return;
        removeAt(list, position - 1);
    }

    static void removeAll(Self *list) {
        if (!list) return;
        if constexpr (Traits::holdsReferences) {
            while (!list->elements.empty()) removeLast(list);
        } else {
            list->elements.clear();
        }
    }

    static void shuffle(Self *list, double chaos) {
        if (!list || list->elements.size() < 2) return;
        if (std::isnan(chaos)) chaos = 0;
        chaos = std::clamp(chaos, 0.0, 1.0);
        size_t count = list->elements.size();
        double swaps = static_cast<double>(count) * chaos;
        for (size_t i = 0; static_cast<double>(i) < swaps && i < count; ++i) {
            size_t j = static_cast<size_t>(
                NoxInteger_random(static_cast<NoxInteger>(i), static_cast<NoxInteger>(count - 1)));
            std::swap(list->elements[i], list->elements[j]);
        }
    }

    static void reverse(Self *list) {
        if (!list) return;
        std::reverse(list->elements.begin(), list->elements.end());
    }

    // ---- Order (ordered instances only)

    static Self *removeDuplicates(const Self *list) {
        if (!list || list->elements.empty()) return nullptr;
        Self *result = create();
        // Equality may be a tolerance (reals), which is not transitive: each element is compared with
        // every element kept so far rather than hashed or sorted.
        for (const Element &element : list->elements) {
            bool seen = std::any_of(result->elements.begin(), result->elements.end(),
                                    [&](const Element &kept) { return Traits::areEqual(kept, element); });
            if (!seen) append(result, element);
        }
        return result;
    }

    static void sort(Self *list) {
        if (!list || list->elements.size() < 2) return;
        // A merge sort stays within the list even when the element order is not a strict weak order
        // (reals with NaN), and keeps equal elements in their order.
        std::stable_sort(list->elements.begin(), list->elements.end(),
                         [](const Element &a, const Element &b) { return Traits::isLessThan(a, b); });
    }

    static bool areEqual(const Self *a, const Self *b) {
        if (a == b) return true;
        if (!a || !b) return false;
        if (a->elements.size() != b->elements.size()) return false;
        for (size_t i = 0; i < a->elements.size(); ++i)
            if (!Traits::areEqual(a->elements[i], b->elements[i])) return false;
        return true;
    }

    static bool isLessThan(const Self *a, const Self *b) {
        if (!a || !b) return !a && b;
        if (a->elements.size() != b->elements.size()) return a->elements.size() < b->elements.size();
        for (size_t i = 0; i < a->elements.size(); ++i) {
            if (Traits::isLessThan(a->elements[i], b->elements[i])) return true;
            if (Traits::isLessThan(b->elements[i], a->elements[i])) return false;
        }
        return false;
    }

    // ---- Type module

    static Self *makeFromJson(json_object *json) {
        if (!json) return nullptr;
        Self *list = create();
        if (json_object_get_type(json) != json_type_array) return list;
        size_t length = json_object_array_length(json);
        list->elements.reserve(length);
        for (size_t i = 0; i < length; ++i)
            append(list, Traits::makeFromJson(json_object_array_get_idx(json, i)));
        return list;
    }

    static json_object *getJson(const Self *list) {
        if (!list) return nullptr;
        return arrayOf(list, [](const Element &element) { return Traits::getJson(element); });
    }

    /// The interprocess JSON through the element type's `getInterprocessJson`: an array, empty for null.
    template <typename GetInterprocessJson>
    static json_object *getInterprocessJson(const Self *list, GetInterprocessJson getInterprocessJson) {
        return arrayOf(list, getInterprocessJson);
    }

    static char *getSummary(const Self *list) {
        size_t count = list ? list->elements.size() : 0;
        if (count == 0) return copyText("Empty list");
        std::string summary = "List containing " + std::to_string(count) + (count == 1 ? " item" : " items");
        summary += ": <ul>";
        size_t written = 0;
        size_t bytes = 0;
        while (written < count) {
            char *item = Traits::getSummary(list->elements[written]);
            std::string_view text = item ? item : "";
            if (text.find_first_not_of(' ') == std::string_view::npos) {
                summary += "<li>&nbsp;</li>";
            } else {
                summary += "<li>";
                summary += text;
                summary += "</li>";
            }
            bytes += text.size();
            free(item);
            ++written;
            if (written >= summaryMaxItems || bytes >= summaryMaxBytes) break;
        }
        if (written < count) summary += "<li>\u2026</li>";
        summary += "</ul>";
        return copyText(summary.c_str());
    }

    static Self *makeFromString(const char *text) { return nox::makeFromString(text, makeFromJson); }

    static char *getString(const Self *list) { return printJson(getJson(list)); }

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

    static void removeAt(Self *list, size_t index) {
        Element removed = list->elements[index];
        list->elements.erase(list->elements.begin() + static_cast<ptrdiff_t>(index));
        Traits::release(removed);
    }

    /// A JSON array of `toJson` of each element; an empty array for a null list.
    template <typename ToJson>
    static json_object *arrayOf(const Self *list, ToJson toJson) {
        json_object *array = json_object_new_array();
        if (list)
            for (const Element &element : list->elements) json_object_array_add(array, toJson(element));
        return array;
    }

    std::vector<Element> elements;
};

/// True when two texts are the same, at compile time.
constexpr bool sameText(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace nox

// ---- Element traits: how a list handles its elements, through the element module's functions.

/// What every element type provides: reading, writing and summarising one element.
#define NOX_LIST_ELEMENT_MODULE(T)                        \
    using Element = T;                                    \
    static Element makeFromJson(json_object *json) {      \
        return T##_makeFromJson(json);                    \
    }                                                     \
    static json_object *getJson(const Element &element) { \
        return T##_getJson(element);                      \
    }                                                     \
    static char *getSummary(const Element &element) {     \
        return T##_getSummary(element);                   \
    }

/// Plain elements are copied; the list holds nothing on them.
#define NOX_LIST_ELEMENT_PLAIN(T)                  \
    static constexpr bool holdsReferences = false; \
    static void retain(const Element &) {}         \
    static void release(const Element &) {}

/// Counted elements get one reference from each list that contains them.
#define NOX_LIST_ELEMENT_COUNTED(T)               \
    static constexpr bool holdsReferences = true; \
    static void retain(const Element &element) {  \
        T##_retain(element);                      \
    }                                             \
    static void release(const Element &element) { \
        T##_release(element);                     \
    }

/// The element order of the ordered instances.
#define NOX_LIST_ELEMENT_ORDER(T)                                \
    static bool areEqual(const Element &a, const Element &b) {   \
        return T##_areEqual(a, b);                               \
    }                                                            \
    static bool isLessThan(const Element &a, const Element &b) { \
        return T##_isLessThan(a, b);                             \
    }

// ---- Definitions of the C operations

/// The module metadata of list instance T: its dependencies are NoxInteger and the element type (once,
/// for the list of integers).
#define NOX_LIST_MODULE_DETAILS(T)                                                                      \
    constinit const char *NoxList_##T##__moduleDetails =                                                \
        nox::sameText(#T, "NoxInteger")                                                                 \
            ? "{\"title\":\"List of " #T " elements\",\"description\":\"An ordered collection of " #T   \
              " values.\",\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"NoxInteger\"]}"     \
            : "{\"title\":\"List of " #T " elements\",\"description\":\"An ordered collection of " #T   \
              " values.\",\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"NoxInteger\",\"" #T \
              "\"]}";

/// Defines list instance T with element traits `Traits`: its list object type and the C operations that
/// every instance has.
#define NOX_LIST_DEFINE(T, Traits)                                                                       \
    struct NoxListObject_##T final : nox::List<Traits, NoxListObject_##T> {                              \
        static constexpr NoxDeallocator deallocator = NoxListDestroy_##T;                                \
        static constexpr const char *sourceFile = "type/list/NoxList_" #T;                               \
    };                                                                                                   \
    extern "C" {                                                                                         \
    NOX_LIST_MODULE_DETAILS(T)                                                                           \
    NoxList_##T NoxListCreate_##T(void) {                                                                \
        return NoxListObject_##T::create();                                                              \
    }                                                                                                    \
    NoxList_##T NoxListCreateWithCount_##T(unsigned long count, T value) {                               \
        return NoxListObject_##T::createWithCount(count, value);                                         \
    }                                                                                                    \
    NoxList_##T NoxListCopy_##T(NoxList_##T list) {                                                      \
        return NoxListObject_##T::copy(list);                                                            \
    }                                                                                                    \
    NoxList_##T NoxListSubset_##T(NoxList_##T list, long start, long count) {                            \
        return NoxListObject_##T::subset(list, start, count);                                            \
    }                                                                                                    \
    void NoxListDestroy_##T(void *list) {                                                                \
        NoxListObject_##T::destroy(list);                                                                \
    }                                                                                                    \
    unsigned long NoxListGetCount_##T(NoxList_##T list) {                                                \
        return NoxListObject_##T::count(list);                                                           \
    }                                                                                                    \
    T *NoxListGetData_##T(NoxList_##T list) {                                                            \
        return NoxListObject_##T::data(list);                                                            \
    }                                                                                                    \
    T NoxListGetValue_##T(NoxList_##T list, unsigned long position) {                                    \
        return NoxListObject_##T::value(list, position);                                                 \
    }                                                                                                    \
    void NoxListForeach_##T(NoxList_##T list, const std::function<bool(T)> &block) {                     \
        if (block) NoxListObject_##T::forEach(list, block);                                              \
    }                                                                                                    \
    void NoxListAppendValue_##T(NoxList_##T list, T value) {                                             \
        NoxListObject_##T::append(list, value);                                                          \
    }                                                                                                    \
    void NoxListPrependValue_##T(NoxList_##T list, T value) {                                            \
        NoxListObject_##T::prepend(list, value);                                                         \
    }                                                                                                    \
    void NoxListInsertValue_##T(NoxList_##T list, T value, unsigned long position) {                     \
        NoxListObject_##T::insert(list, value, position);                                                \
    }                                                                                                    \
    void NoxListSetValue_##T(NoxList_##T list, T value, unsigned long position, bool expandIfNeeded) {   \
        NoxListObject_##T::set(list, value, position, expandIfNeeded);                                   \
    }                                                                                                    \
    void NoxListExchangeValues_##T(NoxList_##T list, unsigned long position1, unsigned long position2) { \
        NoxListObject_##T::exchange(list, position1, position2);                                         \
    }                                                                                                    \
    void NoxListRemoveFirstValue_##T(NoxList_##T list) {                                                 \
        NoxListObject_##T::removeFirst(list);                                                            \
    }                                                                                                    \
    void NoxListRemoveLastValue_##T(NoxList_##T list) {                                                  \
        NoxListObject_##T::removeLast(list);                                                             \
    }                                                                                                    \
    void NoxListRemoveValue_##T(NoxList_##T list, unsigned long position) {                              \
        NoxListObject_##T::remove(list, position);                                                       \
    }                                                                                                    \
    void NoxListRemoveAll_##T(NoxList_##T list) {                                                        \
        NoxListObject_##T::removeAll(list);                                                              \
    }                                                                                                    \
    void NoxListShuffle_##T(NoxList_##T list, double chaos) {                                            \
        NoxListObject_##T::shuffle(list, chaos);                                                         \
    }                                                                                                    \
    void NoxListReverse_##T(NoxList_##T list) {                                                          \
        NoxListObject_##T::reverse(list);                                                                \
    }                                                                                                    \
    NoxList_##T NoxList_##T##_makeFromJson(json_object *json) {                                          \
        return NoxListObject_##T::makeFromJson(json);                                                    \
    }                                                                                                    \
    json_object *NoxList_##T##_getJson(NoxList_##T list) {                                               \
        return NoxListObject_##T::getJson(list);                                                         \
    }                                                                                                    \
    char *NoxList_##T##_getSummary(NoxList_##T list) {                                                   \
        return NoxListObject_##T::getSummary(list);                                                      \
    }                                                                                                    \
    NoxList_##T NoxList_##T##_makeFromString(const char *text) {                                         \
        return NoxListObject_##T::makeFromString(text);                                                  \
    }                                                                                                    \
    char *NoxList_##T##_getString(NoxList_##T list) {                                                    \
        return NoxListObject_##T::getString(list);                                                       \
    }                                                                                                    \
    void NoxList_##T##_retain(NoxList_##T list) {                                                        \
        NoxRetain(list);                                                                                 \
    }                                                                                                    \
    void NoxList_##T##_release(NoxList_##T list) {                                                       \
        NoxRelease(list);                                                                                \
    }                                                                                                    \
    }

/// Defines the operations of an ordered instance (after NOX_LIST_DEFINE).
#define NOX_LIST_DEFINE_ORDERED(T)                                \
    extern "C" {                                                  \
    NoxList_##T NoxListRemoveDuplicates_##T(NoxList_##T list) {   \
        return NoxListObject_##T::removeDuplicates(list);         \
    }                                                             \
    void NoxListSort_##T(NoxList_##T list) {                      \
        NoxListObject_##T::sort(list);                            \
    }                                                             \
    bool NoxList_##T##_areEqual(NoxList_##T a, NoxList_##T b) {   \
        return NoxListObject_##T::areEqual(a, b);                 \
    }                                                             \
    bool NoxList_##T##_isLessThan(NoxList_##T a, NoxList_##T b) { \
        return NoxListObject_##T::isLessThan(a, b);               \
    }                                                             \
    }

// ---- Instances

/// A list of plain elements without an order (enumerations such as NoxGradientNoise).
#define NOX_LIST_INSTANCE(T)       \
    struct NoxListElement_##T {    \
        NOX_LIST_ELEMENT_MODULE(T) \
        NOX_LIST_ELEMENT_PLAIN(T)  \
    };                             \
    NOX_LIST_DEFINE(T, NoxListElement_##T)

/// A list of plain elements with an order (numbers, points, colours, time).
#define NOX_LIST_INSTANCE_ORDERED(T) \
    struct NoxListElement_##T {      \
        NOX_LIST_ELEMENT_MODULE(T)   \
        NOX_LIST_ELEMENT_PLAIN(T)    \
        NOX_LIST_ELEMENT_ORDER(T)    \
    };                               \
    NOX_LIST_DEFINE(T, NoxListElement_##T) NOX_LIST_DEFINE_ORDERED(T)

/// A list that holds a reference on each element through the element module's retain and release.
#define NOX_LIST_INSTANCE_COUNTED(T) \
    struct NoxListElement_##T {      \
        NOX_LIST_ELEMENT_MODULE(T)   \
        NOX_LIST_ELEMENT_COUNTED(T)  \
    };                               \
    NOX_LIST_DEFINE(T, NoxListElement_##T)

/// A list that holds a reference on each element and has an order (texts, images).
#define NOX_LIST_INSTANCE_COUNTED_ORDERED(T) \
    struct NoxListElement_##T {              \
        NOX_LIST_ELEMENT_MODULE(T)           \
        NOX_LIST_ELEMENT_COUNTED(T)          \
        NOX_LIST_ELEMENT_ORDER(T)            \
    };                                       \
    NOX_LIST_DEFINE(T, NoxListElement_##T) NOX_LIST_DEFINE_ORDERED(T)

/// The interprocess forms through T_getInterprocessJson, written after one of the instance macros above.
#define NOX_LIST_INSTANCE_INTERPROCESS(T)                                             \
    extern "C" {                                                                      \
    json_object *NoxList_##T##_getInterprocessJson(NoxList_##T list) {                \
        return NoxListObject_##T::getInterprocessJson(                                \
            list, [](const T &element) { return T##_getInterprocessJson(element); }); \
    }                                                                                 \
    char *NoxList_##T##_getInterprocessString(NoxList_##T list) {                     \
        return nox::printJson(NoxList_##T##_getInterprocessJson(list));               \
    }                                                                                 \
    }
