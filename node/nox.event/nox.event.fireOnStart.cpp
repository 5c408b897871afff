/*
 * Keeps one heap flag per instance: init makes it false, and the first trigger start calls
 * `started` and sets it, after which further starts return at once. The event and fini handlers
 * leave the flag alone.
 */
#include "node/nox.event/nox.event.fireOnStart.h"

#include <cstdlib>

#include "platform/heap/NoxHeap.h"

extern "C" {

const char *nox_event_fireOnStart__moduleDetails =
    "{ \"title\" : \"Fire on Start\", \"keywords\" : [ \"begin\", \"init\", \"launch\", \"first\", \"main\", "
    "\"pulse\", \"signal\" ], \"version\" : \"1.0.0\", \"node\" : { \"exampleCompositions\" : [ ] } }";

bool *nox_event_fireOnStart__nodeInstanceInit(void) {
    bool *hasStarted = static_cast<bool *>(malloc(sizeof(bool)));
    NoxRegisterF(hasStarted, free, "node/nox.event/nox.event.fireOnStart", __LINE__, "nodeInstanceInit",
                 "hasStarted");
    *hasStarted = false;
    return hasStarted;
}

// A null `started` still sets the flag, so a later start that does pass a trigger fires nothing.
void nox_event_fireOnStart__nodeInstanceTriggerStart(bool **instance, void (*started)(void)) {
    if (**instance) return;
    if (started) started();
    **instance = true;
}

void nox_event_fireOnStart__nodeInstanceEvent(bool **) {}

void nox_event_fireOnStart__nodeInstanceFini(bool **) {}

}  // extern "C"
