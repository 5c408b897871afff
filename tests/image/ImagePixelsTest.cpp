// Uploads from CPU buffers and read-backs in every supported layout, row strides, the per-image cache.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/image/ImageTestSupport.hh"

namespace {

using test_support::HeldImage;

// ---- What GL reads back
//
// A texture read back converts its pixels to RGBA first: colour textures as they are (alpha 1 when they
// have none), luminance textures as (L, 0, 0, 1) or (L, 0, 0, A). Then the requested layout picks from that
// RGBA: luminance read-backs take red.

struct Layout {
    GLenum format;
    const char *name;
    unsigned channels;
    // For GL_BGR this is {2, 1, 0, -1}: the first byte is blue, component 2. Only the first
    // `channels` entries are meaningful, and none of those is -1 in the table below.
    std::array<int, 4> fromRgba;  ///< which RGBA component each byte takes (-1: none)
};

// Serves as both the upload list and the read-back list, so a layout added here is tested against
// every other one in both directions.
const Layout uploadLayouts[] = {
    {GL_RGB, "GL_RGB", 3, {0, 1, 2, -1}},
    {GL_BGR, "GL_BGR", 3, {2, 1, 0, -1}},
    {GL_RGBA, "GL_RGBA", 4, {0, 1, 2, 3}},
    {GL_BGRA, "GL_BGRA", 4, {2, 1, 0, 3}},
    {GL_LUMINANCE, "GL_LUMINANCE", 1, {0, -1, -1, -1}},
    {GL_LUMINANCE_ALPHA, "GL_LUMINANCE_ALPHA", 2, {0, 3, -1, -1}},
};

/// The RGBA that a read-back sees for pixel (x, y) of an upload in `layout` of the pattern.
std::array<int, 4> storedRgba(const Layout &layout, unsigned x, unsigned y) {
    // Looks `fromRgba` up backwards: finds the channel that holds a component and returns the
    // pattern's byte for it, or -1 when the layout has no such channel. For GL_BGRA, red
    // (component 0) is found in channel 2.
    auto byteOf = [&](int component) {
        for (unsigned c = 0; c < layout.channels; ++c)
            if (layout.fromRgba[c] == component) return static_cast<int>(test_support::patternByte(x, y, c));
        return -1;
    };
    // Luminance is stored as red with green and blue at 0, so reading it as GL_RGB gives (L, 0, 0)
    // and not grey.
    if (layout.format == GL_LUMINANCE || layout.format == GL_LUMINANCE_ALPHA) {
        const int alpha = byteOf(3);
        return {byteOf(0), 0, 0, alpha < 0 ? 255 : alpha};
    }
    const int alpha = byteOf(3);
    // Every colour layout has red, green and blue, so only alpha can be -1 here; a missing alpha
    // reads as 255.
    return {byteOf(0), byteOf(1), byteOf(2), alpha < 0 ? 255 : alpha};
}

TEST(ImagePixels, UploadsReadBackInEveryEightBitLayout) {
    // 3 × 5 pixels: no row of 1, 2 or 3 channels is a multiple of 4 bytes, so both unpacking and packing
    // go through their alignment handling.
    const unsigned width = 3, height = 5;
    // Six layouts uploaded and each read in six layouts make 36 pairs. One image serves all six
    // reads, so the later ones also run with earlier read-backs in its cache.
    for (const Layout &uploaded : uploadLayouts) {
        HeldImage image(test_support::upload(
            test_support::patternRows(width, height, uploaded.channels, width * uploaded.channels),
            uploaded.format, width, height));
        ASSERT_TRUE(image.get()) << uploaded.name;
        for (const Layout &read : uploadLayouts) {
            SCOPED_TRACE(std::string(uploaded.name) + " read as " + read.name);
            std::vector<uint8_t> pixels = test_support::readBack(image, read.format, read.channels);
            // Asserted before the loop, which would otherwise index past the end of a short or
            // empty result.
            ASSERT_EQ(pixels.size(), width * height * read.channels);
            for (unsigned y = 0; y < height; ++y)
                for (unsigned x = 0; x < width; ++x) {
                    // The expected value takes two steps: the upload's bytes become RGBA, then the
                    // read layout picks from that. GL_RGB read as GL_LUMINANCE_ALPHA gives red,
                    // then 255.
                    const std::array<int, 4> rgba = storedRgba(uploaded, x, y);
                    for (unsigned c = 0; c < read.channels; ++c)
                        ASSERT_EQ(pixels[(y * width + x) * read.channels + c], rgba[read.fromRgba[c]])
                            << "pixel " << x << "," << y << " byte " << c;
                }
        }
    }
}

TEST(ImagePixels, InternalFormatFollowsBaseFormatAndDepth) {
    struct Case {
        GLenum format;
        NoxImageColorDepth depth;
        GLuint internalFormat;
    };
    // The channel order disappears in the internal format: GL_BGR and GL_RGB share one family, and
    // so do GL_BGRA and GL_RGBA. What remains is the set of channels and the depth.
    const Case cases[] = {
        {GL_RGB, NoxImageColorDepth_8, GL_RGB},
        {GL_BGR, NoxImageColorDepth_16, GL_RGB16F_ARB},
        {GL_RGBA, NoxImageColorDepth_32, GL_RGBA32F_ARB},
        {GL_BGRA, NoxImageColorDepth_16, GL_RGBA16F_ARB},
        {GL_LUMINANCE, NoxImageColorDepth_8, GL_LUMINANCE8},
        {GL_LUMINANCE_ALPHA, NoxImageColorDepth_32, GL_LUMINANCE_ALPHA32F_ARB},
    };
    for (const Case &c : cases) {
        // Bytes per pixel, not per image: GL_LUMINANCE_ALPHA at 32 bits has 2 channels of 4 bytes,
        // so 8. The buffer below multiplies by the 4 pixels of a 2 x 2 image.
        const unsigned bytes =
            NoxGlTexture_getChannelCount(c.format) * (c.depth == NoxImageColorDepth_32   ? 4
                                                      : c.depth == NoxImageColorDepth_16 ? 2
                                                                                         : 1);
        HeldImage image(test_support::upload(std::vector<uint8_t>(bytes * 4, 0), c.format, 2, 2, 0, c.depth));
        ASSERT_TRUE(image.get());
        EXPECT_EQ(image->glInternalFormat, c.internalFormat) << c.format;
        EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
        EXPECT_EQ(NoxImage_getColorDepth(image), c.depth);
    }
}

TEST(ImagePixels, HalfAndFullFloatUploadsReadBackExactly) {
    // Values that half floats hold exactly, above 1 and below 0 included (float textures aren't clamped).
    const unsigned width = 3, height = 2;
    std::vector<float> rgba(width * height * 4);
    // Gives quarters from -3 / 4 = -0.75 to 7 / 4 = 1.75. The inner cast to int comes before the
    // subtraction because a size_t would wrap instead of going below zero. A cycle of 11 values
    // doesn't line up with the 4 components, so the pixels differ.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<float>(static_cast<int>(i % 11) - 3) / 4.f;

    // The same 24 values in both widths: 96 bytes of full floats and 48 bytes of halves. One set
    // of expectations then serves both depths.
    std::vector<uint8_t> floats(rgba.size() * 4), halves(rgba.size() * 2);
    memcpy(floats.data(), rgba.data(), floats.size());
    for (size_t i = 0; i < rgba.size(); ++i) {
        const uint16_t half = test_support::halfOf(rgba[i]);
        memcpy(&halves[i * 2], &half, 2);
    }

    for (NoxImageColorDepth depth : {NoxImageColorDepth_16, NoxImageColorDepth_32}) {
        SCOPED_TRACE(depth);
        HeldImage image(test_support::upload(depth == NoxImageColorDepth_32 ? floats : halves, GL_RGBA, width,
                                             height, 0, depth));
        ASSERT_TRUE(image.get());

        // Float read-backs come in BGRA order.
        const float *asFloat = reinterpret_cast<const float *>(NoxImage_getBuffer(image, GL_RGBA32F_ARB));
        // Each image is read in both float layouts, whatever its own depth. The values are exact
        // in halves, so converting between the two loses nothing and EXPECT_EQ can be used.
        const uint16_t *asHalf =
            reinterpret_cast<const uint16_t *>(NoxImage_getBuffer(image, GL_RGBA16F_ARB));
        ASSERT_TRUE(asFloat && asHalf);
        // Maps a position in the read-back to the component in `rgba`; position 0 is blue, index
        // 2.
        const int bgra[] = {2, 1, 0, 3};
        for (size_t p = 0; p < width * height; ++p)
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(asFloat[p * 4 + c], rgba[p * 4 + bgra[c]]) << p << " " << c;
                EXPECT_EQ(asHalf[p * 4 + c], test_support::halfOf(rgba[p * 4 + bgra[c]])) << p << " " << c;
            }

        // 8-bit read-backs clamp to 0..1.
        const unsigned char *bytes = NoxImage_getBuffer(image, GL_BGRA);
        ASSERT_TRUE(bytes);
        for (size_t p = 0; p < width * height; ++p)
            for (int c = 0; c < 4; ++c) {
                // -0.75 becomes 0 and 1.75 becomes 255. Between them, 0.25 * 255 = 63.75 is
                // expected as 64, and 0.5 gives 127.5, which lround takes up to 128.
                const float value = std::clamp(rgba[p * 4 + bgra[c]], 0.f, 1.f);
                EXPECT_EQ(bytes[p * 4 + c], static_cast<int>(std::lround(value * 255))) << p << " " << c;
            }
    }
}

