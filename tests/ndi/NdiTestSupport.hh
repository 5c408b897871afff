#pragma once

// Frame patterns shared by the NDI tests and their peer executable.

#include <cstdint>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"

namespace test_support::ndi {

/// The byte every test frame carries at (x, y), channel c, for frame `index`.
inline uint8_t patternByte(uint32_t x, uint32_t y, uint32_t c, uint32_t index) {
    return static_cast<uint8_t>(x * 7 + y * 13 + c * 29 + index * 3 + (x >> 3) * (y >> 2));
}

/// A packed top-down frame of `rowBytes` bytes per row following the pattern.
inline std::vector<uint8_t> patternFrame(size_t rowBytes, uint32_t height, uint32_t index) {
    std::vector<uint8_t> frame(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i)
            frame[y * rowBytes + i] =
                patternByte(static_cast<uint32_t>(i / 4), y, static_cast<uint32_t>(i % 4), index);
    return frame;
}

}  // namespace test_support::ndi
