#pragma once

// The runtime's records of a running composition: node and port contexts, the registered metadata,
// node locks and the scheduler's bookkeeping of events. Private to the runtime library.
//
// Thread-safety: the contexts and metadata are written while the composition is set up (on the runtime's
// queue, before any event) and freed at cleanup (after the last); in between every thread only reads
// them. The node locks, the scheduler and the pause guard their own state with their own mutex; a port's
// triggerFunction is atomic.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log/NoxThreadSafety.hh"
#include "runtime/core/NoxCompositionRuntime.h"

struct NoxPortContext {
    void *data = nullptr;  ///< the port's data slot (malloc'd), or null for an event-only port
    bool event = false;
    bool isTrigger = false;
    std::atomic<void *> triggerFunction{nullptr};
    NoxDispatchQueue triggerQueue = nullptr;
    NoxDispatchSemaphore triggerSemaphore = nullptr;
};

struct NoxNodeContext {
    bool hasInstanceData = false;
    void *instanceData = nullptr;  ///< the instance cell (malloc'd), or null
    NoxPortContext **portContexts = nullptr;
    size_t portContextCount = 0;
};

namespace nox::runtime {

struct PortMetadata {
    std::string identifier;
    std::string name;
    unsigned long typeIndex;
    std::string initialValue;
    std::string typeName;  ///< from noxDescribePort, or ""
    std::string role;      ///< from noxDescribePort, or ""
};

struct NodeMetadata {
    std::string identifier;
    NoxCreateContextForNodeFunction createContextForNode;
    NoxSetPortValueFunction setPortValue;
    NoxGetPortValueFunction getPortValue;
    NoxFireTriggerPortEventFunction fireTriggerPortEvent;
    NoxReleasePortDataFunction releasePortData;
    std::vector<PortMetadata> ports;
};

struct PortLocation {
    unsigned long nodeIndex;
    size_t portIndex;
    unsigned long typeIndex;
};

/// One lock per node, held by an event id. A waiting event sleeps on its node's condition variable.
/// Thread-safety: any thread; mutex_ guards the nodes and their holders.
class NodeLocks {
public:
    void resize(size_t nodeCount) NOX_EXCLUDES(mutex_);
    void lock(unsigned long nodeIndex, unsigned long eventId) NOX_EXCLUDES(mutex_);
    void unlock(unsigned long nodeIndex) NOX_EXCLUDES(mutex_);
    /// The event holding the node, or 0 when it is free.
    unsigned long holder(unsigned long nodeIndex) NOX_EXCLUDES(mutex_);

private:
    struct Node {
        unsigned long holder = 0;  ///< guarded by the NodeLocks' mutex_
        unsigned waiters = 0;      ///< guarded by the NodeLocks' mutex_
        std::condition_variable freed;
    };
    nox::Mutex mutex_;
    std::vector<std::unique_ptr<Node>> nodes_ NOX_GUARDED_BY(mutex_);
};

/// Tracks the chains of each event: which have returned their threads, and which chain workers wait
/// for upstream chains. Reports the end of an event once its last chain has returned.
/// Thread-safety: any thread; mutex_ guards the events, the returns in progress and the group's creation.
class Scheduler {
public:
    explicit Scheduler(NoxRuntimeState *runtimeState) : runtimeState_(runtimeState) {}
    ~Scheduler();

    unsigned long nextEventId() { return nextEventId_.fetch_add(1, std::memory_order_relaxed); }
    NoxDispatchGroup triggerWorkersScheduled() NOX_EXCLUDES(mutex_);

