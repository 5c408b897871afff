// Conversion of captured pixels into the layout a texture takes (NoxCapture_makeTexturePixels).
//
// YUV formats are taken as ITU-R BT.601, limited range (Y 16–235, U and V 16–240 around 128), which is
// what UVC cameras declare, and turned into 8-bit RGB with the 8-bit fixed-point form of its matrix
// (platform/yuv/NoxYuv.hh):
//
//     C = Y − 16, D = U − 128, E = V − 128
//     R = clamp((298·C + 409·E + 128) >> 8)
//     G = clamp((298·C − 100·D − 208·E + 128) >> 8)
//     B = clamp((298·C + 516·D + 128) >> 8)
//
// Horizontally subsampled chroma applies to both pixels of a pair, vertically subsampled chroma to both
// lines of a pair (nearest neighbour, no interpolation). GREY is taken as full range and copied into
// B, G and R. Alpha is always 255.
//
// The row loops are plain integer code that the compiler vectorises; this file is always compiled
// with optimisation (see CMakeLists.txt), since a capture thread of a Debug build would otherwise
// spend tens of milliseconds on every 1080p frame.

#include <turbojpeg.h>

#include <cstring>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/capture/NoxCaptureJpeg.hh"
#include "platform/log/NoxLog.h"
#include "platform/yuv/NoxYuv.hh"

namespace {

constexpr NoxYuvFixedMatrix matrix = NoxYuv_bt601LimitedFixed;

inline uint8_t clampToByte(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

/// One BGRA pixel as a little-endian 32-bit word, from a luma term and the three chroma terms.
inline uint32_t packPixel(int luma, int r, int g, int b) {
    const uint32_t blue = clampToByte((luma + b) >> NoxYuv_fixedBits);
    const uint32_t green = clampToByte((luma + g) >> NoxYuv_fixedBits);
    const uint32_t red = clampToByte((luma + r) >> NoxYuv_fixedBits);
    return blue | green << 8 | red << 16 | 0xff000000u;
}

/// The two BGRA pixels of a luma pair sharing one chroma sample, as one 64-bit word (first pixel in
/// the low half, which is first in memory on a little-endian machine).
inline uint64_t convertPair(int y0, int y1, int u, int v) {
    const int c0 = matrix.luma * (y0 - matrix.lumaOffset);
    const int c1 = matrix.luma * (y1 - matrix.lumaOffset);
    const int d = u - 128;
    const int e = v - 128;
    const int r = matrix.redFromV * e + NoxYuv_fixedHalf;
    const int g = -matrix.greenFromU * d - matrix.greenFromV * e + NoxYuv_fixedHalf;
    const int b = matrix.blueFromU * d + NoxYuv_fixedHalf;
    return static_cast<uint64_t>(packPixel(c0, r, g, b)) | static_cast<uint64_t>(packPixel(c1, r, g, b))
                                                               << 32;
}

inline void storePair(uint8_t *out, uint64_t pixels) {
    memcpy(out, &pixels, 8);
}

/// Packed 4:2:2 row; the shifts say where Y0, U, Y1 and V sit in each four-byte group read as a
/// little-endian word. Whole groups are read as words so that the loop is element-wise and
/// vectorises into wide loads and stores.
template <int Y0, int U, int Y1, int V>
inline void packed422Row(const uint8_t *__restrict source, uint8_t *__restrict out, int width) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        uint32_t group;
        memcpy(&group, source + 4 * i, 4);
        const int y0 = static_cast<int>((group >> (8 * Y0)) & 0xff);
        const int u = static_cast<int>((group >> (8 * U)) & 0xff);
        const int y1 = static_cast<int>((group >> (8 * Y1)) & 0xff);
        const int v = static_cast<int>((group >> (8 * V)) & 0xff);
        storePair(out + 8 * i, convertPair(y0, y1, u, v));
    }
    if (width & 1) {
        const uint8_t *s = source + 4 * pairs;
        const uint64_t both = convertPair(s[Y0], s[Y1], s[U], s[V]);
        memcpy(out + 8 * pairs, &both, 4);
    }
}

