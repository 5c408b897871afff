// The interprocess form: an image rendered into a shared surface, read back in this process and in
// another one, and the receiving functions that other processes use.

#include <gtest/gtest.h>

#include "tests/image/ImageTestSupport.hh"
#include "tests/support/ChildProcess.h"

namespace {

using test_support::HeldImage;

// Both processes run this same program, so the child knows the size and can rebuild the expected
// pixels without being sent either.
constexpr unsigned width = 5, height = 3;

/// An opaque RGBA pattern, the same in both processes.
std::vector<uint8_t> sentPixels() {
    // The pixels depend on nothing but the two constants above. That is what lets the child
    // compare what it received with bytes it computed itself.
    std::vector<uint8_t> bytes = test_support::patternRows(width, height, 4, width * 4);
    for (size_t p = 0; p < width * height; ++p) bytes[p * 4 + 3] = 255;
    return bytes;
}

// Writes the smallest form the receivers accept: a surface id and two sizes, no scale factor. The
// child is handed only the id and rebuilds the JSON through this function.
std::string interprocessText(uint32_t id, unsigned w = width, unsigned h = height) {
    return "{\"ioSurface\":" + std::to_string(id) + ",\"pixelsWide\":" + std::to_string(w) +
           ",\"pixelsHigh\":" + std::to_string(h) + "}";
}

/// The RGBA bytes of a texture's level 0. Inside a block.
std::vector<uint8_t> textureBytes(GLenum target, GLuint texture, unsigned w, unsigned h) {
    // The cast makes the product a size_t before it can overflow an unsigned int. Rows of w * 4
    // bytes are always multiples of 4, so GL's default pack alignment adds no padding.
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
    glBindTexture(target, texture);
    glGetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(target, 0);
    return bytes;
}

// Reverses the order of packed rows; `h` must be non-zero and divide the buffer evenly.
std::vector<uint8_t> flippedRows(const std::vector<uint8_t> &rows, unsigned h) {
    const size_t rowBytes = rows.size() / h;
    std::vector<uint8_t> result;
    for (unsigned y = h; y-- > 0;)
        result.insert(result.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
    return result;
}

/// A framebuffer on a new RGBA texture of the size, bound, with the viewport set. Inside a block.
struct Target {
    GLuint texture = 0, framebuffer = 0;
    unsigned w, h;
    // Inside the body, `w` and `h` are the parameters, equal to the members of the same names that
    // the destructor and `bytes` use later.
    Target(NoxGlContext context, unsigned w, unsigned h) : w(w), h(h) {
        // The texture comes first because the framebuffer needs an image of known size to attach.
        // The same pool mode, target, format and size must be given again when the texture is
        // handed back.
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, w, h,
                                       GL_RGBA, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        // Clearing to transparent black gives the target a known start, so whatever the drawing
        // leaves uncovered differs from the opaque pattern.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Unbinds and deletes the framebuffer before the texture goes back, so the pool never receives
    // a texture that is still attached. It makes GL calls, so a Target must go out of scope inside
    // the block that made it.
    ~Target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, w, h, texture);
    }
    std::vector<uint8_t> bytes() const { return textureBytes(GL_TEXTURE_2D, texture, w, h); }
};

// ---- The second process: reads the form the first one sent, by every receiving function.

int readSentImage(uint32_t id) {
    // The child reports through its exit status, one number for each way to fail: 10 to 12 for
    // making an image, 20 and 21 for the texture provider, 30 and 31 for drawing onto a
    // framebuffer. 0 means that all three agreed with the expected pixels.
    const std::vector<uint8_t> expected = sentPixels();
    test_support::JsonText json(interprocessText(id).c_str());

    NoxImage image = NoxImage_makeFromJson(json);
    if (!image) return 10;
    NoxImage_retain(image);
    // Both results are worked out before the release, since `pixels` points into the image's cache
    // and the image may be gone afterwards.
    const bool sameSize = image->pixelsWide == width && image->pixelsHigh == height;
    const unsigned char *pixels = NoxImage_getBuffer(image, GL_RGBA);
    const bool samePixels = pixels && std::equal(expected.begin(), expected.end(), pixels);
    NoxImage_release(image);
    if (!sameSize) return 11;
    if (!samePixels) return 12;

    int status = 0;
    // The lambda writes `status` by reference and the function returns it right after, so this
    // counts on the block having finished when the call returns.
    NoxGlContext_perform([&](NoxGlContext context) {
        GLuint made = 0;
        unsigned long w = 0, h = 0;
        NoxIoSurface surface = nullptr;
        GLuint texture = NoxImage_resolveInterprocessJsonUsingTextureProvider(
            json,
            [&](unsigned long pw, unsigned long ph) {
                // Keeps the name of the texture it provides, so the check below can tell that the
                // function returned this very texture and not another one.
                return made = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE,
                                                   GL_RGBA, pw, ph, GL_RGBA, nullptr);
            },
            &w, &h, &surface);
        if (!texture || texture != made || w != width || h != height || !surface) {
            status = 20;
            // Leaves only the lambda: `status` stays 20 and the framebuffer step is skipped.
            return;
        }
        // The pixels are compared while this process still holds the surface; only then is it
        // signalled and released.
        if (textureBytes(GL_TEXTURE_RECTANGLE, texture, width, height) != expected) status = 21;
        NoxIoSurfacePool_signal(surface);
        NoxSurface_release(surface);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, width, height,
                                texture);

        // Target leaves its framebuffer bound with the viewport set, which is where the next call
        // draws: not flipped, stretched to fill.
        Target target(context, width, height);
        if (!NoxImage_resolveInterprocessJsonOntoFramebuffer(json, context, false, true))
            status = 30;
        else if (target.bytes() != expected)
            status = 31;
    });
    return status;
}

