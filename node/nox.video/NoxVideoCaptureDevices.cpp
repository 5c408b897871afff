// The device half of the capture library: the device list and readable names, the listener that hears
// about devices coming and going (and about an open device being unplugged), and the pending set of
// captures that wait for their device.

#include <cstdlib>
#include <cstring>
#include <set>

#include "node/nox.video/NoxTriggerSet.hh"
#include "node/nox.video/NoxUsbVendor.h"
#include "node/nox.video/NoxVideoCaptureInternal.hh"

namespace {

/// Hears about device connections and disconnections from the capture layer and passes the new device
/// list on to the registered callbacks.
class NoxVideoCaptureDeviceListener {
public:
    NoxVideoCaptureDeviceListener() {
        observerToken_ = NoxCapture_addDeviceObserver(
            [this](NoxCaptureDeviceChange, const NoxCaptureDeviceRef &) { devicesDidChange(); });
    }
    ~NoxVideoCaptureDeviceListener() { NoxCapture_removeDeviceObserver(observerToken_); }
    NoxVideoCaptureDeviceListener(const NoxVideoCaptureDeviceListener &) = delete;
    NoxVideoCaptureDeviceListener &operator=(const NoxVideoCaptureDeviceListener &) = delete;

    void addCallback(NoxVideoCaptureDevicesCallback callback) {
        callbacks_.addTrigger(callback);
        NoxList_NoxVideoInputDevice devices = NoxVideoCapture_getInputDevices();
        NoxRetain(devices);
        callback(devices);
        NoxRelease(devices);
    }

    void removeCallback(NoxVideoCaptureDevicesCallback callback) { callbacks_.removeTrigger(callback); }

    /// On the capture layer's notification queue, once per device that came or went.
    void devicesDidChange() {
        NoxList_NoxVideoInputDevice devices = NoxVideoCapture_getInputDevices();
        NoxRetain(devices);
        callbacks_.fire(devices);
        NoxRelease(devices);
        NoxDispatch_async(NoxVideoCapture_getPendingDevicesQueue(),
                          [] { NoxVideoCapture_checkPendingDevices(nullptr); });
    }

private:
    NoxTriggerSet<NoxList_NoxVideoInputDevice, void *> callbacks_;
    uint64_t observerToken_ = 0;
};

// Process-wide state, made once by NoxVideoCapture_init and kept to the end of the process (frames and
// notifications may still arrive while static objects are destroyed).
NoxVideoCaptureDeviceListener *deviceListener = nullptr;
NoxDispatchQueue pendingDevicesQueue = nullptr;
std::set<NoxVideoCaptureInternal *> *pendingDevices = nullptr;

NoxDispatchOnce platformOnce;
NoxDispatchOnce stateOnce;

}  // namespace

extern "C" {

const char *NoxVideoCapture__moduleDetails =
    R"({"title":"NoxVideoCapture","description":"Lists cameras and delivers their frames as images.",)"
    R"("keywords":["camera","webcam","capture","video"],"version":"1.0.0",)"
    R"("dependencies":["NoxCapture","NoxVideoTables","NoxVideoFrame","NoxVideoInputDevice",)"
    R"("NoxList_NoxVideoInputDevice","NoxImage","NoxGlContext","NoxGlPool"]})";

void NoxVideoCapture_init(void) {
    // Tethered phones as cameras need a platform switch elsewhere; capture devices here need none.
    NoxDispatch_once(&platformOnce, [] {});
    NoxDispatch_once(&stateOnce, [] {
        pendingDevicesQueue = NoxDispatchQueue_createSerial("org.glimmerpane.video.pendingDevicesQueue");
        pendingDevices = new std::set<NoxVideoCaptureInternal *>;
        deviceListener = new NoxVideoCaptureDeviceListener;
    });
}

NoxList_NoxVideoInputDevice NoxVideoCapture_getInputDevices(void) {
    NoxVideoCapture_init();
    NoxList_NoxVideoInputDevice devices = NoxListCreate_NoxVideoInputDevice();
    for (const NoxCaptureDeviceRef &device : NoxCapture_getDevices()) {
        NoxVideoInputDevice entry{NoxVideoInputDevice_MatchIdThenName,
                                  NoxText_make(device->uniqueId().c_str()),
                                  NoxVideoCapture_getDeviceName(device)};
        NoxListAppendValue_NoxVideoInputDevice(devices, entry);
    }
    return devices;
}

void NoxVideoCapture_addOnDevicesChangedCallback(NoxVideoCaptureDevicesCallback callback) {
    NoxVideoCapture_init();
    if (callback) deviceListener->addCallback(callback);
}

void NoxVideoCapture_removeOnDevicesChangedCallback(NoxVideoCaptureDevicesCallback callback) {
    if (deviceListener && callback) deviceListener->removeCallback(callback);
}

}  // extern "C"

// ---- Names

std::string NoxVideoCapture_getVendorNameForUniqueId(const std::string &uniqueId) {
    const NoxCaptureBusVendor vendor = NoxCapture_getBusVendorForUniqueId(uniqueId);
    if (!vendor.found) return "";
    if (!vendor.name.empty()) return vendor.name;
    char *text = NoxUsbVendor_getText(vendor.usbVendorId);
    std::string name = text ? text : "";
    free(text);
    return name;
}

std::string NoxVideoCapture_buildDeviceName(const std::string &localizedName, const std::string &modelId,
                                            const std::string &manufacturer, const std::string &vendorName) {
    std::string name = localizedName;
    std::string model = modelId;
    const size_t cut = model.find(" Camera VendorID_");
    if (cut != std::string::npos) model.erase(cut);
    if (!model.empty() && manufacturer.find(model) == std::string::npos) name = model + " " + name;
    // An empty manufacturer would only add a lone space.
    if (!manufacturer.empty() && manufacturer != vendorName && manufacturer != "Unknown")
        name = manufacturer + " " + name;
    if (!vendorName.empty()) name = vendorName + " " + name;
    return name;
}

NoxText NoxVideoCapture_getDeviceName(const NoxCaptureDeviceRef &device) {
    if (!device) return NoxText_make("");
    const std::string vendor = NoxVideoCapture_getVendorNameForUniqueId(device->uniqueId());
    return NoxText_make(NoxVideoCapture_buildDeviceName(device->localizedName(), device->modelId(),
                                                        device->manufacturer(), vendor)
                            .c_str());
}

// ---- Pending captures

NoxDispatchQueue NoxVideoCapture_getPendingDevicesQueue() {
    NoxVideoCapture_init();
    return pendingDevicesQueue;
}

void NoxVideoCapture_addPendingDevice(NoxVideoCaptureInternal *capture) {
    pendingDevices->insert(capture);
}

void NoxVideoCapture_removePendingDevice(NoxVideoCaptureInternal *capture) {
    pendingDevices->erase(capture);
}

bool NoxVideoCapture_isPending(NoxVideoCaptureInternal *capture) {
    bool pending = false;
    NoxDispatch_sync(NoxVideoCapture_getPendingDevicesQueue(),
                     [&] { pending = pendingDevices->count(capture) > 0; });
    return pending;
}

void NoxVideoCapture_checkPendingDevices(void *) {
    for (auto it = pendingDevices->begin(); it != pendingDevices->end();) {
        NoxVideoCaptureInternal *capture = *it;
        auto next = std::next(it);
        NoxVideoCapture_openDevice(capture);
        bool found;
        {
            nox::Lock lock(capture->mutex);
            found = capture->device != nullptr;
        }
        if (found) pendingDevices->erase(it);
        it = next;
    }
}
