// Node and port contexts, the metadata a composition registers, and lookups by port identifier.

#include <climits>
#include <cstdlib>

#include "platform/heap/NoxHeap.h"
#include "runtime/core/NoxCompositionContext.hh"

namespace {

// Keeps a composition's nodes and ports: first the descriptions it registers, then the live
// contexts made from them. Each node is registered before its ports, the init function then fills
// one context slot per node, and the fini function releases the contexts and clears the
// registrations. A node's index is its place in the registration order and is the same in the
// metadata, the contexts and the locks. Port lookups go from the identifier to a node index and a
// port index.
NoxCompositionContext *contextOf(NoxCompositionState *compositionState) {
    return noxGetCompositionContext(compositionState);
}

// The result points into portsByIdentifier and must not be kept past the clear in
// noxFiniContextForTopLevelComposition. A missing context, a null identifier and an unknown one
// all give null.
const nox::runtime::PortLocation *locate(NoxCompositionState *compositionState, const char *portIdentifier) {
    NoxCompositionContext *context = contextOf(compositionState);
    if (!context || !portIdentifier) return nullptr;
    auto it = context->portsByIdentifier.find(portIdentifier);
    return it == context->portsByIdentifier.end() ? nullptr : &it->second;
}

// Frees the data slot itself; whatever the value in it refers to has to be released through
// releasePortData before this.
void freePortContext(NoxPortContext *portContext) {
    if (!portContext) return;
    free(portContext->data);
    if (portContext->triggerQueue) NoxDispatchQueue_release(portContext->triggerQueue);
    if (portContext->triggerSemaphore) NoxDispatchSemaphore_release(portContext->triggerSemaphore);
    delete portContext;
}

// The port contexts go first, since they are reached through the array freed next. The array and
// the instance data must come from malloc, as both are passed to free.
void freeNodeContext(NoxNodeContext *nodeContext) {
    if (!nodeContext) return;
    for (size_t i = 0; i < nodeContext->portContextCount; ++i) freePortContext(nodeContext->portContexts[i]);
    free(nodeContext->portContexts);
    free(nodeContext->instanceData);
    delete nodeContext;
}

}  // namespace

