// The composition's lifecycle: the entry points the runtime calls (setup, instance init, trigger start and
// stop, instance fini, cleanup, input edits), the composition-level functions behind them, and the
// published-port functions of a composition that publishes no ports.
//
// The stateful nodes are visited in the order Send NDI Video, Receive Live Video, Frost Image, Fire on
// Start, so the sender exists before the camera delivers its first frame.

#include <json-c/json.h>

#include <cstdlib>

#include "composition/NoxCompositionInternal.hh"
#include "composition/NoxCompositionNodeClasses.hh"

using namespace nox::composition;
namespace n = nox::composition::nodeIndex;

namespace {

/// Makes a node's instance value with the composition state pushed, and hands the node context a cell
/// holding it; the composition keeps one reference while the node lives.
template <typename Init>
void initInstance(NoxCompositionState *state, unsigned long node, Init &&init) {
    json_object *nodeState = nullptr;
    if (noxIsNodeBeingAddedOrReplaced(state, nodes[node].identifier, &nodeState)) {
        void *instance;
        {
            NodeCall pushed(state, node);
            instance = init();
        }
        auto **cell = static_cast<void **>(malloc(sizeof(void *)));
        *cell = instance;
        noxSetNodeContextInstanceData(nodeContext(state, node), cell);
        NoxRetain(instance);
    }
    json_object_put(nodeState);
}

/// Finalises a node's instance with the composition state pushed, and gives up the composition's
/// reference on the instance value (the one the node left in the cell).
template <typename Instance, typename Fini>
void finiInstance(NoxCompositionState *state, unsigned long node, Fini fini) {
    json_object *nodeState = nullptr;
    if (noxIsNodeBeingRemovedOrReplaced(state, nodes[node].identifier, &nodeState)) {
        if (Instance **cell = instanceCell<Instance>(state, node)) {
            Instance *before = *cell;
            {
                NodeCall pushed(state, node);
                fini(cell);
            }
            NoxRetain(*cell);
            NoxRelease(before);
            NoxRelease(*cell);
        }
    }
    json_object_put(nodeState);
}

}  // namespace

extern "C" {

// ---- Entry points

void noxSetup(void) {
    CompositionState state;
    NDI_GlimmerpanebZE4Ws__compositionAddNodeMetadata(state.get());
    noxInitContextForTopLevelComposition(state.get(), true, 0);
    NDI_GlimmerpanebZE4Ws__compositionPerformDataOnlyTransmissions(state.get());

    auto install = [&state](PortRef trigger, void *function) {
        noxSetPortContextTriggerFunction(portContext(state.get(), trigger), function);
    };
    install(port("ManuallyFirableTrigger:spunOff"),
            reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__ManuallyFirableTrigger__spunOff));
    install(port("FireOnStart2:started"),
            reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__FireOnStart2__started));
    install(port("SendNDIVideo:connectionsChanged"),
            reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__connectionsChanged));
    install(port("SendNDIVideo:receivedMetadata"),
            reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__receivedMetadata));
    install(port("SendNDIVideo:tallyPreviewChanged"),
            reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyPreviewChanged));
    install(port("ReceiveLiveVideo:receivedFrame"),
            reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__ReceiveLiveVideo__receivedFrame));
    install(port("SendNDIVideo:tallyProgramChanged"),
            reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyProgramChanged));
}

void noxCleanup(void) {
    CompositionState state;
    noxFiniContextForTopLevelComposition(state.get());
}

void noxInstanceInit(void) {
    CompositionState state;
    NDI_GlimmerpanebZE4Ws__nodeInstanceInit(state.get());
}

void noxInstanceFini(void) {
    CompositionState state;
    NDI_GlimmerpanebZE4Ws__nodeInstanceFini(state.get());
}

void noxInstanceTriggerStart(void) {
    CompositionState state;
    NDI_GlimmerpanebZE4Ws__nodeInstanceTriggerStart(state.get(), nullptr);
}

void noxInstanceTriggerStop(void) {
    CompositionState state;
    NDI_GlimmerpanebZE4Ws__nodeInstanceTriggerStop(state.get(), nullptr);
}

void noxSetInputPortValue(const char *portIdentifier, const char *valueAsJson) {
    CompositionState state;
    NDI_GlimmerpanebZE4Ws__compositionSetPortValue(state.get(), portIdentifier, valueAsJson, true, true, true,
                                                   true, true);
}

bool noxShouldShowSplashWindow(void) {
    return false;
}

// ---- Published ports (none)

unsigned int getPublishedInputPortCount(void) {
    return 0;
}
unsigned int getPublishedOutputPortCount(void) {
    return 0;
}

char **getPublishedInputPortNames(void) {
    static char *none[1] = {nullptr};
    return none;
}
char **getPublishedOutputPortNames(void) {
    static char *none[1] = {nullptr};
    return none;
}
char **getPublishedInputPortTypes(void) {
    static char *none[1] = {nullptr};
    return none;
}
char **getPublishedOutputPortTypes(void) {
    static char *none[1] = {nullptr};
    return none;
}
char **getPublishedInputPortDetails(void) {
    static char *none[1] = {nullptr};
    return none;
}
char **getPublishedOutputPortDetails(void) {
    static char *none[1] = {nullptr};
    return none;
}

