#pragma once

// The list family: one list type per element type, all made from one template (type/list/NoxList.hh).
// NoxList_<T> is an opaque pointer to a reference-counted list that owns a contiguous, growable array of
// elements stored by value; a null pointer is a valid list meaning "no list" and every operation
// accepts it. Lists of heap elements (texts, images, structures holding heap values) hold one reference
// on every element they contain: an element is retained when it enters the list and released when it
// leaves it (set over, removed, or the list destroyed).
//
// Positions are 1-based. Where an operation maps positions, 0 means the first element and a position
// beyond the end means the last.
//
// An instance header includes the element type's header and this one, then declares the instance inside
// an extern "C" block with the macro that matches its instance macro in NoxList.hh:
//
//     NOX_LIST_DECLARE(T)               for NOX_LIST_INSTANCE(T) and NOX_LIST_INSTANCE_COUNTED(T)
//     NOX_LIST_DECLARE_ORDERED(T)       for NOX_LIST_INSTANCE_ORDERED(T) and
//                                       NOX_LIST_INSTANCE_COUNTED_ORDERED(T)
//     NOX_LIST_DECLARE_INTERPROCESS(T)  in addition, for NOX_LIST_INSTANCE_INTERPROCESS(T)
//
// The operations are named NoxList<Operation>_<T> (NoxListAppendValue_NoxReal); the type module
// operations NoxList_<T>_<operation> (NoxList_NoxReal_getJson).

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#endif

struct json_object;

/// The opaque list type of element type T. Element type headers may repeat this typedef to name the
/// list type without including the list header.
#define NOX_LIST_TYPEDEF(T) typedef struct NoxListObject_##T *NoxList_##T;

#ifdef __cplusplus
/// NoxListForeach_<T> (list, block): calls the block with each element in order (heap elements without
/// a new reference) and stops after the first call that returns false. The list must not be changed
/// from inside the block.
#define NOX_LIST_DECLARE_FOREACH(T) \
    void NoxListForeach_##T(NoxList_##T list, const std::function<bool(T)> &block);
#else
#define NOX_LIST_DECLARE_FOREACH(T)
#endif

