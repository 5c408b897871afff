/*
 * Ties one camera capture to each node instance and keeps it matched to the device and size
 * inputs. Both the update and the event function compare the inputs with the values stored in the
 * instance, replace the capture when the device differs, then pass on a changed size. Start and
 * stop events drive the capture and are remembered in `isListening`, so a replacement carries on
 * in the same state. Trigger start and stop only attach and detach the frame callback.
 */
#include "node/nox.video/nox.video.receive.h"

#include <cstdlib>

#include "platform/heap/NoxHeap.h"

extern "C" {

const char *nox_video_receive__moduleDetails =
    "{ \"title\" : \"Receive Live Video\", \"keywords\" : [ \"camera\", \"webcam\", \"capture\", \"input\", "
    "\"stream\", \"video\", \"frame\", \"usb\" ], \"version\" : \"1.1.0\", \"dependencies\" : [ "
    "\"NoxVideoCapture\" ], \"node\" : { \"isDeprecated\" : true, \"exampleCompositions\" : [ ] } }";

}  // extern "C"

namespace {

/// Replaces the capture with a new one for `device`, started at once when the node is listening.
void updateDevice(nox_video_receive_Instance *instance, NoxVideoInputDevice device,
                  NoxVideoCaptureFrameCallback receivedFrame) {
    if (instance->capture) {
        NoxRelease(instance->capture);
        instance->capture = nullptr;
    }
    NoxVideoInputDevice_release(instance->device);
    instance->device = device;
    NoxVideoInputDevice_retain(instance->device);

    // On failure the new device stays stored with a null capture, so the next event tries again
    // even though the device is unchanged.
    instance->capture = NoxVideoCapture_make(device, receivedFrame);
    if (!instance->capture) return;
    NoxRetain(instance->capture);
    // A new capture starts without a size; give it the one the node asked for last.
    if (instance->lastWidth || instance->lastHeight)
        NoxVideoCapture_setSize(instance->capture, instance->lastWidth, instance->lastHeight);
    if (instance->isListening) NoxVideoCapture_startListening(instance->capture);
}

void updateSizeIfNeeded(nox_video_receive_Instance *instance, NoxInteger width, NoxInteger height) {
    // The stored size begins as 0 by 0, so a first request of 0 by 0 passes nothing on. After 640
    // by 480, a change to 1280 by 720 goes through once and repeats stop here.
    if (width == instance->lastWidth && height == instance->lastHeight) return;
    NoxVideoCapture_setSize(instance->capture, width, height);
    instance->lastWidth = width;
    instance->lastHeight = height;
}

}  // namespace

extern "C" {

nox_video_receive_Instance *nox_video_receive__nodeInstanceInit(void) {
    auto *instance = static_cast<nox_video_receive_Instance *>(calloc(1, sizeof(nox_video_receive_Instance)));
    // `free` lets go of the block alone, so the fini function has to release the capture and
    // device held in it.
    NoxRegister(instance, free);
    return instance;
}

void nox_video_receive__nodeInstanceTriggerStart(nox_video_receive_Instance **instance,
                                                 NoxVideoCaptureFrameCallback receivedFrame) {
    (*instance)->triggersEnabled = true;
    NoxVideoCapture_setCallback((*instance)->capture, receivedFrame);
}

void nox_video_receive__nodeInstanceTriggerUpdate(nox_video_receive_Instance **instance,
                                                  NoxVideoInputDevice device, NoxInteger width,
                                                  NoxInteger height,
                                                  NoxVideoCaptureFrameCallback receivedFrame) {
    if (!NoxVideoInputDevice_areEqual(device, (*instance)->device))
        updateDevice(*instance, device, receivedFrame);
    updateSizeIfNeeded(*instance, width, height);
}

void nox_video_receive__nodeInstanceEvent(nox_video_receive_Instance **instance, bool start, bool stop,
                                          NoxVideoInputDevice device, NoxInteger width, NoxInteger height,
                                          NoxVideoCaptureFrameCallback receivedFrame) {
    nox_video_receive_Instance *data = *instance;
    if (!data->triggersEnabled) return;
    // The device comparison can't tell that no capture exists yet: an empty device input may equal
    // the zero-filled stored one, hence the null check.
    if (!data->capture || !NoxVideoInputDevice_areEqual(device, data->device))
        updateDevice(data, device, receivedFrame);
    updateSizeIfNeeded(data, width, height);
    if (start) {
        NoxVideoCapture_startListening(data->capture);
        data->isListening = true;
    }
    // With both events set, the capture ends up stopped and `isListening` false.
    if (stop) {
        NoxVideoCapture_stopListening(data->capture);
        data->isListening = false;
    }
}

void nox_video_receive__nodeInstanceTriggerStop(nox_video_receive_Instance **instance) {
    // `isListening` and the capture are left as they are, so a later trigger start reattaches the
    // callback without needing a new start event.
    NoxVideoCapture_setCallback((*instance)->capture, nullptr);
    (*instance)->triggersEnabled = false;
}

void nox_video_receive__nodeInstanceFini(nox_video_receive_Instance **instance) {
    nox_video_receive_Instance *data = *instance;
    if (data->capture) {
        NoxRelease(data->capture);
        data->capture = nullptr;
    }
    // Also when making the capture failed, the device copy is the node's to let go.
    NoxVideoInputDevice_release(data->device);
    data->device = NoxVideoInputDevice{};
}

}  // extern "C"
