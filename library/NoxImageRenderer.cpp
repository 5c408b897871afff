// The image renderer: one quad, one framebuffer and one vertex array serve every draw.

#include "library/NoxImageRenderer.h"

#include "platform/app/NoxApp.h"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

/// The quad: four positions (x, y, z, w), then four texture coordinates (s, t, 0, 0), drawn as a
/// triangle strip.
const GLfloat quadData[32] = {
    -1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1,  // positions, from byte 0
    0,  0,  0, 0, 1, 0,  0, 0, 0,  1, 0, 0, 1, 1, 0, 0,  // texture coordinates, from byte 64
};
// 32 floats of 4 bytes each. The same size is passed to the buffer pool when the buffer is taken
// and when it is released, so both calls must keep using this constant.
constexpr unsigned long quadBytes = sizeof quadData;
static_assert(quadBytes == 128);
// 16 bytes, which is one four-float attribute with no gap before the next, since positions and
// texture coordinates lie in separate blocks and aren't interleaved.
constexpr GLsizei attributeStride = 4 * sizeof(GLfloat);
// Four positions of four 4-byte floats take 64 bytes, so the texture coordinates start there. GL
// reads this pointer as a byte offset into the bound array buffer, not as an address.
const void *const textureCoordinateOffset = reinterpret_cast<const void *>(64);

/// What every draw shares. Made by the first draw, torn down when the composition finishes (and made again
/// by the next draw, should there be one). Read and changed only inside NoxGlContext_perform blocks; the
/// mutex makes that visible to tools that don't know the context's lock.
/// Thread-safety: `mutex` guards every field.
struct RendererGlobal {
    nox::Mutex mutex;
    bool isSetUp NOX_GUARDED_BY(mutex) = false;
    GLuint outputFramebuffer NOX_GUARDED_BY(mutex) = 0;
    GLuint vertexArray NOX_GUARDED_BY(mutex) = 0;
    GLuint quadDataBuffer NOX_GUARDED_BY(mutex) = 0;
};

RendererGlobal &global() {
    static RendererGlobal *state = new RendererGlobal;  // outlives static teardown, as GL work may
    return *state;
}

void tearDown() {
    NoxGlContext_perform([](NoxGlContext) {
        RendererGlobal &g = global();
        // The context is entered first and the mutex taken second, as in the draw; taking them the
        // other way round elsewhere could deadlock.
        nox::Lock lock(g.mutex);
        if (!g.isSetUp) return;
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        NoxGlPool_release(NoxGlPool_ArrayBuffer, quadBytes, g.quadDataBuffer);
        glDeleteVertexArrays(1, &g.vertexArray);
        glDeleteFramebuffers(1, &g.outputFramebuffer);
        // Zeroing the names and clearing the flag lets a later draw run setUp from the start.
        g.quadDataBuffer = g.vertexArray = g.outputFramebuffer = 0;
        g.isSetUp = false;
    });
}

/// Makes the shared objects if they aren't made yet; the caller holds the mutex inside a perform block.
bool setUp(RendererGlobal &g, NoxGlContext context) NOX_REQUIRES(g.mutex) {
    if (g.isSetUp) return true;
    const GLuint buffer = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, quadBytes);
    // Nothing in `g` has changed yet, so a failure here leaves the state not set up and the next
    // draw tries again.
    if (!buffer) return false;
    // This hold lasts across draws and is paired with the release in tearDown.
    NoxGlPool_retain(buffer);
    glGenVertexArrays(1, &g.vertexArray);
    glBindVertexArray(g.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, quadBytes, quadData);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glFlush();
    glGenFramebuffers(1, &g.outputFramebuffer);
    g.quadDataBuffer = buffer;
    g.isSetUp = true;
    // Reached only when the objects have just been made, so each set-up registers one teardown.
    NoxAddCompositionFiniCallback(tearDown);
    return true;
}

/// The location of a uniform the renderer supplies, or -1 when the program doesn't have it.
GLint locationOf(const NoxGlProgram &program, const char *name) {
    return NoxGlProgram_getUniformLocation(program, name);
}

}  // namespace

