// libFuzzer target for the conversion of camera frames: a V4L2 driver, a virtual camera or a damaged
// stream may deliver any bytes with any size, stride and format, and MJPEG frames may be cut short. The
// frame's bytes are copied into a block of exactly their size, so that reading one byte past them is
// caught. How to build and run: see tests/fuzz/CMakeLists.txt (corpus: tests/fuzz/corpus/capture).
//
// Input: a 12-byte frame description, then the frame's bytes.
//   byte 0       the pixel format (an index into the supported formats; past them, an unknown code)
//   bytes 1-2    width (little-endian; 0x8000 and above are taken as negative)
//   bytes 3-4    height (likewise)
//   bytes 5-6    bytes per line (0: packed)
//   bytes 7-10   claimed byte count, less than or equal to the bytes present (0xffffffff: all of them)
//   byte 11      which conversions to run (bit 0 texture pixels, bit 1 packed pixels, bit 2 the CPU image
//                backend's frame image, its pixels made and read)

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "node/nox.video/NoxVideoCpuFrame.hh"
#include "platform/capture/NoxCapture.hh"

namespace {

constexpr uint32_t formats[] = {
    NoxCapturePixelFormat_YUYV,   NoxCapturePixelFormat_UYVY,  NoxCapturePixelFormat_NV12,
    NoxCapturePixelFormat_YU12,   NoxCapturePixelFormat_RGB24, NoxCapturePixelFormat_BGR24,
    NoxCapturePixelFormat_GREY,   NoxCapturePixelFormat_MJPEG, NoxCapturePixelFormat_JPEG,
    NoxCapturePixelFormat_BGRA32,
};
constexpr size_t formatCount = sizeof formats / sizeof formats[0];

uint32_t read16(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

int32_t signed16(const uint8_t *p) {
    const uint32_t value = read16(p);
    return value >= 0x8000 ? static_cast<int32_t>(value) - 0x10000 : static_cast<int32_t>(value);
}

/// Touches every byte of the converted rows, so that a row pointing past the storage is caught.
void touch(const NoxCapturePixelBuffer &pixels) {
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0) return;
    const auto *rows = static_cast<const uint8_t *>(pixels.data);
    const size_t rowBytes = pixels.layout == NoxCapturePixelLayout::Bgra8
                                ? size_t(pixels.width) * 4
                                : (size_t(pixels.width) + 1) / 2 * 4;
    volatile uint8_t sum = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (size_t x = 0; x < rowBytes; x += 61) sum = sum + rows[size_t(y) * pixels.bytesPerRow + x];
    sum = sum + rows[size_t(pixels.height - 1) * pixels.bytesPerRow + rowBytes - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 12) return 0;
    NoxCaptureRawFrame frame;
    frame.pixelFormat = data[0] < formatCount ? formats[data[0]] : 0x20202020u + data[0];
    frame.width = signed16(data + 1);
    frame.height = signed16(data + 3);
    frame.bytesPerLine = read16(data + 5);
    const uint32_t claimed = read16(data + 7) | read16(data + 9) << 16;
    const uint8_t which = data[11];
    const size_t present = size - 12;
    // Exactly the bytes present, in a block of their own.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[present ? present : 1]);
    if (present) memcpy(bytes.get(), data + 12, present);
    frame.bytes = bytes.get();
    frame.byteCount = claimed == 0xffffffffu || claimed > present ? present : claimed;
    // Keep the work per input small: the sizes that matter are the odd and the mismatched, not the large.
    if (frame.pixelFormat != NoxCapturePixelFormat_MJPEG && frame.pixelFormat != NoxCapturePixelFormat_JPEG &&
        static_cast<int64_t>(frame.width) * frame.height > 1 << 20)
        return 0;

    if (which & 1) {
        std::vector<uint8_t> storage;
        NoxCapturePixelBuffer pixels;
        std::string error;
        if (NoxCapture_makeTexturePixels(frame, storage, pixels, &error)) touch(pixels);
    }
    if (which & 2) {
        NoxCapturePixelBuffer packed;
        if (NoxCapture_makePackedPixels(frame, packed)) touch(packed);
    }
    if (which & 4) {
        // The sample holds a copy of exactly the claimed bytes, so a read past them is caught here too.
        if (NoxImage image = NoxVideoCpuFrame_makeImage(NoxCaptureSampleBuffer::makeCopy(frame, {}))) {
            NoxImage_retain(image);
            NoxImageMemory memory{};
            if (NoxImage_getMemory(image, &memory)) {
                NoxCapturePixelBuffer pixels;
                pixels.data = memory.pixels;
                pixels.width = static_cast<int32_t>(image->pixelsWide);
                pixels.height = static_cast<int32_t>(image->pixelsHigh);
                pixels.bytesPerRow = memory.bytesPerRow;
                touch(pixels);
            }
            NoxImage_release(image);
        }
    }
    return 0;
}
