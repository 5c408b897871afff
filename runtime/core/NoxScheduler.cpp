// Scheduling of trigger workers and chain workers. A chain worker waits for its upstream chains of
// the same event without holding a thread: it is parked in the event's record and dispatched by
// the return of the last chain it waits for.

#include <algorithm>

#include "runtime/core/NoxCompositionContext.hh"
#include "runtime/core/NoxRuntimeState.hh"
#include "runtime/core/NoxTelemetry.h"

namespace nox::runtime {

// Linear search over the chains recorded as returned for this event. Callers hold the scheduler's
// mutex_, since a chain returning on another thread may append to the same vector.
bool Scheduler::Event::hasReturned(unsigned long chain) const {
    return std::find(returnedChains.begin(), returnedChains.end(), chain) != returnedChains.end();
}

// The group exists only if triggerWorkersScheduled() was called at least once, hence the null
// check. This is the one place that releases it.
Scheduler::~Scheduler() {
    if (triggerWorkersScheduled_) NoxDispatchGroup_release(triggerWorkersScheduled_);
}

// Creates the group on first use, under the lock so that two threads asking at once get the same
// one. The scheduler keeps ownership: callers borrow the handle, which is released with the
// scheduler.
NoxDispatchGroup Scheduler::triggerWorkersScheduled() {
    nox::Lock guard(mutex_);
    if (!triggerWorkersScheduled_) triggerWorkersScheduled_ = NoxDispatchGroup_create();
    return triggerWorkersScheduled_;
}

void Scheduler::scheduleTriggerWorker(NoxDispatchQueue queue, void *context, NoxWorkerFunction worker,
                                      unsigned long eventId, unsigned long chainCount) {
    {
        // The record must exist before the worker is dispatched. A worker that returned first
        // would find no event, and the record inserted afterwards would stay in events_ and keep
        // waitUntilIdle from succeeding.
        nox::Lock guard(mutex_);
        events_[eventId].chainCount = chainCount;
    }
    NoxDispatch_async(queue, [worker, context] { worker(context); });
}

void Scheduler::scheduleChainWorker(NoxDispatchQueue queue, void *context, NoxWorkerFunction worker,
                                    unsigned long eventId, unsigned long chainIndex,
                                    const unsigned long *upstream, unsigned long upstreamCount) {
    {
        // Checking what has returned and parking the chain happen under one lock. Otherwise an
        // upstream chain could return in between, and nothing would be left to dispatch this one.
        nox::Lock guard(mutex_);
        Event &event = events_[eventId];
        PendingChain pending{queue, context, worker, chainIndex, {}};
        // Only upstream chains still outstanding are kept. If chain 2 waits for 0 and 1 and chain
        // 0 has already returned, it is parked with {1}, and the return of chain 1 dispatches it.
        // With nothing outstanding it is dispatched at once.
        for (unsigned long i = 0; i < upstreamCount; ++i)
            if (!event.hasReturned(upstream[i])) pending.upstream.push_back(upstream[i]);
        if (!pending.upstream.empty()) {
            event.pending.push_back(std::move(pending));
            return;
        }
    }
    NoxDispatch_async(queue, [worker, context] { worker(context); });
}

void Scheduler::grantThreadsToChain(unsigned long, unsigned long) {
    // Chains run on the pool's threads, which grow as needed; a grant needs no bookkeeping.
}

void Scheduler::returnThreadsForTriggerWorker(unsigned long eventId) {
    // Declared before the locked block so that it is destroyed last, after the lock is released
    // and the listener has been told. Its destructor takes mutex_ itself and also runs on the
    // early return below.
    ReturnInProgress inProgress(*this);
    bool finished = false;
    {
        nox::Lock guard(mutex_);
        auto it = events_.find(eventId);
        if (it == events_.end()) return;
        // An event without chains ends here. An event with chains ends here only when its trigger
        // worker discarded it (the composition is paused), and the worker reported that itself.
        finished = it->second.chainCount == 0;
        // chainCount is read into finished before this, because erasing invalidates the iterator.
        events_.erase(it);
    }
    if (finished) eventFinished(eventId);
}

// Records the return, releases the parked chains that waited for it and ends the event after its
// last chain. With chainCount 3, the returns of chains 0 and 1 leave two entries, so the event
// stays; the return of chain 2 makes three and erases it.
void Scheduler::returnThreadsForChainWorker(unsigned long eventId, unsigned long chainIndex) {
    ReturnInProgress inProgress(*this);
    std::vector<PendingChain> ready;
    bool finished = false;
    {
        nox::Lock guard(mutex_);
        auto it = events_.find(eventId);
        if (it == events_.end()) return;
        Event &event = it->second;
        // A chain is counted once even if it returns twice; a duplicate entry would make the size
        // reach chainCount while another chain is still running.
        if (!event.hasReturned(chainIndex)) event.returnedChains.push_back(chainIndex);
        for (auto p = event.pending.begin(); p != event.pending.end();) {
            std::erase(p->upstream, chainIndex);
            if (p->upstream.empty()) {
                // Moved out before the erase, which destroys the element and yields the next
                // position.
                ready.push_back(std::move(*p));
                p = event.pending.erase(p);
            } else {
                ++p;
            }
        }
        if (event.returnedChains.size() >= event.chainCount && event.pending.empty()) {
            finished = true;
            events_.erase(it);
        }
    }
    // Dispatched after the lock is released, from the local list. The lambda copies worker and
    // context because it may run after this list is gone.
    for (PendingChain &p : ready) {
        NoxWorkerFunction worker = p.worker;
        void *context = p.context;
        NoxDispatch_async(p.queue, [worker, context] { worker(context); });
    }
    if (finished) eventFinished(eventId);
}

// Counts a return that is still being handled. The event leaves events_ before its listener is
// told, so an empty events_ alone would let waitUntilIdle succeed while eventFinished is still
// running.
Scheduler::ReturnInProgress::ReturnInProgress(Scheduler &scheduler) : scheduler_(scheduler) {
    nox::Lock guard(scheduler_.mutex_);
    ++scheduler_.returnsInProgress_;
}

Scheduler::ReturnInProgress::~ReturnInProgress() {
    nox::Lock guard(scheduler_.mutex_);
    --scheduler_.returnsInProgress_;
    // Notified with the mutex held, after the count drops, so a waiter can't recheck its condition
    // until this destructor lets go of the lock. This is where idle_ is signalled for both kinds
    // of return.
    scheduler_.idle_.notify_all();
}

// Returns true once no event is recorded and no return is being handled, or false if that still
// doesn't hold at the timeout.
bool Scheduler::waitUntilIdle(std::chrono::milliseconds timeout) {
    nox::Lock guard(mutex_);
    // A fixed deadline keeps wake-ups that don't end the wait from extending it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!(events_.empty() && returnsInProgress_ == 0))
        if (idle_.wait_until(guard.native(), deadline) == std::cv_status::timeout)
            return events_.empty() && returnsInProgress_ == 0;
    return true;
}

size_t Scheduler::eventsInFlight() {
    nox::Lock guard(mutex_);
    return events_.size();
}

// Called without mutex_ held, so a listener may query the scheduler from its callback. Without a
// runtime state or a listener the report is dropped.
void Scheduler::eventFinished(unsigned long eventId) {
    if (NoxTelemetryListener *listener = runtimeState_ ? runtimeState_->telemetryListener() : nullptr)
        listener->eventFinished(eventId);
}

void PauseState::pause() {
    nox::Lock guard(mutex_);
    paused_.store(true, std::memory_order_release);
}

// Hands the held start event to the caller and clears it, so it is given out once. The caller
// fires it after the lock is released; null means nothing was held.
PauseState::FireFunction PauseState::resume() {
    nox::Lock guard(mutex_);
    paused_.store(false, std::memory_order_release);
    FireFunction held = heldStart_;
    heldStart_ = nullptr;
    return held;
}

// Only the first call can hold the start event, and only if it comes while paused; later calls
// just report the pause. Testing and storing under the lock keeps a resume from slipping in
// between and leaving the event held after the pause ended.
bool PauseState::isPausedHoldingStart(FireFunction fireStart) {
    nox::Lock guard(mutex_);
    const bool paused = paused_.load(std::memory_order_acquire);
    if (!startAsked_ && paused) heldStart_ = fireStart;
    startAsked_ = true;
    return paused;
}

void PauseState::dropHeldStart() {
    nox::Lock guard(mutex_);
    heldStart_ = nullptr;
}

}  // namespace nox::runtime

