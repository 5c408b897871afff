// The image record: construction and ownership of textures, properties, comparison, the in-process JSON
// form, summaries, and the colour depth and wrap mode enumerations.

#include <gtest/gtest.h>

#include "tests/image/ImageTestSupport.hh"
#include "type/NoxText.h"
#include "type/list/NoxList_NoxImage.h"
#include "type/list/NoxList_NoxImageColorDepth.h"
#include "type/list/NoxList_NoxImageWrapMode.h"

namespace {

using test_support::HeldImage;
using test_support::take;

/// A pooled texture of the size, for records made around it.
GLuint pooledTexture(GLenum internalFormat, unsigned width, unsigned height) {
    // The lambda fills this through its reference capture, so perform must have run it by the time
    // the value is returned. It stays 0 if the pool supplies nothing.
    GLuint texture = 0;
    test_support::perform([&](NoxGlContext context) {
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat,
                                       width, height, GL_RGBA, nullptr);
    });
    return texture;
}

TEST(Image, MakeRefusesEmptyTexturesAndSizes) {
    // 12345 is merely a nonzero name, so the last two calls are refused for their zero width or
    // height and not for the texture.
    EXPECT_EQ(NoxImage_make(0, GL_RGBA, 4, 4), nullptr);
    EXPECT_EQ(NoxImage_make(12345, GL_RGBA, 0, 4), nullptr);
    EXPECT_EQ(NoxImage_make(12345, GL_RGBA, 4, 0), nullptr);
}

// Follows one texture from the pool to an image and back. The record takes a hold on the texture
// when it is made and gives it up when it is freed, and the retain count shows both.
TEST(Image, PoolOwnedTextureIsHeldWhileTheImageLives) {
    GLuint texture = pooledTexture(GL_RGBA, 4, 2);
    ASSERT_NE(texture, 0u);
    NoxImage image = NoxImage_make(texture, GL_RGBA, 4, 2);
    ASSERT_TRUE(image);
    EXPECT_TRUE(NoxHeap_isLive(image, NoxImage_free));
    EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
    EXPECT_EQ(image->scaleFactor, 1.f);
    EXPECT_EQ(image->freeCallbackContext, nullptr);
    EXPECT_EQ(NoxGlTexture_getRetainCount(texture), 1);
    // A new image starts with no references, so this single retain and release brings the count
    // from 0 to 1 and back to 0, which frees it.
    NoxImage_retain(image);
    NoxImage_release(image);
    EXPECT_FALSE(NoxHeap_isLive(image, NoxImage_free));
    EXPECT_EQ(NoxGlTexture_getRetainCount(texture), 0);
    // Back in the pool: the next texture of that kind is the same one.
    EXPECT_EQ(pooledTexture(GL_RGBA, 4, 2), texture);
    // No record took over this second use of the texture, so it is handed back by hand, with the
    // same target, format and size it was requested with.
    NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 4, 2, texture);
}

// What the free callback saw. The fields are copied out because the record is gone by the time the
// test looks at them. An instance has to outlive the image that carries its address as callback
// context.
struct ClientFree {
    int calls = 0;
    GLuint name = 0;
    GLuint internalFormat = 0;
    uint64_t target = 0;
    uint64_t width = 0, height = 0;
};

// Free callback for client-owned images. It relies on the record still being readable while the
// callback runs and on freeCallbackContext pointing to a ClientFree; with another context the cast
// would be wrong.
void recordClientFree(NoxImage record) {
    auto *freed = static_cast<ClientFree *>(record->freeCallbackContext);
    ++freed->calls;
    freed->name = record->glTextureName;
    freed->internalFormat = record->glInternalFormat;
    freed->target = record->glTextureTarget;
    freed->width = record->pixelsWide;
    freed->height = record->pixelsHigh;
}

