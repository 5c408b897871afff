/*
 * Turns a captured camera frame into an opaque four-bytes-per-pixel image on the CPU, with rows
 * stored bottom first. Work is split in two: the frame is checked and its size settled at once,
 * while the pixels are written by a producer function handed to the image. Each producer captures
 * the sample by value and reads the raw frame through it again, so it doesn't depend on locals of
 * the call that built it. A frame that fails the first checks gives a null image and a log entry;
 * a later failure shows only as the producer returning false.
 */
#include "node/nox.video/NoxVideoCpuFrame.hh"

#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>

#include "platform/capture/NoxCaptureJpeg.hh"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxLogLimiter.hh"

namespace {

// Shared by the refusals before an image exists and by JPEG decoding failures inside the producer.
nox::log::Limiter refused{"Camera frames refused"};

// Returns null in every case, so a failed check can log and leave in one statement.
NoxImage refuse(const NoxCaptureRawFrame &raw, const std::string &reason) {
    NOX_LOG_LIMITED(refused, NoxLogWarning, "Couldn't convert a %s frame (%dx%d): %s",
                    NoxCapturePixelFormat_getName(raw.pixelFormat).c_str(), raw.width, raw.height,
                    reason.c_str());
    return nullptr;
}

/// Copies `height` rows of `width` BGRA pixels, the source top row first, into bottom-first rows, with
/// alpha made opaque. Source lines may lie any number of bytes apart (a camera's stride need not be a
/// multiple of 4), so pixels are read without assuming alignment.
void copyUpright(const uint8_t *source, size_t sourceBytesPerRow, unsigned char *target,
                 size_t targetBytesPerRow, int width, int height) {
    for (int y = 0; y < height; ++y) {
        // With a height of 480, target row 0 takes source row 479 and target row 479 takes source
        // row 0. The casts make the offsets multiply as size_t rather than int.
        const uint8_t *from = source + static_cast<size_t>(height - 1 - y) * sourceBytesPerRow;
        unsigned char *to = target + static_cast<size_t>(y) * targetBytesPerRow;
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            memcpy(&pixel, from + 4 * x, 4);
            // On a little-endian machine the highest byte of the word is the fourth in memory,
            // which is alpha in BGRA.
            pixel |= 0xff000000u;
            memcpy(to + 4 * x, &pixel, 4);
        }
    }
}

NoxImage makeJpegImage(const NoxCaptureSampleBufferRef &sample) {
    const NoxCaptureRawFrame &raw = sample->rawFrame();
    tjhandle decompressor = NoxCapture_threadJpegDecompressor();
    if (!decompressor) return refuse(raw, "couldn't create a JPEG decompressor");
    // The upper bound keeps the cast to unsigned long lossless where that type has 32 bits.
    if (!raw.bytes || raw.byteCount == 0 || raw.byteCount > 0xffffffffu)
        return refuse(raw, "no usable JPEG bytes");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Only the header is parsed here. The image takes its size from it, not from the raw frame's
    // width and height, which appear only in the log.
    if (tjDecompressHeader3(decompressor, raw.bytes, static_cast<unsigned long>(raw.byteCount), &width,
                            &height, &subsampling, &colorspace) != 0)
        return refuse(raw, std::string("couldn't read the JPEG header: ") + tjGetErrorStr2(decompressor));
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return refuse(raw, "JPEG frame has an unusable size");
    return NoxImage_makeInMemoryDeferred(
        static_cast<unsigned>(width), static_cast<unsigned>(height), true,
        [sample, width, height](unsigned char *pixels, size_t bytesPerRow) {
            const NoxCaptureRawFrame &frame = sample->rawFrame();
            // Asked for again instead of capturing the handle above, so the producer doesn't rely
            // on running on the thread that read the header.
            tjhandle handle = NoxCapture_threadJpegDecompressor();
            if (!handle) return false;
            // A warning (a damaged frame) still gives pixels.
            if (tjDecompress2(handle, frame.bytes, static_cast<unsigned long>(frame.byteCount), pixels, width,
                              static_cast<int>(bytesPerRow), height, TJPF_BGRA, TJFLAG_BOTTOMUP) != 0 &&
                tjGetErrorCode(handle) != TJERR_WARNING) {
                NOX_LOG_LIMITED(refused, NoxLogWarning, "Couldn't decode a %dx%d JPEG frame: %s", width,
                                height, tjGetErrorStr2(handle));
                return false;
            }
            return true;
        });
}

}  // namespace

