// Per-frame CPU cost from a sample buffer to pixels ready for a texture (NoxCapture_makeTexturePixels
// through NoxCaptureSampleBuffer::imageBuffer), at 720p and 1080p, for YUYV, MJPEG and the test
// pattern (drawing the frame, which is the test pattern's whole cost: its BGRA needs no conversion).

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/capture/CaptureBenchFrames.hh"
#include "platform/capture/NoxCaptureInternal.hh"

namespace {

using nox::bench::mjpegFrame;
using nox::bench::testPatternBgra;
using nox::bench::yuyvFrame;

void convert(benchmark::State &state, uint32_t pixelFormat, const std::vector<uint8_t> &bytes, int width,
             int height) {
    NoxCaptureRawFrame frame{pixelFormat, width, height, 0, bytes.data(), bytes.size()};
    for (auto _ : state) {
        // A sample buffer over the frame's bytes, as the capture thread makes it, converted once.
        NoxCaptureSampleBuffer sample(frame, {}, nullptr);
        const NoxCapturePixelBuffer *pixels = sample.imageBuffer();
        if (!pixels) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(pixels->data[0]);
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

void BM_Yuyv(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> bytes = yuyvFrame(width, height);
    convert(state, NoxCapturePixelFormat_YUYV, bytes, width, height);
}

void BM_Mjpeg(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> bytes = mjpegFrame(width, height);
    convert(state, NoxCapturePixelFormat_MJPEG, bytes, width, height);
}

void BM_TestPattern(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    auto pool = std::make_shared<NoxCaptureBytePool>();
    const size_t bytesPerRow = static_cast<size_t>(width) * 4;
    uint64_t frameNumber = 0;
    for (auto _ : state) {
        // What the test pattern's source does per frame: draw into pooled bytes, wrap, take the pixels.
        auto bytes = pool->take(bytesPerRow * height);
        NoxCaptureTestPattern_draw(bytes->data.get(), width, height, bytesPerRow, frameNumber++);
        NoxCaptureRawFrame frame{NoxCapturePixelFormat_BGRA32, width, height, bytesPerRow, bytes->data.get(),
                                 bytesPerRow * height};
        NoxCaptureSampleBuffer sample(frame, {}, std::move(bytes));
        benchmark::DoNotOptimize(sample.imageBuffer()->data[0]);
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

}  // namespace

BENCHMARK(BM_Yuyv)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestPattern)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
