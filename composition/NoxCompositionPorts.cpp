// Port data access: setting a port from JSON text (and refreshing what depends on it), reading a port as
// a summary, JSON text or interprocess text, releasing a value the runtime holds, firing a trigger by
// hand, and the setup pass that runs the Make List nodes so that their lists reach the inputs they feed.

#include <cstdlib>
#include <cstring>

#include "composition/NoxCompositionInternal.hh"
#include "composition/NoxCompositionNodeClasses.hh"

using namespace nox::composition;
namespace n = nox::composition::nodeIndex;

namespace {

/// A fresh event id holding one node for the life of a scope (or nothing when not asked to).
class NodeHold {
public:
    // Combines the request with the range check in held_, so the destructor undoes exactly what
    // the constructor did. A node index at or past nodeCount takes no lock and later releases
    // none.
    NodeHold(NoxCompositionState *state, unsigned long node, bool hold = true)
        : state_(state), node_(node), held_(hold && node < nodeCount) {
        if (held_) noxLockNode(state_, node_, noxGetNextEventId(state_));
    }
    ~NodeHold() {
        if (held_) noxUnlockNode(state_, node_);
    }
    // A copy would unlock the same node a second time when it went out of scope.
    NodeHold(const NodeHold &) = delete;
    NodeHold &operator=(const NodeHold &) = delete;

private:
    NoxCompositionState *state_;
    unsigned long node_;
    bool held_;
};

/// Runs a Make List node's class function with its items and their event flags, the composition state
/// pushed. The list goes to the list slot without a reference (the caller swaps it in).
void runMakeList(NoxCompositionState *state, unsigned long node, bool *listEvent) {
    NodeCall pushed(state, node);
    switch (node) {
        case n::MakeList4:
            nox_list_make_1_NoxText__nodeEvent(slot<port("MakeList4:1")>(state),
                                               event(state, port("MakeList4:1")),
                                               &slot<port("MakeList4:list")>(state), listEvent);
            break;
        case n::MakeList3:
            nox_list_make_2_NoxReal__nodeEvent(
                slot<port("MakeList3:1")>(state), event(state, port("MakeList3:1")),
                slot<port("MakeList3:2")>(state), event(state, port("MakeList3:2")),
                &slot<port("MakeList3:list")>(state), listEvent);
            break;
        case n::MakeList2:
            // This node has no items, so its function gets only the place for the list and its
            // event flag.
            nox_list_make_0_NoxAudioSamples__nodeEvent(&slot<port("MakeList2:list")>(state), listEvent);
            break;
        case n::MakeList:
            nox_list_make_3_NoxColor__nodeEvent(
                slot<port("MakeList:1")>(state), event(state, port("MakeList:1")),
                slot<port("MakeList:2")>(state), event(state, port("MakeList:2")),
                slot<port("MakeList:3")>(state), event(state, port("MakeList:3")),
                &slot<port("MakeList:list")>(state), listEvent);
            break;
        // For any other node the slot keeps its old value and listEvent stays as the caller set
        // it. The retain and release that follow in rerunList then cancel each other out.
        default:
            break;
    }
}

/// The input a Make List node's list feeds (the first cable from its list output).
PortRef destinationOf(PortRef listOutput) {
    // The search stops at the first match, so a second cable from the same list output would not
    // be served.
    for (const CableSpec &cable : cables)
        if (cable.from.flat == listOutput.flat) return cable.to;
    // An output without a cable is returned as its own destination, so the caller still gets a
    // valid port.
    return listOutput;
}

/// Rerun of a make-list node for each node that has one, and the downstream node whose input it feeds.
struct ListRerun {
    unsigned long makeListNode;
    // Used only to hold the node while the list is replaced. The input that is written comes from
    // the cable table, so this entry has to name the node at the other end of that cable.
    unsigned long downstreamNode;
    bool updatesSendTriggers;
};
constexpr ListRerun listReruns[] = {
    {n::MakeList4, n::SendNDIVideo, true},
    {n::MakeList3, n::Multiply, false},
    {n::MakeList2, n::SendNDIVideo, true},
    {n::MakeList, n::MapImageColors, false},
};

}  // namespace

