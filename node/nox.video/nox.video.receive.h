#pragma once

// The node class "nox.video.receive" (Receive Live Video): one camera capture per node instance, whose
// frames fire the node's `receivedFrame` trigger.
//
// Ports: refresh, start and stop (events), device (NoxVideoInputDevice; empty: the default camera),
// width and height (NoxInteger; 0 by 0: no preference), receivedFrame (trigger with a NoxVideoFrame).
//
// The functions run on the composition's threads under the node's lock, never on the main thread: the
// capture library waits for the main thread when it makes, starts, stops and frees a session.

#include <stdbool.h>
#include <stdint.h>

#include "node/nox.video/NoxVideoCapture.h"
#include "type/NoxInteger.h"
#include "type/NoxVideoInputDevice.h"

extern "C" {

/// The class's metadata text.
extern const char *nox_video_receive__moduleDetails;

/// A node instance's data: a registered heap value (deallocator `free`), zero-filled when made.
typedef struct nox_video_receive_Instance {
    /// Retained copy of the device the current capture was made for; all zero before the first one.
    NoxVideoInputDevice device;
    /// The node's capture (retained), or null.
    NoxVideoCapture capture;
    /// Told to start, and not since to stop.
    bool isListening;
    /// The size last passed to the capture.
    int64_t lastWidth;
    int64_t lastHeight;
    /// Between trigger start and trigger stop.
    bool triggersEnabled;
} nox_video_receive_Instance;

/// New instance data; no capture yet.
nox_video_receive_Instance *nox_video_receive__nodeInstanceInit(void);
/// Enables the trigger and points the capture's frames at it.
void nox_video_receive__nodeInstanceTriggerStart(nox_video_receive_Instance **instance,
                                                 NoxVideoCaptureFrameCallback receivedFrame);
/// An input set without an event: a different device replaces the capture, a different size reselects
/// the format.
void nox_video_receive__nodeInstanceTriggerUpdate(nox_video_receive_Instance **instance,
                                                  NoxVideoInputDevice device, NoxInteger width,
                                                  NoxInteger height,
                                                  NoxVideoCaptureFrameCallback receivedFrame);
/// With the trigger enabled: makes or replaces the capture as needed, applies the size, then starts for
/// a `start` event and stops for a `stop` event (in that order).
void nox_video_receive__nodeInstanceEvent(nox_video_receive_Instance **instance, bool start, bool stop,
                                          NoxVideoInputDevice device, NoxInteger width, NoxInteger height,
                                          NoxVideoCaptureFrameCallback receivedFrame);
/// Detaches the trigger: frames still captured are dropped.
void nox_video_receive__nodeInstanceTriggerStop(nox_video_receive_Instance **instance);
/// Releases the capture (which stops and frees it) and the stored device.
void nox_video_receive__nodeInstanceFini(nox_video_receive_Instance **instance);

}  // extern "C"