TEST(ImagePixels, SixteenBitIntegerReadBacks) {
    const unsigned width = 3, height = 2;
    HeldImage image(
        test_support::upload(test_support::patternRows(width, height, 4, width * 4), GL_RGBA, width, height));
    ASSERT_TRUE(image.get());
    // GL_R16 gives one value per pixel, the red channel alone, while GL_RGBA16I_EXT gives four in
    // BGRA order; hence the index p here and p * 4 + c below.
    const uint16_t *red = reinterpret_cast<const uint16_t *>(NoxImage_getBuffer(image, GL_R16));
    const uint16_t *bgra = reinterpret_cast<const uint16_t *>(NoxImage_getBuffer(image, GL_RGBA16I_EXT));
    ASSERT_TRUE(red && bgra);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const unsigned p = y * width + x;
            // Widening 8 bits to 16 multiplies by 65535 / 255 = 257, so 255 becomes 65535 and 128
            // becomes 32896.
            EXPECT_EQ(red[p], test_support::patternByte(x, y, 0) * 257);
            const int order[] = {2, 1, 0, 3};
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(bgra[p * 4 + c], test_support::patternByte(x, y, order[c]) * 257);
        }
}

TEST(ImagePixels, YcbcrUploadsConvertToRgb) {
    // Byte order Cb Y0 Cr Y1, video range; an odd width leaves the last pixel without red chroma.
    const unsigned width = 3, height = 2;
    for (unsigned bytesPerRow : {0u, 8u}) {
        SCOPED_TRACE(bytesPerRow);
        // A bytesPerRow of 0 stands for packed rows, here 3 pixels of 2 bytes. The stride of 8
        // leaves 2 unused bytes after each 6-byte row.
        const unsigned stride = bytesPerRow ? bytesPerRow : width * 2;
        std::vector<uint8_t> bytes(stride * height, 0);
        const uint8_t rows[2][6] = {{90, 16, 240, 235, 60, 128}, {128, 81, 128, 145, 200, 41}};
        for (unsigned y = 0; y < height; ++y) std::copy(rows[y], rows[y] + 6, bytes.begin() + y * stride);
        void *uploaded = nullptr;
        HeldImage image(test_support::upload(bytes, GL_YCBCR_422_APPLE, width, height, bytesPerRow,
                                             NoxImageColorDepth_8, nullptr, &uploaded));
        ASSERT_TRUE(image.get());
        EXPECT_EQ(image->glInternalFormat, static_cast<GLuint>(GL_RGB));
        // Only the packed upload can answer its own buffer. The one with 8-byte rows has padding
        // that a caller asking for packed pixels wouldn't expect.
        if (!bytesPerRow) {
            EXPECT_EQ(NoxImage_getBuffer(image, GL_YCBCR_422_APPLE), uploaded);
        }

        std::vector<uint8_t> rgb = test_support::readBack(image, GL_RGB, 3);
        ASSERT_EQ(rgb.size(), width * height * 3u);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                // Clears the lowest bit to find the pixel where the pair begins: pixels 0 and 1
                // share the chroma at 0, and pixel 2 starts a pair of its own.
                const unsigned pair = x & ~1u;
                const double luma = 1.164 * (rows[y][x * 2 + 1] - 16);
                // Blue chroma is the pair's first byte and red chroma its third. The last pixel of
                // an odd width has no third byte, so its red chroma counts as neutral, 0.
                const double cb = rows[y][pair * 2] - 128,
                             cr = pair + 1 < width ? rows[y][pair * 2 + 2] - 128 : 0;
                // For the last pixel of the first row, Y is 128 and Cb is 60: luma is 1.164 * 112
                // = 130.4 and cb is -68. That gives red 130.4, green 157.0 and blue -6.9, which
                // the clamp below turns into 0.
                const double expected[3] = {luma + 1.596 * cr, luma - 0.813 * cr - 0.391 * cb,
                                            luma + 2.018 * cb};
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(rgb[(y * width + x) * 3 + c], std::clamp(expected[c], 0., 255.), 1)
                        << x << "," << y << " channel " << c;
            }
    }
}