namespace nox::composition {

// Marks the items as changed, runs the node, moves the slot's reference from the old list to the
// new one, copies the list to the input it feeds and clears the events. It takes no node hold
// itself: compositionSetPortValue holds the downstream node around the call, while
// compositionPerformDataOnlyTransmissions calls it without one.
void rerunList(NoxCompositionState *state, unsigned long makeListNode, bool withTelemetry) {
    const unsigned long listPort = dataOutputOf(makeListNode);
    const PortRef list = portOf(makeListNode, listPort);
    const PortRef destination = destinationOf(list);
    const TypeOperations *operations = typeOperations(list.typeIndex());
    void *listSlot = slotAddress(state, list);
    if (!operations || !listSlot) return;

    // Items are the ports from index 1 up to the one before the list, and port 0 is left out. With
    // the list at index 4, ports 1, 2 and 3 are marked.
    for (unsigned long item = 1; item < listPort; ++item) setEvent(state, portOf(makeListNode, item), true);

    SlotCopy before;
    // Saves the old list's bytes together with the reference the slot owned, because the node
    // function overwrites the slot without releasing anything.
    memcpy(before.bytes, listSlot, operations->size);
    bool listEvent = false;
    runMakeList(state, makeListNode, &listEvent);
    setEvent(state, list, listEvent);
    // The node stored the new list without a reference, so the slot takes one here. Retaining
    // comes before releasing: if both are the same object, releasing first could free it while the
    // slot still points to it.
    operations->retain(listSlot);
    operations->release(before.bytes);
    // This is the flag that stands for the list: it follows the node's input events and replaces
    // the one the node function reported.
    setEvent(state, list, anyInputEvent(state, makeListNode));

    if (withTelemetry) {
        const bool destinationWantsData = noxShouldSendPortDataTelemetry(state, destination.identifier());
        const bool sendsData =
            noxShouldSendPortDataTelemetry(state, list.identifier()) || destinationWantsData;
        // One summary serves both messages and is made when either end wants data.
        char *summary = summaryIf(sendsData, list.typeIndex(), listSlot);
        noxSendOutputPortsUpdated(state, list.identifier(), false, sendsData, summary);
        storeValue(list.typeIndex(), listSlot, slotAddress(state, destination));
        // The summary may exist only because the list output is being watched, so it is withheld
        // here unless the destination asked for it.
        noxSendInputPortsUpdated(state, destination.identifier(), false, destinationWantsData,
                                 destinationWantsData ? summary : nullptr);
        free(summary);
    } else {
        storeValue(list.typeIndex(), listSlot, slotAddress(state, destination));
    }
    // Ends the item events raised above, so that they do not count as changes in a later run of
    // the node.
    noxResetNodeContextEvents(nodeContext(state, makeListNode));
}

// Reads the name and groups from the port slots at the time of the call, so new values must be
// stored first. The update function gets the address of the instance pointer and can therefore
// replace the instance.
void updateSendTriggers(NoxCompositionState *state) {
    callWithInstance<SendInstance>(state, n::SendNDIVideo, [state](SendInstance **cell) {
        nox_ndi_send__nodeInstanceTriggerUpdate(cell, slot<port("SendNDIVideo:sourceName")>(state),
                                                slot<port("SendNDIVideo:sourceGroups")>(state));
    });
}

void updateReceiveTriggers(NoxCompositionState *state) {
    callWithInstance<ReceiveInstance>(state, n::ReceiveLiveVideo, [state](ReceiveInstance **cell) {
        nox_video_receive__nodeInstanceTriggerUpdate(
            cell, slot<port("ReceiveLiveVideo:device")>(state), slot<port("ReceiveLiveVideo:width")>(state),
            slot<port("ReceiveLiveVideo:height")>(state),
            triggerFunction<NoxVideoCaptureFrameCallback>(state, port("ReceiveLiveVideo:receivedFrame")));
    });
}

}  // namespace nox::composition

