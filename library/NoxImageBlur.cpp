// Image blur: weight tables in one-row float images, walked by two fragment shaders drawn through the
// image renderer.

#include "library/NoxImageBlur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/NoxImageRenderer.h"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"
#include "type/NoxShader.h"

/// Thread-safety: the shader handles are immutable after making; `busy` is held by the one call that sets
/// their uniforms and draws with them (a call that finds it held makes shaders of its own).
struct _NoxImageBlur {
    // Each handle carries the reference that makeShader took; NoxImageBlur_free gives both back.
    NoxShader blurShader = nullptr;
    NoxShader discShader = nullptr;
    nox::Mutex busy;
};

namespace {

// ---- Shaders

const char *const blurFragmentSource = R"(#version 120
#include "NoxGlslRandom.glsl"
#include "NoxGlslHsl.glsl"
uniform sampler2D texture;
uniform sampler2D mask;
uniform bool hasMask;
uniform sampler2D gaussianWeights;
uniform int gaussianWeightCount;
uniform float width;
uniform float height;
uniform float inset;
uniform float quality;
uniform bool radial;
uniform int symmetry;
uniform bool zoom;
uniform vec2 center;
uniform vec2 direction;
uniform float aspectRatio;
varying vec2 fragmentTextureCoordinate;

vec4 take(vec2 p)
{
    // Beyond a grown output's source, the image is transparent. (Without a branch: cheaper on CPU
    // rasterizers, which run both sides of one.)
    float outside = float(inset > 0.) * float(any(lessThan(p, vec2(0.))) || any(greaterThan(p, vec2(1.))));
    return texture2D(texture, p) * (1. - outside);
}

float weight(float tap)
{
    return texture2D(gaussianWeights, vec2((tap + .5) / float(gaussianWeightCount), .5)).r;
}

vec2 rotated(vec2 p, float angle)
{
    vec2 d = p - center;
    d.y /= aspectRatio;
    float c = cos(angle);
    float s = sin(angle);
    d = vec2(c * d.x - s * d.y, s * d.x + c * d.y);
    d.y *= aspectRatio;
    return center + d;
}

void main()
{
    vec2 size = vec2(width, height);
    vec2 uv = (fragmentTextureCoordinate - vec2(inset) / size) * size / (size - vec2(2. * inset));

    vec2 dir = direction;
    if (zoom)
        dir *= uv - center;
    float scale = 1.;
    if (hasMask) {
        scale = NoxGlsl_rgbToHsl(texture2D(mask, uv).rgb).z;
        dir *= scale;
    }

    float count = float(gaussianWeightCount);
    float iterations = ceil(count * quality);

    // Below 0.75 the taps are spread apart; shifting them by a different amount at every pixel turns the
    // bands that leaves into noise.
    vec2 jitter = vec2(0.);
    if (quality < .75) {
        vec2 r = NoxGlsl_random2D2D(fragmentTextureCoordinate * size);
        if (symmetry == 0)
            r *= .5;
        else if (symmetry == 1)
            r *= -.5;
        else
            r -= vec2(.5);
        jitter = r * dir * count * 2. / (1. + iterations);
    }

    vec2 p0 = uv + jitter;
    float w = weight(0.);
    vec4 sum = take(p0) * w;
    float total = w;
    // Forward and backward are weighed by 0 or 1 rather than branched on, for the same reason.
    float forward = float(symmetry != 1);
    float backward = float(symmetry != 0);
    if (radial) {
        float dist = distance(uv, center) * direction.x * scale;
        for (int i = 1; i < 16384; ++i) {
            if (float(i) >= iterations)
                break;
            float tap = floor(float(i) / quality);
            w = weight(tap);
            sum += (take(rotated(p0, tap * dist)) * forward + take(rotated(p0, -tap * dist)) * backward) * w;
            total += (forward + backward) * w;
        }
    } else {
        for (int i = 1; i < 16384; ++i) {
            if (float(i) >= iterations)
                break;
            float tap = floor(float(i) / quality);
            w = weight(tap);
            vec2 step = dir * tap;
            sum += (take(p0 + step) * forward + take(p0 - step) * backward) * w;
            total += (forward + backward) * w;
        }
    }
    gl_FragColor = total > 0. ? sum / total : vec4(0.);
}
)";

