#pragma once

// The compiled composition "NDI Glimmerpane": live camera video, recoloured through a three-colour
// gradient map, frosted, published as the NDI source "Nox Glimmerpane" in the group "Public".
//
// What it exports, for the runtime (which finds the entry points by name through the handle it is given)
// and for hosts and tests that load libGlimmerpane:
//   - the lifecycle entry points (noxSetup … noxSetInputPortValue) and the published-port functions, of
//     which this composition has none;
//   - the composition's own functions, prefixed NDI_GlimmerpanebZE4Ws__: graph registration, node
//     contexts, the port callbacks, the data-only transmissions and the composition-level lifecycle;
//   - the seven trigger functions (Top__NDI_GlimmerpanebZE4Ws__<node>__<port>), which the nodes receive
//     as their trigger outputs; they may be called on any thread and return without waiting.
//
// Thread-safety: the entry points run on the runtime's lifecycle queue; the port callbacks on any thread
// while events run (with `lockNode` they hold the port's node); trigger functions on the thread of the
// node that fires them.

#include <stdbool.h>

#include "runtime/core/NoxCompositionRuntime.h"
#include "type/NoxBoolean.h"
#include "type/NoxInteger.h"
#include "type/NoxTree.h"
#include "type/NoxVideoFrame.h"

extern "C" {

/// The composition's metadata, a JSON text: title, description, keywords, node class dependencies, node.
extern const char *NDI_GlimmerpanebZE4Ws__moduleDetails;

// ---- Lifecycle entry points (the runtime calls them in this order, and the last two in reverse)

void noxSetup(void);
void noxInstanceInit(void);
void noxInstanceTriggerStart(void);
void noxInstanceTriggerStop(void);
void noxInstanceFini(void);
void noxCleanup(void);
/// Sets an input port from JSON text as a runner does: locks the node, refreshes what depends on the port,
/// reports the new value, releases the old one.
void noxSetInputPortValue(const char *portIdentifier, const char *valueAsJson);
bool noxShouldShowSplashWindow(void);

// ---- Published ports: this composition has none

unsigned int getPublishedInputPortCount(void);
unsigned int getPublishedOutputPortCount(void);
/// Each of these answers the address of an empty array of its own; with a count of 0 it is never read.
char **getPublishedInputPortNames(void);
char **getPublishedOutputPortNames(void);
char **getPublishedInputPortTypes(void);
char **getPublishedOutputPortTypes(void);
char **getPublishedInputPortDetails(void);
char **getPublishedOutputPortDetails(void);
/// Null for every name.
char *getPublishedInputPortValue(const char *portName, int shouldUseInterprocessSerialization);
char *getPublishedOutputPortValue(const char *portName, int shouldUseInterprocessSerialization);
/// No effect.
void setPublishedInputPortValue(const char *portName, const char *valueAsJson);
void firePublishedInputPortEvent(const char *const *portNames, unsigned int portCount);

// ---- The graph (registration and node contexts)

/// Registers the 14 nodes and, after each, its ports (70 in all), in index order.
void NDI_GlimmerpanebZE4Ws__compositionAddNodeMetadata(NoxCompositionState *compositionState);
/// A new node context with one port context per port (data slots zero-filled, trigger ports with their
/// queue and semaphore); null for an index above 13.
NoxNodeContext *NDI_GlimmerpanebZE4Ws__compositionCreateContextForNode(unsigned long nodeIndex);

// ---- Port callbacks

void NDI_GlimmerpanebZE4Ws__compositionSetPortValue(NoxCompositionState *compositionState,
                                                    const char *portIdentifier, const char *valueAsJson,
                                                    bool lockNode, bool updateTriggers, bool sendTelemetry,
                                                    bool releaseOldValue, bool storeNewValue);
/// `serialization`: 0 summary, 1 JSON text, other the interprocess text where the type has one. A heap
/// text the caller frees; null for an unknown or event-only port.
char *NDI_GlimmerpanebZE4Ws__compositionGetPortValue(NoxCompositionState *compositionState,
                                                     const char *portIdentifier, int serialization,
                                                     bool lockNode);
void NDI_GlimmerpanebZE4Ws__compositionReleasePortData(void *portData, unsigned long typeIndex);
/// Fires one of the seven triggers again by hand (those with a value, with the value the port holds).
void NDI_GlimmerpanebZE4Ws__compositionFireTriggerPortEvent(NoxCompositionState *compositionState,
                                                            const char *portIdentifier);
/// Runs the Make List nodes once so their lists reach the inputs they feed (at setup).
void NDI_GlimmerpanebZE4Ws__compositionPerformDataOnlyTransmissions(NoxCompositionState *compositionState);
/// No effect: the composition has no published ports.
void NDI_GlimmerpanebZE4Ws__compositionSetPublishedInputPortValue(NoxCompositionState *compositionState,
                                                                  const char *portName,
                                                                  const char *valueAsJson,
                                                                  bool isCompositionRunning);

// ---- Composition-level lifecycle

void *NDI_GlimmerpanebZE4Ws__nodeInstanceInit(NoxCompositionState *compositionState);
void NDI_GlimmerpanebZE4Ws__nodeInstanceFini(NoxCompositionState *compositionState);
void NDI_GlimmerpanebZE4Ws__nodeInstanceTriggerStart(NoxCompositionState *compositionState, void *unused);
void NDI_GlimmerpanebZE4Ws__nodeInstanceTriggerStop(NoxCompositionState *compositionState, void *unused);

// ---- Trigger functions

/// Drops the frame (reporting it) while the previous frame is still entering the graph.
void Top__NDI_GlimmerpanebZE4Ws__ReceiveLiveVideo__receivedFrame(NoxVideoFrame frame);
void Top__NDI_GlimmerpanebZE4Ws__FireOnStart2__started(void);
void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__receivedMetadata(NoxTree tree);
void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyProgramChanged(NoxBoolean value);
void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyPreviewChanged(NoxBoolean value);
void Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__connectionsChanged(NoxInteger value);
void Top__NDI_GlimmerpanebZE4Ws__ManuallyFirableTrigger__spunOff(void);

/// Deallocator of the chain worker contexts of an event.
void noxFreeChainWorkerContext(void *context);

}  // extern "C"
