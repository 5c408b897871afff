#pragma once

// Turns a capture's converted pixels (or packed 4:2:2 pairs, one RGBA texel each) into a
// GL_TEXTURE_RECTANGLE texture, reusing one texture from the GPU pool for as long as the frame size stays
// the same. Used by one capture's delivery queue at a time;
// every call runs inside a NoxGlContext_perform block.

#include "gpu/NoxGlContext.hh"
#include "platform/capture/NoxCapture.hh"

class NoxVideoTextureCache {
public:
    NoxVideoTextureCache() = default;
    NoxVideoTextureCache(const NoxVideoTextureCache &) = delete;
    NoxVideoTextureCache &operator=(const NoxVideoTextureCache &) = delete;

    /// How four-byte BGRA rows reach the texture.
    enum class Upload {
        /// As GL_RGBA bytes, with the texture's red and blue swizzled: a plain copy of the rows.
        RgbaSwizzled,
        /// As GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV, which the driver may have to reorder.
        Bgra,
    };

    /// The texture holding `pixels` (the cache's own; valid until the next upload or `release`), or 0 when
    /// the texture could not be made. Inside a block.
    GLuint upload(NoxGlContext context, const NoxCapturePixelBuffer &pixels,
                  Upload how = Upload::RgbaSwizzled);
    /// Gives every texture back to the pool. Inside a block.
    void release(NoxGlContext context);

private:
    struct Texture {
        GLuint name = 0;
        GLenum internalFormat = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool swizzled = false;
        /// Nearest filtering, for packed 4:2:2 pairs.
        bool nearest = false;
    };
    void giveBack(Texture &texture);

    Texture current_;
};
