// Event propagation: the seven trigger functions, their trigger workers, the chain workers of a camera
// frame, and each node's execution and transmission.
//
// A camera frame locks the nine nodes it will reach, hands the frame to the two conversion nodes and lets
// the next frame in. Then two chains run at once: timestamp → make list → multiply (chain 0, on the global
// queue), and image → map colours (chain 1, in the trigger worker). Chain 0 schedules the noise (chain 2)
// and the frost-and-send chain (chain 3), which the runtime starts only once chains 0, 1 and 2 have
// returned. Each node hands the event on by locking the next node before transmitting and unlocking
// itself after, so no other event slips in between.

#include <cstdlib>
#include <cstring>

#include "composition/NoxCompositionInternal.hh"
#include "composition/NoxCompositionNodeClasses.hh"

using namespace nox::composition;
namespace n = nox::composition::nodeIndex;

// The composition's own workers and node steps: named as in the graph, not exported.
#define NOX_COMPOSITION_STEP extern "C" __attribute__((visibility("hidden")))

NOX_COMPOSITION_STEP bool ReceiveLiveVideo__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void ReceiveLiveVideo__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool ConvertFrameToTimestamp__execute(NoxCompositionState *, unsigned long,
                                                           unsigned long);
NOX_COMPOSITION_STEP void ConvertFrameToTimestamp__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool MakeList3__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void MakeList3__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool Multiply__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void Multiply__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool MakeGradientNoise3__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void MakeGradientNoise3__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool ConvertFrameToImage2__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void ConvertFrameToImage2__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool MapImageColors__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void MapImageColors__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool FrostImage__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void FrostImage__transmit(NoxCompositionState *, bool);
NOX_COMPOSITION_STEP bool SendNDIVideo__execute(NoxCompositionState *, unsigned long, unsigned long);
NOX_COMPOSITION_STEP void SendNDIVideo__transmit(NoxCompositionState *, bool);

NOX_COMPOSITION_STEP void NDI_GlimmerpanebZE4Ws__ReceiveLiveVideo__receivedFrame(void *context);
NOX_COMPOSITION_STEP void NDI_GlimmerpanebZE4Ws__FireOnStart2__started(void *context);
NOX_COMPOSITION_STEP void NDI_GlimmerpanebZE4Ws__SendNDIVideo__receivedMetadata(void *context);
NOX_COMPOSITION_STEP void NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyProgramChanged(void *context);
NOX_COMPOSITION_STEP void NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyPreviewChanged(void *context);
NOX_COMPOSITION_STEP void NDI_GlimmerpanebZE4Ws__SendNDIVideo__connectionsChanged(void *context);
NOX_COMPOSITION_STEP void NDI_GlimmerpanebZE4Ws__ManuallyFirableTrigger__spunOff(void *context);

NOX_COMPOSITION_STEP void ReceiveLiveVideo__receivedFrame__ConvertFrameToTimestamp__worker(void *context);
NOX_COMPOSITION_STEP void ReceiveLiveVideo__receivedFrame__MakeGradientNoise3__worker(void *context);
NOX_COMPOSITION_STEP void ReceiveLiveVideo__receivedFrame__FrostImage__worker(void *context);

