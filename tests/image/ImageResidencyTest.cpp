// The image type's main cases on images of each residency: made on a texture, held in memory, and held in
// memory with its pixels made at first use. What a GL reader sees (read-backs, copies, the interprocess
// form, blur, wrap modes) is the same for all three; what belongs to memory images (no texture until asked,
// pixels without a copy, producers run once or never) is checked on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "library/NoxImageBlur.h"
#include "tests/image/ImageTestSupport.hh"
#include "type/NoxImageMemoryPool.hh"

namespace {

using test_support::HeldImage;

// A BGRA row is 28 bytes, an RGB or BGR row 21, a luminance-alpha row 14 and a luminance row 7.
// Only the first is a multiple of 4, so a read-back that pads rows to 4 bytes shows up in the
// other layouts.
constexpr unsigned width = 7, height = 5;  // odd: no row is a whole number of vectors or of 4-byte words

/// Premultiplied BGRA bytes of the pattern (each colour byte at most its alpha), rows bottom first.
std::vector<uint8_t> bgraPattern() {
    std::vector<uint8_t> bytes(size_t{width} * height * 4);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            uint8_t *p = &bytes[(size_t{y} * width + x) * 4];
            // Alpha is written first because the colour loop takes its modulus from it. It lies
            // between 128 and 255, so no pixel is fully transparent, and the modulus p[3] + 1 lets
            // a colour byte reach its alpha but not pass it: with alpha 130 the colours run from 0
            // to 130.
            p[3] = static_cast<uint8_t>(128 + test_support::patternByte(x, y, 3) % 128);
            for (unsigned c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(test_support::patternByte(x, y, c) % (p[3] + 1));
        }
    return bytes;
}

// How the pixels are stored when a test receives the image. The parameterised tests run once per
// value, and make() turns the value into an image.
enum class Residency { Texture, Memory, Deferred };

// Supplies the last part of the parameterised test names. GoogleTest needs these names to be
// unique and free of punctuation, so a new residency needs its own branch here or it would also be
// called Deferred.
std::string nameOf(const ::testing::TestParamInfo<Residency> &info) {
    return info.param == Residency::Texture  ? "Texture"
           : info.param == Residency::Memory ? "Memory"
                                             : "Deferred";
}

// Builds the 7×5 pattern image in the requested residency. The callers here hand the result
// straight to a HeldImage, and it may be null, so the tests check it before reading its fields.
NoxImage make(Residency residency, const std::vector<uint8_t> &bgra) {
    switch (residency) {
        case Residency::Texture:
            return test_support::upload(bgra, GL_BGRA, width, height);
        case Residency::Memory: {
            unsigned char *pixels = nullptr;
            NoxImage image = nox::image::makePooledMemoryImage(width, height, false, &pixels);
            // One copy of the whole buffer is enough only because the pooled memory has packed
            // rows of width * 4 bytes, as the MemoryImage test asserts. Padded memory would need
            // the row loop used for the deferred case.
            if (image) memcpy(pixels, bgra.data(), bgra.size());
            return image;
        }
        case Residency::Deferred:
            // The bytes are captured by value, since the producer runs at the first read, when
            // make() has returned and the caller's vector may be gone.
            return NoxImage_makeInMemoryDeferred(
                width, height, false, [bgra](unsigned char *pixels, size_t bytesPerRow) {
                    // The destination stride comes from the image and the source stride is always
                    // 28 bytes, so rows are copied singly and any padding is left untouched.
                    for (unsigned y = 0; y < height; ++y)
                        memcpy(pixels + y * bytesPerRow, &bgra[y * width * 4], width * 4);
                    return true;
                });
    }
    // Reached only by a value outside the enumeration, as the three cases above all return.
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so changes such as the wrap mode set below don't
// carry over. The expected results are taken from reference_, a plain texture upload of the same
// pattern, and not from stored bytes.
class ImageResidency : public ::testing::TestWithParam<Residency> {
protected:
    const std::vector<uint8_t> bgra_ = bgraPattern();
    HeldImage reference_{test_support::upload(bgraPattern(), GL_BGRA, width, height)};
};

TEST_P(ImageResidency, ReadBacksInEveryEightBitLayoutMatchTheTextureImage) {
    HeldImage image(make(GetParam(), bgra_));
    ASSERT_TRUE(image.get());
    // Pairs a GL layout with its bytes per pixel, which readBack needs to size its result. The
    // pair must agree: GL_RGB with 3 gives 7 * 5 * 3 = 105 bytes.
    const struct {
        GLuint format;
        size_t bytes;
    } layouts[] = {{GL_BGRA, 4}, {GL_RGBA, 4},      {GL_RGB, 3},
                   {GL_BGR, 3},  {GL_LUMINANCE, 1}, {GL_LUMINANCE_ALPHA, 2}};
    for (const auto &layout : layouts)
        EXPECT_EQ(test_support::readBack(image, layout.format, layout.bytes),
                  test_support::readBack(reference_, layout.format, layout.bytes))
            << std::hex << layout.format;
    EXPECT_TRUE(NoxImage_areEqual(image, reference_));
    EXPECT_EQ(NoxImage_getColorDepth(image), NoxImageColorDepth_8);
}

TEST_P(ImageResidency, GlReadersSeeThePixels) {
    HeldImage image(make(GetParam(), bgra_));
    // A flipped copy, drawn from the image's texture.
    HeldImage copy(NoxImage_makeCopy(image, true, 0, 0, true));
    // The reference goes through the same flip, so the two read-backs can be compared byte for
    // byte.
    HeldImage referenceCopy(NoxImage_makeCopy(reference_, true, 0, 0, true));
    EXPECT_EQ(test_support::readBack(copy, GL_BGRA, 4), test_support::readBack(referenceCopy, GL_BGRA, 4));
    // The interprocess form, read back in this process.
    json_object *json = NoxImage_getInterprocessJson(image);
    // The JSON object must stay alive until the image has been made from it, so the put comes
    // after that call.
    ASSERT_TRUE(json);
    HeldImage back(NoxImage_makeFromJson(json));
    json_object_put(json);
    EXPECT_EQ(test_support::readBack(back, GL_RGBA, 4), test_support::readBack(reference_, GL_RGBA, 4));
    // A blur, drawn through the renderer.
    HeldImage blurred(NoxImage_blur(image, 2));
    HeldImage referenceBlurred(NoxImage_blur(reference_, 2));
    // Tolerance 0 demands identical bytes: both blurs start from equal pixels, so the residency
    // may not cause even a rounding difference.
    EXPECT_TRUE(NoxImage_areEqualWithinTolerance(blurred, referenceBlurred, 0));
    // A record at another size on the same texture (the pointer form).
    json_object *pointer = NoxImage_getJson(image);
    // The doubled width matters: asking for the image's own size would give back the same record
    // and prove nothing about sharing the texture.
    HeldImage wider(NoxImage_makeFromJsonWithDimensions(pointer, width * 2, height));
    json_object_put(pointer);
    ASSERT_TRUE(wider.get());
    EXPECT_EQ(wider->glTextureName, NoxImage_getGlTextureName(image));
    // Wrap modes are the texture's.
    NoxImage_setWrapMode(image, NoxImageWrapMode_Repeat);
    EXPECT_EQ(NoxImage_getWrapMode(image), NoxImageWrapMode_Repeat);
}

// The empty prefix keeps the names short, as in ImageResidency.GlReadersSeeThePixels/Memory.
INSTANTIATE_TEST_SUITE_P(, ImageResidency,
                         ::testing::Values(Residency::Texture, Residency::Memory, Residency::Deferred),
                         nameOf);

// The order of the checks is the point of this test: everything that must work from memory alone
// comes before the first NoxImage_getGlTextureName, which gives the image a texture for good.
TEST(MemoryImage, HasNoTextureUntilAGlReaderAsksAndThenKeepsOne) {
    const std::vector<uint8_t> bgra = bgraPattern();
    HeldImage image(make(Residency::Memory, bgra));
    NoxImageMemory memory{};
    ASSERT_TRUE(NoxImage_getMemory(image, &memory));
    EXPECT_EQ(memory.order, NoxImagePixelOrder_Bgra);
    EXPECT_EQ(memory.bytesPerRow, width * 4u);
    EXPECT_EQ(0, memcmp(memory.pixels, bgra.data(), bgra.size()));
    // The sender's layout is the memory itself: no read-back.
    EXPECT_EQ(NoxImage_getBuffer(image, GL_BGRA), memory.pixels);
    // The field is read directly, because the getter used below would create the texture whose
    // absence is being checked.
    EXPECT_EQ(image->glTextureName, 0u);
    EXPECT_NE(test_support::take(NoxImage_getSummary(image)).find("In memory: BGRA"), std::string::npos);

    const GLuint texture = NoxImage_getGlTextureName(image);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(NoxImage_getGlTextureName(image), texture);
    // Two requests leave a retain count of 1, so asking again adds no further hold on the texture.
    EXPECT_EQ(NoxGlTexture_getRetainCount(texture), 1);
    // Two memory images are never "the same texture" just because neither has one.
    HeldImage other(make(Residency::Memory, std::vector<uint8_t>(bgra.size(), 0)));
    // The pattern's alpha is at least 128 everywhere, so it can't equal an image of zero bytes.
    EXPECT_FALSE(NoxImage_areEqual(image, other));
    EXPECT_FALSE(NoxImage_getMemory(nullptr, &memory));
    HeldImage onTexture(test_support::upload(bgra, GL_BGRA, width, height));
    EXPECT_FALSE(NoxImage_getMemory(onTexture, &memory));
}

TEST(MemoryImage, PaddedRowsAndRefusedStrides) {
    // A row is 28 bytes of pixels and 8 of padding, 36 in all and 180 for the image. The 0xEE
    // filler makes padding that leaks into a result visible as a mismatch.
    std::vector<uint8_t> padded(size_t{width * 4 + 8} * height, 0xEE);
    const std::vector<uint8_t> bgra = bgraPattern();
    for (unsigned y = 0; y < height; ++y)
        memcpy(&padded[y * (width * 4 + 8)], &bgra[y * width * 4], width * 4);
    // Allocated with malloc because the image's release callback passes this buffer to free.
    auto *pixels = static_cast<unsigned char *>(malloc(padded.size()));
    memcpy(pixels, padded.data(), padded.size());
    std::atomic<int> freed{0};
    {
        HeldImage image(NoxImage_makeInMemory(pixels, width * 4 + 8, NoxImagePixelOrder_Bgra, width, height,
                                              false, [&freed](void *buffer) {
                                                  free(buffer);
                                                  ++freed;
                                              }));
        ASSERT_TRUE(image.get());
        // Packed read-backs and the texture skip the padding.
        EXPECT_EQ(test_support::readBack(image, GL_BGRA, 4), bgra);
        HeldImage reference(test_support::upload(bgra, GL_BGRA, width, height));
        HeldImage copy(NoxImage_makeCopy(image, false, 0, 0, true));
        EXPECT_TRUE(NoxImage_areEqual(copy, reference));
    }
    // Read after the scope has ended the image's life. The count must be exactly 1: 0 would be a
    // leak and 2 a double free. The counter is declared outside the scope because the callback
    // writes to it.
    EXPECT_EQ(freed.load(), 1);

    // The calls below must be refused for one bad argument apiece: a stride of 24, shorter than
    // the 28-byte row; a stride of 30, not a multiple of 4; null pixels; zero width; and no
    // release callback. The callback does nothing because the byte is on the stack.
    unsigned char byte = 0;
    auto keep = [](void *) {};
    EXPECT_EQ(
        NoxImage_makeInMemory(&byte, width * 4 - 4, NoxImagePixelOrder_Bgra, width, height, false, keep),
        nullptr);
    EXPECT_EQ(
        NoxImage_makeInMemory(&byte, width * 4 + 2, NoxImagePixelOrder_Bgra, width, height, false, keep),
        nullptr);
    EXPECT_EQ(NoxImage_makeInMemory(nullptr, width * 4, NoxImagePixelOrder_Bgra, width, height, false, keep),
              nullptr);
    EXPECT_EQ(NoxImage_makeInMemory(&byte, width * 4, NoxImagePixelOrder_Bgra, 0, height, false, keep),
              nullptr);
    EXPECT_EQ(NoxImage_makeInMemory(&byte, width * 4, NoxImagePixelOrder_Bgra, width, height, false, nullptr),
              nullptr);
}

TEST(MemoryImage, RgbaMemoryReadsBackInEitherOrderAndOpaqueImagesHaveNoAlphaChannel) {
    std::vector<uint8_t> rgba = bgraPattern();
    // Swapping bytes 0 and 2 of a pixel turns BGRA into RGBA; green and alpha keep their places.
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    auto *pixels = static_cast<unsigned char *>(malloc(rgba.size()));
    memcpy(pixels, rgba.data(), rgba.size());
    HeldImage image(
        NoxImage_makeInMemory(pixels, width * 4, NoxImagePixelOrder_Rgba, width, height, false, free));
    EXPECT_EQ(test_support::readBack(image, GL_RGBA, 4), rgba);
    EXPECT_EQ(test_support::readBack(image, GL_BGRA, 4), bgraPattern());

    unsigned char *opaquePixels = nullptr;
    HeldImage opaque(nox::image::makePooledMemoryImage(width, height, true, &opaquePixels));
    // Alpha is set to 0x80 as well, so the 255 expected below can't come from the stored byte; it
    // has to come from the image being opaque.
    memset(opaquePixels, 0x80, size_t{width} * height * 4);
    EXPECT_EQ(opaque->glInternalFormat, static_cast<uint32_t>(GL_RGB));
    HeldImage copy(NoxImage_makeCopy(opaque, false, 0, 0, true));
    const std::vector<uint8_t> read = test_support::readBack(copy, GL_BGRA, 4);
    ASSERT_EQ(read.size(), size_t{width} * height * 4);
    EXPECT_EQ(read[3], 255);
}

TEST(DeferredImage, ThePixelsAreMadeOnceByTheFirstReaderAndNeverWhenUnread) {
    std::atomic<int> produced{0};
    const std::vector<uint8_t> bgra = bgraPattern();
    // The counter is captured by reference, so it counts runs for both images made from this
    // producer.
    auto producer = [&produced, bgra](unsigned char *pixels, size_t bytesPerRow) {
        ++produced;
        for (unsigned y = 0; y < height; ++y)
            memcpy(pixels + y * bytesPerRow, &bgra[y * width * 4], width * 4);
        return true;
    };
    {
        HeldImage unread(NoxImage_makeInMemoryDeferred(width, height, false, producer));
        EXPECT_EQ(unread->pixelsWide, width);
    }
    // Neither reading the size nor releasing the image ran the producer.
    EXPECT_EQ(produced.load(), 0);

    HeldImage image(NoxImage_makeInMemoryDeferred(width, height, false, producer));
    std::vector<std::thread> readers;
    std::atomic<int> matched{0};
    // Four threads compete for the first read. A thread that got the memory before the producer
    // had finished would fail its comparison, so matched == 4 shows that all of them saw finished
    // pixels. The threads only count; the assertions stay on the main thread.
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            NoxImageMemory memory{};
            if (NoxImage_getMemory(image, &memory) && memcmp(memory.pixels, bgra.data(), bgra.size()) == 0)
                ++matched;
        });
    // All readers are joined before the counters are read and before the image and the captured
    // locals go away.
    for (std::thread &reader : readers) reader.join();
    EXPECT_EQ(matched.load(), 4);
    EXPECT_EQ(produced.load(), 1);

    // A producer that fails leaves transparent black, not garbage.
    HeldImage failed(
        NoxImage_makeInMemoryDeferred(width, height, false, [](unsigned char *, size_t) { return false; }));
    EXPECT_TRUE(NoxImage_isEmpty(failed));
    // Zero width and a missing producer are refused at creation, not at the first read.
    EXPECT_EQ(NoxImage_makeInMemoryDeferred(0, height, false, producer), nullptr);
    EXPECT_EQ(NoxImage_makeInMemoryDeferred(width, height, false, nullptr), nullptr);
}

}  // namespace
