// A small compiled composition for exercising the runtime, written the way generated composition code
// talks to it. Loaded with dlopen by the runtime tests.
//
// Nodes (index: identifier, ports):
//   0 Source:   refresh, fired (trigger, integer; drops values while the previous one is entering)
//   1 Double:   refresh, value (integer), doubled (integer)
//   2 Increment:refresh, value (integer), incremented (integer)
//   3 Join:     refresh, a (integer), b (integer)      — records a + b
//   4 Starter:  refresh, started (trigger, no value; queued)
//   5 Counter:  refresh, count (integer)               — counts `started` events
//
// Cables: Source:fired → Double:value, Source:fired → Increment:value, Double:doubled → Join:a,
// Increment:incremented → Join:b, Starter:started → Counter:refresh.
//
// A `fired` event runs three chains: chain 0 (Double) on the global queue, chain 1 (Increment) in the
// trigger worker, and chain 2 (Join), which waits for chains 0 and 1.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "runtime/core/NoxCompositionRuntime.h"
#include "tests/heap/TestCompositionHooks.h"

// A declaration, not a definition: the pointer is defined outside this library and has to be set
// before makeState() uses it.
extern "C" NoxRuntimeState *noxRuntimeState;

namespace {

// The order must match graph(), because these values index it and are passed to the runtime as
// node indexes. nodeCount comes out as 6.
enum : unsigned long { source, doubler, incrementer, join, starter, counter, nodeCount };
enum : unsigned long { integerType = 0, eventType = 1 };

// Borrowed from the test and null until testCompositionSetHooks() is called, so it is tested
// before use.
TestCompositionHooks *hooks = nullptr;

struct PortLayout {
    const char *name;
    unsigned long type;
    bool isTrigger;
    const char *initial;
    const char *role;  ///< as a runner's port listing shows it
};
struct NodeLayout {
    const char *identifier;
    std::vector<PortLayout> ports;
};

// Built once, on first use. A port's position in its list is the index that port() and slot()
// take: 0 is refresh, so Join's two inputs are 1 and 2.
const std::vector<NodeLayout> &graph() {
    static const std::vector<NodeLayout> nodes = {
        {"Source", {{"refresh", eventType, false, "", "ev-in"}, {"fired", integerType, true, "", "trig"}}},
        {"Double",
         {{"refresh", eventType, false, "", "ev-in"},
          {"value", integerType, false, "", "in"},
          {"doubled", integerType, false, "", "out"}}},
        {"Increment",
         {{"refresh", eventType, false, "", "ev-in"},
          {"value", integerType, false, "", "in"},
          {"incremented", integerType, false, "", "out"}}},
        {"Join",
         {{"refresh", eventType, false, "", "ev-in"},
          {"a", integerType, false, "0", "in"},
          {"b", integerType, false, "0", "in"}}},
        {"Starter", {{"refresh", eventType, false, "", "ev-in"}, {"started", eventType, true, "", "trig"}}},
        {"Counter", {{"refresh", eventType, false, "", "ev-in"}, {"count", integerType, false, "0", "out"}}},
    };
    return nodes;
}

// The caller has to end the state's life, either with noxFreeCompositionState() or, for an event,
// by reference counting as beginEvent() sets up.
NoxCompositionState *makeState() {
    return noxCreateCompositionState(noxRuntimeState, "Top");
}

NoxPortContext *port(NoxCompositionState *state, unsigned long node, size_t index) {
    return noxGetNodeContextPortContext(noxGetNodeContext(state, node), index);
}
// Must not be used for event-only ports, whose data pointer is null. Callers hold the node's lock
// while they use the reference.
int64_t &slot(NoxCompositionState *state, unsigned long node, size_t index) {
    return *static_cast<int64_t *>(noxGetPortContextData(port(state, node, index)));
}

// Takes a pointer to member so that one function serves both hooks that receive a node name. Does
// nothing when no hooks are set or the chosen one is empty.
void notify(std::function<void(const char *)> TestCompositionHooks::*hook, const char *node) {
    if (hooks && hooks->*hook) (hooks->*hook)(node);
}

// ---- Port callbacks

NoxNodeContext *createContextForNode(unsigned long nodeIndex) {
    if (nodeIndex >= nodeCount) return nullptr;
    const NodeLayout &layout = graph()[nodeIndex];
    NoxNodeContext *nodeContext = noxCreateNodeContext(false, false, 0);
    auto **ports = static_cast<NoxPortContext **>(malloc(sizeof(NoxPortContext *) * layout.ports.size()));
    for (size_t i = 0; i < layout.ports.size(); ++i) {
        const PortLayout &p = layout.ports[i];
        // Integer ports get a zeroed 8-byte slot. Event-only ports get null, which is what makes
        // setPortValue() and getPortValue() return early for them.
        void *data = p.type == eventType ? nullptr : calloc(1, sizeof(int64_t));
        std::string queueName =
            std::string("org.glimmerpane.test.composition.") + layout.identifier + ":" + p.name;
        ports[i] = noxCreatePortContext(data, p.isTrigger, p.isTrigger ? queueName.c_str() : "");
    }
    noxSetNodeContextPortContexts(nodeContext, ports, layout.ports.size());
    return nodeContext;
}

// Stores the text as an integer and reports the update; either part can be switched off. A port
// without data is left alone before any lock is taken. Pass lockNode as false if the caller
// already holds the node.
void setPortValue(NoxCompositionState *state, const char *portIdentifier, const char *value, bool lockNode,
                  bool, bool sendTelemetry, bool, bool storeNewValue) {
    auto *data = static_cast<int64_t *>(noxGetDataForPort(state, portIdentifier));
    if (!data) return;
    unsigned long node = noxGetNodeIndexForPort(state, portIdentifier);
    unsigned long eventId = 0;
    if (lockNode) {
        eventId = noxGetNextEventId(state);
        noxLockNode(state, node, eventId);
    }
    // strtoll gives 0 for text that does not start with a number, so such input is stored as 0 and
    // not rejected.
    if (storeNewValue) *data = strtoll(value, nullptr, 10);
    if (lockNode) noxUnlockNode(state, node);
    if (sendTelemetry) noxSendInputPortsUpdated(state, portIdentifier, false, true, value);
}

// Returns the value as malloc'ed text that passes to the caller, or null for a port without data.
char *getPortValue(NoxCompositionState *state, const char *portIdentifier, int, bool lockNode) {
    auto *data = static_cast<int64_t *>(noxGetDataForPort(state, portIdentifier));
    if (!data) return nullptr;
    unsigned long node = noxGetNodeIndexForPort(state, portIdentifier);
    unsigned long eventId = noxGetNextEventId(state);
    if (lockNode) noxLockNode(state, node, eventId);
    // 32 bytes are ample: the longest 64-bit value has a sign and 19 digits, 21 bytes with the
    // terminator.
    char *text = static_cast<char *>(malloc(32));
    snprintf(text, 32, "%lld", static_cast<long long>(*data));
    if (lockNode) noxUnlockNode(state, node);
    return text;
}

void fireTriggerPortEvent(NoxCompositionState *state, const char *portIdentifier);
// Port values here are plain integers, which hold nothing that needs releasing.
void releasePortData(void *, unsigned long) {}

// ---- Chain workers of a `fired` event

struct ChainContext {
    // Counted: the context holds one reference, dropped in freeChainContext().
    NoxCompositionState *state;
    // A malloc'ed copy owned by the context.
    unsigned long *eventId;
};

// The deallocator registered for the context, run when the last worker releases it. The struct
// goes last because its fields are read first.
void freeChainContext(void *context) {
    auto *c = static_cast<ChainContext *>(context);
    NoxRelease(c->state);
    free(c->eventId);
    free(c);
}

/// Runs a node that takes one integer and gives one integer, then transmits it to the join.
void runArithmetic(NoxCompositionState *state, unsigned long node, size_t joinPort, int64_t (*f)(int64_t)) {
    // Without an event on the input port the node neither runs nor passes anything on.
    if (!noxGetPortContextEvent(port(state, node, 1))) return;
    noxSendNodeExecutionStarted(state, graph()[node].identifier);
    notify(&TestCompositionHooks::nodeStarted, graph()[node].identifier);
    // Port 1 is the input and port 2 the result: for 5, Double stores 10 and Increment stores 6.
    slot(state, node, 2) = f(slot(state, node, 1));
    notify(&TestCompositionHooks::nodeFinished, graph()[node].identifier);
    noxSendNodeExecutionFinished(state, graph()[node].identifier);
    // Transmit.
    slot(state, join, joinPort) = slot(state, node, 2);
    // Double writes Join's port 1 and Increment port 2, so the parallel chains do not touch the
    // same slot. The event holds Join's lock throughout, although neither chain took it itself.
    noxSetPortContextEvent(port(state, join, joinPort), true);
    // Otherwise the flag set for this event would still be up when the next one tests it.
    noxResetNodeContextEvents(noxGetNodeContext(state, node));
}

void runJoin(NoxCompositionState *state) {
    // An event on either input is enough, and Join still runs once per event. For a fired 5 it
    // reports 10 + 6 = 16.
    bool event = noxGetPortContextEvent(port(state, join, 1)) || noxGetPortContextEvent(port(state, join, 2));
    if (!event) return;
    noxSendNodeExecutionStarted(state, "Join");
    notify(&TestCompositionHooks::nodeStarted, "Join");
    if (hooks && hooks->joined) hooks->joined(slot(state, join, 1) + slot(state, join, 2));
    notify(&TestCompositionHooks::nodeFinished, "Join");
    noxSendNodeExecutionFinished(state, "Join");
    noxResetNodeContextEvents(noxGetNodeContext(state, join));
}

// Chain 2. It gives up the Join lock that firedWorker() took for the event, so the next event can
// reach Join from here on. The context is released last, because the state and the event id are
// read through it.
void joinWorker(void *context) {
    auto *c = static_cast<ChainContext *>(context);
    runJoin(c->state);
    noxUnlockNode(c->state, join);
    noxReturnThreadsForChainWorker(c->state, *c->eventId, 2);
    NoxRelease(c);
}

// Chain 0. It also schedules chain 2, handing the shared context on to it.
void doubleWorker(void *context) {
    auto *c = static_cast<ChainContext *>(context);
    runArithmetic(c->state, doubler, 1, [](int64_t v) { return 2 * v; });
    noxUnlockNode(c->state, doubler);
    // The reference for joinWorker(), taken before scheduling, because that worker may release the
    // context before this one is done with it.
    NoxRetain(c);
    // Join needs the results of both chains, and chain 1 may still be running in the trigger
    // worker at this point.
    const unsigned long upstream[] = {0, 1};
    noxScheduleChainWorker(c->state, NoxDispatchQueue_getGlobal(), c, joinWorker, 1, 1, *c->eventId, 2,
                           upstream, 2);
    noxReturnThreadsForChainWorker(c->state, *c->eventId, 0);
    NoxRelease(c);
}

// ---- Trigger workers

void firedWorker(void *context) {
    // Enters the event, then sends chain 0 to the global queue and runs chain 1 itself. Both
    // branches have to undo what firedTrigger() set up: the trigger's semaphore, the place in the
    // group, the threads and the reference to the state.
    auto *worker = static_cast<NoxTriggerWorkerContext *>(context);
    NoxCompositionState *state = worker->compositionState;
    unsigned long eventId = *worker->eventIdCopy;
    NoxPortContext *trigger = port(state, source, 1);
    NoxDispatchGroup scheduled = noxGetTriggerWorkersScheduled(state);

    if (noxIsPaused(state)) {
        noxSendEventFinished(state, eventId);
        // Signalled after the end is reported, so a value fired right on that report can still be
        // dropped.
        NoxDispatchSemaphore_signal(noxGetPortContextTriggerSemaphore(trigger));
        NoxDispatchGroup_leave(scheduled);
        noxReturnThreadsForTriggerWorker(state, eventId);
    } else {
        const unsigned long nodes[] = {source, doubler, incrementer, join};
        // Takes the nodes for the whole event in one call, so that two events cannot mix their
        // values on the way to Join. Each node is unlocked as soon as its own part is done.
        noxLockNodes(state, nodes, 4, eventId);
        slot(state, source, 1) = *static_cast<int64_t *>(worker->dataCopy);
        noxSendOutputPortsUpdated(state, "Source:fired", true, false, nullptr);
        // Hands the value to both downstream nodes and raises the flag that runArithmetic() tests.
        for (unsigned long node : {doubler, incrementer}) {
            slot(state, node, 1) = slot(state, source, 1);
            noxSetPortContextEvent(port(state, node, 1), true);
        }
        noxUnlockNode(state, source);
        // From here the next value is accepted. Its worker can queue up behind this event's locks,
        // while values that came earlier were dropped.
        NoxDispatchSemaphore_signal(noxGetPortContextTriggerSemaphore(trigger));
        // Left only after the locks are taken: noxInstanceTriggerStop() waits for this group first
        // and for the node locks afterwards, so the event is covered by one or the other
        // throughout.
        NoxDispatchGroup_leave(scheduled);

        auto *chain = static_cast<ChainContext *>(malloc(sizeof(ChainContext)));
        // The chains can outlive this worker, which drops its own reference to the state at the
        // end.
        NoxRetain(state);
        chain->state = state;
        // A separate copy, because the worker context is freed below while chains 0 and 2 may
        // still be running.
        chain->eventId = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
        *chain->eventId = eventId;
        NoxRegister(chain, freeChainContext);
        // One reference for doubleWorker() and one for this function. Both must exist before
        // scheduling, or a fast chain could bring the count to 0 while the context is still in use
        // here.
        NoxRetain(chain);
        NoxRetain(chain);
        // Chain 1 runs in this worker and is not scheduled, so it is granted its threads directly
        // and returns them after its node is unlocked.
        noxGrantThreadsToChain(state, 1, 1, eventId, 1);
        noxScheduleChainWorker(state, NoxDispatchQueue_getGlobal(), chain, doubleWorker, 1, 1, eventId, 0,
                               nullptr, 0);
        runArithmetic(state, incrementer, 2, [](int64_t v) { return v + 1; });
        noxUnlockNode(state, incrementer);
        noxReturnThreadsForChainWorker(state, eventId, 1);
        NoxRelease(chain);
    }
    noxFreeTriggerWorkerContext(worker);
    NoxRelease(state);
}

void startedTrigger();

// Like firedWorker(), but with a single chain, number 0, run in place. There is no semaphore to
// signal because startedTrigger() does not wait on one.
void startedWorker(void *context) {
    auto *worker = static_cast<NoxTriggerWorkerContext *>(context);
    NoxCompositionState *state = worker->compositionState;
    unsigned long eventId = *worker->eventIdCopy;
    NoxDispatchGroup scheduled = noxGetTriggerWorkersScheduled(state);
    if (noxIsPausedHoldingStart(state, startedTrigger)) {  // the start event is held for the resume
        noxSendEventFinished(state, eventId);
        NoxDispatchGroup_leave(scheduled);
        noxReturnThreadsForTriggerWorker(state, eventId);
    } else {
        const unsigned long nodes[] = {starter, counter};
        noxLockNodes(state, nodes, 2, eventId);
        noxSendOutputPortsUpdated(state, "Starter:started", true, false, nullptr);
        noxUnlockNode(state, starter);
        // Counter is still locked here, so a stop that gets past the group goes on to wait for
        // that lock.
        NoxDispatchGroup_leave(scheduled);
        noxGrantThreadsToChain(state, 1, 1, eventId, 0);
        noxSendNodeExecutionStarted(state, "Counter");
        // Safe against lost counts because Counter's lock is held: events update the slot one
        // after another.
        ++slot(state, counter, 1);
        noxSendNodeExecutionFinished(state, "Counter");
        noxUnlockNode(state, counter);
        noxReturnThreadsForChainWorker(state, eventId, 0);
    }
    noxFreeTriggerWorkerContext(worker);
    NoxRelease(state);
}

// ---- Trigger functions

NoxCompositionState *beginEvent() {
    // An event outlives the trigger call, so its state is reference counted. It is returned with a
    // count of 1, which the worker drops, or the trigger itself if the value is dropped.
    NoxCompositionState *state = makeState();
    NoxRegister(state, free);
    NoxRetain(state);
    return state;
}

// Runs on the firing thread and returns once the worker is scheduled, without waiting for the
// event.
void firedTrigger(int64_t value) {
    NoxCompositionState *state = beginEvent();
    NoxPortContext *trigger = port(state, source, 1);
    // With a timeout of now this is a try: a nonzero result means the previous value is still
    // entering, and this one is dropped.
    if (NoxDispatchSemaphore_wait(noxGetPortContextTriggerSemaphore(trigger), NOX_DISPATCH_TIME_NOW) != 0) {
        noxSendEventDropped(state, "Source:fired");
        NoxRelease(state);
        return;
    }
    // Entered before scheduling, so that a stop also waits for a worker that has not begun yet.
    NoxDispatchGroup_enter(noxGetTriggerWorkersScheduled(state));
    unsigned long eventId = noxGetNextEventId(state);
    // Heap copies, because the worker reads them after this function has returned.
    auto *valueCopy = static_cast<int64_t *>(malloc(sizeof(int64_t)));
    *valueCopy = value;
    auto *eventIdCopy = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *eventIdCopy = eventId;
    void *context = noxCreateTriggerWorkerContext(state, valueCopy, eventIdCopy);
    noxScheduleTriggerWorker(state, noxGetPortContextTriggerQueue(trigger), context, firedWorker, 1, 2,
                             eventId, 3);
}

// No semaphore is tried here, so firings queue up and are not dropped.
void startedTrigger() {
    NoxCompositionState *state = beginEvent();
    NoxDispatchGroup_enter(noxGetTriggerWorkersScheduled(state));
    unsigned long eventId = noxGetNextEventId(state);
    auto *eventIdCopy = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *eventIdCopy = eventId;
    // The trigger carries no value, hence the null data.
    void *context = noxCreateTriggerWorkerContext(state, nullptr, eventIdCopy);
    noxScheduleTriggerWorker(state, noxGetPortContextTriggerQueue(port(state, starter, 1)), context,
                             startedWorker, 1, 1, eventId, 1);
}

void fireTriggerPortEvent(NoxCompositionState *state, const char *portIdentifier) {
    if (strcmp(portIdentifier, "Starter:started") == 0) {
        // The runtime stores trigger functions as untyped pointers, so the cast has to match the
        // signature registered in noxSetup().
        reinterpret_cast<void (*)()>(noxGetPortContextTriggerFunction(port(state, starter, 1)))();
    } else if (strcmp(portIdentifier, "Source:fired") == 0) {
        // Fires the last value again. It is read under Source's lock, which is still held during
        // the call; that does not deadlock, because the trigger just schedules a worker, and the
        // worker waits for the unlock.
        unsigned long eventId = noxGetNextEventId(state);
        noxLockNode(state, source, eventId);
        int64_t value = slot(state, source, 1);
        auto trigger =
            reinterpret_cast<void (*)(int64_t)>(noxGetPortContextTriggerFunction(port(state, source, 1)));
        trigger(value);
        noxUnlockNode(state, source);
    }
}

// Returns once this event id holds all six nodes, so events that were holding nodes have let go of
// them by then.
void lockAll(NoxCompositionState *state, unsigned long eventId) {
    unsigned long nodes[nodeCount];
    for (unsigned long i = 0; i < nodeCount; ++i) nodes[i] = i;
    noxLockNodes(state, nodes, nodeCount, eventId);
}
void unlockAll(NoxCompositionState *state) {
    unsigned long nodes[nodeCount];
    for (unsigned long i = 0; i < nodeCount; ++i) nodes[i] = i;
    noxUnlockNodes(state, nodes, nodeCount);
}

}  // namespace

