#pragma once

// Helpers of the image tests: holding images, uploading known pixels (through tests/support/ImageFixture.h),
// the pixels GL reads back, the CPU buffer cache, JSON from text, half floats.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "tests/support/GlDrawing.h"
#include "tests/support/Held.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Values.h"
#include "type/NoxImage.h"

namespace test_support {

/// Holds an image (retained) for the length of a test.
using HeldImage = Held<NoxImage>;

/// A recognisable byte for channel `c` of pixel (x, y): different for every neighbouring pixel and channel.
inline uint8_t patternByte(unsigned x, unsigned y, unsigned c) {
    return static_cast<uint8_t>(x * 37 + y * 101 + c * 67 + 13);
}

/// Rows of `width` pixels of `channels` bytes following `pattern`, each row `bytesPerRow` long (the padding
/// filled with 0xEE so that reading it by mistake shows).
inline std::vector<uint8_t> patternRows(unsigned width, unsigned height, unsigned channels,
                                        unsigned bytesPerRow) {
    std::vector<uint8_t> rows(static_cast<size_t>(bytesPerRow) * height, 0xEE);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                rows[y * bytesPerRow + x * channels + c] = patternByte(x, y, c);
    return rows;
}

/// Counts the calls of the free callbacks that tests hand to uploads.
struct FreedBuffers {
    std::vector<void *> buffers;
};

/// Uploads a malloc'd copy of `bytes`; the image frees it. `freed`, when given, records the free.
inline NoxImage upload(const std::vector<uint8_t> &bytes, GLuint format, unsigned width, unsigned height,
                       unsigned bytesPerRow = 0, NoxImageColorDepth depth = NoxImageColorDepth_8,
                       FreedBuffers *freed = nullptr, void **copyOut = nullptr) {
    return makeImageFromBytes(
        bytes.data(), bytes.size(), format, width, height, bytesPerRow, depth,
        [freed](void *buffer) {
            if (freed) freed->buffers.push_back(buffer);
        },
        copyOut);
}

/// The bytes of a read-back buffer of the image in `format`.
inline std::vector<uint8_t> readBack(NoxImage image, GLuint format, size_t bytesPerPixel) {
    const unsigned char *buffer = NoxImage_getBuffer(image, format);
    if (!buffer) return {};
    return std::vector<uint8_t>(buffer, buffer + bytesPerPixel * image->pixelsWide * image->pixelsHigh);
}

/// The keys of the image's CPU buffer cache.
inline std::vector<std::string> cacheKeys(NoxImage image) {
    std::vector<std::string> keys;
    if (!image->cpuData) return keys;
    json_object_object_foreach(image->cpuData, key, value) {
        (void)value;
        keys.push_back(key);
    }
    return keys;
}

/// A JSON object parsed from text, dropped at the end of the full expression that made it.
class JsonText {
public:
    explicit JsonText(const char *text) : json_(json_tokener_parse(text)) {}
    ~JsonText() { json_object_put(json_); }
    JsonText(const JsonText &) = delete;
    JsonText &operator=(const JsonText &) = delete;
    operator json_object *() const { return json_; }

private:
    json_object *json_;
};

/// IEEE half-precision bits of a float that is 0 or a normal half (the test values are).
inline uint16_t halfOf(float value) {
    if (value == 0) return 0;
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    const uint32_t mantissa = (bits >> 13) & 0x3ff;
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | mantissa);
}

}  // namespace test_support