extern "C" {

// Replaces the value while the node is held, refreshes what depends on it, and reports it after
// the hold has ended. The flags act separately: with releaseOldValue but not storeNewValue, the
// slot gives up its reference and keeps its old bytes, so it must not be read as a value until
// something new is stored.
void NDI_GlimmerpanebZE4Ws__compositionSetPortValue(NoxCompositionState *compositionState,
                                                    const char *portIdentifier, const char *valueAsJson,
                                                    bool lockNode, bool updateTriggers, bool sendTelemetry,
                                                    bool releaseOldValue, bool storeNewValue) {
    void *data = noxGetDataForPort(compositionState, portIdentifier);
    if (!data) return;  // unknown, or an event-only port
    const unsigned long typeIndex = noxGetTypeIndexForPort(compositionState, portIdentifier);
    const unsigned long node = noxGetNodeIndexForPort(compositionState, portIdentifier);
    const TypeOperations *operations = typeOperations(typeIndex);
    if (!operations) return;

    char *summary = nullptr;
    {
        NodeHold hold(compositionState, node, lockNode);

        // Filled only when releaseOldValue is set, and read below under the same flag.
        SlotCopy old;
        if (releaseOldValue) memcpy(old.bytes, data, operations->size);
        if (storeNewValue) {
            // A missing value is read as empty text, so the type's parser never gets a null
            // pointer.
            operations->readFromText(data, valueAsJson ? valueAsJson : "");
            if (operations->countsReferences) operations->retain(data);
            // Taken while the node is held, so the text describes the value just stored.
            if (sendTelemetry) summary = operations->getSummary(data);
        }
        // Comes after the new value has been retained, so an object shared by the old and new
        // values keeps a reference throughout.
        if (releaseOldValue && operations->countsReferences) operations->release(old.bytes);

        // Has to follow the store, since the update functions and the list rerun read the slots.
        // Setting MakeList4:1, for example, holds SendNDIVideo, rebuilds the list, copies it to
        // its input and then updates the send triggers with it.
        if (updateTriggers) {
            if (node == n::ReceiveLiveVideo) updateReceiveTriggers(compositionState);
            if (node == n::SendNDIVideo) updateSendTriggers(compositionState);
            for (const ListRerun &rerun : listReruns) {
                if (rerun.makeListNode != node) continue;
                // Taken whatever lockNode says, and kept until the end of this pass, so it also
                // covers the trigger update.
                NodeHold downstream(compositionState, rerun.downstreamNode);
                rerunList(compositionState, rerun.makeListNode, true);
                if (rerun.updatesSendTriggers) updateSendTriggers(compositionState);
            }
        }
    }

    if (sendTelemetry) {
        // The summary is null when no new value was stored.
        noxSendInputPortsUpdated(compositionState, portIdentifier, false, true, summary);
        free(summary);
    }
}

// Serialization 0 gives the summary, 1 the JSON text and any other number the interprocess text.
// The text is made before the hold ends, and the caller frees it. An unknown or event-only port
// gives null.
char *NDI_GlimmerpanebZE4Ws__compositionGetPortValue(NoxCompositionState *compositionState,
                                                     const char *portIdentifier, int serialization,
                                                     bool lockNode) {
    void *data = noxGetDataForPort(compositionState, portIdentifier);
    if (!data) return nullptr;
    const unsigned long typeIndex = noxGetTypeIndexForPort(compositionState, portIdentifier);
    const unsigned long node = noxGetNodeIndexForPort(compositionState, portIdentifier);
    const TypeOperations *operations = typeOperations(typeIndex);
    if (!operations) return nullptr;

    NodeHold hold(compositionState, node, lockNode);
    if (serialization == 0) return operations->getSummary(data);
    if (serialization == 1) return operations->getString(data);
    return operations->getInterprocessString(data);
}

// Drops one reference on the value in the slot but does not free the slot's memory. Plain types,
// null data and indexes out of range are ignored.
void NDI_GlimmerpanebZE4Ws__compositionReleasePortData(void *portData, unsigned long typeIndex) {
    const TypeOperations *operations = typeOperations(typeIndex);
    if (operations && operations->countsReferences && portData) operations->release(portData);
}

void NDI_GlimmerpanebZE4Ws__compositionFireTriggerPortEvent(NoxCompositionState *compositionState,
                                                            const char *portIdentifier) {
    if (!portIdentifier) return;
    // The event-only triggers fire without a value; the others with the value the port holds (the last one
    // fired), while their node is held.
    auto fireEventOnly = [compositionState](PortRef trigger) {
        if (auto fire = triggerFunction<void (*)(void)>(compositionState, trigger)) fire();
    };
    // The port is a template argument so that SlotOf can give the trigger function's parameter
    // type at compile time. It cannot be deduced, hence the explicit operator() calls below.
    auto fireWithValue = [compositionState]<PortRef P>() {
        NodeHold hold(compositionState, P.node);
        if (auto fire = triggerFunction<void (*)(SlotOf<P>)>(compositionState, P))
            fire(slot<P>(compositionState));
    };
    // Makes the comparisons below compare characters instead of pointers. An identifier that
    // matches none of them fires nothing.
    const std::string_view identifier = portIdentifier;
    if (identifier == "FireOnStart2:started")
        fireEventOnly(port("FireOnStart2:started"));
    else if (identifier == "ManuallyFirableTrigger:spunOff")
        fireEventOnly(port("ManuallyFirableTrigger:spunOff"));
    else if (identifier == "ReceiveLiveVideo:receivedFrame")
        fireWithValue.operator()<port("ReceiveLiveVideo:receivedFrame")>();
    else if (identifier == "SendNDIVideo:connectionsChanged")
        fireWithValue.operator()<port("SendNDIVideo:connectionsChanged")>();
    else if (identifier == "SendNDIVideo:receivedMetadata")
        fireWithValue.operator()<port("SendNDIVideo:receivedMetadata")>();
    else if (identifier == "SendNDIVideo:tallyPreviewChanged")
        fireWithValue.operator()<port("SendNDIVideo:tallyPreviewChanged")>();
    else if (identifier == "SendNDIVideo:tallyProgramChanged")
        fireWithValue.operator()<port("SendNDIVideo:tallyProgramChanged")>();
}

// Runs without telemetry and leaves the send and receive triggers alone; only the lists and the
// inputs they feed change.
void NDI_GlimmerpanebZE4Ws__compositionPerformDataOnlyTransmissions(NoxCompositionState *compositionState) {
    for (unsigned long node : {n::MakeList4, n::MakeList, n::MakeList3, n::MakeList2})
        rerunList(compositionState, node, false);
}

void NDI_GlimmerpanebZE4Ws__compositionSetPublishedInputPortValue(NoxCompositionState *, const char *,
                                                                  const char *, bool) {}

}  // extern "C"
