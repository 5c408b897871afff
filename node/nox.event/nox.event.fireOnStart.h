#pragma once

// The node class "nox.event.fireOnStart" (Fire on Start): fires its `started` trigger once, when the
// composition's triggers are first started.
//
// Ports: refresh (event), started (trigger without a value).
//
// Instance data: one byte, registered with the reference counter (deallocator `free`), that says whether
// `started` has fired. It lives as long as the instance, so stopping and starting the triggers again does
// not fire a second time.

#include <stdbool.h>

extern "C" {

/// The class's metadata text.
extern const char *nox_event_fireOnStart__moduleDetails;

/// A new flag, false, registered with count 0 (the caller keeps the reference).
bool *nox_event_fireOnStart__nodeInstanceInit(void);
/// Calls `started` without arguments, unless this instance has fired it before.
void nox_event_fireOnStart__nodeInstanceTriggerStart(bool **instance, void (*started)(void));
/// Does nothing.
void nox_event_fireOnStart__nodeInstanceEvent(bool **instance);
/// Does nothing (the flag goes when the composition releases its reference).
void nox_event_fireOnStart__nodeInstanceFini(bool **instance);

}  // extern "C"
