// The session half of the capture library: making a capture, opening its device, choosing a format,
// turning sample buffers into video frames (memory images converted when first read, NoxVideoCpuFrame; on
// the GL backend packed 4:2:2 through a conversion shader, and stretched pixels uploaded and drawn), and
// freeing it.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gpu/NoxGlContext.hh"
#include "node/nox.video/NoxVideoCaptureInternal.hh"
#include "node/nox.video/NoxVideoCpuFrame.hh"
#include "node/nox.video/NoxVideoPacked422.hh"
#include "node/nox.video/NoxVideoTextureCache.hh"
#include "platform/app/NoxApp.h"
#include "runtime/core/NoxEventLoop.h"
#include "type/NoxImage.h"
#include "type/NoxImageBackend.h"
#include "type/NoxReal.h"

namespace {

/// How often a frame of the wrong size makes the capture ask for the size again, over its whole life.
constexpr int32_t maximumSizeRetries = 10;

std::atomic<bool> failMakeForTesting{false};
std::atomic<uint64_t> makeCount{0};

/// The free callback of the image that wraps a cache texture: the texture stays with the cache.
void keepCacheTexture(NoxImage) {}

/// Logs with the summary of the capture's requested device in place of the one %s of `format`.
void logWithDeviceSummary(NoxVideoCaptureInternal *capture, const char *format) {
    char *summary = NoxVideoInputDevice_getSummary(capture->inputDevice);
    NOX_LOG(NoxLogInfo, format, summary ? summary : "");
    free(summary);
}

/// The capture layer says that `device`'s "connected" property turned false (on its notification queue).
void deviceWasDisconnected(NoxVideoCaptureInternal *capture, const NoxCaptureDeviceRef &device) {
    // The pending insertion is queued while the lock is held, so that a capture that starts freeing
    // afterwards erases it again from the pending set.
    nox::Lock lock(capture->mutex);
    if (capture->freeing || capture->device != device) return;
    logWithDeviceSummary(capture, "Warning: %s was disconnected.  I'll keep looking for it.");
    if (const uint64_t token = std::exchange(capture->connectedObserverToken, 0))
        device->removeConnectedObserver(token);
    capture->session->removeInput();
    capture->hasDeviceInput = false;
    NoxDispatch_async(NoxVideoCapture_getPendingDevicesQueue(),
                      [capture] { NoxVideoCapture_addPendingDevice(capture); });
}

/// Chooses the format for the size and makes it the device's active format.
void selectFormat(NoxVideoCaptureInternal *capture, const NoxCaptureDeviceRef &device, int32_t width,
                  int32_t height) {
    const std::vector<NoxCaptureFormat> &formats = device->formats();
    const NoxVideoCaptureFormatChoice choice = NoxVideoCapture_chooseFormat(formats, width, height);
    if (choice.format < 0) {
        {
            nox::Lock lock(capture->mutex);
            capture->selectedFormat.reset();
        }
        NOX_LOG(NoxLogWarning, "This device didn't report any supported formats.");
        return;
    }
    const NoxCaptureFormat &format = formats[static_cast<size_t>(choice.format)];
    // Both the shortest and the longest frame duration are the range's shortest: a fixed rate at the
    // range's maximum.
    NoxCaptureTime duration;
    if (choice.range >= 0)
        duration = format.frameRateRanges[static_cast<size_t>(choice.range)].minFrameDuration;
    if (!device->setActiveFormat(format, duration)) {
        NOX_LOG(NoxLogWarning,
                "Couldn't lock the video input device for configuration; ignoring the specified resolution.");
        return;
    }
    ++capture->formatActivationCount;
    nox::Lock lock(capture->mutex);
    capture->selectedFormat = format;
}

/// Frees the capture; never on the main thread, the capture's queue or the pending-devices queue, each of
/// which it waits for.
void tearDown(NoxVideoCaptureInternal *capture) {
    {
        nox::Lock lock(capture->mutex);
        capture->freeing = true;
    }
    NoxDispatch_sync(NoxVideoCapture_getPendingDevicesQueue(),
                     [capture] { NoxVideoCapture_removePendingDevice(capture); });

    uint64_t token;
    NoxCaptureDeviceRef device;
    {
        nox::Lock lock(capture->mutex);
        token = std::exchange(capture->connectedObserverToken, 0);
        device = capture->device;
    }
    // Waits for a disconnection handler that is running now.
    if (token && device) device->removeConnectedObserver(token);

    if (capture->session) NoxApp_executeOnMainThread([capture] { capture->session->stopRunning(); });
    // A frame being delivered finishes first.
    if (capture->queue) NoxDispatch_sync(capture->queue, [] {});
    capture->session.reset();

    if (capture->textureCache) {
        NoxGlContext_perform([capture](NoxGlContext context) { capture->textureCache->release(context); });
        delete capture->textureCache;
    }
    if (capture->queue) NoxDispatchQueue_release(capture->queue);
    NoxVideoInputDevice_release(capture->inputDevice);
    delete capture;
}

}  // namespace

