// Telemetry entry points: forwarded to the installed listener, and nothing at all without one.

#include "runtime/core/NoxTelemetry.h"

#include "runtime/core/NoxCompositionRuntime.h"
#include "runtime/core/NoxRuntimeState.hh"

namespace {
// Passes news of a running composition to its listener: each noxSend function looks the listener
// up through the composition's runtime state and makes the matching call with its arguments
// unchanged. A missing composition state, runtime state or listener comes out of the lookup as
// null, and the news is then dropped. noxReportNodeFailure takes its node and composition from
// thread-local storage instead and goes on through noxSendNodeFailed.
inline NoxTelemetryListener *listenerOf(NoxCompositionState *compositionState) {
    return compositionState && compositionState->runtimeState
               ? compositionState->runtimeState->telemetryListener()
               : nullptr;
}
}  // namespace

extern "C" {

void noxSendNodeExecutionStarted(NoxCompositionState *compositionState, const char *nodeIdentifier) {
    if (auto *listener = listenerOf(compositionState)) listener->nodeExecutionStarted(nodeIdentifier);
}

void noxSendNodeExecutionFinished(NoxCompositionState *compositionState, const char *nodeIdentifier) {
    if (auto *listener = listenerOf(compositionState)) listener->nodeExecutionFinished(nodeIdentifier);
}

void noxSendInputPortsUpdated(NoxCompositionState *compositionState, const char *portIdentifier,
                              bool receivedEvent, bool receivedData, const char *portDataSummary) {
    if (auto *listener = listenerOf(compositionState))
        listener->inputPortsUpdated(portIdentifier, receivedEvent, receivedData, portDataSummary);
}

void noxSendOutputPortsUpdated(NoxCompositionState *compositionState, const char *portIdentifier,
                               bool sentEvent, bool sentData, const char *portDataSummary) {
    if (auto *listener = listenerOf(compositionState))
        listener->outputPortsUpdated(portIdentifier, sentEvent, sentData, portDataSummary);
}

void noxSendEventFinished(NoxCompositionState *compositionState, unsigned long eventId) {
    if (auto *listener = listenerOf(compositionState)) listener->eventFinished(eventId);
}

void noxSendEventDropped(NoxCompositionState *compositionState, const char *portIdentifier) {
    if (auto *listener = listenerOf(compositionState)) listener->eventDropped(portIdentifier);
}

void noxSendNodeFailed(NoxCompositionState *compositionState, const char *nodeIdentifier,
                       const char *message) {
    if (auto *listener = listenerOf(compositionState)) listener->nodeFailed(nodeIdentifier, message);
}

void noxReportNodeFailure(const char *message) {
    const char *node = noxGetNodeIdentifierFromThreadLocalStorage();
    // A null identifier means that no node is being called on this thread, so there is nothing to
    // pin the failure on. The composition state needs no check here, as the lookup in
    // noxSendNodeFailed copes with null.
    if (node) noxSendNodeFailed(noxGetCompositionStateFromThreadLocalStorage(), node, message);
}

bool noxShouldSendPortDataTelemetry(NoxCompositionState *compositionState, const char *portIdentifier) {
    auto *listener = listenerOf(compositionState);
    // False without a listener, so a caller that asks here first can skip the work of making a
    // summary and pass null as portDataSummary.
    return listener && listener->wantsPortData(portIdentifier);
}

}  // extern "C"
