#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <vector>

#include "platform/dispatch/NoxDispatchQueue.hh"
#include "platform/dispatch/NoxDispatchTime.hh"
#include "platform/log/NoxLog.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

struct PendingNotify {
    NoxDispatchQueue queue;  // retained until the block has been submitted
    NoxDispatchBlock block;
};

}  // namespace

/// Thread-safety: any thread; the count of references is atomic, and `mutex` guards the count of work,
/// the emptyings and the pending notify blocks.
struct NoxDispatchGroupImpl {
    std::atomic<int> references{1};

    nox::Mutex mutex;
    std::condition_variable emptied;
    long count NOX_GUARDED_BY(mutex) = 0;
    /// Counts the times the group became empty, so a waiter notices an emptying even when a new enter
    /// follows before it wakes.
    uint64_t emptyings NOX_GUARDED_BY(mutex) = 0;
    std::vector<PendingNotify> notifies NOX_GUARDED_BY(mutex);
};

extern "C" {

NoxDispatchGroup NoxDispatchGroup_create(void) {
    return new NoxDispatchGroupImpl;
}

void NoxDispatchGroup_retain(NoxDispatchGroup group) {
    if (group) {
        group->references.fetch_add(1, std::memory_order_relaxed);
    }
}

void NoxDispatchGroup_release(NoxDispatchGroup group) {
    if (group && group->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::vector<PendingNotify> notifies;
        {
            // The last reference: nobody else can reach the group, but its fields are read as they are
            // everywhere else.
            nox::Lock lock(group->mutex);
            notifies.swap(group->notifies);
        }
        for (PendingNotify &notify : notifies) {
            NoxDispatchQueue_release(notify.queue);
        }
        delete group;
    }
}

void NoxDispatchGroup_enter(NoxDispatchGroup group) {
    nox::Lock lock(group->mutex);
    if (group->count++ == 0) {
        // A group with work outstanding keeps itself alive until the last leave, so its notify blocks
        // run even if every handle was released meanwhile.
        group->references.fetch_add(1, std::memory_order_relaxed);
    }
}

void NoxDispatchGroup_leave(NoxDispatchGroup group) {
    std::vector<PendingNotify> ready;
    {
        nox::Lock lock(group->mutex);
        if (group->count == 0) {
            NOX_LOG(NoxLogWarning, "NoxDispatchGroup_leave without a matching enter; ignored");
            return;
        }
        if (--group->count > 0) {
            return;
        }
        ++group->emptyings;
        ready.swap(group->notifies);
        group->emptied.notify_all();
    }
    for (PendingNotify &notify : ready) {
        NoxDispatch_async(notify.queue, std::move(notify.block));
        NoxDispatchQueue_release(notify.queue);
    }
    NoxDispatchGroup_release(group);
}

long NoxDispatchGroup_wait(NoxDispatchGroup group, NoxDispatchTime timeout) {
    nox::Lock lock(group->mutex);
    const uint64_t emptyings = group->emptyings;
    const auto becameEmpty = [group, emptyings]() NOX_REQUIRES(group->mutex) {
        return group->count == 0 || group->emptyings != emptyings;
    };
    if (NoxDispatchTime_isForever(timeout)) {
        group->emptied.wait(lock.native(), becameEmpty);
        return 0;
    }
    return group->emptied.wait_until(lock.native(), NoxDispatchTime_toDeadline(timeout), becameEmpty) ? 0 : 1;
}

void NoxDispatchGroup_notify(NoxDispatchGroup group, NoxDispatchQueue queue, NoxDispatchBlock block) {
    {
        nox::Lock lock(group->mutex);
        if (group->count > 0) {
            NoxDispatchQueue_retain(queue);
            group->notifies.push_back(PendingNotify{queue, std::move(block)});
            return;
        }
    }
    NoxDispatch_async(queue, std::move(block));
}

void NoxDispatchGroup_async(NoxDispatchGroup group, NoxDispatchQueue queue, NoxDispatchBlock block) {
    // The enter's reference keeps the group alive until the task has left it.
    NoxDispatchGroup_enter(group);
    NoxDispatch_asyncLeavingGroup(queue, std::move(block), group);
}

}  // extern "C"