// ---- Pure rules

NoxVideoCaptureFormatChoice NoxVideoCapture_chooseFormat(const std::vector<NoxCaptureFormat> &formats,
                                                         int32_t width, int32_t height) {
    NoxVideoCaptureFormatChoice choice;
    const int formatCount = static_cast<int>(formats.size());
    auto rangeOf = [&](const NoxVideoCaptureFormatChoice &pair) -> const NoxCaptureFrameRateRange & {
        return formats[static_cast<size_t>(pair.format)].frameRateRanges[static_cast<size_t>(pair.range)];
    };

    if (width != 0 || height != 0) {
        float bestDistance = INFINITY;
        for (int i = 0; i < formatCount; ++i) {
            const NoxCaptureFormat &format = formats[static_cast<size_t>(i)];
            const double dx = static_cast<double>(format.width) - width;
            const double dy = static_cast<double>(format.height) - height;
            const float distance = static_cast<float>(dx * dx + dy * dy);
            if (!(distance < bestDistance)) continue;
            bestDistance = distance;
            choice = {i, -1};
            const int rangeCount = static_cast<int>(format.frameRateRanges.size());
            for (int j = 0; j < rangeCount; ++j)
                if (choice.range < 0 || format.frameRateRanges[static_cast<size_t>(j)].maxFrameRate >
                                            rangeOf(choice).maxFrameRate)
                    choice.range = j;
        }
        return choice;
    }

    // No size wanted: the fastest rate the device offers...
    for (int i = 0; i < formatCount; ++i) {
        const int rangeCount = static_cast<int>(formats[static_cast<size_t>(i)].frameRateRanges.size());
        for (int j = 0; j < rangeCount; ++j)
            if (choice.format < 0 ||
                formats[static_cast<size_t>(i)].frameRateRanges[static_cast<size_t>(j)].maxFrameRate >
                    rangeOf(choice).maxFrameRate)
                choice = {i, j};
    }
    if (choice.format < 0) return choice;
    // ...at the largest size that offers it.
    for (int i = 0; i < formatCount; ++i) {
        const NoxCaptureFormat &format = formats[static_cast<size_t>(i)];
        const int rangeCount = static_cast<int>(format.frameRateRanges.size());
        for (int j = 0; j < rangeCount; ++j) {
            const NoxCaptureFormat &best = formats[static_cast<size_t>(choice.format)];
            if (NoxReal_areEqual(format.frameRateRanges[static_cast<size_t>(j)].maxFrameRate,
                                 rangeOf(choice).maxFrameRate) &&
                format.width > best.width && format.height > best.height)
                choice = {i, j};
        }
    }
    return choice;
}

unsigned int NoxVideoCapture_getDisplayWidth(int32_t width, int32_t horizontalSpacing,
                                             int32_t verticalSpacing) {
    if (width <= 0 || horizontalSpacing <= 0 || verticalSpacing <= 0 || horizontalSpacing == verticalSpacing)
        return 0;
    const int64_t displayWidth = static_cast<int64_t>(horizontalSpacing) * width / verticalSpacing;
    if (displayWidth <= 0 || displayWidth > 65535)
        return 0;  // no texture can be that wide: keep the source width
    return static_cast<unsigned int>(displayWidth);
}

// ---- Devices of captures

