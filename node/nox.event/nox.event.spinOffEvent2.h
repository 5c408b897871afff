#pragma once

// The node class "nox.event.spinOffEvent2" (Spin Off Event): passes an event on as a new event of its
// own, through its `spunOff` trigger.
//
// Ports: refresh (event), fire (event), spunOff (trigger without a value).

#include <stdbool.h>

extern "C" {

/// The class's metadata text.
extern const char *nox_event_spinOffEvent2__moduleDetails;

/// Calls `spunOff` without arguments (whenever it is called; `fire` says whether that port had an event).
void nox_event_spinOffEvent2__nodeEvent(bool fire, void (*spunOff)(void));

}  // extern "C"
