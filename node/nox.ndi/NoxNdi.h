#pragma once

// NoxNdi: one process-wide NDI source finder, alive while anyone uses it, and the sources it sees.
//
// The finder is made by the first NoxNdi_use (showing sources on this machine, in the default groups,
// without extra addresses) and destroyed by the matching last NoxNdi_disuse; a later use makes a new one.
// Every query of the finder runs on one serial queue ("nox.ndi.sources"). Uses and disuses may come from
// any thread.

#include "node/nox.ndi/NoxList_NoxNdiSource.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Module metadata (JSON): title, dependencies.
extern const char *NoxNdi__moduleDetails;

/// Takes one use; the first makes the finder and the sources queue. Where NDI can't run on this CPU, logs
/// "Error: NDI isn't available on this CPU." and makes neither.
void NoxNdi_use(void);
/// Gives one use back; the last destroys the finder and the queue. More disuses than uses are logged and
/// otherwise ignored.
void NoxNdi_disuse(void);
/// The number of outstanding uses.
int NoxNdi_getUseCount(void);
/// A new list of the sources the finder sees now, in the library's order; an empty list when there is no
/// finder.
NoxList_NoxNdiSource NoxNdi_getSources(void);

#ifdef __cplusplus
}
#endif
