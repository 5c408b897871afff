#pragma once

// Pixel formats the built-in transport carries, and the copies and conversions it makes of them.

#include <cstddef>
#include <cstdint>

#include "platform/ndi/NoxNdiLib.h"

namespace nox::ndi::pixels {

/// True for the formats the built-in transport carries: BGRA, BGRX, RGBA, RGBX and UYVY.
bool isSupported(uint32_t fourcc);
/// Bytes in one packed row of `width` pixels, or 0 for an unsupported format or an odd UYVY width.
size_t rowBytes(uint32_t fourcc, uint32_t width);
/// True for formats with an alpha channel (BGRA, RGBA).
bool hasAlpha(uint32_t fourcc);

/// Copies `height` rows of `rowBytes` bytes, the first at `top` and each next one `stride` bytes further
/// (negative: upward in memory), into `out` packed top-down.
void packRows(const uint8_t *top, ptrdiff_t stride, size_t rowBytes, uint32_t height, uint8_t *out);

/// The format a receiver asking for `colorFormat` gets for a frame sent as `fourcc`.
uint32_t receivedFormat(uint32_t fourcc, NDIlib_recv_color_format_e colorFormat);
/// Converts a packed frame from `from` to `to` (one of the pairs receivedFormat answers). `out` holds
/// rowBytes(to, width) * height bytes.
void convert(const uint8_t *in, uint32_t from, uint32_t width, uint32_t height, uint8_t *out, uint32_t to);

}  // namespace nox::ndi::pixels