namespace {

constexpr PortRef receivedFrame = port("ReceiveLiveVideo:receivedFrame");
constexpr PortRef started = port("FireOnStart2:started");
constexpr PortRef receivedMetadata = port("SendNDIVideo:receivedMetadata");
constexpr PortRef tallyProgramChanged = port("SendNDIVideo:tallyProgramChanged");
constexpr PortRef tallyPreviewChanged = port("SendNDIVideo:tallyPreviewChanged");
constexpr PortRef connectionsChanged = port("SendNDIVideo:connectionsChanged");
constexpr PortRef spunOff = port("ManuallyFirableTrigger:spunOff");

constexpr NodeSet<2> startSet = {{n::ReceiveLiveVideo, n::FireOnStart2}};
constexpr NodeSet<9> frameSet = {{n::ReceiveLiveVideo, n::ConvertFrameToImage2, n::MapImageColors,
                                  n::ConvertFrameToTimestamp, n::MakeList3, n::Multiply,
                                  n::MakeGradientNoise3, n::FrostImage, n::SendNDIVideo}};
constexpr NodeSet<3> noiseSet = {{n::MakeGradientNoise3, n::FrostImage, n::SendNDIVideo}};

// ---- Chain worker contexts

/// What the chain workers of one event share: the event's composition state (retained) and its event id.
/// Reference counted: each worker handed the context holds a reference; the last release frees it.
struct ChainWorkerContext {
    NoxCompositionState *compositionState;
    unsigned long *eventId;
};

/// A new context holding its creator's reference.
ChainWorkerContext *makeChainWorkerContext(NoxCompositionState *state, unsigned long eventId) {
    auto *context = static_cast<ChainWorkerContext *>(malloc(sizeof(ChainWorkerContext)));
    NoxRetain(state);
    context->compositionState = state;
    context->eventId = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *context->eventId = eventId;
    NoxRegister(context, noxFreeChainWorkerContext);
    NoxRetain(context);
    return context;
}

// ---- Execution and transmission

/// The execution rule of every node: runs the node if any input carries an event, with the composition
/// state pushed for the class call; then the output and the instance value hold their own references
/// (retain new, release old), and the output carries the inputs' event.
template <typename Call>
bool executeNode(NoxCompositionState *state, unsigned long node, Call &&call) {
    const bool inputEvent = anyInputEvent(state, node);
    if (!inputEvent) return false;
    const char *identifier = nodes[node].identifier;
    noxSendNodeExecutionStarted(state, identifier);

    const unsigned long outputPort = dataOutputOf(node);
    const bool hasOutput = outputPort < nodes[node].portCount;
    const PortRef output = hasOutput ? portOf(node, outputPort) : PortRef{};
    const TypeOperations *outputOperations = hasOutput ? typeOperations(output.typeIndex()) : nullptr;
    void *outputSlot = hasOutput ? slotAddress(state, output) : nullptr;
    SlotCopy outputBefore;
    if (outputOperations) memcpy(outputBefore.bytes, outputSlot, outputOperations->size);
    void **cell = static_cast<void **>(noxGetNodeContextInstanceData(nodeContext(state, node)));
    void *instanceBefore = cell ? *cell : nullptr;

    {
        NodeCall pushed(state, node);
        call();
    }

    if (outputOperations && outputOperations->countsReferences) {
        outputOperations->retain(outputSlot);
        outputOperations->release(outputBefore.bytes);
    }
    if (cell) {
        NoxRetain(*cell);
        NoxRelease(instanceBefore);
    }
    if (hasOutput) setEvent(state, output, inputEvent);
    noxSendNodeExecutionFinished(state, identifier);
    return true;
}

/// Reports an output and pushes its value and event along its cables, in cable order: each destination
/// gets the value (retained for it; its old value released) and an event, and is reported with its own
/// data flag.
void transmitFrom(NoxCompositionState *state, PortRef output) {
    PortRef destinations[TransmissionTelemetry::maxDestinations];
    unsigned long destinationCount = 0;
    for (const CableSpec &cable : cables)
        if (cable.from.flat == output.flat && cable.carriesEvent &&
            destinationCount < TransmissionTelemetry::maxDestinations)
            destinations[destinationCount++] = cable.to;

    TransmissionTelemetry telemetry;
    for (unsigned long i = 0; i < destinationCount; ++i) {
        telemetry.destinationWantsData[i] =
            noxShouldSendPortDataTelemetry(state, destinations[i].identifier());
        telemetry.sendsData = telemetry.sendsData || telemetry.destinationWantsData[i];
    }
    if (noxShouldSendPortDataTelemetry(state, output.identifier())) telemetry.sendsData = true;

    void *value = slotAddress(state, output);
    char *summary = summaryIf(telemetry.sendsData, output.typeIndex(), value);
    noxSendOutputPortsUpdated(state, output.identifier(), true, telemetry.sendsData, summary);
    for (unsigned long i = 0; i < destinationCount; ++i) {
        storeValue(output.typeIndex(), value, slotAddress(state, destinations[i]));
        setEvent(state, destinations[i], true);
        const bool wantsData = telemetry.destinationWantsData[i];
        noxSendInputPortsUpdated(state, destinations[i].identifier(), true, wantsData,
                                 wantsData ? summary : nullptr);
    }
    free(summary);
}

/// The transmission rule of every node: nothing if it didn't run; its events cleared, after passing its
/// output on if the output carries an event.
void transmitNode(NoxCompositionState *state, unsigned long node, bool ran) {
    if (!ran) return;
    const unsigned long outputPort = dataOutputOf(node);
    if (outputPort < nodes[node].portCount) {
        const PortRef output = portOf(node, outputPort);
        if (event(state, output)) transmitFrom(state, output);
    }
    noxResetNodeContextEvents(nodeContext(state, node));
}

// ---- Trigger functions and the common frame of their workers

struct TriggerSpec {
    PortRef port;
    NoxWorkerFunction worker;
    int minThreads;
    int maxThreads;
    unsigned long chainCount;
};

constexpr TriggerSpec frameTrigger = {receivedFrame, NDI_GlimmerpanebZE4Ws__ReceiveLiveVideo__receivedFrame,
                                      1, 2, 4};
constexpr TriggerSpec startedTrigger = {started, NDI_GlimmerpanebZE4Ws__FireOnStart2__started, 1, 1, 1};
constexpr TriggerSpec receivedMetadataTrigger = {
    receivedMetadata, NDI_GlimmerpanebZE4Ws__SendNDIVideo__receivedMetadata, 1, 1, 0};
constexpr TriggerSpec tallyProgramTrigger = {
    tallyProgramChanged, NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyProgramChanged, 1, 1, 0};
constexpr TriggerSpec tallyPreviewTrigger = {
    tallyPreviewChanged, NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyPreviewChanged, 1, 1, 0};
constexpr TriggerSpec connectionsTrigger = {connectionsChanged,
                                            NDI_GlimmerpanebZE4Ws__SendNDIVideo__connectionsChanged, 1, 1, 0};
constexpr TriggerSpec spunOffTrigger = {spunOff, NDI_GlimmerpanebZE4Ws__ManuallyFirableTrigger__spunOff, 1, 1,
                                        0};

/// The event's own composition state, registered (deallocator `free`) and retained once; the trigger
/// worker releases it at its end.
NoxCompositionState *beginTriggerEvent() {
    NoxCompositionState *state = noxCreateCompositionState(noxRuntimeState, topLevelIdentifier);
    NoxRegisterF(state, free, nullptr, 0, nullptr, nullptr);
    NoxRetain(state);
    return state;
}

/// Takes the event into the scheduled-workers group, gives it an event id and schedules its worker on the
/// trigger's queue with the value copy that `makeCopy` returns (malloc'd, or null).
template <typename MakeCopy>
void scheduleEvent(NoxCompositionState *state, NoxPortContext *trigger, const TriggerSpec &spec,
                   MakeCopy &&makeCopy) {
    NoxDispatchGroup_enter(noxGetTriggerWorkersScheduled(state));
    const unsigned long eventId = noxGetNextEventId(state);
    if (spec.port.flat == spunOff.flat) noxSpunOffExecutingEvent(noxGetCompositionContext(state), eventId);
    void *valueCopy = makeCopy();
    auto *eventIdCopy = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *eventIdCopy = eventId;
    void *context = noxCreateTriggerWorkerContext(state, valueCopy, eventIdCopy);
    noxScheduleTriggerWorker(state, noxGetPortContextTriggerQueue(trigger), context, spec.worker,
                             spec.minThreads, spec.maxThreads, eventId, spec.chainCount);
}

/// A trigger function for a trigger with a plain value or none: never drops.
template <typename Value>
void fireQueuedTrigger(const TriggerSpec &spec, const Value *value) {
    NoxCompositionState *state = beginTriggerEvent();
    NoxPortContext *trigger = portContext(state, spec.port);
    if (!trigger) {  // fired outside the composition's life: nothing to schedule on
        NoxRelease(state);
        return;
    }
    scheduleEvent(state, trigger, spec, [value]() -> void * {
        if (!value) return nullptr;
        auto *copy = static_cast<Value *>(malloc(sizeof(Value)));
        *copy = *value;
        return copy;
    });
}

/// The common frame of every trigger worker: a paused composition discards the event (the value's
/// reference released, the event's end reported, the frame trigger's semaphore given back); otherwise the
/// trigger's body runs. Either way the context and the event's composition state go at the end.
template <typename Body>
void runTriggerWorker(void *context, const TriggerSpec &spec, void (*releaseCopy)(void *copy), Body &&body) {
    auto *worker = static_cast<NoxTriggerWorkerContext *>(context);
    NoxCompositionState *state = worker->compositionState;
    void *valueCopy = worker->dataCopy;
    const unsigned long eventId = *worker->eventIdCopy;
    NoxDispatchGroup scheduled = noxGetTriggerWorkersScheduled(state);

    // The start event is held across a pause (the start trigger fires again at the first resume), so
    // that a composition started paused opens its camera when resumed; any other event is discarded.
    const bool paused =
        spec.port.flat == started.flat
            ? noxIsPausedHoldingStart(state, Top__NDI_GlimmerpanebZE4Ws__FireOnStart2__started)
            : noxIsPaused(state);
    if (paused) {
        if (releaseCopy) releaseCopy(valueCopy);
        noxSendEventFinished(state, eventId);
        if (spec.port.flat == receivedFrame.flat)
            NoxDispatchSemaphore_signal(noxGetPortContextTriggerSemaphore(portContext(state, spec.port)));
        NoxDispatchGroup_leave(scheduled);
        noxReturnThreadsForTriggerWorker(state, eventId);
    } else {
        body(state, valueCopy, eventId, scheduled);
    }

    noxFreeTriggerWorkerContext(worker);
    NoxRelease(state);
}

void releaseFrameCopy(void *copy) {
    NoxVideoFrame_release(*static_cast<NoxVideoFrame *>(copy));
}
void releaseTreeCopy(void *copy) {
    NoxTree_release(*static_cast<NoxTree *>(copy));
}

/// The body of the send node's four triggers, which have no cables: the value goes into the trigger port
/// (a tree's reference moves into the slot, the slot's old tree is released) and the port is reported.
template <PortRef P>
void storeTriggerValue(NoxCompositionState *state, void *valueCopy, unsigned long eventId,
                       NoxDispatchGroup scheduled) {
    noxLockNode(state, n::SendNDIVideo, eventId);
    SlotOf<P> &slotValue = slot<P>(state);
    const SlotOf<P> before = slotValue;
    slotValue = *static_cast<SlotOf<P> *>(valueCopy);
    if constexpr (P.typeIndex() == typeTree) NoxTree_release(before);
    const bool sendsData = noxShouldSendPortDataTelemetry(state, P.identifier());
    char *summary = summaryIf(sendsData, P.typeIndex(), &slotValue);
    noxSendOutputPortsUpdated(state, P.identifier(), true, sendsData, summary);
    free(summary);
    noxUnlockNode(state, n::SendNDIVideo);
    NoxDispatchGroup_leave(scheduled);
    noxReturnThreadsForTriggerWorker(state, eventId);
}

}  // namespace

