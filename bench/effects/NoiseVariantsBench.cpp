// Where the frost pass's time goes, and what the noise costs: draws frost-like passes that differ only in
// their noise function or in how much is left to run time, at one size, and prints the CPU time per frame of
// the whole process (llvmpipe's rasterizer threads included) and the wall time, medians of several runs.
//
//   effects_noise_bench [--size WxH] [--runs R] [--run-frames F] [variant]...
//
// The variants' sources are below; the figures are in docs/performance.md.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/NoxImageRenderer.h"
#include "platform/heap/NoxHeap.h"
#include "type/NoxImage.h"
#include "type/NoxShader.h"

namespace {

// Opens the fragment sources that variants() assembles by concatenation: this text, then a noise
// function, then a main. It has to come first because #version must precede other GLSL code, and
// the noise must come before main because GLSL needs a function declared before its use. A main
// that reads NOISE therefore works with whichever noise text stands in front of it.
const char *const header = R"(#version 120
uniform sampler2D colorBuffer;
uniform vec2 viewportSize;
uniform float aspectRatio;
uniform vec4 color;
uniform vec2 noisePosition;
uniform float noiseTime;
uniform float noiseAmount;
uniform float noiseScale;
uniform float chromaticAberration;
uniform int iterations;
uniform int levels;
uniform float roughness;
uniform float spacing;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
)";

// The frost computation for one level and one iteration, with the noise function NOISE.
const char *const specialisedMain = R"(
void main()
{
    vec2 t = fragmentTextureCoordinate;
    vec2 v = gl_FragCoord.xy / viewportSize;
    vec3 n = vec3((t.x - .5 - noisePosition.x) * noiseScale, (t.y - .5 - noisePosition.y) / aspectRatio * noiseScale, noiseTime);
    vec2 d = NOISE(n) * noiseAmount;
    float spread = chromaticAberration / 3.;
    vec4 c = texture2D(colorBuffer, v + d * (1. - spread)) * vec4(1., 0., 0., 1. / 3.)
           + texture2D(colorBuffer, v + d) * vec4(0., 1., 0., 1. / 3.)
           + texture2D(colorBuffer, v + d * (1. + spread)) * vec4(0., 0., 1., 1. / 3.);
    if (c.a > 0.)
        c.rgb /= c.a;
    c *= color * fragmentVertexColor;
    c.rgb = clamp(c.rgb, 0., 1.);
    c.rgb *= c.a;
    gl_FragColor = c;
}
)";

// The frost computation as it was: loops over the uniform counts of fields and octaves.
const char *const genericMain = R"(
vec2 FRACTAL(vec3 v, int levels, float roughness, float spacing)
{
    vec2 sum = vec2(0.);
    float amplitude = 1.;
    float amplitudes = 0.;
    for (int level = 0; level < 16; ++level) {
        if (level >= levels)
            break;
        sum += NOISE(v) * amplitude;
        amplitudes += amplitude;
        amplitude *= roughness;
        v = v * spacing + vec3(5.21, 1.37, 0.);
    }
    return amplitudes > 0. ? sum / amplitudes : vec2(0.);
}
void main()
{
    vec2 t = fragmentTextureCoordinate;
    vec2 v = gl_FragCoord.xy / viewportSize;
    vec4 sum = vec4(0.);
    for (int i = 0; i < iterations; ++i) {
        vec3 n = vec3(t.x - .5 - noisePosition.x + float(i), (t.y - .5 - noisePosition.y) / aspectRatio, noiseTime);
        n.xy *= noiseScale;
        vec2 d = FRACTAL(n, levels, roughness, spacing);
        sum += texture2D(colorBuffer, v + d * noiseAmount * (1. - chromaticAberration / 3.)) * vec4(1., 0., 0., 1. / 3.);
        sum += texture2D(colorBuffer, v + d * noiseAmount) * vec4(0., 1., 0., 1. / 3.);
        sum += texture2D(colorBuffer, v + d * noiseAmount * (1. + chromaticAberration / 3.)) * vec4(0., 0., 1., 1. / 3.);
    }
    vec4 c = sum / float(iterations);
    if (c.a > 0.)
        c.rgb /= c.a;
    c *= color * fragmentVertexColor;
    c.rgb = clamp(c.rgb, 0., 1.);
    c.rgb *= c.a;
    gl_FragColor = c;
}
)";

