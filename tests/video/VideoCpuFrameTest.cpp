// Camera frames on the CPU image backend: converted into memory images the first time they are read, upright
// (bottom row first, as images are), opaque; bad frames refused with a reason and no read out of bounds.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

#include "node/nox.video/NoxVideoCpuFrame.hh"
#include "tests/support/Held.h"

namespace {

using test_support::Held;

NoxImage frameImage(uint32_t format, int width, int height, size_t bytesPerLine,
                    const std::vector<uint8_t> &bytes) {
    const NoxCaptureRawFrame frame{format, width, height, bytesPerLine, bytes.data(), bytes.size()};
    return NoxVideoCpuFrame_makeImage(NoxCaptureSampleBuffer::makeCopy(frame, {}));
}

TEST(VideoCpuFrame, FourByteFramesAreCopiedUprightAndOpaque) {
    const int width = 3, height = 2;
    const size_t line = 16;  // padded
    std::vector<uint8_t> bytes(line * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bytes[y * line + 4 * x];
            p[0] = static_cast<uint8_t>(10 * x), p[1] = static_cast<uint8_t>(100 + y), p[2] = 7, p[3] = 0;
        }
    Held<NoxImage> image(frameImage(NoxCapturePixelFormat_BGRA32, width, height, line, bytes));
    ASSERT_TRUE(image.get());
    EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGB));
    NoxImageMemory memory{};
    ASSERT_TRUE(NoxImage_getMemory(image, &memory));
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = memory.pixels + row * memory.bytesPerRow + 4 * x;
            // Row 0 of the image is the frame's last line.
            EXPECT_EQ(p[1], 100 + (height - 1 - row));
            EXPECT_EQ(p[0], 10 * x);
            EXPECT_EQ(p[3], 255);
        }
}

TEST(VideoCpuFrame, JpegFramesDecodeUpright) {
    // A 16×8 picture, white above and black below, compressed and then taken as a camera frame.
    const int width = 16, height = 8;
    std::vector<uint8_t> rgb(width * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) rgb[y * width * 3 + x] = y < height / 2 ? 255 : 0;
    tjhandle compressor = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long jpegSize = 0;
    ASSERT_EQ(
        tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, 95, 0),
        0);
    const std::vector<uint8_t> bytes(jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    tjDestroy(compressor);

    // The declared size is the camera's; the JPEG's own wins.
    Held<NoxImage> image(frameImage(NoxCapturePixelFormat_MJPEG, 640, 480, 0, bytes));
    ASSERT_TRUE(image.get());
    EXPECT_EQ(image->pixelsWide, 16u);
    EXPECT_EQ(image->pixelsHigh, 8u);
    NoxImageMemory memory{};
    ASSERT_TRUE(NoxImage_getMemory(image, &memory));
    EXPECT_LT(memory.pixels[0], 8);                                    // bottom row: black
    EXPECT_GT(memory.pixels[(height - 1) * memory.bytesPerRow], 247);  // top row: white
    EXPECT_EQ(memory.pixels[3], 255);
}

TEST(VideoCpuFrame, BadFramesAreRefusedWithoutReadingPastThem) {
    const std::vector<uint8_t> small(64, 0x80);
    const struct {
        const char *name;
        uint32_t format;
        int width, height;
        size_t bytesPerLine;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"YUYV short by a line", NoxCapturePixelFormat_YUYV, 8, 3, 0, std::vector<uint8_t>(8 * 2 * 2)},
        {"NV12 without its chroma", NoxCapturePixelFormat_NV12, 8, 4, 0, std::vector<uint8_t>(8 * 4)},
        {"BGRA lines shorter than the width", NoxCapturePixelFormat_BGRA32, 8, 2, 16, small},
        {"zero size", NoxCapturePixelFormat_YUYV, 0, 0, 0, small},
        {"negative size", NoxCapturePixelFormat_UYVY, -2, 4, 0, small},
        {"too wide", NoxCapturePixelFormat_GREY, 20000, 1, 0, std::vector<uint8_t>(20000)},
        {"no bytes", NoxCapturePixelFormat_BGRA32, 2, 2, 0, {}},
        {"not a JPEG", NoxCapturePixelFormat_MJPEG, 8, 8, 0, small},
        {"an empty JPEG", NoxCapturePixelFormat_JPEG, 8, 8, 0, {}},
        {"an unknown format", 0x31323334, 2, 2, 0, small},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameImage(c.format, c.width, c.height, c.bytesPerLine, c.bytes), nullptr);
    }
}

}  // namespace
