#include "platform/dispatch/NoxDispatchQueue.hh"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/dispatch/NoxThreadPool.hh"
#include "platform/log/NoxLog.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

/// Tasks a serial queue runs in one go before it yields its pool thread to other jobs.
constexpr int drainBatch = 64;

/// Lets a NoxDispatch_sync caller wait its turn in a serial queue's FIFO. Lives on the caller's stack;
/// the drainer grants the turn under the queue's mutex by counting it in the queue's `turnsGranted`.
/// Thread-safety: `number` is immutable after construction; the queue's mutex is held to notify.
struct SyncTurn {
    explicit SyncTurn(uint64_t number) : number(number) {}
    /// The queue's count of turns taken before this one: the turn is granted once `turnsGranted` passes it.
    const uint64_t number;
    std::condition_variable granted;
};

/// An entry of a serial queue: a block to run, or the place of a waiting sync caller.
struct SerialTask {
    NoxDispatchBlock block;
    NoxDispatchGroup group = nullptr;  // left after the block ran
    SyncTurn *turn = nullptr;
};

/// The queues the calling thread is running tasks of, innermost first. A thread can be inside more
/// than one: a serial task calling NoxDispatch_sync on the global queue, which runs inline.
struct CurrentQueueFrame {
    explicit CurrentQueueFrame(NoxDispatchQueue queue);
    ~CurrentQueueFrame();
    CurrentQueueFrame(const CurrentQueueFrame &) = delete;
    CurrentQueueFrame &operator=(const CurrentQueueFrame &) = delete;

    NoxDispatchQueue queue;
    const CurrentQueueFrame *outer;
};

thread_local const CurrentQueueFrame *tCurrentFrame = nullptr;

CurrentQueueFrame::CurrentQueueFrame(NoxDispatchQueue queue) : queue(queue), outer(tCurrentFrame) {
    tCurrentFrame = this;
}

CurrentQueueFrame::~CurrentQueueFrame() {
    tCurrentFrame = outer;
}

}  // namespace

/// Thread-safety: any thread; the label and kind are immutable after construction, the count is atomic,
/// and `mutex` guards a serial queue's tasks, its draining flag and its counts of sync turns.
struct NoxDispatchQueueImpl {
    NoxDispatchQueueImpl(const char *label, bool isGlobal) : label(label ? label : ""), isGlobal(isGlobal) {}

    std::atomic<int> references{1};
    const std::string label;
    const bool isGlobal;

    // Serial queues only. `draining` means one agent owns the queue's turn: a drain job in the pool, or
    // a sync caller running its block. That agent holds a reference, so a queue with tasks pending stays
    // alive. Whenever `tasks` is not empty, `draining` is set.
    nox::Mutex mutex;
    std::deque<SerialTask> tasks NOX_GUARDED_BY(mutex);
    bool draining NOX_GUARDED_BY(mutex) = false;
    // Sync callers that have queued a turn, and turns the drainer has granted. Turns are granted in the
    // order they were queued (the tasks are a FIFO), so a turn numbered n is granted once
    // `turnsGranted > n`.
    uint64_t turnsTaken NOX_GUARDED_BY(mutex) = 0;
    uint64_t turnsGranted NOX_GUARDED_BY(mutex) = 0;
};