// No noise: a displacement that costs nothing but keeps the three samples apart.
const char *const noNoise = R"(
vec2 NOISE(vec3 v) { return vec2(v.y, v.x) * .01; }
)";

// The noise that the snippet library had: two whole simplex evaluations, each corner's gradient from three
// sines.
const char *const sinNoise = R"(
vec3 sinGradient(vec3 corner)
{
    corner = mod(corner, 289.);
    vec3 h = fract(sin(vec3(dot(corner, vec3(127.1, 311.7, 74.7)),
                            dot(corner, vec3(269.5, 183.3, 246.1)),
                            dot(corner, vec3(113.5, 271.9, 124.6)))) * 43758.5453);
    vec3 g = h * 2. - 1.;
    float len = length(g);
    return len > 1e-4 ? g / len : vec3(0.577, 0.577, 0.577);
}
float sinCorner(vec3 offset, vec3 corner)
{
    float t = .6 - dot(offset, offset);
    if (t <= 0.)
        return 0.;
    t *= t;
    return t * t * dot(sinGradient(corner), offset);
}
float sinNoise1(vec3 v)
{
    vec3 cell = floor(v + dot(v, vec3(1. / 3.)));
    vec3 x0 = v - cell + dot(cell, vec3(1. / 6.));
    vec3 first, second;
    if (x0.x >= x0.y) {
        if (x0.y >= x0.z)      { first = vec3(1., 0., 0.); second = vec3(1., 1., 0.); }
        else if (x0.x >= x0.z) { first = vec3(1., 0., 0.); second = vec3(1., 0., 1.); }
        else                   { first = vec3(0., 0., 1.); second = vec3(1., 0., 1.); }
    } else {
        if (x0.y < x0.z)       { first = vec3(0., 0., 1.); second = vec3(0., 1., 1.); }
        else if (x0.x < x0.z)  { first = vec3(0., 1., 0.); second = vec3(0., 1., 1.); }
        else                   { first = vec3(0., 1., 0.); second = vec3(1., 1., 0.); }
    }
    vec3 x1 = x0 - first + 1. / 6.;
    vec3 x2 = x0 - second + 2. / 6.;
    vec3 x3 = x0 - 1. + 3. / 6.;
    return 32. * (sinCorner(x0, cell) + sinCorner(x1, cell + first) + sinCorner(x2, cell + second) + sinCorner(x3, cell + 1.));
}
vec2 NOISE(vec3 v) { return vec2(sinNoise1(v), sinNoise1(v + vec3(31.416, -47.853, 12.793))); }
)";