// Runs the same checks on both client-owned makers, which share a signature and differ in the
// texture target they record. The client's callback must run once, at the last release, with the
// record's fields intact.
TEST(Image, ClientOwnedTexturesGoBackToTheirOwner) {
    using Maker = NoxImage (*)(GLuint, GLuint, unsigned long, unsigned long, NoxImageFreeCallback, void *);
    struct Case {
        Maker make;
        GLenum target;
    };
    for (const Case &c : {Case{NoxImage_makeClientOwned, GL_TEXTURE_2D},
                          Case{NoxImage_makeClientOwnedGlTextureRectangle, GL_TEXTURE_RECTANGLE}}) {
        // Declared inside the loop so the call count starts at 0 for each maker.
        ClientFree freed;
        // GL_TEXTURE_2D is 3553, giving 910053, and GL_TEXTURE_RECTANGLE is 34037, giving 910037,
        // so the two passes use different names.
        const GLuint name = 910000 + c.target % 100;  // a name the pool never handed out
        NoxImage image = c.make(name, GL_RGB, 7, 3, recordClientFree, &freed);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(c.target));
        EXPECT_EQ(image->freeCallbackContext, &freed);
        NoxImage_retain(image);
        EXPECT_EQ(freed.calls, 0);
        NoxImage_release(image);
        EXPECT_EQ(freed.calls, 1);
        EXPECT_EQ(freed.name, name);
        EXPECT_EQ(freed.internalFormat, static_cast<GLuint>(GL_RGB));
        EXPECT_EQ(freed.target, static_cast<uint64_t>(c.target));
        EXPECT_EQ(freed.width, 7u);
        EXPECT_EQ(freed.height, 3u);

        // The name and size are valid here, so the missing callback is the one reason for refusal,
        // and it is also logged. The three calls after this have a callback and fail on a zero
        // name, width or height.
        std::string log =
            test_support::logOf([&] { EXPECT_EQ(c.make(name, GL_RGB, 7, 3, nullptr, &freed), nullptr); });
        EXPECT_NE(log.find("Error: freeCallback may not be NULL."), std::string::npos);
        EXPECT_EQ(c.make(0, GL_RGB, 7, 3, recordClientFree, &freed), nullptr);
        EXPECT_EQ(c.make(name, GL_RGB, 0, 3, recordClientFree, &freed), nullptr);
        EXPECT_EQ(c.make(name, GL_RGB, 7, 0, recordClientFree, &freed), nullptr);
    }
}

// The depth is worked out from the record's internal format alone, so one made-up texture name
// serves for all cases. GL_DEPTH_COMPONENT counts as 16-bit, and the compressed S3TC formats count
// as 8-bit.
TEST(Image, ColorDepthOfInternalFormats) {
    struct Case {
        GLuint internalFormat;
        NoxImageColorDepth depth;
    };
    const Case cases[] = {
        {GL_RGB, NoxImageColorDepth_8},
        {GL_RGBA, NoxImageColorDepth_8},
        {GL_BGRA, NoxImageColorDepth_8},
        {GL_LUMINANCE8, NoxImageColorDepth_8},
        {GL_LUMINANCE8_ALPHA8, NoxImageColorDepth_8},
        {GL_RGBA8, NoxImageColorDepth_8},
        {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, NoxImageColorDepth_8},
        {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, NoxImageColorDepth_8},
        {GL_DEPTH_COMPONENT, NoxImageColorDepth_16},
        {GL_RGB16, NoxImageColorDepth_16},
        {GL_RGBA16, NoxImageColorDepth_16},
        {GL_RGBA16F_ARB, NoxImageColorDepth_16},
        {GL_RGB16F_ARB, NoxImageColorDepth_16},
        {GL_LUMINANCE16F_ARB, NoxImageColorDepth_16},
        {GL_LUMINANCE_ALPHA16F_ARB, NoxImageColorDepth_16},
        {GL_RGBA32F_ARB, NoxImageColorDepth_32},
        {GL_RGB32F_ARB, NoxImageColorDepth_32},
        {GL_LUMINANCE32F_ARB, NoxImageColorDepth_32},
        {GL_LUMINANCE_ALPHA32F_ARB, NoxImageColorDepth_32},
    };
    for (const Case &c : cases) {
        HeldImage image(NoxImage_make(900000, c.internalFormat, 1, 1));
        EXPECT_EQ(NoxImage_getColorDepth(image), c.depth) << std::hex << c.internalFormat;
    }
    // GL_R8 is a real format that the function doesn't know. It falls back to 8 bits and logs the
    // value in hexadecimal without a prefix, followed by its GL name. A null image gives the same
    // fallback.
    HeldImage odd(NoxImage_make(900000, GL_R8, 1, 1));
    std::string log =
        test_support::logOf([&] { EXPECT_EQ(NoxImage_getColorDepth(odd), NoxImageColorDepth_8); });
    EXPECT_NE(log.find("Error: Unknown glInternalFormat 8229 (GL_R8)"), std::string::npos) << log;
    EXPECT_EQ(NoxImage_getColorDepth(nullptr), NoxImageColorDepth_8);
}