extern "C" {

void noxAddNodeMetadata(NoxCompositionState *compositionState, const char *nodeIdentifier,
                        NoxCreateContextForNodeFunction createContextForNode,
                        NoxSetPortValueFunction setPortValue, NoxGetPortValueFunction getPortValue,
                        NoxFireTriggerPortEventFunction fireTriggerPortEvent,
                        NoxReleasePortDataFunction releasePortData) {
    NoxCompositionContext *context = contextOf(compositionState);
    if (!context) return;
    // The node starts with no ports; noxAddPortMetadata appends them.
    context->nodeMetadata.push_back({nodeIdentifier ? nodeIdentifier : "",
                                     createContextForNode,
                                     setPortValue,
                                     getPortValue,
                                     fireTriggerPortEvent,
                                     releasePortData,
                                     {}});
}

// There is no node argument: the port joins the node registered last, so a node's ports must be
// added before the next node is.
void noxAddPortMetadata(NoxCompositionState *compositionState, const char *portIdentifier,
                        const char *portName, unsigned long typeIndex, const char *initialValue) {
    NoxCompositionContext *context = contextOf(compositionState);
    if (!context || context->nodeMetadata.empty() || !portIdentifier) {
        NOX_LOG(NoxLogError, "Port %s registered before any node.",
                portIdentifier ? portIdentifier : "(null)");
        return;
    }
    auto &node = context->nodeMetadata.back();
    // The port isn't in the list yet, so ports.size() is the index it is about to get: the first
    // port of the second node is stored as node 1, port 0.
    context->portsByIdentifier[portIdentifier] = {context->nodeMetadata.size() - 1, node.ports.size(),
                                                  typeIndex};
    node.ports.push_back(
        {portIdentifier, portName ? portName : "", typeIndex, initialValue ? initialValue : "", "", ""});
}

void noxDescribeComposition(NoxCompositionState *compositionState, const char *title) {
    if (NoxCompositionContext *context = contextOf(compositionState)) context->title = title ? title : "";
}

void noxDescribePort(NoxCompositionState *compositionState, const char *portIdentifier, const char *typeName,
                     const char *role) {
    NoxCompositionContext *context = contextOf(compositionState);
    const auto *location = locate(compositionState, portIdentifier);
    if (!context || !location) {
        NOX_LOG(NoxLogError, "Port %s described before it was registered.",
                portIdentifier ? portIdentifier : "(null)");
        return;
    }
    std::string roleText = role ? role : "";
    // An unknown role leaves the port untouched, its type name included, because the check comes
    // before both assignments.
    if (roleText != "in" && roleText != "ev-in" && roleText != "out" && roleText != "trig") {
        NOX_LOG(NoxLogError, "Port %s described with the unknown role \"%s\".", portIdentifier,
                roleText.c_str());
        return;
    }
    auto &port = context->nodeMetadata[location->nodeIndex].ports[location->portIndex];
    port.typeName = typeName ? typeName : "";
    port.role = roleText;
}

void noxInitContextForTopLevelComposition(NoxCompositionState *compositionState, bool, unsigned long) {
    NoxCompositionContext *context = contextOf(compositionState);
    if (!context) return;
    const size_t nodeCount = context->nodeMetadata.size();
    context->nodeContexts.assign(nodeCount, nullptr);
    context->nodeLocks.resize(nodeCount);
    for (size_t i = 0; i < nodeCount; ++i) {
        auto &node = context->nodeMetadata[i];
        NoxNodeContext *nodeContext = node.createContextForNode ? node.createContextForNode(i) : nullptr;
        if (!nodeContext)
            NOX_LOG(NoxLogError, "The composition gave no context for node %s.", node.identifier.c_str());
        else if (nodeContext->portContextCount != node.ports.size())
            NOX_LOG(NoxLogError, "Node %s has %zu port contexts but %zu registered ports.",
                    node.identifier.c_str(), nodeContext->portContextCount, node.ports.size());
        // A null context is stored too, so that later nodes keep their indices. A port count that
        // differs is only logged, and the context is still used.
        context->nodeContexts[i] = nodeContext;
    }
    // Every port's initial value is stored through the composition's own setter, the empty text
    // included, so each data slot holds what its type reads from no JSON.
    for (auto &node : context->nodeMetadata) {
        // This is a second pass so that the contexts of all nodes have been made before a setter
        // runs. A node without a setter keeps the data its port contexts were created with.
        if (!node.setPortValue) continue;
        for (auto &port : node.ports)
            node.setPortValue(compositionState, port.identifier.c_str(), port.initialValue.c_str(), false,
                              false, false, false, true);
    }
}

// Undoes the registration as well as the contexts, so a composition has to register its nodes and
// ports again before another init. The node locks keep their size.
void noxFiniContextForTopLevelComposition(NoxCompositionState *compositionState) {
    NoxCompositionContext *context = contextOf(compositionState);
    if (!context) return;
    for (size_t i = 0; i < context->nodeContexts.size(); ++i) {
        NoxNodeContext *nodeContext = context->nodeContexts[i];
        if (!nodeContext) continue;
        auto &node = context->nodeMetadata[i];
        // releasePortData runs while the slot still exists; freePortContext frees the slot
        // afterwards, so the function must not free it itself. Both counts bound the loop because
        // init only logs a difference: with 3 port contexts and 2 registered ports, just ports 0
        // and 1 are released this way.
        if (node.releasePortData)
            for (size_t p = 0; p < nodeContext->portContextCount && p < node.ports.size(); ++p)
                if (void *data = nodeContext->portContexts[p]->data)
                    node.releasePortData(data, node.ports[p].typeIndex);
        freeNodeContext(nodeContext);
    }
    context->nodeContexts.clear();
    context->nodeMetadata.clear();
    context->portsByIdentifier.clear();
    context->title.clear();
}

NoxNodeContext *noxCreateNodeContext(bool hasInstanceData, bool, size_t) {
    auto *nodeContext = new NoxNodeContext;
    nodeContext->hasInstanceData = hasInstanceData;
    return nodeContext;
}

// The context takes over the data, which freePortContext later passes to free. Only a trigger gets
// a queue and a semaphore, so code that uses them has to allow for their absence.
NoxPortContext *noxCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName) {
    auto *portContext = new NoxPortContext;
    portContext->data = data;
    portContext->isTrigger = isTrigger;
    if (isTrigger) {
        portContext->triggerQueue = NoxDispatchQueue_createSerial(triggerQueueName);
        portContext->triggerSemaphore = NoxDispatchSemaphore_create(1);
    }
    return portContext;
}