// The hot loops are built twice, for AVX2 and for the baseline instruction set, and the loader picks
// one for the machine (32-bit multiplies, which these loops are made of, are slow without AVX2).
// Sanitizer builds keep one version: the loader runs the picking function before the sanitizer's
// runtime is ready, and an instrumented one crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(NOX_CAPTURE_SANITIZED) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define NOX_CAPTURE_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define NOX_CAPTURE_HOT_LOOP
#endif

NOX_CAPTURE_HOT_LOOP void yuyvRow(const uint8_t *source, uint8_t *out, int width) {
    packed422Row<0, 1, 2, 3>(source, out, width);
}

NOX_CAPTURE_HOT_LOOP void uyvyRow(const uint8_t *source, uint8_t *out, int width) {
    packed422Row<1, 0, 3, 2>(source, out, width);
}

/// 4:2:0 row with chroma as interleaved U V pairs (NV12).
NOX_CAPTURE_HOT_LOOP void semiPlanarRow(const uint8_t *__restrict luma, const uint8_t *__restrict chroma,
                                        uint8_t *__restrict out, int width) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i)
        storePair(out + 8 * i, convertPair(luma[2 * i], luma[2 * i + 1], chroma[2 * i], chroma[2 * i + 1]));
    if (width & 1) {
        const uint64_t both =
            convertPair(luma[2 * pairs], luma[2 * pairs], chroma[2 * pairs], chroma[2 * pairs + 1]);
        memcpy(out + 8 * pairs, &both, 4);
    }
}

/// 4:2:0 row with separate U and V planes (YU12).
NOX_CAPTURE_HOT_LOOP void planarRow(const uint8_t *__restrict luma, const uint8_t *__restrict uPlane,
                                    const uint8_t *__restrict vPlane, uint8_t *__restrict out, int width) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i)
        storePair(out + 8 * i, convertPair(luma[2 * i], luma[2 * i + 1], uPlane[i], vPlane[i]));
    if (width & 1) {
        const uint64_t both = convertPair(luma[2 * pairs], luma[2 * pairs], uPlane[pairs], vPlane[pairs]);
        memcpy(out + 8 * pairs, &both, 4);
    }
}

template <int R, int G, int B>
void rgb24Row(const uint8_t *__restrict source, uint8_t *__restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        out[4 * x + 0] = source[3 * x + B];
        out[4 * x + 1] = source[3 * x + G];
        out[4 * x + 2] = source[3 * x + R];
        out[4 * x + 3] = 255;
    }
}

void greyRow(const uint8_t *__restrict source, uint8_t *__restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        out[4 * x + 0] = source[x];
        out[4 * x + 1] = source[x];
        out[4 * x + 2] = source[x];
        out[4 * x + 3] = 255;
    }
}

bool fail(std::string *error, const std::string &reason) {
    if (error) *error = reason;
    return false;
}

bool decodeJpeg(const NoxCaptureRawFrame &frame, std::vector<uint8_t> &storage, NoxCapturePixelBuffer &out,
                std::string *error) {
    tjhandle decompressor = NoxCapture_threadJpegDecompressor();
    if (!decompressor) return fail(error, "couldn't create a JPEG decompressor");
    if (frame.byteCount > 0xffffffffu) return fail(error, "JPEG frame too large");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor, frame.bytes, static_cast<unsigned long>(frame.byteCount), &width,
                            &height, &subsampling, &colorspace) != 0)
        return fail(error, std::string("couldn't read the JPEG header: ") + tjGetErrorStr2(decompressor));
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return fail(error, "JPEG frame has an unusable size");
    const size_t bytesPerRow = static_cast<size_t>(width) * 4;
    storage.resize(bytesPerRow * static_cast<size_t>(height));
    if (tjDecompress2(decompressor, frame.bytes, static_cast<unsigned long>(frame.byteCount), storage.data(),
                      width, static_cast<int>(bytesPerRow), height, TJPF_BGRA, 0) != 0 &&
        tjGetErrorCode(decompressor) != TJERR_WARNING)  // a warning (a damaged frame) still gives pixels
        return fail(error, std::string("couldn't decode the JPEG frame: ") + tjGetErrorStr2(decompressor));
    out.width = width;
    out.height = height;
    out.bytesPerRow = bytesPerRow;
    out.data = storage.data();
    return true;
}

}  // namespace