// Averages the taps inside a disc. Only one quadrant is walked and each tap is mirrored into the
// other three; the tests for x > 0 and y > 0 keep taps on an axis from counting twice. Taps lie 1
// / quality pixels apart, so the loops reach ceil(r × quality) steps. The mapping to uv takes the
// grown border away: in an output 110 wide with an inset of 5, pixel position 5 maps to 0 and 105
// to 1. Where the mask makes the radius 0, only the centre tap counts and the pixel stays as it
// was.
const char *const discFragmentSource = R"(#version 120
#include "NoxGlslRandom.glsl"
#include "NoxGlslHsl.glsl"
#define MAX_EXTENT 128
uniform sampler2D texture;
uniform sampler2D mask;
uniform bool hasMask;
uniform float width;
uniform float height;
uniform float inset;
uniform float radius;
uniform float quality;
varying vec2 fragmentTextureCoordinate;

vec4 take(vec2 p)
{
    if (inset > 0. && (p.x < 0. || p.y < 0. || p.x > 1. || p.y > 1.))
        return vec4(0.);
    return texture2D(texture, p);
}

void main()
{
    vec2 size = vec2(width, height);
    vec2 uv = (fragmentTextureCoordinate - vec2(inset) / size) * size / (size - vec2(2. * inset));
    // One pixel of the source, in texture coordinates.
    vec2 pixel = vec2(1.) / (size - vec2(2. * inset));

    float r = radius;
    if (hasMask)
        r *= NoxGlsl_rgbToHsl(texture2D(mask, uv).rgb).z;
    float extent = min(ceil(r * quality), float(MAX_EXTENT));

    vec2 jitter = vec2(0.);
    if (quality < .75)
        jitter = (NoxGlsl_random2D2D(fragmentTextureCoordinate * size) - vec2(.5)) * (.75 - quality) * r * pixel / .75;
    // Half a pixel, so that the disc's edge is antialiased.
    float delta = max(.5 * fwidth(fragmentTextureCoordinate.x * width), 1e-3);

    vec2 p0 = uv + jitter;
    vec4 sum = vec4(0.);
    float total = 0.;
    for (int y = 0; y <= MAX_EXTENT; ++y) {
        if (float(y) > extent)
            break;
        for (int x = 0; x <= MAX_EXTENT; ++x) {
            if (float(x) > extent)
                break;
            vec2 tap = vec2(float(x), float(y)) / quality;
            float w = 1. - smoothstep(r - delta, r + delta, length(tap));
            if (w <= 0.)
                continue;
            vec2 o = tap * pixel;
            sum += take(p0 + o) * w;
            total += w;
            if (x > 0) {
                sum += take(p0 + vec2(-o.x, o.y)) * w;
                total += w;
            }
            if (y > 0) {
                sum += take(p0 + vec2(o.x, -o.y)) * w;
                total += w;
            }
            if (x > 0 && y > 0) {
                sum += take(p0 - o) * w;
                total += w;
            }
        }
    }
    gl_FragColor = total > 0. ? sum / total : take(uv);
}
)";

/// A shader with only a fragment stage on its triangle program, its image uniforms declared first (so
/// that "texture" is the first image, whose scale factor the renderer gives the output).
NoxShader makeShader(const char *name, const char *fragmentSource) {
    NoxShader shader = NoxShader_make(name);
    NoxShader_addSource(shader, NoxMesh_IndividualTriangles, nullptr, nullptr, fragmentSource);
    // The order of these three calls matters, as "texture" has to be declared first. The disc
    // shader gets "gaussianWeights" too, although its source doesn't use it.
    NoxShader_setUniform_NoxImage(shader, "texture", nullptr);
    NoxShader_setUniform_NoxImage(shader, "mask", nullptr);
    NoxShader_setUniform_NoxImage(shader, "gaussianWeights", nullptr);
    // The caller owns this reference and has to release it.
    NoxShader_retain(shader);
    return shader;
}

