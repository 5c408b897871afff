#include <atomic>
#include <condition_variable>

#include "platform/dispatch/NoxDispatchTesting.hh"
#include "platform/dispatch/NoxDispatchTime.hh"
#include "platform/log/NoxThreadSafety.hh"

// A signal that finds a thread waiting hands its permit straight to that thread (`handedOver`), so
// the permit cannot be taken by a later caller of wait, and the signal knows it woke someone.
//
// Thread-safety: any thread; the count of references is atomic, and `mutex` guards the permits, the
// unserved waiters and the permits handed over.
struct NoxDispatchSemaphoreImpl {
    explicit NoxDispatchSemaphoreImpl(long value) : value(value) {}

    std::atomic<int> references{1};

    nox::Mutex mutex;
    std::condition_variable permitted;
    /// Free permits; negative when created below zero (signals owed before a wait can succeed).
    long value NOX_GUARDED_BY(mutex);
    /// Waiting threads that no signal has served yet.
    long unserved NOX_GUARDED_BY(mutex) = 0;
    /// Permits handed to waiting threads that have not woken to take them yet.
    long handedOver NOX_GUARDED_BY(mutex) = 0;
};

extern "C" {

NoxDispatchSemaphore NoxDispatchSemaphore_create(long value) {
    return new NoxDispatchSemaphoreImpl(value);
}

void NoxDispatchSemaphore_retain(NoxDispatchSemaphore semaphore) {
    if (semaphore) {
        semaphore->references.fetch_add(1, std::memory_order_relaxed);
    }
}

void NoxDispatchSemaphore_release(NoxDispatchSemaphore semaphore) {
    if (semaphore && semaphore->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete semaphore;
    }
}

long NoxDispatchSemaphore_wait(NoxDispatchSemaphore semaphore, NoxDispatchTime timeout) {
    nox::Lock lock(semaphore->mutex);
    if (semaphore->value > 0) {
        --semaphore->value;
        return 0;
    }
    if (timeout == NOX_DISPATCH_TIME_NOW) {
        return 1;
    }
    ++semaphore->unserved;
    const auto served = [semaphore]() NOX_REQUIRES(semaphore->mutex) { return semaphore->handedOver > 0; };
    bool gotPermit;
    if (NoxDispatchTime_isForever(timeout)) {
        semaphore->permitted.wait(lock.native(), served);
        gotPermit = true;
    } else {
        gotPermit =
            semaphore->permitted.wait_until(lock.native(), NoxDispatchTime_toDeadline(timeout), served);
    }
    if (gotPermit) {
        // Some signal served a waiter; whichever waiter wakes first takes it, and the waiter the signal
        // meant stays counted as unserved in its place.
        --semaphore->handedOver;
        return 0;
    }
    --semaphore->unserved;
    return 1;
}

long NoxDispatchSemaphore_signal(NoxDispatchSemaphore semaphore) {
    nox::Lock lock(semaphore->mutex);
    if (semaphore->value < 0 || semaphore->unserved == 0) {
        ++semaphore->value;
        return 0;
    }
    --semaphore->unserved;
    ++semaphore->handedOver;
    // Notified under the lock: the woken thread may release the semaphore as soon as it returns.
    semaphore->permitted.notify_one();
    return 1;
}

long NoxDispatchSemaphore_getWaiterCount(NoxDispatchSemaphore semaphore) {
    nox::Lock lock(semaphore->mutex);
    return semaphore->unserved;
}

}  // extern "C"
