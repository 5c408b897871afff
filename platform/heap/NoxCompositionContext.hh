#pragma once

// The runtime's records of a running composition: node and port contexts, the registered metadata,
// node locks and the scheduler's bookkeeping of events. Private to the runtime library.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/heap/NoxCompositionRuntime.h"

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
class NodeLocks {
public:
    void resize(size_t nodeCount);
    void lock(unsigned long nodeIndex, unsigned long eventId);
    void unlock(unsigned long nodeIndex);
    /// The event holding the node, or 0 when it is free.
    unsigned long holder(unsigned long nodeIndex);

private:
    struct Node {
        unsigned long holder = 0;
        unsigned waiters = 0;
        std::condition_variable freed;
    };
    std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> nodes_;
};

/// Tracks the chains of each event: which have returned their threads, and which chain workers wait
/// for upstream chains. Reports the end of an event once its last chain has returned.
class Scheduler {
public:
    explicit Scheduler(NoxRuntimeState *runtimeState) : runtimeState_(runtimeState) {}
    ~Scheduler();

    unsigned long nextEventId() { return nextEventId_.fetch_add(1, std::memory_order_relaxed); }
    NoxDispatchGroup triggerWorkersScheduled();

    void scheduleTriggerWorker(NoxDispatchQueue queue, void *context, NoxWorkerFunction worker,
                               unsigned long eventId, unsigned long chainCount);
    void scheduleChainWorker(NoxDispatchQueue queue, void *context, NoxWorkerFunction worker,
                             unsigned long eventId, unsigned long chainIndex, const unsigned long *upstream,
                             unsigned long upstreamCount);
    void grantThreadsToChain(unsigned long eventId, unsigned long chainIndex);
    void returnThreadsForTriggerWorker(unsigned long eventId);
    void returnThreadsForChainWorker(unsigned long eventId, unsigned long chainIndex);
    /// The number of events whose chains have not all returned yet.
    size_t eventsInFlight();
    /// Waits until every event has ended and no worker is still inside a return of its threads (the
    /// tail of a worker that has already unlocked its nodes). False if the timeout passed first.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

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

    void eventFinished(unsigned long eventId);

    /// Counts a return of threads while it runs, so that waitUntilIdle also waits for its tail.
    class ReturnInProgress {
    public:
        explicit ReturnInProgress(Scheduler &scheduler);
        ~ReturnInProgress();

    private:
        Scheduler &scheduler_;
    };

    NoxRuntimeState *runtimeState_;
    std::atomic<unsigned long> nextEventId_{1};
    std::mutex mutex_;
    std::unordered_map<unsigned long, Event> events_;
    unsigned returnsInProgress_ = 0;
    std::condition_variable idle_;
    NoxDispatchGroup triggerWorkersScheduled_ = nullptr;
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
    std::atomic<bool> isPaused{false};
};
