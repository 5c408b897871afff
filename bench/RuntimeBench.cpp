// The runtime's per-frame overhead: reference counting, node locks, and scheduling one event made
// of an empty trigger worker and a chain of three chain workers.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/heap/NoxHeap.h"
#include "runtime/core/NoxCompositionRuntime.h"
#include "runtime/core/NoxRuntimeState.hh"

namespace {

// The retain taken before the loop is held throughout, so a release inside it never drops the last
// reference. Under Threads(2) each thread runs the whole function on a block of its own, so the
// two never count on the same object.
void BM_RetainRelease(benchmark::State &state) {
    void *value = calloc(1, 64);
    NoxRegister(value, free);
    NoxRetain(value);
    for (auto _ : state) {
        NoxRetain(value);
        NoxRelease(value);
    }
    NoxRelease(value);
}
BENCHMARK(BM_RetainRelease)->Threads(1)->Threads(2);

/// A composition state over a runtime with `nodeCount` empty nodes.
class EmptyComposition {
public:
    explicit EmptyComposition(int nodeCount) : state_(noxCreateCompositionState(&runtime_, "Top")) {
        // Nodes are described before the context is initialised; the destructor undoes this in
        // reverse, context first and then the state.
        for (int i = 0; i < nodeCount; ++i)
            noxAddNodeMetadata(state_, "Node", emptyNode, nullptr, nullptr, nullptr, nullptr);
        noxInitContextForTopLevelComposition(state_, true, 0);
    }
    ~EmptyComposition() {
        noxFiniContextForTopLevelComposition(state_);
        noxFreeCompositionState(state_);
    }
    NoxCompositionState *state() const { return state_; }

private:
    static NoxNodeContext *emptyNode(unsigned long) {
        NoxNodeContext *node = noxCreateNodeContext(false, false, 0);
        noxSetNodeContextPortContexts(node, nullptr, 0);
        return node;
    }
    // Must stay declared before state_: members are initialised in declaration order, and state_
    // is created from the address of runtime_.
    NoxRuntimeState runtime_;
    NoxCompositionState *state_;
};

void BM_NodeLockUnlock(benchmark::State &state) {
    EmptyComposition composition(1);
    for (auto _ : state) {
        unsigned long eventId = noxGetNextEventId(composition.state());
        noxLockNode(composition.state(), 0, eventId);
        noxUnlockNode(composition.state(), 0);
    }
}
BENCHMARK(BM_NodeLockUnlock);

struct EventContext {
    NoxCompositionState *state;
    unsigned long eventId;
    NoxDispatchSemaphore done;
};

// The chain number is a template argument because the scheduler passes just the context pointer,
// which all three chains share.
template <unsigned long Chain>
void chain(void *context) {
    auto *event = static_cast<EventContext *>(context);
    noxReturnThreadsForChainWorker(event->state, event->eventId, Chain);
    // Signalling comes last: it wakes the benchmark thread, which may then overwrite eventId for
    // the next iteration or leave the scope that holds the event.
    if (Chain == 2) NoxDispatchSemaphore_signal(event->done);
}

// Chain 1 names chain 0 as its upstream and chain 2 names chain 1, so they run in sequence and the
// signal from chain 2 marks the end of the event. Adding a chain means moving that signal too.
void triggerWorker(void *context) {
    auto *event = static_cast<EventContext *>(context);
    NoxDispatchQueue global = NoxDispatchQueue_getGlobal();
    const unsigned long after0[] = {0};
    const unsigned long after1[] = {1};
    noxScheduleChainWorker(event->state, global, event, chain<0>, 1, 1, event->eventId, 0, nullptr, 0);
    noxScheduleChainWorker(event->state, global, event, chain<1>, 1, 1, event->eventId, 1, after0, 1);
    noxScheduleChainWorker(event->state, global, event, chain<2>, 1, 1, event->eventId, 2, after1, 1);
}

void BM_TriggerWorkerAndThreeChains(benchmark::State &state) {
    EmptyComposition composition(1);
    NoxDispatchQueue queue = NoxDispatchQueue_createSerial("org.glimmerpane.bench.trigger");
    EventContext event{composition.state(), 0, NoxDispatchSemaphore_create(0)};
    for (auto _ : state) {
        event.eventId = noxGetNextEventId(composition.state());
        noxScheduleTriggerWorker(composition.state(), queue, &event, triggerWorker, 1, 1, event.eventId, 3);
        // Starting from a count of 0, this blocks until chain 2 signals, so one event is in flight
        // at a time and a single EventContext can be reused.
        NoxDispatchSemaphore_wait(event.done, NOX_DISPATCH_TIME_FOREVER);
    }
    NoxDispatchSemaphore_release(event.done);
    NoxDispatchQueue_release(queue);
}
// The work happens on queue threads while this one sleeps, so its own CPU time would miss most of
// the cost.
BENCHMARK(BM_TriggerWorkerAndThreeChains)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