extern "C" {

// ---- Trigger functions

void Top__NDI_GlimmerpanebZE4Ws__ReceiveLiveVideo__receivedFrame(NoxVideoFrame frame) {
    NoxCompositionState *state = beginTriggerEvent();
    NoxPortContext *trigger = portContext(state, receivedFrame);
    // The previous frame is still entering the graph: this one is dropped, never queued.
    if (!trigger || NoxDispatchSemaphore_wait(noxGetPortContextTriggerSemaphore(trigger),
                                              NoxDispatchTime_make(NOX_DISPATCH_TIME_NOW, 0)) != 0) {
        NoxVideoFrame_retain(frame);
        NoxVideoFrame_release(frame);
        if (trigger) noxSendEventDropped(state, receivedFrame.identifier());
        NoxRelease(state);
        return;
    }
    scheduleEvent(state, trigger, frameTrigger, [&frame]() -> void * {
        auto *copy = static_cast<NoxVideoFrame *>(malloc(sizeof(NoxVideoFrame)));
        *copy = frame;
        NoxVideoFrame_retain(*copy);
        return copy;
    });
}

void Top__NDI_GlimmerpanebZE4Ws__FireOnStart2__started(void) {
    fireQueuedTrigger<char>(startedTrigger, nullptr);
}

void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__receivedMetadata(NoxTree tree) {
    NoxCompositionState *state = beginTriggerEvent();
    NoxPortContext *trigger = portContext(state, receivedMetadata);
    if (!trigger) {
        NoxTree_retain(tree);
        NoxTree_release(tree);
        NoxRelease(state);
        return;
    }
    scheduleEvent(state, trigger, receivedMetadataTrigger, [&tree]() -> void * {
        auto *copy = static_cast<NoxTree *>(malloc(sizeof(NoxTree)));
        *copy = tree;
        NoxTree_retain(*copy);
        return copy;
    });
}

void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyProgramChanged(NoxBoolean value) {
    fireQueuedTrigger(tallyProgramTrigger, &value);
}

void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyPreviewChanged(NoxBoolean value) {
    fireQueuedTrigger(tallyPreviewTrigger, &value);
}

void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__connectionsChanged(NoxInteger value) {
    fireQueuedTrigger(connectionsTrigger, &value);
}

void Top__NDI_GlimmerpanebZE4Ws__ManuallyFirableTrigger__spunOff(void) {
    fireQueuedTrigger<char>(spunOffTrigger, nullptr);
}

void noxFreeChainWorkerContext(void *context) {
    auto *chain = static_cast<ChainWorkerContext *>(context);
    NoxRelease(chain->compositionState);
    free(chain->eventId);
    free(chain);
}

// ---- Trigger workers

void NDI_GlimmerpanebZE4Ws__ReceiveLiveVideo__receivedFrame(void *context) {
    runTriggerWorker(
        context, frameTrigger, releaseFrameCopy,
        [](NoxCompositionState *state, void *valueCopy, unsigned long eventId, NoxDispatchGroup scheduled) {
            lockNodes(state, frameSet, eventId);

            // The frame's reference moves into the trigger port.
            NoxVideoFrame &frame = slot<receivedFrame>(state);
            const NoxVideoFrame before = frame;
            frame = *static_cast<NoxVideoFrame *>(valueCopy);
            NoxVideoFrame_release(before);

            // To ConvertFrameToTimestamp:frame, then ConvertFrameToImage2:frame.
            transmitFrom(state, receivedFrame);
            noxUnlockNode(state, n::ReceiveLiveVideo);

            // The frame has entered the graph: the next one may come in, although this event
            // still holds the other eight nodes.
            NoxDispatchSemaphore_signal(noxGetPortContextTriggerSemaphore(portContext(state, receivedFrame)));
            NoxDispatchGroup_leave(scheduled);

            ChainWorkerContext *chain = makeChainWorkerContext(state, eventId);
            NoxRetain(chain);  // for chain 0
            noxGrantThreadsToChain(state, 1, 1, eventId, 1);
            noxScheduleChainWorker(state, NoxDispatchQueue_getGlobal(), chain,
                                   ReceiveLiveVideo__receivedFrame__ConvertFrameToTimestamp__worker, 1, 1,
                                   eventId, 0, nullptr, 0);

            // Chain 1, here.
            bool ran = ConvertFrameToImage2__execute(state, eventId, 1);
            noxLockNode(state, n::MapImageColors, eventId);
            ConvertFrameToImage2__transmit(state, ran);
            noxUnlockNode(state, n::ConvertFrameToImage2);
            ran = MapImageColors__execute(state, eventId, 1);
            noxLockNode(state, n::FrostImage, eventId);
            MapImageColors__transmit(state, ran);
            noxUnlockNode(state, n::MapImageColors);

            noxReturnThreadsForChainWorker(state, eventId, 1);
            NoxRelease(chain);
        });
}

void NDI_GlimmerpanebZE4Ws__FireOnStart2__started(void *context) {
    runTriggerWorker(
        context, startedTrigger, nullptr,
        [](NoxCompositionState *state, void *, unsigned long eventId, NoxDispatchGroup scheduled) {
            lockNodes(state, startSet, eventId);
            noxSendOutputPortsUpdated(state, started.identifier(), true, false, nullptr);
            constexpr PortRef start = port("ReceiveLiveVideo:start");
            setEvent(state, start, true);
            noxSendInputPortsUpdated(state, start.identifier(), true, false, nullptr);
            noxUnlockNode(state, n::FireOnStart2);
            NoxDispatchGroup_leave(scheduled);

            ChainWorkerContext *chain = makeChainWorkerContext(state, eventId);
            noxGrantThreadsToChain(state, 1, 1, eventId, 0);
            const bool ran = ReceiveLiveVideo__execute(state, eventId, 0);
            ReceiveLiveVideo__transmit(state, ran);
            noxUnlockNode(state, n::ReceiveLiveVideo);
            noxReturnThreadsForChainWorker(state, eventId, 0);
            NoxRelease(chain);
        });
}

void NDI_GlimmerpanebZE4Ws__SendNDIVideo__receivedMetadata(void *context) {
    runTriggerWorker(context, receivedMetadataTrigger, releaseTreeCopy, storeTriggerValue<receivedMetadata>);
}

void NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyProgramChanged(void *context) {
    runTriggerWorker(context, tallyProgramTrigger, nullptr, storeTriggerValue<tallyProgramChanged>);
}

void NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyPreviewChanged(void *context) {
    runTriggerWorker(context, tallyPreviewTrigger, nullptr, storeTriggerValue<tallyPreviewChanged>);
}

void NDI_GlimmerpanebZE4Ws__SendNDIVideo__connectionsChanged(void *context) {
    runTriggerWorker(context, connectionsTrigger, nullptr, storeTriggerValue<connectionsChanged>);
}

void NDI_GlimmerpanebZE4Ws__ManuallyFirableTrigger__spunOff(void *context) {
    runTriggerWorker(
        context, spunOffTrigger, nullptr,
        [](NoxCompositionState *state, void *, unsigned long eventId, NoxDispatchGroup scheduled) {
            noxLockNode(state, n::ManuallyFirableTrigger, eventId);
            noxSendOutputPortsUpdated(state, spunOff.identifier(), true, false, nullptr);
            noxUnlockNode(state, n::ManuallyFirableTrigger);
            NoxDispatchGroup_leave(scheduled);
            noxReturnThreadsForTriggerWorker(state, eventId);
        });
}

// ---- Chain workers of a camera frame

void ReceiveLiveVideo__receivedFrame__ConvertFrameToTimestamp__worker(void *context) {
    auto *chain = static_cast<ChainWorkerContext *>(context);
    NoxCompositionState *state = chain->compositionState;
    const unsigned long eventId = *chain->eventId;

    bool ran = ConvertFrameToTimestamp__execute(state, eventId, 0);
    noxLockNode(state, n::MakeList3, eventId);
    ConvertFrameToTimestamp__transmit(state, ran);
    noxUnlockNode(state, n::ConvertFrameToTimestamp);

    ran = MakeList3__execute(state, eventId, 0);
    noxLockNode(state, n::Multiply, eventId);
    MakeList3__transmit(state, ran);
    noxUnlockNode(state, n::MakeList3);

    ran = Multiply__execute(state, eventId, 0);
    lockNodes(state, noiseSet, eventId);
    Multiply__transmit(state, ran);
    noxUnlockNode(state, n::Multiply);

    NoxRetain(chain);  // for chain 2
    NoxRetain(chain);  // for chain 3
    const unsigned long afterTimestamp[] = {0};
    noxScheduleChainWorker(state, NoxDispatchQueue_getGlobal(), chain,
                           ReceiveLiveVideo__receivedFrame__MakeGradientNoise3__worker, 1, 1, eventId, 2,
                           afterTimestamp, 1);
    const unsigned long afterImageAndNoise[] = {0, 1, 2};
    noxScheduleChainWorker(state, NoxDispatchQueue_getGlobal(), chain,
                           ReceiveLiveVideo__receivedFrame__FrostImage__worker, 1, 1, eventId, 3,
                           afterImageAndNoise, 3);

    noxReturnThreadsForChainWorker(state, eventId, 0);
    NoxRelease(chain);
}

void ReceiveLiveVideo__receivedFrame__MakeGradientNoise3__worker(void *context) {
    auto *chain = static_cast<ChainWorkerContext *>(context);
    NoxCompositionState *state = chain->compositionState;
    const unsigned long eventId = *chain->eventId;

    const bool ran = MakeGradientNoise3__execute(state, eventId, 2);
    noxLockNode(state, n::FrostImage, eventId);
    MakeGradientNoise3__transmit(state, ran);
    noxUnlockNode(state, n::MakeGradientNoise3);

    noxReturnThreadsForChainWorker(state, eventId, 2);
    NoxRelease(chain);
}

void ReceiveLiveVideo__receivedFrame__FrostImage__worker(void *context) {
    auto *chain = static_cast<ChainWorkerContext *>(context);
    NoxCompositionState *state = chain->compositionState;
    const unsigned long eventId = *chain->eventId;

    bool ran = FrostImage__execute(state, eventId, 3);
    noxLockNode(state, n::SendNDIVideo, eventId);
    FrostImage__transmit(state, ran);
    noxUnlockNode(state, n::FrostImage);
    ran = SendNDIVideo__execute(state, eventId, 3);
    SendNDIVideo__transmit(state, ran);
    noxUnlockNode(state, n::SendNDIVideo);

    noxReturnThreadsForChainWorker(state, eventId, 3);
    NoxRelease(chain);
}

// ---- Nodes reached by events

bool ReceiveLiveVideo__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::ReceiveLiveVideo, [state] {
        if (auto **cell = instanceCell<ReceiveInstance>(state, n::ReceiveLiveVideo))
            nox_video_receive__nodeInstanceEvent(
                cell, event(state, port("ReceiveLiveVideo:start")),
                event(state, port("ReceiveLiveVideo:stop")), slot<port("ReceiveLiveVideo:device")>(state),
                slot<port("ReceiveLiveVideo:width")>(state), slot<port("ReceiveLiveVideo:height")>(state),
                triggerFunction<NoxVideoCaptureFrameCallback>(state, receivedFrame));
    });
}
void ReceiveLiveVideo__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::ReceiveLiveVideo, ran);
}

