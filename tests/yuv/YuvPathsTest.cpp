// Every fast Y'CbCr → RGB path of the program against one plain reference on the same frames: the
// reference takes each pixel's samples through the matrix table in double precision and clamps to 0–255;
// a path passes when every colour channel of every pixel is within the path's stated tolerance of it.
//
// Frames are random with a fixed seed, of odd and even sizes, with padded lines, and start with every
// combination of the extremes and range edges (0, 1, 16, 128, 235, 240, 254, 255) as Y, Cb and Cr, so
// limited-range values beyond black and white clip. Tolerances (in 8-bit levels):
//   - rounded to nearest from doubles (glimmerpane-receive): 0.5;
//   - 8-bit fixed point (capture rows, NDI UYVY, the packed 4:2:2 shader): 1, the coefficients being
//     rounded to 1/256 on top of the result's rounding;
//   - floats uploaded into an 8-bit texture (4:2:2 image uploads): 1, the driver's float-to-byte
//     conversion deciding the last half level;
//   - libyuv (the CPU image backend's camera frames): 2.6, its coefficients having 6 fractional bits
//     (the worst at the extremes that clip).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/NoxGlContext.hh"
#include "node/nox.video/NoxVideoCpuFrame.hh"
#include "node/nox.video/NoxVideoPacked422.hh"
#include "node/nox.video/NoxVideoTextureCache.hh"
#include "platform/capture/NoxCapture.hh"
#include "platform/ndi/NoxNdiPixels.hh"
#include "platform/yuv/NoxYuv.hh"
#include "tests/support/ImageFixture.h"
#include "tests/support/NdiReceive.h"
#include "tools/glimmerpane-receive/GlimmerpaneReceivePixels.hh"
#include "type/NoxImage.h"

namespace {

/// A frame's samples before packing: luma for every pixel, one chroma pair for every two pixels of a line
/// (and, for 4:2:0, of every two lines).
struct Planes {
    int width = 0, height = 0;
    bool chromaPerTwoLines = false;
    std::vector<uint8_t> y, cb, cr;

