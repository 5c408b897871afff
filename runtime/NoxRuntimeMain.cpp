// The program's entry: records the main thread before anything else runs, starts the composition,
// turns the main thread's event loop until the composition has stopped, and finalises it.

#include <cstdio>

#include "runtime/NoxRuntime.h"
#include "runtime/core/NoxEventLoop.h"

__attribute__((constructor)) static void NoxRuntimeMain_init(void) {
    NoxApp_mainThread = pthread_self();
    NoxEventLoop_setMainThread();
}

int main(int argc, char **argv) {
    noxInit(argc, argv);
    if (!noxRuntimeState || !noxRuntimeState->hasStarted()) {
        fprintf(stderr, "%s: the composition could not be started (see the log above).\n",
                argc > 0 ? argv[0] : "glimmerpane");
        noxFini();
        return 1;
    }
    while (!noxIsCurrentCompositionStopped()) NoxEventLoop_processEvent(0);
    noxFini();
    return 0;
}