TEST(ImagePixels, RowStrides) {
    // 3 × 5 RGB pixels (9 bytes a row) with rows of various lengths; every upload reads back exactly.
    struct Case {
        unsigned bytesPerRow;
        const char *key;  ///< the cache key of the uploaded buffer
        bool strideLogged;
    };
    // GL rounds a row up to its alignment, so 9 bytes become 10, 12 or 16 at alignments 2, 4 and
    // 8. Other lengths need a row length in pixels: 15 bytes are 5 pixels, and 20 are 6 pixels (18
    // bytes) rounded up to 20. 13 is no multiple of 3, and no rounding of whole pixels ends there.
    const Case cases[] = {
        {0, "GL_RGB", false},
        {9, "GL_RGB", false},
        {12, "GL_RGB alignment=4", false},
        {10, "GL_RGB alignment=2", false},
        {16, "GL_RGB alignment=8", false},
        {15, "GL_RGB rowLength=15", false},              // 5 pixels a row
        {20, "GL_RGB alignment=4 rowLength=20", false},  // 6 pixels a row, padded to 20
        {13, "GL_RGB rowLength=13", true},  // no unpack setting walks 13-byte rows: a packed copy
    };
    const unsigned width = 3, height = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytesPerRow);
        const unsigned stride = c.bytesPerRow ? c.bytesPerRow : width * 3;
        const std::vector<uint8_t> rows = test_support::patternRows(width, height, 3, stride);
        // Filled inside the lambda so that the upload's log can be captured, then given to a
        // HeldImage that releases it at the end of the case.
        NoxImage made = nullptr;
        const std::string log = test_support::logOf(
            [&] { made = test_support::upload(rows, GL_RGB, width, height, c.bytesPerRow); });
        HeldImage image(made);
        ASSERT_TRUE(image.get());
        // Compared before any read-back, while the uploaded buffer is the only entry. A key with
        // more than the format name keeps the strided buffer apart from packed pixels in the same
        // layout.
        EXPECT_EQ(test_support::cacheKeys(image), std::vector<std::string>{c.key});
        // The leftover is what remains of a row after its pixels: 13 - 3 * 3 = 4.
        if (c.strideLogged) {
            for (const char *line : {"Not sure how to handle this stride:", "\t3x5", "\tbytesPerRow   = 13",
                                     "\tbytesPerPixel = 3", "\tleftoverBytes = 4"})
                EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        } else {
            EXPECT_EQ(log.find("stride"), std::string::npos) << log;
        }

        // Packed uploads answer their own buffer; the others read the texture back.
        std::vector<uint8_t> pixels = test_support::readBack(image, GL_RGB, 3);
        // The expected rows use the packed stride, so any padding byte that slipped into the
        // texture would shift the comparison.
        ASSERT_EQ(pixels, test_support::patternRows(width, height, 3, width * 3));
    }
}