/// The operations every list instance has.
#define NOX_LIST_DECLARE(T)                                                                             \
    NOX_LIST_TYPEDEF(T)                                                                                 \
    /* Module metadata (JSON): title, description, keywords, version, dependencies. */                  \
    extern const char *NoxList_##T##__moduleDetails;                                                    \
                                                                                                        \
    /* ---- Creation and destruction */                                                                 \
    /* A new empty list, registered with the reference counter (count zero). */                         \
    NoxList_##T NoxListCreate_##T(void);                                                                \
    /* A new list of `count` copies of `value` (a heap value is retained once per copy). A count too    \
       large to allocate gives an empty list. */                                                        \
    NoxList_##T NoxListCreateWithCount_##T(unsigned long count, T value);                               \
    /* A new list with the same elements, each retained; null gives null. */                            \
    NoxList_##T NoxListCopy_##T(NoxList_##T list);                                                      \
    /* A new list of the elements from position `start` on, `count` of them, each retained. The last    \
       index is start + count - 2, cut to the end of the list; the first is start - 1, or the first     \
       element when start < 1, so positions before 1 count against `count`. A null or empty list, or a  \
       range that holds nothing, gives null. */                                                         \
    NoxList_##T NoxListSubset_##T(NoxList_##T list, long start, long count);                            \
    /* The deallocator the list is registered with: releases every element from the last, then frees    \
       the list. */                                                                                     \
    void NoxListDestroy_##T(void *list);                                                                \
                                                                                                        \
    /* ---- Reading */                                                                                  \
    /* The number of elements; 0 for null. */                                                           \
    unsigned long NoxListGetCount_##T(NoxList_##T list);                                                \
    /* The contiguous element storage, valid until the list next changes; null for null or empty. */    \
    T *NoxListGetData_##T(NoxList_##T list);                                                            \
    /* The element at `position` (0 gives the first, beyond the end the last); the element type's       \
       default (its makeFromJson of null) for a null or empty list. Heap elements come back without a   \
       new reference. */                                                                                \
    T NoxListGetValue_##T(NoxList_##T list, unsigned long position);                                    \
    NOX_LIST_DECLARE_FOREACH(T)                                                                         \
                                                                                                        \
    /* ---- Changing: in place, retaining what enters and releasing what leaves; a null list is left    \
       alone. */                                                                                        \
    /* Adds `value` at the end. */                                                                      \
    void NoxListAppendValue_##T(NoxList_##T list, T value);                                             \
    /* Adds `value` at the front. */                                                                    \
    void NoxListPrependValue_##T(NoxList_##T list, T value);                                            \
    /* Inserts `value` before the element at `position` (0 counts as 1) if the position is at most the  \
       count; otherwise appends it. */                                                                  \
    void NoxListInsertValue_##T(NoxList_##T list, T value, unsigned long position);                     \
    /* Replaces the element at `position` (mapped: 0 the first, beyond the end the last; an empty list  \
       is left alone). With `expandIfNeeded`, a position beyond the end first grows the list to that    \
       position with zero elements (0, false, null, all-zero structures) and stores the value there. */ \
    void NoxListSetValue_##T(NoxList_##T list, T value, unsigned long position, bool expandIfNeeded);   \
    /* Swaps two elements, each position mapped as for NoxListGetValue; an empty list is left alone. */ \
    void NoxListExchangeValues_##T(NoxList_##T list, unsigned long position1, unsigned long position2); \
    /* Remove the first or the last element, if any. */                                                 \
    void NoxListRemoveFirstValue_##T(NoxList_##T list);                                                 \
    void NoxListRemoveLastValue_##T(NoxList_##T list);                                                  \
    /* Removes the element at `position`; position 0 or one beyond the end removes nothing. */          \
    void NoxListRemoveValue_##T(NoxList_##T list, unsigned long position);                              \
    /* Removes the last element until the list is empty. */                                             \
    void NoxListRemoveAll_##T(NoxList_##T list);                                                        \
    /* Exchanges the element at each index i below count x chaos (chaos clamped to 0..1, NaN as 0) with \
       a random element at i or after it: chaos 1 is a full shuffle, 0 leaves the list alone. */        \
    void NoxListShuffle_##T(NoxList_##T list, double chaos);                                            \
    /* Reverses the order of the elements. */                                                           \
    void NoxListReverse_##T(NoxList_##T list);                                                          \
                                                                                                        \
    /* ---- Type module */                                                                              \
    /* Null JSON gives a null list; a JSON array a new list of its elements read with T_makeFromJson;   \
       any other JSON a new empty list. */                                                              \
    NoxList_##T NoxList_##T##_makeFromJson(struct json_object *json);                                   \
    /* A JSON array of the elements' JSON; null for a null list. The caller owns the object. */         \
    struct json_object *NoxList_##T##_getJson(NoxList_##T list);                                        \
    /* "Empty list", or "List containing N item(s): <ul><li>...</li>...</ul>" with each element's own   \
       summary, at most 20 of them, stopping early once they total 401 bytes, and "<li>…</li>" when   \
       elements were left out. The caller frees it. */                                                  \
    char *NoxList_##T##_getSummary(NoxList_##T list);                                                   \
    NoxList_##T NoxList_##T##_makeFromString(const char *text);                                         \
    /* Compact JSON text ("null" for a null list); the caller frees it. */                              \
    char *NoxList_##T##_getString(NoxList_##T list);                                                    \
    /* NoxRetain and NoxRelease of the list itself. */                                                  \
    void NoxList_##T##_retain(NoxList_##T list);                                                        \
    void NoxList_##T##_release(NoxList_##T list);

/// The operations of the instances whose element type has areEqual and isLessThan.
#define NOX_LIST_DECLARE_ORDERED(T)                                                                     \
    NOX_LIST_DECLARE(T)                                                                                 \
    /* A new list of the first occurrence of each distinct element (by T_areEqual), in list order, each \
       retained; a null or empty list gives null. */                                                    \
    NoxList_##T NoxListRemoveDuplicates_##T(NoxList_##T list);                                          \
    /* Sorts in place in ascending order by T_isLessThan; the sort is stable. */                        \
    void NoxListSort_##T(NoxList_##T list);                                                             \
    /* The same list, or two lists of equal count whose elements are pairwise equal by T_areEqual. */   \
    bool NoxList_##T##_areEqual(NoxList_##T a, NoxList_##T b);                                          \
    /* Null before any list, shorter before longer, then the first pair of elements that differ by      \
       T_isLessThan decides. */                                                                         \
    bool NoxList_##T##_isLessThan(NoxList_##T a, NoxList_##T b);

/// The interprocess forms, for the instances whose element type has them (images, trees); declared in
/// addition to NOX_LIST_DECLARE or NOX_LIST_DECLARE_ORDERED.
#define NOX_LIST_DECLARE_INTERPROCESS(T)                                                      \
    /* A JSON array of the elements' interprocess JSON; an empty array for a null list. */    \
    struct json_object *NoxList_##T##_getInterprocessJson(NoxList_##T list);                  \
    /* The interprocess JSON printed as NoxList_<T>_getString prints; the caller frees it. */ \
    char *NoxList_##T##_getInterprocessString(NoxList_##T list);
