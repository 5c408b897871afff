/*
 * Builds one still camera frame in memory in each of three pixel layouts. The BGRA drawing is the
 * source, and the YUYV and MJPEG helpers each redraw it and convert it, so every layout shows the
 * same picture for a given size. Results are returned by value and nothing is shared between
 * calls.
 */
#pragma once

// Camera frames for the capture and video benchmarks, made from the test pattern: BGRA as drawn, YUYV
// (BT.601 limited range) and MJPEG (4:2:2 at quality 85), as webcams send them.

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "platform/capture/NoxCaptureInternal.hh"

namespace nox::bench {

inline std::vector<uint8_t> testPatternBgra(int width, int height) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    NoxCaptureTestPattern_draw(bgra.data(), width, height, static_cast<size_t>(width) * 4, 1234);
    return bgra;
}

inline std::vector<uint8_t> yuyvFrame(int width, int height) {
    const std::vector<uint8_t> bgra = testPatternBgra(width, height);
    std::vector<uint8_t> yuyv(static_cast<size_t>(width) * height * 2);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const int b = bgra[4 * i], g = bgra[4 * i + 1], r = bgra[4 * i + 2];
        // Full-range RGB maps to luma 16 to 235: white gives (56100 + 128) >> 8 = 219, plus 16 is
        // 235.
        yuyv[2 * i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        // Even pixels store U and odd ones V, each from that pixel alone. Parity follows the
        // running index, so width must be even for every row to start with U.
        yuyv[2 * i + 1] = static_cast<uint8_t>(i % 2 == 0 ? ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128
                                                          : ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
    return yuyv;
}

inline std::vector<uint8_t> mjpegFrame(int width, int height) {
    const std::vector<uint8_t> bgra = testPatternBgra(width, height);
    tjhandle compressor = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size TurboJPEG allocates the output itself, hence the copy and
    // tjFree.
    tjCompress2(compressor, bgra.data(), width, width * 4, height, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 85,
                0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

}  // namespace nox::bench