    int chromaWide() const { return (width + 1) / 2; }
    int chromaHigh() const { return chromaPerTwoLines ? (height + 1) / 2 : height; }
    uint8_t lumaAt(int x, int row) const { return y[static_cast<size_t>(row) * width + x]; }
    size_t chromaIndex(int x, int row) const {
        return static_cast<size_t>(chromaPerTwoLines ? row / 2 : row) * chromaWide() + x / 2;
    }
};

Planes makePlanes(int width, int height, bool chromaPerTwoLines, uint32_t seed) {
    Planes p;
    p.width = width;
    p.height = height;
    p.chromaPerTwoLines = chromaPerTwoLines;
    std::mt19937 random(seed);
    auto fill = [&random](std::vector<uint8_t> &plane, size_t size) {
        plane.resize(size);
        for (uint8_t &sample : plane) sample = static_cast<uint8_t>(random());
    };
    fill(p.y, static_cast<size_t>(width) * height);
    const size_t chroma = static_cast<size_t>(p.chromaWide()) * p.chromaHigh();
    fill(p.cb, chroma);
    fill(p.cr, chroma);
    // The extremes, one combination per chroma site from the first, both pixels of a pair alike.
    const uint8_t edges[] = {0, 1, 16, 128, 235, 240, 254, 255};
    const size_t combinations = std::size(edges) * std::size(edges) * std::size(edges);
    for (size_t i = 0; i < combinations && i < chroma; ++i) {
        const size_t row = i / p.chromaWide(), pair = i % p.chromaWide();
        p.cb[i] = edges[i % 8];
        p.cr[i] = edges[i / 8 % 8];
        const size_t lumaRow = chromaPerTwoLines ? 2 * row : row;
        for (size_t x = 2 * pair; x < std::min<size_t>(2 * pair + 2, width); ++x)
            for (size_t r = lumaRow; r < std::min<size_t>(lumaRow + (chromaPerTwoLines ? 2 : 1), height); ++r)
                p.y[r * width + x] = edges[i / 64];
    }
    return p;
}

/// The reference: the pixel's samples through the matrix in double precision, clamped. `neutralLastRed`:
/// the last pixel of an odd width has Cr 128 (the paths whose packed rows end with Cb Y0).
NoxYuvRgb reference(const Planes &p, const NoxYuvMatrix &matrix, int x, int row, bool neutralLastRed) {
    const size_t c = p.chromaIndex(x, row);
    const int cr = neutralLastRed && p.width % 2 && x == p.width - 1 ? 128 : p.cr[c];
    const NoxYuvRgb rgb = NoxYuv_toRgb(matrix, p.lumaAt(x, row), p.cb[c], cr);
    auto clamp = [](double v) { return std::clamp(v, 0., 255.); };
    return {clamp(rgb.r), clamp(rgb.g), clamp(rgb.b)};
}

/// Channel bytes of one output pixel: red, green, blue.
using PixelAt = std::function<std::array<int, 3>(int x, int row)>;

/// The largest difference of any channel from the reference, with where it is, for the failure message.
struct Worst {
    double difference = 0;
    std::string where;
};

Worst compare(const Planes &p, const NoxYuvMatrix &matrix, bool neutralLastRed, const PixelAt &pixelAt) {
    Worst worst;
    for (int row = 0; row < p.height; ++row)
        for (int x = 0; x < p.width; ++x) {
            const NoxYuvRgb expected = reference(p, matrix, x, row, neutralLastRed);
            const std::array<int, 3> got = pixelAt(x, row);
            const double wanted[3] = {expected.r, expected.g, expected.b};
            for (int channel = 0; channel < 3; ++channel) {
                const double difference = std::abs(got[channel] - wanted[channel]);
                if (difference > worst.difference) {
                    const size_t c = p.chromaIndex(x, row);
                    std::ostringstream where;
                    where << "pixel " << x << "," << row << " channel " << channel << " (Y "
                          << int(p.lumaAt(x, row)) << " Cb " << int(p.cb[c]) << " Cr " << int(p.cr[c])
                          << "): got " << got[channel] << ", reference " << wanted[channel];
                    worst = {difference, where.str()};
                }
            }
        }
    return worst;
}

#define EXPECT_WITHIN(worst, tolerance) EXPECT_LE((worst).difference, tolerance) << (worst).where

// ---- Packing the planes as each format lays them out

/// Packed 4:2:2 in YUYV or UYVY order, lines `line` bytes apart (at least four bytes per pair); the last
/// group of an odd width repeats its Y0 as Y1.
std::vector<uint8_t> packed422(const Planes &p, bool uyvy, size_t line) {
    std::vector<uint8_t> bytes(line * p.height, 0x55);
    for (int row = 0; row < p.height; ++row)
        for (int pair = 0; pair < p.chromaWide(); ++pair) {
            uint8_t *group = &bytes[row * line + 4 * pair];
            const int x = 2 * pair;
            const uint8_t y0 = p.lumaAt(x, row), y1 = x + 1 < p.width ? p.lumaAt(x + 1, row) : y0;
            const size_t c = p.chromaIndex(x, row);
            const uint8_t yuyv[4] = {y0, p.cb[c], y1, p.cr[c]}, uyvyOrder[4] = {p.cb[c], y0, p.cr[c], y1};
            std::copy_n(uyvy ? uyvyOrder : yuyv, 4, group);
        }
    return bytes;
}

/// NV12: luma lines, then lines of U V pairs, all `line` bytes apart.
std::vector<uint8_t> nv12(const Planes &p, size_t line) {
    std::vector<uint8_t> bytes(line * (p.height + p.chromaHigh()), 0x55);
    for (int row = 0; row < p.height; ++row)
        for (int x = 0; x < p.width; ++x) bytes[row * line + x] = p.lumaAt(x, row);
    for (int row = 0; row < p.chromaHigh(); ++row)
        for (int pair = 0; pair < p.chromaWide(); ++pair) {
            const size_t c = static_cast<size_t>(row) * p.chromaWide() + pair;
            bytes[(p.height + row) * line + 2 * pair] = p.cb[c];
            bytes[(p.height + row) * line + 2 * pair + 1] = p.cr[c];
        }
    return bytes;
}

/// YU12: luma lines `line` bytes apart, then the U and V planes with lines of half that (rounded up).
std::vector<uint8_t> yu12(const Planes &p, size_t line) {
    const size_t chromaLine = (line + 1) / 2, chromaPlane = chromaLine * p.chromaHigh();
    std::vector<uint8_t> bytes(line * p.height + 2 * chromaPlane, 0x55);
    for (int row = 0; row < p.height; ++row)
        for (int x = 0; x < p.width; ++x) bytes[row * line + x] = p.lumaAt(x, row);
    uint8_t *u = &bytes[line * p.height], *v = u + chromaPlane;
    for (int row = 0; row < p.chromaHigh(); ++row)
        for (int pair = 0; pair < p.chromaWide(); ++pair) {
            const size_t c = static_cast<size_t>(row) * p.chromaWide() + pair;
            u[row * chromaLine + pair] = p.cb[c];
            v[row * chromaLine + pair] = p.cr[c];
        }
    return bytes;
}

/// A camera frame of the planes in one of the capture layer's formats, lines padded by `padding` bytes:
/// the bytes and the raw frame over them (moving keeps the bytes where they are; copying would not).
struct CameraFrame {
    CameraFrame() = default;
    CameraFrame(CameraFrame &&) = default;
    CameraFrame(const CameraFrame &) = delete;
    CameraFrame &operator=(const CameraFrame &) = delete;

