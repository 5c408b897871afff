#pragma once

// Counts of what the process holds (GL objects in the pools, registered values), for diagnostics: the
// runner link's "resources" request answers them, and the soak samples them once a second to tell a
// leak from a pool that settles. Each library reports a section of its own; a library above this layer
// hands in its reporter when it loads.
//
// Thread-safety: one lock guards the table of reporters and is held while they report, so a reporter
// that was replaced or removed is no longer running once NoxResources_setReporter returns.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Receives one count of a section, on the thread that asked for the report, under the table's lock.
/// `name` is borrowed, valid until the call returns.
typedef void (*NoxResourceCountFunction)(void *countContext, const char *name, uint64_t value);
/// Reports a section's counts, calling `count` once per count with a name in lowerCamelCase. Called on
/// any thread, under the table's lock: it must be quick and must not call NoxResources_setReporter.
typedef void (*NoxResourceReporter)(NoxResourceCountFunction count, void *countContext);

/// Sets the reporter of a section ("gl"), replacing the one it had; null removes the section. A null or
/// empty section is ignored. Any thread.
void NoxResources_setReporter(const char *section, NoxResourceReporter reporter);

/// Receives one count of one section, on the thread that called NoxResources_report, under the table's
/// lock. The texts are borrowed, valid until the call returns.
typedef void (*NoxResourceSectionCountFunction)(void *context, const char *section, const char *name,
                                                uint64_t value);
/// Reports every section, in the order of their names: the heap's own ("heap": `values`, the live
/// registered values) and those set with NoxResources_setReporter. Any thread; `count` must not call
/// NoxResources_setReporter.
void NoxResources_report(NoxResourceSectionCountFunction count, void *context);

#ifdef __cplusplus
}
#endif
