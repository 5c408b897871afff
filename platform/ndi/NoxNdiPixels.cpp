// Pixel formats the built-in transport carries, and the copies and conversions it makes of them.

#include "platform/ndi/NoxNdiPixels.hh"

#include <algorithm>
#include <cstring>

#include "platform/yuv/NoxYuv.hh"

namespace nox::ndi::pixels {

// Decides which pixel formats are carried, how wide a packed row is and what a receiver gets, and
// does the copying to match. Conversion works on packed frames, so packRows first removes row
// padding and bottom-up order, and convert then treats the frame as one unbroken run of pixels.
// The functions keep no state and allocate nothing; callers size the buffers, with rowBytes as the
// measure.
bool isSupported(uint32_t fourcc) {
    switch (fourcc) {
        case NDIlib_FourCC_video_type_BGRA:
        case NDIlib_FourCC_video_type_BGRX:
        case NDIlib_FourCC_video_type_RGBA:
        case NDIlib_FourCC_video_type_RGBX:
        case NDIlib_FourCC_video_type_UYVY:
            return true;
        default:
            return false;
    }
}

// Two UYVY pixels share one pair of colour samples, so an odd width has no whole encoding and
// gives 0. A width of 1920 gives 3840 bytes as UYVY and 7680 in the four-byte formats.
size_t rowBytes(uint32_t fourcc, uint32_t width) {
    if (!isSupported(fourcc)) return 0;
    if (fourcc == NDIlib_FourCC_video_type_UYVY) return (width % 2) ? 0 : size_t{width} * 2;
    return size_t{width} * 4;
}

bool hasAlpha(uint32_t fourcc) {
    return fourcc == NDIlib_FourCC_video_type_BGRA || fourcc == NDIlib_FourCC_video_type_RGBA;
}

void packRows(const uint8_t *top, ptrdiff_t stride, size_t rowBytes, uint32_t height, uint8_t *out) {
    if (stride == static_cast<ptrdiff_t>(rowBytes)) {
        memcpy(out, top, rowBytes * height);
        return;
    }
    // y is made signed before the multiplication, so a negative stride steps back: with -100, rows
    // come from top, top - 100 and top - 200.
    for (uint32_t y = 0; y < height; ++y)
        memcpy(out + y * rowBytes, top + static_cast<ptrdiff_t>(y) * stride, rowBytes);
}

namespace {

bool isBgrOrder(uint32_t fourcc) {
    return fourcc == NDIlib_FourCC_video_type_BGRA || fourcc == NDIlib_FourCC_video_type_BGRX;
}

// A plain cast would wrap, turning 260 into 4; clamping holds overshoot from the matrix at 0 or
// 255.
uint8_t clamp8(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

uint32_t receivedFormat(uint32_t fourcc, NDIlib_recv_color_format_e colorFormat) {
    const bool alpha = hasAlpha(fourcc);
    switch (colorFormat) {
        case NDIlib_recv_color_format_BGRX_BGRA:
            return alpha ? NDIlib_FourCC_video_type_BGRA : NDIlib_FourCC_video_type_BGRX;
        case NDIlib_recv_color_format_RGBX_RGBA:
            return alpha ? NDIlib_FourCC_video_type_RGBA : NDIlib_FourCC_video_type_RGBX;
        case NDIlib_recv_color_format_UYVY_BGRA:
            return alpha ? NDIlib_FourCC_video_type_BGRA : NDIlib_FourCC_video_type_UYVY;
        case NDIlib_recv_color_format_UYVY_RGBA:
            return alpha ? NDIlib_FourCC_video_type_RGBA : NDIlib_FourCC_video_type_UYVY;
        default:
            return fourcc;
    }
}

void convert(const uint8_t *in, uint32_t from, uint32_t width, uint32_t height, uint8_t *out, uint32_t to) {
    const size_t pixels = size_t{width} * height;
    if (from == NDIlib_FourCC_video_type_UYVY) {
        // BT.709, limited range, to 8-bit RGB in fixed point; the fourth byte is opaque.
        constexpr NoxYuvFixedMatrix m = NoxYuv_bt709LimitedFixed;
        const bool bgr = isBgrOrder(to);
        // Four input bytes U, Y, V, Y hold two pixels: i = 4 reads from byte 8 and writes bytes 16
        // to 23. The chroma values are centred on 128, so 128 in both leaves luma alone and gives
        // grey.
        for (size_t i = 0; i < pixels; i += 2) {
            const uint8_t *s = in + i * 2;
            const int cb = s[0] - 128, cr = s[2] - 128;
            for (int k = 0; k < 2; ++k) {
                // fixedHalf is added here once and carries into the three shifts below.
                const int y = (s[1 + 2 * k] - m.lumaOffset) * m.luma + NoxYuv_fixedHalf;
                const int r = (y + m.redFromV * cr) >> NoxYuv_fixedBits;
                const int g = (y - m.greenFromU * cb - m.greenFromV * cr) >> NoxYuv_fixedBits;
                const int b = (y + m.blueFromU * cb) >> NoxYuv_fixedBits;
                uint8_t *d = out + (i + k) * 4;
                d[0] = clamp8(bgr ? b : r);
                d[1] = clamp8(g);
                d[2] = clamp8(bgr ? r : b);
                d[3] = 255;
            }
        }
        return;
    }
    // Between the four-byte formats: swap red and blue when the order differs; an X target keeps the byte.
    const bool swap = isBgrOrder(from) != isBgrOrder(to);
    if (!swap) {
        memcpy(out, in, pixels * 4);
        return;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *s = in + i * 4;
        uint8_t *d = out + i * 4;
        // Bytes 10, 20, 30, 40 become 30, 20, 10, 40.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
    }
}

}  // namespace nox::ndi::pixels
