#pragma once

// The CPU image backend's effects: Map Image Colors and Frost Image as SIMD kernels over memory images
// (type/NoxImageBackend.h says when they run). They compute what the effects' shaders compute, from the
// same values (the colour map's strip bytes, NoxShader_getFrostedGlassValues), and match what llvmpipe
// draws within a level per channel, or two where the frost's bilinear weights round differently
// (tests/effects/ImageKernelsTest.cpp checks both against the shaders and against a double-precision
// reference, on every SIMD target).
//
// The SIMD code is compiled for every x86 target Highway knows (SSE4, AVX2, AVX-512, and a scalar
// fallback) and picked for the processor at the first call. Rows are split into bands that run on the
// dispatch layer's worker threads and the calling thread.
//
// Pixels are 8-bit premultiplied BGRA, rows bottom first (as GL stores textures), rows `bytesPerRow`
// apart.
//
// Thread-safety: the kernels may run on several threads at once; each call owns its output.

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "type/NoxShader.h"

namespace nox::kernels {

/// Pixels read by a kernel; borrowed for the call.
struct ImageView {
    const uint8_t *pixels = nullptr;
    size_t bytesPerRow = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// Pixels a kernel writes; borrowed for the call.
struct MutableImageView {
    uint8_t *pixels = nullptr;
    size_t bytesPerRow = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// The colour map: each pixel's brightness (of its un-premultiplied colour) picks a colour along the strip,
/// blended linearly between the centres of neighbouring strip pixels, then mixed with the pixel by
/// `amount` and multiplied by the pixel's alpha. `strip` holds `count` ≥ 1 premultiplied BGRA pixels (the
/// bytes the shader's strip holds). `out` has `in`'s size.
void mapColors(const ImageView &in, const MutableImageView &out, const uint8_t *strip, uint32_t count,
               float amount);

/// The frost: every pixel's red, green and blue from three samples of `in` displaced by the noise field
/// (by 1 − spread / 3, 1 and 1 + spread / 3 times the displacement), alpha their mean, averaged over the
/// fields, then tinted without premultiplication and clamped. With a field size (what
/// NoxShader_getFrostedGlassNoiseImageSize gives the GL backend's noise image) the displacement is read
/// from a field of that size the way the shader reads the image (half-float values, bilinear filtering);
/// with 0 × 0 it is worked out at every pixel, as the shader then does. `out` has `in`'s size. False,
/// with nothing written, for mismatched sizes or an image too large for 32-bit texel indices.
bool frost(const ImageView &in, const MutableImageView &out, const NoxFrostedGlassValues &values,
           uint32_t fieldWide, uint32_t fieldHigh);

/// The displacement of one noise field at texture coordinate (s, t), noise × amount: what the shaders'
/// frostOffset computes, in single precision. For tests.
void frostOffset(const NoxFrostedGlassValues &values, float aspectRatio, float s, float t, float field,
                 float *dx, float *dy);

/// Runs `work` over the rows [0, rows) in bands, on the dispatch layer's workers and the calling thread;
/// returns when every band is done. Small jobs run on the calling thread alone.
void forEachRowBand(uint32_t rows, size_t workPerRow,
                    const std::function<void(uint32_t begin, uint32_t end)> &work);

}  // namespace nox::kernels
