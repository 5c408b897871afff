#pragma once

// Helpers of the effects tests: a fixture of known pixels, an image output slot, comparing pixels with
// expected values within a tolerance. Making images and reading them back come from
// tests/support/ImageFixture.h.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "tests/support/Held.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/NodeHarness.h"
#include "type/NoxImage.h"

namespace test_support::effects {

inline void retainImage(NoxImage image) {
    NoxImage_retain(image);
}
inline void releaseImage(NoxImage image) {
    NoxImage_release(image);
}

/// An image output slot of a node: construct with (retainImage, releaseImage).
using ImageOutput = test_support::Output<NoxImage>;

/// A premultiplied RGBA pixel in 0..1.
struct Pixel {
    double c[4];
};

/// The 8-bit pixels of a premultiplied RGBA image as 0..1 values, bottom row first.
inline std::vector<Pixel> toPixels(const std::vector<unsigned char> &rgba) {
    std::vector<Pixel> pixels(rgba.size() / 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        for (int k = 0; k < 4; ++k) pixels[i].c[k] = rgba[4 * i + k] / 255.;
    return pixels;
}

/// Every channel of every pixel of `actual` (bytes) within `tolerance` bytes of `expected` (0..1 values).
inline ::testing::AssertionResult allNear(const std::vector<unsigned char> &actual,
                                          const std::vector<Pixel> &expected, int tolerance) {
    if (actual.size() != expected.size() * 4)
        return ::testing::AssertionFailure() << "size " << actual.size() << " vs " << expected.size() * 4;
    for (size_t i = 0; i < expected.size(); ++i) {
        std::vector<int> want;
        for (double v : expected[i].c) want.push_back(static_cast<int>(std::lround(v * 255)));
        const std::vector<int> got{actual[4 * i], actual[4 * i + 1], actual[4 * i + 2], actual[4 * i + 3]};
        auto result = near(got, want, tolerance);
        if (!result) return result << " at pixel " << i;
    }
    return ::testing::AssertionSuccess();
}

/// A small fixture: 8 × 4 premultiplied RGBA pixels covering dark, bright, saturated, half-transparent and
/// fully transparent colours, bottom row first.
inline std::vector<unsigned char> fixturePixels() {
    std::vector<unsigned char> rgba;
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 8; ++x) {
            const unsigned alpha = y == 3 ? (x % 2 ? 128 : 0) : y == 2 ? 200 : 255;
            const unsigned r = (x * 37 + y * 11) % 256, g = (x * 73 + 40) % 256,
                           b = (255 - x * 29 + y * 50) % 256;
            // Premultiplied: no channel above alpha.
            rgba.insert(
                rgba.end(),
                {static_cast<unsigned char>(r * alpha / 255), static_cast<unsigned char>(g * alpha / 255),
                 static_cast<unsigned char>(b * alpha / 255), static_cast<unsigned char>(alpha)});
        }
    return rgba;
}

}  // namespace test_support::effects
