/*
 * Forwards every call straight to the `spunOff` callback, on the caller's own thread and without
 * state; a null callback makes the call do nothing.
 */
#include "node/nox.event/nox.event.spinOffEvent2.h"

extern "C" {

const char *nox_event_spinOffEvent2__moduleDetails =
    "{ \"title\" : \"Spin Off Event\", \"keywords\" : [ \"scatter\", \"fork\", \"spawn\", \"thread\", "
    "\"multithread\", \"multicore\", \"parallel\", \"concurrent\", \"asynchronous\", \"background\" ], "
    "\"version\" : \"1.0.0\", \"node\": { \"exampleCompositions\" : [ \"LoadImageAsynchronously.nox\" ] } }";

void nox_event_spinOffEvent2__nodeEvent(bool, void (*spunOff)(void)) {
    if (spunOff) spunOff();
}

}  // extern "C"