// One simplex cell for both components; the corners hashed together (a vec4 of four corners) by a
// permutation polynomial modulo 289, exact in single precision; two gradients per corner from the hash and
// its permutation, points of an octahedron, normalised.
const char *const permutationNoise = R"(
vec4 permMod(vec4 x) { return x - floor(x * (1. / 289.)) * 289.; }
vec4 permute(vec4 x) { return permMod((x * 34. + 1.) * x); }
void gradients(vec4 h, out vec4 gx, out vec4 gy, out vec4 gz)
{
    // 49 directions: a 7 × 7 grid folded onto an octahedron.
    vec4 j = h - 49. * floor(h * (1. / 49.));
    vec4 a = floor(j * (1. / 7.));
    vec4 b = j - 7. * a;
    gx = a * (2. / 7.) - (6. / 7.);
    gy = b * (2. / 7.) - (6. / 7.);
    gz = 1. - abs(gx) - abs(gy);
    vec4 len = inversesqrt(gx * gx + gy * gy + gz * gz);
    gx *= len; gy *= len; gz *= len;
}
vec2 NOISE(vec3 v)
{
    vec3 cell = floor(v + dot(v, vec3(1. / 3.)));
    vec3 x0 = v - cell + dot(cell, vec3(1. / 6.));
    vec3 g = step(x0.yzx, x0.xyz);
    vec3 l = 1. - g;
    vec3 first = min(g.xyz, l.zxy);
    vec3 second = max(g.xyz, l.zxy);
    vec3 x1 = x0 - first + 1. / 6.;
    vec3 x2 = x0 - second + 2. / 6.;
    vec3 x3 = x0 - .5;
    vec3 i = cell - 289. * floor(cell * (1. / 289.));
    vec4 h = permute(permute(permute(i.z + vec4(0., first.z, second.z, 1.))
                           + i.y + vec4(0., first.y, second.y, 1.))
                   + i.x + vec4(0., first.x, second.x, 1.));
    vec4 ax, ay, az, bx, by, bz;
    gradients(h, ax, ay, az);
    gradients(permute(h), bx, by, bz);
    vec4 w = max(.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.);
    w *= w;
    w *= w;
    vec4 ox = vec4(x0.x, x1.x, x2.x, x3.x), oy = vec4(x0.y, x1.y, x2.y, x3.y), oz = vec4(x0.z, x1.z, x2.z, x3.z);
    return 32. * vec2(dot(w, ax * ox + ay * oy + az * oz), dot(w, bx * ox + by * oy + bz * oz));
}
)";

// A plain copy, and the colour map with the image read by filtered sampling or by fetching its texel.
const char *const passthrough = R"(#version 120
uniform sampler2D colorBuffer;
varying vec2 fragmentTextureCoordinate;
void main() { gl_FragColor = texture2D(colorBuffer, fragmentTextureCoordinate); }
)";
// Brightness runs over texel centres of a strip three colours wide: w is 1/6, so a brightness of 0
// maps to 1/6, .5 stays .5 and 1 maps to 5/6. The second lookup reads the middle row of
// colorBuffer itself, so no separate strip is bound and the output is not a real colour map. The
// test on o.a keeps a fully transparent pixel from dividing by zero.
const char *const mapSampled = R"(#version 120
uniform sampler2D colorBuffer;
uniform vec4 color;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec4 o = texture2D(colorBuffer, fragmentTextureCoordinate);
    float lum = o.a > 0. ? dot(o.rgb / o.a, vec3(.299, .587, .114)) : 0.;
    float w = (1. / 3.) / 2.;
    lum = lum * (1. - 2. * w) + w;
    vec4 g = texture2D(colorBuffer, vec2(clamp(lum, w, 1. - w), .5));
    gl_FragColor = mix(o, g, color.a) * o.a;
}
)";
// Does the same arithmetic as mapSampled, so the difference between the two timings is the first
// read. texelFetch2D, which GLSL 1.20 has only through the extension, takes whole pixel
// coordinates and skips filtering. That gives the matching pixel only because main() renders at
// the same size as the input.
const char *const mapFetched = R"(#version 120
#extension GL_EXT_gpu_shader4 : require
uniform sampler2D colorBuffer;
uniform vec4 color;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec4 o = texelFetch2D(colorBuffer, ivec2(gl_FragCoord.xy), 0);
    float lum = o.a > 0. ? dot(o.rgb / o.a, vec3(.299, .587, .114)) : 0.;
    float w = (1. / 3.) / 2.;
    lum = lum * (1. - 2. * w) + w;
    vec4 g = texture2D(colorBuffer, vec2(clamp(lum, w, 1. - w), .5));
    gl_FragColor = mix(o, g, color.a) * o.a;
}
)";

