// The image renderer: one quad, one framebuffer and one vertex array serve every draw; a shader that asks
// for a grid (NoxShader_setImageGrid) is drawn over a grid of the same extent, kept for the next draw.

#include "library/NoxImageRenderer.h"

#include <mutex>
#include <vector>

#include "platform/app/NoxApp.h"
#include "platform/heap/NoxHeap.h"

namespace {

/// The quad: four positions (x, y, z, w), then four texture coordinates (s, t, 0, 0), drawn as a
/// triangle strip.
const GLfloat quadData[32] = {
    -1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1,  // positions, from byte 0
    0,  0,  0, 0, 1, 0,  0, 0, 0,  1, 0, 0, 1, 1, 0, 0,  // texture coordinates, from byte 64
};
constexpr unsigned long quadBytes = sizeof quadData;
static_assert(quadBytes == 128);
constexpr GLsizei attributeStride = 4 * sizeof(GLfloat);
const void *const textureCoordinateOffset = reinterpret_cast<const void *>(64);

/// What every draw shares. Made by the first draw, torn down when the composition finishes (and made again
/// by the next draw, should there be one). Read and changed only inside NoxGlContext_perform blocks; the
/// mutex makes that visible to tools that don't know the context's lock.
struct RendererGlobal {
    std::mutex mutex;
    bool isSetUp = false;
    GLuint outputFramebuffer = 0;
    GLuint vertexArray = 0;
    GLuint quadDataBuffer = 0;
    /// The last grid drawn: positions of every vertex, then their texture coordinates, and the indices of
    /// two triangles per cell.
    uint32_t gridColumns = 0;
    uint32_t gridRows = 0;
    GLuint gridDataBuffer = 0;
    unsigned long gridDataBytes = 0;
    GLuint gridIndexBuffer = 0;
    unsigned long gridIndexBytes = 0;
};

/// Gives the grid's buffers back to the pool; inside a perform block, with the mutex held.
void releaseGrid(RendererGlobal &g) {
    if (g.gridDataBuffer) NoxGlPool_release(NoxGlPool_ArrayBuffer, g.gridDataBytes, g.gridDataBuffer);
    if (g.gridIndexBuffer)
        NoxGlPool_release(NoxGlPool_ElementArrayBuffer, g.gridIndexBytes, g.gridIndexBuffer);
    g.gridDataBuffer = g.gridIndexBuffer = 0;
    g.gridDataBytes = g.gridIndexBytes = 0;
    g.gridColumns = g.gridRows = 0;
}

/// The most cells a grid may have, far more than any effect needs: a draw that asks for more gets one quad
/// (its vertex stage still works, only less finely).
constexpr uint64_t maximumGridCells = 1u << 16;

/// Makes the buffers of a columns × rows grid over the viewport, unless they are the last grid's; inside a
/// perform block, with the mutex held.
bool setUpGrid(RendererGlobal &g, NoxGlContext context, uint32_t columns, uint32_t rows) {
    if (g.gridDataBuffer && g.gridColumns == columns && g.gridRows == rows) return true;
    releaseGrid(g);
    const unsigned long vertices = static_cast<unsigned long>(columns + 1) * (rows + 1);
    std::vector<GLfloat> data(8 * vertices);
    GLfloat *position = data.data();
    GLfloat *coordinate = data.data() + 4 * vertices;
    for (uint32_t row = 0; row <= rows; ++row)
        for (uint32_t column = 0; column <= columns; ++column) {
            const GLfloat s = static_cast<GLfloat>(column) / static_cast<GLfloat>(columns);
            const GLfloat t = static_cast<GLfloat>(row) / static_cast<GLfloat>(rows);
            *position++ = 2 * s - 1, *position++ = 2 * t - 1, *position++ = 0, *position++ = 1;
            *coordinate++ = s, *coordinate++ = t, *coordinate++ = 0, *coordinate++ = 0;
        }
    std::vector<GLuint> indices;
    indices.reserve(6ul * columns * rows);
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns; ++column) {
            const GLuint corner = row * (columns + 1) + column;
            const GLuint above = corner + columns + 1;
            for (GLuint index : {corner, corner + 1, above, above, corner + 1, above + 1})
                indices.push_back(index);
        }
    const unsigned long dataBytes = data.size() * sizeof(GLfloat);
    const unsigned long indexBytes = indices.size() * sizeof(GLuint);
    const GLuint dataBuffer = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, dataBytes);
    const GLuint indexBuffer =
        dataBuffer ? NoxGlPool_use(context, NoxGlPool_ElementArrayBuffer, indexBytes) : 0;
    if (!indexBuffer) {
        if (dataBuffer) NoxGlPool_release(NoxGlPool_ArrayBuffer, dataBytes, dataBuffer);
        return false;
    }
    NoxGlPool_retain(dataBuffer);
    NoxGlPool_retain(indexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, dataBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(dataBytes), data.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(indexBytes), indices.data());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    g.gridColumns = columns;
    g.gridRows = rows;
    g.gridDataBuffer = dataBuffer;
    g.gridDataBytes = dataBytes;
    g.gridIndexBuffer = indexBuffer;
    g.gridIndexBytes = indexBytes;
    return true;
}

