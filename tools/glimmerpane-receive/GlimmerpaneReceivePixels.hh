#pragma once

// glimmerpane-receive's pixel conversion: a received NDI video frame as 8-bit RGBA rows for the PNG
// writer. UYVY frames are BT.709, limited range (the NDI transport's own assumption), converted in double
// precision from the shared matrix (platform/yuv/NoxYuv.hh) and rounded to nearest.

#include <cstdint>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"

namespace nox::receive {

/// A frame as 8-bit RGBA rows, top row first.
/// Thread-safety: one thread at a time.
struct RgbaFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

/// Converts a received frame (RGBA, RGBX, BGRA, BGRX or UYVY; rows `line_stride_in_bytes` apart, 0 for
/// packed rows) into `out`; false for another layout, no pixels or an empty size. The last pixel of a UYVY
/// frame of odd width has neutral red chroma.
bool toRgba(const NDIlib_video_frame_v2_t &frame, RgbaFrame &out);

}  // namespace nox::receive
