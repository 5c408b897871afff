// Devices: the readable-name rule, vendor names from unique ids, the device list with virtual devices,
// the callbacks told about device changes, and the trigger set behind them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "node/nox.video/NoxTriggerSet.hh"
#include "platform/capture/NoxCaptureInternal.hh"
#include "tests/video/VideoTestSupport.hh"

namespace {

using namespace test_support::video;

TEST(NoxVideoCaptureNames, PrefixRules) {
    struct Case {
        const char *localizedName, *modelId, *manufacturer, *vendor, *expected;
    } cases[] = {
        // Nothing to add.
        {"Integrated Camera", "", "Unknown", "", "Integrated Camera"},
        // A model the manufacturer doesn't name goes first...
        {"Webcam", "C270", "Unknown", "", "C270 Webcam"},
        // ...but not when the manufacturer's text already contains it.
        {"Webcam", "C270", "Logitech C270 Division", "", "Logitech C270 Division Webcam"},
        // The model is cut before " Camera VendorID_" before it is compared and added.
        {"USB Video", "UVC Camera VendorID_1133 ProductID_2085", "Unknown", "", "UVC USB Video"},
        {"USB Video", "UVC Camera VendorID_1133", "UVC Makers", "", "UVC Makers USB Video"},
        // The whole model is cut away when the marker starts it.
        {"USB Video", " Camera VendorID_1", "Unknown", "", "USB Video"},
        // "Unknown" adds nothing; a manufacturer equal to the vendor is added once, outermost.
        {"Webcam", "", "Logitech Inc.", "Logitech Inc.", "Logitech Inc. Webcam"},
        {"Webcam", "C920", "Logitech Inc.", "Logitech Inc.", "Logitech Inc. C920 Webcam"},
        // All three, independently: vendor, manufacturer, model, name from the left.
        {"Webcam", "C920", "Acme", "Logitech Inc.", "Logitech Inc. Acme C920 Webcam"},
        {"Webcam", "", "Unknown", "Logitech Inc.", "Logitech Inc. Webcam"},
        // Comparisons are exact: a manufacturer differing from the vendor in case is added.
        {"Cam", "", "logitech inc.", "Logitech Inc.", "Logitech Inc. logitech inc. Cam"},
        {"Cam", "", "unknown", "", "unknown Cam"},
        // An empty manufacturer adds no lone space.
        {"Cam", "", "", "Vendor", "Vendor Cam"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoxVideoCapture_buildDeviceName(c.localizedName, c.modelId, c.manufacturer, c.vendor),
                  c.expected)
            << c.localizedName << " / " << c.modelId << " / " << c.manufacturer << " / " << c.vendor;
}

TEST(NoxVideoCaptureNames, VendorFromUniqueId) {
    // A USB camera's unique id carries its vendor ID; without a manufacturer text from the bus, the
    // registered company name is used.
    EXPECT_EQ(NoxVideoCapture_getVendorNameForUniqueId("usb:046d:0825:1A2B3C4D:1.0:0"), "Logitech Inc.");
    EXPECT_EQ(NoxVideoCapture_getVendorNameForUniqueId("usb:fffe:0001:X:1.0:0"), "unknown (fffe)");
    EXPECT_EQ(NoxVideoCapture_getVendorNameForUniqueId("v4l2:platform:vivid-000:0"), "");
    EXPECT_EQ(NoxVideoCapture_getVendorNameForUniqueId(NoxCaptureTestPattern_uniqueId), "");
    EXPECT_EQ(NoxVideoCapture_getVendorNameForUniqueId(""), "");
}

/// The listed device with this id, or null texts.
NoxVideoInputDevice findListed(NoxList_NoxVideoInputDevice list, const std::string &id) {
    NoxVideoInputDevice found{};
    NoxListForeach_NoxVideoInputDevice(list, [&](NoxVideoInputDevice device) {
        if (id == device.id) found = device;
        return !found.id;
    });
    return found;
}

TEST(NoxVideoCaptureDevices, ListsVirtualDevicesWithReadableNames) {
    NoxCaptureDevice::Description usb =
        test_support::describeVirtualCamera("usb:046d:0825:TEST:1.0:0", {{640, 480}}, 60);
    usb.localizedName = "Webcam C270";
    usb.modelId = "C270 Camera VendorID_1133";
    usb.manufacturer = "Logitech Inc.";
    test_support::VirtualCamera camera(usb);
    NoxCaptureDevice::Description plain =
        test_support::describeVirtualCamera("video-test-plain", {{320, 240}}, 60);
    plain.localizedName = "Plain";
    test_support::VirtualCamera other(plain);
    ASSERT_TRUE(camera.device && other.device);

    NoxList_NoxVideoInputDevice list = NoxVideoCapture_getInputDevices();
    NoxList_NoxVideoInputDevice_retain(list);
    // Every device of the capture layer, in its order.
    const std::vector<NoxCaptureDeviceRef> devices = NoxCapture_getDevices();
    ASSERT_EQ(NoxListGetCount_NoxVideoInputDevice(list), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        NoxVideoInputDevice listed = NoxListGetValue_NoxVideoInputDevice(list, i + 1);
        EXPECT_EQ(listed.matchType, NoxVideoInputDevice_MatchIdThenName);
        EXPECT_EQ(std::string(listed.id), devices[i]->uniqueId());
    }
    EXPECT_STREQ(findListed(list, NoxCaptureTestPattern_uniqueId).name, NoxCaptureTestPattern_name);
    // The model, cut before the vendor marker, is not in the manufacturer's text; the manufacturer equals
    // the vendor, which the unique id names.
    EXPECT_STREQ(findListed(list, "usb:046d:0825:TEST:1.0:0").name, "Logitech Inc. C270 Webcam C270");
    EXPECT_STREQ(findListed(list, "video-test-plain").name, "Plain");
    NoxList_NoxVideoInputDevice_release(list);
}

// ---- Change callbacks

struct CallbackLog {
    std::mutex mutex;
    std::vector<std::vector<std::string>> lists;  // the ids of each list a callback was given
    void add(NoxList_NoxVideoInputDevice devices) {
        std::vector<std::string> ids;
        NoxListForeach_NoxVideoInputDevice(devices, [&](NoxVideoInputDevice device) {
            ids.emplace_back(device.id);
            return true;
        });
        std::lock_guard lock(mutex);
        lists.push_back(std::move(ids));
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return lists.size();
    }
    bool lastHas(const std::string &id) {
        std::lock_guard lock(mutex);
        return !lists.empty() &&
               std::find(lists.back().begin(), lists.back().end(), id) != lists.back().end();
    }
};
CallbackLog devicesLog;
void recordDevices(NoxList_NoxVideoInputDevice devices) {
    devicesLog.add(devices);
}

/// Waits until the capture layer has told its observers of every change so far.
void drainNotifications() {
    NoxDispatch_sync(NoxCapture_getNotificationQueue(), [] {});
}

TEST(NoxVideoCaptureDevices, CallbacksHearOfChanges) {
    drainNotifications();
    // Twice at registration, once per change after.
    NoxVideoCapture_addOnDevicesChangedCallback(recordDevices);
    NoxVideoCapture_addOnDevicesChangedCallback(recordDevices);
    EXPECT_EQ(devicesLog.count(), 2u);
    EXPECT_TRUE(devicesLog.lastHas(NoxCaptureTestPattern_uniqueId));

    {
        test_support::VirtualCamera added(
            test_support::describeVirtualCamera("video-test-hotplug", {{320, 240}}, 60));
        ASSERT_TRUE(added.device);
        EXPECT_TRUE(test_support::pollUntil([] { return devicesLog.count() >= 3; }));
        EXPECT_TRUE(devicesLog.lastHas("video-test-hotplug"));
    }
    EXPECT_TRUE(test_support::pollUntil([] { return devicesLog.count() >= 4; }));
    EXPECT_FALSE(devicesLog.lastHas("video-test-hotplug"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(devicesLog.count(), 4u);

    NoxVideoCapture_removeOnDevicesChangedCallback(recordDevices);
    {
        test_support::VirtualCamera ignored(
            test_support::describeVirtualCamera("video-test-unheard", {{320, 240}}, 60));
    }
    drainNotifications();
    EXPECT_EQ(devicesLog.count(), 4u);
}

// ---- Trigger sets

std::vector<std::string> fired;
void firstTrigger(int value) {
    fired.push_back("first " + std::to_string(value));
}
void secondTrigger(int value) {
    fired.push_back("second " + std::to_string(value));
}
void contextTrigger(int value, const char *context) {
    fired.push_back(std::string(context) + " " + std::to_string(value));
}

TEST(NoxTriggerSet, AddsOnceFiresAllRemovesByFunction) {
    fired.clear();
    NoxTriggerSet<int, const char *> set;
    set.addTrigger(firstTrigger);
    set.addTrigger(firstTrigger);
    set.addTrigger(secondTrigger);
    set.addTrigger(contextTrigger, "context");
    EXPECT_EQ(set.size(), 3u);
    set.fire(7);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired.back(), "context 7");
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "first 7"), 1);

    // Removing a function also removes its entries registered with a context.
    set.removeTrigger(reinterpret_cast<NoxTriggerSet<int, const char *>::Trigger>(
        reinterpret_cast<void *>(contextTrigger)));
    set.removeTrigger(firstTrigger);
    fired.clear();
    set.fire(8);
    EXPECT_EQ(fired, std::vector<std::string>{"second 8"});
}

TEST(NoxTriggerSet, FiresOnItsQueueOneAtATime) {
    static std::atomic<int> active{0};
    static std::atomic<bool> overlapped{false};
    static std::atomic<int> calls{0};
    struct Slow {
        static void trigger(int) {
            if (active.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(1ms);
            ++calls;
            active.fetch_sub(1);
        }
    };
    NoxTriggerSet<int, void *> set;
    set.addTrigger(Slow::trigger);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) set.fire(i);
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(calls.load(), 40);
    EXPECT_FALSE(overlapped.load());
}

}  // namespace
