#pragma once

// Pictures for tests: 8-bit RGBA pixels made from bytes or a function, PNG files, and comparison within a
// tolerance. A comparison
// that fails writes the actual and expected pictures and a picture of their difference as PNG files and
// names them in the failure message, so a failing GPU test can be looked at.
//
//     test_support::Pixels expected = test_support::Pixels::solid(4, 2, {255, 0, 0, 255});
//     std::optional<test_support::Pixels> saved = test_support::readPng(path);
//     ASSERT_TRUE(saved);
//     EXPECT_TRUE(test_support::imagesNear(*saved, expected, 0, "saved-frame"));
//
// On failure: "<folder>/frost-red-actual.png", "-expected.png" and "-difference.png", the folder being
// $GLIMMERPANE_TEST_ARTIFACTS when set, else GoogleTest's temporary folder. In the difference picture
// every channel's difference is scaled up (×8, capped) so that a difference of one step still shows;
// pixels within the tolerance are black.
//
// Pixels are 8-bit RGBA with rows bottom first, as images hand them out (NoxImage_getBuffer); PNG files
// are written and read top row first. Images themselves (`makeImage`, `readPixels`) are in
// tests/support/ImageFixture.h, so that only tests that link the image type see it.
//
// Thread-safety: the functions may be called from any thread; a Pixels value belongs to its holder.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

/// An 8-bit RGBA picture, rows bottom first.
struct Pixels {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgba;  // width × height × 4 bytes

    /// Every pixel `color`.
    static Pixels solid(unsigned width, unsigned height, std::array<uint8_t, 4> color);
    /// Each pixel from `color(x, y)`, y counted from the bottom.
    template <typename Color>
    static Pixels generate(unsigned width, unsigned height, Color &&color) {
        Pixels pixels{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                const std::array<uint8_t, 4> c = color(x, y);
                std::memcpy(&pixels.rgba[(size_t{y} * width + x) * 4], c.data(), 4);
            }
        return pixels;
    }
    /// The channels of pixel (x, y), y counted from the bottom.
    std::array<uint8_t, 4> at(unsigned x, unsigned y) const;
    bool empty() const { return rgba.empty(); }
};

/// Writes `pixels` as an 8-bit RGBA PNG, top row first; false on failure.
bool writePng(const std::string &path, const Pixels &pixels);
/// Reads a PNG as 8-bit RGBA, rows bottom first; nothing on failure.
std::optional<Pixels> readPng(const std::string &path);

/// Passes when both pictures have the same size and every channel of every pixel differs by at most
/// `tolerance`. Otherwise fails with the size or the number of pixels outside the tolerance, the largest
/// difference and where it is, and writes the three PNG files named after `name` (see the top of this
/// file).
::testing::AssertionResult imagesNear(const Pixels &actual, const Pixels &expected, int tolerance,
                                      const std::string &name);

/// The folder failure pictures go to.
std::string artifactFolder();

/// The RGBA bytes of pixel (x, y), y counted from the bottom.
inline std::vector<int> pixelAt(const std::vector<unsigned char> &rgba, unsigned width, unsigned x,
                                unsigned y) {
    const size_t at = 4 * (static_cast<size_t>(y) * width + x);
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

/// Every channel of `actual` within `tolerance` of `expected`.
inline ::testing::AssertionResult near(const std::vector<int> &actual, const std::vector<int> &expected,
                                       int tolerance) {
    bool ok = actual.size() == expected.size();
    for (size_t i = 0; ok && i < actual.size(); ++i) ok = std::abs(actual[i] - expected[i]) <= tolerance;
    if (ok) return ::testing::AssertionSuccess();
    auto text = [](const std::vector<int> &v) {
        std::string s;
        for (int c : v) s += std::to_string(c) + " ";
        return s;
    };
    return ::testing::AssertionFailure()
           << "got " << text(actual) << "expected " << text(expected) << "(±" << tolerance << ")";
}

}  // namespace test_support
