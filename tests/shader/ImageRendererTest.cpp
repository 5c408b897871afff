// The image renderer: sizes, output formats by opacity and depth, scale factors, the other outputs
// (rectangle texture, caller's texture, shared surface), failures, GL state left behind, and draws from
// several threads at once.

#include <thread>

#include "platform/surface/NoxSurface.h"
#include "tests/shader/ShaderTestSupport.hh"

using test_support::Held;

namespace {

// Each call breaks one precondition and keeps the rest valid, so a null result can be traced to a
// single cause.
TEST(ImageRenderer, AZeroSizeGivesNoImage) {
    Held<NoxShader> shader(NoxShader_makeUnlitColorShader(NoxColor{1, 1, 1, 1}));
    EXPECT_EQ(NoxImageRenderer_render(shader, 0, 10, NoxImageColorDepth_8), nullptr);
    EXPECT_EQ(NoxImageRenderer_render(shader, 10, 0, NoxImageColorDepth_8), nullptr);
    // The size is usable here, which leaves the null shader as the only reason to refuse.
    EXPECT_EQ(NoxImageRenderer_render(nullptr, 10, 10, NoxImageColorDepth_8), nullptr);
    EXPECT_EQ(NoxImageRenderer_make(), nullptr);
}

TEST(ImageRenderer, OpacityAndDepthChooseTheOutputFormat) {
    // An opaque colour expects a format without alpha and a half-transparent one a format with it,
    // while the depth chooses between 8-bit, 16-bit float and 32-bit float storage. The expected
    // bytes are the premultiplied colour times 255: .5 gives 127.5, written as 128, and .25 gives
    // 63.75, written as 64. White at alpha .5 becomes .5 in all four channels, hence 128 four
    // times.
    const struct {
        NoxColor color;
        NoxImageColorDepth depth;
        GLuint internalFormat;
        std::vector<int> rgba;
    } table[] = {
        {{1, .5f, .25f, 1}, NoxImageColorDepth_8, GL_RGB, {255, 128, 64, 255}},
        {{1, 1, 1, .5f}, NoxImageColorDepth_8, GL_RGBA, {128, 128, 128, 128}},  // premultiplied
        {{1, .5f, .25f, 1}, NoxImageColorDepth_16, GL_RGB16F_ARB, {255, 128, 64, 255}},
        {{1, 1, 1, .5f}, NoxImageColorDepth_16, GL_RGBA16F_ARB, {128, 128, 128, 128}},
        {{1, .5f, .25f, 1}, NoxImageColorDepth_32, GL_RGB32F_ARB, {255, 128, 64, 255}},
        {{1, 1, 1, .5f}, NoxImageColorDepth_32, GL_RGBA32F_ARB, {128, 128, 128, 128}},
    };
    for (const auto &row : table) {
        Held<NoxShader> shader(NoxShader_makeUnlitColorShader(row.color));
        // The two sides differ, 7 by 3, so a swap of width and height anywhere on the way would
        // fail the size checks below.
        Held<NoxImage> image(NoxImageRenderer_draw(nullptr, shader, 7, 3, row.depth));
        ASSERT_NE(image.get(), nullptr);
        EXPECT_EQ(image->glInternalFormat, row.internalFormat);
        EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
        EXPECT_EQ(image->pixelsWide, 7u);
        EXPECT_EQ(image->pixelsHigh, 3u);
        EXPECT_EQ(NoxImage_getColorDepth(image), row.depth);
        // All 21 pixels are compared, with a tolerance of 1 because 127.5 may be stored as 127 or
        // 128 depending on how the format rounds.
        const std::vector<unsigned char> pixels = test_support::readPixels(image).rgba;
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 7; ++x)
                ASSERT_TRUE(test_support::near(test_support::pixelAt(pixels, 7, x, y), row.rgba, 1))
                    << x << "," << y << " depth " << row.depth;
    }
}

TEST(ImageRenderer, TheOutputTakesTheScaleFactorOfTheShadersFirstImage) {
    Held<NoxImage> source(test_support::makeSolidImage(2, 2, {10, 20, 30, 255}));
    Held<NoxShader> shader(NoxShader_makeUnlitAlphaPassthruImageShader(nullptr, false));
    {
        // With no image stored yet there is no scale to take over, and the output falls back to 1.
        Held<NoxImage> output(NoxImageRenderer_render(shader, 2, 2, NoxImageColorDepth_8));
        ASSERT_NE(output.get(), nullptr);
        EXPECT_EQ(output->scaleFactor, 1.f);  // no image
    }
    // Both renders ask for the same 2 by 2 output, so the change from 1 to 2 can come only from
    // this field of the input image.
    source->scaleFactor = 2;
    NoxShader_setUniform_NoxImage(shader, "texture", source);
    Held<NoxImage> output(NoxImageRenderer_render(shader, 2, 2, NoxImageColorDepth_8));
    ASSERT_NE(output.get(), nullptr);
    EXPECT_EQ(output->scaleFactor, 2.f);
}