/// The blur object's shaders when they are free, else a pair of the caller's own for this call.
class Shaders {
public:
    // `busy` is held from here to the destructor only when the try succeeds (then `blur_` is set), which
    // the analysis can't follow across the object's life.
    explicit Shaders(NoxImageBlur blur) NOX_NO_THREAD_SAFETY_ANALYSIS : blur_(blur) {
        // Trying instead of waiting lets calls on one blur object from several threads run side by
        // side. The one that finds the object busy pays for making two shaders.
        if (blur->busy.try_lock()) {
            blurShader = blur->blurShader;
            discShader = blur->discShader;
        } else {
            // A null blur_ tells the destructor that the shaders belong to this object and the
            // lock isn't held.
            blur_ = nullptr;
            blurShader = makeShader("Blur Shader", blurFragmentSource);
            discShader = makeShader("Disc Blur Shader", discFragmentSource);
        }
    }
    ~Shaders() NOX_NO_THREAD_SAFETY_ANALYSIS {
        // Let go of the images, so that the shaders hold no pixels between calls.
        for (NoxShader shader : {blurShader, discShader})
            for (const char *name : {"texture", "mask", "gaussianWeights"})
                NoxShader_setUniform_NoxImage(shader, name, nullptr);
        // Unlocking comes after the images are cleared; the other way round, this call could wipe
        // the images another call had just set.
        if (blur_) {
            blur_->busy.unlock();
        } else {
            NoxShader_release(blurShader);
            NoxShader_release(discShader);
        }
    }
    Shaders(const Shaders &) = delete;
    Shaders &operator=(const Shaders &) = delete;

    NoxShader blurShader = nullptr;
    NoxShader discShader = nullptr;

private:
    NoxImageBlur blur_;
};

/// Holds one reference for a scope.
class HeldImage {
public:
    // The image may be null, as a missing mask is, so null reaches retain here and release in the
    // destructor.
    explicit HeldImage(NoxImage image) : image_(image) { NoxImage_retain(image_); }
    ~HeldImage() { NoxImage_release(image_); }
    HeldImage(const HeldImage &) = delete;
    HeldImage &operator=(const HeldImage &) = delete;
    NoxImage get() const { return image_; }

private:
    NoxImage image_;
};

// ---- Weights

double largestRadius(NoxImageBlur_Shape shape) {
    switch (shape) {
        case NoxImageBlur_Shape_Gaussian:
            return NoxImageBlur_maxGaussianRadius;
        case NoxImageBlur_Shape_Linear:
            // The inverse of the count in weightsFor, 1.4 × radius + 1, so the largest radius just
            // fills the table.
            return (NoxImageBlur_maxWeightCount - 1) / 1.4;
        case NoxImageBlur_Shape_Box:
        case NoxImageBlur_Shape_Disc:
            break;
    }
    // Box and disc tables have ceil(radius + 1) entries, so this radius gives exactly the maximum
    // count.
    return NoxImageBlur_maxWeightCount - 1;
}

/// The radius the weights are made for: NaN and negative ones count as 0, huge ones are clamped.
double usableRadius(NoxImageBlur_Shape shape, double radius) {
    // NaN has to be caught first: it fails both comparisons below and would be returned as it is.
    if (std::isnan(radius)) {
        NOX_LOG(NoxLogWarning, "Blur radius is not a number; not blurring.");
        return 0;
    }
    if (radius <= 0) return 0;
    const double largest = largestRadius(shape);
    if (radius > largest) {
        NOX_LOG(NoxLogWarning, "Blur radius %g is beyond the %g pixels this kernel can take; using %g.",
                radius, largest, largest);
        return largest;
    }
    return radius;
}

