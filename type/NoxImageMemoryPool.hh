#pragma once

// Buffers for memory images (type/NoxImage.h), recycled: a stream of frames of one size takes the buffers
// of the frames before it, so a frame neither allocates nor faults in fresh pages. Used by the CPU image
// backend's camera conversion and kernels.
//
// Thread-safety: any thread.

#include <stddef.h>

#include "type/NoxImage.h"

namespace nox::image {

/// A new memory image of `pixelsWide` × `pixelsHigh` BGRA pixels, rows packed, on a pooled buffer that goes
/// back to the pool when the image is freed (count 0). Its contents are undefined: the caller fills
/// `*pixels` before publishing the image. Null for a zero size or when memory runs out (logged).
NoxImage makePooledMemoryImage(unsigned int pixelsWide, unsigned int pixelsHigh, bool opaque,
                               unsigned char **pixels);

/// A pooled buffer of `bytes` (page-aligned, contents undefined), or null when memory runs out; it goes back
/// with givePooledBufferBack and the same size.
unsigned char *takePooledBuffer(size_t bytes);
void givePooledBufferBack(unsigned char *buffer, size_t bytes);

/// The bytes the pool holds for reuse now, for diagnostics and tests.
size_t pooledMemoryBytes();

}  // namespace nox::image
