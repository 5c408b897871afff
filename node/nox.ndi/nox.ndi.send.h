#pragma once

// The node class "nox.ndi.send" (Send NDI Video): one NDI sender per node instance, publishing the images,
// audio and metadata whose inputs carry an event, and a listener thread that reports what receivers send
// back (metadata, tally, the number of connections) through the node's four trigger outputs.
//
// Ports, in order: refresh (event), sendImage (NoxImage), sendAudio (NoxList_NoxAudioSamples, one item per
// channel), sendMetadata (NoxTree), sourceName (NoxText; empty: the application's name), sourceGroups
// (NoxList_NoxText; empty: the library's default groups), receivedMetadata (trigger with a NoxTree),
// tallyProgramChanged and tallyPreviewChanged (triggers with a NoxBoolean), connectionsChanged (trigger
// with a NoxInteger).
//
// The node talks to the NDI library through the NDIlib_* calls only (platform/ndi/NoxNdiLib.h), so it works
// the same over an installed NDI runtime and over the built-in transport.
//
// A name or groups the sender refuses are logged and reported to the runner (noxReportNodeFailure, the
// telemetry topic nodeFailed) once, and tried again at most once a second while frames come.
//
// Thread-safety: the node functions are called under the node's lock (one at a time). The listener thread
// ("nox.ndi.send.listener") polls the sender every 100 ms while holding the instance's sender semaphore,
// which the node functions also take to destroy a sender; the triggers are stored, cleared and fired only
// on the instance's serial queue "nox.ndi.send", so no trigger fires once trigger stop has returned.

#include <stdbool.h>
#include <stdint.h>

#include "type/NoxBoolean.h"
#include "type/NoxImage.h"
#include "type/NoxInteger.h"
#include "type/NoxText.h"
#include "type/NoxTree.h"
#include "type/list/NoxList_NoxAudioSamples.h"
#include "type/list/NoxList_NoxText.h"

extern "C" {

/// The class's metadata text.
extern const char *nox_ndi_send__moduleDetails;

/// A node instance's data (opaque): a registered heap value; null where NDI can't run on this CPU, in
/// which case every function of the class does nothing.
typedef struct nox_ndi_send_Instance nox_ndi_send_Instance;

/// The trigger outputs: the composition's trigger functions, which only schedule an event and return. The
/// tree is passed without a reference for the callee (a callee that keeps it retains it).
typedef void (*nox_ndi_send_TreeTrigger)(NoxTree value);
typedef void (*nox_ndi_send_BooleanTrigger)(NoxBoolean value);
typedef void (*nox_ndi_send_IntegerTrigger)(NoxInteger value);

/// New instance data: starts the listener thread and creates the sender for the name and groups. Logs
/// "Error: NDI isn't available on this CPU." and answers null where NDI can't run.
nox_ndi_send_Instance *nox_ndi_send__nodeInstanceInit(NoxText sourceName, NoxList_NoxText sourceGroups);
/// Stores the four triggers. The listener's next pass reports the current tally and connection count.
void nox_ndi_send__nodeInstanceTriggerStart(nox_ndi_send_Instance **instance,
                                            nox_ndi_send_TreeTrigger receivedMetadata,
                                            nox_ndi_send_BooleanTrigger tallyProgramChanged,
                                            nox_ndi_send_BooleanTrigger tallyPreviewChanged,
                                            nox_ndi_send_IntegerTrigger connectionsChanged);
/// An input set without an event: a different name or groups replaces the sender.
void nox_ndi_send__nodeInstanceTriggerUpdate(nox_ndi_send_Instance **instance, NoxText sourceName,
                                             NoxList_NoxText sourceGroups);
/// Replaces the sender if the name or groups changed, then sends the image (read back as 8-bit BGRA), the
/// audio (512 samples per channel, planar float, 48 kHz) and the metadata (the tree as XML) whose inputs
/// carry an event, in that order. An image that can't be read back ends the event: nothing is sent.
void nox_ndi_send__nodeInstanceEvent(nox_ndi_send_Instance **instance, NoxImage sendImage,
                                     bool sendImageEvent, NoxList_NoxAudioSamples sendAudio,
                                     bool sendAudioEvent, NoxTree sendMetadata, bool sendMetadataEvent,
                                     NoxText sourceName, NoxList_NoxText sourceGroups);
/// Clears the four triggers; once it returns, none of them fires.
void nox_ndi_send__nodeInstanceTriggerStop(nox_ndi_send_Instance **instance);
/// Destroys the sender (after any listener pass in progress), ends the listener thread and releases what
/// the instance holds. The instance data itself goes with its last reference.
void nox_ndi_send__nodeInstanceFini(nox_ndi_send_Instance **instance);

}  // extern "C"