extern "C" {

void noxSetup(void) {
    NoxCompositionState *state = makeState();
    // Nodes are added in the order of graph(), which gives them the indexes of the enum above.
    for (const NodeLayout &node : graph()) {
        noxAddNodeMetadata(state, node.identifier, createContextForNode, setPortValue, getPortValue,
                           fireTriggerPortEvent, releasePortData);
        for (const PortLayout &p : node.ports) {
            std::string identifier = std::string(node.identifier) + ":" + p.name;
            noxAddPortMetadata(state, identifier.c_str(), p.name, p.type, p.initial);
            // Event-only ports carry no data, so they are described without a type name.
            noxDescribePort(state, identifier.c_str(), p.type == integerType ? "NoxInteger" : nullptr,
                            p.role);
        }
    }
    noxDescribeComposition(state, "Test Composition");
    noxInitContextForTopLevelComposition(state, true, 0);
    // Has to follow the context initialisation, as the functions are stored in the port contexts.
    noxSetPortContextTriggerFunction(port(state, source, 1), reinterpret_cast<void *>(firedTrigger));
    noxSetPortContextTriggerFunction(port(state, starter, 1), reinterpret_cast<void *>(startedTrigger));
    noxFreeCompositionState(state);
    // Called last, when the nodes, ports and triggers are all in place.
    if (hooks && hooks->setUp) hooks->setUp();
}

void noxCleanup(void) {
    NoxCompositionState *state = makeState();
    noxFiniContextForTopLevelComposition(state);
    noxFreeCompositionState(state);
}

void noxInstanceInit(void) {}
void noxInstanceFini(void) {}

void noxInstanceTriggerStart(void) {
    NoxCompositionState *state = makeState();
    lockAll(state, noxGetNextEventId(state));
    startedTrigger();  // the start trigger fires once; its event waits for these locks
    unlockAll(state);
    noxFreeCompositionState(state);
}

// Stops in three steps: the hook runs while no event holds a node, then workers already scheduled
// are waited for, then the chains they started. The order matters, since a worker leaves the group
// before its chains end.
void noxInstanceTriggerStop(void) {
    NoxCompositionState *state = makeState();
    lockAll(state, noxGetNextEventId(state));
    if (hooks && hooks->triggersStopping) hooks->triggersStopping();
    unlockAll(state);
    // The locks must be free during this wait: a worker that is not paused needs its nodes before
    // it leaves the group, so holding them would block both sides forever.
    NoxDispatchGroup_wait(noxGetTriggerWorkersScheduled(state), NOX_DISPATCH_TIME_FOREVER);
    // Locking and unlocking at once is a pure wait: it succeeds when the last chains have given up
    // their nodes.
    lockAll(state, noxGetNextEventId(state));
    unlockAll(state);
    noxFreeCompositionState(state);
}

void noxSetInputPortValue(const char *portIdentifier, const char *valueAsString) {
    NoxCompositionState *state = makeState();
    setPortValue(state, portIdentifier, valueAsString, true, true, true, true, true);
    noxFreeCompositionState(state);
}

// Keeps the pointer and not a copy, so the hooks must stay alive as long as the composition may
// call them.
void testCompositionSetHooks(TestCompositionHooks *newHooks) {
    hooks = newHooks;
}

// Fires on the calling thread through the function stored in the port, so noxSetup() must have
// run. The state serves the lookup alone and can go before the call, because firedTrigger() makes
// its own.
void testCompositionFire(int64_t value) {
    NoxCompositionState *state = makeState();
    auto trigger =
        reinterpret_cast<void (*)(int64_t)>(noxGetPortContextTriggerFunction(port(state, source, 1)));
    noxFreeCompositionState(state);
    trigger(value);
}

}  // extern "C"
