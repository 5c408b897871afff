// The watcher thread: rescans the devices whenever udev reports a change in the video4linux subsystem,
// or a video node appears, disappears or changes its permissions in /dev. The second source covers
// machines without a udev daemon (containers), where the kernel still creates and removes the nodes;
// a change seen by both is harmless, since a rescan reports only what differs from the last one.
// The same thread applies the virtual-camera file (GLIMMERPANE_VIRTUAL_CAMERAS) when it changes.

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/log/NoxLog.h"

namespace {

void watch() {
    udev *context = udev_new();
    udev_monitor *monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    int udevDescriptor = -1;
    if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor) >= 0)
        udevDescriptor = udev_monitor_get_fd(monitor);
    else if (NoxIsDebugEnabled())
        NOX_LOG(NoxLogInfo, "udev monitor unavailable; watching /dev only.");

    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify >= 0 &&
        inotify_add_watch(notify, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) <
            0 &&
        NoxIsDebugEnabled())
        NOX_LOG(NoxLogInfo, "Couldn't watch /dev: %s", strerror(errno));

    // The virtual-camera file: its folder is watched, since the file itself is replaced or removed.
    int fileWatch = -1;
    std::string fileName;
    if (const char *path = NoxCaptureVirtualFile_getPath()) {
        const std::string full = path;
        const size_t slash = full.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : full.substr(0, slash);
        fileName = slash == std::string::npos ? full : full.substr(slash + 1);
        if (notify >= 0)
            fileWatch = inotify_add_watch(
                notify, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE);
        if (fileWatch < 0)
            NOX_LOG(NoxLogWarning, "Couldn't watch %s; its virtual cameras are read only once.",
                    folder.c_str());
        NoxCaptureVirtualFile_apply();
    }

    if (udevDescriptor < 0 && notify < 0) {
        NOX_LOG(NoxLogWarning,
                "Neither udev nor /dev can be watched; cameras plugged in "
                "later are found only when the device list is read again.");
        return;
    }

    for (;;) {
        pollfd descriptors[2] = {{udevDescriptor, POLLIN, 0}, {notify, POLLIN, 0}};
        if (poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            NOX_LOG(NoxLogError, "poll failed: %s", strerror(errno));
            return;
        }
        bool relevant = false, fileChanged = false;
        if (descriptors[0].revents & POLLIN) {
            while (udev_device *device = udev_monitor_receive_device(monitor)) {
                if (NoxIsDebugEnabled())
                    NOX_LOG(NoxLogInfo, "udev: %s %s",
                            udev_device_get_action(device) ? udev_device_get_action(device) : "?",
                            udev_device_get_devnode(device) ? udev_device_get_devnode(device) : "?");
                relevant = true;
                udev_device_unref(device);
            }
        }
        if (descriptors[1].revents & POLLIN) {
            alignas(inotify_event) char buffer[4096];
            ssize_t length;
            while ((length = read(notify, buffer, sizeof buffer)) > 0) {
                for (ssize_t offset = 0; offset < length;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                    if (event->len && event->wd == fileWatch && fileName == event->name)
                        fileChanged = true;
                    else if (event->len && strncmp(event->name, "video", 5) == 0)
                        relevant = true;
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
        if (fileChanged) NoxCaptureVirtualFile_apply();
        if (!relevant) continue;
        // Let a burst of events (node created, then its permissions set) settle before looking.
        poll(nullptr, 0, 100);
        NoxCapture_rescanDevices();
    }
}

}  // namespace

void NoxCaptureWatcher_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Runs for the life of the process.
        std::thread(watch).detach();
    });
}