    void scheduleTriggerWorker(NoxDispatchQueue queue, void *context, NoxWorkerFunction worker,
                               unsigned long eventId, unsigned long chainCount) NOX_EXCLUDES(mutex_);
    void scheduleChainWorker(NoxDispatchQueue queue, void *context, NoxWorkerFunction worker,
                             unsigned long eventId, unsigned long chainIndex, const unsigned long *upstream,
                             unsigned long upstreamCount) NOX_EXCLUDES(mutex_);
    void grantThreadsToChain(unsigned long eventId, unsigned long chainIndex);
    void returnThreadsForTriggerWorker(unsigned long eventId) NOX_EXCLUDES(mutex_);
    void returnThreadsForChainWorker(unsigned long eventId, unsigned long chainIndex) NOX_EXCLUDES(mutex_);
    /// The number of events whose chains have not all returned yet.
    size_t eventsInFlight() NOX_EXCLUDES(mutex_);
    /// Waits until every event has ended and no worker is still inside a return of its threads (the
    /// tail of a worker that has already unlocked its nodes). False if the timeout passed first.
    bool waitUntilIdle(std::chrono::milliseconds timeout) NOX_EXCLUDES(mutex_);

private:
    struct PendingChain {
        NoxDispatchQueue queue;
        void *context;
        NoxWorkerFunction worker;
        unsigned long chainIndex;
        std::vector<unsigned long> upstream;
    };
    struct Event {
        unsigned long chainCount = 0;
        std::vector<unsigned long> returnedChains;
        std::vector<PendingChain> pending;
        bool hasReturned(unsigned long chain) const;
    };

    void eventFinished(unsigned long eventId) NOX_EXCLUDES(mutex_);

    /// Counts a return of threads while it runs, so that waitUntilIdle also waits for its tail.
    class ReturnInProgress {
    public:
        explicit ReturnInProgress(Scheduler &scheduler) NOX_EXCLUDES(scheduler.mutex_);
        ~ReturnInProgress();

    private:
        Scheduler &scheduler_;
    };

    NoxRuntimeState *runtimeState_;
    std::atomic<unsigned long> nextEventId_{1};
    nox::Mutex mutex_;
    std::unordered_map<unsigned long, Event> events_ NOX_GUARDED_BY(mutex_);
    unsigned returnsInProgress_ NOX_GUARDED_BY(mutex_) = 0;
    std::condition_variable idle_;
    NoxDispatchGroup triggerWorkersScheduled_ NOX_GUARDED_BY(mutex_) = nullptr;
};

/// Whether events are paused, and the composition's start event held across a pause.
///
/// Events that arrive while paused are discarded, except the start event (the start trigger's first
/// event): it is held and fired again once, at the first resume, so that a composition started paused
/// starts when resumed.
///
/// Thread-safety: `paused_` is read without the lock on every event; it changes, and the held start is
/// taken or kept, under `mutex_`, so that a start held while another thread resumes is never lost.
class PauseState {
public:
    /// Called on the thread that resumes, outside every lock.
    using FireFunction = void (*)(void);

    bool isPaused() const { return paused_.load(std::memory_order_acquire); }
    void pause() NOX_EXCLUDES(mutex_);
    /// Ends the pause. Returns the held start trigger function (the caller fires it, outside any lock),
    /// or null when there is none.
    FireFunction resume() NOX_EXCLUDES(mutex_);
    /// For the start trigger's worker: whether the event is to be discarded because the composition is
    /// paused. The first event asked about (the start event) that finds the composition paused keeps
    /// `fireStart` (not null) for the next resume; later ones are only told whether it is paused.
    bool isPausedHoldingStart(FireFunction fireStart) NOX_EXCLUDES(mutex_);
    /// Forgets a held start: the composition stops without having been resumed.
    void dropHeldStart() NOX_EXCLUDES(mutex_);

private:
    nox::Mutex mutex_;
    std::atomic<bool> paused_{false};
    bool startAsked_ NOX_GUARDED_BY(mutex_) = false;
    FireFunction heldStart_ NOX_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace nox::runtime

struct NoxCompositionContext {
    explicit NoxCompositionContext(NoxRuntimeState *runtimeState) : scheduler(runtimeState) {}

    std::string title;  ///< from noxDescribeComposition, or ""
    std::vector<nox::runtime::NodeMetadata> nodeMetadata;
    std::unordered_map<std::string, nox::runtime::PortLocation> portsByIdentifier;
    std::vector<NoxNodeContext *> nodeContexts;
    nox::runtime::NodeLocks nodeLocks;
    nox::runtime::Scheduler scheduler;
    nox::runtime::PauseState pause;
};
