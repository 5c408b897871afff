#include "node/nox.video/NoxVideoPacked422.hh"

#include <string>

#include "library/NoxImageRenderer.h"
#include "platform/yuv/NoxYuv.hh"
#include "type/NoxShaderPool.hh"

namespace {

// Works in byte units, as the CPU conversion does, with the same fixed-point BT.601 limited-range matrix
// (platform/yuv/NoxYuv.hh), whose integers are written into the source: C = Y − 16, D = U − 128,
// E = V − 128, then (298·C + 409·E) / 256 and so on, rounded when the output's 8-bit channels are written.
// A texel holds Y0 U Y1 V in r g b a (YUYV); UYVY's U Y0 V Y1 is reordered into that.
//
// The output's rows run bottom first while the texels' run top first, so row j reads texel row
// height − 1 − j. At the frame's own width each output pixel is one frame pixel. An output widened for
// non-square pixels mixes the two nearest frame pixels linearly, as a texture of converted pixels would be
// sampled; that takes a second program, since a branch on a uniform costs llvmpipe both sides on every
// fragment.
const char *const conversionHeader = R"(#version 120
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect pairs;
uniform bool uyvy;
uniform vec2 frameSize;
varying vec2 fragmentTextureCoordinate;
)";

const char *const conversionSource = R"(
vec3 pixelAt(float x, float row)
{
    vec4 pair = texture2DRect(pairs, vec2(floor(x * .5) + .5, row)) * 255.;
    if (uyvy)
        pair = pair.grab;
    float c = lumaScale * ((mod(x, 2.) < .5 ? pair.r : pair.b) - lumaOffset);
    float d = pair.g - 128.;
    float e = pair.a - 128.;
    return clamp(vec3(c + redFromV * e, c - greenFromU * d - greenFromV * e, c + blueFromU * d) / fullScale, 0.,
                 1.);
}
)";

/// The matrix's constants as GLSL, in the fixed-point units the CPU conversion uses.
std::string matrixConstants(const NoxYuvFixedMatrix &m) {
    auto constant = [](const char *name, int value) {
        return "const float " + std::string(name) + " = " + std::to_string(value) + ".;\n";
    };
    return constant("lumaScale", m.luma) + constant("lumaOffset", m.lumaOffset) +
           constant("redFromV", m.redFromV) + constant("greenFromU", m.greenFromU) +
           constant("greenFromV", m.greenFromV) + constant("blueFromU", m.blueFromU) +
           constant("fullScale", 255 * NoxYuv_fixedOne);
}

const char *const sameWidthMain = R"(
void main()
{
    float row = floor((1. - fragmentTextureCoordinate.y) * frameSize.y) + .5;
    gl_FragColor = vec4(pixelAt(floor(fragmentTextureCoordinate.x * frameSize.x), row), 1.);
}
)";

const char *const widenedMain = R"(
void main()
{
    float row = floor((1. - fragmentTextureCoordinate.y) * frameSize.y) + .5;
    float x = fragmentTextureCoordinate.x * frameSize.x - .5;
    float left = floor(x);
    float last = frameSize.x - 1.;
    vec3 color = mix(pixelAt(clamp(left, 0., last), row), pixelAt(clamp(left + 1., 0., last), row), x - left);
    gl_FragColor = vec4(color, 1.);
}
)";

/// The free callback of the image that wraps the packed texture: the texture stays with its owner.
void keepTexture(NoxImage) {}

/// A new shader of the conversion, drawing the frame at its own width or `widened` (count 0).
NoxShader makeConversionShader(bool widened) {
    static const std::string conversion =
        conversionHeader + matrixConstants(NoxYuv_bt601LimitedFixed) + conversionSource;
    static const std::string sameWidthSource = conversion + sameWidthMain;
    static const std::string widenedSource = conversion + widenedMain;
    NoxShader shader = NoxShader_make("Packed 4:2:2 Shader");
    NoxShader_addSource(shader, NoxMesh_IndividualTriangles, nullptr, nullptr,
                        (widened ? widenedSource : sameWidthSource).c_str());
    // The frame has no alpha, but the image is RGBA: the format the rest of the graph handles fastest.
    NoxShader_setTransparent(shader, true);
    return shader;
}

/// The conversion shaders of every capture, kept between frames (variant 1: widened).
nox::ShaderPool &shaders() {
    static nox::ShaderPool *pool =
        new nox::ShaderPool([](int widened) { return makeConversionShader(widened); });
    return *pool;
}

/// Gives the shader the frame's values.
void setFrame(NoxShader shader, NoxImage pairs, const NoxCapturePixelBuffer &pixels) {
    NoxShader_setUniform_NoxImage(shader, "pairs", pairs);
    NoxShader_setUniform_NoxBoolean(shader, "uyvy", pixels.layout == NoxCapturePixelLayout::Uyvy422);
    NoxShader_setUniform_NoxPoint2d(
        shader, "frameSize", NoxPoint2d{static_cast<float>(pixels.width), static_cast<float>(pixels.height)});
}

bool isWidened(const NoxCapturePixelBuffer &pixels, unsigned int outputWidth) {
    return outputWidth && outputWidth != static_cast<unsigned int>(pixels.width);
}

}  // namespace

NoxShader NoxVideoPacked422_makeShader(NoxImage pairs, const NoxCapturePixelBuffer &pixels,
                                       unsigned int outputWidth) {
    NoxShader shader = makeConversionShader(isWidened(pixels, outputWidth));
    setFrame(shader, pairs, pixels);
    return shader;
}

NoxImage NoxVideoPacked422_makeImage(GLuint texture, const NoxCapturePixelBuffer &pixels,
                                     unsigned int outputWidth) {
    if (!texture || !pixels.isPacked422() || pixels.width <= 0 || pixels.height <= 0) return nullptr;
    NoxImage pairs = NoxImage_makeClientOwnedGlTextureRectangle(
        texture, GL_RGBA8, static_cast<unsigned long>(pixels.texelsWide()),
        static_cast<unsigned long>(pixels.height), keepTexture, nullptr);
    if (!pairs) return nullptr;
    NoxImage_retain(pairs);
    const int variant = isWidened(pixels, outputWidth) ? 1 : 0;
    NoxShader shader = shaders().take(variant);
    NoxImage image = nullptr;
    if (shader) {
        setFrame(shader, pairs, pixels);
        image =
            NoxImageRenderer_render(shader, outputWidth ? outputWidth : static_cast<uint32_t>(pixels.width),
                                    static_cast<uint32_t>(pixels.height), NoxImageColorDepth_8);
        // The kept shader must not hold the frame's texture.
        NoxShader_setUniform_NoxImage(shader, "pairs", nullptr);
        shaders().giveBack(variant, shader);
    }
    NoxImage_release(pairs);
    return image;
}
