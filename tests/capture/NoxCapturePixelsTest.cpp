// Pixel conversions into the texture layout (BGRA, alpha 255), pixel-exact against the BT.601
// limited-range formula that NoxCapturePixels.cpp documents, for every pixel format, with odd sizes
// and padded lines; MJPEG through a JPEG made here with TurboJPEG; packed 4:2:2 handed out unconverted.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <random>

#include "platform/capture/NoxCapture.hh"

namespace {

using Bgra = std::array<uint8_t, 4>;

// Keeps the result in 0..255 before the narrowing cast; without it an out-of-range channel would
// wrap, so 277 would become 21 instead of 255.
uint8_t clampToByte(int value) {
    return static_cast<uint8_t>(std::min(255, std::max(0, value)));
}

/// BT.601 limited range in 8-bit fixed point.
Bgra fromYuv(int y, int u, int v) {
    // Luma is offset by 16 and chroma by 128, so black and neutral grey become zeros. The
    // differences must be signed, as chroma below 128 subtracts from a channel.
    const int c = y - 16, d = u - 128, e = v - 128;
    // Channels come out in B, G, R, A order. The coefficients are scaled by 256, and adding 128
    // before the shift rounds to the nearest value. White has c = 219, so 298 * 219 + 128 = 65390,
    // and shifting by 8 gives 255.
    return {clampToByte((298 * c + 516 * d + 128) >> 8),
            clampToByte((298 * c - 100 * d - 208 * e + 128) >> 8),
            clampToByte((298 * c + 409 * e + 128) >> 8), 255};
}

// Reads four bytes per pixel, so it suits converted BGRA buffers but not packed 4:2:2 ones. Rows
// are found through bytesPerRow, not the width, and x and y are not checked against the size.
Bgra pixelAt(const NoxCapturePixelBuffer &buffer, int x, int y) {
    const uint8_t *p = buffer.data + static_cast<size_t>(y) * buffer.bytesPerRow + 4 * static_cast<size_t>(x);
    return {p[0], p[1], p[2], p[3]};
}

TEST(NoxCapturePixels, KnownColoursComeOutExactly) {
    struct Row {
        uint8_t y, u, v;
        Bgra expected;
    };
    // Expected values are written out by hand rather than taken from fromYuv, so they also pin the
    // formula itself. For green, c = 129 and d = -74, so blue is (38442 - 38184 + 128) >> 8 = 1.
    const Row rows[] = {
        {16, 128, 128, {0, 0, 0, 255}},         // black
        {235, 128, 128, {255, 255, 255, 255}},  // white
        {126, 128, 128, {128, 128, 128, 255}},  // mid grey
        {81, 90, 240, {0, 0, 255, 255}},        // red
        {145, 54, 34, {1, 255, 0, 255}},        // green (its 8-bit code sits one step off pure green)
        {41, 240, 110, {255, 0, 0, 255}},       // blue
        {0, 0, 0, {0, 135, 0, 255}},            // below the range: clamped
    };
    for (const Row &row : rows) {
        // One YUYV pair of two equal pixels.
        const uint8_t bytes[4] = {row.y, row.u, row.y, row.v};
        // A line length of 0 means packed lines. The frame only points at the bytes, so the array
        // has to outlive it.
        NoxCaptureRawFrame frame{NoxCapturePixelFormat_YUYV, 2, 1, 0, bytes, sizeof bytes};
        std::vector<uint8_t> storage;
        NoxCapturePixelBuffer out;
        ASSERT_TRUE(NoxCapture_makeTexturePixels(frame, storage, out));
        // The casts to int make a failure print numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(pixelAt(out, 0, 0), row.expected) << int(row.y) << " " << int(row.u) << " " << int(row.v);
        // The second pixel takes its own luma byte but shares U and V with the first, so this
        // catches a conversion that handles only the even pixel.
        EXPECT_EQ(pixelAt(out, 1, 0), row.expected);
    }
}

// One parameter set for the format test. The name becomes part of the test's name, so it must be
// unique and hold only characters GoogleTest accepts there.
struct FormatCase {
    const char *name;
    uint32_t pixelFormat;
    int width, height;
    size_t bytesPerLine;  // 0: packed
};

/// Bytes per line when packed, and the frame's size, by the V4L2 layout of each format.
size_t packedLine(uint32_t format, int width) {
    const size_t w = static_cast<size_t>(width);
    switch (format) {
        case NoxCapturePixelFormat_YUYV:
        case NoxCapturePixelFormat_UYVY:
            // An odd width still takes a whole four-byte pair for its last pixel: width 5 gives 3
            // pairs, or 12 bytes.
            return (w + 1) / 2 * 4;
        case NoxCapturePixelFormat_RGB24:
        case NoxCapturePixelFormat_BGR24:
            return w * 3;
        case NoxCapturePixelFormat_BGRA32:
            return w * 4;
        case NoxCapturePixelFormat_NV12:
            // Rounded up to even because the chroma lines share the luma line length: width 5
            // needs 6 bytes to fit three U V pairs.
            return (w + 1) / 2 * 2;  // a U V pair for every two pixels
        default:
            // Covers GREY and YU12, which have one byte per pixel in the first plane. The shorter
            // YU12 chroma lines are derived from this length in frameSize.
            return w;
    }
}

size_t frameSize(uint32_t format, size_t line, int height) {
    // Chroma is halved vertically and rounded up, so a last odd row keeps its own chroma line:
    // height 5 gives 3.
    const size_t h = static_cast<size_t>(height), chromaLines = (h + 1) / 2;
    // Interleaved chroma lines are as long as luma lines. A 5×5 frame with 8-byte lines takes 40 +
    // 8 * 3 = 64 bytes.
    if (format == NoxCapturePixelFormat_NV12) return line * h + line * chromaLines;
    // U and V are separate planes with half the line length, padding included. A 7×3 frame with
    // 10-byte lines takes 30 + 2 * 5 * 2 = 50 bytes.
    if (format == NoxCapturePixelFormat_YU12) return line * h + 2 * ((line + 1) / 2) * chromaLines;
    return line * h;
}

/// What a pixel must become, read from the raw bytes by the format's layout.
Bgra expectedPixel(uint32_t format, const std::vector<uint8_t> &bytes, size_t line, int width, int height,
                   int x, int y) {
    const uint8_t *row = bytes.data() + static_cast<size_t>(y) * line;
    // Byte offset of the four-byte group that holds x; pixels 4 and 5 both give 8.
    const size_t pair = static_cast<size_t>(x / 2) * 4;
    const size_t lumaPlane = line * static_cast<size_t>(height);
    switch (format) {
        case NoxCapturePixelFormat_YUYV:
            // Bytes run Y0 U Y1 V, so odd pixels take their luma from offset 2 and both pixels
            // share offsets 1 and 3.
            return fromYuv(row[pair + (x % 2 ? 2 : 0)], row[pair + 1], row[pair + 3]);
        case NoxCapturePixelFormat_UYVY:
            // The same group with chroma first, U Y0 V Y1, which moves the luma to offsets 1 and
            // 3.
            return fromYuv(row[pair + (x % 2 ? 3 : 1)], row[pair + 0], row[pair + 2]);
        case NoxCapturePixelFormat_NV12: {
            // Two rows share one chroma line, so y is halved before it is multiplied by the line
            // length; multiplying first would land in the wrong place on odd rows.
            const uint8_t *chroma = bytes.data() + lumaPlane + static_cast<size_t>(y / 2) * line;
            // Dividing and multiplying by 2 rounds x down to the U byte of its pair, with V right
            // after it: x = 3 reads bytes 2 and 3.
            return fromYuv(row[x], chroma[(x / 2) * 2], chroma[(x / 2) * 2 + 1]);
        }
        case NoxCapturePixelFormat_YU12: {
            // These must agree with the sizes in frameSize, as they decide where the V plane
            // starts.
            const size_t chromaLine = (line + 1) / 2,
                         chromaPlane = chromaLine * static_cast<size_t>((height + 1) / 2);
            const uint8_t *u = bytes.data() + lumaPlane + static_cast<size_t>(y / 2) * chromaLine;
            // The V plane directly follows the U plane, so the same sample lies chromaPlane bytes
            // further on.
            return fromYuv(row[x], u[x / 2], u[chromaPlane + static_cast<size_t>(x / 2)]);
        }
        case NoxCapturePixelFormat_RGB24:
            // Source order is R, G, B, so the bytes are read backwards to give blue first.
            return {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
        case NoxCapturePixelFormat_BGR24:
            return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
        case NoxCapturePixelFormat_GREY:
            return {row[x], row[x], row[x], 255};
        case NoxCapturePixelFormat_BGRA32:
            // The source's fourth byte is expected unchanged, unlike the other formats, where
            // alpha is set to 255.
            return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
    (void)width;
    // Reached only for a format without a case above. It yields all zeros, alpha included.
    return {};
}

class NoxCapturePixelsFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(NoxCapturePixelsFormat, ConvertsEveryPixelExactly) {
    const FormatCase &c = GetParam();
    const size_t line = c.bytesPerLine ? c.bytesPerLine : packedLine(c.pixelFormat, c.width);
    std::vector<uint8_t> bytes(frameSize(c.pixelFormat, line, c.height));
    // The seed depends only on the format and size, so each case gets the same bytes on every run
    // and a failure can be repeated.
    std::mt19937 random(c.pixelFormat ^ static_cast<uint32_t>(c.width * 131 + c.height));
    // Padding is filled with random bytes too, so a conversion that steps by the width instead of
    // the line length gives wrong pixels.
    for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(random());

    // Passes the case's own line length, still 0 for packed cases, so the converter has to work
    // out the same length as packedLine.
    NoxCaptureRawFrame frame{c.pixelFormat, c.width, c.height, c.bytesPerLine, bytes.data(), bytes.size()};
    std::vector<uint8_t> storage;
    NoxCapturePixelBuffer out;
    std::string error;
    ASSERT_TRUE(NoxCapture_makeTexturePixels(frame, storage, out, &error)) << error;
    EXPECT_EQ(out.layout, NoxCapturePixelLayout::Bgra8);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_TRUE(out.isFlipped);
    // The assertion ends the test at the first wrong pixel, so a broken conversion doesn't report
    // every pixel.
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(pixelAt(out, x, y), expectedPixel(c.pixelFormat, bytes, line, c.width, c.height, x, y))
                << c.name << " at " << x << "," << y;

    // A frame one byte short of its layout is refused.
    frame.byteCount = bytes.size() - 1;
    // The layout counts the last line's padding. The 5×3 YUYV case with 16-byte lines needs 48
    // bytes, so 47 is refused although only padding is missing.
    EXPECT_FALSE(NoxCapture_makeTexturePixels(frame, storage, out, &error));
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, NoxCapturePixelsFormat,
                         testing::Values(FormatCase{"YUYV", NoxCapturePixelFormat_YUYV, 6, 4, 0},
                                         FormatCase{"YUYVOddPadded", NoxCapturePixelFormat_YUYV, 5, 3, 16},
                                         FormatCase{"YUYVWide", NoxCapturePixelFormat_YUYV, 70, 2, 0},
                                         FormatCase{"UYVY", NoxCapturePixelFormat_UYVY, 6, 4, 0},
                                         FormatCase{"UYVYOddPadded", NoxCapturePixelFormat_UYVY, 7, 3, 20},
                                         FormatCase{"NV12", NoxCapturePixelFormat_NV12, 6, 4, 0},
                                         FormatCase{"NV12OddPadded", NoxCapturePixelFormat_NV12, 5, 5, 8},
                                         FormatCase{"NV12Odd", NoxCapturePixelFormat_NV12, 5, 3, 0},
                                         FormatCase{"YU12", NoxCapturePixelFormat_YU12, 6, 4, 0},
                                         FormatCase{"YU12OddPadded", NoxCapturePixelFormat_YU12, 7, 3, 10},
                                         FormatCase{"RGB24", NoxCapturePixelFormat_RGB24, 5, 3, 0},
                                         FormatCase{"RGB24Padded", NoxCapturePixelFormat_RGB24, 5, 3, 17},
                                         FormatCase{"BGR24", NoxCapturePixelFormat_BGR24, 5, 3, 0},
                                         FormatCase{"GREY", NoxCapturePixelFormat_GREY, 5, 3, 0},
                                         FormatCase{"GREYPadded", NoxCapturePixelFormat_GREY, 5, 3, 8},
                                         FormatCase{"BGRA32", NoxCapturePixelFormat_BGRA32, 4, 3, 0}),
                         [](const testing::TestParamInfo<FormatCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(NoxCapturePixels, Bgra32IsUsedWhereItIs) {
    std::vector<uint8_t> bytes(4 * 3 * 2, 7);
    NoxCaptureRawFrame frame{NoxCapturePixelFormat_BGRA32, 3, 2, 0, bytes.data(), bytes.size()};
    std::vector<uint8_t> storage;
    NoxCapturePixelBuffer out;
    ASSERT_TRUE(NoxCapture_makeTexturePixels(frame, storage, out));
    // The output points at the caller's bytes without a copy, so it is usable only as long as they
    // are.
    EXPECT_EQ(out.data, bytes.data());
    EXPECT_TRUE(storage.empty());
}

TEST(NoxCapturePixels, RefusesUnusableFrames) {
    std::vector<uint8_t> bytes(64, 0);
    std::vector<uint8_t> storage;
    NoxCapturePixelBuffer out;
    std::string error;
    // Each entry is meant to fail for its own reason. The NV12 one has 5 * 2 + 5 = 15 bytes, which
    // fits its stated lines, but a chroma line needs 6. The YU12 one needs 16 + 4 + 4 = 24 bytes
    // and has 23.
    const NoxCaptureRawFrame frames[] = {
        {NoxCaptureFourCC('H', '2', '6', '4'), 4, 4, 0, bytes.data(), bytes.size()},  // not convertible
        {NoxCapturePixelFormat_YUYV, 0, 4, 0, bytes.data(), bytes.size()},            // no width
        {NoxCapturePixelFormat_YUYV, 4, 4, 4, bytes.data(), bytes.size()},   // line shorter than a row
        {NoxCapturePixelFormat_YUYV, 4, 4, 0, nullptr, 0},                   // no bytes
        {NoxCapturePixelFormat_MJPEG, 4, 4, 0, bytes.data(), bytes.size()},  // not a JPEG
        {NoxCapturePixelFormat_NV12, 5, 2, 5, bytes.data(), 15},  // odd width: no room for the last U V pair
        {NoxCapturePixelFormat_YU12, 4, 4, 0, bytes.data(), 23},  // a byte short of the V plane
    };
    for (const NoxCaptureRawFrame &frame : frames) {
        // Cleared on each round so that a message left by the previous frame can't satisfy the
        // check below.
        error.clear();
        EXPECT_FALSE(NoxCapture_makeTexturePixels(frame, storage, out, &error));
        EXPECT_FALSE(error.empty());
    }
}

/// A JPEG of flat 8×8 blocks, which survive compression almost unchanged.
std::vector<uint8_t> makeJpeg(const std::vector<uint8_t> &bgra, int width, int height, int quality,
                              int subsampling) {
    tjhandle compressor = tjInitCompress();
    // A null pointer with size 0 lets TurboJPEG allocate the output itself, which is why it must
    // be released with tjFree.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so can't be
    // used in a function that returns one.
    EXPECT_EQ(tjCompress2(compressor, bgra.data(), width, width * 4, height, TJPF_BGRA, &jpeg, &size,
                          subsampling, quality, 0),
              0)
        << tjGetErrorStr2(compressor);
    // The data is copied out before the TurboJPEG buffer is freed.
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

TEST(NoxCapturePixels, DecodesMjpegFrames) {
    const int width = 32, height = 16;
    const Bgra blocks[] = {{0, 0, 255, 255},     {0, 255, 0, 255}, {255, 0, 0, 255},     {40, 80, 160, 255},
                           {255, 255, 255, 255}, {0, 0, 0, 255},   {128, 128, 128, 255}, {200, 30, 90, 255}};
    std::vector<uint8_t> bgra(static_cast<size_t>(width * height * 4));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The image is 4 blocks wide and 2 high. Pixel (20, 9) falls in block 1 * 4 + 2 = 6,
            // the mid grey.
            const Bgra &color = blocks[(y / 8) * 4 + x / 8];
            std::copy(color.begin(), color.end(), bgra.begin() + (y * width + x) * 4);
        }
    // 4:4:4 keeps chroma at full resolution, so colours don't bleed between neighbouring blocks,
    // and quality 100 keeps the rounding small.
    const std::vector<uint8_t> jpeg = makeJpeg(bgra, width, height, 100, TJSAMP_444);
    for (uint32_t format : {NoxCapturePixelFormat_MJPEG, NoxCapturePixelFormat_JPEG}) {
        // The size comes from the JPEG itself, whatever the frame claims.
        NoxCaptureRawFrame frame{format, 640, 480, 0, jpeg.data(), jpeg.size()};
        std::vector<uint8_t> storage;
        NoxCapturePixelBuffer out;
        std::string error;
        ASSERT_TRUE(NoxCapture_makeTexturePixels(frame, storage, out, &error)) << error;
        ASSERT_EQ(out.width, width);
        ASSERT_EQ(out.height, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Bgra got = pixelAt(out, x, y);
                const Bgra &want = blocks[(y / 8) * 4 + x / 8];
                // JPEG is lossy, so colours may differ by up to 3 steps; alpha isn't stored in the
                // JPEG and must be exactly 255.
                for (int channel = 0; channel < 3; ++channel)
                    ASSERT_NEAR(got[channel], want[channel], 3) << x << "," << y << " channel " << channel;
                ASSERT_EQ(got[3], 255);
            }
    }
}

TEST(NoxCapturePixels, SampleBuffersConvertOnceAndKeepTheResult) {
    // Two YUYV pairs make four pixels: the first pair has lumas 16 and 235 with neutral chroma,
    // giving black and white, and the second gives two reds.
    const uint8_t bytes[8] = {16, 128, 235, 128, 81, 90, 81, 240};
    NoxCaptureSampleBuffer::Timing timing;
    timing.presentationTime = NoxCaptureTime::fromNanoseconds(5000000000);
    timing.duration = {1, 30};
    timing.pixelAspectHorizontal = 10;
    timing.pixelAspectVertical = 11;
    NoxCaptureSampleBufferRef sample =
        NoxCaptureSampleBuffer::makeCopy({NoxCapturePixelFormat_YUYV, 4, 1, 0, bytes, sizeof bytes}, timing);
    EXPECT_NE(sample->rawFrame().bytes, bytes);  // a copy
    EXPECT_DOUBLE_EQ(sample->presentationTime().seconds(), 5.0);
    EXPECT_DOUBLE_EQ(sample->duration().seconds(), 1.0 / 30);
    EXPECT_EQ(sample->pixelAspectHorizontal(), 10);
    EXPECT_EQ(sample->pixelAspectVertical(), 11);
    const NoxCapturePixelBuffer *pixels = sample->imageBuffer();
    ASSERT_NE(pixels, nullptr);
    // The same pointer on a second call shows that the converted buffer is kept by the sample.
    EXPECT_EQ(pixels, sample->imageBuffer());
    EXPECT_EQ(pixelAt(*pixels, 0, 0), (Bgra{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*pixels, 1, 0), (Bgra{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(*pixels, 2, 0), (Bgra{0, 0, 255, 255}));

    const uint8_t garbage[4] = {1, 2, 3, 4};
    // A copy is made even of bytes that can't be decoded; the failure shows only when the image is
    // asked for, as a null pointer.
    EXPECT_EQ(NoxCaptureSampleBuffer::makeCopy({NoxCapturePixelFormat_MJPEG, 4, 1, 0, garbage, 4}, timing)
                  ->imageBuffer(),
              nullptr);
}

TEST(NoxCapturePixels, Packed422IsHandedOutAsItIs) {
    // One texel holds a four-byte group, so it covers two pixels and texelsWide rounds up: widths
    // 5 and 6 both give 3.
    struct Case {
        uint32_t pixelFormat;
        int width;
        size_t bytesPerLine;
        bool packed;
        NoxCapturePixelLayout layout;
        int32_t texelsWide;
    } cases[] = {
        {NoxCapturePixelFormat_YUYV, 6, 0, true, NoxCapturePixelLayout::Yuyv422, 3},
        {NoxCapturePixelFormat_UYVY, 5, 16, true, NoxCapturePixelLayout::Uyvy422,
         3},                                                // odd width, padded lines
        {NoxCapturePixelFormat_YUYV, 6, 14, false, {}, 0},  // lines that aren't whole texels
        {NoxCapturePixelFormat_NV12, 6, 0, false, {}, 0},
        {NoxCapturePixelFormat_BGRA32, 6, 0, false, {}, 0},
    };
    // 96 bytes is enough for every case, the largest being BGRA32 with 6 * 4 * 3 = 72, so refusals
    // come from the format or the line length and not from a short buffer.
    std::vector<uint8_t> bytes(16 * 3 * 2, 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(NoxCapturePixelFormat_getName(c.pixelFormat) + " " + std::to_string(c.width));
        const NoxCaptureRawFrame frame{c.pixelFormat, c.width, 3, c.bytesPerLine, bytes.data(), bytes.size()};
        NoxCapturePixelBuffer out;
        std::string error;
        ASSERT_EQ(NoxCapture_makePackedPixels(frame, out, &error), c.packed) << error;
        // Built directly on the frame instead of through makeCopy, so the sample refers to the
        // test's bytes and the pointer comparison below can hold.
        auto sample =
            std::make_shared<const NoxCaptureSampleBuffer>(frame, NoxCaptureSampleBuffer::Timing{}, nullptr);
        if (!c.packed) {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(sample->packedImageBuffer(), nullptr);
            continue;
        }
        EXPECT_EQ(out.layout, c.layout);
        EXPECT_EQ(out.data, bytes.data());
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, 3);
        EXPECT_EQ(out.texelsWide(), c.texelsWide);
        // Without a stated line length the row is the whole texels only: 3 * 4 = 12 bytes for
        // width 6.
        EXPECT_EQ(out.bytesPerRow, c.bytesPerLine ? c.bytesPerLine : static_cast<size_t>(c.texelsWide) * 4);
        EXPECT_EQ(out.glFormat, 0x1908u);  // GL_RGBA
        EXPECT_EQ(out.glType, 0x1401u);    // GL_UNSIGNED_BYTE
        const NoxCapturePixelBuffer *packed = sample->packedImageBuffer();
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(packed->data, bytes.data());
        EXPECT_EQ(packed->layout, c.layout);
        // The CPU conversion stays at hand for the same frame.
        const NoxCapturePixelBuffer *converted = sample->imageBuffer();
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(converted->layout, NoxCapturePixelLayout::Bgra8);
    }
    // Too few bytes for the size.
    NoxCapturePixelBuffer out;
    // 16 pixels at 2 bytes over 4 lines need 128 bytes and the frame states 127. The error
    // argument may be left out.
    EXPECT_FALSE(NoxCapture_makePackedPixels(
        {NoxCapturePixelFormat_YUYV, 16, 4, 0, bytes.data(), 16 * 2 * 4 - 1}, out));
}

}  // namespace