// The role name must match the one given to `runChild` in FormReadsBackInAnotherProcess, or the
// child has no function to run.
NOX_TEST_CHILD_ROLE("image-interprocess", readSentImage);

// The two forms treat a missing image differently: the JSON object is a null pointer, while the
// string is the JSON text `null`.
TEST(ImageInterprocess, NullImageHasNoForm) {
    EXPECT_EQ(NoxImage_getInterprocessJson(nullptr), nullptr);
    EXPECT_EQ(test_support::take(NoxImage_getInterprocessString(nullptr)), "null");
}

TEST(ImageInterprocess, FormReadsBackInThisProcess) {
    HeldImage image(test_support::upload(sentPixels(), GL_RGBA, width, height));
    // A scale factor other than 1 has to appear in the text as 2.0 and come back on the received
    // image.
    image->scaleFactor = 2;
    json_object *json = NoxImage_getInterprocessJson(image);
    ASSERT_TRUE(json);
    json_object *id = nullptr;
    // json-c lends `id` out of `json` without a new reference, so it isn't released separately and
    // mustn't be used after `json` is put.
    ASSERT_TRUE(json_object_object_get_ex(json, "ioSurface", &id));
    EXPECT_NE(json_object_get_int64(id), 0);
    // The id differs from run to run, so it is read first and built into the expected text. The
    // rest pins the key order and the plain spacing.
    EXPECT_EQ(std::string(json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN)),
              "{\"ioSurface\":" + std::to_string(json_object_get_int64(id)) +
                  ",\"pixelsWide\":5,\"pixelsHigh\":3,\"scaleFactor\":2.0}");

    HeldImage back(NoxImage_makeFromJson(json));
    ASSERT_TRUE(back.get());
    EXPECT_EQ(back->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
    EXPECT_EQ(back->pixelsWide, width);
    EXPECT_EQ(back->pixelsHigh, height);
    EXPECT_EQ(back->scaleFactor, 2.f);
    EXPECT_EQ(test_support::readBack(back, GL_RGBA, 4), sentPixels());
    json_object_put(json);

    // The string form reads back as well, at a requested size where one is given.
    char *text = NoxImage_getInterprocessString(image);
    test_support::JsonText parsed(text);
    free(text);
    // A requested 0 keeps the form's own side: 10 and 0 turn 5 x 3 into 10 x 3.
    HeldImage wider(NoxImage_makeFromJsonWithDimensions(parsed, 10, 0));
    ASSERT_TRUE(wider.get());
    EXPECT_EQ(wider->pixelsWide, 10u);
    EXPECT_EQ(wider->pixelsHigh, height);
}

TEST(ImageInterprocess, FormReadsBackInAnotherProcess) {
    HeldImage image(test_support::upload(sentPixels(), GL_RGBA, width, height));
    json_object *json = NoxImage_getInterprocessJson(image);
    ASSERT_TRUE(json);
    json_object *id = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json, "ioSurface", &id));
    // The child runs while `image` and `json` are still held, because a surface that is gone can't
    // be looked up, as the next test shows.
    EXPECT_EQ(test_support::runChild("image-interprocess", static_cast<uint32_t>(json_object_get_int64(id))),
              0);
    json_object_put(json);
}

TEST(ImageInterprocess, SurfaceThatIsGoneIsLogged) {
    // Ids are random; one just released by its owner is sure to be gone.
    NoxSurface *surface = NoxSurface_create(2, 2, NoxSurfaceFormat_RGBA8);
    // The id has to be read before the release, while the surface still exists.
    const uint32_t id = NoxSurface_getId(surface);
    NoxSurface_release(surface);
    test_support::JsonText json(interprocessText(id).c_str());
    std::string log = test_support::logOf([&] { EXPECT_EQ(NoxImage_makeFromJson(json), nullptr); });
    // The message prints the id as a signed number, so an id above 2147483647 appears negative:
    // 4294967295 would read as -1. The cast makes the expected text follow suit.
    EXPECT_NE(log.find("Error: IOSurfaceLookup(" + std::to_string(static_cast<int>(id)) + ") failed."),
              std::string::npos)
        << log;
    test_support::perform([&](NoxGlContext context) {
        EXPECT_FALSE(NoxImage_resolveInterprocessJsonOntoFramebuffer(json, context, false, true));
        GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE,
                                              GL_RGBA, 2, 2, GL_RGBA, nullptr);
        // Starts from a non-null marker, never followed, so that finding null afterwards proves
        // the failing call wrote null itself.
        NoxIoSurface received = reinterpret_cast<NoxIoSurface>(1);
        EXPECT_FALSE(NoxImage_resolveInterprocessJsonUsingClientTexture(json, texture, 2, 2, &received));
        EXPECT_EQ(received, nullptr);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, 2, 2, texture);
    });
    // Forms without their keys give nothing and look nothing up.
    for (const char *text :
         {R"({"ioSurface":5,"pixelsHigh":2})", R"({"ioSurface":5,"pixelsWide":2,"pixelsHigh":0})"})
        EXPECT_EQ(NoxImage_makeFromString(text), nullptr) << text;
}

