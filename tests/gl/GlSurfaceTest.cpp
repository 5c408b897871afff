// Shared surfaces on the GPU side: pixel-exact uploads, the BGRA swizzle, and the surface pool's round trip
// through another process.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/GlDrawing.h"

namespace {

// Unequal sides show up swapped axes. At four bytes per pixel a row has 20 bytes, a multiple of 4,
// so GL's default row alignment adds no padding and an image is exactly 60 bytes.
constexpr unsigned width = 5, height = 3;

/// RGBA bytes of the test image: every channel of every pixel different.
std::vector<uint8_t> rgbaImage(unsigned salt) {
    std::vector<uint8_t> pixels(width * height * 4);
    // 13 is odd, so its multiples stay distinct modulo 256 for all 60 bytes. With salt 7, byte 0
    // is 7 and byte 20 is 267 - 256 = 11. Another salt shifts every byte, so images with different
    // salts differ everywhere.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + salt);
    return pixels;
}

// Turns RGBA bytes into BGRA and, applied again, back. It works on its own copy, so the caller's
// image stays as it was.
std::vector<uint8_t> swapRedAndBlue(std::vector<uint8_t> pixels) {
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

// The caller owns the result and has to release it; null means that it couldn't be created. The
// bytes go in as one block, which requires surface rows of exactly width * 4 bytes.
NoxSurface *surfaceWith(const std::vector<uint8_t> &bytes, NoxSurfaceFormat format) {
    NoxSurface *surface = NoxSurface_create(width, height, format);
    if (surface) memcpy(NoxSurface_getBaseAddress(surface), bytes.data(), bytes.size());
    return surface;
}

// Returns the texels as stored, because glGetTexImage ignores the texture's swizzle;
// sampleRectangle shows the other view. GL writes the whole level into a buffer of width * height
// pixels, so the texture must have exactly that size.
std::vector<uint8_t> readTexture(GLenum target, GLuint texture, GLenum format) {
    std::vector<uint8_t> pixels(width * height * 4);
    glBindTexture(target, texture);
    glGetTexImage(target, 0, format, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(target, 0);
    return pixels;
}

/// What a shader sees when it samples the rectangle texture at every pixel centre.
std::vector<uint8_t> sampleRectangle(NoxGlContext context, GLuint texture) {
    const char *fragment =
        "#version 120\n"
        "#include \"NoxGlslAlpha.glsl\"\n"
        "uniform sampler2DRect image;\n"
        "void main() { gl_FragColor = NoxGlsl_sampleRect(image, gl_FragCoord.xy); }\n";
    NoxGlProgram program = test_support::buildProgram(context, test_support::quadVertexSource(), fragment);
    return test_support::drawAndRead<uint8_t>(
        context, program, width, height, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4, [&] {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_RECTANGLE, texture);
            // Rectangle textures are addressed in pixels, and gl_FragCoord lies at pixel centres,
            // such as (2.5, 1.5). With nearest filtering each output pixel is one texel,
            // unblended, so bytes can be compared exactly.
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // The sampler takes the number of the texture unit, so this 0 goes with GL_TEXTURE0
            // above.
            glUniform1i(NoxGlProgram_getUniformLocation(program, "image"), 0);
        });
}

TEST(GlSurface, RgbaSurfacesUploadPixelExact) {
    const auto image = rgbaImage(7);
    NoxSurface *surface = surfaceWith(image, NoxSurfaceFormat_RGBA8);
    ASSERT_NE(surface, nullptr);
    test_support::perform([&](NoxGlContext context) {
        // GL_BGRA is passed here for an RGBA surface and in the next test for a BGRA one, so the
        // different results have to come from the surface's own format.
        GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_AllocateIOSurface,
                                              GL_TEXTURE_RECTANGLE, GL_RGBA, width, height, GL_BGRA, surface);
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(readTexture(GL_TEXTURE_RECTANGLE, texture, GL_RGBA), image);
        EXPECT_EQ(sampleRectangle(context, texture), image);

        // And back: a texture copied into a surface.
        NoxSurface *copy = NoxSurface_create(width, height, NoxSurfaceFormat_RGBA8);
        ASSERT_TRUE(NoxGlTexture_downloadToSurface(context, GL_TEXTURE_RECTANGLE, texture, copy));
        EXPECT_EQ(memcmp(NoxSurface_getBaseAddress(copy), image.data(), image.size()), 0);
        NoxSurface_release(copy);
        // Returned with the same allocation mode, target, format and size as it was requested
        // with.
        NoxGlTexturePool_disuse(NoxGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, width,
                                height, texture);
    });
    NoxSurface_release(surface);
}

TEST(GlSurface, BgraSurfacesUploadAsRgbaWithASwizzle) {
    const auto rgba = rgbaImage(3);
    // The surface holds the same picture as rgba, only in BGRA byte order, so rgba is what a
    // shader should see.
    NoxSurface *surface = surfaceWith(swapRedAndBlue(rgba), NoxSurfaceFormat_BGRA8);
    ASSERT_NE(surface, nullptr);
    test_support::perform([&](NoxGlContext context) {
        GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_AllocateIOSurface,
                                              GL_TEXTURE_RECTANGLE, GL_RGBA, width, height, GL_BGRA, surface);
        ASSERT_NE(texture, 0u);
        // Stored as the bytes came (no conversion on upload) …
        EXPECT_EQ(readTexture(GL_TEXTURE_RECTANGLE, texture, GL_RGBA), swapRedAndBlue(rgba));
        // … and sampled in the right order.
        EXPECT_EQ(sampleRectangle(context, texture), rgba);

        // The same texture recycled for other contents samples without the swizzle.
        NoxGlTexturePool_disuse(NoxGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, width,
                                height, texture);
        GLuint again = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA,
                                            width, height, GL_RGBA, nullptr);
        // Fatal, because with a different texture the sampling below would say nothing about a
        // swizzle left over from the first use. It also shows that both allocation modes draw on
        // the same textures.
        ASSERT_EQ(again, texture);
        glBindTexture(GL_TEXTURE_RECTANGLE, again);
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        EXPECT_EQ(sampleRectangle(context, again), rgba);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, width, height,
                                again);
    });
    NoxSurface_release(surface);
}

