// Composition states and the per-thread stack of them that node code consults.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/NoxCompositionContext.hh"
#include "runtime/core/NoxRuntimeState.hh"

namespace {
thread_local std::vector<const NoxCompositionState *> compositionStateStack;
}

extern "C" {

NoxCompositionState *noxCreateCompositionState(NoxRuntimeState *runtimeState,
                                               const char *compositionIdentifier) {
    // Plain malloc, so that holders may register it with free as its deallocator.
    auto *state = static_cast<NoxCompositionState *>(malloc(sizeof(NoxCompositionState)));
    state->runtimeState = runtimeState;
    state->compositionIdentifier = compositionIdentifier;
    return state;
}

void noxFreeCompositionState(NoxCompositionState *compositionState) {
    free(compositionState);
}

void noxAddCompositionStateToThreadLocalStorage(const NoxCompositionState *compositionState) {
    compositionStateStack.push_back(compositionState);
}

void noxRemoveCompositionStateFromThreadLocalStorage(void) {
    if (!compositionStateStack.empty()) compositionStateStack.pop_back();
}

NoxCompositionState *noxGetCompositionStateFromThreadLocalStorage(void) {
    return compositionStateStack.empty() ? nullptr
                                         : const_cast<NoxCompositionState *>(compositionStateStack.back());
}

NoxCompositionContext *noxGetCompositionContext(NoxCompositionState *compositionState) {
    if (!compositionState || !compositionState->runtimeState) return nullptr;
    return compositionState->runtimeState->compositionContext();
}

}  // extern "C"
