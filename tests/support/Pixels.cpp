/*
 * Moves RGBA pictures between memory and PNG files through libpng and compares two pictures
 * channel by channel. Memory has the bottom row first and PNG the top row, so reading and writing
 * both pass a negative stride, and a picture survives the round trip unflipped. The comparison
 * collects its figures and a difference picture in one pass, and writes files only when it fails.
 * Failures are handed back as return values, and no state is kept between calls.
 */
#include "tests/support/Pixels.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace test_support {

Pixels Pixels::solid(unsigned width, unsigned height, std::array<uint8_t, 4> color) {
    return generate(width, height, [&](unsigned, unsigned) { return color; });
}

std::array<uint8_t, 4> Pixels::at(unsigned x, unsigned y) const {
    // Widened to size_t before multiplying, so large pictures do not overflow 32 bits. With width
    // 4, pixel (1, 2) starts at byte (2 × 4 + 1) × 4 = 36. The caller must keep x and y inside the
    // picture.
    const size_t index = (size_t{y} * width + x) * 4;
    return {rgba[index], rgba[index + 1], rgba[index + 2], rgba[index + 3]};
}

bool writePng(const std::string &path, const Pixels &pixels) {
    // libpng gets only a pointer and the dimensions, so a buffer shorter than they imply would be
    // read past its end.
    if (pixels.rgba.size() != size_t{pixels.width} * pixels.height * 4 || pixels.empty()) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    image.format = PNG_FORMAT_RGBA;
    // A negative row stride tells libpng the rows are bottom first (the buffer still starts at row 0).
    const auto stride = -static_cast<png_int_32>(pixels.width * 4);
    const bool written =
        png_image_write_to_file(&image, path.c_str(), 0, pixels.rgba.data(), stride, nullptr) != 0;
    png_image_free(&image);
    return written;
}

std::optional<Pixels> readPng(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Set after the header is read and before the size is computed: it makes libpng convert
    // whatever the file holds to RGBA, and PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGBA;
    Pixels pixels{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    const auto stride = -static_cast<png_int_32>(pixels.width * 4);
    // Finishing the read releases libpng's own state, so the success path needs no free. The one
    // below matters when an empty picture skips that call.
    if (pixels.empty() || !png_image_finish_read(&image, nullptr, pixels.rgba.data(), stride, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return pixels;
}

std::string artifactFolder() {
    const char *folder = getenv("GLIMMERPANE_TEST_ARTIFACTS");
    // A variable that is set but empty counts as unset.
    std::string path = folder && *folder ? folder : ::testing::TempDir();
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

::testing::AssertionResult imagesNear(const Pixels &actual, const Pixels &expected, int tolerance,
                                      const std::string &name) {
    std::ostringstream message;
    const std::string base = artifactFolder() + name;
    auto writeBoth = [&] {
        // A path enters the message only when its file was really written.
        if (!actual.empty() && writePng(base + "-actual.png", actual))
            message << "\n  actual: " << base << "-actual.png";
        if (!expected.empty() && writePng(base + "-expected.png", expected))
            message << "\n  expected: " << base << "-expected.png";
    };
    // Must come first: the loop below indexes both buffers by the size of `actual`.
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.rgba.size() != expected.rgba.size()) {
        message << name << ": the picture is " << actual.width << "×" << actual.height << ", expected "
                << expected.width << "×" << expected.height;
        writeBoth();
        return ::testing::AssertionFailure() << message.str();
    }

    Pixels difference{actual.width, actual.height, std::vector<uint8_t>(actual.rgba.size())};
    size_t outside = 0;
    int largest = 0;
    unsigned largestX = 0, largestY = 0, largestChannel = 0;
    for (unsigned y = 0; y < actual.height; ++y)
        for (unsigned x = 0; x < actual.width; ++x) {
            const size_t index = (size_t{y} * actual.width + x) * 4;
            bool pixelOutside = false;
            for (unsigned c = 0; c < 4; ++c) {
                const int delta = std::abs(int{actual.rgba[index + c]} - int{expected.rgba[index + c]});
                pixelOutside = pixelOutside || delta > tolerance;
                // Strictly greater, so among equal differences the first one met is reported,
                // going from the bottom row up and left to right.
                if (delta > largest) {
                    largest = delta;
                    largestX = x;
                    largestY = y;
                    largestChannel = c;
                }
            }
            // The difference picture starts zeroed, so setting alpha alone makes this pixel opaque
            // black.
            if (!pixelOutside) {
                difference.rgba[index + 3] = 255;
                continue;
            }
            ++outside;
            for (unsigned c = 0; c < 3; ++c) {
                const int delta = std::abs(int{actual.rgba[index + c]} - int{expected.rgba[index + c]});
                // A delta of 1 gives 8 and is raised to 32, 10 gives 80, and 40 gives 320, capped
                // at 255. The floor applies to unchanged channels too, so a pixel that differs
                // only in alpha still shows as dark grey.
                difference.rgba[index + c] = static_cast<uint8_t>(std::min(255, std::max(delta * 8, 32)));
            }
            difference.rgba[index + 3] = 255;
        }
    if (outside == 0) return ::testing::AssertionSuccess();

    const char *channels = "RGBA";
    message << name << ": " << outside << " of " << size_t{actual.width} * actual.height
            << " pixels differ by more than " << tolerance << "; the largest difference is " << largest
            << " in " << channels[largestChannel] << " at (" << largestX << ", " << largestY
            << ") from the bottom left";
    writeBoth();
    if (writePng(base + "-difference.png", difference))
        message << "\n  difference: " << base << "-difference.png";
    return ::testing::AssertionFailure() << message.str();
}

}  // namespace test_support