TEST(Image, InternalFormatTable) {
    // The formats array is indexed by depth in the order 8, 16, 32 bits. BGR and BGRA rows give
    // the same results as RGB and RGBA, since byte order belongs to the client's pixels and not to
    // the internal format.
    struct Case {
        GLuint base;
        GLuint formats[3];
    };
    const Case cases[] = {
        {GL_RGB, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
        {GL_BGR, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
        {GL_YCBCR_422_APPLE, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
        {GL_RGBA, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
        {GL_BGRA, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
        {GL_LUMINANCE, {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB}},
        {GL_LUMINANCE_ALPHA, {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB}},
    };
    // The cast relies on the enumeration's values being 0, 1 and 2 in the order of the columns.
    // Inserting a depth in the middle would shift the expected formats.
    for (const Case &c : cases)
        for (int depth = 0; depth < 3; ++depth)
            EXPECT_EQ(NoxImageColorDepth_getGlInternalFormat(c.base, static_cast<NoxImageColorDepth>(depth)),
                      c.formats[depth])
                << std::hex << c.base << " " << depth;
    // For an unknown base the requested depth is dropped: 16 bits were asked for, yet the result
    // is plain GL_RGB and not GL_RGB16F_ARB.
    std::string log = test_support::logOf([] {
        EXPECT_EQ(NoxImageColorDepth_getGlInternalFormat(GL_RED, NoxImageColorDepth_16),
                  static_cast<GLuint>(GL_RGB));
    });
    EXPECT_NE(log.find("Error: Unknown baseFormat 1903 (GL_RED)"), std::string::npos) << log;
}

TEST(Image, WrapModes) {
    HeldImage image(test_support::upload(std::vector<uint8_t>(16), GL_RGBA, 2, 2));
    struct Case {
        NoxImageWrapMode mode;
        GLint gl;
    };
    for (const Case &c :
         {Case{NoxImageWrapMode_None, GL_CLAMP_TO_BORDER}, Case{NoxImageWrapMode_ClampEdge, GL_CLAMP_TO_EDGE},
          Case{NoxImageWrapMode_Repeat, GL_REPEAT},
          Case{NoxImageWrapMode_MirroredRepeat, GL_MIRRORED_REPEAT}}) {
        NoxImage_setWrapMode(image, c.mode);
        EXPECT_EQ(NoxImage_getWrapMode(image), c.mode);
        // The parameters are also read straight from GL. Comparing setter and getter alone would
        // pass if both used the same wrong constant. Both axes must have been set.
        GLint s = 0, t = 0;
        test_support::perform([&](NoxGlContext) {
            glBindTexture(GL_TEXTURE_2D, image->glTextureName);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
            glBindTexture(GL_TEXTURE_2D, 0);
        });
        EXPECT_EQ(s, c.gl);
        EXPECT_EQ(t, c.gl);
    }
    // A wrap value outside the table (GL_CLAMP) reads as none.
    test_support::perform([&](NoxGlContext) {
        glBindTexture(GL_TEXTURE_2D, image->glTextureName);
        // Only the S axis changes; T still holds GL_MIRRORED_REPEAT from the last pass of the
        // loop. An unknown value on S is therefore enough to make the mode read as none.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    EXPECT_EQ(NoxImage_getWrapMode(image), NoxImageWrapMode_None);
    EXPECT_EQ(NoxImage_getWrapMode(nullptr), NoxImageWrapMode_None);
    // There is no result to check: the call passes if setting a mode on a null image returns
    // without crashing.
    NoxImage_setWrapMode(nullptr, NoxImageWrapMode_Repeat);
}

TEST(Image, RectangleAndPopulation) {
    HeldImage image(NoxImage_make(900000, GL_RGBA, 640, 480));
    // The rectangle is centred on the origin and always 2 wide, with the height following the
    // aspect ratio: 2 * 480 / 640 = 1.5. A null image gives a rectangle of zero width.
    NoxRectangle rectangle = NoxImage_getRectangle(image);
    EXPECT_EQ(rectangle.center.x, 0.f);
    EXPECT_EQ(rectangle.center.y, 0.f);
    EXPECT_EQ(rectangle.size.x, 2.f);
    EXPECT_EQ(rectangle.size.y, 1.5f);
    NoxRectangle none = NoxImage_getRectangle(nullptr);
    EXPECT_EQ(none.size.x, 0.f);
    EXPECT_TRUE(NoxImage_isPopulated(image));
}

// Width decides first and height breaks ties. The 2×9 image comes before the 3×1 one although it
// is taller and has more pixels, and 3×1 comes before 3×2. Images sort before null, and neither an
// image nor null is less than itself, as sorting requires.
TEST(Image, Ordering) {
    HeldImage small(NoxImage_make(900000, GL_RGBA, 2, 9));
    HeldImage wide(NoxImage_make(900000, GL_RGBA, 3, 1));
    HeldImage tall(NoxImage_make(900000, GL_RGBA, 3, 2));
    struct Case {
        NoxImage a, b;
        bool less;
    };
    const Case cases[] = {
        {small, nullptr, true}, {nullptr, small, false}, {nullptr, nullptr, false}, {small, wide, true},
        {wide, small, false},   {wide, tall, true},      {tall, wide, false},       {wide, wide, false},
    };
    for (const Case &c : cases) EXPECT_EQ(NoxImage_isLessThan(c.a, c.b), c.less) << c.a << " " << c.b;
}

// A tolerance is the largest allowed difference in a single channel, inclusive, and differences in
// several channels are not added up.
TEST(Image, EqualityWithinTolerance) {
    // The arguments match 3×2 pixels of 4 bytes in rows of 12 bytes, so bytes 4 to 7 are the
    // second pixel of the first row: byte 4 is its blue and byte 7 its alpha.
    std::vector<uint8_t> base = test_support::patternRows(3, 2, 4, 12);
    HeldImage a(test_support::upload(base, GL_BGRA, 3, 2));
    HeldImage same(test_support::upload(base, GL_BGRA, 3, 2));
    std::vector<uint8_t> nudged = base;
    nudged[7] = static_cast<uint8_t>(nudged[7] - 3);  // one alpha channel 3 lower
    HeldImage byThree(test_support::upload(nudged, GL_BGRA, 3, 2));
    // This builds on the earlier change, so byFour differs from the base by 3 in alpha and by 4 in
    // blue. Tolerance 3 must reject it and tolerance 4 accept it; a sum of 7 would fail both.
    nudged[4] = static_cast<uint8_t>(nudged[4] + 4);  // and one blue channel 4 higher
    HeldImage byFour(test_support::upload(nudged, GL_BGRA, 3, 2));
    // The same 24 bytes arranged as 2×3. A tolerance of 255 would accept any pixel difference, so
    // the rejection below can come only from the size.
    HeldImage otherSize(test_support::upload(base, GL_BGRA, 2, 3));

    EXPECT_TRUE(NoxImage_areEqual(a, same));
    EXPECT_FALSE(NoxImage_areEqual(a, byThree));
    EXPECT_TRUE(NoxImage_areEqualWithinTolerance(a, byThree, 3));
    EXPECT_FALSE(NoxImage_areEqualWithinTolerance(a, byFour, 3));
    EXPECT_TRUE(NoxImage_areEqualWithinTolerance(a, byFour, 4));
    EXPECT_FALSE(NoxImage_areEqualWithinTolerance(a, otherSize, 255));
    EXPECT_TRUE(NoxImage_areEqual(nullptr, nullptr));
    EXPECT_FALSE(NoxImage_areEqual(a, nullptr));
    EXPECT_FALSE(NoxImage_areEqual(nullptr, a));

    // The same texture is equal without reading anything back.
    HeldImage sameTexture(NoxImage_make(a->glTextureName, GL_RGBA, 3, 2));
    EXPECT_TRUE(NoxImage_areEqual(a, sameTexture));
    // A read-back would have left an entry in the record's cache, so an empty list of keys shows
    // that the texture names settled the comparison.
    EXPECT_TRUE(test_support::cacheKeys(sameTexture).empty());
}

TEST(Image, IntensityImagesCompareWithTheColourChannels) {
    // Grey RGBA pixels against the same intensities in a one-channel image, both ways round.
    const std::vector<uint8_t> levels = {0, 40, 200, 255};
    // Each level becomes a pixel with equal red, green and blue and full alpha. The intensity
    // image holds the same four levels, one byte per pixel.
    std::vector<uint8_t> grey;
    for (uint8_t level : levels) grey.insert(grey.end(), {level, level, level, 255});
    HeldImage colour(test_support::upload(grey, GL_RGBA, 2, 2));
    HeldImage intensity(test_support::upload(levels, GL_LUMINANCE, 2, 2));
    EXPECT_TRUE(NoxImage_areEqual(colour, intensity));
    EXPECT_TRUE(NoxImage_areEqual(intensity, colour));

    // Byte 5 is the green of the second pixel, which goes from 40 to 42. Red and blue still match
    // the intensity, so the rejection at tolerance 1 shows that green is compared too. At
    // tolerance 2 the images are equal, here with the intensity image as first argument.
    grey[5] = 42;  // one green channel differs by 2
    HeldImage tinted(test_support::upload(grey, GL_RGBA, 2, 2));
    EXPECT_FALSE(NoxImage_areEqualWithinTolerance(tinted, intensity, 1));
    EXPECT_TRUE(NoxImage_areEqualWithinTolerance(intensity, tinted, 2));
}

TEST(Image, DifferenceIsLoggedWhenDebugging) {
    // Run with GLIMMERPANE_DEBUG=1 (the image_debug_log test does).
    if (!NoxIsDebugEnabled()) GTEST_SKIP() << "debug logging is off";
    // The second pixels differ in byte 2, which is red in BGRA: 1 against 9 is 8, above the
    // tolerance of 5. The message lists channels in RGBA order, so the 9 appears first in it. The
    // first pixels are equal and give the x coordinate of 1.
    HeldImage a(test_support::upload({10, 20, 30, 40, 1, 1, 1, 1}, GL_BGRA, 2, 1));
    HeldImage b(test_support::upload({10, 20, 30, 40, 1, 1, 9, 1}, GL_BGRA, 2, 1));
    std::string log = test_support::logOf([&] { EXPECT_FALSE(NoxImage_areEqualWithinTolerance(a, b, 5)); });
    EXPECT_NE(
        log.find("Difference found at pixel coordinate (1,0): abs(1 - 9) > 5 (RGBA 1,1,1,1 vs 9,1,1,1)"),
        std::string::npos)
        << log;

    // Green is 190 against an intensity of 200, a difference of 10. The message for a one-channel
    // image has no abs() part and shows the intensity in the red position, with 0 for green and
    // blue and 255 for alpha.
    HeldImage intensity(test_support::upload({30, 200}, GL_LUMINANCE, 2, 1));
    HeldImage colour(test_support::upload({30, 30, 30, 255, 200, 190, 200, 255}, GL_RGBA, 2, 1));
    log = test_support::logOf([&] { EXPECT_FALSE(NoxImage_areEqualWithinTolerance(colour, intensity, 5)); });
    EXPECT_NE(log.find("Difference found at pixel coordinate (1,0): RGBA 200,190,200,255 vs 200,0,0,255"),
              std::string::npos)
        << log;
}

// The in-process form carries just the record's address as a signed decimal number. Reading it
// gives back the same record, not a copy, so it has meaning only in this process and while the
// image lives.
TEST(Image, InProcessJson) {
    HeldImage image(test_support::upload(test_support::patternRows(4, 4, 4, 16), GL_RGBA, 4, 4));
    char expected[64];
    snprintf(expected, sizeof expected, "{\"pointer\":%lld}",
             static_cast<long long>(reinterpret_cast<intptr_t>(image.get())));
    EXPECT_EQ(take(NoxImage_getString(image)), expected);
    EXPECT_EQ(NoxImage_makeFromString(expected), image.get());
    EXPECT_EQ(take(NoxImage_getString(nullptr)), "null");
    EXPECT_EQ(NoxImage_getJson(nullptr), nullptr);
    EXPECT_EQ(NoxImage_makeFromJson(nullptr), nullptr);
    // Text that isn't JSON and an object without the pointer key both read as no image.
    EXPECT_EQ(NoxImage_makeFromString("not json"), nullptr);
    EXPECT_EQ(NoxImage_makeFromString("{\"something\":1}"), nullptr);

    json_object *json = NoxImage_getJson(image);
    // Zero for both dimensions means the image's own size, and so does naming that size; both
    // return the existing record. A single zero is refused.
    EXPECT_EQ(NoxImage_makeFromJsonWithDimensions(json, 0, 0), image.get());
    EXPECT_EQ(NoxImage_makeFromJsonWithDimensions(json, 4, 4), image.get());
    EXPECT_EQ(NoxImage_makeFromJsonWithDimensions(json, 4, 0), nullptr);

    // Another size: a new record on the same texture, keeping target and scale.
    image->scaleFactor = 2;
    HeldImage smaller(NoxImage_makeFromJsonWithDimensions(json, 2, 3));
    ASSERT_TRUE(smaller.get());
    EXPECT_NE(smaller.get(), image.get());
    EXPECT_EQ(smaller->glTextureName, image->glTextureName);
    EXPECT_EQ(smaller->glInternalFormat, image->glInternalFormat);
    EXPECT_EQ(smaller->pixelsWide, 2u);
    EXPECT_EQ(smaller->pixelsHigh, 3u);
    EXPECT_EQ(smaller->scaleFactor, 2.f);
    // The original and the smaller record each hold the shared texture, so either may be released
    // first.
    EXPECT_EQ(NoxGlTexture_getRetainCount(image->glTextureName), 2);
    // Its read-back holds the part of the texture its size covers, and never writes beyond its buffer.
    std::vector<uint8_t> pixels = test_support::readBack(smaller, GL_RGBA, 4);
    const std::vector<uint8_t> full = test_support::patternRows(4, 4, 4, 16);
    ASSERT_EQ(pixels.size(), 2u * 3u * 4u);
    // A row of the 2-pixel-wide read-back is 8 bytes, while a row of the source is 16. Row 1
    // therefore compares bytes 8 to 15 with bytes 16 to 23 of the pattern.
    for (unsigned y = 0; y < 3; ++y)
        EXPECT_TRUE(std::equal(pixels.begin() + y * 8, pixels.begin() + y * 8 + 8, full.begin() + y * 16))
            << y;
    // One column wider than the texture: a row is 20 bytes, of which the first 16 come from the
    // texture and the last 4, which it can't supply, must be zero.
    HeldImage larger(NoxImage_makeFromJsonWithDimensions(json, 5, 4));
    std::vector<uint8_t> padded = test_support::readBack(larger, GL_RGBA, 4);
    ASSERT_EQ(padded.size(), 5u * 4u * 4u);
    EXPECT_TRUE(std::equal(padded.begin(), padded.begin() + 16, full.begin()));
    EXPECT_EQ(std::vector<uint8_t>(padded.begin() + 16, padded.begin() + 20), std::vector<uint8_t>(4, 0));
    // Released last, since the same object was read for all the sized variants above.
    json_object_put(json);
}

TEST(Image, PointerJsonReadsOnlyLiveImages) {
    // A freed image, a live value of another type, an arbitrary address and a negative number all read as
    // no image, without touching the address.
    NoxImage freed = NoxImage_make(900000, GL_RGBA, 1, 1);
    // The string is taken while the image is alive; the retain and release that follow free the
    // image and leave the string with an address that is no longer live.
    char *freedJson = NoxImage_getString(freed);
    NoxImage_retain(freed);
    NoxImage_release(freed);
    NoxText text = NoxText_make("not an image");
    // Held until after the loop, so that its address belongs to a live heap value there and is
    // refused for its type, not for being dead.
    NoxText_retain(text);
    int onTheStack = 0;
    char foreignJson[64], stackJson[64];
    snprintf(foreignJson, sizeof foreignJson, "{\"pointer\":%lld}",
             static_cast<long long>(reinterpret_cast<intptr_t>(text)));
    snprintf(stackJson, sizeof stackJson, "{\"pointer\":%lld}",
             static_cast<long long>(reinterpret_cast<intptr_t>(&onTheStack)));
    // The casts give the list a single element type: the char pointer and char arrays would
    // otherwise conflict with the string literals in deduction. The remaining literals cover a
    // negative number, a small address, a number written as text and a JSON null.
    for (const char *json : {static_cast<const char *>(freedJson), static_cast<const char *>(foreignJson),
                             static_cast<const char *>(stackJson), "{\"pointer\":-8}", "{\"pointer\":1}",
                             "{\"pointer\":\"0x10\"}", "{\"pointer\":null}"})
        EXPECT_EQ(NoxImage_makeFromString(json), nullptr) << json;
    NoxText_release(text);
    // The caller owns the string returned by NoxImage_getString and frees it.
    free(freedJson);
}

TEST(Image, Summaries) {
    HeldImage rgb(NoxImage_make(900001, GL_RGB, 640, 480));
    // The scale is printed without needless decimals: 1 gives 1x here, and 2.5 gives 2.5x for the
    // rectangle below.
    EXPECT_EQ(take(NoxImage_getSummary(rgb)),
              "<div>640×480 pixels @ 1x</div><div>RGB, each channel 8-bit unsigned integer</div>"
              "<div>OpenGL: GL_TEXTURE_2D, GL_RGB, ID 900001</div>");
    // Declared before the image because locals are destroyed in reverse order: the image's release
    // writes into this object through the callback.
    ClientFree freed;
    HeldImage rectangle(
        NoxImage_makeClientOwnedGlTextureRectangle(900002, GL_RGBA16F_ARB, 3, 2, recordClientFree, &freed));
    rectangle->scaleFactor = 2.5f;
    EXPECT_EQ(take(NoxImage_getSummary(rectangle)),
              "<div>3×2 pixels @ 2.5x</div><div>RGBA, each channel 16-bit signed float</div>"
              "<div>OpenGL: GL_TEXTURE_RECTANGLE, GL_RGBA16F_ARB, ID 900002</div>");
    EXPECT_EQ(take(NoxImage_getSummary(nullptr)), "No image");

    struct Case {
        GLuint internalFormat;
        const char *description;
    };
    // The descriptions have a table of their own, separate from the colour depths. GL_RGBA8, for
    // example, has a known depth of 8 bits but is described as unknown here.
    const Case cases[] = {
        {GL_DEPTH_COMPONENT, "intensity, 16-bit signed float"},
        {GL_LUMINANCE16F_ARB, "intensity, 16-bit signed float"},
        {GL_RGBA, "RGBA, each channel 8-bit unsigned integer"},
        {GL_LUMINANCE8, "intensity, 8-bit unsigned integer"},
        {GL_LUMINANCE8_ALPHA8, "intensity+alpha, each channel 8-bit unsigned integer"},
        {GL_RGBA32F_ARB, "RGBA, each channel 32-bit signed float"},
        {GL_RGB32F_ARB, "RGB, each channel 32-bit signed float"},
        {GL_LUMINANCE32F_ARB, "intensity, 32-bit signed float"},
        {GL_LUMINANCE_ALPHA32F_ARB, "intensity+alpha, each channel 32-bit signed float"},
        {GL_RGB16F_ARB, "RGB, each channel 16-bit signed float"},
        {GL_LUMINANCE_ALPHA16F_ARB, "intensity+alpha, each channel 16-bit signed float"},
        {GL_RGBA8, "(unknown)"},
    };
    for (const Case &c : cases) {
        HeldImage image(NoxImage_make(900003, c.internalFormat, 1, 1));
        // The surrounding tags are part of the search, so the description must fill its line and
        // can't match as a piece of a longer one.
        EXPECT_NE(take(NoxImage_getSummary(image)).find(std::string("<div>") + c.description + "</div>"),
                  std::string::npos)
            << c.description;
    }
}

// Appending gives the list a reference to the image. The test takes none itself, so the count is 1
// and releasing the list frees the image as well.
TEST(Image, ListsHoldTheirImages) {
    NoxImage image = NoxImage_make(900004, GL_RGBA, 1, 1);
    NoxList_NoxImage list = NoxListCreate_NoxImage();
    NoxList_NoxImage_retain(list);
    NoxListAppendValue_NoxImage(list, image);
    EXPECT_EQ(NoxHeap_getReferenceCount(image), 1);
    // A position of 0 means that the summary begins with this text; what follows the item's size
    // isn't checked.
    EXPECT_EQ(take(NoxList_NoxImage_getSummary(list)).find("List containing 1 item: <ul><li><div>1×1 pixels"),
              0u);
    NoxList_NoxImage_release(list);
    EXPECT_FALSE(NoxHeap_isLive(image, NoxImage_free));
}

TEST(ImageEnumerations, ColorDepth) {
    struct Case {
        const char *json;
        NoxImageColorDepth value;
    };
    // Names must match exactly, including case. An unknown name, a number or null falls back to 8
    // bits and isn't reported as an error to the caller.
    for (const Case &c : {Case{"\"8bpc\"", NoxImageColorDepth_8}, Case{"\"16bpc\"", NoxImageColorDepth_16},
                          Case{"\"32bpc\"", NoxImageColorDepth_32}, Case{"\"64bpc\"", NoxImageColorDepth_8},
                          Case{"16", NoxImageColorDepth_8}, Case{"null", NoxImageColorDepth_8},
                          Case{"\"16BPC\"", NoxImageColorDepth_8}})
        EXPECT_EQ(NoxImageColorDepth_makeFromString(c.json), c.value) << c.json;
    EXPECT_EQ(take(NoxImageColorDepth_getString(NoxImageColorDepth_8)), "\"8bpc\"");
    EXPECT_EQ(take(NoxImageColorDepth_getString(NoxImageColorDepth_16)), "\"16bpc\"");
    EXPECT_EQ(take(NoxImageColorDepth_getString(NoxImageColorDepth_32)), "\"32bpc\"");
    // A value outside the enumeration is written as an empty JSON string, quotes included, and its
    // summary below says 0 bits.
    EXPECT_EQ(take(NoxImageColorDepth_getString(static_cast<NoxImageColorDepth>(7))), "\"\"");
    EXPECT_EQ(take(NoxImageColorDepth_getSummary(NoxImageColorDepth_8)), "8 bits per channel");
    EXPECT_EQ(take(NoxImageColorDepth_getSummary(NoxImageColorDepth_16)), "16 bits per channel");
    EXPECT_EQ(take(NoxImageColorDepth_getSummary(NoxImageColorDepth_32)), "32 bits per channel");
    EXPECT_EQ(take(NoxImageColorDepth_getSummary(static_cast<NoxImageColorDepth>(7))), "0 bits per channel");
    NoxList_NoxImageColorDepth values = NoxImageColorDepth_getAllowedValues();
    // The list is returned without a reference for the caller, so the test retains it before use
    // and releases it at the end.
    NoxList_NoxImageColorDepth_retain(values);
    EXPECT_EQ(take(NoxList_NoxImageColorDepth_getString(values)), "[\"8bpc\",\"16bpc\",\"32bpc\"]");
    NoxList_NoxImageColorDepth_release(values);
}

TEST(ImageEnumerations, WrapMode) {
    struct Case {
        const char *json;
        NoxImageWrapMode value;
    };
    // The JSON names are matched with case, and a bare number isn't taken as an enumeration value:
    // 2 reads as none, not as the third mode.
    for (const Case &c :
         {Case{"\"none\"", NoxImageWrapMode_None}, Case{"\"clamp\"", NoxImageWrapMode_ClampEdge},
          Case{"\"repeat\"", NoxImageWrapMode_Repeat}, Case{"\"mirror\"", NoxImageWrapMode_MirroredRepeat},
          Case{"\"Mirror\"", NoxImageWrapMode_None}, Case{"2", NoxImageWrapMode_None},
          Case{"null", NoxImageWrapMode_None}})
        EXPECT_EQ(NoxImageWrapMode_makeFromString(c.json), c.value) << c.json;
    // Both arrays are indexed by the mode's numeric value, so they must follow the enumeration's
    // order. The fifth entry belongs to 4, which is outside the enumeration: its summary is empty
    // and its JSON form is a pair of quotes.
    const char *summaries[] = {"None", "Clamp Edge", "Repeat", "Mirror Repeat", ""};
    const char *strings[] = {"\"none\"", "\"clamp\"", "\"repeat\"", "\"mirror\"", "\"\""};
    for (int mode = 0; mode < 5; ++mode) {
        EXPECT_EQ(take(NoxImageWrapMode_getSummary(static_cast<NoxImageWrapMode>(mode))), summaries[mode]);
        EXPECT_EQ(take(NoxImageWrapMode_getString(static_cast<NoxImageWrapMode>(mode))), strings[mode]);
    }
    NoxList_NoxImageWrapMode values = NoxImageWrapMode_getAllowedValues();
    NoxList_NoxImageWrapMode_retain(values);
    EXPECT_EQ(take(NoxList_NoxImageWrapMode_getString(values)), "[\"none\",\"clamp\",\"repeat\",\"mirror\"]");
    NoxList_NoxImageWrapMode_release(values);
}

TEST(ImageEnumerations, ModuleDetailsAreJson) {
    for (const char *details : {NoxImage__moduleDetails, NoxImageColorDepth__moduleDetails,
                                NoxImageWrapMode__moduleDetails, NoxList_NoxImage__moduleDetails}) {
        // Parsing returns null for malformed text, so the assertion catches a broken details
        // string before its keys are looked up.
        json_object *json = json_tokener_parse(details);
        ASSERT_TRUE(json) << details;
        // Passing a null output pointer asks only whether the key is present; the type and content
        // of its value aren't checked.
        for (const char *key : {"title", "description", "keywords", "version", "dependencies"})
            EXPECT_TRUE(json_object_object_get_ex(json, key, nullptr)) << key << " in " << details;
        json_object_put(json);
    }
}

}  // namespace
