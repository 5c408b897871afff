#pragma once

// The interface through which compiled composition code talks to the runtime: composition states,
// node and port contexts, port metadata, scheduling of trigger and chain workers, node locks and
// telemetry.

#include <json-c/json.h>
#include <stdbool.h>
#include <stddef.h>

#include "platform/dispatch/NoxDispatch.h"

class NoxRuntimeState;
struct NoxNodeContext;
struct NoxPortContext;
struct NoxCompositionContext;

/// The runtime state paired with a composition identifier. Made by every entry into a composition
/// and pushed on the per-thread stack around node calls.
struct NoxCompositionState {
    NoxRuntimeState *runtimeState;
    const char *compositionIdentifier;
};

/// What a trigger worker receives: the event's composition state, the heap copy of the trigger's
/// value (or null) and the heap copy of the event id. Compiled code reads the fields directly.
struct NoxTriggerWorkerContext {
    NoxCompositionState *compositionState;
    void *dataCopy;
    unsigned long *eventIdCopy;
};

/// The callbacks through which the runtime reaches a composition's ports (registered per node). Each is
/// called on any thread, several at once: the runner link's, the main thread, trigger workers and the
/// runtime's queue. With `lockNode` the callee takes the node's lock itself; otherwise the caller holds it.
typedef NoxNodeContext *(*NoxCreateContextForNodeFunction)(unsigned long nodeIndex);
typedef void (*NoxSetPortValueFunction)(NoxCompositionState *compositionState, const char *portIdentifier,
                                        const char *valueAsString, bool lockNode, bool updateTriggers,
                                        bool sendTelemetry, bool releaseOldValue, bool storeNewValue);
typedef char *(*NoxGetPortValueFunction)(NoxCompositionState *compositionState, const char *portIdentifier,
                                         int serialization, bool lockNode);
typedef void (*NoxFireTriggerPortEventFunction)(NoxCompositionState *compositionState,
                                                const char *portIdentifier);
typedef void (*NoxReleasePortDataFunction)(void *portData, unsigned long typeIndex);

/// A trigger or chain worker: runs later on the queue it was scheduled on, never inside the scheduling call.
typedef void (*NoxWorkerFunction)(void *context);

