// Time to blur a 1280 × 720 frame with the Gaussian kernel at radii 4, 16 and 64 pixels, at full quality
// (every tap) and at quality 0.5 (every other tap, jittered), with the blur object kept between frames
// as a node would keep it. Each iteration waits for the GL to finish drawing (glFinish), so the time is
// the whole blur: two passes, each a draw into a new pooled texture. `cpu_ms` is the CPU time per blur of
// the whole process, llvmpipe's threads included.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <vector>

#include "library/NoxImageBlur.h"
#include "platform/heap/NoxHeap.h"
#include "type/NoxImage.h"

namespace {

constexpr unsigned frameWidth = 1280, frameHeight = 720;

/// A camera-like frame: smooth gradients with some texture, BGRA.
NoxImage makeFrame() {
    auto *bgra = static_cast<unsigned char *>(malloc(static_cast<size_t>(frameWidth) * frameHeight * 4));
    for (unsigned y = 0; y < frameHeight; ++y)
        for (unsigned x = 0; x < frameWidth; ++x) {
            unsigned char *pixel = &bgra[(static_cast<size_t>(y) * frameWidth + x) * 4];
            pixel[0] = static_cast<unsigned char>(x * 255 / frameWidth);
            pixel[1] = static_cast<unsigned char>(y * 255 / frameHeight);
            pixel[2] = static_cast<unsigned char>((x ^ y) & 0xff);
            pixel[3] = 255;
        }
    return NoxImage_makeFromBuffer(bgra, GL_BGRA, frameWidth, frameHeight, NoxImageColorDepth_8,
                                   [](void *buffer) { free(buffer); });
}

/// CPU seconds of the whole process so far, llvmpipe's rasterizer threads included.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void finishDrawing() {
    NoxGlContext_perform([](NoxGlContext) { glFinish(); });
}

/// Arguments: radius in pixels, quality in hundredths.
void BM_GaussianBlur720p(benchmark::State &state) {
    const double radius = static_cast<double>(state.range(0));
    const double quality = static_cast<double>(state.range(1)) / 100;
    NoxImage frame = makeFrame();
    NoxRetain(frame);
    NoxImageBlur blur = NoxImageBlur_make();
    NoxRetain(blur);

    // The first blur compiles the shaders; it is not what a frame costs.
    NoxImage warm =
        NoxImageBlur_blur(blur, frame, nullptr, NoxImageBlur_Shape_Gaussian, false, radius, quality);
    NoxRetain(warm);
    NoxRelease(warm);
    finishDrawing();

    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        NoxImage blurred =
            NoxImageBlur_blur(blur, frame, nullptr, NoxImageBlur_Shape_Gaussian, false, radius, quality);
        if (!blurred) {
            state.SkipWithError("no image");
            break;
        }
        NoxRetain(blurred);
        finishDrawing();
        NoxRelease(blurred);
    }
    // On a shared machine wall-clock rates fall when other work takes the cores; the process's CPU time
    // per blur barely moves.
    state.counters["cpu_ms"] =
        (processCpuSeconds() - cpuStart) * 1000 / static_cast<double>(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    NoxRelease(blur);
    NoxRelease(frame);
}

BENCHMARK(BM_GaussianBlur720p)
    ->ArgNames({"radius", "quality%"})
    ->ArgsProduct({{4, 16, 64}, {100, 50}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