namespace {

NoxDispatchQueue globalQueue() {
    // Never freed: tasks of the global queue may still run while the process exits.
    static NoxDispatchQueue queue = new NoxDispatchQueueImpl("nox.dispatch.global", true);
    return queue;
}

void runDrainJob(NoxPoolJob &job);

NoxPoolJob makeDrainJob(NoxDispatchQueue queue) {
    return NoxPoolJob{runDrainJob, queue, {}};
}

/// Runs the queue's tasks in order on a pool thread. Ends when the queue is empty, when a sync caller's
/// turn comes (the turn and the drain reference pass to it), or after a batch (the drain goes to the
/// back of the pool's line).
void runDrainJob(NoxPoolJob &job) {
    NoxDispatchQueue queue = static_cast<NoxDispatchQueue>(job.context);
    CurrentQueueFrame frame(queue);
    for (int ran = 0;; ++ran) {
        NoxDispatchBlock block;
        NoxDispatchGroup group = nullptr;
        bool yield = false;
        {
            nox::Lock lock(queue->mutex);
            if (queue->tasks.empty()) {
                queue->draining = false;
                break;
            }
            if (ran == drainBatch) {
                yield = true;
            } else {
                SerialTask &next = queue->tasks.front();
                if (next.turn) {
                    ++queue->turnsGranted;
                    next.turn->granted.notify_one();
                    queue->tasks.pop_front();
                    return;
                }
                block = std::move(next.block);
                group = next.group;
                queue->tasks.pop_front();
            }
        }
        if (yield) {
            // Still draining: the queue keeps its turn and its reference while it waits in the pool.
            NoxThreadPool::shared().resubmitFromWorker(makeDrainJob(queue));
            return;
        }
        block();
        if (group) {
            // Whatever the block captured is gone before a group waiter wakes.
            block = nullptr;
            NoxDispatchGroup_leave(group);
        }
    }
    NoxDispatchQueue_release(queue);
}

void runGlobalTask(NoxPoolJob &job) {
    {
        CurrentQueueFrame frame(globalQueue());
        job.block();
    }
    if (job.context) {
        job.block = nullptr;
        NoxDispatchGroup_leave(static_cast<NoxDispatchGroup>(job.context));
    }
}

bool isCurrentOnThisThread(NoxDispatchQueue queue) {
    for (const CurrentQueueFrame *frame = tCurrentFrame; frame; frame = frame->outer) {
        if (frame->queue == queue) {
            return true;
        }
    }
    return false;
}

void enqueue(NoxDispatchQueue queue, NoxDispatchBlock &&block, NoxDispatchGroup group) {
    if (queue->isGlobal) {
        NoxThreadPool::shared().submit(NoxPoolJob{runGlobalTask, group, std::move(block)});
        return;
    }
    bool startDrain;
    {
        nox::Lock lock(queue->mutex);
        queue->tasks.push_back(SerialTask{std::move(block), group, nullptr});
        startDrain = !queue->draining;
        queue->draining = true;
    }
    if (startDrain) {
        // Nothing else can drop this reference before the drain job runs: the caller holds its own.
        NoxDispatchQueue_retain(queue);
        NoxThreadPool::shared().submit(makeDrainJob(queue));
    }
}

/// Ends a sync caller's turn on a serial queue: the queue goes back to the pool if tasks came in
/// meanwhile, else it is idle again.
class SyncTurnOwnership {
public:
    explicit SyncTurnOwnership(NoxDispatchQueue queue) : queue_(queue) {}
    SyncTurnOwnership(const SyncTurnOwnership &) = delete;
    SyncTurnOwnership &operator=(const SyncTurnOwnership &) = delete;

    ~SyncTurnOwnership() {
        bool more;
        {
            nox::Lock lock(queue_->mutex);
            more = !queue_->tasks.empty();
            queue_->draining = more;
        }
        if (more) {
            NoxThreadPool::shared().submit(makeDrainJob(queue_));
        } else {
            NoxDispatchQueue_release(queue_);
        }
    }

private:
    NoxDispatchQueue queue_;
};

}  // namespace

void NoxDispatch_asyncLeavingGroup(NoxDispatchQueue queue, NoxDispatchBlock &&block, NoxDispatchGroup group) {
    enqueue(queue, std::move(block), group);
}

extern "C" {

NoxDispatchQueue NoxDispatchQueue_createSerial(const char *label) {
    return new NoxDispatchQueueImpl(label, false);
}

NoxDispatchQueue NoxDispatchQueue_getGlobal(void) {
    return globalQueue();
}

void NoxDispatchQueue_retain(NoxDispatchQueue queue) {
    if (queue && !queue->isGlobal) {
        queue->references.fetch_add(1, std::memory_order_relaxed);
    }
}

void NoxDispatchQueue_release(NoxDispatchQueue queue) {
    if (queue && !queue->isGlobal && queue->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete queue;
    }
}

const char *NoxDispatchQueue_getLabel(NoxDispatchQueue queue) {
    return queue->label.c_str();
}

bool NoxDispatchQueue_isCurrent(NoxDispatchQueue queue) {
    return isCurrentOnThisThread(queue);
}

void NoxDispatch_async(NoxDispatchQueue queue, NoxDispatchBlock block) {
    if (block) {
        enqueue(queue, std::move(block), nullptr);
    }
}

void NoxDispatch_sync(NoxDispatchQueue queue, NoxDispatchBlock block) {
    if (!block) {
        return;
    }
    if (queue->isGlobal) {
        // Concurrent queue: nothing to wait for, so the block runs right here.
        CurrentQueueFrame frame(queue);
        block();
        return;
    }
    if (isCurrentOnThisThread(queue)) {
        NOX_LOG(NoxLogWarning,
                "NoxDispatch_sync on queue \"%s\" from one of its own tasks would deadlock; running the "
                "block inline",
                queue->label.c_str());
        block();
        return;
    }

    {
        nox::Lock lock(queue->mutex);
        if (queue->draining) {
            // Wait behind the tasks already queued; the drainer hands its turn and its reference over.
            SyncTurn turn(queue->turnsTaken++);
            queue->tasks.push_back(SerialTask{{}, nullptr, &turn});
            turn.granted.wait(lock.native(), [queue, &turn]() NOX_REQUIRES(queue->mutex) {
                return queue->turnsGranted > turn.number;
            });
        } else {
            queue->draining = true;
            queue->references.fetch_add(1, std::memory_order_relaxed);
        }
    }
    SyncTurnOwnership ownership(queue);
    CurrentQueueFrame frame(queue);
    block();
}

}  // extern "C"