// A copy that fetches its texel instead of filtering (what the raster and the write cost alone).
const char *const passthroughFetched = R"(#version 120
#extension GL_EXT_gpu_shader4 : require
uniform sampler2D colorBuffer;
void main() { gl_FragColor = texelFetch2D(colorBuffer, ivec2(gl_FragCoord.xy), 0); }
)";
// The colour map with three colours blended in the shader from uniforms instead of a strip lookup.
const char *const mapUniform = R"(#version 120
#extension GL_EXT_gpu_shader4 : require
uniform sampler2D colorBuffer;
uniform vec4 color;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec4 o = texelFetch2D(colorBuffer, ivec2(gl_FragCoord.xy), 0);
    float lum = o.a > 0. ? dot(o.rgb / o.a, vec3(.299, .587, .114)) : 0.;
    float x = clamp(lum, 0., 1.) * 2.;
    vec4 g = mix(mix(vec4(.2, .3, .1, 1.), vec4(.6, .6, .6, 1.), clamp(x, 0., 1.)), vec4(.4, .6, 1., 1.), clamp(x - 1., 0., 1.));
    gl_FragColor = mix(o, g, color.a) * o.a;
}
)";

// The specialised frost with the noise position worked out per vertex (it is linear in the texture
// coordinate, so interpolating it gives the same values).
const char *const varyingVertex = R"(#version 120
#include "NoxGlslProjection.glsl"
uniform mat4 modelviewMatrix;
uniform vec2 noisePosition;
uniform float noiseTime;
uniform float noiseScale;
attribute vec3 position;
attribute vec2 textureCoordinate;
varying vec3 frostNoise;
void main()
{
    frostNoise = vec3((textureCoordinate.x - .5 - noisePosition.x) * noiseScale, (textureCoordinate.y - .5 - noisePosition.y) / aspectRatio * noiseScale, noiseTime);
    gl_Position = NoxGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)";
// Pairs with varyingVertex, which writes frostNoise; with another vertex stage the noise position
// would be undefined. The colour is not multiplied by fragmentVertexColor as in specialisedMain,
// since that vertex stage doesn't write it. Each of the three samples keeps one channel and a
// third of its alpha, so three opaque samples add up to an alpha of 1.
const char *const varyingMain = R"(
varying vec3 frostNoise;
void main()
{
    vec2 v = gl_FragCoord.xy / viewportSize;
    vec2 d = NOISE(frostNoise) * noiseAmount;
    float spread = chromaticAberration / 3.;
    vec4 c = texture2D(colorBuffer, v + d * (1. - spread)) * vec4(1., 0., 0., 1. / 3.)
           + texture2D(colorBuffer, v + d) * vec4(0., 1., 0., 1. / 3.)
           + texture2D(colorBuffer, v + d * (1. + spread)) * vec4(0., 0., 1., 1. / 3.);
    if (c.a > 0.)
        c.rgb /= c.a;
    c *= color;
    c.rgb = clamp(c.rgb, 0., 1.);
    c.rgb *= c.a;
    gl_FragColor = c;
}
)";

// The noise drawn first into a small image (a quarter of the width and height, half floats), then read
// with filtering by the frost.
const std::string noiseImageSource = std::string(header) + permutationNoise + R"(
void main()
{
    vec2 t = fragmentTextureCoordinate;
    vec3 n = vec3((t.x - .5 - noisePosition.x) * noiseScale, (t.y - .5 - noisePosition.y) / aspectRatio * noiseScale, noiseTime);
    gl_FragColor = vec4(NOISE(n) * noiseAmount, 0., 1.);
}
)";
// Here frostNoise is a sampler, not the varying of varyingMain. Its red and green hold the
// displacement already multiplied by noiseAmount in noiseImageSource, so multiplying again here
// would apply the amount twice.
const char *const fromImageMain = R"(
uniform sampler2D frostNoise;
void main()
{
    vec2 v = gl_FragCoord.xy / viewportSize;
    vec2 d = texture2D(frostNoise, fragmentTextureCoordinate).xy;
    float spread = chromaticAberration / 3.;
    vec4 c = texture2D(colorBuffer, v + d * (1. - spread)) * vec4(1., 0., 0., 1. / 3.)
           + texture2D(colorBuffer, v + d) * vec4(0., 1., 0., 1. / 3.)
           + texture2D(colorBuffer, v + d * (1. + spread)) * vec4(0., 0., 1., 1. / 3.);
    if (c.a > 0.)
        c.rgb /= c.a;
    c *= color;
    c.rgb = clamp(c.rgb, 0., 1.);
    c.rgb *= c.a;
    gl_FragColor = c;
}
)";