// Makes one side of the kernel, from the centre outward; the blur shader mirrors it. The weights
// needn't add up to 1, since the shader divides by the total it used. There is at least one weight
// for any radius.
std::vector<float> weightsFor(NoxImageBlur_Shape shape, double radius) {
    // A radius the caller has already limited passes through unchanged, with no second warning.
    radius = usableRadius(shape, radius);
    std::vector<float> w;
    switch (shape) {
        case NoxImageBlur_Shape_Gaussian: {
            // The standard deviation is 0.6 × radius. A radius of 0 makes k infinite, which the
            // loop turns into the weights 1 and 0: no blur.
            const double k = 1 / (radius * 0.6 * std::sqrt(2.));
            double previous = 1;
            // Each weight is the area under the curve across one pixel, from i − 0.5 to i + 0.5.
            // The loop stops after the first weight not above 1/2550, a tenth of an 8-bit step,
            // and keeps that weight. Radius 10 gives 21 weights.
            for (int i = 0; previous > 1. / 2550 && w.size() < NoxImageBlur_maxWeightCount; ++i) {
                previous = (std::erf(k * (i + 0.5)) - std::erf(k * (i - 0.5))) / 2;
                w.push_back(static_cast<float>(previous));
            }
            break;
        }
        case NoxImageBlur_Shape_Linear: {
            // The line falls to 0 at x, beyond the last entry, so no weight is 0. Radius 2 gives x
            // = 3.8 and four weights: 1, 0.74, 0.47 and 0.21.
            const double x = 1.4 * radius + 1;
            const auto n =
                static_cast<size_t>(std::clamp(std::ceil(x), 1., double(NoxImageBlur_maxWeightCount)));
            for (size_t i = 0; i < n; ++i) w.push_back(static_cast<float>(1 - i / x));
            break;
        }
        case NoxImageBlur_Shape_Box:
        case NoxImageBlur_Shape_Disc:
        default: {
            const auto n = static_cast<size_t>(
                std::clamp(std::ceil(radius + 1), 1., double(NoxImageBlur_maxWeightCount)));
            // The last pixel counts by the part of it the radius covers, so the blur grows
            // smoothly with the radius. Radius 2.25 gives 1, 1, 1, 0.25; a whole radius of 2 gives
            // 1, 1, 1.
            const double fraction = radius - std::floor(radius);
            w.assign(n, 1.f);
            w[n - 1] = fraction > 0 ? static_cast<float>(fraction) : 1.f;
            break;
        }
    }
    return w;
}

NoxImage weightImage(const std::vector<float> &weights) {
    const size_t bytes = weights.size() * sizeof(float);
    // The image needs a buffer that outlives the vector, so the weights are copied. The size is
    // never 0, as weightsFor gives at least one weight.
    void *pixels = malloc(bytes);
    if (!pixels) return nullptr;
    memcpy(pixels, weights.data(), bytes);
    // One float per texel in a single row. The shader reads entry n at (n + 0.5) / count, the
    // middle of its texel. The callback frees the buffer when the image is done with it.
    NoxImage image = NoxImage_makeFromBuffer(pixels, GL_LUMINANCE, static_cast<unsigned>(weights.size()), 1,
                                             NoxImageColorDepth_32, [](void *buffer) { free(buffer); });
    // Without an image nothing will run the callback, so the buffer is freed here.
    if (!image) free(pixels);
    return image;
}

// ---- Drawing

/// The largest width or height an output may have: what the texture pool and the GL both allow.
unsigned long largestOutputSide() {
    // 0 means not asked yet. Two threads may both ask the first time; they store the same limit,
    // so no lock is needed.
    static std::atomic<unsigned long> largest{0};
    unsigned long known = largest.load();
    if (known) return known;
    GLint glLargest = 0;
    NoxGlContext_perform([&](NoxGlContext) { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glLargest); });
    // If the query leaves glLargest at 0, the fixed limit stands alone.
    known = std::min<unsigned long>(65535, glLargest > 0 ? static_cast<unsigned long>(glLargest) : 65535);
    largest.store(known);
    return known;
}

/// A GL_TEXTURE_2D version of the image (the image itself when it is one); the shaders sample 2D textures.
NoxImage as2d(NoxImage image) {
    // A null image comes back as null, which is how a missing mask passes through.
    if (!image || image->glTextureTarget == GL_TEXTURE_2D) return image;
    NoxShader shader = NoxShader_makeGlTextureRectangleAlphaPassthruShader(image, false);
    // Held across the render, then released. The copy is the caller's to retain.
    NoxShader_retain(shader);
    NoxImage copy =
        NoxImageRenderer_render(shader, static_cast<uint32_t>(image->pixelsWide),
                                static_cast<uint32_t>(image->pixelsHigh), NoxImage_getColorDepth(image));
    NoxShader_release(shader);
    return copy;
}