tjhandle NoxCapture_threadJpegDecompressor() {
    struct Holder {
        tjhandle handle = tjInitDecompress();
        ~Holder() {
            if (handle) tjDestroy(handle);
        }
    };
    thread_local Holder holder;
    return holder.handle;
}

bool NoxCapturePixelFormat_isSupported(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case NoxCapturePixelFormat_YUYV:
        case NoxCapturePixelFormat_UYVY:
        case NoxCapturePixelFormat_NV12:
        case NoxCapturePixelFormat_YU12:
        case NoxCapturePixelFormat_RGB24:
        case NoxCapturePixelFormat_BGR24:
        case NoxCapturePixelFormat_GREY:
        case NoxCapturePixelFormat_MJPEG:
        case NoxCapturePixelFormat_JPEG:
        case NoxCapturePixelFormat_BGRA32:
            return true;
        default:
            return false;
    }
}

std::string NoxCapturePixelFormat_getName(uint32_t pixelFormat) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((pixelFormat >> (8 * i)) & 0xff);
        name += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

namespace {

/// Checks the size of an uncompressed frame against its bytes, and answers the bytes per line of its first
/// plane (`line`).
bool checkFrame(const NoxCaptureRawFrame &frame, size_t &line, std::string *error) {
    if (!frame.bytes) return fail(error, "no bytes");
    const int width = frame.width;
    const int height = frame.height;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return fail(error, "unusable frame size");
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t pairs = (w + 1) / 2;

    // Bytes per line of the first plane when tightly packed, and how many bytes the frame must hold.
    size_t packedLine = 0;
    switch (frame.pixelFormat) {
        case NoxCapturePixelFormat_YUYV:
        case NoxCapturePixelFormat_UYVY:
            packedLine = pairs * 4;
            break;
        case NoxCapturePixelFormat_NV12:
            // The chroma lines, which share the luma's bytes per line, hold a U V pair for every two pixels,
            // the last pixel of an odd width included: one byte more than the width.
            packedLine = pairs * 2;
            break;
        case NoxCapturePixelFormat_YU12:
        case NoxCapturePixelFormat_GREY:
            packedLine = w;
            break;
        case NoxCapturePixelFormat_RGB24:
        case NoxCapturePixelFormat_BGR24:
            packedLine = w * 3;
            break;
        case NoxCapturePixelFormat_BGRA32:
            packedLine = w * 4;
            break;
        default:
            return fail(error,
                        "unsupported pixel format " + NoxCapturePixelFormat_getName(frame.pixelFormat));
    }
    line = frame.bytesPerLine ? frame.bytesPerLine : packedLine;
    if (line < packedLine) return fail(error, "bytes per line too small for the width");
    size_t needed = line * h;
    const size_t chromaLines = (h + 1) / 2;
    const size_t chromaLine = (line + 1) / 2;  // YU12's U and V planes
    if (frame.pixelFormat == NoxCapturePixelFormat_NV12) needed += line * chromaLines;
    if (frame.pixelFormat == NoxCapturePixelFormat_YU12) needed += 2 * chromaLine * chromaLines;
    if (frame.byteCount < needed)
        return fail(error, "frame holds " + std::to_string(frame.byteCount) + " bytes, " +
                               std::to_string(needed) + " needed");
    return true;
}

}  // namespace