// One row of the benchmark's table. It is filled by position in variants(), so reordering the
// fields breaks those initialisers, and new fields belong at the end with a default.
struct Variant {
    // Serves as the printed label, the name matched against the command line and the name given to
    // the shader. main() also compares it with "builtin-noise-image", so renaming that row changes
    // what it measures.
    const char *name;
    std::string fragment;          // empty: the built-in frosted-glass shader
    const char *vertex = nullptr;  // null: the default vertex stage
    unsigned noiseImageStep = 0;   // noise drawn first into an image this many times smaller; 0: none
    // Read only when noiseImageStep is not 0.
    NoxImageColorDepth noiseImageDepth = NoxImageColorDepth_16;
};

// Rows are meant to be read in pairs: sin against perm with the same main shows the cost of the
// noise, while generic against specialised with the same noise shows the cost of the loops over
// uniforms. The passthrough and map sources carry their own #version line and so go in without the
// shared header.
std::vector<Variant> variants() {
    // Holds just the shared header, and also starts the generic rows. Being a std::string, it lets
    // + join the literals that follow, which two plain char pointers could not do.
    const std::string specialised = std::string(header);
    return {
        {"builtin", ""},
        {"builtin-noise-image", ""},
        {"sin-generic", specialised + sinNoise + genericMain},
        {"perm-generic", specialised + permutationNoise + genericMain},
        {"sin-specialised", specialised + sinNoise + specialisedMain},
        {"perm-specialised", specialised + permutationNoise + specialisedMain},
        {"no-noise", specialised + noNoise + specialisedMain},
        {"passthrough", passthrough},
        {"map-sampled", mapSampled},
        {"map-fetched", mapFetched},
        {"passthrough-fetched", passthroughFetched},
        {"map-uniform", mapUniform},
        {"perm-varying", specialised + permutationNoise + varyingMain, varyingVertex},
        {"noise-image-4", specialised + fromImageMain, nullptr, 4, NoxImageColorDepth_16},
        {"noise-image-8", specialised + fromImageMain, nullptr, 8, NoxImageColorDepth_16},
        {"noise-image-4-8bit", specialised + fromImageMain, nullptr, 4, NoxImageColorDepth_8},
        {"noise-image-4-float", specialised + fromImageMain, nullptr, 4, NoxImageColorDepth_32},
    };
}