bool ConvertFrameToTimestamp__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::ConvertFrameToTimestamp, [state] {
        nox_type_videoframe_real__nodeEvent(slot<port("ConvertFrameToTimestamp:frame")>(state),
                                            &slot<port("ConvertFrameToTimestamp:timestamp")>(state));
    });
}
void ConvertFrameToTimestamp__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::ConvertFrameToTimestamp, ran);
}

bool MakeList3__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::MakeList3, [state] {
        bool listEvent = false;
        nox_list_make_2_NoxReal__nodeEvent(
            slot<port("MakeList3:1")>(state), event(state, port("MakeList3:1")),
            slot<port("MakeList3:2")>(state), event(state, port("MakeList3:2")),
            &slot<port("MakeList3:list")>(state), &listEvent);
    });
}
void MakeList3__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::MakeList3, ran);
}

bool Multiply__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::Multiply, [state] {
        nox_math_multiply_NoxReal__nodeEvent(slot<port("Multiply:values")>(state),
                                             &slot<port("Multiply:product")>(state));
    });
}
void Multiply__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::Multiply, ran);
}

bool MakeGradientNoise3__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::MakeGradientNoise3, [state] {
        nox_noise_gradient_NoxReal_NoxReal__nodeEvent(slot<port("MakeGradientNoise3:position")>(state),
                                                      slot<port("MakeGradientNoise3:gradientNoise")>(state),
                                                      slot<port("MakeGradientNoise3:scaledStart")>(state),
                                                      slot<port("MakeGradientNoise3:scaledEnd")>(state),
                                                      &slot<port("MakeGradientNoise3:value")>(state));
    });
}
void MakeGradientNoise3__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::MakeGradientNoise3, ran);
}