    std::vector<uint8_t> bytes;
    NoxCaptureRawFrame frame{};
};

CameraFrame packCameraFrame(const Planes &p, uint32_t pixelFormat, size_t padding) {
    CameraFrame camera;
    size_t line = 0;
    switch (pixelFormat) {
        case NoxCapturePixelFormat_YUYV:
        case NoxCapturePixelFormat_UYVY:
            line = 4 * static_cast<size_t>(p.chromaWide()) + padding;
            camera.bytes = packed422(p, pixelFormat == NoxCapturePixelFormat_UYVY, line);
            break;
        case NoxCapturePixelFormat_NV12:
            line = 2 * static_cast<size_t>(p.chromaWide()) + padding;
            camera.bytes = nv12(p, line);
            break;
        default:
            line = static_cast<size_t>(p.width) + padding;
            camera.bytes = yu12(p, line);
    }
    camera.frame = {pixelFormat, p.width, p.height, line, camera.bytes.data(), camera.bytes.size()};
    return camera;
}

struct Size {
    int width, height;
    size_t padding;  ///< bytes added to each packed line
};

/// Odd and even sizes, down to a single pixel, some with padded lines.
const Size sizes[] = {{1, 1, 0}, {2, 2, 0}, {3, 5, 4}, {33, 17, 12}, {64, 48, 0}, {127, 9, 3}};

uint32_t seedOf(const Size &s, uint32_t salt) {
    return static_cast<uint32_t>(s.width * 1000 + s.height) ^ salt;
}

std::string nameOf(const Size &s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " +" + std::to_string(s.padding);
}

// ---- The paths

TEST(YuvPaths, CaptureRowsMatchTheReference) {
    struct Format {
        uint32_t pixelFormat;
        bool chromaPerTwoLines;
    } formats[] = {{NoxCapturePixelFormat_YUYV, false},
                   {NoxCapturePixelFormat_UYVY, false},
                   {NoxCapturePixelFormat_NV12, true},
                   {NoxCapturePixelFormat_YU12, true}};
    for (const Format &f : formats)
        for (const Size &s : sizes) {
            SCOPED_TRACE(NoxCapturePixelFormat_getName(f.pixelFormat) + " " + nameOf(s));
            const Planes p = makePlanes(s.width, s.height, f.chromaPerTwoLines, seedOf(s, f.pixelFormat));
            const CameraFrame camera = packCameraFrame(p, f.pixelFormat, s.padding);
            const NoxCaptureRawFrame &frame = camera.frame;
            std::vector<uint8_t> storage;
            NoxCapturePixelBuffer out;
            std::string error;
            ASSERT_TRUE(NoxCapture_makeTexturePixels(frame, storage, out, &error)) << error;
            ASSERT_EQ(out.layout, NoxCapturePixelLayout::Bgra8);
            const Worst worst = compare(p, NoxYuv_bt601Limited, false, [&](int x, int row) {
                const uint8_t *bgra = out.data + row * out.bytesPerRow + 4 * x;
                EXPECT_EQ(bgra[3], 255);
                return std::array<int, 3>{bgra[2], bgra[1], bgra[0]};
            });
            EXPECT_WITHIN(worst, 1.0);
        }
}

TEST(YuvPaths, CpuBackendFramesMatchTheReference) {
    // The CPU image backend's camera frames: libyuv for 4:2:2 and NV12 (coefficients with 6 fractional bits:
    // up to 2.6 levels, at the extremes that clip), the capture layer's rows for the rest; rows come out
    // bottom first.
    struct Format {
        uint32_t pixelFormat;
        bool chromaPerTwoLines;
        double tolerance;
    } formats[] = {{NoxCapturePixelFormat_YUYV, false, 2.6},
                   {NoxCapturePixelFormat_UYVY, false, 2.6},
                   {NoxCapturePixelFormat_NV12, true, 2.6},
                   {NoxCapturePixelFormat_YU12, true, 1.0}};
    for (const Format &f : formats)
        for (const Size &s : sizes) {
            SCOPED_TRACE(NoxCapturePixelFormat_getName(f.pixelFormat) + " " + nameOf(s));
            const Planes p = makePlanes(s.width, s.height, f.chromaPerTwoLines, seedOf(s, f.pixelFormat + 1));
            const CameraFrame camera = packCameraFrame(p, f.pixelFormat, s.padding);
            const NoxCaptureRawFrame &frame = camera.frame;
            NoxImage image = NoxVideoCpuFrame_makeImage(NoxCaptureSampleBuffer::makeCopy(frame, {}));
            ASSERT_TRUE(image);
            NoxImage_retain(image);
            NoxImageMemory memory{};
            ASSERT_TRUE(NoxImage_getMemory(image, &memory));
            const Worst worst = compare(p, NoxYuv_bt601Limited, false, [&](int x, int row) {
                const uint8_t *bgra = memory.pixels + (s.height - 1 - row) * memory.bytesPerRow + 4 * x;
                EXPECT_EQ(bgra[3], 255);
                return std::array<int, 3>{bgra[2], bgra[1], bgra[0]};
            });
            EXPECT_WITHIN(worst, f.tolerance);
            NoxImage_release(image);
        }
}

TEST(YuvPaths, NdiUyvyMatchesTheReference) {
    // The transport carries UYVY of even widths only.
    for (const Size &s : sizes) {
        if (s.width % 2) continue;
        for (uint32_t to :
             {uint32_t{NDIlib_FourCC_video_type_BGRX}, uint32_t{NDIlib_FourCC_video_type_RGBX}}) {
            const bool bgr = to == NDIlib_FourCC_video_type_BGRX;
            SCOPED_TRACE(std::string(bgr ? "BGRX " : "RGBX ") + nameOf(s));
            const Planes p = makePlanes(s.width, s.height, false, seedOf(s, 709));
            const std::vector<uint8_t> bytes = packed422(p, true, 2 * static_cast<size_t>(s.width));
            std::vector<uint8_t> out(nox::ndi::pixels::rowBytes(to, s.width) * s.height);
            nox::ndi::pixels::convert(bytes.data(), NDIlib_FourCC_video_type_UYVY, s.width, s.height,
                                      out.data(), to);
            const Worst worst = compare(p, NoxYuv_bt709Limited, false, [&](int x, int row) {
                const uint8_t *pixel = &out[(static_cast<size_t>(row) * s.width + x) * 4];
                EXPECT_EQ(pixel[3], 255);
                return bgr ? std::array<int, 3>{pixel[2], pixel[1], pixel[0]}
                           : std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
            });
            EXPECT_WITHIN(worst, 1.0);
        }
    }
}

TEST(YuvPaths, ReceiverUyvyMatchesTheReference) {
    for (const Size &s : sizes) {
        SCOPED_TRACE(nameOf(s));
        const Planes p = makePlanes(s.width, s.height, false, seedOf(s, 4242));
        // Unpadded rows are the format's packed rows, width · 2 bytes (of an odd width, the last group only
        // Cb Y0); padded ones are whole groups and the padding, given as the stride.
        const size_t groups = 4 * static_cast<size_t>(p.chromaWide());
        const size_t line = s.padding ? groups + s.padding : 2 * static_cast<size_t>(s.width);
        const std::vector<uint8_t> whole = packed422(p, true, groups);
        std::vector<uint8_t> bytes(line * s.height, 0x55);
        for (int row = 0; row < s.height; ++row)
            std::copy_n(&whole[row * groups], std::min(line, groups), &bytes[row * line]);
        NDIlib_video_frame_v2_t frame =
            test_support::ndi::videoFrame(NDIlib_FourCC_video_type_UYVY, s.width, s.height, bytes.data(),
                                          s.padding ? static_cast<int>(line) : 0);
        nox::receive::RgbaFrame out;
        ASSERT_TRUE(nox::receive::toRgba(frame, out));
        ASSERT_EQ(out.width, s.width);
        ASSERT_EQ(out.height, s.height);
        const Worst worst = compare(p, NoxYuv_bt709Limited, true, [&](int x, int row) {
            const uint8_t *rgba = &out.pixels[(static_cast<size_t>(row) * s.width + x) * 4];
            EXPECT_EQ(rgba[3], 255);
            return std::array<int, 3>{rgba[0], rgba[1], rgba[2]};
        });
        EXPECT_WITHIN(worst, 0.5);
    }
}

TEST(YuvPaths, PackedShaderMatchesTheReference) {
    for (const bool uyvy : {false, true})
        for (const Size &s : sizes) {
            SCOPED_TRACE(std::string(uyvy ? "UYVY " : "YUYV ") + nameOf(s));
            const Planes p = makePlanes(s.width, s.height, false, seedOf(s, uyvy ? 2 : 1));
            // Rows are uploaded as whole four-byte texels.
            const size_t line = 4 * (static_cast<size_t>(p.chromaWide()) + s.padding);
            const std::vector<uint8_t> bytes = packed422(p, uyvy, line);
            const NoxCaptureRawFrame frame{uyvy ? NoxCapturePixelFormat_UYVY : NoxCapturePixelFormat_YUYV,
                                           s.width,
                                           s.height,
                                           line,
                                           bytes.data(),
                                           bytes.size()};
            NoxCapturePixelBuffer packed;
            std::string error;
            ASSERT_TRUE(NoxCapture_makePackedPixels(frame, packed, &error)) << error;
            NoxImage image = nullptr;
            NoxGlContext_perform([&](NoxGlContext context) {
                NoxVideoTextureCache cache;
                if (GLuint texture = cache.upload(context, packed)) {
                    image = NoxVideoPacked422_makeImage(texture, packed, 0);
                    if (image) NoxImage_retain(image);
                }
                cache.release(context);
            });
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->pixelsWide, static_cast<unsigned long>(s.width));
            ASSERT_EQ(image->pixelsHigh, static_cast<unsigned long>(s.height));
            const unsigned char *drawn = NoxImage_getBuffer(image, GL_BGRA);
            ASSERT_NE(drawn, nullptr);
            // The image's rows run bottom first.
            const Worst worst = compare(p, NoxYuv_bt601Limited, false, [&](int x, int row) {
                const unsigned char *bgra =
                    drawn + (static_cast<size_t>(s.height - 1 - row) * s.width + x) * 4;
                EXPECT_EQ(bgra[3], 255);
                return std::array<int, 3>{bgra[2], bgra[1], bgra[0]};
            });
            EXPECT_WITHIN(worst, 1.0);
            NoxImage_release(image);
        }
}

