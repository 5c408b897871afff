// Device listing, the test pattern, virtual devices and the hot-plug notifications they give.

#include <gtest/gtest.h>

#include <vector>

#include "platform/capture/NoxCaptureInternal.hh"
#include "tests/capture/NoxCaptureTestSupport.hh"

namespace {

using namespace std::chrono_literals;

// Exercises the device list behind the NoxCapture functions: looking devices up, adding and
// removing virtual ones, choosing formats, and reading ids and pixel formats. That list outlives a
// single test, so the tests use ids of their own and take away the virtual devices they add.
// Observers write into Watched values, and the tests wait on these with a time limit. Checks on
// listed devices hold with or without real cameras attached.
TEST(NoxCaptureDevices, TheTestPatternIsAlwaysListedWithItsFormats) {
    const std::vector<NoxCaptureDeviceRef> devices = NoxCapture_getDevices();
    NoxCaptureDeviceRef pattern = NoxCapture_getDeviceWithUniqueId(NoxCaptureTestPattern_uniqueId);
    ASSERT_NE(pattern, nullptr);
    EXPECT_NE(std::find(devices.begin(), devices.end(), pattern), devices.end());
    EXPECT_EQ(pattern->localizedName(), "Glimmerpane Test Pattern");
    EXPECT_TRUE(pattern->isVirtual());
    EXPECT_TRUE(pattern->isConnected());

    // Listing again gives the same object.
    EXPECT_EQ(NoxCapture_getDeviceWithUniqueId(NoxCaptureTestPattern_uniqueId), pattern);

    std::vector<std::pair<int, int>> sizes;
    double fastest = 0;
    for (const NoxCaptureFormat &format : pattern->formats()) {
        // Sizes are gathered in listing order, and the comparison after the loop fixes that order
        // as well as the sizes.
        sizes.emplace_back(format.width, format.height);
        EXPECT_EQ(format.pixelFormat, NoxCapturePixelFormat_BGRA32);
        ASSERT_FALSE(format.frameRateRanges.empty());
        for (const NoxCaptureFrameRateRange &range : format.frameRateRanges) {
            EXPECT_LE(range.minFrameRate, range.maxFrameRate);
            EXPECT_LE(range.maxFrameRate, 60);
            // The shortest frame belongs to the highest rate: 60 frames a second gives 1/60 s,
            // about 0.0167.
            EXPECT_NEAR(range.minFrameDuration.seconds(), 1.0 / range.maxFrameRate, 1e-9);
            fastest = std::max(fastest, range.maxFrameRate);
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{640, 480}, {1280, 720}, {1920, 1080}}));
    EXPECT_EQ(fastest, 60);

    // Without cameras the test pattern is the default device.
    const bool anyCamera = std::any_of(devices.begin(), devices.end(), [](const NoxCaptureDeviceRef &device) {
        return !device->isVirtual();
    });
    // Written as an equality so that it holds on any machine: the pattern is the default exactly
    // when no device but virtual ones is listed.
    EXPECT_EQ(NoxCapture_getDefaultDevice() == pattern, !anyCamera);
    // The pattern is virtual but built in, so asking to remove it is refused.
    EXPECT_FALSE(NoxCapture_removeVirtualDevice(NoxCaptureTestPattern_uniqueId));
}

TEST(NoxCaptureDevices, CamerasHaveUniqueIdsNamesAndFormats) {
    std::vector<std::string> ids;
    for (const NoxCaptureDeviceRef &device : NoxCapture_getDevices()) {
        EXPECT_FALSE(device->uniqueId().empty());
        EXPECT_FALSE(device->localizedName().empty());
        EXPECT_FALSE(device->manufacturer().empty());
        // ids holds the devices seen so far, so a count above 0 means that two devices share an
        // id.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), device->uniqueId()), 0) << device->uniqueId();
        ids.push_back(device->uniqueId());
        for (const NoxCaptureFormat &format : device->formats()) {
            EXPECT_TRUE(NoxCapturePixelFormat_isSupported(format.pixelFormat));
            EXPECT_GT(format.width, 0);
            EXPECT_GT(format.height, 0);
            EXPECT_GT(format.pixelAspectHorizontal, 0);
            EXPECT_GT(format.pixelAspectVertical, 0);
        }
    }
}

