// The device registry: the cameras found in /dev, the virtual devices, and the notifications of
// devices connecting and disconnecting.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/log/NoxLog.h"

namespace {

/// Thread-safety: `mutex` guards the device lists and the observers; `scanMutex` lets one scan run at a
/// time (taken before `mutex`); `notifications` is set once, when the registry is made.
struct Registry {
    nox::Mutex mutex;
    std::vector<NoxCaptureDeviceRef> cameras NOX_GUARDED_BY(mutex);   // in device-node order
    std::vector<NoxCaptureDeviceRef> virtuals NOX_GUARDED_BY(mutex);  // the test pattern first
    // Tokens come from a rising counter and a map iterates in key order, so observers are called
    // in the order they were registered.
    std::map<uint64_t, NoxCaptureDeviceObserver> observers NOX_GUARDED_BY(mutex);
    NoxDispatchQueue notifications = nullptr;
    nox::Mutex scanMutex;  // one scan at a time
};

// The shortest valid minFrameDuration among the format's ranges. `best` starts invalid (timescale
// 0), so the first valid range is taken whatever its length. With ranges of 1/30 and 1/60 s the
// answer is 1/60, because 0.0167 < 0.0333. A format without a valid range gives an invalid time,
// which callers must be ready for.
NoxCaptureTime fastestDuration(const NoxCaptureFormat &format) {
    NoxCaptureTime best;
    for (const NoxCaptureFrameRateRange &range : format.frameRateRanges)
        if (range.minFrameDuration.isValid() &&
            (!best.isValid() || range.minFrameDuration.seconds() < best.seconds()))
            best = range.minFrameDuration;
    return best;
}

// Turns a caller's description into a virtual device: the fields that describe real hardware are
// cleared, and the first format becomes active at its fastest rate. Nothing is registered or
// announced here; the caller adds the result to `virtuals`.
NoxCaptureDeviceRef makeVirtualDevice(NoxCaptureDevice::Description description) {
    description.isVirtual = true;
    description.path.clear();
    description.usbVendorId = description.usbProductId = 0;
    description.usbVendorName.clear();
    if (description.manufacturer.empty()) description.manufacturer = "Unknown";
    // A format given as YUYV 640x480 is listed as BGRA32 640x480. setActiveFormat matches on pixel
    // format too, so callers must pick from formats() rather than reuse the description they
    // supplied.
    for (NoxCaptureFormat &format : description.formats) format.pixelFormat = NoxCapturePixelFormat_BGRA32;
    auto device = std::make_shared<NoxCaptureDevice>(std::move(description));
    if (!device->formats().empty()) {
        // Not shared yet, but the fields are the lock's: taking it costs nothing here.
        nox::Lock lock(device->state().mutex);
        device->state().activeFormat = device->formats().front();
        device->state().activeFrameDuration = fastestDuration(device->formats().front());
    }
    return device;
}

// The registry lives as long as the process: capture threads and the watcher may still use it while
// static objects are being destroyed.
Registry &registry() {
    // A local static is initialised once, and other threads calling in meanwhile wait for it. The
    // lambda must therefore not call registry(), directly or through a helper, since it would
    // re-enter its own initialisation.
    static Registry *instance = [] {
        auto *created = new Registry;
        created->notifications = NoxDispatchQueue_createSerial("org.glimmerpane.capture.notifications");
        NoxCaptureDevice::Description testPattern;
        testPattern.uniqueId = NoxCaptureTestPattern_uniqueId;
        testPattern.localizedName = NoxCaptureTestPattern_name;
        testPattern.formats = NoxCaptureTestPattern_getFormats();
        NoxCaptureDeviceRef device = makeVirtualDevice(std::move(testPattern));
        nox::Lock lock(created->mutex);  // not shared yet; see makeVirtualDevice
        created->virtuals.push_back(std::move(device));
        return created;
    }();
    return *instance;
}

// For the entry points that list devices, add observers or add virtual devices: from then on
// changes are noticed without polling. NoxCapture_rescanDevices uses plain registry(), so a scan
// does not itself start the watcher. The start call is repeated on each use and has to tolerate
// that.
Registry &startedRegistry() {
    Registry &reg = registry();
    NoxCaptureWatcher_start();
    return reg;
}

// Queues one change for the device observers. The task copies the tokens, then looks each one up
// again just before its call, so an observer removed by an earlier one is skipped. Observers added
// before the task runs still get the change; those added after the tokens are copied do not. The
// captured reference keeps a disconnected device alive until the task is done.
void postChange(NoxCaptureDeviceChange change, const NoxCaptureDeviceRef &device) {
    Registry &reg = registry();
    NoxDispatch_async(reg.notifications, [change, device] {
        Registry &reg = registry();
        std::vector<uint64_t> tokens;
        {
            nox::Lock lock(reg.mutex);
            for (const auto &entry : reg.observers) tokens.push_back(entry.first);
        }
        for (uint64_t token : tokens) {
            NoxCaptureDeviceObserver observer;
            {
                nox::Lock lock(reg.mutex);
                auto found = reg.observers.find(token);
                if (found == reg.observers.end()) continue;  // removed meanwhile
                observer = found->second;
            }
            // Called with the mutex released, so an observer may list devices or add and remove
            // observers without blocking on a lock that this thread holds.
            observer(change, device);
        }
    });
}

// An empty task run synchronously on a serial queue returns once the tasks queued before it have
// finished, including one that copied an observer just before it was erased. On the queue itself
// this would wait for the current task, hence the check. Callers must hold no lock that an
// observer might need.
void waitForNotificationsInProgress() {
    NoxDispatchQueue queue = registry().notifications;
    if (!NoxDispatchQueue_isCurrent(queue)) NoxDispatch_sync(queue, [] {});
}

/// The /dev/video<N> nodes, by number.
std::vector<std::string> videoNodes() {
    std::vector<std::pair<long, std::string>> nodes;
    if (DIR *directory = opendir("/dev")) {
        while (dirent *entry = readdir(directory)) {
            if (strncmp(entry->d_name, "video", 5) != 0) continue;
            char *end = nullptr;
            const long number = strtol(entry->d_name + 5, &end, 10);
            // Rejects "video" with no digits, and names with a tail: for "video4x" strtol reads 4
            // and stops at the x.
            if (end == entry->d_name + 5 || *end != '\0') continue;
            nodes.emplace_back(number, std::string("/dev/") + entry->d_name);
        }
        closedir(directory);
    }
    // Sorting on the number puts video2 before video10, which a sort by text would reverse. This
    // order decides which camera is the default.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    for (auto &node : nodes) paths.push_back(std::move(node.second));
    return paths;
}

}  // namespace

