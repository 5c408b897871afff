#pragma once

// The list family: one list type per element type, all made from one template (type/list/NoxList.hh).
// NoxList_<T> is an opaque pointer to a reference-counted list that owns a contiguous, growable array of
// elements stored by value; a null pointer is a valid list meaning "no list" and every operation
// accepts it. Lists of heap elements (texts, images, structures holding heap values) hold one reference
// on every element they contain.
//
// Positions are 1-based. Where an operation maps positions, 0 means the first element and a position
// beyond the end means the last.
//
// NOX_LIST_DECLARE(T) declares the operations of NoxList_<T>; an instance header puts it inside an
// extern "C" block after including the element type's header.

#include <stdbool.h>
#include <stdint.h>

/// The opaque list type of element type T. Element type headers may repeat this typedef to name the
/// list type without including the list header.
#define NOX_LIST_TYPEDEF(T) typedef struct NoxListObject_##T *NoxList_##T;

#define NOX_LIST_DECLARE(T)                                                                          \
    NOX_LIST_TYPEDEF(T)                                                                              \
    /* A new empty list, registered with the reference counter (count zero). */                      \
    NoxList_##T NoxListCreate_##T(void);                                                             \
    /* A new list of `count` copies of `value` (a heap value is retained once per copy). */          \
    NoxList_##T NoxListCreateWithCount_##T(unsigned long count, T value);                            \
    /* A new list with the same elements, each retained; null gives null. */                         \
    NoxList_##T NoxListCopy_##T(NoxList_##T list);                                                   \
    /* The deallocator the list is registered with: releases every element, then frees the list. */  \
    void NoxListDestroy_##T(void *list);                                                             \
    /* The number of elements; 0 for null. */                                                        \
    unsigned long NoxListGetCount_##T(NoxList_##T list);                                             \
    /* The contiguous element storage, valid until the list next changes; null for null or empty. */ \
    T *NoxListGetData_##T(NoxList_##T list);                                                         \
    /* The element at `position` (0 gives the first, beyond the end the last); the element type's    \
       default for a null or empty list. Heap elements come back without a new reference. */         \
    T NoxListGetValue_##T(NoxList_##T list, unsigned long position);                                 \
    /* Adds `value` at the end, retaining it; a null list is left alone. */                          \
    void NoxListAppendValue_##T(NoxList_##T list, T value);