NoxCaptureDeviceRef NoxVideoCapture_findDevice(NoxVideoInputDevice inputDevice) {
    if (NoxText_isEmpty(inputDevice.id) && NoxText_isEmpty(inputDevice.name))
        return NoxCapture_getDefaultDevice();
    NoxCaptureDeviceRef device = NoxCapture_getDeviceWithUniqueId(inputDevice.id ? inputDevice.id : "");
    if (device || inputDevice.matchType != NoxVideoInputDevice_MatchIdThenName ||
        NoxText_isEmpty(inputDevice.name))
        return device;
    for (const NoxCaptureDeviceRef &candidate : NoxCapture_getDevices()) {
        NoxText name = NoxVideoCapture_getDeviceName(candidate);
        const bool matches = strstr(name, inputDevice.name) != nullptr;
        NoxText_retain(name);
        NoxText_release(name);
        if (matches) return candidate;
    }
    return nullptr;
}

void NoxVideoCapture_openDevice(NoxVideoCaptureInternal *capture) {
    NoxCaptureDeviceRef device = NoxVideoCapture_findDevice(capture->inputDevice);
    uint64_t previousToken = 0;
    NoxCaptureDeviceRef previousDevice;
    {
        nox::Lock lock(capture->mutex);
        if (capture->freeing) return;
        previousToken = std::exchange(capture->connectedObserverToken, 0);
        previousDevice = capture->device;
        capture->device = device;
        capture->hasDeviceInput = false;
        if (device) {
            // Before the input is attached, so that the first frame of this opening starts at 0.
            capture->firstTimestamp = -INFINITY;
            capture->connectedObserverToken = device->addConnectedObserver(
                [capture](const NoxCaptureDeviceRef &gone) { deviceWasDisconnected(capture, gone); });
        }
    }
    if (previousToken && previousDevice) previousDevice->removeConnectedObserver(previousToken);
    if (!device) return;
    if (!device->isConnected()) {
        // Gone between the lookup and the observer: it counts as not found.
        uint64_t token;
        {
            nox::Lock lock(capture->mutex);
            token = std::exchange(capture->connectedObserverToken, 0);
            if (capture->device == device) capture->device = nullptr;
        }
        if (token) device->removeConnectedObserver(token);
        return;
    }

    int32_t width, height;
    {
        nox::Lock lock(capture->mutex);
        width = capture->requestedWidth;
        height = capture->requestedHeight;
    }
    NoxVideoCapture_setSize(capture, width, height);
    if (capture->isListening) NoxVideoCapture_startListening(capture);

    std::string error;
    const bool attached = capture->session->setInput(device, &error);
    if (!attached) NOX_LOG(NoxLogError, "Couldn't create the device input: %s", error.c_str());
    nox::Lock lock(capture->mutex);
    if (capture->device == device) capture->hasDeviceInput = attached;
}

// ---- Frames

namespace {

/// The frame's image on the GL backend: packed 4:2:2 goes to the GPU as it is and a shader converts it;
/// everything else (and packed frames once the shader has failed) is converted on the CPU, uploaded and
/// copied into the frame's image. Null (logged) on failure.
NoxImage makeGlFrameImage(NoxVideoCaptureInternal *capture, const NoxCaptureSampleBufferRef &sample,
                          const NoxCapturePixelBuffer *pixels, unsigned int displayWidth) {
    const size_t width = static_cast<size_t>(pixels->width);
    const size_t height = static_cast<size_t>(pixels->height);
    NoxImage image = nullptr;
    bool uploaded = false;
    NoxGlContext_perform([&](NoxGlContext context) {
        GLuint texture = capture->textureCache->upload(context, *pixels);
        if (texture && pixels->isPacked422()) {
            // Drawn straight into the frame's image.
            image = NoxVideoPacked422_makeImage(texture, *pixels, displayWidth);
            if (image) {
                ++capture->shaderFrameCount;
                uploaded = true;
                return;
            }
            NOX_LOG(NoxLogWarning,
                    "Couldn't convert a %dx%d frame in a shader; converting frames on the CPU from now on.",
                    pixels->width, pixels->height);
            capture->shaderConversionFailed = true;
            pixels = sample->imageBuffer();
            texture = pixels ? capture->textureCache->upload(context, *pixels) : 0;
        }
        if (!texture) return;
        uploaded = true;
        NoxImage wrapped = NoxImage_makeClientOwnedGlTextureRectangle(texture, GL_RGB, width, height,
                                                                      keepCacheTexture, nullptr);
        NoxImage_retain(wrapped);
        image = NoxImage_makeCopy(wrapped, pixels->isFlipped, displayWidth, 0, false);
        NoxImage_release(wrapped);
    });
    if (!image)
        NOX_LOG(NoxLogError, "Couldn't make an image of a %zux%zu frame (%s).", width, height,
                uploaded ? "the copy failed" : "no texture");
    return image;
}

}  // namespace