TEST(NoxCaptureDevices, VirtualDevicesComeAndGoWithNotifications) {
    struct Seen {
        std::vector<std::pair<NoxCaptureDeviceChange, std::string>> changes;
        int connectedObserverCalls = 0;
    };
    Watched<Seen> seen;
    const uint64_t token =
        NoxCapture_addDeviceObserver([&](NoxCaptureDeviceChange change, const NoxCaptureDeviceRef &d) {
            // A search from position 0 that must match at 0 tests for a prefix. It keeps out real
            // devices that may be plugged in or pulled out during the test.
            if (d->uniqueId().rfind("test-hotplug", 0) == 0)
                seen.update([&](Seen &s) { s.changes.emplace_back(change, d->uniqueId()); });
        });

    NoxCaptureDeviceRef device =
        NoxCapture_addVirtualDevice(test_support::describeVirtualCamera("test-hotplug", {{320, 240}}));
    ASSERT_NE(device, nullptr);
    // An id in use is refused with null and the first device stays. The test pattern's id counts
    // as taken too.
    EXPECT_EQ(NoxCapture_addVirtualDevice(test_support::describeVirtualCamera("test-hotplug", {{320, 240}})),
              nullptr);
    EXPECT_EQ(NoxCapture_addVirtualDevice(
                  test_support::describeVirtualCamera(NoxCaptureTestPattern_uniqueId, {{320, 240}})),
              nullptr);
    EXPECT_EQ(NoxCapture_getDeviceWithUniqueId("test-hotplug"), device);
    EXPECT_EQ(device->manufacturer(), "Unknown");
    EXPECT_TRUE(device->path().empty());

    // Observers on the device itself are called after its state has changed, so isConnected is
    // already false inside the callback.
    device->addConnectedObserver([&](const NoxCaptureDeviceRef &gone) {
        EXPECT_FALSE(gone->isConnected());
        seen.update([](Seen &s) { ++s.connectedObserverCalls; });
    });
    ASSERT_TRUE(NoxCapture_removeVirtualDevice("test-hotplug"));
    EXPECT_FALSE(NoxCapture_removeVirtualDevice("test-hotplug"));
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(NoxCapture_getDeviceWithUniqueId("test-hotplug"), nullptr);

    // Notifications may arrive after the call that caused them has returned, hence the wait.
    // Exactly two changes are expected, one arrival and one removal: the refused additions must
    // not be announced.
    ASSERT_TRUE(seen.waitFor(
        [](const Seen &s) { return s.changes.size() == 2 && s.connectedObserverCalls == 1; }, 5s));
    const Seen result = seen.get();
    EXPECT_EQ(result.changes[0].first, NoxCaptureDeviceChange::Connected);
    EXPECT_EQ(result.changes[1].first, NoxCaptureDeviceChange::Disconnected);

    // The same unique id can come back, as a new device object.
    NoxCaptureDeviceRef again =
        NoxCapture_addVirtualDevice(test_support::describeVirtualCamera("test-hotplug", {{320, 240}}));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, device);
    EXPECT_TRUE(again->isConnected());
    ASSERT_TRUE(seen.waitFor([](const Seen &s) { return s.changes.size() == 3; }, 5s));

    // After removal an observer is not called again, while others still are.
    NoxCapture_removeDeviceObserver(token);
    Watched<int> other;
    const uint64_t otherToken =
        NoxCapture_addDeviceObserver([&](NoxCaptureDeviceChange change, const NoxCaptureDeviceRef &d) {
            if (d->uniqueId() == "test-hotplug" && change == NoxCaptureDeviceChange::Disconnected)
                other.update([](int &count) { ++count; });
        });
    NoxCapture_removeVirtualDevice("test-hotplug");
    // The second observer proves that the removal was announced. Without this wait, a count still
    // at 3 could just mean that the notification had not arrived yet.
    ASSERT_TRUE(other.waitFor([](int count) { return count == 1; }, 5s));
    EXPECT_EQ(seen.get().changes.size(), 3u);
    NoxCapture_removeDeviceObserver(otherToken);
}