bool NoxCapture_checkRawFrame(const NoxCaptureRawFrame &frame, size_t *bytesPerLine, std::string *error) {
    size_t line = 0;
    if (!checkFrame(frame, line, error)) return false;
    if (bytesPerLine) *bytesPerLine = line;
    return true;
}

bool NoxCapture_makePackedPixels(const NoxCaptureRawFrame &frame, NoxCapturePixelBuffer &out,
                                 std::string *error) {
    out = NoxCapturePixelBuffer{};
    const bool yuyv = frame.pixelFormat == NoxCapturePixelFormat_YUYV;
    if (!yuyv && frame.pixelFormat != NoxCapturePixelFormat_UYVY)
        return fail(error, NoxCapturePixelFormat_getName(frame.pixelFormat) + " isn't packed 4:2:2");
    size_t line = 0;
    if (!checkFrame(frame, line, error)) return false;
    // Rows are uploaded as whole four-byte texels.
    if (line % 4) return fail(error, "bytes per line not a whole number of pixel pairs");
    out.layout = yuyv ? NoxCapturePixelLayout::Yuyv422 : NoxCapturePixelLayout::Uyvy422;
    out.width = frame.width;
    out.height = frame.height;
    out.bytesPerRow = line;
    out.data = frame.bytes;
    out.glFormat = 0x1908;  // GL_RGBA
    out.glType = 0x1401;    // GL_UNSIGNED_BYTE
    return true;
}

bool NoxCapture_makeTexturePixels(const NoxCaptureRawFrame &frame, std::vector<uint8_t> &storage,
                                  NoxCapturePixelBuffer &out, std::string *error) {
    out = NoxCapturePixelBuffer{};
    out.layout = NoxCapturePixelLayout::Bgra8;
    if (!frame.bytes) return fail(error, "no bytes");
    if (frame.pixelFormat == NoxCapturePixelFormat_MJPEG || frame.pixelFormat == NoxCapturePixelFormat_JPEG)
        return decodeJpeg(frame, storage, out, error);

    size_t line = 0;
    if (!checkFrame(frame, line, error)) return false;
    const int width = frame.width;
    const int height = frame.height;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t chromaLines = (h + 1) / 2;
    const size_t chromaLine = (line + 1) / 2;  // YU12's U and V planes

    out.width = width;
    out.height = height;
    if (frame.pixelFormat == NoxCapturePixelFormat_BGRA32) {
        // Already in the texture's layout: use the bytes where they are.
        out.bytesPerRow = line;
        out.data = frame.bytes;
        return true;
    }

    out.bytesPerRow = w * 4;
    storage.resize(out.bytesPerRow * h);
    uint8_t *target = storage.data();
    const uint8_t *source = frame.bytes;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t *row = source + y * line;
        uint8_t *outRow = target + y * out.bytesPerRow;
        switch (frame.pixelFormat) {
            case NoxCapturePixelFormat_YUYV:
                yuyvRow(row, outRow, width);
                break;
            case NoxCapturePixelFormat_UYVY:
                uyvyRow(row, outRow, width);
                break;
            case NoxCapturePixelFormat_NV12:
                semiPlanarRow(row, source + line * h + (y / 2) * line, outRow, width);
                break;
            case NoxCapturePixelFormat_YU12: {
                const uint8_t *uPlane = source + line * h;
                const uint8_t *vPlane = uPlane + chromaLine * chromaLines;
                planarRow(row, uPlane + (y / 2) * chromaLine, vPlane + (y / 2) * chromaLine, outRow, width);
                break;
            }
            case NoxCapturePixelFormat_RGB24:
                rgb24Row<0, 1, 2>(row, outRow, width);
                break;
            case NoxCapturePixelFormat_BGR24:
                rgb24Row<2, 1, 0>(row, outRow, width);
                break;
            case NoxCapturePixelFormat_GREY:
                greyRow(row, outRow, width);
                break;
        }
    }
    out.data = storage.data();
    return true;
}
