#include "node/nox.image/nox.image.color.map.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/NoxImageKernels.hh"
#include "library/NoxImageRenderer.h"
#include "node/nox.image/NoxImageCpu.hh"
#include "platform/heap/NoxHeap.h"
#include "type/NoxImageBackend.h"
#include "type/NoxShader.h"
#include "type/NoxShaderPool.hh"

extern "C" {

const char *nox_image_color_map__moduleDetails =
    "{ \"title\" : \"Map Image Colors\", \"keywords\" : [ \"gradient\", \"heatmap\", \"replace\", "
    "\"colorize\", \"false color\", \"recolor\", \"tint\", \"tone\", \"chroma\", \"correction\", "
    "\"calibration\", \"grading\", \"balance\", \"filter\" ], \"version\" : \"1.0.0\", \"node\" : { "
    "\"exampleCompositions\" : [ \"RecolorImage.nox\" ] } }";

}  // extern "C"

namespace {

/// The colour map: each pixel's brightness picks a colour along the strip, squeezed onto the centres of
/// the strip's first and last pixels so that linear filtering blends neighbouring colours.
///
/// The output has the input's size, so each fragment's texture coordinate is the centre of its own input
/// pixel, where linear filtering gives that pixel exactly: where the driver offers it, the pixel is fetched
/// directly, which skips the filtering (about a fifth of the pass on llvmpipe, bench/effects).
const char *const colorMapHead = R"(#version 120
#extension GL_EXT_gpu_shader4 : enable
uniform sampler2D image;
uniform float amount;
varying vec2 fragmentTextureCoordinate;
)";

const char *const colorMapLuminance = R"(void main()
{
#ifdef GL_EXT_gpu_shader4
    vec4 o = texelFetch2D(image, ivec2(gl_FragCoord.xy), 0);
#else
    vec4 o = texture2D(image, fragmentTextureCoordinate);
#endif
    // Brightness of the colour without its premultiplication (one division for the three channels); a
    // transparent pixel stays transparent whatever its brightness, since the result is multiplied by its
    // alpha.
    float lum = o.a > 0. ? dot(o.rgb, vec3(.299, .587, .114)) / o.a : 0.;
)";

/// The strip looked up with linear filtering, for any number of colours.
std::string stripFragmentSource() {
    return std::string(colorMapHead) + "uniform sampler2D gradientStrip;\nuniform float gradientCount;\n" +
           colorMapLuminance + R"(    float w = (1. / gradientCount) / 2.;
    lum = lum * (1. - 2. * w) + w;
    vec4 g = texture2D(gradientStrip, vec2(clamp(lum, w, 1. - w), .5));
    gl_FragColor = mix(o, g, amount) * o.a;
}
)";
}

/// Lists up to this long are blended in the shader from one uniform per strip pixel: the same linear blend
/// between the strip's pixel centres without the dependent texture lookup, which costs llvmpipe about as
/// much as the rest of the pass (bench/effects).
constexpr unsigned long blendedColorLimit = 8;

/// The strip blended in the shader: on the strip, the position between the first and the last pixel centre
/// is the clamped brightness times (count − 1), and each pixel after the first takes over linearly across
/// the unit before its centre. Each count is a source of its own (a program compiled once per count).
std::string blendedFragmentSource(unsigned long count) {
    std::string source = colorMapHead;
    for (unsigned long k = 0; k < count; ++k)
        source += "uniform vec4 gradientColor" + std::to_string(k) + ";\n";
    source += colorMapLuminance;
    source += "    float x = clamp(lum, 0., 1.) * " + std::to_string(count - 1) + ".;\n";
    source += "    vec4 g = gradientColor0;\n";
    for (unsigned long k = 1; k < count; ++k)
        source += "    g = mix(g, gradientColor" + std::to_string(k) + ", clamp(x - " +
                  std::to_string(k - 1) + "., 0., 1.));\n";
    source += "    gl_FragColor = mix(o, g, amount) * o.a;\n}\n";
    return source;
}

/// A channel value of the strip: truncated toward zero, its low 8 bits kept (values outside 0..255 wrap as
/// an integer's low byte would; NaN and infinities give 0).
unsigned char stripByte(float value) {
    const double whole = std::trunc(static_cast<double>(value));
    if (!std::isfinite(whole)) return 0;
    double low = std::fmod(whole, 256.);
    if (low < 0) low += 256.;
    return static_cast<unsigned char>(low);
}

/// One premultiplied BGRA pixel per colour, in list order.
void fillStrip(const NoxColor *colors, unsigned long count, unsigned char *bytes) {
    for (unsigned long k = 0; k < count; ++k) {
        const NoxColor &c = colors[k];
        unsigned char *pixel = bytes + 4 * k;
        pixel[0] = stripByte(c.a * c.b * 255.f);
        pixel[1] = stripByte(c.a * c.g * 255.f);
        pixel[2] = stripByte(c.a * c.r * 255.f);
        pixel[3] = stripByte(c.a * 255.f);
    }
}

/// The strip as an image that owns its bytes.
NoxImage makeStrip(const NoxColor *colors, unsigned long count) {
    auto *bytes = static_cast<unsigned char *>(malloc(4 * count));
    if (!bytes) return nullptr;
    fillStrip(colors, count, bytes);
    NoxImage strip = NoxImage_makeFromBuffer(bytes, GL_BGRA, static_cast<unsigned>(count), 1,
                                             NoxImageColorDepth_8, [](void *buffer) { free(buffer); });
    if (!strip) free(bytes);
    return strip;
}