void NoxVideoCapture_deliverSampleBuffer(NoxVideoCaptureInternal *capture,
                                         const NoxCaptureSampleBufferRef &sample) {
    // Frames of square pixels become memory images converted when first read (so a frame the trigger
    // drops is never converted); on the GL backend the first draw that reads one uploads it straight into
    // its own texture. Packed 4:2:2 on the GL backend goes to the GPU as it is and a shader converts it,
    // and stretched pixels, which only a draw resizes, are uploaded and drawn.
    const bool packedOnGl = NoxImageBackend_get() == NoxImageBackend_Gl && !capture->shaderConversionFailed &&
                            sample->packedImageBuffer();
    const bool inMemory = !packedOnGl && sample->pixelAspectHorizontal() == sample->pixelAspectVertical();
    const NoxCapturePixelBuffer *pixels = nullptr;
    size_t width = 0, height = 0;
    if (inMemory) {
        width = static_cast<size_t>(sample->width());
        height = static_cast<size_t>(sample->height());
    } else {
        pixels = capture->shaderConversionFailed ? nullptr : sample->packedImageBuffer();
        if (!pixels) pixels = sample->imageBuffer();
        if (!pixels) {
            NOX_LOG(NoxLogWarning, "The capture layer gave us a sample buffer without pixels.");
            return;
        }
        width = static_cast<size_t>(pixels->width);
        height = static_cast<size_t>(pixels->height);
    }

    int32_t selectedWidth = 0, selectedHeight = 0, requestedWidth, requestedHeight;
    {
        nox::Lock lock(capture->mutex);
        if (capture->selectedFormat) {
            selectedWidth = capture->selectedFormat->width;
            selectedHeight = capture->selectedFormat->height;
        }
        requestedWidth = capture->requestedWidth;
        requestedHeight = capture->requestedHeight;
    }
    if ((selectedWidth && static_cast<size_t>(selectedWidth) != width) ||
        (selectedHeight && static_cast<size_t>(selectedHeight) != height)) {
        if (capture->sizeRetryCount < maximumSizeRetries) {
            ++capture->sizeRetryCount;
            NOX_LOG(NoxLogWarning,
                    "We requested %dx%d, but the camera gave us %zux%zu.  Trying again (attempt %d of %d)…",
                    selectedWidth, selectedHeight, width, height, capture->sizeRetryCount,
                    maximumSizeRetries);
            NoxVideoCapture_setSize(capture, requestedWidth, requestedHeight);
            return;
        }
        if (capture->sizeRetryCount == maximumSizeRetries) {
            capture->sizeRetryCount = maximumSizeRetries + 1;
            NOX_LOG(
                NoxLogWarning,
                "The camera didn't get the hint after %d attempts, so we'll just let it do what it wants…",
                maximumSizeRetries);
        }
    }

    NoxImage image =
        inMemory
            ? NoxVideoCpuFrame_makeImage(sample)
            : makeGlFrameImage(capture, sample, pixels,
                               NoxVideoCapture_getDisplayWidth(pixels->width, sample->pixelAspectHorizontal(),
                                                               sample->pixelAspectVertical()));
    if (!image) return;

    const double presentationTime = sample->presentationTime().seconds();
    double timestamp;
    {
        nox::Lock lock(capture->mutex);
        if (std::isinf(capture->firstTimestamp) && capture->firstTimestamp < 0)
            capture->firstTimestamp = presentationTime;
        timestamp = presentationTime - capture->firstTimestamp;
    }
    const NoxVideoFrame frame{image, timestamp, sample->duration().seconds()};
    // The callback keeps the frame (retains it) or drops it (a retain and a release); either way the
    // image is the callback's from here on. Without a callback the frame is discarded.
    if (NoxVideoCaptureFrameCallback callback = capture->frameCallback.load()) {
        callback(frame);
    } else {
        NoxImage_retain(image);
        NoxImage_release(image);
    }
}