/// The receiving process: looks the surface up, uploads it, checks what the sender drew, signals.
int receiveSurface(uint32_t id) {
    // Runs in the child process, where the surface is known only by its number. The exit codes
    // tell the failures apart: 10 for the lookup, 11 for the texture, 12 for wrong contents.
    NoxSurface *surface = NoxSurface_lookup(id);
    if (!surface) return 10;
    int verdict = 0;
    NoxGlContext_perform([&](NoxGlContext context) {
        GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_AllocateIOSurface,
                                              GL_TEXTURE_RECTANGLE, GL_RGBA, NoxSurface_getWidth(surface),
                                              NoxSurface_getHeight(surface), GL_BGRA, surface);
        if (!texture) {
            // The return leaves only the lambda, so the result is carried out in verdict and the
            // signal below is still sent.
            verdict = 11;
            return;
        }
        // The salt has to match the one used by the sending test.
        if (readTexture(GL_TEXTURE_RECTANGLE, texture, GL_RGBA) != rgbaImage(41)) verdict = 12;
        NoxGlTexturePool_disuse(NoxGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, width,
                                height, texture);
    });
    // Sent after the last read of the surface, since from then on the sender may reuse it and draw
    // over it.
    NoxIoSurfacePool_signal(surface);
    NoxSurface_release(surface);
    return verdict;
}
// The parent starts the child by this name, so it must match the string given to runChild.
NOX_TEST_CHILD_ROLE("gl-surface-receiver", receiveSurface);

TEST(GlSurface, PoolSurfacesTravelToAnotherProcessAndComeBackWhenSignalled) {
    // Declared outside the lambda because the later blocks compare against it.
    NoxIoSurface sent = nullptr;
    test_support::perform([&](NoxGlContext context) {
        GLuint texture = 0;
        sent = NoxIoSurfacePool_use(context, width, height, &texture);
        ASSERT_NE(sent, nullptr);
        ASSERT_NE(texture, 0u);
        // Stands in for the image renderer's draw.
        const auto image = rgbaImage(41);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                        image.data());
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        // With true the surface stays handed out until the receiver signals; the calls further
        // down pass false and hand out nothing.
        NoxIoSurfacePool_disuse(sent, true);
    });
    // A fatal check inside the lambda ends only the lambda, so the pointer is tested again before
    // it is used here.
    ASSERT_NE(sent, nullptr);
    const uint32_t id = NoxIoSurfacePool_getId(sent);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(NoxSurface_isHandedOut(sent));

    // Not reused while handed out.
    test_support::perform([&](NoxGlContext context) {
        GLuint texture = 0;
        NoxIoSurface other = NoxIoSurfacePool_use(context, width, height, &texture);
        EXPECT_NE(other, sent);
        NoxIoSurfacePool_disuse(other, false);
    });

    EXPECT_EQ(test_support::runChild("gl-surface-receiver", id), 0);
    EXPECT_FALSE(NoxSurface_isHandedOut(sent));

    // Signalled: reused (the pool now holds it and the other one).
    test_support::perform([&](NoxGlContext context) {
        GLuint texture = 0;
        // Which surface the pool offers first is left open. Both are taken before either is
        // returned, so they are two different ones and sent has to be among them.
        NoxIoSurface first = NoxIoSurfacePool_use(context, width, height, &texture);
        NoxIoSurface second = NoxIoSurfacePool_use(context, width, height, &texture);
        EXPECT_TRUE(first == sent || second == sent);
        NoxIoSurfacePool_disuse(first, false);
        NoxIoSurfacePool_disuse(second, false);
    });
}

}  // namespace