RendererGlobal &global() {
    static RendererGlobal *state = new RendererGlobal;  // outlives static teardown, as GL work may
    return *state;
}

void tearDown() {
    NoxGlContext_perform([](NoxGlContext) {
        RendererGlobal &g = global();
        std::lock_guard<std::mutex> lock(g.mutex);
        if (!g.isSetUp) return;
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        NoxGlPool_release(NoxGlPool_ArrayBuffer, quadBytes, g.quadDataBuffer);
        releaseGrid(g);
        glDeleteVertexArrays(1, &g.vertexArray);
        glDeleteFramebuffers(1, &g.outputFramebuffer);
        g.quadDataBuffer = g.vertexArray = g.outputFramebuffer = 0;
        g.isSetUp = false;
    });
}

/// Makes the shared objects if they aren't made yet; the caller holds the mutex inside a perform block.
bool setUp(RendererGlobal &g, NoxGlContext context) {
    if (g.isSetUp) return true;
    const GLuint buffer = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, quadBytes);
    if (!buffer) return false;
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
    NoxAddCompositionFiniCallback(tearDown);
    return true;
}

/// The location of a uniform the renderer supplies, or -1 when the program doesn't have it.
GLint locationOf(const NoxGlProgram &program, const char *name) {
    return NoxGlProgram_getUniformLocation(program, name);
}

}  // namespace