TEST(ImageInterprocess, ReceivingFunctions) {
    const std::vector<uint8_t> expected = sentPixels();
    HeldImage image(test_support::upload(expected, GL_RGBA, width, height));

    test_support::perform([&](NoxGlContext context) {
        // Onto the bound framebuffer: stretched, flipped, and at its own scale in a narrower viewport
        // (centred horizontally: columns 1 to 3 of 5).
        struct Case {
            bool flip, stretch;
            unsigned targetWidth;
        };
        // The first two cases fill a target of the source's own width. The other two draw 5
        // columns unscaled into 3, so (5 - 3) / 2 = 1 column is cut on each side.
        for (const Case &c : {Case{false, true, width}, Case{true, true, width}, Case{false, false, 3},
                              Case{true, false, 3}}) {
            SCOPED_TRACE(std::to_string(c.flip) + " " + std::to_string(c.stretch));
            json_object *json = NoxImage_getInterprocessJson(image);
            // Declared in the loop, so each case draws into a cleared framebuffer and the previous
            // one is already unbound and handed back.
            Target target(context, c.targetWidth, height);
            EXPECT_TRUE(NoxImage_resolveInterprocessJsonOntoFramebuffer(json, context, c.flip, c.stretch));
            std::vector<uint8_t> shown = expected;
            // Cuts the middle three columns out of each row. For y = 1 that is bytes (5 + 1) * 4 =
            // 24 up to (5 + 4) * 4 = 36, which is 12 bytes or 3 pixels.
            if (c.targetWidth != width) {
                shown.clear();
                for (unsigned y = 0; y < height; ++y)
                    shown.insert(shown.end(), expected.begin() + (y * width + 1) * 4,
                                 expected.begin() + (y * width + 4) * 4);
            }
            // Flipping moves whole rows and cropping takes the same columns from each, so it makes
            // no difference that the crop comes first here.
            EXPECT_EQ(target.bytes(), c.flip ? flippedRows(shown, height) : shown);
            json_object_put(json);
        }

        // Into the caller's rectangle texture: at the same size the pixels as they are; at another size
        // stretched over fresh storage of the caller's size.
        json_object *json = NoxImage_getInterprocessJson(image);
        GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE,
                                              GL_RGBA, width, height, GL_RGBA, nullptr);
        NoxIoSurface surface = nullptr;
        EXPECT_TRUE(
            NoxImage_resolveInterprocessJsonUsingClientTexture(json, texture, width, height, &surface));
        ASSERT_TRUE(surface);
        // A caller that asks for the surface gets one to signal and release itself. The second
        // call below passes null for it and has nothing to give back.
        NoxIoSurfacePool_signal(surface);
        NoxSurface_release(surface);
        EXPECT_EQ(textureBytes(GL_TEXTURE_RECTANGLE, texture, width, height), expected);

        EXPECT_TRUE(NoxImage_resolveInterprocessJsonUsingClientTexture(json, texture, 2 * width, 2 * height,
                                                                       nullptr));
        // Asks GL for the stored width, because a call that only drew into the old 5-wide storage
        // could return true as well.
        GLint storedWidth = 0;
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &storedWidth);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        EXPECT_EQ(storedWidth, static_cast<GLint>(2 * width));
        // Each source pixel covers 2 × 2 pixels; those sampled at a texel's centre quarter agree with it.
        std::vector<uint8_t> doubled = textureBytes(GL_TEXTURE_RECTANGLE, texture, 2 * width, 2 * height);
        // Only the corner pixel is compared. Its centre at 0.5 falls on 0.25 in the source, within
        // the first pixel and with no earlier neighbour to blend in.
        EXPECT_EQ(std::vector<uint8_t>(doubled.begin(), doubled.begin() + 4),
                  std::vector<uint8_t>(expected.begin(), expected.begin() + 4));
        // Texture name 0 is no texture, so the call must refuse it.
        EXPECT_FALSE(NoxImage_resolveInterprocessJsonUsingClientTexture(json, 0, width, height, nullptr));
        // Deleted instead of handed back to the pool: its storage is now 10 x 6 and no longer the
        // 5 x 3 it was taken for.
        glDeleteTextures(1, &texture);
        json_object_put(json);
    });
}

}  // namespace