namespace {
// Null when the composition state has no context; the wrappers below then do nothing or return
// null or 0.
nox::runtime::Scheduler *schedulerOf(NoxCompositionState *compositionState) {
    NoxCompositionContext *context = noxGetCompositionContext(compositionState);
    return context ? &context->scheduler : nullptr;
}
}  // namespace

extern "C" {

void *noxCreateTriggerWorkerContext(NoxCompositionState *compositionState, void *dataCopy,
                                    unsigned long *eventIdCopy) {
    return new NoxTriggerWorkerContext{compositionState, dataCopy, eventIdCopy};
}

// Frees the two copies along with the context, so both must come from malloc or be null, and the
// worker must not use them afterwards.
void noxFreeTriggerWorkerContext(void *context) {
    auto *c = static_cast<NoxTriggerWorkerContext *>(context);
    if (!c) return;
    free(c->dataCopy);
    free(c->eventIdCopy);
    delete c;
}

void noxScheduleTriggerWorker(NoxCompositionState *compositionState, NoxDispatchQueue queue, void *context,
                              NoxWorkerFunction worker, int, int, unsigned long eventId,
                              unsigned long chainCount) {
    if (auto *scheduler = schedulerOf(compositionState))
        scheduler->scheduleTriggerWorker(queue, context, worker, eventId, chainCount);
}

void noxScheduleChainWorker(NoxCompositionState *compositionState, NoxDispatchQueue queue, void *context,
                            NoxWorkerFunction worker, int, int, unsigned long eventId,
                            unsigned long chainIndex, const unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount) {
    if (auto *scheduler = schedulerOf(compositionState))
        scheduler->scheduleChainWorker(queue, context, worker, eventId, chainIndex, upstreamChainIndices,
                                       upstreamChainIndicesCount);
}

void noxGrantThreadsToChain(NoxCompositionState *compositionState, int, int, unsigned long eventId,
                            unsigned long chainIndex) {
    if (auto *scheduler = schedulerOf(compositionState)) scheduler->grantThreadsToChain(eventId, chainIndex);
}

void noxReturnThreadsForTriggerWorker(NoxCompositionState *compositionState, unsigned long eventId) {
    if (auto *scheduler = schedulerOf(compositionState)) scheduler->returnThreadsForTriggerWorker(eventId);
}

void noxReturnThreadsForChainWorker(NoxCompositionState *compositionState, unsigned long eventId,
                                    unsigned long chainIndex) {
    if (auto *scheduler = schedulerOf(compositionState))
        scheduler->returnThreadsForChainWorker(eventId, chainIndex);
}

NoxDispatchGroup noxGetTriggerWorkersScheduled(NoxCompositionState *compositionState) {
    auto *scheduler = schedulerOf(compositionState);
    return scheduler ? scheduler->triggerWorkersScheduled() : nullptr;
}

// Returns 0 when there is no context to number events.
unsigned long noxGetNextEventId(NoxCompositionState *compositionState) {
    auto *scheduler = schedulerOf(compositionState);
    return scheduler ? scheduler->nextEventId() : 0;
}

// Without a context the composition counts as not paused.
bool noxIsPaused(NoxCompositionState *compositionState) {
    NoxCompositionContext *context = noxGetCompositionContext(compositionState);
    return context && context->pause.isPaused();
}

bool noxIsPausedHoldingStart(NoxCompositionState *compositionState, void (*fireStart)(void)) {
    NoxCompositionContext *context = noxGetCompositionContext(compositionState);
    return context && context->pause.isPausedHoldingStart(fireStart);
}

void noxSpunOffExecutingEvent(NoxCompositionContext *, unsigned long) {
    // A spun-off event is an event of its own: it is scheduled, tracked and reported like any other,
    // and nothing waits for it, so there is nothing to record.
}

}  // extern "C"