// The array now belongs to the node context and is freed with it. Other functions index it up to
// the count, so the count must not exceed its length.
void noxSetNodeContextPortContexts(NoxNodeContext *nodeContext, NoxPortContext **portContexts, size_t count) {
    if (!nodeContext) return;
    nodeContext->portContexts = portContexts;
    nodeContext->portContextCount = count;
}

NoxNodeContext *noxGetNodeContext(NoxCompositionState *compositionState, unsigned long nodeIndex) {
    NoxCompositionContext *context = contextOf(compositionState);
    if (!context || nodeIndex >= context->nodeContexts.size()) return nullptr;
    return context->nodeContexts[nodeIndex];
}

NoxPortContext *noxGetNodeContextPortContext(NoxNodeContext *nodeContext, size_t portIndex) {
    if (!nodeContext || portIndex >= nodeContext->portContextCount) return nullptr;
    return nodeContext->portContexts[portIndex];
}

void *noxGetNodeContextInstanceData(NoxNodeContext *nodeContext) {
    return nodeContext ? nodeContext->instanceData : nullptr;
}

void noxSetNodeContextInstanceData(NoxNodeContext *nodeContext, void *instanceData) {
    if (!nodeContext) return;
    // Setting the pointer already held must not free it, or the node would be left with a dangling
    // one; different data replaces and frees the old.
    if (nodeContext->instanceData != instanceData) free(nodeContext->instanceData);
    nodeContext->instanceData = instanceData;
}

void noxResetNodeContextEvents(NoxNodeContext *nodeContext) {
    if (!nodeContext) return;
    for (size_t i = 0; i < nodeContext->portContextCount; ++i) nodeContext->portContexts[i]->event = false;
}

void *noxGetPortContextData(NoxPortContext *portContext) {
    return portContext ? portContext->data : nullptr;
}
bool noxGetPortContextEvent(NoxPortContext *portContext) {
    return portContext && portContext->event;
}
void noxSetPortContextEvent(NoxPortContext *portContext, bool event) {
    if (portContext) portContext->event = event;
}
void *noxGetPortContextTriggerFunction(NoxPortContext *portContext) {
    // Acquire pairs with the release store in the setter: a thread that sees the new pointer also
    // sees what was written before it was stored.
    return portContext ? portContext->triggerFunction.load(std::memory_order_acquire) : nullptr;
}
void noxSetPortContextTriggerFunction(NoxPortContext *portContext, void *triggerFunction) {
    if (portContext) portContext->triggerFunction.store(triggerFunction, std::memory_order_release);
}
NoxDispatchQueue noxGetPortContextTriggerQueue(NoxPortContext *portContext) {
    return portContext ? portContext->triggerQueue : nullptr;
}
NoxDispatchSemaphore noxGetPortContextTriggerSemaphore(NoxPortContext *portContext) {
    return portContext ? portContext->triggerSemaphore : nullptr;
}

void *noxGetDataForPort(NoxCompositionState *compositionState, const char *portIdentifier) {
    const auto *location = locate(compositionState, portIdentifier);
    if (!location) return nullptr;
    // The node context may be null here, before init or when none was made; the two accessors turn
    // that into a null result.
    NoxNodeContext *nodeContext = noxGetNodeContext(compositionState, location->nodeIndex);
    return noxGetPortContextData(noxGetNodeContextPortContext(nodeContext, location->portIndex));
}

unsigned long noxGetNodeIndexForPort(NoxCompositionState *compositionState, const char *portIdentifier) {
    const auto *location = locate(compositionState, portIdentifier);
    // ULONG_MAX marks an unknown port because 0 is the index of the first node.
    return location ? location->nodeIndex : ULONG_MAX;
}

unsigned long noxGetTypeIndexForPort(NoxCompositionState *compositionState, const char *portIdentifier) {
    const auto *location = locate(compositionState, portIdentifier);
    return location ? location->typeIndex : ULONG_MAX;
}

bool noxIsNodeBeingAddedOrReplaced(NoxCompositionState *, const char *, json_object **nodeState) {
    // Nodes are added and removed only with the whole composition; there is no state to hand over.
    if (nodeState) *nodeState = nullptr;
    return true;
}

bool noxIsNodeBeingRemovedOrReplaced(NoxCompositionState *, const char *, json_object **nodeState) {
    // The caller gets a defined null rather than whatever its variable held before.
    if (nodeState) *nodeState = nullptr;
    return true;
}

}  // extern "C"
