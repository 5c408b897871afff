#pragma once

// Helpers of the shader and renderer tests: holding values, images of one colour and rectangle images,
// comparing pixels. Images from bytes and reading them back come from tests/support/ImageFixture.h.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/NoxImageRenderer.h"
#include "platform/heap/NoxHeap.h"
#include "tests/gl/GlTestSupport.hh"
#include "tests/support/Held.h"
#include "tests/support/ImageFixture.h"
#include "type/NoxImage.h"
#include "type/NoxShader.h"

namespace nox_test {

using test_support::Held;
using test_support::makeImage;
using test_support::makeSolidImage;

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

using test_support::near;
using test_support::pixelAt;

}  // namespace nox_test