extern "C" {

// ---- Composition states and the per-thread stack

NoxCompositionState *noxCreateCompositionState(NoxRuntimeState *runtimeState,
                                               const char *compositionIdentifier);
void noxFreeCompositionState(NoxCompositionState *compositionState);
void noxAddCompositionStateToThreadLocalStorage(const NoxCompositionState *compositionState);
/// The same for a call into one node: the node's identifier (a string that outlives the call) goes on the
/// stack with the state, so that what the node reports (noxReportNodeFailure) names it.
void noxAddNodeCallToThreadLocalStorage(const NoxCompositionState *compositionState,
                                        const char *nodeIdentifier);
/// Takes off what either of the two above put on.
void noxRemoveCompositionStateFromThreadLocalStorage(void);
/// The composition state on top of the calling thread's stack, or null.
NoxCompositionState *noxGetCompositionStateFromThreadLocalStorage(void);
/// The identifier of the node whose call is on top of the calling thread's stack, or null (none, or the top
/// entry isn't a node call).
const char *noxGetNodeIdentifierFromThreadLocalStorage(void);

// ---- Composition contexts and metadata

NoxCompositionContext *noxGetCompositionContext(NoxCompositionState *compositionState);
/// Builds the contexts of every registered node through its create-context callback and stores every
/// port's initial value through its set-port-value callback. The two numeric arguments are reserved
/// (a composition passes 1 and 0).
void noxInitContextForTopLevelComposition(NoxCompositionState *compositionState, bool hasInstanceData,
                                          unsigned long publishedOutputPortCount);
void noxFiniContextForTopLevelComposition(NoxCompositionState *compositionState);
void noxAddNodeMetadata(NoxCompositionState *compositionState, const char *nodeIdentifier,
                        NoxCreateContextForNodeFunction createContextForNode,
                        NoxSetPortValueFunction setPortValue, NoxGetPortValueFunction getPortValue,
                        NoxFireTriggerPortEventFunction fireTriggerPortEvent,
                        NoxReleasePortDataFunction releasePortData);
void noxAddPortMetadata(NoxCompositionState *compositionState, const char *portIdentifier,
                        const char *portName, unsigned long typeIndex, const char *initialValue);

// ---- Descriptions for runners (optional)
//
// What a runner's `hello` and `ports` show (docs/runner-protocol.md). A composition calls these from
// noxSetup, after registering the ports (noxAddPortMetadata) and before
// noxInitContextForTopLevelComposition. Without them, `hello` shows the program's name, and a port is
// listed with no type and with the role "trig" (a trigger), "ev-in" (no data slot) or none.

/// The composition's title ("NDI Glimmerpane").
void noxDescribeComposition(NoxCompositionState *compositionState, const char *title);
/// A registered port's value type name (for example "NoxReal"; null or "" for an event-only port) and
/// role: "in" (data and event input), "ev-in" (event-only input), "out" (data output) or "trig"
/// (trigger output). Unknown port identifiers and other roles are logged and ignored.
void noxDescribePort(NoxCompositionState *compositionState, const char *portIdentifier, const char *typeName,
                     const char *role);

// ---- Node and port contexts

/// The second and third arguments are reserved (a composition passes 0).
NoxNodeContext *noxCreateNodeContext(bool hasInstanceData, bool isComposition, size_t outputEventCount);
/// `data` is the port's data slot (owned by the port context from now on; null for an event-only
/// port). A trigger port gets a serial queue of the given name and a semaphore with one permit.
NoxPortContext *noxCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
/// Hands the node context an array (malloc'd) of port contexts; the node context owns it from now on.
void noxSetNodeContextPortContexts(NoxNodeContext *nodeContext, NoxPortContext **portContexts, size_t count);

NoxNodeContext *noxGetNodeContext(NoxCompositionState *compositionState, unsigned long nodeIndex);
NoxPortContext *noxGetNodeContextPortContext(NoxNodeContext *nodeContext, size_t portIndex);
/// The node's instance cell (a heap cell holding one pointer), or null.
void *noxGetNodeContextInstanceData(NoxNodeContext *nodeContext);
/// Hands the node context an instance cell (malloc'd); the node context frees the cell, not its value.
void noxSetNodeContextInstanceData(NoxNodeContext *nodeContext, void *instanceData);
/// Clears the event flag of every port of the node.
void noxResetNodeContextEvents(NoxNodeContext *nodeContext);

void *noxGetPortContextData(NoxPortContext *portContext);
bool noxGetPortContextEvent(NoxPortContext *portContext);
void noxSetPortContextEvent(NoxPortContext *portContext, bool event);
void *noxGetPortContextTriggerFunction(NoxPortContext *portContext);
void noxSetPortContextTriggerFunction(NoxPortContext *portContext, void *triggerFunction);
NoxDispatchQueue noxGetPortContextTriggerQueue(NoxPortContext *portContext);
NoxDispatchSemaphore noxGetPortContextTriggerSemaphore(NoxPortContext *portContext);

/// Lookups by port identifier ("Node:port"). Unknown identifiers give null / ULONG_MAX.
void *noxGetDataForPort(NoxCompositionState *compositionState, const char *portIdentifier);
unsigned long noxGetNodeIndexForPort(NoxCompositionState *compositionState, const char *portIdentifier);
unsigned long noxGetTypeIndexForPort(NoxCompositionState *compositionState, const char *portIdentifier);

/// True for every node while the whole composition starts (added) or stops (removed). `nodeState`
/// receives a JSON object or null, which the caller releases with json_object_put.
bool noxIsNodeBeingAddedOrReplaced(NoxCompositionState *compositionState, const char *nodeIdentifier,
                                   json_object **nodeState);
bool noxIsNodeBeingRemovedOrReplaced(NoxCompositionState *compositionState, const char *nodeIdentifier,
                                     json_object **nodeState);

// ---- Scheduling

/// Makes a trigger worker context (a NoxTriggerWorkerContext). The copies must be malloc'd; freeing the
/// context frees them but does not release the values they hold (those references moved elsewhere).
void *noxCreateTriggerWorkerContext(NoxCompositionState *compositionState, void *dataCopy,
                                    unsigned long *eventIdCopy);
void noxFreeTriggerWorkerContext(void *context);

/// Runs the trigger worker once, with its context, on the trigger's serial queue. The event will run
/// `chainCount` chains; it ends when all of them have returned their threads (or, for an event
/// without chains or one that is discarded, when the trigger worker returns its threads).
void noxScheduleTriggerWorker(NoxCompositionState *compositionState, NoxDispatchQueue queue, void *context,
                              NoxWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                              unsigned long eventId, unsigned long chainCount);
/// Runs the chain worker once, with its context, on the queue, but only after every upstream chain
/// of the same event has returned its threads. No thread is held while it waits.
void noxScheduleChainWorker(NoxCompositionState *compositionState, NoxDispatchQueue queue, void *context,
                            NoxWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex,
                            const unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount);
/// Records that the calling worker runs the chain itself.
void noxGrantThreadsToChain(NoxCompositionState *compositionState, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex);
void noxReturnThreadsForTriggerWorker(NoxCompositionState *compositionState, unsigned long eventId);
void noxReturnThreadsForChainWorker(NoxCompositionState *compositionState, unsigned long eventId,
                                    unsigned long chainIndex);
/// The group that every trigger function enters and every trigger worker leaves.
NoxDispatchGroup noxGetTriggerWorkersScheduled(NoxCompositionState *compositionState);
unsigned long noxGetNextEventId(NoxCompositionState *compositionState);
bool noxIsPaused(NoxCompositionState *compositionState);
/// noxIsPaused for the start trigger's worker. The start event (the trigger's first event) that finds the
/// composition paused is held rather than lost: `fireStart`, the start trigger's function, is called once
/// at the first resume, on the thread that resumes, unless the composition stops first. Any later event
/// of the trigger is discarded while paused like every other event.
bool noxIsPausedHoldingStart(NoxCompositionState *compositionState, void (*fireStart)(void));
/// Records that the event now executing on this thread spun off the event `spunOffEventId`.
void noxSpunOffExecutingEvent(NoxCompositionContext *compositionContext, unsigned long spunOffEventId);

// ---- Node locks
//
// A node is held by one event at a time; a lock waits (without spinning) until the node is free.
// Locking a node that the same event already holds returns at once; one unlock frees it.

void noxLockNode(NoxCompositionState *compositionState, unsigned long nodeIndex, unsigned long eventId);
/// Locks the nodes in the order given (callers give ascending indices).
void noxLockNodes(NoxCompositionState *compositionState, const unsigned long *nodeIndices,
                  unsigned long nodeCount, unsigned long eventId);
void noxUnlockNode(NoxCompositionState *compositionState, unsigned long nodeIndex);
void noxUnlockNodes(NoxCompositionState *compositionState, const unsigned long *nodeIndices,
                    unsigned long nodeCount);

// ---- Telemetry (free when nobody listens). Summaries stay the caller's.

void noxSendNodeExecutionStarted(NoxCompositionState *compositionState, const char *nodeIdentifier);
void noxSendNodeExecutionFinished(NoxCompositionState *compositionState, const char *nodeIdentifier);
void noxSendInputPortsUpdated(NoxCompositionState *compositionState, const char *portIdentifier,
                              bool receivedEvent, bool receivedData, const char *portDataSummary);
void noxSendOutputPortsUpdated(NoxCompositionState *compositionState, const char *portIdentifier,
                               bool sentEvent, bool sentData, const char *portDataSummary);
void noxSendEventFinished(NoxCompositionState *compositionState, unsigned long eventId);
void noxSendEventDropped(NoxCompositionState *compositionState, const char *portIdentifier);
void noxSendNodeFailed(NoxCompositionState *compositionState, const char *nodeIdentifier,
                       const char *message);
bool noxShouldSendPortDataTelemetry(NoxCompositionState *compositionState, const char *portIdentifier);

}  // extern "C"
