// The program's entry: records the main thread before anything else runs, starts the composition,
// turns the main thread's event loop until the composition has stopped, and finalises it.

#include <malloc.h>

#include <cstdio>

#include "runtime/NoxRuntime.h"
#include "runtime/core/NoxEventLoop.h"

__attribute__((constructor)) static void NoxRuntimeMain_init(void) {
    NoxApp_mainThread = pthread_self();
    NoxEventLoop_setMainThread();
}

int main(int argc, char **argv) {
    // Frames and the messages that carry them are megabytes each, and their sizes change with the camera.
    // Blocks of 1 MiB or more are pages of their own, given back to the system when freed: left to itself,
    // glibc raises this threshold to the largest block freed so far and serves later frames from its
    // heaps, which keep what a size change or a stalled receiver let go resident for the process's life
    // (the soak's memory check saw one 1080p frame's worth more after warm-up). The frame paths reuse
    // their buffers, so this costs no page faults per frame.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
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