TEST(ImagePixels, RowsShorterThanThePixelsAreRefused) {
    // Rows of 3 or 4 bytes can't hold three RGB pixels; GL would read beyond the buffer.
    for (unsigned bytesPerRow : {3u, 4u, 8u}) {
        std::string log = test_support::logOf([&] {
            EXPECT_EQ(test_support::upload(std::vector<uint8_t>(bytesPerRow * 5), GL_RGB, 3, 5, bytesPerRow),
                      nullptr);
        });
        EXPECT_NE(log.find("can't hold"), std::string::npos) << log;
    }
}

TEST(ImagePixels, UploadWithoutFreeCallbackGivesNoImageAndSaysSoOnce) {
    // The vector owns these bytes throughout. The refused calls must leave them alone, which is
    // why the same pointer can be passed again and again.
    std::vector<uint8_t> pixels(16);
    std::string first = test_support::logOf([&] {
        EXPECT_EQ(NoxImage_makeFromBuffer(pixels.data(), GL_RGBA, 2, 2, NoxImageColorDepth_8, nullptr),
                  nullptr);
    });
    // The same call again must still give null, but silently. The order matters: the first capture
    // has to hold the program's first such upload.
    std::string second = test_support::logOf([&] {
        EXPECT_EQ(NoxImage_makeFromBuffer(pixels.data(), GL_RGBA, 2, 2, NoxImageColorDepth_8, nullptr),
                  nullptr);
    });
    // Said the first time only (no other test of this program uploads without a callback).
    const std::string message =
        "NoxImage_makeFromBuffer() and NoxImage_makeFromBufferWithStride() now take ownership of `pixels`, "
        "and "
        "therefore `freeCallback` is required.";
    EXPECT_NE(first.find(message), std::string::npos) << first;
    EXPECT_EQ(second.find(message), std::string::npos) << second;
    // With a callback present, the three calls below can fail only for their null buffer, zero
    // width or zero height. It does nothing because the vector frees the memory.
    auto noOp = [](void *) {};
    EXPECT_EQ(NoxImage_makeFromBuffer(nullptr, GL_RGBA, 2, 2, NoxImageColorDepth_8, noOp), nullptr);
    EXPECT_EQ(NoxImage_makeFromBuffer(pixels.data(), GL_RGBA, 0, 2, NoxImageColorDepth_8, noOp), nullptr);
    EXPECT_EQ(NoxImage_makeFromBuffer(pixels.data(), GL_RGBA, 2, 0, NoxImageColorDepth_8, noOp), nullptr);
}

