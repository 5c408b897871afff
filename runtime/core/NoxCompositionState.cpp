// Composition states and the per-thread stack of them that node code consults.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/NoxCompositionContext.hh"
#include "runtime/core/NoxRuntimeState.hh"

namespace {
// Makes and frees composition states, and keeps for each thread a stack of the states its code
// runs under. The add functions push an entry, the remove function pops one and the two getters
// read only the top, so each push needs its own pop on the same thread, in nested order. A state
// leads through its runtime state to the composition context that holds the nodes and ports.
struct StackEntry {
    const NoxCompositionState *state;
    const char *nodeIdentifier;  ///< null unless a node is being called
};
thread_local std::vector<StackEntry> compositionStateStack;
}  // namespace

extern "C" {

NoxCompositionState *noxCreateCompositionState(NoxRuntimeState *runtimeState,
                                               const char *compositionIdentifier) {
    // Plain malloc, so that holders may register it with free as its deallocator.
    auto *state = static_cast<NoxCompositionState *>(malloc(sizeof(NoxCompositionState)));
    state->runtimeState = runtimeState;
    // Only the pointer is kept, so the text has to outlive the state; noxFreeCompositionState
    // leaves it alone.
    state->compositionIdentifier = compositionIdentifier;
    return state;
}

void noxFreeCompositionState(NoxCompositionState *compositionState) {
    free(compositionState);
}

void noxAddCompositionStateToThreadLocalStorage(const NoxCompositionState *compositionState) {
    compositionStateStack.push_back({compositionState, nullptr});
}

void noxAddNodeCallToThreadLocalStorage(const NoxCompositionState *compositionState,
                                        const char *nodeIdentifier) {
    compositionStateStack.push_back({compositionState, nodeIdentifier});
}

void noxRemoveCompositionStateFromThreadLocalStorage(void) {
    if (!compositionStateStack.empty()) compositionStateStack.pop_back();
}

NoxCompositionState *noxGetCompositionStateFromThreadLocalStorage(void) {
    return compositionStateStack.empty()
               ? nullptr
               : const_cast<NoxCompositionState *>(compositionStateStack.back().state);
}

const char *noxGetNodeIdentifierFromThreadLocalStorage(void) {
    return compositionStateStack.empty() ? nullptr : compositionStateStack.back().nodeIdentifier;
}

NoxCompositionContext *noxGetCompositionContext(NoxCompositionState *compositionState) {
    // Null here means there is no context to work on, and contextOf and locksOf pass it on to
    // their callers.
    if (!compositionState || !compositionState->runtimeState) return nullptr;
    return compositionState->runtimeState->compositionContext();
}

}  // extern "C"