char *getPublishedInputPortValue(const char *, int) {
    CompositionState state;
    return nullptr;
}

char *getPublishedOutputPortValue(const char *, int) {
    CompositionState state;
    return nullptr;
}

void setPublishedInputPortValue(const char *portName, const char *valueAsJson) {
    CompositionState state;
    NDI_GlimmerpanebZE4Ws__compositionSetPublishedInputPortValue(state.get(), portName, valueAsJson, true);
}

void firePublishedInputPortEvent(const char *const *, unsigned int) {}

// ---- Composition-level lifecycle

void *NDI_GlimmerpanebZE4Ws__nodeInstanceInit(NoxCompositionState *compositionState) {
    NoxCompositionState *state = compositionState;
    initInstance(state, n::SendNDIVideo, [state] {
        return nox_ndi_send__nodeInstanceInit(slot<port("SendNDIVideo:sourceName")>(state),
                                              slot<port("SendNDIVideo:sourceGroups")>(state));
    });
    // The camera is opened by the node's first event (the start trigger's), not here.
    initInstance(state, n::ReceiveLiveVideo, [] { return nox_video_receive__nodeInstanceInit(); });
    initInstance(state, n::FrostImage, [] { return nox_image_frost__nodeInstanceInit(); });
    initInstance(state, n::FireOnStart2, [] { return nox_event_fireOnStart__nodeInstanceInit(); });
    return nullptr;  // the composition itself keeps no instance data
}

void NDI_GlimmerpanebZE4Ws__nodeInstanceFini(NoxCompositionState *compositionState) {
    finiInstance<SendInstance>(compositionState, n::SendNDIVideo, nox_ndi_send__nodeInstanceFini);
    finiInstance<ReceiveInstance>(compositionState, n::ReceiveLiveVideo, nox_video_receive__nodeInstanceFini);
    finiInstance<FrostInstance>(compositionState, n::FrostImage, nox_image_frost__nodeInstanceFini);
    finiInstance<FireOnStartInstance>(compositionState, n::FireOnStart2,
                                      nox_event_fireOnStart__nodeInstanceFini);
}

void NDI_GlimmerpanebZE4Ws__nodeInstanceTriggerStart(NoxCompositionState *compositionState, void *) {
    NoxCompositionState *state = compositionState;
    lockNodes(state, allNodes, noxGetNextEventId(state));

    callWithInstance<SendInstance>(state, n::SendNDIVideo, [state](SendInstance **cell) {
        nox_ndi_send__nodeInstanceTriggerStart(
            cell, triggerFunction<nox_ndi_send_TreeTrigger>(state, port("SendNDIVideo:receivedMetadata")),
            triggerFunction<nox_ndi_send_BooleanTrigger>(state, port("SendNDIVideo:tallyProgramChanged")),
            triggerFunction<nox_ndi_send_BooleanTrigger>(state, port("SendNDIVideo:tallyPreviewChanged")),
            triggerFunction<nox_ndi_send_IntegerTrigger>(state, port("SendNDIVideo:connectionsChanged")));
    });
    // The camera node's trigger start takes only the frame trigger: its capture is made for the device at
    // its first event.
    callWithInstance<ReceiveInstance>(state, n::ReceiveLiveVideo, [state](ReceiveInstance **cell) {
        nox_video_receive__nodeInstanceTriggerStart(cell, triggerFunction<NoxVideoCaptureFrameCallback>(
                                                              state, port("ReceiveLiveVideo:receivedFrame")));
    });
    // Fires `started` once; its event waits for the locks held here.
    callWithInstance<FireOnStartInstance>(state, n::FireOnStart2, [state](FireOnStartInstance **cell) {
        nox_event_fireOnStart__nodeInstanceTriggerStart(
            cell, triggerFunction<void (*)(void)>(state, port("FireOnStart2:started")));
    });

    unlockNodes(state, allNodes);
}

void NDI_GlimmerpanebZE4Ws__nodeInstanceTriggerStop(NoxCompositionState *compositionState, void *) {
    NoxCompositionState *state = compositionState;
    lockNodes(state, allNodes, noxGetNextEventId(state));
    callWithInstance<SendInstance>(state, n::SendNDIVideo, nox_ndi_send__nodeInstanceTriggerStop);
    callWithInstance<ReceiveInstance>(state, n::ReceiveLiveVideo, nox_video_receive__nodeInstanceTriggerStop);
    unlockNodes(state, allNodes);

    // Every event the triggers had scheduled leaves its trigger worker...
    NoxDispatchGroup_wait(noxGetTriggerWorkersScheduled(state), NOX_DISPATCH_TIME_FOREVER);
    // ...and every event still in its chains releases its nodes.
    lockNodes(state, allNodes, noxGetNextEventId(state));
    unlockNodes(state, allNodes);
}

}  // extern "C"