TEST(NoxCaptureDevices, ActiveFormatMustBeOneTheDeviceOffers) {
    NoxCaptureDeviceRef device = NoxCapture_addVirtualDevice(
        test_support::describeVirtualCamera("test-formats", {{320, 240}, {640, 360}}, 25));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->activeFormat().width, 320);  // the first until one is chosen
    // The virtual camera was described with 25 frames a second, so a frame lasts 1/25 s.
    EXPECT_EQ(device->activeFrameDuration(), (NoxCaptureTime{1, 25}));

    NoxCaptureFormat wanted = device->formats()[1];
    std::string error;
    EXPECT_TRUE(device->setActiveFormat(wanted, {1, 10}, &error)) << error;
    EXPECT_EQ(device->activeFormat().width, 640);
    EXPECT_EQ(device->activeFrameDuration(), (NoxCaptureTime{1, 10}));

    // No offered format is 1000 wide. The refusal must give a reason and leave the earlier choice
    // of 640 in place.
    wanted.width = 1000;
    EXPECT_FALSE(device->setActiveFormat(wanted, {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(device->activeFormat().width, 640);

    NoxCapture_removeVirtualDevice("test-formats");
    // The format is one of the device's own, so it is refused because the device is gone.
    EXPECT_FALSE(device->setActiveFormat(device->formats()[0], {}, &error));
}

TEST(NoxCaptureDevices, BusVendorComesFromUsbUniqueIds) {
    // The vendor is the first field after "usb:", read as hexadecimal: "046d" becomes 0x046D. Ids
    // with another prefix give found as false.
    const NoxCaptureBusVendor usb = NoxCapture_getBusVendorForUniqueId("usb:046d:0825:port-1-1:1.0:0");
    EXPECT_TRUE(usb.found);
    EXPECT_EQ(usb.usbVendorId, 0x046Du);
    EXPECT_FALSE(NoxCapture_getBusVendorForUniqueId(NoxCaptureTestPattern_uniqueId).found);
    EXPECT_FALSE(NoxCapture_getBusVendorForUniqueId("v4l2:platform:vivid-000:0").found);
}

TEST(NoxCaptureDevices, NodesThatAreNotCamerasAreSkipped) {
    NoxCaptureDevice::Description description;
    NoxCaptureFormat format;
    NoxCaptureTime duration;
    // /dev/null can be opened but is no video node, while the path below does not exist, so the
    // two calls fail at different steps.
    EXPECT_FALSE(NoxCaptureV4l2_probe("/dev/null", description, format, duration));  // not a V4L2 node
    EXPECT_FALSE(NoxCaptureV4l2_probe("/dev/video-that-is-not-there", description, format, duration));
    std::string error;
    // Opening, unlike probing, also has to say why it failed.
    EXPECT_EQ(NoxCaptureV4l2_openSource("/dev/video-that-is-not-there", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(NoxCaptureDevices, PixelFormatNames) {
    EXPECT_EQ(NoxCapturePixelFormat_getName(NoxCapturePixelFormat_YUYV), "YUYV");
    // The name is the four-character code, "MJPG", and not the spelling of the constant.
    EXPECT_EQ(NoxCapturePixelFormat_getName(NoxCapturePixelFormat_MJPEG), "MJPG");
    EXPECT_EQ(NoxCapturePixelFormat_getName(NoxCapturePixelFormat_YU12), "YU12");
    // A well-formed code is not enough: the format must be one that the capture code can handle.
    EXPECT_FALSE(NoxCapturePixelFormat_isSupported(NoxCaptureFourCC('H', '2', '6', '4')));
}

}  // namespace