/// What every blur shares before drawing.
struct Setup {
    NoxImage input = nullptr;  ///< as a 2D texture
    NoxImage mask = nullptr;
    double radius = 0;  ///< in pixels, scaled
    unsigned long width = 0, height = 0;
    NoxImageColorDepth depth = NoxImageColorDepth_8;
    NoxImageWrapMode wrapMode = NoxImageWrapMode_None;
};

/// False when there is nothing to draw: `result` is then the answer (null, or the image itself).
bool prepare(NoxImageBlur blur, NoxImage image, double radius, NoxImage &result, double &scaledRadius) {
    // Set first, so that both early failures answer null.
    result = nullptr;
    if (!image) return false;
    if (!blur) {
        NOX_LOG(NoxLogError, "No blur object.");
        return false;
    }
    if (std::isnan(radius)) {
        NOX_LOG(NoxLogWarning, "Blur radius is not a number; not blurring.");
        // A radius that asks for no blur gives the input back rather than null, so a chain of
        // filters goes on working.
        result = image;
        return false;
    }
    // Catches 0 and negative radii as well. The input comes back at its own size, even when the
    // caller asked for expanded bounds.
    if (radius < 1e-4) {
        result = image;
        return false;
    }
    // The radius is given in points: 10 on an image with a scale factor of 2 is 20 pixels. A
    // factor of 0 or less counts as 1.
    scaledRadius = radius * (image->scaleFactor > 0 ? image->scaleFactor : 1);
    return true;
}

NoxImage render(NoxShader shader, unsigned long width, unsigned long height, NoxImageColorDepth depth,
                NoxImageWrapMode wrapMode) {
    NoxImage output =
        NoxImageRenderer_render(shader, static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth);
    // The output takes over the source's wrap mode, so that a later pass or filter samples beyond
    // its edges as it would the source's.
    if (output) NoxImage_setWrapMode(output, wrapMode);
    return output;
}

/// The output's size with `inset` pixels on every side; false (logged) when it is larger than a texture may
/// be.
bool outputSize(NoxImage input, unsigned long inset, unsigned long &width, unsigned long &height) {
    // The inset counts on both sides: 100 pixels with an inset of 20 become 140.
    width = input->pixelsWide + 2 * inset;
    height = input->pixelsHigh + 2 * inset;
    const unsigned long largest = largestOutputSide();
    if (width <= largest && height <= largest) return true;
    NOX_LOG(NoxLogError, "A blurred image of %lu×%lu pixels would be larger than a texture may be (%lu).",
            width, height, largest);
    return false;
}

float clampQuality(double quality, double lowest) {
    // NaN would pass through the clamp unchanged, so it is turned into full quality first.
    if (std::isnan(quality)) return 1;
    return static_cast<float>(std::clamp(quality, lowest, 1.));
}

/// Sets the values the blur shader takes for one pass; the caller sets the direction and the images.
void setBlurPass(NoxShader shader, NoxImage texture, NoxImage mask, NoxImage weights,
                 unsigned long weightCount, unsigned long width, unsigned long height, unsigned long inset,
                 float quality) {
    // The shader keeps its uniforms between draws, so each value is set again for every pass,
    // including a null mask that replaces an earlier one.
    NoxShader_setUniform_NoxImage(shader, "texture", texture);
    NoxShader_setUniform_NoxImage(shader, "mask", mask);
    NoxShader_setUniform_NoxBoolean(shader, "hasMask", mask != nullptr);
    NoxShader_setUniform_NoxImage(shader, "gaussianWeights", weights);
    NoxShader_setUniform_NoxInteger(shader, "gaussianWeightCount", static_cast<NoxInteger>(weightCount));
    NoxShader_setUniform_NoxReal(shader, "width", static_cast<double>(width));
    NoxShader_setUniform_NoxReal(shader, "height", static_cast<double>(height));
    // Width and height are the output's size, and the shader takes the inset off again to find the
    // source within it.
    NoxShader_setUniform_NoxReal(shader, "inset", static_cast<double>(inset));
    NoxShader_setUniform_NoxReal(shader, "quality", quality);
    // Only a grown output has a border that the shader leaves transparent.
    NoxShader_setTransparent(shader, inset > 0);
}

