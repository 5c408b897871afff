// What one NoxGlContext_perform costs, under the threading model chosen by GLIMMERPANE_GL_THREADING
// ("caller", the default, or "thread"). Compare the two with:
//   bin/gl_bench; GLIMMERPANE_GL_THREADING=thread bin/gl_bench

#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/NoxGlContext.hh"
#include "gpu/NoxGlPool.h"

namespace {

// Runs one empty block per process outside the timed loops, so that first-use costs are not
// counted; the static flag makes later calls do nothing.
void warmUp() {
    static bool done = false;
    if (!done) NoxGlContext_perform([](NoxGlContext) {});
    done = true;
}

void EmptyBlock(benchmark::State &state) {
    warmUp();
    for (auto _ : state) NoxGlContext_perform([](NoxGlContext) {});
    state.SetLabel(NoxGlContext_getThreading() == NoxGlContextThreading_glThread ? "GL thread" : "caller");
}
BENCHMARK(EmptyBlock);
// Two threads enter blocks at once, which shows the cost of contention; real time is used because
// waiting takes no CPU time.
BENCHMARK(EmptyBlock)->Threads(2)->UseRealTime();

// The outer block is entered once, outside the loop, so the timing covers only entering a block
// from within another.
void NestedBlock(benchmark::State &state) {
    warmUp();
    NoxGlContext_perform([&](NoxGlContext) {
        for (auto _ : state) NoxGlContext_perform([](NoxGlContext) {});
    });
}
BENCHMARK(NestedBlock);

void SmallUploadAndFlush(benchmark::State &state) {
    warmUp();
    std::vector<unsigned char> pixels(64 * 64 * 4, 128);
    GLuint texture = 0;
    NoxGlContext_perform([&](NoxGlContext context) {
        // Taken once, outside the timed loop, so allocation is not measured.
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 64, 64,
                                       GL_RGBA, nullptr);
    });
    for (auto _ : state) {
        NoxGlContext_perform([&](NoxGlContext) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            // Submits the commands without waiting for them to finish, unlike glFinish.
            glFlush();
        });
    }
    NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 64, 64, texture);
}
BENCHMARK(SmallUploadAndFlush);

}  // namespace

BENCHMARK_MAIN();