TEST(ImagePixels, ReadBacksAreCachedPerLayoutAndFreedWithTheImage) {
    // Declared outside the inner scope so that it outlives the image and can still be looked at
    // after the image's free callback has run.
    test_support::FreedBuffers freed;
    void *uploaded = nullptr;
    NoxImage made = test_support::upload(test_support::patternRows(4, 4, 4, 16), GL_RGBA, 4, 4, 0,
                                         NoxImageColorDepth_8, &freed, &uploaded);
    ASSERT_TRUE(made);
    {
        // The only holder of the image; leaving this scope releases it and with it the cached
        // buffers.
        HeldImage image(made);
        // The uploaded layout answers the uploaded buffer itself.
        EXPECT_EQ(NoxImage_getBuffer(image, GL_RGBA), uploaded);
        const unsigned char *bgra = NoxImage_getBuffer(image, GL_BGRA);
        ASSERT_TRUE(bgra);
        // Asking again must give the same pointer, so the pixels are read from GL once per layout.
        EXPECT_EQ(NoxImage_getBuffer(image, GL_BGRA), bgra);
        const unsigned char *rgb = NoxImage_getBuffer(image, GL_RGB);
        ASSERT_TRUE(rgb);
        EXPECT_NE(rgb, bgra);
        EXPECT_EQ(NoxImage_getBuffer(image, GL_RGB), rgb);
        // The three are the uploaded GL_RGBA buffer and the two read-backs; repeated requests
        // added none.
        EXPECT_EQ(test_support::cacheKeys(image).size(), 3u);
        // Nothing may be freed while the image lives, since callers hold bare pointers into its
        // cache.
        EXPECT_TRUE(freed.buffers.empty());
    }
    // The uploaded buffer went back through the caller's callback, once.
    EXPECT_EQ(freed.buffers, std::vector<void *>{uploaded});
}

TEST(ImagePixels, DepthImagesReadBackOnlyAsSixteenBitDepth) {
    const unsigned width = 3, height = 2;
    GLuint texture = 0;
    std::vector<uint16_t> depths(width * height);
    // Runs from 1234 to 5 * 9000 + 1234 = 46234, within 16 bits. The steps are far wider than the
    // tolerance below, so swapped pixels can't pass.
    for (size_t i = 0; i < depths.size(); ++i) depths[i] = static_cast<uint16_t>(i * 9000 + 1234);
    test_support::perform([&](NoxGlContext context) {
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT,
                                       width, height, GL_DEPTH_COMPONENT, nullptr);
        glBindTexture(GL_TEXTURE_2D, texture);
        // A row is 3 * 2 = 6 bytes. With the default alignment of 4, GL would step 8 bytes to the
        // second row, taking wrong depths and reading past the end of the vector.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,
                        depths.data());
        // Pixel store settings belong to the context, so the default is put back for whatever uses
        // it next.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    ASSERT_NE(texture, 0u);
    HeldImage image(NoxImage_make(texture, GL_DEPTH_COMPONENT, width, height));
    // The depth is worked out from the internal format alone, as this image was made from a bare
    // texture and has no uploaded buffer.
    EXPECT_EQ(NoxImage_getColorDepth(image), NoxImageColorDepth_16);

    // A colour layout is refused with null and a message; the same image must still read back
    // properly in the depth layout afterwards.
    std::string log = test_support::logOf([&] { EXPECT_EQ(NoxImage_getBuffer(image, GL_BGRA), nullptr); });
    EXPECT_NE(
        log.find(
            "Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16."),
        std::string::npos);
    const uint16_t *read =
        reinterpret_cast<const uint16_t *>(NoxImage_getBuffer(image, GL_DEPTH_COMPONENT16));
    ASSERT_TRUE(read);
    // Depth goes through a float on its way; it comes back within one step.
    for (size_t i = 0; i < depths.size(); ++i) EXPECT_NEAR(read[i], depths[i], 1) << i;
}

