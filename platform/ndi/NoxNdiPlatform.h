#pragma once

// What libNoxNdiPlatform adds to the NDIlib_* calls (platform/ndi/NoxNdiLib.h): which backend serves them.
//
// On first use of any NDIlib_* function the library picks its backend, once per process:
//   - GLIMMERPANE_NDI_BACKEND=builtin: the built-in transport;
//   - otherwise the NDI runtime, tried in this order: $NDI_RUNTIME_DIR_V6/libndi.so.6,
//     $NDI_RUNTIME_DIR_V5/libndi.so.5, then libndi.so.6 and libndi.so.5 on the library path. A runtime
//     that lacks one of the functions, or whose NDIlib_initialize fails, is passed over;
//   - with none usable, the built-in transport, unless GLIMMERPANE_NDI_BACKEND=runtime, in which case
//     every call fails (null, false, 0).
// One log line says which backend serves and why.

#include <stdbool.h>
#include <stdint.h>

#include "platform/ndi/NoxNdiLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/// "runtime", "builtin" or "none".
__attribute__((visibility("default"))) const char *NoxNdiPlatform_getBackendKind(void);
/// The NDI runtime's file when the runtime serves, else "".
__attribute__((visibility("default"))) const char *NoxNdiPlatform_getRuntimePath(void);
/// Why this backend serves (as logged).
__attribute__((visibility("default"))) const char *NoxNdiPlatform_getBackendReason(void);

/// Bounds what a receiver of the built-in transport holds: a video frame whose message is longer than
/// `maxFrameBytes` is refused when its header arrives (the connection is closed with a logged reason and
/// made again later), and at most `maxQueuedVideo` (at least 1) video frames wait for
/// NDIlib_recv_capture_v3. False, changing nothing, when another backend serves: the caller checks the
/// frames it captures itself. Any thread.
__attribute__((visibility("default"))) bool NoxNdiPlatform_limitReceiver(NDIlib_recv_instance_t receiver,
                                                                         uint64_t maxFrameBytes,
                                                                         unsigned maxQueuedVideo);

#ifdef __cplusplus
}
#endif
