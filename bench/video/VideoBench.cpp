// Per-frame cost of a camera frame on its way to a NoxVideoFrame, at 720p and 1080p, for YUYV, MJPEG
// and the test pattern (BGRA):
//
//   BM_Frame          the whole delivery, handed to the frame callback: YUYV uploaded packed and drawn
//                     into the 2D image by the conversion shader; MJPEG and the test pattern converted
//                     for a texture, uploaded into the capture's rectangle texture and copied into a 2D
//                     image; waits for the GPU to finish, so the figure is the frame's full cost
//   BM_Upload         the upload alone, as RGBA with a red/blue swizzle (the capture's way) or as BGRA
//   BM_Copy           the copy of the rectangle texture into the frame's 2D image alone
//   BM_YuyvOnCpu      YUYV turned into the frame's 2D image the capture's way (CPU conversion, upload,
//                     copy)
//   BM_YuyvInShader   the same result the capture's way for packed 4:2:2: the YUYV bytes uploaded as
//                     they are and converted by the conversion shader drawing straight into the 2D image
//
// The GL context is the program's own (on machines without a GPU, Mesa's llvmpipe, which runs shaders
// on the CPU too).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/capture/CaptureBenchFrames.hh"
#include "gpu/NoxGlPool.h"
#include "node/nox.video/NoxVideoCaptureInternal.hh"
#include "node/nox.video/NoxVideoPacked422.hh"
#include "node/nox.video/NoxVideoTextureCache.hh"
#include "platform/capture/NoxCaptureInternal.hh"

namespace {

using nox::bench::mjpegFrame;
using nox::bench::testPatternBgra;
using nox::bench::yuyvFrame;

std::vector<uint8_t> frameBytes(uint32_t pixelFormat, int width, int height) {
    if (pixelFormat == NoxCapturePixelFormat_YUYV) return yuyvFrame(width, height);
    if (pixelFormat == NoxCapturePixelFormat_MJPEG) return mjpegFrame(width, height);
    return testPatternBgra(width, height);
}

void finishGl() {
    NoxGlContext_perform([](NoxGlContext) { glFinish(); });
}

std::atomic<uint64_t> framesSeen{0};
void dropFrame(NoxVideoFrame frame) {
    ++framesSeen;
    NoxVideoFrame_retain(frame);
    NoxVideoFrame_release(frame);
}

/// One capture for every run, of a virtual device that is never started: the benchmark hands it sample
/// buffers itself. Made on the main thread (where the capture library's main-thread work runs at once)
/// and kept to the end of the process.
NoxVideoCapture benchCapture() {
    static NoxVideoCapture capture = [] {
        NoxCaptureDevice::Description description;
        description.uniqueId = "video-bench";
        description.localizedName = "Video bench";
        NoxCapture_addVirtualDevice(description);
        NoxVideoCapture made = NoxVideoCapture_make(
            NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "video-bench", ""), dropFrame);
        NoxRetain(made);
        return made;
    }();
    return capture;
}

void BM_Frame(benchmark::State &state, uint32_t pixelFormat) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> bytes = frameBytes(pixelFormat, width, height);
    NoxVideoCapture capture = benchCapture();
    if (!capture) {
        state.SkipWithError("no capture (no GL context?)");
        return;
    }
    const NoxCaptureRawFrame raw{pixelFormat, width, height, 0, bytes.data(), bytes.size()};
    const uint64_t before = framesSeen;
    int64_t frame = 0;
    for (auto _ : state) {
        NoxCaptureSampleBuffer::Timing timing;
        timing.presentationTime = NoxCaptureTime::fromNanoseconds(++frame * 33333333);
        timing.duration = {1, 30};
        // A sample buffer over the frame's bytes, as the capture thread makes it.
        auto sample = std::make_shared<const NoxCaptureSampleBuffer>(raw, timing, nullptr);
        NoxVideoCapture_deliverSampleBuffer(capture, sample);
        finishGl();
    }
    if (framesSeen - before != static_cast<uint64_t>(frame)) state.SkipWithError("frames were dropped");
    state.SetLabel(NoxCapturePixelFormat_getName(pixelFormat) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
}

void BM_Upload(benchmark::State &state, NoxVideoTextureCache::Upload how) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<uint8_t> bgra = testPatternBgra(width, height);
    NoxCapturePixelBuffer pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bytesPerRow = static_cast<size_t>(width) * 4;
    pixels.data = bgra.data();
    NoxVideoTextureCache cache;
    for (auto _ : state)
        NoxGlContext_perform([&](NoxGlContext context) {
            benchmark::DoNotOptimize(cache.upload(context, pixels, how));
            glFinish();
        });
    NoxGlContext_perform([&](NoxGlContext context) { cache.release(context); });
    state.SetLabel(std::string(how == NoxVideoTextureCache::Upload::Bgra ? "BGRA " : "RGBA+swizzle ") +
                   std::to_string(width) + "x" + std::to_string(height));
}

