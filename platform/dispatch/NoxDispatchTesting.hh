#pragma once

// Hooks for the dispatch tests; not part of the public interface.

#include <cstdint>

#include "platform/dispatch/NoxDispatch.h"

extern "C" {

/// Sets how long a pool thread may idle before it exits; zero or negative restores the default (5 s).
void NoxDispatch_setPoolIdleTimeout(int64_t nanoseconds);
/// The number of threads blocked in NoxDispatchSemaphore_wait that no signal has served yet.
long NoxDispatchSemaphore_getWaiterCount(NoxDispatchSemaphore semaphore);

}  // extern "C"