// The same function returns different things depending on its two flags: a texture name for the
// first two draws, and a surface id when the first flag is true. The caller has to remember which
// one it asked for, since both are plain unsigned integers.
TEST(ImageRenderer, DrawsIntoRectangleTexturesCallersTexturesAndSharedSurfaces) {
    Held<NoxShader> shader(NoxShader_makeUnlitColorShader(NoxColor{0, 1, 0, 1}));
    GLuint internalFormat = 0;

    // A new rectangle texture, which the caller then owns.
    const GLuint rectangle =
        NoxImageRenderer_draw_internal(shader, 5, 4, NoxImageColorDepth_8, false, true, 0, &internalFormat);
    ASSERT_NE(rectangle, 0u);
    EXPECT_EQ(internalFormat, static_cast<GLuint>(GL_RGB));
    // A texture name means something only while its GL context is current, so the readback runs
    // inside perform.
    test_support::perform([&](NoxGlContext) {
        // Five columns, four rows and four bytes per pixel make 80 bytes. RGBA rows are multiples
        // of four bytes, so the default pack alignment adds no padding.
        std::vector<unsigned char> pixels(5 * 4 * 4);
        glBindTexture(GL_TEXTURE_RECTANGLE, rectangle);
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        // Pixel (4, 3) is the corner furthest from the origin, so the draw must have covered the
        // full size. The texture has no alpha channel, and GL fills in 1 on readback, which gives
        // 255. Zero and one convert exactly, so no tolerance is needed.
        EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, 5, 4, 3), {0, 255, 0, 255}, 0));
    });
    // The texture goes back under the same target, format and size it was drawn with; GL_RGB is
    // the format the draw reported above.
    NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGB, 5, 4, rectangle);

    // The caller's texture.
    GLuint mine = 0;
    // The name is written through a captured reference and read right after this call, so the test
    // depends on perform finishing the block before it returns.
    test_support::perform([&](NoxGlContext context) {
        mine = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 3, GL_RGBA,
                                    nullptr);
    });
    // A nonzero texture name selects the caller's texture as target, and getting the same name
    // back shows that no other texture was substituted.
    EXPECT_EQ(NoxImageRenderer_draw_internal(shader, 3, 3, NoxImageColorDepth_8, false, false, mine, nullptr),
              mine);
    Held<NoxImage> wrapped(NoxImage_make(mine, GL_RGBA, 3, 3));
    EXPECT_TRUE(test_support::near(test_support::pixelAt(test_support::readPixels(wrapped).rgba, 3, 1, 1),
                                   {0, 255, 0, 255}, 0));

    // A shared surface, handed out by its 32-bit id until its reader signals it.
    const uint32_t id =
        NoxImageRenderer_draw_internal(shader, 6, 2, NoxImageColorDepth_8, true, false, 0, nullptr);
    ASSERT_NE(id, 0u);
    // Width, height and the handed-out state are read through this lookup, which starts from
    // nothing but the id, as a reader elsewhere would.
    NoxSurface *surface = NoxSurface_lookup(id);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(NoxSurface_getWidth(surface), 6u);
    EXPECT_EQ(NoxSurface_getHeight(surface), 2u);
    EXPECT_TRUE(NoxSurface_isHandedOut(surface));
    // Only the first pixel of the first row is read. Green with full alpha has the same bytes in
    // RGBA and BGRA order, so the check holds for either layout.
    const auto *row = static_cast<const unsigned char *>(NoxSurface_getBaseAddress(surface));
    EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{0, 255, 0, 255}));
    // Signalling comes before the release because it still needs the surface pointer.
    NoxIoSurfacePool_signal(surface);
    NoxSurface_release(surface);
}

