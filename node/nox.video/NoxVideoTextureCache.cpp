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

}  // namespace

GLuint NoxVideoTextureCache::upload(NoxGlContext context, const NoxCapturePixelBuffer &pixels, Upload how) {
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0) return 0;
    const bool fourByte = pixels.layout == NoxCapturePixelLayout::Bgra8;
    const GLenum internalFormat = fourByte ? GL_RGBA8 : pixels.glInternalFormat;
    // Packed 4:2:2 pixels arrive in pairs, one texel each.
    const int32_t width = pixels.texelsWide();
    if (current_.name &&
        (current_.width != width || current_.height != pixels.height || current_.internalFormat != internalFormat)) {
        giveBack(current_);
    }
    if (!current_.name) {
        current_.name = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, internalFormat,
                                             static_cast<unsigned long>(width),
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
    const size_t packedRow = static_cast<size_t>(width) * bytesPerPixel;
    const bool strided = pixels.bytesPerRow && pixels.bytesPerRow != packedRow && pixels.bytesPerRow % bytesPerPixel == 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (strided) glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pixels.bytesPerRow / bytesPerPixel));
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, pixels.height, format, type, pixels.data);
    if (strided) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return current_.name;
}

void NoxVideoTextureCache::flush(NoxGlContext) {
    // The wrapping image of the last frame is gone by now and the texture is reused as it is: GL runs the
    // next upload after the copy that read it.
}

void NoxVideoTextureCache::release(NoxGlContext) { giveBack(current_); }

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
                            static_cast<unsigned long>(texture.width), static_cast<unsigned long>(texture.height),
                            texture.name);
    texture = {};
}
