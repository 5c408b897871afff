#pragma once

// Image fixtures: a small image made from bytes or of one colour, its pixels read back, compared with what
// was expected within a tolerance (tests/support/Pixels.h writes PNG files of both and of the difference on
// failure).
//
//     test_support::Pixels expected = test_support::Pixels::solid(4, 2, {255, 0, 0, 255});
//     NoxImage image = test_support::makeImage(expected);  // count 0, as made
//     NoxImage_retain(image);
//     NoxImage rendered = ...;
//     EXPECT_TRUE(test_support::imagesNear(test_support::readPixels(rendered), expected, 2, "frost-red"));
//     NoxImage_release(image);
//
// Header only: a test that uses it links the image type (NoxTypes) and runs on the headless GL context as
// the GL tests do. Thread-safety: as the image functions (any thread).

#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "tests/support/Pixels.h"
#include "type/NoxImage.h"

namespace test_support {

/// A new image of `format` holding a copy of the `size` bytes at `bytes`, rows bottom first and
/// `bytesPerRow` apart (0: tightly packed), channels of `depth` (registered, count 0). `onFree`, when
/// given, sees the copy as the image frees it; `copyOut`, when given, receives the copy's address. Null on
/// failure.
inline NoxImage makeImageFromBytes(const void *bytes, size_t size, GLuint format, unsigned width,
                                   unsigned height, unsigned bytesPerRow = 0,
                                   NoxImageColorDepth depth = NoxImageColorDepth_8,
                                   std::function<void(void *)> onFree = {}, void **copyOut = nullptr) {
    void *copy = malloc(size);
    if (!copy) return nullptr;
    std::memcpy(copy, bytes, size);
    if (copyOut) *copyOut = copy;
    NoxImage image = NoxImage_makeFromBufferWithStride(copy, format, width, height, bytesPerRow, depth,
                                                       [onFree = std::move(onFree)](void *buffer) {
                                                           if (onFree) onFree(buffer);
                                                           free(buffer);
                                                       });
    if (!image) free(copy);
    return image;
}

/// A new image of `format` (GL_RGBA, GL_BGRA, GL_RGB, GL_LUMINANCE, …; 8-bit bytes, or `depth`) holding a
/// copy of `bytes`, rows bottom first and tightly packed (registered, count 0). Null on failure.
inline NoxImage makeImage(const std::vector<uint8_t> &bytes, GLuint format, unsigned width, unsigned height,
                          NoxImageColorDepth depth = NoxImageColorDepth_8) {
    return makeImageFromBytes(bytes.data(), bytes.size(), format, width, height, 0, depth);
}

/// A new RGBA image holding a copy of `pixels` (registered, count 0). Null on failure.
inline NoxImage makeImage(const Pixels &pixels, NoxImageColorDepth depth = NoxImageColorDepth_8) {
    return makeImage(pixels.rgba, GL_RGBA, pixels.width, pixels.height, depth);
}

/// A new image of one colour: RGBA for four bytes, RGB for three (8-bit, registered, count 0). Null on
/// failure.
inline NoxImage makeSolidImage(unsigned width, unsigned height, const std::vector<uint8_t> &color) {
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < width * height; ++i) bytes.insert(bytes.end(), color.begin(), color.end());
    return makeImage(bytes, color.size() == 4 ? GL_RGBA : GL_RGB, width, height);
}

/// The image's pixels as 8-bit RGBA, rows bottom first; empty for a null image or a failed read.
inline Pixels readPixels(NoxImage image) {
    if (!image) return {};
    const unsigned char *bytes = NoxImage_getBuffer(image, GL_RGBA);
    if (!bytes) return {};
    const auto width = static_cast<unsigned>(image->pixelsWide),
               height = static_cast<unsigned>(image->pixelsHigh);
    return Pixels{width, height, std::vector<uint8_t>(bytes, bytes + size_t{width} * height * 4)};
}

/// The image's pixels as 8-bit RGBA bytes, rows bottom first; empty for a null image or a failed read.
inline std::vector<unsigned char> readRGBA(NoxImage image) {
    return readPixels(image).rgba;
}

}  // namespace test_support
