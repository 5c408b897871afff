#pragma once

// Virtual cameras for tests: a device description with the sizes and frame rates a test needs, and a
// camera added for the length of a test. A virtual camera delivers the animated test pattern (BGRA) at
// its active format's size and rate, with no hardware.
//
//     test_support::VirtualCamera camera(test_support::describeVirtualCamera("video-test-size", {{64, 48},
//     {32, 24}}, 60));
//     ... NoxCapture_getDeviceWithUniqueId("video-test-size") ...
//
// Header only: a test that uses it links NoxCapture (the library under test). Thread-safety: the
// functions may be called from any thread; a VirtualCamera belongs to one test.

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/capture/NoxCapture.hh"

namespace test_support {

/// A virtual camera named "Virtual <uniqueId>" with one format per size, each with frame rates from 1 up
/// to `fastestRate`.
inline NoxCaptureDevice::Description describeVirtualCamera(const std::string &uniqueId,
                                                           std::initializer_list<std::pair<int, int>> sizes,
                                                           int fastestRate = 30) {
    NoxCaptureDevice::Description description;
    description.uniqueId = uniqueId;
    description.localizedName = "Virtual " + uniqueId;
    for (const auto &[width, height] : sizes)
        description.formats.push_back(NoxCapture_makeVirtualFormat(width, height, fastestRate));
    return description;
}

/// Adds a virtual camera when made and removes it (as if unplugged) when it goes.
struct VirtualCamera {
    /// The added device, or null when the unique id was empty or taken.
    NoxCaptureDeviceRef device;

    explicit VirtualCamera(const NoxCaptureDevice::Description &description)
        : device(NoxCapture_addVirtualDevice(description)) {}
    ~VirtualCamera() {
        if (device) NoxCapture_removeVirtualDevice(device->uniqueId());
    }
    VirtualCamera(const VirtualCamera &) = delete;
    VirtualCamera &operator=(const VirtualCamera &) = delete;
};

}  // namespace test_support
