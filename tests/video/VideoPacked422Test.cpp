// Packed 4:2:2 frames (YUYV, UYVY) converted by the conversion shader while the frame's image is drawn:
// within one level of the capture layer's CPU conversion for every pixel (extremes and odd chroma
// included), upright, at the frame's size (widened for non-square pixels as the CPU path widens); every
// other format still goes through the CPU conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/video/VideoTestSupport.hh"
#include "type/NoxImageBackend.h"

namespace {

using namespace test_support::video;
using test_support::runOffMainThread;

class NoxVideoPacked422Test : public ::testing::Test {
protected:
    void SetUp() override { FrameLog::shared().reset(); }
    void TearDown() override { FrameLog::shared().reset(); }
};

/// Random bytes with a few chosen pairs at the start of the first rows: full-range extremes, chroma one step
/// off either end and off centre, and limited-range black and white.
std::vector<uint8_t> packedBytes(size_t line, int height, uint32_t seed) {
    std::vector<uint8_t> bytes(line * static_cast<size_t>(height));
    std::mt19937 random(seed);
    for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(random());
    const uint8_t chosen[][4] = {{0, 0, 0, 0},         {255, 255, 255, 255}, {0, 255, 255, 0},
                                 {255, 0, 0, 255},     {16, 128, 235, 128},  {1, 254, 254, 1},
                                 {127, 129, 129, 127}, {235, 16, 16, 240}};
    for (size_t i = 0; i < std::size(chosen); ++i)
        std::copy_n(chosen[i], 4, bytes.begin() + (i % 2) * line + (i / 2) * 4);
    return bytes;
}

NoxCaptureSampleBufferRef makeSample(uint32_t pixelFormat, int width, int height, size_t line,
                                     const std::vector<uint8_t> &bytes, int32_t aspectH = 1,
                                     int32_t aspectV = 1) {
    NoxCaptureSampleBuffer::Timing timing;
    timing.presentationTime = NoxCaptureTime::fromNanoseconds(1000000000);
    timing.duration = {1, 30};
    timing.pixelAspectHorizontal = aspectH;
    timing.pixelAspectVertical = aspectV;
    return NoxCaptureSampleBuffer::makeCopy({pixelFormat, width, height, line, bytes.data(), bytes.size()},
                                            timing);
}

/// Hands the sample buffer to the capture on its queue, as its session does, and answers the frame's image
/// (with a reference for the caller).
NoxImage deliver(NoxVideoCapture capture, const NoxCaptureSampleBufferRef &sample) {
    const size_t before = FrameLog::shared().count();
    NoxDispatch_sync(capture->queue, [&] { NoxVideoCapture_deliverSampleBuffer(capture, sample); });
    EXPECT_EQ(FrameLog::shared().count(), before + 1);
    return FrameLog::shared().takeLastImage();
}

/// The largest difference of any colour channel between the image (rows bottom first) and the CPU's
/// conversion (rows top first); alpha must be opaque.
int largestDifference(NoxImage image, const NoxCapturePixelBuffer &cpu) {
    const unsigned char *drawn = NoxImage_getBuffer(image, GL_BGRA);
    EXPECT_NE(drawn, nullptr);
    if (!drawn) return 256;
    int largest = 0;
    for (int y = 0; y < cpu.height; ++y) {
        const uint8_t *cpuRow = cpu.data + static_cast<size_t>(cpu.height - 1 - y) * cpu.bytesPerRow;
        const uint8_t *drawnRow = drawn + static_cast<size_t>(y) * image->pixelsWide * 4;
        for (int x = 0; x < cpu.width; ++x) {
            for (int channel = 0; channel < 3; ++channel)
                largest = std::max(largest, std::abs(cpuRow[4 * x + channel] - drawnRow[4 * x + channel]));
            EXPECT_EQ(drawnRow[4 * x + 3], 255) << x << "," << y;
        }
    }
    return largest;
}

struct Capture {
    test_support::VirtualCamera device;
    NoxVideoCapture capture;
    Capture(const std::string &id, int width, int height)
        : device(test_support::describeVirtualCamera(id, {{width, height}}, 60)),
          capture(NoxVideoCapture_make(deviceWithId(id), FrameLog::record)) {
        NoxRetain(capture);
    }
    ~Capture() { releaseAndWait(capture); }
};

TEST_F(NoxVideoPacked422Test, ShaderMatchesTheCpuConversionUpright) {
    // The shader runs on the GL backend only.
    NoxImageBackend_setForTesting(NoxImageBackend_Gl);
    struct Restore {
        ~Restore() { NoxImageBackend_setForTesting(-1); }
    } restore;
    runOffMainThread([] {
        struct Case {
            const char *name;
            uint32_t pixelFormat;
            int width, height;
            size_t bytesPerLine;  // 0: packed
        } cases[] = {
            {"YUYV", NoxCapturePixelFormat_YUYV, 64, 48, 0},
            {"UYVY", NoxCapturePixelFormat_UYVY, 64, 48, 0},
            {"YUYV of odd width, padded lines", NoxCapturePixelFormat_YUYV, 33, 20, 80},
            {"UYVY of odd width, padded lines", NoxCapturePixelFormat_UYVY, 33, 20, 80},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Capture capture("video-test-packed", c.width, c.height);
            ASSERT_NE(capture.capture, nullptr);
            const size_t line = c.bytesPerLine ? c.bytesPerLine : static_cast<size_t>((c.width + 1) / 2) * 4;
            const std::vector<uint8_t> bytes =
                packedBytes(line, c.height, c.pixelFormat ^ static_cast<uint32_t>(c.width));
            const NoxCaptureSampleBufferRef sample =
                makeSample(c.pixelFormat, c.width, c.height, c.bytesPerLine, bytes);
            NoxImage image = deliver(capture.capture, sample);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(capture.capture->shaderFrameCount, 1u);
            EXPECT_EQ(image->pixelsWide, static_cast<unsigned long>(c.width));
            EXPECT_EQ(image->pixelsHigh, static_cast<unsigned long>(c.height));
            EXPECT_EQ(image->glTextureTarget, static_cast<GLuint>(GL_TEXTURE_2D));
            EXPECT_EQ(image->glInternalFormat, static_cast<GLuint>(GL_RGBA));
            const NoxCapturePixelBuffer *cpu = sample->imageBuffer();
            ASSERT_NE(cpu, nullptr);
            EXPECT_LE(largestDifference(image, *cpu), 1);
            NoxImage_release(image);
        }
    });
}

TEST_F(NoxVideoPacked422Test, NonSquarePixelsWidenTheImageAsOnTheCpu) {
    runOffMainThread([] {
        const int width = 48, height = 8;
        Capture capture("video-test-packed-aspect", width, height);
        ASSERT_NE(capture.capture, nullptr);
        // Smooth rows, so that both ways of spreading pixels over the wider image can be compared closely.
        std::vector<uint8_t> bytes(static_cast<size_t>(width) * 2 * height);
        for (int y = 0; y < height; ++y)
            for (int pair = 0; pair < width / 2; ++pair) {
                uint8_t *p = &bytes[(static_cast<size_t>(y) * width / 2 + pair) * 4];
                p[0] = static_cast<uint8_t>(40 + 8 * pair + 10 * y);
                p[1] = static_cast<uint8_t>(100 + 3 * pair);
                p[2] = static_cast<uint8_t>(44 + 8 * pair + 10 * y);
                p[3] = static_cast<uint8_t>(160 - 2 * pair);
            }
        NoxImage shaded =
            deliver(capture.capture, makeSample(NoxCapturePixelFormat_YUYV, width, height, 0, bytes, 4, 3));
        ASSERT_NE(shaded, nullptr);
        EXPECT_EQ(capture.capture->shaderFrameCount, 1u);
        EXPECT_EQ(shaded->pixelsWide, 64u);
        EXPECT_EQ(shaded->pixelsHigh, static_cast<unsigned long>(height));

        // The same pixels converted on the CPU, delivered as BGRA32.
        const NoxCaptureSampleBufferRef sample =
            makeSample(NoxCapturePixelFormat_YUYV, width, height, 0, bytes);
        const NoxCapturePixelBuffer *cpu = sample->imageBuffer();
        ASSERT_NE(cpu, nullptr);
        const std::vector<uint8_t> bgra(cpu->data, cpu->data + cpu->bytesPerRow * height);
        NoxImage copied =
            deliver(capture.capture, makeSample(NoxCapturePixelFormat_BGRA32, width, height, 0, bgra, 4, 3));
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->pixelsWide, 64u);
        const unsigned char *a = NoxImage_getBuffer(shaded, GL_BGRA);
        const unsigned char *b = NoxImage_getBuffer(copied, GL_BGRA);
        ASSERT_TRUE(a && b);
        int largest = 0;
        for (size_t i = 0; i < 64u * height * 4; ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
        EXPECT_LE(largest, 2);
        NoxImage_release(shaded);
        NoxImage_release(copied);
    });
}

TEST_F(NoxVideoPacked422Test, OtherFormatsAreConvertedOnTheCpu) {
    runOffMainThread([] {
        const int width = 6, height = 4;
        Capture capture("video-test-unpacked", width, height);
        ASSERT_NE(capture.capture, nullptr);
        struct Case {
            uint32_t pixelFormat;
            size_t bytes;
        } cases[] = {
            {NoxCapturePixelFormat_NV12, width * height * 3 / 2},
            {NoxCapturePixelFormat_YU12, width * height * 3 / 2},
            {NoxCapturePixelFormat_GREY, width * height},
            {NoxCapturePixelFormat_RGB24, width * height * 3},
            {NoxCapturePixelFormat_BGRA32, width * height * 4},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(NoxCapturePixelFormat_getName(c.pixelFormat));
            NoxImage image = deliver(capture.capture, makeSample(c.pixelFormat, width, height, 0,
                                                                 std::vector<uint8_t>(c.bytes, 100)));
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->pixelsWide, static_cast<unsigned long>(width));
            NoxImage_release(image);
        }
        EXPECT_EQ(capture.capture->shaderFrameCount, 0u);
    });
}

}  // namespace