TEST(YuvPaths, YcbcrImageUploadMatchesTheReference) {
    // GL_YCBCR_422_APPLE: Cb Y0 Cr Y1, rows of whole groups given as the row length; the last pixel of an
    // odd width has neutral red chroma.
    for (const Size &s : sizes) {
        SCOPED_TRACE(nameOf(s));
        const Planes p = makePlanes(s.width, s.height, false, seedOf(s, 422));
        const size_t line = 4 * static_cast<size_t>(p.chromaWide()) + 4 * s.padding;
        const std::vector<uint8_t> bytes = packed422(p, true, line);
        NoxImage image = test_support::makeImageFromBytes(bytes.data(), bytes.size(), GL_YCBCR_422_APPLE,
                                                          s.width, s.height, static_cast<unsigned>(line));
        ASSERT_NE(image, nullptr);
        NoxImage_retain(image);
        const unsigned char *rgb = NoxImage_getBuffer(image, GL_RGB);
        ASSERT_NE(rgb, nullptr);
        const Worst worst = compare(p, NoxYuv_bt601Limited, true, [&](int x, int row) {
            const unsigned char *pixel = rgb + (static_cast<size_t>(row) * s.width + x) * 3;
            return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
        });
        EXPECT_WITHIN(worst, 1.0);
        NoxImage_release(image);
    }
}

}  // namespace