/// The copy of the capture's rectangle texture into the frame's 2D image (NoxImage_makeCopy), alone.
void BM_Copy(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<uint8_t> bgra = testPatternBgra(width, height);
    NoxCapturePixelBuffer pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bytesPerRow = static_cast<size_t>(width) * 4;
    pixels.data = bgra.data();
    NoxVideoTextureCache cache;
    NoxGlContext_perform([&](NoxGlContext context) {
        NoxImage wrapped = NoxImage_makeClientOwnedGlTextureRectangle(
            cache.upload(context, pixels), GL_RGB, static_cast<unsigned long>(width),
            static_cast<unsigned long>(height), [](NoxImage) {}, nullptr);
        NoxImage_retain(wrapped);
        for (auto _ : state) {
            NoxImage copy = NoxImage_makeCopy(wrapped, true, 0, 0, false);
            NoxImage_retain(copy);
            glFinish();
            NoxImage_release(copy);
        }
        NoxImage_release(wrapped);
        cache.release(context);
    });
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

// ---- YUYV in a shader

/// The capture's way for packed 4:2:2 (node/nox.video/NoxVideoPacked422.hh): the packed bytes uploaded as
/// they are, one RGBA texel per pair, and the conversion shader drawing the frame's 2D image.
void BM_YuyvInShader(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> yuyv = yuyvFrame(width, height);
    const NoxCaptureRawFrame raw{NoxCapturePixelFormat_YUYV, width, height, 0, yuyv.data(), yuyv.size()};
    bool ok = true;
    int maximumDifference = 0;
    NoxVideoTextureCache cache;
    for (auto _ : state) {
        NoxCaptureSampleBuffer sample(raw, {}, nullptr);
        const NoxCapturePixelBuffer *pixels = sample.packedImageBuffer();
        NoxGlContext_perform([&](NoxGlContext context) {
            NoxImage image = NoxVideoPacked422_makeImage(cache.upload(context, *pixels), *pixels, 0);
            if (!image) ok = false;
            NoxImage_retain(image);
            glFinish();
            NoxImage_release(image);
        });
        if (!ok) break;
    }
    // How far the shader's result is from the CPU conversion: every channel of every pixel.
    NoxCaptureSampleBuffer sample(raw, {}, nullptr);
    NoxImage image = nullptr;
    NoxGlContext_perform([&](NoxGlContext context) {
        image = NoxVideoPacked422_makeImage(cache.upload(context, *sample.packedImageBuffer()),
                                            *sample.packedImageBuffer(), 0);
    });
    NoxImage_retain(image);
    const NoxCapturePixelBuffer *cpu = sample.imageBuffer();
    // The image's rows come bottom first, the CPU's top first.
    const unsigned char *drawn = image ? NoxImage_getBuffer(image, GL_BGRA) : nullptr;
    for (int y = 0; cpu && drawn && y < height; ++y) {
        const uint8_t *cpuRow = cpu->data + static_cast<size_t>(height - 1 - y) * cpu->bytesPerRow;
        const uint8_t *drawnRow = drawn + static_cast<size_t>(y) * width * 4;
        for (int i = 0; i < width * 4; ++i)
            maximumDifference = std::max(maximumDifference, std::abs(cpuRow[i] - drawnRow[i]));
    }
    if (!drawn) ok = false;
    NoxImage_release(image);
    NoxGlContext_perform([&](NoxGlContext context) { cache.release(context); });
    if (!ok) state.SkipWithError("the conversion shader didn't draw");
    state.SetLabel("YUYV " + std::to_string(width) + "x" + std::to_string(height) +
                   ", largest difference from the CPU: " + std::to_string(maximumDifference));
}

void BM_YuyvOnCpu(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> yuyv = yuyvFrame(width, height);
    const NoxCaptureRawFrame raw{NoxCapturePixelFormat_YUYV, width, height, 0, yuyv.data(), yuyv.size()};
    NoxVideoTextureCache cache;
    for (auto _ : state) {
        NoxCaptureSampleBuffer sample(raw, {}, nullptr);
        const NoxCapturePixelBuffer *pixels = sample.imageBuffer();
        NoxGlContext_perform([&](NoxGlContext context) {
            GLuint texture = cache.upload(context, *pixels);
            NoxImage wrapped = NoxImage_makeClientOwnedGlTextureRectangle(
                texture, GL_RGB, static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                [](NoxImage) {}, nullptr);
            NoxImage_retain(wrapped);
            NoxImage copy = NoxImage_makeCopy(wrapped, true, 0, 0, false);
            NoxImage_retain(copy);
            glFinish();
            NoxImage_release(copy);
            NoxImage_release(wrapped);
        });
    }
    NoxGlContext_perform([&](NoxGlContext context) { cache.release(context); });
    state.SetLabel("YUYV " + std::to_string(width) + "x" + std::to_string(height));
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Frame, Yuyv, NoxCapturePixelFormat_YUYV)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Frame, Mjpeg, NoxCapturePixelFormat_MJPEG)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Frame, TestPattern, NoxCapturePixelFormat_BGRA32)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Upload, RgbaSwizzled, NoxVideoTextureCache::Upload::RgbaSwizzled)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Upload, Bgra, NoxVideoTextureCache::Upload::Bgra)->Apply(sizes);
BENCHMARK(BM_Copy)->Apply(sizes);
BENCHMARK(BM_YuyvOnCpu)->Apply(sizes);
BENCHMARK(BM_YuyvInShader)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
