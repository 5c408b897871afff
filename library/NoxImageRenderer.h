#pragma once

// The image renderer: draws one full-viewport quad with a shader into a fresh texture of the requested
// size and colour depth, and wraps the texture as an image. Every image effect and image copy ends here.
//
// A shader that is opaque (type/NoxShader.h) draws into a texture without alpha (RGB at the depth), any
// other into one with alpha (RGBA). The output's scale factor is that of the shader's first image.
// Draws may come from any thread: each runs in one NoxGlContext_perform block, and a shader is drawn by one
// thread at a time (its lock is held from activation to deactivation).

#include <stdint.h>

#include "type/NoxImage.h"
#include "type/NoxImageColorDepth.h"
#include "type/NoxShader.h"

/// A renderer object. It carries no state: NoxImageRenderer_make answers null, and every draw works
/// with null.
typedef void *NoxImageRenderer;

extern "C" {

/// A new image of the size drawn with the shader: internal format GL_RGB or GL_RGBA at 8 bits per channel,
/// GL_RGB16F_ARB or GL_RGBA16F_ARB at 16, GL_RGB32F_ARB or GL_RGBA32F_ARB at 32, by the shader's opacity.
/// Null for a zero width or height (without touching GL), a size a texture can't have (above 65535), a
/// null shader, or a shader that can't be activated (logged).
NoxImage NoxImageRenderer_render(NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 NoxImageColorDepth imageColorDepth);

/// The drawing itself. Draws into a shared surface (`outputToIOSurface`; the result is then the surface's
/// global id and the surface is handed out until its reader signals it), into a new GL_TEXTURE_RECTANGLE
/// texture (`outputToGlTextureRectangle`), into the caller's texture `outputToSpecifiedTexture` (when
/// non-zero) or into a new GL_TEXTURE_2D texture, which the caller then owns (count 0, pool mode 1).
/// Answers the texture name or surface id, 0 on failure; writes the output's internal format through
/// `outputInternalFormat` when it is non-null.
uint32_t NoxImageRenderer_draw_internal(NoxShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
                                        NoxImageColorDepth imageColorDepth, bool outputToIOSurface,
                                        bool outputToGlTextureRectangle, GLuint outputToSpecifiedTexture,
                                        GLuint *outputInternalFormat);

/// Null: a renderer object carries no state.
NoxImageRenderer NoxImageRenderer_make(void);
/// NoxImageRenderer_render; the renderer is not used.
NoxImage NoxImageRenderer_draw(NoxImageRenderer renderer, NoxShader shader, uint32_t pixelsWide,
                               uint32_t pixelsHigh, NoxImageColorDepth imageColorDepth);

}  // extern "C"
