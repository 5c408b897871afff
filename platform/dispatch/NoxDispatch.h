#pragma once

// Work queues, groups, semaphores and once-tokens.
//
// Serial queues run their tasks one at a time, in the order they were submitted, on threads of a
// shared pool. The global concurrent queue runs tasks in parallel on the same pool. Tasks may block
// (for example on a node lock or a semaphore): the pool adds a thread whenever a task is waiting
// and every thread is busy, up to a generous cap, and lets threads go after they have idled a while,
// so tasks that wait on each other never deadlock the pool.
//
// Handles are created with a reference that the creator gives up with the matching `_release`.
// A queue handle may be released while tasks are still pending: they run to completion.

#include <atomic>
#include <cstdint>
#include <functional>

/// A task. Called from several threads: on the pool's threads, several at once on the global queue and
/// one at a time on a serial queue (NoxDispatch_sync's block and a once-block on the caller's thread).
using NoxDispatchBlock = std::function<void()>;

typedef struct NoxDispatchQueueImpl *NoxDispatchQueue;
typedef struct NoxDispatchGroupImpl *NoxDispatchGroup;
typedef struct NoxDispatchSemaphoreImpl *NoxDispatchSemaphore;

/// A point in time on the monotonic clock, in nanoseconds.
typedef uint64_t NoxDispatchTime;
constexpr NoxDispatchTime NOX_DISPATCH_TIME_NOW = 0;
constexpr NoxDispatchTime NOX_DISPATCH_TIME_FOREVER = ~0ull;

extern "C" {

/// The monotonic time `deltaNanoseconds` after `when` (`NOX_DISPATCH_TIME_NOW` means the current time).
/// FOREVER stays FOREVER.
NoxDispatchTime NoxDispatchTime_make(NoxDispatchTime when, int64_t deltaNanoseconds);

// ---- Queues

/// A new serial queue. `label` is copied; it may be null.
NoxDispatchQueue NoxDispatchQueue_createSerial(const char *label);
/// The process-wide concurrent queue. It is never freed; retaining and releasing it does nothing.
NoxDispatchQueue NoxDispatchQueue_getGlobal(void);
void NoxDispatchQueue_retain(NoxDispatchQueue queue);
void NoxDispatchQueue_release(NoxDispatchQueue queue);
/// The label given at creation ("" when none); valid while the queue lives.
const char *NoxDispatchQueue_getLabel(NoxDispatchQueue queue);
/// True when the calling thread is running a task of this queue.
bool NoxDispatchQueue_isCurrent(NoxDispatchQueue queue);

/// Submits the block to run on the queue and returns at once.
void NoxDispatch_async(NoxDispatchQueue queue, NoxDispatchBlock block);
/// Submits the block and waits until it has run. Called from a task of the same serial queue, the
/// block runs at once on the calling thread instead of deadlocking (and a warning is logged).
void NoxDispatch_sync(NoxDispatchQueue queue, NoxDispatchBlock block);
/// Submits the block to run on the queue at the given time (or right away if the time has passed).
void NoxDispatch_after(NoxDispatchTime when, NoxDispatchQueue queue, NoxDispatchBlock block);

// ---- Groups

NoxDispatchGroup NoxDispatchGroup_create(void);
void NoxDispatchGroup_retain(NoxDispatchGroup group);
void NoxDispatchGroup_release(NoxDispatchGroup group);
void NoxDispatchGroup_enter(NoxDispatchGroup group);
void NoxDispatchGroup_leave(NoxDispatchGroup group);
/// Waits until every enter has been matched by a leave. Returns 0 on success, non-zero on timeout.
long NoxDispatchGroup_wait(NoxDispatchGroup group, NoxDispatchTime timeout);
/// Runs the block on the queue once the group is empty (at once if it is empty now).
void NoxDispatchGroup_notify(NoxDispatchGroup group, NoxDispatchQueue queue, NoxDispatchBlock block);
/// Enters the group, runs the block on the queue and leaves the group.
void NoxDispatchGroup_async(NoxDispatchGroup group, NoxDispatchQueue queue, NoxDispatchBlock block);

// ---- Counting semaphores

NoxDispatchSemaphore NoxDispatchSemaphore_create(long value);
void NoxDispatchSemaphore_retain(NoxDispatchSemaphore semaphore);
void NoxDispatchSemaphore_release(NoxDispatchSemaphore semaphore);
/// Takes one permit, waiting until one is available or the timeout passes.
/// Returns 0 when a permit was taken, non-zero on timeout.
long NoxDispatchSemaphore_wait(NoxDispatchSemaphore semaphore, NoxDispatchTime timeout);
/// Gives one permit back. Returns non-zero if a waiting thread was woken.
long NoxDispatchSemaphore_signal(NoxDispatchSemaphore semaphore);

}  // extern "C"

// ---- Once

/// Zero-initialised token for NoxDispatch_once.
struct NoxDispatchOnce {
    std::atomic<int> state{0};
};

/// Runs the block exactly once per token; concurrent callers wait until it has run.
void NoxDispatch_once(NoxDispatchOnce *token, const NoxDispatchBlock &block);

// ---- Statistics, for tests and diagnostics

/// The number of threads the pool holds right now (busy and idle).
extern "C" unsigned NoxDispatch_getPoolThreadCount(void);
