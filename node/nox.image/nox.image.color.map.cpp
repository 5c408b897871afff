#include "node/nox.image/nox.image.color.map.h"

#include <cmath>
#include <cstdlib>

#include "library/NoxImageRenderer.h"
#include "platform/heap/NoxHeap.h"
#include "type/NoxShader.h"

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
const char *const colorMapFragmentSource = R"(#version 120
#extension GL_EXT_gpu_shader4 : enable
uniform sampler2D image;
uniform sampler2D gradientStrip;
uniform float gradientCount;
uniform float amount;
varying vec2 fragmentTextureCoordinate;
void main()
{
#ifdef GL_EXT_gpu_shader4
    vec4 o = texelFetch2D(image, ivec2(gl_FragCoord.xy), 0);
#else
    vec4 o = texture2D(image, fragmentTextureCoordinate);
#endif
    // Brightness of the colour without its premultiplication; a transparent pixel stays transparent
    // whatever its brightness, since the result is multiplied by its alpha.
    float lum = o.a > 0. ? dot(o.rgb / o.a, vec3(.299, .587, .114)) : 0.;
    float w = (1. / gradientCount) / 2.;
    lum = lum * (1. - 2. * w) + w;
    vec4 g = texture2D(gradientStrip, vec2(clamp(lum, w, 1. - w), .5));
    gl_FragColor = mix(o, g, amount) * o.a;
}
)";

/// A channel value of the strip: truncated toward zero, its low 8 bits kept (values outside 0..255 wrap as
/// an integer's low byte would; NaN and infinities give 0).
unsigned char stripByte(float value) {
    const double whole = std::trunc(static_cast<double>(value));
    if (!std::isfinite(whole)) return 0;
    double low = std::fmod(whole, 256.);
    if (low < 0) low += 256.;
    return static_cast<unsigned char>(low);
}

/// One premultiplied BGRA pixel per colour, in list order, owned by the strip image.
NoxImage makeStrip(const NoxColor *colors, unsigned long count) {
    auto *bytes = static_cast<unsigned char *>(malloc(4 * count));
    if (!bytes) return nullptr;
    for (unsigned long k = 0; k < count; ++k) {
        const NoxColor &c = colors[k];
        unsigned char *pixel = bytes + 4 * k;
        pixel[0] = stripByte(c.a * c.b * 255.f);
        pixel[1] = stripByte(c.a * c.g * 255.f);
        pixel[2] = stripByte(c.a * c.r * 255.f);
        pixel[3] = stripByte(c.a * 255.f);
    }
    NoxImage strip = NoxImage_makeFromBuffer(bytes, GL_BGRA, static_cast<unsigned>(count), 1,
                                             NoxImageColorDepth_8, [](void *buffer) { free(buffer); });
    if (!strip) free(bytes);
    return strip;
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

    NoxImage strip = makeStrip(NoxListGetData_NoxColor(colors), count);
    if (!strip) return nullptr;
    NoxRetain(strip);

    NoxShader shader = NoxShader_make("Map Image Colors Shader");
    NoxRetain(shader);
    NoxShader_addSource(shader, NoxMesh_IndividualTriangles, nullptr, nullptr, colorMapFragmentSource);
    NoxShader_setUniform_NoxImage(shader, "image", image);
    NoxShader_setUniform_NoxImage(shader, "gradientStrip", strip);
    NoxShader_setUniform_NoxReal(shader, "gradientCount", static_cast<float>(count));
    NoxShader_setUniform_NoxReal(shader, "amount", amount);
    NoxRelease(strip);

    NoxImage result =
        image->pixelsWide <= UINT32_MAX && image->pixelsHigh <= UINT32_MAX
            ? NoxImageRenderer_render(shader, static_cast<uint32_t>(image->pixelsWide),
                                      static_cast<uint32_t>(image->pixelsHigh), NoxImage_getColorDepth(image))
            : nullptr;
    NoxRelease(shader);
    return result;
}

void nox_image_color_map__nodeEvent(NoxImage image, NoxList_NoxColor colors, NoxReal filterOpacity,
                                    NoxImage *mappedImage) {
    if (!mappedImage) return;
    *mappedImage = NoxImage_mapColors(image, colors, filterOpacity);
}

}  // extern "C"
