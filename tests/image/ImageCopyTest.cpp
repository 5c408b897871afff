// Copies into new pool textures (flipped, resized, with alpha kept), rectangle copies, solid-colour images
// and the colour JSON form.

#include <gtest/gtest.h>

#include "tests/image/ImageTestSupport.hh"

namespace {

using test_support::HeldImage;

/// An opaque BGRA pattern: every alpha 255, so no fragment of a copy is discarded as invisible.
std::vector<uint8_t> opaquePattern(unsigned width, unsigned height) {
    // Rows are packed at width * 4 bytes, so a pixel's alpha sits at p * 4 + 3 with no padding to
    // step over.
    std::vector<uint8_t> bytes = test_support::patternRows(width, height, 4, width * 4);
    for (size_t p = 0; p < width * height; ++p) bytes[p * 4 + 3] = 255;
    return bytes;
}

// Returns the rows in reverse order and leaves the bytes within each row alone. `rows` must be
// packed and `height` non-zero, since the row length comes from dividing the two: 60 bytes over 3
// rows give 20 a row, and the result takes bytes 40 to 59, then 20 to 39, then 0 to 19.
std::vector<uint8_t> flipped(const std::vector<uint8_t> &rows, unsigned height) {
    const size_t rowBytes = rows.size() / height;
    std::vector<uint8_t> result;
    // The test compares before it decrements, so y runs from height - 1 down to 0 and the unsigned
    // counter is never used after it wraps.
    for (unsigned y = height; y-- > 0;)
        result.insert(result.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
    return result;
}

// Forced sizes of 0 keep the source's size. The unequal, odd sides make swapped dimensions or a
// row shifted by one show up in the byte comparison.
TEST(ImageCopy, CopiesArePixelExactAndFlipVertically) {
    const unsigned width = 5, height = 3;
    const std::vector<uint8_t> bytes = opaquePattern(width, height);
    HeldImage source(test_support::upload(bytes, GL_BGRA, width, height));
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        HeldImage copy(NoxImage_makeCopy(source, flip, 0, 0, false));
        ASSERT_TRUE(copy.get());
        // A new texture name shows that the pixels were really copied and the source's texture
        // wasn't handed out again.
        EXPECT_NE(copy->glTextureName, source->glTextureName);
        EXPECT_EQ(copy->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
        EXPECT_EQ(copy->pixelsWide, width);
        EXPECT_EQ(copy->pixelsHigh, height);
        EXPECT_EQ(copy->glInternalFormat, static_cast<GLuint>(GL_RGBA));
        EXPECT_EQ(test_support::readBack(copy, GL_BGRA, 4), flip ? flipped(bytes, height) : bytes);
    }
}

TEST(ImageCopy, AlphaPassesThroughAndInvisiblePixelsClear) {
    // Translucent pixels keep their colour and alpha unchanged (no premultiplication on the way);
    // invisible ones come out as transparent black.
    const std::vector<uint8_t> bytes = {10, 20, 30, 128, 200, 150, 100, 1, 40, 50, 60, 0, 1, 2, 3, 255};
    // The four pixels have alphas 128, 1, 0 and 255. Alpha 1 is the smallest value that must still
    // survive with its colour.
    HeldImage source(test_support::upload(bytes, GL_BGRA, 2, 2));
    HeldImage copy(NoxImage_makeCopy(source, false, 0, 0, false));
    std::vector<uint8_t> expected = bytes;
    // Bytes 8 to 11 are the third pixel, the one with alpha 0. Its colour 40, 50, 60 is lost in
    // the copy, while the other three pixels stay byte for byte.
    std::fill(expected.begin() + 8, expected.begin() + 12, 0);
    EXPECT_EQ(test_support::readBack(copy, GL_BGRA, 4), expected);
}

TEST(ImageCopy, ForcedSizesAndAlpha) {
    const unsigned width = 4, height = 2;
    // The source has no alpha channel, so an RGBA copy can come only from `forceAlpha`, not from
    // the source's own format.
    HeldImage opaque(
        test_support::upload(std::vector<uint8_t>(width * height * 3, 77), GL_RGB, width, height));
    // The first three members are arguments of the copy, the last three what it must come out as.
    // A forced side of 0 keeps the source's side, each independently: {9, 0} turns 4 x 2 into 9 x
    // 2.
    struct Case {
        unsigned forcedWidth, forcedHeight;
        bool forceAlpha;
        unsigned width, height;
        GLuint internalFormat;
    };
    const Case cases[] = {
        {0, 0, false, 4, 2, GL_RGB}, {9, 0, false, 9, 2, GL_RGB}, {0, 7, false, 4, 7, GL_RGB},
        {3, 5, false, 3, 5, GL_RGB}, {0, 0, true, 4, 2, GL_RGBA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.forcedWidth) + "x" + std::to_string(c.forcedHeight) +
                     (c.forceAlpha ? " alpha" : ""));
        HeldImage copy(NoxImage_makeCopy(opaque, false, c.forcedWidth, c.forcedHeight, c.forceAlpha));
        ASSERT_TRUE(copy.get());
        EXPECT_EQ(copy->pixelsWide, c.width);
        EXPECT_EQ(copy->pixelsHigh, c.height);
        EXPECT_EQ(copy->glInternalFormat, c.internalFormat);
        // A uniform image stays uniform at any size.
        std::vector<uint8_t> pixels = test_support::readBack(copy, GL_BGRA, 4);
        // The alpha reads as 255 in every case: an RGB copy has none and reads as 1, and a forced
        // alpha channel is filled as opaque.
        for (size_t p = 0; p < c.width * c.height; ++p)
            ASSERT_EQ(std::vector<uint8_t>(pixels.begin() + p * 4, pixels.begin() + p * 4 + 4),
                      (std::vector<uint8_t>{77, 77, 77, 255}))
                << p;
    }
    EXPECT_EQ(NoxImage_makeCopy(nullptr, false, 0, 0, false), nullptr);
}

// Copies a half float and a full float image and compares both sides as 32-bit floats, so a copy
// that passed through 8 bits would lose the values above 1.
TEST(ImageCopy, CopiesKeepTheColourDepth) {
    struct Case {
        NoxImageColorDepth depth;
        unsigned bytesPerChannel;
        GLuint internalFormat;
    };
    for (const Case &c :
         {Case{NoxImageColorDepth_16, 2, GL_RGBA16F_ARB}, Case{NoxImageColorDepth_32, 4, GL_RGBA32F_ARB}}) {
        std::vector<uint8_t> bytes(2 * 2 * 4 * c.bytesPerChannel);
        for (size_t i = 0; i < 16; ++i) {
            // Colour components are i / 8, so the largest is 14 / 8 = 1.75; each alpha is 1 / 8.
            // Eighths are exact in half floats, which allows an exact comparison below, and a
            // non-zero alpha keeps the pixels from being cleared as invisible.
            const float value = static_cast<float>(i % 4 == 3 ? 1 : i) / 8.f;
            if (c.bytesPerChannel == 4)
                memcpy(&bytes[i * 4], &value, 4);
            else {
                // A half takes two bytes, so the offset is i * 2 here and i * 4 for full floats.
                // memcpy avoids writing through a wrongly typed pointer into the byte vector.
                const uint16_t half = test_support::halfOf(value);
                memcpy(&bytes[i * 2], &half, 2);
            }
        }
        HeldImage source(test_support::upload(bytes, GL_RGBA, 2, 2, 0, c.depth));
        HeldImage copy(NoxImage_makeCopy(source, false, 0, 0, false));
        ASSERT_TRUE(copy.get());
        EXPECT_EQ(copy->glInternalFormat, c.internalFormat);
        // Both buffers belong to their images' caches, so they are not freed here and stay valid
        // only while `source` and `copy` live.
        const float *a = reinterpret_cast<const float *>(NoxImage_getBuffer(source, GL_RGBA32F_ARB));
        const float *b = reinterpret_cast<const float *>(NoxImage_getBuffer(copy, GL_RGBA32F_ARB));
        ASSERT_TRUE(a && b);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], b[i]) << i;
    }
}