// ---- Device state and objects

void NoxCaptureDeviceState::wakeCaptureThreads() {
    const uint64_t one = 1;
    for (int descriptor : wakeDescriptors)
        if (write(descriptor, &one, sizeof one) < 0) {
            // The counter is already non-zero: the thread will wake anyway.
        }
}

// One counter serves device observers and connected observers, so a token is not shared between
// the two kinds. It starts at 1, which leaves 0 free to mean "no token" for a caller.
uint64_t NoxCapture_makeToken() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

NoxCaptureDevice::NoxCaptureDevice(Description description)
    : description_(std::move(description)), state_(std::make_unique<NoxCaptureDeviceState>()) {}

NoxCaptureDevice::~NoxCaptureDevice() = default;

// Read without the mutex. The device may go right after a true answer, so later steps must still
// cope with failure.
bool NoxCaptureDevice::isConnected() const {
    return state_->connected.load();
}

bool NoxCaptureDevice::setActiveFormat(const NoxCaptureFormat &format, NoxCaptureTime frameDuration,
                                       std::string *error) {
    if (!isConnected()) {
        if (error) *error = "the device has been disconnected";
        return false;
    }
    auto match = std::find_if(description_.formats.begin(), description_.formats.end(),
                              [&](const NoxCaptureFormat &offered) { return offered.isSameMode(format); });
    if (match == description_.formats.end()) {
        if (error)
            *error = "the device doesn't offer " + NoxCapturePixelFormat_getName(format.pixelFormat) + " " +
                     std::to_string(format.width) + "x" + std::to_string(format.height);
        return false;
    }
    nox::Lock lock(state_->mutex);
    // Stores the device's own entry, not the caller's copy, whose frame-rate ranges may be missing
    // or different: only pixel format and size were compared.
    state_->activeFormat = *match;
    state_->activeFrameDuration =
        frameDuration.isValid() && frameDuration.value > 0 ? frameDuration : fastestDuration(*match);
    // Format, duration and generation change under one lock, so a thread that holds the mutex and
    // sees a new generation also sees the settings that belong to it.
    ++state_->configurationGeneration;
    state_->wakeCaptureThreads();
    return true;
}

