// Choosing a capture format: nearest size by squared distance (single precision, earlier wins ties), the
// fastest range of the chosen format, and with no size the fastest rate at the largest size offering
// it; then activating the choice on a device at a fixed rate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/video/VideoTestSupport.hh"

namespace {

using namespace test_support::video;
using test_support::runOffMainThread;

/// A format of the size with ranges up to the given maximum rates.
NoxCaptureFormat format(int width, int height, std::initializer_list<double> maxRates) {
    // Builds the smallest format the tests need: a size and its rate ranges. An empty rate list
    // gives a format with no ranges, which the table uses for the cases expecting a range of -1.
    NoxCaptureFormat result;
    result.width = width;
    result.height = height;
    // Ranges keep the order of the arguments, so a range index expected in a test counts along
    // this list. The shortest frame duration is stored as 1000 over the rate times 1000, cut to a
    // whole number: 50 gives 1000/50000, and 59.999999 gives 1000/59999.
    for (double rate : maxRates)
        result.frameRateRanges.push_back({1, rate, {1000, static_cast<int32_t>(rate * 1000)}, {1, 1}});
    return result;
}

// Expected values are indexes, with -1 for none; a format can be chosen while its range stays -1.
// For 1200x700, 1280x720 is 80² + 20² = 6800 away and 640x480 is 560² + 220² = 362000, so index 1
// wins. For 960x600 both are 320² + 120² = 116800 away, so list order decides, and the row is
// repeated with the formats swapped. With 0x0, a candidate at the same rate replaces the current
// one only if both its sides are larger: 1280x1080 and 1920x720 each match 1280x720 on one side
// and lose.
TEST(NoxVideoCaptureFormatChoice, Table) {
    struct Case {
        const char *what;
        std::vector<NoxCaptureFormat> formats;
        int32_t width, height;
        int expectedFormat, expectedRange;
    } cases[] = {
        {"no formats", {}, 0, 0, -1, -1},
        {"no formats, a size", {}, 640, 480, -1, -1},
        {"0x0: fastest rate, then the largest size at that rate",
         {format(640, 480, {30}), format(320, 240, {60}), format(1280, 720, {60}), format(1920, 1080, {30})},
         0,
         0,
         2,
         0},
        {"0x0: larger means wider and taller, not just wider",
         {format(320, 240, {60}), format(1280, 720, {60}), format(1280, 1080, {60}), format(1920, 720, {60})},
         0,
         0,
         1,
         0},
        {"0x0: the first of equal candidates",
         {format(640, 480, {30, 30}), format(640, 480, {30})},
         0,
         0,
         0,
         0},
        {"0x0: rates within the real tolerance count as equal",
         {format(640, 480, {60}), format(1280, 720, {59.999999})},
         0,
         0,
         1,
         0},
        {"0x0: a clearly slower rate doesn't",
         {format(640, 480, {60}), format(1280, 720, {59.9})},
         0,
         0,
         0,
         0},
        {"0x0: the best pair may sit in a later range of a format",
         {format(640, 480, {15, 30}), format(1280, 720, {15, 30})},
         0,
         0,
         1,
         1},
        {"0x0: formats without ranges give nothing",
         {format(640, 480, {}), format(1280, 720, {})},
         0,
         0,
         -1,
         -1},
        {"an exact size", {format(640, 480, {30}), format(1280, 720, {30})}, 1280, 720, 1, 0},
        {"the nearer of two", {format(640, 480, {30}), format(1280, 720, {30})}, 1200, 700, 1, 0},
        {"a tie goes to the earlier", {format(640, 480, {30}), format(1280, 720, {30})}, 960, 600, 0, 0},
        {"a tie goes to the earlier, either order",
         {format(1280, 720, {30}), format(640, 480, {30})},
         960,
         600,
         0,
         0},
        {"only a width", {format(640, 480, {30}), format(1280, 720, {30})}, 1300, 0, 1, 0},
        {"the fastest range of the nearest format, the first of equals",
         {format(640, 480, {60}), format(1280, 720, {30, 60, 60, 15})},
         1280,
         720,
         1,
         1},
        {"the nearest format without ranges",
         {format(640, 480, {}), format(1280, 720, {30})},
         600,
         400,
         0,
         -1},
        // 4096² + 1 and 4096² differ in double but round to the same float: the earlier wins.
        {"distances compared in single precision",
         {format(4097, 2, {30}), format(4097, 1, {30})},
         1,
         1,
         0,
         0},
        {"distances that differ in single precision",
         {format(4000, 2, {30}), format(4097, 1, {30})},
         1,
         1,
         0,
         0},
        {"negative sizes are just far away", {format(640, 480, {30}), format(1280, 720, {30})}, -1, -1, 0, 0},
    };
    for (const Case &c : cases) {
        const NoxVideoCaptureFormatChoice choice = NoxVideoCapture_chooseFormat(c.formats, c.width, c.height);
        // The range index only has meaning within the chosen format, so both are checked. EXPECT
        // lets the remaining rows run after a mismatch, and the row's text tells which one failed.
        EXPECT_EQ(choice.format, c.expectedFormat) << c.what;
        EXPECT_EQ(choice.range, c.expectedRange) << c.what;
    }
}

// The width is scaled by horizontal over vertical and cut down, not rounded: 720 at 4:3 gives 960,
// and 720 at 10:11 is 654.5, giving 654. Zero is the answer when there is nothing to widen, as
// with 1:1, and when the width or either aspect term is unusable.
TEST(NoxVideoCaptureFormatChoice, DisplayWidthFromPixelAspect) {
    struct Case {
        int32_t width, horizontal, vertical;
        unsigned expected;
    } cases[] = {
        {720, 4, 3, 960}, {720, 1, 1, 0},  {720, 10, 11, 654}, {720, 0, 3, 0},
        {720, 4, 0, 0},   {720, -4, 3, 0}, {0, 4, 3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoxVideoCapture_getDisplayWidth(c.width, c.horizontal, c.vertical), c.expected)
            << c.width << " " << c.horizontal << ":" << c.vertical;
}

TEST(NoxVideoCaptureFormatChoice, ActivatesTheChoiceAtAFixedRate) {
    runOffMainThread([] {
        NoxCaptureDevice::Description description =
            test_support::describeVirtualCamera("video-test-formats", {{640, 480}}, 60);
        // Two rates, so that the wanted range is the second one and taking the first would show up
        // as a wrong duration.
        description.formats.push_back(format(1280, 720, {25, 50}));
        // The helper stored 1000/50000 here; the range is given as 1/50, the same pair the
        // activation check below names.
        description.formats.back().frameRateRanges[1].minFrameDuration = {1, 50};
        description.formats.push_back(format(320, 240, {50}));
        test_support::VirtualCamera device(description);
        ASSERT_TRUE(device.device);

        NoxVideoCapture capture = NoxVideoCapture_make(deviceWithId("video-test-formats"), nullptr);
        ASSERT_NE(capture, nullptr);
        NoxRetain(capture);
        // Made without a size: the fastest rate (60, the first format) at the largest size offering it.
        EXPECT_EQ(device.device->activeFormat().width, 640);
        // The larger 1280x720 format stops at 50, so rate is weighed before size here.
        EXPECT_EQ(device.device->activeFrameDuration(), (NoxCaptureTime{1, 60}));

        NoxVideoCapture_setSize(capture, 1200, 700);
        EXPECT_EQ(device.device->activeFormat().width, 1280);
        // Both durations are the fastest range's shortest: the device runs at that range's maximum rate.
        EXPECT_EQ(device.device->activeFrameDuration(), (NoxCaptureTime{1, 50}));
        {
            nox::Lock lock(capture->mutex);
            // The request is kept as asked, 1200, beside the selected format, which is 1280 wide.
            EXPECT_EQ(capture->requestedWidth, 1200);
            // Asserted because the next line reads through it.
            ASSERT_TRUE(capture->selectedFormat);
            EXPECT_EQ(capture->selectedFormat->height, 720);
        }

        // The size is kept as 32-bit integers.
        NoxVideoCapture_setSize(capture, (int64_t{1} << 32) + 320, 240);
        // The low 32 bits of 2³² + 320 are 320, an exact match for the last format. A width kept
        // whole would be nearer to the wider formats.
        EXPECT_EQ(device.device->activeFormat().width, 320);
        // Runs while the virtual camera still exists, since that is destroyed only when this scope
        // ends.
        releaseAndWait(capture);
    });
}

// Having no formats is not a failure to create: the capture is made and keeps its device, and
// setting a size simply finds nothing to choose.
TEST(NoxVideoCaptureFormatChoice, DeviceWithoutFormatsKeepsNoSelection) {
    runOffMainThread([] {
        NoxCaptureDevice::Description description;
        description.uniqueId = "video-test-formatless";
        description.localizedName = "Formatless";
        test_support::VirtualCamera device(description);
        ASSERT_TRUE(device.device);
        NoxVideoCapture capture = NoxVideoCapture_make(deviceWithId("video-test-formatless"), nullptr);
        ASSERT_NE(capture, nullptr);
        NoxRetain(capture);
        NoxVideoCapture_setSize(capture, 640, 480);
        {
            nox::Lock lock(capture->mutex);
            EXPECT_FALSE(capture->selectedFormat);
            EXPECT_EQ(capture->device, device.device);
        }
        // Covers both chances to activate a format, creation and the size change.
        EXPECT_EQ(capture->formatActivationCount.load(), 0u);
        releaseAndWait(capture);
    });
}

}  // namespace
