#pragma once

// NoxVideoCapture: cameras as a source of video frames.
//
// The library lists the capture devices with readable names that include their vendor, tells
// registered callbacks when devices come and go, and runs captures: one capture opens one device,
// chooses a capture format close to a requested size at the best frame rate, and delivers every frame
// as a NoxVideoFrame (a GPU image, its timestamp since the first frame, its duration) to a callback on
// the capture's own serial queue.
//
// A capture whose device is missing (never found, or unplugged) waits in a process-wide set and is
// opened again by itself when the device comes back; frames then resume with timestamps from 0.
//
// Main-thread rule: sessions are made, started, stopped and freed through the main thread, so
// NoxVideoCapture_make, NoxVideoCapture_startListening, NoxVideoCapture_stopListening and the last
// release of a capture must be called from other threads while the main thread runs its event loop.
// (A last release on the main thread is handed to a background thread, so that it never waits for
// itself.)

#include <stdint.h>

#include <string>

#include "platform/capture/NoxCapture.hh"
#include "type/NoxText.h"
#include "type/NoxVideoFrame.h"
#include "type/NoxVideoInputDevice.h"
#include "type/list/NoxList_NoxVideoInputDevice.h"

extern "C" {

/// A capture: a registered heap value (NoxRetain / NoxRelease); NoxVideoCapture_free is its deallocator.
typedef struct NoxVideoCaptureInternal *NoxVideoCapture;

/// Where frames go. The frame's image has not been retained for the callback: a callback that keeps the
/// frame retains it (NoxVideoFrame_retain); one that doesn't drops it with a retain and a release.
typedef void (*NoxVideoCaptureFrameCallback)(NoxVideoFrame frame);

/// Told the device list, once when registered and after every connection or disconnection.
typedef void (*NoxVideoCaptureDevicesCallback)(NoxList_NoxVideoInputDevice devices);

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxVideoCapture__moduleDetails;

/// Sets up the process-wide state (device listener, pending-devices queue). Idempotent and thread-safe;
/// the entry points below call it themselves.
void NoxVideoCapture_init(void);

// ---- Devices

/// A new list of the video devices, in the capture layer's order, each with match type "id-name", its
/// unique id and its readable name.
NoxList_NoxVideoInputDevice NoxVideoCapture_getInputDevices(void);
/// Calls `callback` at once, on the calling thread, with the current list, and then after every device
/// connection or disconnection. Registering a callback twice calls it twice now, but once per change.
void NoxVideoCapture_addOnDevicesChangedCallback(NoxVideoCaptureDevicesCallback callback);
void NoxVideoCapture_removeOnDevicesChangedCallback(NoxVideoCaptureDevicesCallback callback);

// ---- Captures

/// A new capture of `inputDevice` (a device with empty id and name means the default device), stopped.
/// A device that isn't there now is waited for. Null when frames could not be prepared (no GL).
/// Not on the main thread.
NoxVideoCapture NoxVideoCapture_make(NoxVideoInputDevice inputDevice, NoxVideoCaptureFrameCallback callback);
/// Replaces the frame callback; with null, frames are dropped. A frame in flight may still reach the
/// previous callback.
void NoxVideoCapture_setCallback(NoxVideoCapture capture, NoxVideoCaptureFrameCallback callback);
/// Starts the flow of frames (and keeps it on across a device's return). Not on the main thread.
void NoxVideoCapture_startListening(NoxVideoCapture capture);
/// Stops the flow of frames. Not on the main thread.
void NoxVideoCapture_stopListening(NoxVideoCapture capture);
/// Records the wanted frame size (0 by 0: no preference, the fastest rate at the largest size that has
/// it) and, with a device open, activates the format that fits best. The size is kept as 32-bit integers.
void NoxVideoCapture_setSize(NoxVideoCapture capture, int64_t width, int64_t height);
/// The deallocator: stops the session and waits for a frame being delivered, then frees everything.
void NoxVideoCapture_free(void *capture);

}  // extern "C"

/// The readable name of a device: its localized name, prefixed by its model (unless the manufacturer
/// already names it), its manufacturer (unless it is the vendor or "Unknown") and its bus vendor.
NoxText NoxVideoCapture_getDeviceName(const NoxCaptureDeviceRef &device);
/// The vendor of the bus device behind a unique id: the USB device's manufacturer text, else the
/// company registered for its vendor ID; empty when the id names no USB device.
std::string NoxVideoCapture_getVendorNameForUniqueId(const std::string &uniqueId);