NoxCaptureFormat NoxCaptureDevice::activeFormat() const {
    nox::Lock lock(state_->mutex);
    return state_->activeFormat;
}

// Locks separately from activeFormat(), so a setActiveFormat between the two calls can pair an old
// format with a new duration. Code that needs a matching pair must read both fields under one
// lock.
NoxCaptureTime NoxCaptureDevice::activeFrameDuration() const {
    nox::Lock lock(state_->mutex);
    return state_->activeFrameDuration;
}

// An observer added after the disconnect task has copied its tokens is not called. A caller that
// may be late should check isConnected() after registering.
uint64_t NoxCaptureDevice::addConnectedObserver(ConnectedObserver observer) {
    const uint64_t token = NoxCapture_makeToken();
    nox::Lock lock(state_->mutex);
    state_->connectedObservers.emplace(token, std::move(observer));
    return token;
}

void NoxCaptureDevice::removeConnectedObserver(uint64_t token) {
    {
        nox::Lock lock(state_->mutex);
        state_->connectedObservers.erase(token);
    }
    waitForNotificationsInProgress();
}

// shared_from_this needs the device to be owned by a shared_ptr, as it is when made with
// make_shared in this file.
std::unique_ptr<NoxCaptureSource> NoxCaptureDevice::openSource(std::string *error) {
    if (!isConnected()) {
        if (error) *error = "the device has been disconnected";
        return nullptr;
    }
    if (isVirtual()) return NoxCaptureVirtual_openSource(shared_from_this());
    return NoxCaptureV4l2_openSource(description_.path, error);
}

// ---- Registry

NoxDispatchQueue NoxCapture_getNotificationQueue() {
    return registry().notifications;
}

// The single step from connected to disconnected. The exchange lets one caller win, and the others
// get false, so a capture thread and a scan that notice the same loss do not both report it. The
// winner must follow with postChange; since the connected observers are queued here first, the
// serial queue runs them before the device observers.
bool NoxCapture_markDisconnected(const NoxCaptureDeviceRef &device) {
    NoxCaptureDeviceState &state = device->state();
    if (!state.connected.exchange(false)) return false;
    {
        nox::Lock lock(state.mutex);
        state.wakeCaptureThreads();
    }
    NoxDispatch_async(registry().notifications, [device] {
        NoxCaptureDeviceState &state = device->state();
        std::vector<uint64_t> tokens;
        {
            nox::Lock lock(state.mutex);
            for (const auto &entry : state.connectedObservers) tokens.push_back(entry.first);
        }
        for (uint64_t token : tokens) {
            NoxCaptureDevice::ConnectedObserver observer;
            {
                nox::Lock lock(state.mutex);
                auto found = state.connectedObservers.find(token);
                if (found == state.connectedObservers.end()) continue;
                observer = found->second;
            }
            observer(device);
        }
    });
    return true;
}

// Reports a loss without waiting for the next scan. When a scan or a removal was first, the early
// return leaves the log line and the notification to happen once.
void NoxCapture_deviceWasLost(const NoxCaptureDeviceRef &device) {
    Registry &reg = registry();
    if (!NoxCapture_markDisconnected(device)) return;
    NOX_LOG(NoxLogWarning, "%s (%s) has gone.", device->localizedName().c_str(), device->path().c_str());
    {
        nox::Lock lock(reg.mutex);
        std::erase(reg.cameras, device);
    }
    postChange(NoxCaptureDeviceChange::Disconnected, device);
}