/// One pass of the blur shader (directional and radial blurs).
NoxImage onePass(NoxImageBlur blur, NoxImage image, NoxImage mask, NoxImageBlur_Shape shape,
                 bool expandBounds, double radius, double quality, double weightRadiusFactor,
                 const std::function<void(NoxShader, NoxImage input)> &setDirection) {
    NoxImage result;
    // prepare fills this only when it returns true, so it mustn't be read before that check.
    double scaled;
    if (!prepare(blur, image, radius, result, scaled)) return result;

    // These holds are declared before the shaders, so they end after them: the shaders let go of
    // the images first.
    HeldImage input(as2d(image));
    HeldImage maskImage(as2d(mask));
    if (!input.get()) return nullptr;
    // The factor widens the table without changing what counts as no blur, since prepare has
    // already tested the caller's radius.
    const std::vector<float> weights = weightsFor(shape, usableRadius(shape, scaled * weightRadiusFactor));
    HeldImage weightTable(weightImage(weights));
    if (!weightTable.get()) return nullptr;
    // The last weight's tap lies size − 1 steps out, the farthest a tap can go, so a directional
    // blur never smears past the grown border.
    const unsigned long inset = expandBounds ? weights.size() - 1 : 0;
    unsigned long width, height;
    if (!outputSize(input.get(), inset, width, height)) return nullptr;

    // Taken only once nothing can refuse the call any more, so the shared shaders are held no
    // longer than the draw needs.
    Shaders shaders(blur);
    NoxShader shader = shaders.blurShader;
    setBlurPass(shader, input.get(), maskImage.get(), weightTable.get(), weights.size(), width, height, inset,
                clampQuality(quality, 0));
    // The callback runs after the common values are set and while the shaders are held. It has to
    // set radial, symmetry, zoom, center and direction, or the values of an earlier call would
    // remain.
    setDirection(shader, input.get());
    // Depth and wrap mode come from the caller's image, not from the 2D copy that is drawn.
    return render(shader, width, height, NoxImage_getColorDepth(image), NoxImage_getWrapMode(image));
}

}  // namespace

