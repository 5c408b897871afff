// The CPU image backend's kernels alone, on every SIMD target the processor has: Map Image Colors and
// Frost Image (with the composition's values, the noise time advancing per frame) over a camera-like
// 1280×720 and 1920×1080 BGRA image, on the row bands: wall-clock time, and the process's CPU time per
// frame (cpu_ms).
//
//     build/release/bin/effects_kernels_bench [--benchmark_filter=Frost]

#include <benchmark/benchmark.h>
#include <hwy/targets.h>
#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "library/NoxImageKernels.hh"
#include "type/NoxShader.h"

namespace {

std::vector<uint8_t> cameraLike(unsigned width, unsigned height) {
    std::vector<uint8_t> bytes(size_t{width} * height * 4);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            uint8_t *p = &bytes[(size_t{y} * width + x) * 4];
            p[0] = static_cast<uint8_t>(128 + 127 * std::sin(x * .01 + y * .02));
            p[1] = static_cast<uint8_t>(128 + 127 * std::sin(x * .015 - y * .01));
            p[2] = static_cast<uint8_t>(128 + 127 * std::cos(x * .02));
            p[3] = 255;
        }
    return bytes;
}

void run(benchmark::State &state, bool frost) {
    const int64_t target = state.range(0);
    const auto width = static_cast<unsigned>(state.range(1)), height = static_cast<unsigned>(state.range(2));
    hwy::SetSupportedTargetsForTest(target);
    state.SetLabel(hwy::TargetName(target));
    const std::vector<uint8_t> input = cameraLike(width, height);
    std::vector<uint8_t> output(input.size());
    const nox::kernels::ImageView in{input.data(), size_t{width} * 4, width, height};
    const nox::kernels::MutableImageView out{output.data(), size_t{width} * 4, width, height};
    const uint8_t strip[] = {30, 68, 53, 255, 153, 153, 153, 255, 255, 163, 107, 255};
    uint32_t fieldWide = 0, fieldHigh = 0;
    NoxShader_getFrostedGlassNoiseImageSize(1, 1, .16, 2, width, height, &fieldWide, &fieldHigh);
    double time = 0;
    // The process's CPU time (every band's thread): steadier than wall-clock time on a shared machine.
    auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpuStart = cpuSeconds();
    for (auto _ : state) {
        if (frost) {
            const NoxFrostedGlassValues values =
                NoxShader_getFrostedGlassValues(1, 1, NoxColor{.88f, .93f, 1, .39f}, 3, NoxPoint2d{0, 0},
                                                time, 3, .16, .1, .5, 2, static_cast<double>(width) / height);
            nox::kernels::frost(in, out, values, fieldWide, fieldHigh);
            time += .0005;
        } else {
            nox::kernels::mapColors(in, out, strip, 3, 1);
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["cpu_ms"] = (cpuSeconds() - cpuStart) * 1e3 / static_cast<double>(state.iterations());
    hwy::SetSupportedTargetsForTest(0);
    state.SetItemsProcessed(state.iterations());
}

void targets(benchmark::internal::Benchmark *benchmark) {
    for (int64_t target : hwy::SupportedAndGeneratedTargets())
        for (auto size : {std::pair{1280, 720}, std::pair{1920, 1080}})
            benchmark->Args({target, size.first, size.second});
}

void MapColors(benchmark::State &state) {
    run(state, false);
}
void Frost(benchmark::State &state) {
    run(state, true);
}

BENCHMARK(MapColors)->Apply(targets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Frost)->Apply(targets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