// ---- Captures

extern "C" {

NoxVideoCapture NoxVideoCapture_make(NoxVideoInputDevice inputDevice, NoxVideoCaptureFrameCallback callback) {
    NoxVideoCapture_init();
    // Camera access needs no permission here beyond the device node's, which opening the device reports.

    auto *capture = new NoxVideoCaptureInternal;
    capture->serial = ++makeCount;
    NoxRegister(capture, NoxVideoCapture_free);
    capture->frameCallback = callback;
    capture->queue = NoxDispatchQueue_createSerial("org.glimmerpane.NoxVideoCapture");

    NoxApp_executeOnMainThread([&] {
        capture->session = std::make_unique<NoxCaptureSession>();
        capture->inputDevice = inputDevice;
        NoxVideoInputDevice_retain(capture->inputDevice);
        NoxVideoCapture_openDevice(capture);
        bool found;
        {
            nox::Lock lock(capture->mutex);
            found = capture->device != nullptr;
        }
        if (!found) {
            logWithDeviceSummary(capture, "Warning: %s isn't currently available.  I'll keep trying.");
            NoxDispatch_async(NoxVideoCapture_getPendingDevicesQueue(),
                              [capture] { NoxVideoCapture_addPendingDevice(capture); });
        }
        capture->session->setSampleBufferHandler(
            [capture](const NoxCaptureSampleBufferRef &sample) {
                NoxVideoCapture_deliverSampleBuffer(capture, sample);
            },
            capture->queue);
        capture->session->setAlwaysDiscardsLateFrames(true);
    });

    int status = -1;  // stays so when there is no GL context
    NoxGlContext_perform([&](NoxGlContext) {
        if (failMakeForTesting) return;
        capture->textureCache = new NoxVideoTextureCache;
        status = 0;
    });
    if (status != 0) {
        NOX_LOG(NoxLogError, "Couldn't create texture cache: %d", status);
        // Through the reference counter, so that the record is no longer registered once freed.
        NoxRetain(capture);
        NoxRelease(capture);
        return nullptr;
    }
    return capture;
}

void NoxVideoCapture_setCallback(NoxVideoCapture capture, NoxVideoCaptureFrameCallback callback) {
    if (capture) capture->frameCallback = callback;
}

void NoxVideoCapture_startListening(NoxVideoCapture capture) {
    if (!capture) return;
    capture->isListening = true;
    NoxApp_executeOnMainThread([capture] { capture->session->startRunning(); });
}

void NoxVideoCapture_stopListening(NoxVideoCapture capture) {
    if (!capture) return;
    capture->isListening = false;
    NoxApp_executeOnMainThread([capture] { capture->session->stopRunning(); });
}

void NoxVideoCapture_setSize(NoxVideoCapture capture, int64_t width, int64_t height) {
    if (!capture) return;
    NoxCaptureDeviceRef device;
    const auto width32 = static_cast<int32_t>(width);
    const auto height32 = static_cast<int32_t>(height);
    {
        nox::Lock lock(capture->mutex);
        capture->requestedWidth = width32;
        capture->requestedHeight = height32;
        device = capture->device;
    }
    if (device) selectFormat(capture, device, width32, height32);
}

void NoxVideoCapture_free(void *pointer) {
    auto *capture = static_cast<NoxVideoCaptureInternal *>(pointer);
    if (!capture) return;
    // Freeing waits for the main thread, the capture's queue and the pending-devices queue; from any of
    // them it would wait for itself, so it goes to a background thread instead.
    if (NoxEventLoop_isMainThread() || (capture->queue && NoxDispatchQueue_isCurrent(capture->queue)) ||
        NoxDispatchQueue_isCurrent(NoxVideoCapture_getPendingDevicesQueue())) {
        NoxDispatch_async(NoxDispatchQueue_getGlobal(), [capture] { tearDown(capture); });
        return;
    }
    tearDown(capture);
}

}  // extern "C"

void NoxVideoCapture_setFailMakeForTesting(bool fail) {
    failMakeForTesting = fail;
}

uint64_t NoxVideoCapture_getMakeCount() {
    return makeCount;
}
