#include "node/nox.video/NoxVideoTextureCache.hh"

#include "gpu/NoxGlPool.h"

namespace {

/// The swizzle that shows bytes uploaded as R G B A in B G R A order (and the identity when undone).
void setRedBlueSwizzle(bool swap) {
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_SWIZZLE_R, swap ? GL_BLUE : GL_RED);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_SWIZZLE_B, swap ? GL_RED : GL_BLUE);
}

/// Nearest filtering for packed 4:2:2 texels, whose channels mix luma and chroma and must never blend
/// with a neighbour's (and the pool's linear filtering again).
void setNearestFilter(bool nearest) {
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
}

/// Uploads `height` rows of `width` pixels lying `bytesPerRow` apart into the bound rectangle texture;
/// rows no unpack setting can walk go up one at a time rather than being read as if packed.
void uploadRows(int32_t width, int32_t height, GLenum format, GLenum type, const uint8_t *data,
                size_t bytesPerRow, size_t bytesPerPixel) {
    const NoxGlUnpackRows rows =
        NoxGlTexture_getUnpackRows(static_cast<unsigned long>(width), static_cast<unsigned int>(bytesPerRow),
                                   static_cast<unsigned int>(bytesPerPixel));
    glPixelStorei(GL_UNPACK_ALIGNMENT, rows.repack ? 1 : rows.alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rows.rowLengthPixels);
    if (!rows.repack) {
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, format, type, data);
    } else {
        for (int32_t y = 0; y < height; ++y)
            glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, y, width, 1, format, type,
                            data + static_cast<size_t>(y) * bytesPerRow);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

}  // namespace

GLuint NoxVideoTextureCache::upload(NoxGlContext context, const NoxCapturePixelBuffer &pixels, Upload how) {
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0) return 0;
    const bool fourByte = pixels.layout == NoxCapturePixelLayout::Bgra8;
    const GLenum internalFormat = fourByte ? GL_RGBA8 : pixels.glInternalFormat;
    // Packed 4:2:2 pixels arrive in pairs, one texel each.
    const int32_t width = pixels.texelsWide();
    if (current_.name && (current_.width != width || current_.height != pixels.height ||
                          current_.internalFormat != internalFormat)) {
        giveBack(current_);
    }
    if (!current_.name) {
        current_.name = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE,
                                             internalFormat, static_cast<unsigned long>(width),
                                             static_cast<unsigned long>(pixels.height), GL_RGBA, nullptr);
        if (!current_.name) return 0;
        current_.internalFormat = internalFormat;
        current_.width = width;
        current_.height = pixels.height;
        current_.swizzled = false;
        current_.nearest = false;
    }

    glBindTexture(GL_TEXTURE_RECTANGLE, current_.name);
    GLenum format = pixels.glFormat, type = pixels.glType;
    size_t bytesPerPixel = 4;
    // Only BGRA rows are swizzled; a texture that held them before keeps its size for packed pairs.
    const bool swizzle = fourByte && how == Upload::RgbaSwizzled;
    if (swizzle != current_.swizzled) {
        setRedBlueSwizzle(swizzle);
        current_.swizzled = swizzle;
    }
    if (pixels.isPacked422() != current_.nearest) {
        setNearestFilter(pixels.isPacked422());
        current_.nearest = pixels.isPacked422();
    }
    if (fourByte) {
        format = swizzle ? GL_RGBA : GL_BGRA;
        type = swizzle ? GL_UNSIGNED_BYTE : GL_UNSIGNED_INT_8_8_8_8_REV;
    } else {
        bytesPerPixel = NoxGlTexture_getChannelCount(format);
    }
    uploadRows(width, pixels.height, format, type, pixels.data, pixels.bytesPerRow, bytesPerPixel);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return current_.name;
}

void NoxVideoTextureCache::release(NoxGlContext) {
    giveBack(current_);
}

void NoxVideoTextureCache::giveBack(Texture &texture) {
    if (!texture.name) return;
    if (texture.swizzled || texture.nearest) {
        // The pool hands the texture to others, who expect plain channels and linear filtering.
        glBindTexture(GL_TEXTURE_RECTANGLE, texture.name);
        if (texture.swizzled) setRedBlueSwizzle(false);
        if (texture.nearest) setNearestFilter(false);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, texture.internalFormat,
                            static_cast<unsigned long>(texture.width),
                            static_cast<unsigned long>(texture.height), texture.name);
    texture = {};
}