bool ConvertFrameToImage2__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::ConvertFrameToImage2, [state] {
        nox_type_videoframe_image__nodeEvent(slot<port("ConvertFrameToImage2:frame")>(state),
                                             &slot<port("ConvertFrameToImage2:image")>(state));
    });
}
void ConvertFrameToImage2__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::ConvertFrameToImage2, ran);
}

bool MapImageColors__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::MapImageColors, [state] {
        nox_image_color_map__nodeEvent(slot<port("MapImageColors:image")>(state),
                                       slot<port("MapImageColors:colors")>(state),
                                       slot<port("MapImageColors:filterOpacity")>(state),
                                       &slot<port("MapImageColors:mappedImage")>(state));
    });
}
void MapImageColors__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::MapImageColors, ran);
}

bool FrostImage__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::FrostImage, [state] {
        if (auto **cell = instanceCell<FrostInstance>(state, n::FrostImage))
            nox_image_frost__nodeInstanceEvent(
                cell, slot<port("FrostImage:image")>(state), slot<port("FrostImage:color")>(state),
                slot<port("FrostImage:brightness")>(state), slot<port("FrostImage:noiseCenter")>(state),
                slot<port("FrostImage:noiseTime")>(state), slot<port("FrostImage:noiseAmount")>(state),
                slot<port("FrostImage:noiseScale")>(state),
                slot<port("FrostImage:chromaticAberration")>(state), slot<port("FrostImage:levels")>(state),
                slot<port("FrostImage:roughness")>(state), slot<port("FrostImage:spacing")>(state),
                slot<port("FrostImage:iterations")>(state), &slot<port("FrostImage:frostedImage")>(state));
    });
}
void FrostImage__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::FrostImage, ran);
}

bool SendNDIVideo__execute(NoxCompositionState *state, unsigned long, unsigned long) {
    return executeNode(state, n::SendNDIVideo, [state] {
        if (auto **cell = instanceCell<SendInstance>(state, n::SendNDIVideo))
            nox_ndi_send__nodeInstanceEvent(
                cell, slot<port("SendNDIVideo:sendImage")>(state),
                event(state, port("SendNDIVideo:sendImage")), slot<port("SendNDIVideo:sendAudio")>(state),
                event(state, port("SendNDIVideo:sendAudio")), slot<port("SendNDIVideo:sendMetadata")>(state),
                event(state, port("SendNDIVideo:sendMetadata")), slot<port("SendNDIVideo:sourceName")>(state),
                slot<port("SendNDIVideo:sourceGroups")>(state));
    });
}
void SendNDIVideo__transmit(NoxCompositionState *state, bool ran) {
    transmitNode(state, n::SendNDIVideo, ran);
}

}  // extern "C"