TEST(ImagePixels, UnknownReadBackLayoutIsLoggedAndGivesNull) {
    HeldImage image(test_support::upload(std::vector<uint8_t>(16), GL_RGBA, 2, 2));
    // GL_RGBA8 names a way to store pixels, not one of the layouts a read-back can deliver, even
    // though the image itself is plain 8-bit RGBA.
    std::string log = test_support::logOf([&] { EXPECT_EQ(NoxImage_getBuffer(image, GL_RGBA8), nullptr); });
    EXPECT_NE(log.find("Error: Unknown format GL_RGBA8."), std::string::npos) << log;
    EXPECT_EQ(NoxImage_getBuffer(nullptr, GL_RGBA), nullptr);
}

TEST(ImagePixels, PixelsThatSpellTheOldSentinelReadBackAsThemselves) {
    // An image whose first pixel holds the bytes 'N', 'o', 'x', 0 is an ordinary image; a read-back is
    // judged by GL's error state, not by its contents.
    std::vector<uint8_t> pixels = {'N', 'o', 'x', 0, 1, 2, 3, 4};
    // In BGRA order 'N' is blue, 'o' green and 'x' red, so the RGBA read-back has to begin with
    // 'x', 'o', 'N', 0.
    HeldImage image(test_support::upload(pixels, GL_BGRA, 2, 1));
    EXPECT_EQ(test_support::readBack(image, GL_RGBA, 4),
              (std::vector<uint8_t>{'x', 'o', 'N', 0, 3, 2, 1, 4}));
    // The other way round: the RGBA upload is swapped so that the BGRA read-back itself begins
    // with these four bytes.
    HeldImage rgba(test_support::upload(std::vector<uint8_t>{'x', 'o', 'N', 0, 3, 2, 1, 4}, GL_RGBA, 2, 1));
    EXPECT_EQ(test_support::readBack(rgba, GL_BGRA, 4), pixels);
}

TEST(ImagePixels, EmptyAndBlackImages) {
    // The last two members are the answers of `NoxImage_isBlackOrTransparent` with tolerances of 0
    // and 10.
    struct Case {
        std::vector<uint8_t> bgra;  ///< two pixels
        bool empty;
        bool blackAtZero;
        bool blackAtTen;
    };
    // Emptiness depends on alpha alone: the second image is empty although it has colour, and the
    // third is black yet not empty. The black test looks at the colours, so the second fails it.
    // Its tolerance is inclusive: red 10 passes at 10 and red 11 doesn't. One visible pixel is
    // enough to make the last image not empty.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, true, true, true},
        {{50, 60, 70, 0, 0, 0, 0, 0}, true, false, false},  // transparent but coloured red
        {{0, 0, 0, 255, 0, 0, 0, 255}, false, true, true},
        {{0, 0, 10, 255, 0, 0, 0, 255}, false, false, true},
        {{0, 0, 11, 255, 0, 0, 0, 0}, false, false, false},
    };
    for (const Case &c : cases) {
        HeldImage image(test_support::upload(c.bgra, GL_BGRA, 2, 1));
        EXPECT_EQ(NoxImage_isEmpty(image), c.empty);
        EXPECT_EQ(NoxImage_isBlackOrTransparent(image, 0), c.blackAtZero);
        EXPECT_EQ(NoxImage_isBlackOrTransparent(image, 10), c.blackAtTen);
        EXPECT_TRUE(NoxImage_isPopulated(image));
    }
    // A null image counts as empty and unpopulated, but not as black, even at the widest tolerance
    // of 255.
    EXPECT_TRUE(NoxImage_isEmpty(nullptr));
    EXPECT_FALSE(NoxImage_isBlackOrTransparent(nullptr, 255));
    EXPECT_FALSE(NoxImage_isPopulated(nullptr));
}

}  // namespace