/// The shader variant for a list of `count` colours: the count itself up to blendedColorLimit (its pixels
/// as uniforms), 0 beyond (the strip image).
int variantOf(unsigned long count) {
    return count <= blendedColorLimit ? static_cast<int>(count) : 0;
}

/// The colour-map shaders, one source per variant, kept between draws.
nox::ShaderPool &shaders() {
    static nox::ShaderPool *pool = new nox::ShaderPool([](int variant) {
        NoxShader shader = NoxShader_make("Map Image Colors Shader");
        // The input first: the output takes the scale of the shader's first image.
        NoxShader_setUniform_NoxImage(shader, "image", nullptr);
        // The output has an alpha channel, as the strip has, whichever way the strip reaches the shader.
        NoxShader_setTransparent(shader, true);
        const std::string source =
            variant ? blendedFragmentSource(static_cast<unsigned long>(variant)) : stripFragmentSource();
        NoxShader_addSource(shader, NoxMesh_IndividualTriangles, nullptr, nullptr, source.c_str());
        return shader;
    });
    return *pool;
}

/// Gives the shader the strip: its pixels as uniforms (the values a texture lookup reads, bytes over 255)
/// for short lists, else the strip image. False when the strip couldn't be made.
bool setStrip(NoxShader shader, const NoxColor *colors, unsigned long count) {
    if (count <= blendedColorLimit) {
        static const char *const names[blendedColorLimit] = {
            "gradientColor0", "gradientColor1", "gradientColor2", "gradientColor3",
            "gradientColor4", "gradientColor5", "gradientColor6", "gradientColor7"};
        unsigned char bytes[4 * blendedColorLimit];
        fillStrip(colors, count, bytes);
        for (unsigned long k = 0; k < count; ++k) {
            const unsigned char *pixel = bytes + 4 * k;
            NoxShader_setUniform_NoxPoint4d(
                shader, names[k],
                NoxPoint4d{pixel[2] / 255.f, pixel[1] / 255.f, pixel[0] / 255.f, pixel[3] / 255.f});
        }
        return true;
    }
    NoxImage strip = makeStrip(colors, count);
    if (!strip) return false;
    NoxRetain(strip);
    NoxShader_setUniform_NoxImage(shader, "gradientStrip", strip);
    NoxShader_setUniform_NoxReal(shader, "gradientCount", static_cast<float>(count));
    NoxRelease(strip);
    return true;
}

/// The colour map on the CPU backend: the same strip bytes through the kernel. Null when the image isn't
/// one the kernels take (then the shader draws it).
NoxImage mapColorsInMemory(NoxImage image, const NoxColor *colors, unsigned long count, NoxReal amount) {
    nox::image::CpuInput input;
    if (!nox::image::cpuInputOf(image, &input)) return nullptr;
    unsigned char *pixels = nullptr;
    NoxImage result = nox::image::makeCpuOutput(image, &pixels);
    if (!result) return nullptr;
    thread_local std::vector<unsigned char> strip;
    strip.resize(4 * count);
    fillStrip(colors, count, strip.data());
    nox::kernels::mapColors(input.view, nox::image::mutableViewOf(result, pixels), strip.data(),
                            static_cast<uint32_t>(count), static_cast<float>(amount));
    return result;
}

}  // namespace

extern "C" {

NoxImage NoxImage_mapColors(NoxImage image, NoxList_NoxColor colors, NoxReal amount) {
    if (!image) return nullptr;
    if (!colors) return image;
    const unsigned long count = NoxListGetCount_NoxColor(colors);
    // No colours: nothing to map to (and a strip of no pixels would leave the shader dividing by zero).
    // More than a texture's width can't be a strip.
    if (count == 0 || count > 65535) return nullptr;
    if (NoxImageBackend_get() == NoxImageBackend_Cpu)
        if (NoxImage mapped = mapColorsInMemory(image, NoxListGetData_NoxColor(colors), count, amount))
            return mapped;

    const int variant = variantOf(count);
    NoxShader shader = shaders().take(variant);
    if (!shader) return nullptr;
    NoxShader_setUniform_NoxImage(shader, "image", image);
    NoxShader_setUniform_NoxReal(shader, "amount", amount);
    NoxImage result = nullptr;
    if (setStrip(shader, NoxListGetData_NoxColor(colors), count) && image->pixelsWide <= UINT32_MAX &&
        image->pixelsHigh <= UINT32_MAX)
        result =
            NoxImageRenderer_render(shader, static_cast<uint32_t>(image->pixelsWide),
                                    static_cast<uint32_t>(image->pixelsHigh), NoxImage_getColorDepth(image));
    // The kept shader must not keep this frame's images alive.
    NoxShader_setUniform_NoxImage(shader, "image", nullptr);
    if (!variant) NoxShader_setUniform_NoxImage(shader, "gradientStrip", nullptr);
    shaders().giveBack(variant, shader);
    return result;
}

void nox_image_color_map__nodeEvent(NoxImage image, NoxList_NoxColor colors, NoxReal filterOpacity,
                                    NoxImage *mappedImage) {
    if (!mappedImage) return;
    *mappedImage = NoxImage_mapColors(image, colors, filterOpacity);
}

}  // extern "C"
