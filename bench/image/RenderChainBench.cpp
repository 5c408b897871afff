// Frames per second of the shader chain every camera frame takes: upload of the frame's BGRA bytes, the
// colour map, the frosted glass, and the read-back of the result as BGRA bytes for the NDI sender, at 720p
// and 1080p; and each step alone, to see where a frame's time goes.
//
// The GL work is done by llvmpipe's threads as well as the calling one, so the times are wall-clock times.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/NoxImageRenderer.h"
#include "platform/heap/NoxHeap.h"
#include "type/NoxImage.h"
#include "type/NoxShader.h"

namespace {

/// The colour map of the Map Image Colors node: each pixel's brightness picks a colour along a strip.
const char *const colorMapFragmentSource = R"(#version 120
uniform sampler2D image;
uniform sampler2D gradientStrip;
uniform float gradientCount;
uniform float amount;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec4 o = texture2D(image, fragmentTextureCoordinate);
    float lum = dot(o.rgb / o.a, vec3(.299, .587, .114));
    float w = (1. / gradientCount) / 2.;
    lum = lum * (1. - 2. * w) + w;
    vec4 g = texture2D(gradientStrip, vec2(clamp(lum, w, 1. - w), .5));
    gl_FragColor = mix(o, g, amount) * o.a;
}
)";

/// A camera-like frame: smooth gradients with some texture, BGRA.
std::vector<unsigned char> makeFrame(unsigned width, unsigned height) {
    std::vector<unsigned char> bgra(static_cast<size_t>(width) * height * 4);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            unsigned char *pixel = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<unsigned char>(x * 255 / width);
            pixel[1] = static_cast<unsigned char>(y * 255 / height);
            pixel[2] = static_cast<unsigned char>((x ^ y) & 0xff);
            pixel[3] = 255;
        }
    return bgra;
}

/// The composition's three gradient colours as the node builds its strip: premultiplied BGRA bytes.
NoxImage makeStrip() {
    const float colors[3][4] = {{.21f, .27f, .12f, 1}, {.6f, .6f, .6f, 1}, {.42f, .64f, 1, 1}};
    auto *bytes = static_cast<unsigned char *>(malloc(3 * 4));
    for (int k = 0; k < 3; ++k) {
        const float *c = colors[k];
        bytes[4 * k + 0] = static_cast<unsigned char>(c[3] * c[2] * 255);
        bytes[4 * k + 1] = static_cast<unsigned char>(c[3] * c[1] * 255);
        bytes[4 * k + 2] = static_cast<unsigned char>(c[3] * c[0] * 255);
        bytes[4 * k + 3] = static_cast<unsigned char>(c[3] * 255);
    }
    return NoxImage_makeFromBuffer(bytes, GL_BGRA, 3, 1, NoxImageColorDepth_8,
                                   [](void *buffer) { free(buffer); });
}

/// The chain's steps, with the shaders kept as the nodes keep theirs.
struct Chain {
    Chain(unsigned width, unsigned height) : width(width), height(height), frame(makeFrame(width, height)) {
        colorMap = NoxShader_make("Map Image Colors Shader");
        NoxShader_addSource(colorMap, NoxMesh_IndividualTriangles, nullptr, nullptr, colorMapFragmentSource);
        NoxRetain(colorMap);
        frost = NoxShader_makeFrostedGlassShader();
        NoxRetain(frost);
    }
    ~Chain() {
        NoxRelease(colorMap);
        NoxRelease(frost);
    }

    NoxImage upload() {
        // The frame's bytes stay the benchmark's: the upload copies them into the texture.
        return NoxImage_makeFromBuffer(frame.data(), GL_BGRA, width, height, NoxImageColorDepth_8,
                                       [](void *) {});
    }
    NoxImage mapColors(NoxImage image) {
        NoxImage strip = makeStrip();
        NoxShader_setUniform_NoxImage(colorMap, "image", image);
        NoxShader_setUniform_NoxImage(colorMap, "gradientStrip", strip);
        NoxShader_setUniform_NoxReal(colorMap, "gradientCount", 3);
        NoxShader_setUniform_NoxReal(colorMap, "amount", 1);
        return NoxImageRenderer_render(colorMap, width, height, NoxImage_getColorDepth(image));
    }
    NoxImage frostImage(NoxImage image, double time) {
        NoxShader_setFrostedGlassShaderValues(frost, 1, 1, NoxColor{.88f, .93f, 1, .39f}, 3, NoxPoint2d{0, 0},
                                              time * .03, std::sin(time) * .5 + .5, .16, .1, .5, 2,
                                              static_cast<double>(width) / height);
        NoxShader_setUniform_NoxImage(frost, "colorBuffer", image);
        return NoxImageRenderer_render(frost, width, height, NoxImage_getColorDepth(image));
    }

    unsigned width, height;
    std::vector<unsigned char> frame;
    NoxShader colorMap = nullptr;
    NoxShader frost = nullptr;
};

/// Drops a temporary heap value.
void drop(const void *value) {
    NoxRetain(value);
    NoxRelease(value);
}

enum Step { WholeChain, Upload, ColorMap, Frost, ReadBack };

void run(benchmark::State &state, Step step) {
    const auto width = static_cast<unsigned>(state.range(0)), height = static_cast<unsigned>(state.range(1));
    Chain chain(width, height);

    // One frame first: building the programs and their first draws (llvmpipe compiles a program at its first
    // draw) are start-up costs, not frame costs.
    NoxImage uploaded = chain.upload();
    NoxRetain(uploaded);
    NoxImage mapped = chain.mapColors(uploaded);
    NoxRetain(mapped);
    NoxImage frosted = chain.frostImage(mapped, 0);
    if (!frosted || !NoxImage_getBuffer(frosted, GL_BGRA)) {
        state.SkipWithError("the chain produced no frame (no GL context?)");
        return;
    }
    drop(frosted);

    double time = 0;
    for (auto _ : state) {
        time += 1. / 30;
        switch (step) {
            case WholeChain: {
                NoxImage image = chain.upload();
                NoxRetain(image);
                NoxImage colored = chain.mapColors(image);
                NoxRetain(colored);
                NoxRelease(image);
                NoxImage result = chain.frostImage(colored, time);
                NoxRetain(result);
                NoxRelease(colored);
                benchmark::DoNotOptimize(NoxImage_getBuffer(result, GL_BGRA));
                NoxRelease(result);
                break;
            }
            case Upload:
                drop(chain.upload());
                break;
            case ColorMap:
                drop(chain.mapColors(uploaded));
                break;
            case Frost:
                drop(chain.frostImage(mapped, time));
                break;
            case ReadBack: {
                // A new image each time: reading back is cached per image.
                NoxImage result = chain.frostImage(mapped, time);
                NoxRetain(result);
                benchmark::DoNotOptimize(NoxImage_getBuffer(result, GL_BGRA));
                NoxRelease(result);
                break;
            }
        }
    }
    NoxRelease(mapped);
    NoxRelease(uploaded);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Args({1280, 720})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(run, Chain, WholeChain)->Apply(sizes);
BENCHMARK_CAPTURE(run, Upload, Upload)->Apply(sizes);
BENCHMARK_CAPTURE(run, ColorMap, ColorMap)->Apply(sizes);
BENCHMARK_CAPTURE(run, Frost, Frost)->Apply(sizes);
BENCHMARK_CAPTURE(run, FrostAndReadBack, ReadBack)->Apply(sizes);

}  // namespace