extern "C" {

// Draws the shader over the whole output and returns the IOSurface's ID when `outputToIOSurface`
// is set, otherwise the texture's name; 0 means nothing was drawn. A pooled texture isn't given
// back on success, so the caller must return it to the pool or hand it on. `outputInternalFormat`
// may be null.
uint32_t NoxImageRenderer_draw_internal(NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                        NoxImageColorDepth imageColorDepth, bool outputToIOSurface,
                                        bool outputToGlTextureRectangle, GLuint outputToSpecifiedTexture,
                                        GLuint *outputInternalFormat) {
    // Rejecting a zero height here also keeps the aspect ratio below from dividing by zero.
    if (!shader || !pixelsWide || !pixelsHigh) return 0;
    // Deciding the format takes the shader's lock, so it happens before the draw, which holds it.
    const GLenum format = NoxShader_isOpaque(shader) ? GL_BGR : GL_BGRA;
    const GLenum target =
        outputToIOSurface || outputToGlTextureRectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    const GLuint internalFormat = NoxImageColorDepth_getGlInternalFormat(format, imageColorDepth);
    // Written before any GL work, so it is filled in even when the draw then fails, but not when
    // the arguments are rejected above.
    if (outputInternalFormat) *outputInternalFormat = internalFormat;

    // Stays 0 through each early return in the block, which is how failures reach the caller.
    uint32_t result = 0;
    NoxGlContext_perform([&](NoxGlContext context) {
        RendererGlobal &g = global();
        nox::Lock lock(g.mutex);
        if (!setUp(g, context)) return;

        glViewport(0, 0, static_cast<GLsizei>(pixelsWide), static_cast<GLsizei>(pixelsHigh));

        NoxIoSurface surface = nullptr;
        GLuint texture = 0;
        // The IOSurface choice wins if a specified texture is passed too.
        if (outputToIOSurface)
            surface = NoxIoSurfacePool_use(context, pixelsWide, pixelsHigh, &texture);
        else if (outputToSpecifiedTexture)
            texture = outputToSpecifiedTexture;
        else
            texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, target, internalFormat,
                                           pixelsWide, pixelsHigh, format, nullptr);
        if (!texture) return;
        // Undoes the choice above on failure. A specified texture belongs to the caller and is
        // left alone; a pooled one goes back with the same target, format and size it was
        // requested with.
        const auto giveBack = [&] {
            if (surface)
                NoxIoSurfacePool_disuse(surface, false);
            else if (!outputToSpecifiedTexture)
                NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, target, internalFormat, pixelsWide,
                                        pixelsHigh, texture);
        };

        glBindFramebuffer(GL_FRAMEBUFFER, g.outputFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
        // Output with alpha starts fully transparent, so blending doesn't pick up what a reused
        // texture held before. Opaque output skips the clear.
        if (format == GL_BGRA) {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        // The framebuffer outlives this draw, so it must not keep the texture attached once that
        // goes to the caller or back to a pool.
        const auto detach = [&] {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        };

        GLint position = -1, textureCoordinate = -1;
        // A position attribute is required, while a missing texture coordinate is accepted and
        // skipped below.
        if (!NoxShader_getAttributeLocations(shader, NoxMesh_IndividualTriangles, context, &position, nullptr,
                                             &textureCoordinate, nullptr) ||
            position < 0) {
            if (NoxIsDebugEnabled()) NOX_LOG(NoxLogError, "Failed to get attribute locations.");
            detach();
            giveBack();
            return;
        }

        NoxGlProgram program{0, nullptr};
        if (!NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, &program)) {
            NOX_LOG(NoxLogInfo, "Shader activation failed.");
            detach();
            giveBack();
            return;
        }

        glBindVertexArray(g.vertexArray);
        static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // With identity matrices the quad's corners at -1 and 1 are already clip coordinates, so
        // it fills the viewport exactly.
        for (const char *matrix : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"}) {
            const GLint at = locationOf(program, matrix);
            if (at != -1) glUniformMatrix4fv(at, 1, GL_FALSE, identity);
        }
        GLint at = locationOf(program, "useFisheyeProjection");
        if (at != -1) glUniform1i(at, 0);
        at = locationOf(program, "aspectRatio");
        // The casts come before the division: 1920 × 1080 gives about 1.78, where integer division
        // would give 1.
        if (at != -1) glUniform1f(at, static_cast<GLfloat>(pixelsWide) / static_cast<GLfloat>(pixelsHigh));
        at = locationOf(program, "viewportSize");
        if (at != -1) glUniform2f(at, static_cast<GLfloat>(pixelsWide), static_cast<GLfloat>(pixelsHigh));

        // The attribute pointers below capture whichever buffer is bound here. They are set at
        // every draw because the locations depend on the shader's program.
        glBindBuffer(GL_ARRAY_BUFFER, g.quadDataBuffer);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, attributeStride, nullptr);
        if (textureCoordinate >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
            glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 4, GL_FLOAT, GL_FALSE,
                                  attributeStride, textureCoordinateOffset);
        }

        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        // The vertex array is shared, so an attribute left enabled would carry over into the next
        // draw, whose program may use other locations.
        if (textureCoordinate >= 0) glDisableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
        glDisableVertexAttribArray(static_cast<GLuint>(position));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);

        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
        detach();

        if (surface) {
            // The ID is read while the surface is still held, before it goes back to the pool.
            result = NoxIoSurfacePool_getId(surface);
            NoxIoSurfacePool_disuse(surface, true);
        } else {
            result = texture;
        }
        glFlush();
    });
    return result;
}

// Draws into a pooled 2D texture and wraps it in an image. Returns null for a zero size, a failed
// draw (a null shader included) or an image that can't be made.
NoxImage NoxImageRenderer_render(NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 NoxImageColorDepth imageColorDepth) {
    if (!pixelsWide || !pixelsHigh) return nullptr;
    GLuint internalFormat = 0;
    const GLuint texture = NoxImageRenderer_draw_internal(shader, pixelsWide, pixelsHigh, imageColorDepth,
                                                          false, false, 0, &internalFormat);
    if (!texture) return nullptr;
    NoxImage image = NoxImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
    if (!image) {
        // No image took the texture, so it goes back here, under the internal format the draw
        // reported.
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, pixelsWide,
                                pixelsHigh, texture);
        return nullptr;
    }
    // The output stands for the same thing as the shader's first image, at that image's scale.
    NoxImage first = NoxShader_getFirstImage(shader);
    // Without a first image, the scale NoxImage_make set is kept.
    if (first) image->scaleFactor = first->scaleFactor;
    return image;
}

// There is no per-renderer state to allocate, so the handle is always null, and
// NoxImageRenderer_draw ignores the one it is given. A null result here doesn't signal failure.
NoxImageRenderer NoxImageRenderer_make(void) {
    return nullptr;
}

NoxImage NoxImageRenderer_draw(NoxImageRenderer, NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                               NoxImageColorDepth imageColorDepth) {
    return NoxImageRenderer_render(shader, pixelsWide, pixelsHigh, imageColorDepth);
}

}  // extern "C"
