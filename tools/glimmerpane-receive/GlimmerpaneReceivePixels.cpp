// glimmerpane-receive's pixel conversion (see GlimmerpaneReceivePixels.hh).

#include "tools/glimmerpane-receive/GlimmerpaneReceivePixels.hh"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/yuv/NoxYuv.hh"

namespace nox::receive {

namespace {

// Turns a received video frame into tightly packed 8-bit RGBA, row by row, with the source layout
// chosen by the frame's FourCC. The RGB layouts only have their bytes moved. UYVY goes through the
// shared YUV matrix and then this clamp, because valid codes can still give colours outside 0 to
// 255. The output buffer is resized in place, so a caller can reuse one RgbaFrame from frame to
// frame.
uint8_t clampByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

bool toRgba(const NDIlib_video_frame_v2_t &frame, RgbaFrame &out) {
    if (!frame.p_data || frame.xres <= 0 || frame.yres <= 0) return false;
    const size_t width = static_cast<size_t>(frame.xres), height = static_cast<size_t>(frame.yres);
    const bool isUyvy = frame.FourCC == NDIlib_FourCC_video_type_UYVY;
    const size_t packedStride = isUyvy ? width * 2 : width * 4;
    // Packed UYVY rows of 720 pixels are 1440 bytes, RGBA ones 2880. The stride stays signed, so a
    // negative one steps backwards from p_data.
    const long stride =
        frame.line_stride_in_bytes ? frame.line_stride_in_bytes : static_cast<long>(packedStride);
    out.width = frame.xres;
    out.height = frame.yres;
    out.pixels.resize(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t *row = frame.p_data + static_cast<long>(y) * stride;
        uint8_t *to = &out.pixels[y * width * 4];
        switch (frame.FourCC) {
            case NDIlib_FourCC_video_type_RGBA:
            case NDIlib_FourCC_video_type_RGBX:
                for (size_t x = 0; x < width; ++x) {
                    memcpy(to + 4 * x, row + 4 * x, 3);
                    to[4 * x + 3] = frame.FourCC == NDIlib_FourCC_video_type_RGBA ? row[4 * x + 3] : 255;
                }
                break;
            case NDIlib_FourCC_video_type_BGRA:
            case NDIlib_FourCC_video_type_BGRX:
                for (size_t x = 0; x < width; ++x) {
                    to[4 * x] = row[4 * x + 2];
                    to[4 * x + 1] = row[4 * x + 1];
                    to[4 * x + 2] = row[4 * x];
                    to[4 * x + 3] = frame.FourCC == NDIlib_FourCC_video_type_BGRA ? row[4 * x + 3] : 255;
                }
                break;
            case NDIlib_FourCC_video_type_UYVY:
                // The last pixel of an odd width has only Cb Y0 (a packed row is width · 2 bytes): it
                // takes neutral red chroma rather than a byte past the row.
                for (size_t x = 0; x < width; ++x) {
                    const uint8_t *pair = row + 4 * (x / 2);
                    // At width 5 the last pixel, x = 4, has its group at byte 8, and pair[2] would
                    // be byte 10 of a 10-byte row. An odd x has a full group.
                    const int cr = x + 1 < width || x % 2 ? pair[2] : 128;
                    const NoxYuvRgb color =
                        NoxYuv_toRgb(NoxYuv_bt709Limited, x % 2 ? pair[3] : pair[1], pair[0], cr);
                    to[4 * x] = clampByte(color.r);
                    to[4 * x + 1] = clampByte(color.g);
                    to[4 * x + 2] = clampByte(color.b);
                    to[4 * x + 3] = 255;
                }
                break;
            default:
                // `out` already has the new size here, so its pixels mean nothing after a false.
                return false;
        }
    }
    return true;
}

}  // namespace nox::receive
