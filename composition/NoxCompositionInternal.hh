#pragma once

// What the composition's files share: typed access to port contexts and data slots, the composition
// state pushed around node calls, value stores along cables, and the functions one file calls in another.

#include <cstdlib>
#include <cstring>

#include "composition/NoxComposition.h"
#include "composition/NoxCompositionGraph.hh"
#include "composition/NoxCompositionTypes.hh"
#include "platform/heap/NoxHeap.h"
#include "runtime/NoxRuntime.h"
#include "runtime/core/NoxCompositionRuntime.h"

namespace nox::composition {

// ---- Contexts and slots

inline NoxNodeContext *nodeContext(NoxCompositionState *state, unsigned long node) {
    return noxGetNodeContext(state, node);
}

inline NoxPortContext *portContext(NoxCompositionState *state, PortRef p) {
    return noxGetNodeContextPortContext(noxGetNodeContext(state, p.node), p.port);
}

inline void *slotAddress(NoxCompositionState *state, PortRef p) {
    return noxGetPortContextData(portContext(state, p));
}

/// The port's data slot, typed by the port's type index.
template <PortRef P>
SlotOf<P> &slot(NoxCompositionState *state) {
    return *static_cast<SlotOf<P> *>(slotAddress(state, P));
}

inline bool event(NoxCompositionState *state, PortRef p) {
    return noxGetPortContextEvent(portContext(state, p));
}
inline void setEvent(NoxCompositionState *state, PortRef p, bool value) {
    noxSetPortContextEvent(portContext(state, p), value);
}

/// The trigger function installed on a trigger port.
template <typename Function>
Function triggerFunction(NoxCompositionState *state, PortRef p) {
    return reinterpret_cast<Function>(noxGetPortContextTriggerFunction(portContext(state, p)));
}

/// The logical or of the event flags of a node's inputs, refresh included.
inline bool anyInputEvent(NoxCompositionState *state, unsigned long node) {
    bool any = false;
    for (unsigned long p = 0; p < nodes[node].portCount; ++p) {
        const PortRef ref = portOf(node, p);
        if (ref.spec().role == Role::eventInput || ref.spec().role == Role::input)
            any = event(state, ref) || any;
    }
    return any;
}

/// The node's instance cell (a heap cell holding the instance value), or null.
template <typename Instance>
Instance **instanceCell(NoxCompositionState *state, unsigned long node) {
    return static_cast<Instance **>(noxGetNodeContextInstanceData(nodeContext(state, node)));
}

// ---- Calls into node classes

/// The composition state and the node's identifier on the calling thread's stack for the duration of a
/// node call.
class NodeCall {
public:
    NodeCall(NoxCompositionState *state, unsigned long node) {
        noxAddNodeCallToThreadLocalStorage(state, nodes[node].identifier);
    }
    ~NodeCall() { noxRemoveCompositionStateFromThreadLocalStorage(); }
    NodeCall(const NodeCall &) = delete;
    NodeCall &operator=(const NodeCall &) = delete;
};

/// Calls a function of a stateful node with its instance cell, the composition state pushed, then
/// retains the instance value now in the cell and releases the one before (the function may replace it).
/// A node without an instance cell (never initialised) is not called.
template <typename Instance, typename Call>
void callWithInstance(NoxCompositionState *state, unsigned long node, Call &&call) {
    Instance **cell = instanceCell<Instance>(state, node);
    if (!cell) return;
    Instance *before = *cell;
    {
        NodeCall pushed(state, node);
        call(cell);
    }
    NoxRetain(*cell);
    NoxRelease(before);
}

// ---- Values along cables

/// Stores the value of slot `from` (of type `typeIndex`) in slot `to`: a counted value is retained for
/// its new holder and the value `to` held before is released; a plain value is copied.
inline void storeValue(unsigned long typeIndex, const void *from, void *to) {
    const TypeOperations *operations = typeOperations(typeIndex);
    if (!operations || from == to) return;
    SlotCopy old;
    memcpy(old.bytes, to, operations->size);
    memcpy(to, from, operations->size);
    if (operations->countsReferences) {
        operations->retain(to);
        operations->release(old.bytes);
    }
}

/// A summary of the value in a slot, or null when no summary is wanted.
inline char *summaryIf(bool wanted, unsigned long typeIndex, const void *slot) {
    const TypeOperations *operations = typeOperations(typeIndex);
    return wanted && operations && slot ? operations->getSummary(slot) : nullptr;
}

/// The telemetry of one transmission: whether each destination (in cable order) and the source want data,
/// asked in that order.
struct TransmissionTelemetry {
    static constexpr unsigned long maxDestinations = 2;
    bool destinationWantsData[maxDestinations] = {};
    bool sendsData = false;
};

// ---- Shared between the composition's files

/// Runs a Make List node's class function with its items (their event flags set first), swaps the new
/// list into the list slot, derives the list's event and stores the list in the input the node feeds
/// without an event. With `withTelemetry`, reports the list and the input; the caller holds the locks.
void rerunList(NoxCompositionState *state, unsigned long makeListNode, bool withTelemetry);

/// The send node's trigger-update function with its name and groups, pushed and swapped as every call.
void updateSendTriggers(NoxCompositionState *state);
/// The camera node's trigger-update function with its device, size and frame trigger.
void updateReceiveTriggers(NoxCompositionState *state);

/// The nodes of a lock set, in ascending order.
template <size_t N>
struct NodeSet {
    unsigned long indices[N];
    static constexpr unsigned long count = N;
};

inline constexpr NodeSet<14> allNodes = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}};

template <size_t N>
void lockNodes(NoxCompositionState *state, const NodeSet<N> &set, unsigned long eventId) {
    noxLockNodes(state, set.indices, set.count, eventId);
}
template <size_t N>
void unlockNodes(NoxCompositionState *state, const NodeSet<N> &set) {
    noxUnlockNodes(state, set.indices, set.count);
}

/// A composition state of the top-level composition, made from the process's runtime state and freed with
/// its holder (the entry points' and port functions' own states).
class CompositionState {
public:
    CompositionState() : state_(noxCreateCompositionState(noxRuntimeState, topLevelIdentifier)) {}
    ~CompositionState() { noxFreeCompositionState(state_); }
    CompositionState(const CompositionState &) = delete;
    CompositionState &operator=(const CompositionState &) = delete;
    NoxCompositionState *get() const { return state_; }

private:
    NoxCompositionState *state_;
};

}  // namespace nox::composition
