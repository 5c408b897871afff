#pragma once

// What the two halves of the capture library share (devices and sessions), and the pure rules that the
// tests check on their own: readable names and the choice of a capture format.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/nox.video/NoxVideoCapture.h"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

class NoxVideoTextureCache;

/// One capture. Fields marked "under `mutex`" are shared between the caller's thread, the delivery queue,
/// the pending-devices queue and the capture layer's notification queue.
/// Thread-safety: `mutex` guards the fields marked so (and the compiler checks it, NOX_GUARDED_BY); fields
/// marked with a queue are used on that queue only; the atomics on any thread.
struct NoxVideoCaptureInternal {
    /// Turns converted pixels into rectangle textures; used on `queue` and when freeing.
    NoxVideoTextureCache *textureCache = nullptr;
    /// Where sample buffers are delivered.
    NoxDispatchQueue queue = nullptr;
    /// The requested device (a retained copy).
    NoxVideoInputDevice inputDevice{};
    /// The session; made and stopped on the main thread.
    std::unique_ptr<NoxCaptureSession> session;
    std::atomic<NoxVideoCaptureFrameCallback> frameCallback{nullptr};
    std::atomic<bool> isListening{false};

    nox::Mutex mutex;
    /// The device found for `inputDevice` (under `mutex`); kept after a disconnection until the next look.
    NoxCaptureDeviceRef device NOX_GUARDED_BY(mutex);
    /// The session has `device` as its input (under `mutex`).
    bool hasDeviceInput NOX_GUARDED_BY(mutex) = false;
    /// The token of the observer of `device`'s "connected" property; 0 when not observing (under `mutex`).
    uint64_t connectedObserverToken NOX_GUARDED_BY(mutex) = 0;
    /// The last size passed to NoxVideoCapture_setSize (under `mutex`).
    int32_t requestedWidth NOX_GUARDED_BY(mutex) = 0;
    int32_t requestedHeight NOX_GUARDED_BY(mutex) = 0;
    /// The format chosen by the last successful NoxVideoCapture_setSize (under `mutex`).
    std::optional<NoxCaptureFormat> selectedFormat NOX_GUARDED_BY(mutex);
    /// Presentation time of the first frame since the device was opened (under `mutex`).
    double firstTimestamp NOX_GUARDED_BY(mutex) = -std::numeric_limits<double>::infinity();
    /// Set when freeing starts: nothing attaches to the capture any more (under `mutex`).
    bool freeing NOX_GUARDED_BY(mutex) = false;

    /// Frames whose size differed from the selected format and that asked for the size again (`queue`).
    int32_t sizeRetryCount = 0;
    /// The conversion shader failed once: packed 4:2:2 frames are converted on the CPU from then on
    /// (`queue`).
    bool shaderConversionFailed = false;

    /// For tests: formats activated on the device so far, and the number of the NoxVideoCapture_make call
    /// that made the capture.
    std::atomic<uint64_t> formatActivationCount{0};
    /// For tests: frames whose image the packed 4:2:2 conversion shader drew.
    std::atomic<uint64_t> shaderFrameCount{0};
    uint64_t serial = 0;
};

/// The readable-name rule on its own: `localizedName` prefixed by the model (cut before " Camera
/// VendorID_", and only when `manufacturer` doesn't contain it), then by `manufacturer` (unless it is
/// `vendorName`, "Unknown" or empty), then by `vendorName` (unless empty), each followed by one space.
std::string NoxVideoCapture_buildDeviceName(const std::string &localizedName, const std::string &modelId,
                                            const std::string &manufacturer, const std::string &vendorName);

/// The format the capture activates for a requested size, and the frame-rate range whose fastest rate it
/// runs at; -1 for none.
struct NoxVideoCaptureFormatChoice {
    int format = -1;
    int range = -1;
};
/// With a non-zero width or height: the nearest format by squared distance (computed in double, compared
/// in float; the earlier wins a tie), at its range with the greatest maximum rate (the earlier wins a
/// tie). With 0 by 0: the range with the greatest maximum rate over all formats, then, among ranges of
/// the same rate, the one whose format is both wider and taller, repeatedly.
NoxVideoCaptureFormatChoice NoxVideoCapture_chooseFormat(const std::vector<NoxCaptureFormat> &formats,
                                                         int32_t width, int32_t height);

/// The width a frame is shown at, for a pixel aspect of horizontal:vertical spacing: horizontal × width ÷
/// vertical (truncated); 0 (keep the source width) for square pixels or a spacing that isn't positive.
unsigned int NoxVideoCapture_getDisplayWidth(int32_t width, int32_t horizontalSpacing,
                                             int32_t verticalSpacing);

/// Finds the device for the capture's requested device and attaches it to the session. Runs on the main
/// thread (from NoxVideoCapture_make) or on the pending-devices queue.
void NoxVideoCapture_openDevice(NoxVideoCaptureInternal *capture);
/// Opens the pending captures whose device is back; runs on the pending-devices queue.
void NoxVideoCapture_checkPendingDevices(void *unused);
/// The capture layer's device that `inputDevice` names now, or null.
NoxCaptureDeviceRef NoxVideoCapture_findDevice(NoxVideoInputDevice inputDevice);

/// The pending-devices queue and set (the set only on the queue).
NoxDispatchQueue NoxVideoCapture_getPendingDevicesQueue();
void NoxVideoCapture_addPendingDevice(NoxVideoCaptureInternal *capture);
void NoxVideoCapture_removePendingDevice(NoxVideoCaptureInternal *capture);
/// For tests: whether the capture waits in the pending set now.
bool NoxVideoCapture_isPending(NoxVideoCaptureInternal *capture);

/// Handles a sample buffer on the capture's queue: size check, texture, image (converted by a shader or
/// copied), timestamps, callback.
void NoxVideoCapture_deliverSampleBuffer(NoxVideoCaptureInternal *capture,
                                         const NoxCaptureSampleBufferRef &sample);

/// For tests: makes NoxVideoCapture_make fail as if frames could not be prepared.
void NoxVideoCapture_setFailMakeForTesting(bool fail);
/// For tests: how often NoxVideoCapture_make has been called in this process.
uint64_t NoxVideoCapture_getMakeCount();
