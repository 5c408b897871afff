#pragma once

// Drawing on the program's headless GL context in tests: running a block in the context, building a
// program, drawing it over a texture and reading the texture back, and images on rectangle textures.
//
//     test_support::perform([&](NoxGlContext context) {
//         NoxGlProgram program = test_support::buildProgram(context, test_support::quadVertexSource(),
//         fragment); std::vector<float> pixels = test_support::drawAndRead<float>(context, program, 8, 8,
//         GL_RGBA32F_ARB,
//                                                                      GL_RGBA, GL_FLOAT, 4);
//     });
//
// Header only: a test that uses it links the GL context and pools (NoxGlContext, NoxGlPool) and the image
// type (NoxTypes). Thread-safety: as the GL context (any thread; blocks run one at a time).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gpu/NoxGlContext.hh"
#include "gpu/NoxGlPool.h"
#include "gpu/NoxGlsl.hh"
#include "type/NoxImage.h"

#if defined(__SANITIZE_THREAD__)
#include <cstdlib>
// llvmpipe's rasterizer threads synchronise through code that ThreadSanitizer doesn't see, so it reports
// Mesa's own hand-overs as races; under it, llvmpipe rasterizes on the calling thread instead.
static const int noxTestSingleThreadedRasterizer = setenv("LP_NUM_THREADS", "0", 0);
#endif

namespace test_support {

/// Runs the block inside NoxGlContext_perform and expects it to have run.
inline void perform(const std::function<void(NoxGlContext)> &block) {
    bool ran = false;
    NoxGlContext_perform([&](NoxGlContext context) {
        block(context);
        ran = true;
    });
    ASSERT_TRUE(ran) << "no GL context";
}

inline std::string issuesText(const NoxShaderIssues &issues) {
    std::string text;
    for (const auto &issue : issues.issues())
        text +=
            std::to_string(issue.stage) + ":" + std::to_string(issue.lineNumber) + " " + issue.message + "\n";
    return text;
}

/// A program from vertex and fragment sources; fails the test when it doesn't build.
inline NoxGlProgram buildProgram(NoxGlContext context, const char *vertex, const char *fragment) {
    NoxShaderIssues issues;
    GLuint v = NoxGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
    GLuint f = NoxGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
    NoxGlProgram program = NoxGlProgram_use(context, "test", v, 0, f, 0, 1, &issues);
    EXPECT_NE(program.programName, 0u) << issuesText(issues);
    return program;
}

/// The vertex stage of the drawing helpers: a full-viewport quad from attribute `position` (x, y),
/// placed through NoxGlsl_projectPosition with identity matrices.
inline const char *quadVertexSource() {
    return "#version 120\n"
           "#include \"NoxGlslProjection.glsl\"\n"
           "attribute vec2 position;\n"
           "varying vec2 fragmentTextureCoordinate;\n"
           "void main() {\n"
           "    fragmentTextureCoordinate = position * .5 + .5;\n"
           "    gl_Position = NoxGlsl_projectPosition(vec4(position, 0., 1.));\n"
           "}\n";
}

/// Draws the program over a width × height target texture of `internalFormat` and reads it back as
/// `format`/`type`. `setUniforms` runs with the program current. Inside a block.
template <typename T>
std::vector<T> drawAndRead(NoxGlContext context, NoxGlProgram program, unsigned width, unsigned height,
                           GLenum internalFormat, GLenum format, GLenum type, unsigned channels,
                           const std::function<void()> &setUniforms = {}) {
    GLuint target = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat,
                                         width, height, format, nullptr);
    EXPECT_NE(target, 0u);
    GLuint framebuffer = 0, vertexArray = 0, buffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    glUseProgram(program.programName);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const char *matrix : {"projectionMatrix", "cameraMatrixInverse"}) {
        GLint location = NoxGlProgram_getUniformLocation(program, matrix);
        if (location >= 0) glUniformMatrix4fv(location, 1, GL_FALSE, identity);
    }
    if (setUniforms) setUniforms();

    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    const GLint position = glGetAttribLocation(program.programName, "position");
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(static_cast<GLuint>(position));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertexArray);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);

    std::vector<T> pixels(static_cast<size_t>(width) * height * channels);
    glBindTexture(GL_TEXTURE_2D, target);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, type, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, width, height, target);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return pixels;
}

/// A GL_TEXTURE_RECTANGLE image (RGBA, 8 bits) holding the RGBA bytes, bottom row first. The texture goes
/// back to the pool when the image is freed.
inline NoxImage makeRectangleImage(const std::vector<unsigned char> &rgba, unsigned width, unsigned height) {
    GLuint texture = 0;
    perform([&](NoxGlContext context) {
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA,
                                       width, height, GL_RGBA, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    });
    return NoxImage_makeClientOwnedGlTextureRectangle(
        texture, GL_RGBA, width, height,
        [](NoxImage record) {
            NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, record->glInternalFormat,
                                    record->pixelsWide, record->pixelsHigh, record->glTextureName);
        },
        nullptr);
}

}  // namespace test_support