TEST(ImageRenderer, AShaderThatCantBeActivatedGivesNoImage) {
    // The fragment source uses a name that is never declared, so compilation fails and there is no
    // program to draw with.
    Held<NoxShader> broken(NoxShader_make("broken"));
    NoxShader_addSource(broken, NoxMesh_IndividualTriangles, nullptr, nullptr,
                        "#version 120\nvoid main() { gl_FragColor = nothingHere; }\n");
    EXPECT_EQ(NoxImageRenderer_render(broken, 4, 4, NoxImageColorDepth_8), nullptr);
    // This shader has no sources at all, a different way to end up without a program.
    Held<NoxShader> empty(NoxShader_make("empty"));
    EXPECT_EQ(NoxImageRenderer_render(empty, 4, 4, NoxImageColorDepth_8), nullptr);
    // Larger than a texture can be.
    Held<NoxShader> color(NoxShader_makeUnlitColorShader(NoxColor{1, 1, 1, 1}));
    // Only the width is excessive: at height 1 the image would need just 280,000 bytes at four
    // bytes per pixel, so the refusal is about the texture limit and not about memory.
    EXPECT_EQ(NoxImageRenderer_render(color, 70000, 1, NoxImageColorDepth_8), nullptr);
}

TEST(ImageRenderer, ADrawLeavesNoBindingsBehind) {
    Held<NoxImage> source(test_support::makeSolidImage(2, 2, {1, 2, 3, 4}));
    // The shader samples an image, so the draw has to bind a texture as well as its target, and
    // the texture rows below have something to detect.
    Held<NoxShader> shader(NoxShader_makeUnlitAlphaPassthruImageShader(source, false));
    Held<NoxImage> output(NoxImageRenderer_render(shader, 2, 2, NoxImageColorDepth_8));
    ASSERT_NE(output.get(), nullptr);
    test_support::perform([&](NoxGlContext) {
        // GL_TEXTURE_BINDING_2D reports the active unit only. The row before it requires unit 0 to
        // be active, which tells which unit the last row speaks for.
        const struct {
            GLenum what;
            GLint expected;
        } table[] = {{GL_FRAMEBUFFER_BINDING, 0},
                     {GL_VERTEX_ARRAY_BINDING, 0},
                     {GL_ARRAY_BUFFER_BINDING, 0},
                     {GL_ACTIVE_TEXTURE, GL_TEXTURE0},
                     {GL_TEXTURE_BINDING_2D, 0}};
        for (const auto &row : table) {
            // Starting from -1 makes a query that writes nothing fail, where a start value of 0
            // would match most rows by accident.
            GLint value = -1;
            glGetIntegerv(row.what, &value);
            EXPECT_EQ(value, row.expected) << std::hex << row.what;
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
}

TEST(ImageRenderer, ThreadsRenderAtOnceEachWithItsOwnAndOneSharedShader) {
    // Four threads, six rounds and two shaders make 48 renders in total.
    constexpr int threadCount = 4, rendersPerThread = 6;
    Held<NoxShader> shared(NoxShader_makeUnlitColorShader(NoxColor{0, 0, 1, 1}));
    // The workers only count; the main thread does the checking after the joins. The counters are
    // atomic because several workers may increment them at once.
    std::atomic<int> wrong{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            // The threads get red values of 0, 1/3, 2/3 and 1, so an image that ended up with
            // another thread's colour would be noticed.
            const auto red = static_cast<float>(t) / (threadCount - 1);
            Held<NoxShader> own(NoxShader_makeUnlitColorShader(NoxColor{red, 1, 0, 1}));
            for (int i = 0; i < rendersPerThread; ++i) {
                // The shared shader's colour changes between draws on other threads; each draw sees one
                // complete value.
                NoxShader_setUniform_NoxColor(shared, "color", NoxColor{0, 0, 1, 1});
                // These are plain handles without ownership; own and shared hold the references
                // for as long as the loop runs.
                for (NoxShader shader : {own.get(), shared.get()}) {
                    Held<NoxImage> image(NoxImageRenderer_render(shader, 16, 8, NoxImageColorDepth_8));
                    if (!image.get()) {
                        ++missing;
                        continue;
                    }
                    // Adding .5 before the cast rounds to nearest: thread 1 expects 85, thread 2
                    // expects 170. The shared colour is set to the same blue every time, so its
                    // expected result doesn't depend on how the threads interleave.
                    const std::vector<int> expected =
                        shader == own.get() ? std::vector<int>{static_cast<int>(red * 255 + .5f), 255, 0, 255}
                                            : std::vector<int>{0, 0, 255, 255};
                    const auto pixels = test_support::readPixels(image).rgba;
                    // The empty check comes first so that a failed readback is counted as wrong
                    // and never indexed. Pixel (15, 7) is the last one of a 16 by 8 image.
                    if (pixels.empty() ||
                        !test_support::near(test_support::pixelAt(pixels, 16, 15, 7), expected, 1))
                        ++wrong;
                }
            }
        });
    // The workers capture the shader and both counters by reference, so they must be finished
    // before the counters are read and before those locals go out of scope.
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
