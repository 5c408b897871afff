// The composition's exported entry points. The runtime finds them by name in the executable.
//
// The graph of this composition is registered here as its node classes land; until then the
// composition has no nodes and runs idle until it is stopped.

#include "platform/heap/NoxCompositionRuntime.h"
#include "runtime/NoxRuntime.h"

namespace {

template <typename Body>
void withCompositionState(Body body) {
    NoxCompositionState *compositionState = noxCreateCompositionState(noxRuntimeState, "Top");
    body(compositionState);
    noxFreeCompositionState(compositionState);
}

}  // namespace

extern "C" {

void noxSetup(void) {
    withCompositionState([](NoxCompositionState *compositionState) {
        noxInitContextForTopLevelComposition(compositionState, true, 0);
    });
}

void noxCleanup(void) { withCompositionState(noxFiniContextForTopLevelComposition); }
void noxInstanceInit(void) {}
void noxInstanceFini(void) {}
void noxInstanceTriggerStart(void) {}
void noxInstanceTriggerStop(void) {}
void noxSetInputPortValue(const char *, const char *) {}
bool noxShouldShowSplashWindow(void) { return false; }

}  // extern "C"