// JPEG frames branch off before the raw-frame check, because compressed data has no fixed bytes
// per line.
NoxImage NoxVideoCpuFrame_makeImage(const NoxCaptureSampleBufferRef &sample) {
    if (!sample) return nullptr;
    const NoxCaptureRawFrame &raw = sample->rawFrame();
    if (raw.pixelFormat == NoxCapturePixelFormat_MJPEG || raw.pixelFormat == NoxCapturePixelFormat_JPEG)
        return makeJpegImage(sample);

    std::string error;
    size_t line = 0;
    if (!NoxCapture_checkRawFrame(raw, &line, &error)) return refuse(raw, error);
    // libyuv takes strides as int, so a larger value would not survive the cast below.
    if (line > INT32_MAX) return refuse(raw, "bytes per line too large");
    const int width = raw.width, height = raw.height, stride = static_cast<int>(line);
    NoxImagePixelProducer producer;
    switch (raw.pixelFormat) {
        case NoxCapturePixelFormat_YUYV:
        case NoxCapturePixelFormat_UYVY:
            // libyuv reads the source from its last row when the height is negative: rows come out bottom
            // first.
            producer = [sample, width, height, stride](unsigned char *pixels, size_t bytesPerRow) {
                const NoxCaptureRawFrame &frame = sample->rawFrame();
                // libyuv's ARGB means B, G, R, A in memory order, matching the other branches.
                const auto convert =
                    frame.pixelFormat == NoxCapturePixelFormat_YUYV ? libyuv::YUY2ToARGB : libyuv::UYVYToARGB;
                return convert(frame.bytes, stride, pixels, static_cast<int>(bytesPerRow), width, -height) ==
                       0;
            };
            break;
        case NoxCapturePixelFormat_NV12:
            producer = [sample, width, height, stride](unsigned char *pixels, size_t bytesPerRow) {
                const NoxCaptureRawFrame &frame = sample->rawFrame();
                // The interleaved chroma plane starts right after the luma rows and shares their
                // stride: 640 by 480 with stride 640 puts it at byte 307200.
                const uint8_t *chroma =
                    frame.bytes + static_cast<size_t>(stride) * static_cast<size_t>(height);
                return libyuv::NV12ToARGB(frame.bytes, stride, chroma, stride, pixels,
                                          static_cast<int>(bytesPerRow), width, -height) == 0;
            };
            break;
        case NoxCapturePixelFormat_BGRA32:
            producer = [sample, width, height, line](unsigned char *pixels, size_t bytesPerRow) {
                copyUpright(sample->rawFrame().bytes, line, pixels, bytesPerRow, width, height);
                return true;
            };
            break;
        default:
            // The rarer formats go through the capture layer's conversion, then one copy.
            producer = [sample, width, height](unsigned char *pixels, size_t bytesPerRow) {
                const NoxCapturePixelBuffer *converted = sample->imageBuffer();
                // The target was sized from the raw frame, so a buffer of another size would make
                // the copy run past its rows or leave some unfilled.
                if (!converted || converted->width != width || converted->height != height) return false;
                copyUpright(converted->data, converted->bytesPerRow, pixels, bytesPerRow, width, height);
                return true;
            };
            break;
    }
    return NoxImage_makeInMemoryDeferred(static_cast<unsigned>(width), static_cast<unsigned>(height), true,
                                         std::move(producer));
}