TEST(ImageCopy, RectangleCopiesAndBack) {
    const unsigned width = 6, height = 4;
    const std::vector<uint8_t> bytes = opaquePattern(width, height);
    HeldImage source(test_support::upload(bytes, GL_BGRA, width, height));
    // The sizes expected below are still 6 x 4: `pixelsWide` and `pixelsHigh` count pixels,
    // whatever the scale factor.
    source->scaleFactor = 2;
    HeldImage rectangle(NoxImage_makeGlTextureRectangleCopy(source));
    ASSERT_TRUE(rectangle.get());
    EXPECT_EQ(rectangle->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
    // Unlike a plain copy, which chooses its format by alpha and depth, the rectangle copy must
    // carry over the source's internal format.
    EXPECT_EQ(rectangle->glInternalFormat, source->glInternalFormat);
    EXPECT_EQ(rectangle->pixelsWide, width);
    EXPECT_EQ(rectangle->pixelsHigh, height);
    EXPECT_EQ(test_support::readBack(rectangle, GL_BGRA, 4), bytes);

    // A rectangle image copies through the rectangle variant into an ordinary 2D image.
    for (bool flip : {false, true}) {
        HeldImage copy(NoxImage_makeCopy(rectangle, flip, 0, 0, false));
        ASSERT_TRUE(copy.get());
        EXPECT_EQ(copy->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
        EXPECT_EQ(test_support::readBack(copy, GL_BGRA, 4), flip ? flipped(bytes, height) : bytes) << flip;
    }
    EXPECT_EQ(NoxImage_makeGlTextureRectangleCopy(nullptr), nullptr);
}

// The client-owned image below names a texture that this test never generated, so there is nothing
// for its free callback to delete.
void ignoreFree(NoxImage) {}

TEST(ImageCopy, UnknownTargetIsLogged) {
    HeldImage image(NoxImage_makeClientOwned(910500, GL_RGBA, 2, 2, ignoreFree, nullptr));
    // The target is changed after the image is made, because the making function takes no target.
    // Both the copy and the interprocess form must then give null and log the target's name.
    image->glTextureTarget = GL_TEXTURE_3D;
    std::string log =
        test_support::logOf([&] { EXPECT_EQ(NoxImage_makeCopy(image, false, 0, 0, false), nullptr); });
    EXPECT_NE(log.find("Error: Unknown glTextureTarget GL_TEXTURE_3D"), std::string::npos) << log;
    log = test_support::logOf([&] { EXPECT_EQ(NoxImage_getInterprocessJson(image), nullptr); });
    EXPECT_NE(log.find("Error: Unknown glTextureTarget GL_TEXTURE_3D"), std::string::npos) << log;
}

// Premultiplied means that red, green and blue are stored already multiplied by alpha. For {0.2,
// 0.4, 0.6, 0.25}, red is 0.2 * 0.25 * 255 = 12.75, expected as 13, and alpha is 63.75, expected
// as 64. An opaque colour needs no alpha channel and gives a GL_RGB image.
TEST(ImageCopy, ColorImagesArePremultiplied) {
    struct Case {
        NoxColor color;
        GLuint internalFormat;
        std::vector<int> rgba;
    };
    const Case cases[] = {
        {{1, 0.5f, 0.25f, 1}, GL_RGB, {255, 128, 64, 255}},
        {{1, 0.5f, 0, 0.5f}, GL_RGBA, {128, 64, 0, 128}},
        {{0.2f, 0.4f, 0.6f, 0.25f}, GL_RGBA, {13, 26, 38, 64}},
    };
    for (const Case &c : cases) {
        HeldImage image(NoxImage_makeColorImage(c.color, 3, 2));
        ASSERT_TRUE(image.get());
        EXPECT_EQ(image->glInternalFormat, c.internalFormat);
        EXPECT_EQ(image->pixelsWide, 3u);
        EXPECT_EQ(image->pixelsHigh, 2u);
        std::vector<uint8_t> pixels = test_support::readBack(image, GL_RGBA, 4);
        // i % 4 picks the component, so every pixel is held to the same colour. The tolerance of 1
        // leaves room for rounding of halves such as 127.5.
        for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], c.rgba[i % 4], 1) << i;
    }
    // A zero width or height gives no image rather than an empty one.
    EXPECT_EQ(NoxImage_makeColorImage({1, 1, 1, 1}, 0, 2), nullptr);
    EXPECT_EQ(NoxImage_makeColorImage({1, 1, 1, 1}, 2, 0), nullptr);
}

TEST(ImageCopy, ColorJsonUsesItsOwnSize) {
    // The caller asks for 8 x 8, but a colour form carries its own size, so 4 x 2 wins.
    HeldImage image(NoxImage_makeFromJsonWithDimensions(
        test_support::JsonText(R"({"pixelsWide":4,"pixelsHigh":2,"color":{"r":0,"g":1,"b":0,"a":1}})"), 8,
        8));
    ASSERT_TRUE(image.get());
    EXPECT_EQ(image->pixelsWide, 4u);
    EXPECT_EQ(image->pixelsHigh, 2u);
    EXPECT_EQ(test_support::readBack(image, GL_RGB, 3),
              (std::vector<uint8_t>{0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0,
                                    0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0}));
    // A colour form needs both sides, and both non-zero: the first text lacks the width, the other
    // two have a zero side.
    for (const char *json :
         {R"({"pixelsHigh":2,"color":{"r":1}})", R"({"pixelsWide":0,"pixelsHigh":2,"color":"#fff"})",
          R"({"pixelsWide":3,"pixelsHigh":0,"color":"#fff"})"})
        EXPECT_EQ(NoxImage_makeFromString(json), nullptr) << json;
}

}  // namespace
