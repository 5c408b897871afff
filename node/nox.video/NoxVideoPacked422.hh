#pragma once

// Packed 4:2:2 camera frames (YUYV, UYVY) turned into images on the GPU: the packed bytes are uploaded as
// they are, one RGBA texel per pair of pixels (NoxVideoTextureCache), and one fragment shader converts them
// while the image renderer draws the frame's image, so there is neither a CPU conversion nor a copy.
//
// The conversion is the capture layer's (platform/capture/NoxCapturePixels.cpp): BT.601, limited range,
// with the same fixed-point coefficients from platform/yuv/NoxYuv.hh, each pixel taking the chroma of its
// pair. One source serves both byte orders (a uniform picks the order), so the program is built once per
// process (and once more for a camera with non-square pixels, whose image is widened).

#include "gpu/NoxGlContext.hh"
#include "platform/capture/NoxCapture.hh"
#include "type/NoxImage.h"
#include "type/NoxShader.h"

/// A new shader (the caller releases it) that draws the frame in `pairs` (a rectangle image of
/// `pixels.texelsWide()` × `pixels.height` packed texels, rows top first, in `pixels.layout`) upright, its
/// `pixels.width` pixels spread over an output `outputWidth` wide (0: the frame's width).
NoxShader NoxVideoPacked422_makeShader(NoxImage pairs, const NoxCapturePixelBuffer &pixels,
                                       unsigned int outputWidth);

/// The frame's image: `texture` (packed pairs uploaded from `pixels`) drawn with the shader into a new
/// 8-bit RGBA GL_TEXTURE_2D image of `outputWidth` (0: the frame's width) × the frame's height. Null when
/// the drawing fails. `texture` stays the caller's.
NoxImage NoxVideoPacked422_makeImage(GLuint texture, const NoxCapturePixelBuffer &pixels,
                                     unsigned int outputWidth);