// Compares the nodes in /dev with the camera list and reports the differences. The first scan
// starts from an empty list, so cameras already plugged in are reported as connected. Virtual
// devices take no part.
void NoxCapture_rescanDevices() {
    Registry &reg = registry();
    // Held to the end, so two scans cannot both add the same new node and their notifications are
    // queued in scan order. Probing happens under this lock but not under `mutex`, which leaves
    // the lists usable by other threads meanwhile.
    nox::Lock scan(reg.scanMutex);
    std::vector<NoxCaptureDeviceRef> previous;
    {
        nox::Lock lock(reg.mutex);
        previous = reg.cameras;
    }
    std::vector<NoxCaptureDeviceRef> current, added;
    for (const std::string &path : videoNodes()) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
        // A path alone does not identify a camera, since node names are reused. If /dev/video0 is
        // unplugged and comes back between two scans with another inode, the old object fails this
        // test and ends up in `removed`, while the node is probed as a new device.
        auto known = std::find_if(previous.begin(), previous.end(), [&](const NoxCaptureDeviceRef &device) {
            return device->path() == path && device->state().deviceNumber == info.st_rdev &&
                   device->state().inode == info.st_ino && device->isConnected();
        });
        if (known != previous.end()) {
            current.push_back(*known);
            continue;
        }
        NoxCaptureDevice::Description description;
        NoxCaptureFormat activeFormat;
        NoxCaptureTime activeDuration;
        // A node that fails the probe is not remembered, so the next scan tries it again.
        if (!NoxCaptureV4l2_probe(path, description, activeFormat, activeDuration)) continue;
        auto device = std::make_shared<NoxCaptureDevice>(std::move(description));
        device->state().deviceNumber = info.st_rdev;
        device->state().inode = info.st_ino;
        nox::Lock lock(device->state().mutex);  // not shared yet; see makeVirtualDevice
        device->state().activeFormat = activeFormat;
        device->state().activeFrameDuration =
            activeDuration.isValid() ? activeDuration : fastestDuration(activeFormat);
        current.push_back(device);
        added.push_back(device);
    }
    std::vector<NoxCaptureDeviceRef> removed;
    for (const NoxCaptureDeviceRef &device : previous)
        if (std::find(current.begin(), current.end(), device) == current.end()) removed.push_back(device);
    {
        nox::Lock lock(reg.mutex);
        // Keep devices that a capture thread reported lost out, even if their node still shows.
        std::erase_if(current, [](const NoxCaptureDeviceRef &device) { return !device->isConnected(); });
        reg.cameras = current;
    }
    // Departures are posted before arrivals, so a camera replaced on the same node is seen as
    // disconnected and then connected. A device already reported by NoxCapture_deviceWasLost makes
    // markDisconnected return false and is not reported twice.
    for (const NoxCaptureDeviceRef &device : removed)
        if (NoxCapture_markDisconnected(device)) postChange(NoxCaptureDeviceChange::Disconnected, device);
    for (const NoxCaptureDeviceRef &device : added) postChange(NoxCaptureDeviceChange::Connected, device);
}

// Scans on the calling thread, so the answer does not depend on the watcher having caught up. The
// lock is taken after the scan, which locks the same mutex itself. Lookups and the default device
// go through here and so cost a scan too.
std::vector<NoxCaptureDeviceRef> NoxCapture_getDevices() {
    Registry &reg = startedRegistry();
    NoxCapture_rescanDevices();
    nox::Lock lock(reg.mutex);
    std::vector<NoxCaptureDeviceRef> devices = reg.cameras;
    devices.insert(devices.end(), reg.virtuals.begin(), reg.virtuals.end());
    return devices;
}

NoxCaptureDeviceRef NoxCapture_getDeviceWithUniqueId(const std::string &uniqueId) {
    for (const NoxCaptureDeviceRef &device : NoxCapture_getDevices())
        if (device->uniqueId() == uniqueId) return device;
    return nullptr;
}