extern "C" {

uint32_t NoxImageRenderer_draw_internal(NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                        NoxImageColorDepth imageColorDepth, bool outputToIOSurface,
                                        bool outputToGlTextureRectangle, GLuint outputToSpecifiedTexture,
                                        GLuint *outputInternalFormat) {
    if (!shader || !pixelsWide || !pixelsHigh) return 0;
    // Deciding the format takes the shader's lock, so it happens before the draw, which holds it.
    const GLenum format = NoxShader_isOpaque(shader) ? GL_BGR : GL_BGRA;
    const GLenum target =
        outputToIOSurface || outputToGlTextureRectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    const GLuint internalFormat = NoxImageColorDepth_getGlInternalFormat(format, imageColorDepth);
    if (outputInternalFormat) *outputInternalFormat = internalFormat;
    uint32_t gridColumns = 0, gridRows = 0;
    NoxShader_getImageGrid(shader, &gridColumns, &gridRows);
    const bool grid = gridColumns && gridRows && (gridColumns > 1 || gridRows > 1) &&
                      static_cast<uint64_t>(gridColumns) * gridRows <= maximumGridCells;

    uint32_t result = 0;
    NoxGlContext_perform([&](NoxGlContext context) {
        RendererGlobal &g = global();
        std::lock_guard<std::mutex> lock(g.mutex);
        if (!setUp(g, context)) return;

        glViewport(0, 0, static_cast<GLsizei>(pixelsWide), static_cast<GLsizei>(pixelsHigh));

        NoxIoSurface surface = nullptr;
        GLuint texture = 0;
        if (outputToIOSurface)
            surface = NoxIoSurfacePool_use(context, pixelsWide, pixelsHigh, &texture);
        else if (outputToSpecifiedTexture)
            texture = outputToSpecifiedTexture;
        else
            texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, target, internalFormat,
                                           pixelsWide, pixelsHigh, format, nullptr);
        if (!texture) return;
        const auto giveBack = [&] {
            if (surface)
                NoxIoSurfacePool_disuse(surface, false);
            else if (!outputToSpecifiedTexture)
                NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, target, internalFormat, pixelsWide,
                                        pixelsHigh, texture);
        };

        glBindFramebuffer(GL_FRAMEBUFFER, g.outputFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
        if (format == GL_BGRA) {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        const auto detach = [&] {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        };

        GLint position = -1, textureCoordinate = -1;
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
        for (const char *matrix : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"}) {
            const GLint at = locationOf(program, matrix);
            if (at != -1) glUniformMatrix4fv(at, 1, GL_FALSE, identity);
        }
        GLint at = locationOf(program, "useFisheyeProjection");
        if (at != -1) glUniform1i(at, 0);
        at = locationOf(program, "aspectRatio");
        if (at != -1) glUniform1f(at, static_cast<GLfloat>(pixelsWide) / static_cast<GLfloat>(pixelsHigh));
        at = locationOf(program, "viewportSize");
        if (at != -1) glUniform2f(at, static_cast<GLfloat>(pixelsWide), static_cast<GLfloat>(pixelsHigh));

        const bool drawGrid = grid && setUpGrid(g, context, gridColumns, gridRows);
        const unsigned long gridVertices = static_cast<unsigned long>(gridColumns + 1) * (gridRows + 1);
        glBindBuffer(GL_ARRAY_BUFFER, drawGrid ? g.gridDataBuffer : g.quadDataBuffer);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 4, GL_FLOAT, GL_FALSE, attributeStride, nullptr);
        if (textureCoordinate >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
            glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 4, GL_FLOAT, GL_FALSE,
                                  attributeStride,
                                  drawGrid ? reinterpret_cast<const void *>(gridVertices * attributeStride)
                                           : textureCoordinateOffset);
        }

        if (drawGrid) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.gridIndexBuffer);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(6ul * gridColumns * gridRows), GL_UNSIGNED_INT,
                           nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        } else {
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }

        if (textureCoordinate >= 0) glDisableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
        glDisableVertexAttribArray(static_cast<GLuint>(position));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);

        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
        detach();

        if (surface) {
            result = NoxIoSurfacePool_getId(surface);
            NoxIoSurfacePool_disuse(surface, true);
        } else {
            result = texture;
        }
        glFlush();
    });
    return result;
}

NoxImage NoxImageRenderer_render(NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 NoxImageColorDepth imageColorDepth) {
    if (!pixelsWide || !pixelsHigh) return nullptr;
    GLuint internalFormat = 0;
    const GLuint texture = NoxImageRenderer_draw_internal(shader, pixelsWide, pixelsHigh, imageColorDepth,
                                                          false, false, 0, &internalFormat);
    if (!texture) return nullptr;
    NoxImage image = NoxImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
    if (!image) {
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, pixelsWide,
                                pixelsHigh, texture);
        return nullptr;
    }
    // The output stands for the same thing as the shader's first image, at that image's scale.
    NoxImage first = NoxShader_getFirstImage(shader);
    if (first) image->scaleFactor = first->scaleFactor;
    return image;
}

NoxImageRenderer NoxImageRenderer_make(void) {
    return nullptr;
}

NoxImage NoxImageRenderer_draw(NoxImageRenderer, NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                               NoxImageColorDepth imageColorDepth) {
    return NoxImageRenderer_render(shader, pixelsWide, pixelsHigh, imageColorDepth);
}

}  // extern "C"