// Adds user and system time over all threads of the process. The microsecond parts may add up to
// more than a second, which the division handles: 1 s 700000 µs of user time and 0 s 600000 µs of
// system time give 1 + 1.3 = 2.3 s. Callers use only differences between two readings.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// The CPU time of the calling thread alone: the draw's serial part (vertex stage, triangle set-up and
/// binning, waiting aside), which the rasteriser's threads can't share.
double threadCpuSeconds() {
    rusage usage{};
    // RUSAGE_THREAD is specific to Linux. It covers the thread that makes this call, so if the GL
    // blocks run on a thread of their own, their time shows up in cpuSeconds() but not here.
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The steady clock never jumps when the system time is set, but its starting point is arbitrary,
// so only the difference between two readings means anything.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so sorting leaves the caller's list in run order. The list must not be empty;
// main() ensures that by forcing at least one run. An even count gives the upper of the two middle
// values: with 4 runs it is index 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Parses the options, makes one input image shared by every variant, then takes the variants in
// turn: build the shaders, draw one untimed frame, time the runs, print the medians and release
// the shaders.
int main(int argc, char **argv) {
    unsigned width = 1280, height = 720;
    long runs = 5, runFrames = 20;
    // Left empty, it selects every variant.
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The check on i + 1 keeps argv[++i] within the arguments; an option given last without
        // its value ends up among the variant names instead. A partly readable size changes only
        // what was read, so "640" sets the width and leaves the height at 720. For the counts,
        // atol gives 0 for text that is no number, and the maximum turns it into 1, so there is no
        // division by zero frames and no median of nothing.
        if (arg == "--size" && i + 1 < argc)
            sscanf(argv[++i], "%ux%u", &width, &height);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1L, atol(argv[++i]));
        else if (arg == "--run-frames" && i + 1 < argc)
            runFrames = std::max(1L, atol(argv[++i]));
        else
            chosen.push_back(arg);
    }

    // The cast comes before the multiplications so that they are done in size_t and not in 32
    // bits. The default size takes 1280 * 720 * 4 = 3686400 bytes.
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    // Fills colour and alpha alike with a repeatable pattern: bytes 0 to 3 become 0, 221, 187 and
    // 153. Alpha therefore varies from pixel to pixel, and the pattern repeats every 2048 bytes,
    // or 512 pixels.
    for (size_t p = 0; p < rgba.size(); ++p) rgba[p] = static_cast<unsigned char>((p * 7919) >> 3);
    // The release callback does nothing because the vector owns the bytes. The vector must
    // therefore outlive the image, which is released at the end of main().
    NoxImage input =
        NoxImage_makeFromBuffer(rgba.data(), GL_RGBA, width, height, NoxImageColorDepth_8, [](void *) {});
    // Held across all variants, because each frame passes the same image to its shader again; the
    // matching release follows the loop.
    NoxRetain(input);

    printf("%-20s %12s %12s %12s\n", "variant", "cpu ms/fr", "serial ms/fr", "wall ms/fr");
    // The loop keeps the returned vector alive until it ends, so the pointers taken from a
    // variant's strings stay valid throughout its turn. Rows run in the table's order, whatever
    // the order on the command line, and names that match no row are passed over.
    for (const Variant &variant : variants()) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), variant.name) == chosen.end())
            continue;
        NoxShader shader = NoxShader_makeFrostedGlassShader();
        if (!variant.fragment.empty()) {
            shader = NoxShader_make(variant.name);
            NoxShader_addSource(shader, NoxMesh_IndividualTriangles, variant.vertex, nullptr,
                                variant.fragment.c_str());
            NoxShader_setTransparent(shader, true);
        }
        // Retained only after the choice above, so the hold is on the shader that will be drawn.
        // Both ways out of this iteration, failure and success, release it once.
        NoxRetain(shader);
        // Both built-in rows have an empty fragment, so the name is the only thing that tells them
        // apart.
        const bool builtinNoiseImage = std::string(variant.name) == "builtin-noise-image";
        // Stays null for variants that work out their noise in the frost pass itself. The built-in
        // noise shader and the custom one below exclude each other, since the
        // "builtin-noise-image" row leaves noiseImageStep at 0.
        NoxShader noiseShader = builtinNoiseImage ? NoxShader_makeFrostedGlassNoiseShader() : nullptr;
        if (noiseShader) NoxRetain(noiseShader);
        if (variant.noiseImageStep) {
            noiseShader = NoxShader_make("noise image");
            NoxShader_addSource(noiseShader, NoxMesh_IndividualTriangles, nullptr, nullptr,
                                noiseImageSource.c_str());
            NoxShader_setTransparent(noiseShader, true);
            NoxRetain(noiseShader);
        }
        // Lives outside the lambda, so it keeps growing through the untimed frame and all runs and
        // successive frames get different noise times. Each frame adds 1/30, which the factor .03
        // below turns into a step of .001.
        double time = 0;
        // Draws one complete frame, with the noise image first where the variant has one, and
        // reports whether the final render gave an image.
        auto frame = [&] {
            time += 1. / 30;
            NoxShader_setFrostedGlassShaderValues(shader, 1, 1, NoxColor{.88f, .93f, 1, .39f}, 3,
                                                  NoxPoint2d{0, 0}, time * .03, .25, .16, .1, .5, 2,
                                                  static_cast<double>(width) / height);
            NoxShader_setUniform_NoxImage(shader, "colorBuffer", input);
            uint32_t noiseWide = 0, noiseHigh = 0;
            if (builtinNoiseImage) {
                // The arguments 1, 1, .16 and 2 appear again in the calls that set the shader
                // values, so a change to one must be made in all of them. The size is asked for on
                // every frame, which makes that work part of the measured cost.
                NoxShader_getFrostedGlassNoiseImageSize(1, 1, .16, 2, width, height, &noiseWide, &noiseHigh);
                NoxShader_setFrostedGlassShaderValues(noiseShader, 1, 1, NoxColor{.88f, .93f, 1, .39f}, 3,
                                                      NoxPoint2d{0, 0}, time * .03, .25, .16, .1, .5, 2,
                                                      static_cast<double>(width) / height);
                NoxShader_setFrostedGlassNoiseImage(
                    shader,
                    NoxImageRenderer_render(noiseShader, noiseWide, noiseHigh, NoxImageColorDepth_16));
            } else if (noiseShader) {
                // The separate noise pass shares the header's uniforms, so it needs the same
                // values and the same time as the frost pass that reads its result.
                NoxShader_setFrostedGlassShaderValues(noiseShader, 1, 1, NoxColor{.88f, .93f, 1, .39f}, 3,
                                                      NoxPoint2d{0, 0}, time * .03, .25, .16, .1, .5, 2,
                                                      static_cast<double>(width) / height);
                // Whole-number division sets the size: at 1280 by 720, a step of 4 gives 320 by
                // 180, or 57600 noise evaluations instead of 921600, and a step of 8 gives 160 by
                // 90.
                NoxImage noise =
                    NoxImageRenderer_render(noiseShader, width / variant.noiseImageStep,
                                            height / variant.noiseImageStep, variant.noiseImageDepth);
                // The name must match the sampler declared in fromImageMain, and the image has to
                // be set before the render below.
                NoxShader_setUniform_NoxImage(shader, "frostNoise", noise);
            }
            NoxImage output = NoxImageRenderer_render(shader, width, height, NoxImageColorDepth_8);
            NoxRetain(output);
            // GL may return from draw calls before the work is done. Waiting here puts the whole
            // frame inside the readings; without it, part of the cost could slip into a later run
            // or variant.
            NoxGlContext_perform([](NoxGlContext) { glFinish(); });
            NoxRelease(output);
            // Only compares the pointer with null, so it is fine that the hold on the image has
            // already been given up.
            return output != nullptr;
        };
        // This first frame is left out of the timings, which keeps the cost of building and first
        // drawing the programs out of the medians. On failure the variant gets a "failed" row, and
        // since continue skips the releases at the bottom, they are repeated here.
        if (!frame()) {
            printf("%-20s failed\n", variant.name);
            NoxRelease(shader);
            if (noiseShader) NoxRelease(noiseShader);
            continue;
        }
        std::vector<double> cpu, serial, wall;
        for (long run = 0; run < runs; ++run) {
            // All three clocks are read before the same batch of frames, so the columns describe
            // the same work. Dividing by the frame count then gives milliseconds per frame: .5 s
            // over 20 frames is 25.
            const double w = wallSeconds(), c = cpuSeconds(), t = threadCpuSeconds();
            for (long i = 0; i < runFrames; ++i) frame();
            wall.push_back((wallSeconds() - w) * 1000 / static_cast<double>(runFrames));
            cpu.push_back((cpuSeconds() - c) * 1000 / static_cast<double>(runFrames));
            serial.push_back((threadCpuSeconds() - t) * 1000 / static_cast<double>(runFrames));
        }
        // Each median is taken on its own, so the figures in one row may come from different runs.
        // CPU time can exceed wall time when several threads draw at once.
        printf("%-20s %12.2f %12.2f %12.2f\n", variant.name, median(cpu), median(serial), median(wall));
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file
        // and would otherwise be buffered.
        fflush(stdout);
        NoxRelease(shader);
        if (noiseShader) NoxRelease(noiseShader);
    }
    NoxRelease(input);
    return 0;
}