NoxCaptureDeviceRef NoxCapture_getDefaultDevice() {
    const std::vector<NoxCaptureDeviceRef> devices = NoxCapture_getDevices();
    for (const NoxCaptureDeviceRef &device : devices)
        if (!device->isVirtual()) return device;
    for (const NoxCaptureDeviceRef &device : devices)
        if (device->uniqueId() == NoxCaptureTestPattern_uniqueId) return device;
    return devices.empty() ? nullptr : devices.front();
}

// Asks the connected devices first, which gives both name and ID. Otherwise the ID is read from
// the text: "usb:046d:0825:..." has a colon at index 8, and characters 4 to 7, "046d", give 0x046d
// = 1133, with the name left empty. Digits that do not parse to the end, as in "04xd", leave
// `found` false.
NoxCaptureBusVendor NoxCapture_getBusVendorForUniqueId(const std::string &uniqueId) {
    NoxCaptureBusVendor vendor;
    for (const NoxCaptureDeviceRef &device : NoxCapture_getDevices())
        if (device->uniqueId() == uniqueId && device->description().usbVendorId != 0) {
            vendor.found = true;
            vendor.name = device->description().usbVendorName;
            vendor.usbVendorId = device->description().usbVendorId;
            return vendor;
        }
    // A USB camera's unique id starts with "usb:" and its vendor ID in four hexadecimal digits.
    if (uniqueId.size() >= 9 && uniqueId.compare(0, 4, "usb:") == 0 && uniqueId[8] == ':') {
        char *end = nullptr;
        const std::string digits = uniqueId.substr(4, 4);
        const unsigned long id = strtoul(digits.c_str(), &end, 16);
        if (end && *end == '\0') {
            vendor.found = true;
            vendor.usbVendorId = static_cast<uint32_t>(id);
        }
    }
    return vendor;
}

// Devices already in the list are not replayed to a new observer. Register first and list
// afterwards to miss none, and expect that a device may then turn up in both.
uint64_t NoxCapture_addDeviceObserver(NoxCaptureDeviceObserver observer) {
    Registry &reg = startedRegistry();
    const uint64_t token = NoxCapture_makeToken();
    nox::Lock lock(reg.mutex);
    reg.observers.emplace(token, std::move(observer));
    return token;
}

void NoxCapture_removeDeviceObserver(uint64_t token) {
    Registry &reg = registry();
    {
        nox::Lock lock(reg.mutex);
        reg.observers.erase(token);
    }
    waitForNotificationsInProgress();
}

// The check for a taken id and the insertion share one lock, so of two threads adding the same id
// one gets null. The device built beforehand is then simply dropped, as nothing has been announced
// yet.
NoxCaptureDeviceRef NoxCapture_addVirtualDevice(const NoxCaptureDevice::Description &description) {
    Registry &reg = startedRegistry();
    if (description.uniqueId.empty()) return nullptr;
    NoxCaptureDeviceRef device = makeVirtualDevice(description);
    {
        nox::Lock lock(reg.mutex);
        auto same = [&](const NoxCaptureDeviceRef &other) {
            return other->uniqueId() == description.uniqueId;
        };
        if (std::any_of(reg.cameras.begin(), reg.cameras.end(), same) ||
            std::any_of(reg.virtuals.begin(), reg.virtuals.end(), same))
            return nullptr;
        reg.virtuals.push_back(device);
    }
    postChange(NoxCaptureDeviceChange::Connected, device);
    return device;
}

bool NoxCapture_removeVirtualDevice(const std::string &uniqueId) {
    Registry &reg = registry();
    if (uniqueId == NoxCaptureTestPattern_uniqueId) return false;
    NoxCaptureDeviceRef device;
    {
        nox::Lock lock(reg.mutex);
        auto found =
            std::find_if(reg.virtuals.begin(), reg.virtuals.end(),
                         [&](const NoxCaptureDeviceRef &other) { return other->uniqueId() == uniqueId; });
        if (found == reg.virtuals.end()) return false;
        device = *found;
        // Erased under the lock that found it, so a second removal of the same id returns false.
        // The local reference keeps the device alive for the notifications, and the id can be used
        // again at once for a new object.
        reg.virtuals.erase(found);
    }
    if (NoxCapture_markDisconnected(device)) postChange(NoxCaptureDeviceChange::Disconnected, device);
    return true;
}
