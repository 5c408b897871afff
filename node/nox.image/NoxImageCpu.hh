#pragma once

// What the image nodes share on the CPU image backend: the input image's pixels as the kernels take them,
// and a pooled memory image for the output.

#include "library/NoxImageKernels.hh"
#include "type/NoxImage.h"
#include "type/NoxImageMemoryPool.hh"

namespace nox::image {

struct CpuInput {
    kernels::ImageView view;
};

/// An 8-bit image's pixels as the kernels take them: a BGRA memory image as it is, any other 8-bit image
/// read back once (NoxImage_getBuffer, cached by the image). False for other depths, sizes beyond 32 bits
/// or a failed read-back; the caller then draws with the GL backend.
inline bool cpuInputOf(NoxImage image, CpuInput *input) {
    if (!NoxImage_isPopulated(image) || image->pixelsWide > UINT32_MAX || image->pixelsHigh > UINT32_MAX ||
        NoxImage_getColorDepth(image) != NoxImageColorDepth_8)
        return false;
    input->view.width = static_cast<uint32_t>(image->pixelsWide);
    input->view.height = static_cast<uint32_t>(image->pixelsHigh);
    NoxImageMemory memory;
    if (NoxImage_getMemory(image, &memory) && memory.order == NoxImagePixelOrder_Bgra) {
        input->view.pixels = memory.pixels;
        input->view.bytesPerRow = memory.bytesPerRow;
        return true;
    }
    input->view.pixels = NoxImage_getBuffer(image, GL_BGRA);
    input->view.bytesPerRow = 4 * static_cast<size_t>(image->pixelsWide);
    return input->view.pixels != nullptr;
}

/// A new transparent memory image of `like`'s size and scale (count 0), its pixels to be written through
/// `*pixels`; null when memory runs out.
inline NoxImage makeCpuOutput(NoxImage like, unsigned char **pixels) {
    NoxImage image = makePooledMemoryImage(static_cast<unsigned int>(like->pixelsWide),
                                           static_cast<unsigned int>(like->pixelsHigh), false, pixels);
    if (image) image->scaleFactor = like->scaleFactor;
    return image;
}

inline kernels::MutableImageView mutableViewOf(NoxImage image, unsigned char *pixels) {
    return {pixels, 4 * static_cast<size_t>(image->pixelsWide), static_cast<uint32_t>(image->pixelsWide),
            static_cast<uint32_t>(image->pixelsHigh)};
}

}  // namespace nox::image
