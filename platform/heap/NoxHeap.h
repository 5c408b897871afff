#pragma once

// Reference counting and logging: the services nearly every module of the system relies on. Logging
// lives in platform/log/NoxLog.h, below the dispatch layer; this header brings it along.

#include <stdbool.h>
#include <stdint.h>

#include "platform/log/NoxLog.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The counter only records addresses; it never reads the memory behind them (so registering memory
/// before it is filled in is fine).
#if defined(__GNUC__) && !defined(__clang__)
#define NOX_ADDRESS_ONLY(index) __attribute__((access(none, index)))
#else
#define NOX_ADDRESS_ONLY(index)
#endif

/// Frees a value once its reference count returns to zero. Called from several threads: on whichever
/// thread's release brings the count to zero.
typedef void (*NoxDeallocator)(void *value);

// ---- Reference counting
//
// A registered pointer starts with count 0. Retain adds one; release takes one away and calls the
// deallocator when the count reaches 0 (so a retain followed by a release frees a value that nobody
// else holds). Singletons are never freed. Null pointers are ignored. Releasing an address that is not
// registered, or one whose count is already 0, is logged (once per address) and otherwise ignored.

void NoxRegisterF(const void *heapPointer, NoxDeallocator deallocator, const char *file, unsigned int line,
                  const char *function, const char *variable) NOX_ADDRESS_ONLY(1);
void NoxRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *function,
                           const char *variable) NOX_ADDRESS_ONLY(1);
#define NoxRegister(heapPointer, deallocator) \
    NoxRegisterF(heapPointer, deallocator, __FILE__, __LINE__, __func__, #heapPointer)
#define NoxRegisterSingleton(heapPointer) \
    NoxRegisterSingletonF(heapPointer, __FILE__, __LINE__, __func__, #heapPointer)

/// Adds a reference. Returns the new count, or -1 if the pointer is null or not registered.
int NoxRetain(const void *heapPointer) NOX_ADDRESS_ONLY(1);
/// Takes a reference away, freeing the value when none is left. Returns the new count, or -1 if the
/// pointer is null, not registered, or already at count 0.
int NoxRelease(const void *heapPointer) NOX_ADDRESS_ONLY(1);

/// True when `heapPointer` is a live registered value. If `deallocator` is not null, the value must
/// also have been registered with that deallocator. Singletons match only a null deallocator.
/// Used to decide whether an address that arrived from outside may be used as a value of a type.
bool NoxHeap_isLive(const void *heapPointer, NoxDeallocator deallocator) NOX_ADDRESS_ONLY(1);
/// The current count of a registered value, or -1 if it is not registered.
int NoxHeap_getReferenceCount(const void *heapPointer) NOX_ADDRESS_ONLY(1);
/// How many values are registered now (singletons included), for diagnostics. Any thread.
uint64_t NoxHeap_getLiveValueCount(void);

#ifdef __cplusplus
}
#endif