extern "C" {

NoxImageBlur NoxImageBlur_make(void) {
    NoxImageBlur bi = new _NoxImageBlur;
    bi->blurShader = makeShader("Blur Shader", blurFragmentSource);
    bi->discShader = makeShader("Disc Blur Shader", discFragmentSource);
    // Hands the object to reference counting, with NoxImageBlur_free as its destructor. Callers
    // retain and release it rather than calling delete.
    NoxRegister(bi, NoxImageBlur_free);
    return bi;
}

// Takes a void pointer because that is the form NoxRegister is given. Null is ignored.
void NoxImageBlur_free(void *value) {
    auto *blur = static_cast<NoxImageBlur>(value);
    if (!blur) return;
    NoxShader_release(blur->blurShader);
    NoxShader_release(blur->discShader);
    delete blur;
}

// The radius is in pixels, with no scale factor applied. The answer is null when the table can't
// be allocated.
NoxImage NoxImageBlur_calculateWeights(NoxImageBlur_Shape shape, double radius) {
    return weightImage(weightsFor(shape, radius));
}

// Blurs in every direction. The Gaussian, linear and box shapes run as a horizontal and a vertical
// pass, which costs about 2n taps a pixel instead of n². A disc can't be split that way, so it
// takes a single pass over its area.
NoxImage NoxImageBlur_blur(NoxImageBlur blur, NoxImage image, NoxImage mask, NoxImageBlur_Shape shape,
                           bool expandBounds, double radius, double quality) {
    NoxImage result;
    double scaled;
    if (!prepare(blur, image, radius, result, scaled)) return result;

    // Limited here, not only in weightsFor, because the disc shader gets this radius directly.
    scaled = usableRadius(shape, scaled);
    HeldImage input(as2d(image));
    HeldImage maskImage(as2d(mask));
    if (!input.get()) return nullptr;
    const std::vector<float> weights = weightsFor(shape, scaled);
    // For a disc the weights serve only to size the border: a radius of 2.25 gives four of them
    // and so an inset of 3.
    const unsigned long inset = expandBounds ? weights.size() - 1 : 0;
    unsigned long width, height;
    if (!outputSize(input.get(), inset, width, height)) return nullptr;
    const NoxImageColorDepth depth = NoxImage_getColorDepth(image);
    const NoxImageWrapMode wrapMode = NoxImage_getWrapMode(image);

    // Held until the function returns, so that both passes draw with uniforms no other call can
    // change.
    Shaders shaders(blur);
    if (shape == NoxImageBlur_Shape_Disc) {
        // The disc shader divides by the quality at every tap, the centre included, so 0 isn't
        // allowed. The blur shader divides only inside its loop, which ends at once when the
        // quality is 0.
        float q = clampQuality(quality, 0.01);
        // The shader's loops stop at a fixed number of steps, and a larger disc would be cut to a
        // square. Lowering the quality spreads the taps instead, so they still reach the edge.
        if (std::ceil(scaled * q) > double(NoxImageBlur_maxDiscExtent)) {
            // With a limit of 128 steps, a radius of 200 gets quality 0.64. That is below 0.75, so
            // the shader also starts to jitter its taps.
            const float lower = static_cast<float>(double(NoxImageBlur_maxDiscExtent) / scaled);
            NOX_LOG(NoxLogWarning,
                    "A disc blur of radius %g at quality %g samples too far; using quality %g.", scaled,
                    static_cast<double>(q), static_cast<double>(lower));
            q = lower;
        }
        NoxShader shader = shaders.discShader;
        NoxShader_setUniform_NoxImage(shader, "texture", input.get());
        NoxShader_setUniform_NoxImage(shader, "mask", maskImage.get());
        NoxShader_setUniform_NoxBoolean(shader, "hasMask", maskImage.get() != nullptr);
        NoxShader_setUniform_NoxReal(shader, "width", static_cast<double>(width));
        NoxShader_setUniform_NoxReal(shader, "height", static_cast<double>(height));
        NoxShader_setUniform_NoxReal(shader, "inset", static_cast<double>(inset));
        NoxShader_setUniform_NoxReal(shader, "radius", scaled);
        NoxShader_setUniform_NoxReal(shader, "quality", q);
        NoxShader_setTransparent(shader, inset > 0);
        return render(shader, width, height, depth, wrapMode);
    }

    HeldImage weightTable(weightImage(weights));
    if (!weightTable.get()) return nullptr;
    const float q = clampQuality(quality, 0);
    NoxShader shader = shaders.blurShader;
    // A radial or zoom blur may have used this shader before and left its values in it, so all of
    // them are put back.
    NoxShader_setUniform_NoxBoolean(shader, "radial", false);
    NoxShader_setUniform_NoxInteger(shader, "symmetry", NoxImageBlur_Symmetry_Both);
    NoxShader_setUniform_NoxBoolean(shader, "zoom", false);
    NoxShader_setUniform_NoxPoint2d(shader, "center", NoxPoint2d{0.5f, 0.5f});

    // Horizontally, from the input into the grown size; then vertically within it.
    setBlurPass(shader, input.get(), maskImage.get(), weightTable.get(), weights.size(), width, height, inset,
                q);
    // One tap is one pixel of the source: within the inset, the shader's coordinates run from 0 to
    // 1 over the source, not over the grown output.
    NoxShader_setUniform_NoxPoint2d(shader, "direction",
                                    NoxPoint2d{1.f / static_cast<float>(input.get()->pixelsWide), 0});
    // Kept until the second pass, which reads it as its texture, has been drawn.
    HeldImage horizontal(render(shader, width, height, depth, wrapMode));
    if (!horizontal.get()) return nullptr;

    // The border already exists now, so the inset is 0 and the output stays the same size. Passing
    // the inset again would shrink the picture into a second border.
    setBlurPass(shader, horizontal.get(), maskImage.get(), weightTable.get(), weights.size(), width, height,
                0, q);
    // With no inset the coordinates span the grown image, so a pixel is 1 / height of the output
    // here, not of the input.
    NoxShader_setUniform_NoxPoint2d(shader, "direction", NoxPoint2d{0, 1.f / static_cast<float>(height)});
    return render(shader, width, height, depth, wrapMode);
}

// Blurs along a line in one pass. When it isn't symmetric, only one side of each pixel is sampled.
NoxImage NoxImageBlur_blurDirectionally(NoxImageBlur blur, NoxImage image, NoxImage mask,
                                        NoxImageBlur_Shape shape, bool symmetric, bool expandBounds,
                                        double radius, double quality, double angle) {
    return onePass(
        blur, image, mask, shape, expandBounds, radius, quality, 1, [&](NoxShader shader, NoxImage input) {
            // The angle is in degrees.
            const double radians = angle * M_PI / 180;
            NoxShader_setUniform_NoxBoolean(shader, "radial", false);
            NoxShader_setUniform_NoxInteger(
                shader, "symmetry", symmetric ? NoxImageBlur_Symmetry_Both : NoxImageBlur_Symmetry_Backward);
            NoxShader_setUniform_NoxBoolean(shader, "zoom", false);
            NoxShader_setUniform_NoxPoint2d(shader, "center", NoxPoint2d{0.5f, 0.5f});
            // Each part is divided by its own side, so a tap moves one pixel at any angle. On an
            // image of 100×50 pixels, 0° gives (0.01, 0) and 90° gives about (0, 0.02).
            NoxShader_setUniform_NoxPoint2d(
                shader, "direction",
                NoxPoint2d{static_cast<float>(std::cos(radians) / static_cast<double>(input->pixelsWide)),
                           static_cast<float>(std::sin(radians) / static_cast<double>(input->pixelsHigh))});
        });
}

// Radial dispersion turns the taps around the center; any other value moves them along the line
// through it. Both grow with the distance from the center, which itself stays sharp.
NoxImage NoxImageBlur_blurRadially(NoxImageBlur blur, NoxImage image, NoxImage mask, NoxImageBlur_Shape shape,
                                   NoxImageBlur_Dispersion dispersion, NoxImageBlur_Symmetry symmetry,
                                   NoxPoint2d center, double radius, double quality, bool expandBounds) {
    const bool radial = dispersion == NoxImageBlur_Dispersion_Radial;
    // The shader tells three cases apart: 0 samples forward, 1 backward and anything else both
    // ways. An out-of-range value becomes the nearest of them.
    const int sides = std::clamp(static_cast<int>(symmetry), 0, 2);
    // A radial blur makes its weights for twice the radius, so a radius of 10 gets a table for 20
    // and reaches farther round the arc.
    return onePass(blur, image, mask, shape, expandBounds, radius, quality, radial ? 2 : 1,
                   [&](NoxShader shader, NoxImage input) {
                       NoxShader_setUniform_NoxBoolean(shader, "radial", radial);
                       NoxShader_setUniform_NoxInteger(shader, "symmetry", sides);
                       NoxShader_setUniform_NoxBoolean(shader, "zoom", true);
                       // The shader measures distances in texture coordinates, so the center is
                       // converted from the caller's coordinates for this image.
                       NoxShader_setUniform_NoxPoint2d(
                           shader, "center", NoxShader_samplerCoordinatesFromNoxCoordinates(center, input));
                       // Both parts use the width, because the shader multiplies them by the
                       // offset from the center, or for a radial blur uses x alone as an angle per
                       // unit of distance.
                       const float step = 1.f / static_cast<float>(input->pixelsWide);
                       NoxShader_setUniform_NoxPoint2d(shader, "direction", NoxPoint2d{step, step});
                   });
}

// Convenience for a single blur: it makes and drops both shaders each time, so repeated blurs are
// cheaper with a kept blur object.
NoxImage NoxImage_blur(NoxImage image, double radius) {
    NoxImageBlur blur = NoxImageBlur_make();
    // This reference keeps the blur object alive through the call, and the release below frees it.
    // A null image or a tiny radius is handled as in NoxImageBlur_blur.
    NoxRetain(blur);
    NoxImage blurred = NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, radius, 1);
    NoxRelease(blur);
    return blurred;
}

}  // extern "C"
