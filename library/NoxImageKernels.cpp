// The CPU image backend's effects (library/NoxImageKernels.hh).
//
// The pixel loops are written once with Highway's portable vectors and compiled for each target by
// foreach_target.h; HWY_DYNAMIC_DISPATCH picks the best one the processor has. Everything that isn't a
// pixel loop (the noise field, row bands, parameters) is plain C++ below.
//
// How the frost matches llvmpipe: texture coordinates become texel positions with 8 fractional bits,
// and the four texels are blended with 8-bit weights (what llvmpipe's filtering of 8-bit textures does);
// the displacement is read from a half-float field with float weights (its filtering of float textures).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "library/NoxImageKernels.cpp"
#include "library/NoxImageKernels.hh"

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>
#include <cstring>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace nox::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using VU = hn::Vec<DU>;

/// Channel `shift` (0 blue, 8 green, 16 red, 24 alpha) of BGRA words, as integers 0..255.
HWY_INLINE VI channel(VU pixels, int shift) {
    const DI di;
    const DU du;
    return hn::BitCast(di, hn::And(hn::ShiftRightSame(pixels, shift), hn::Set(du, 0xffu)));
}

/// Floats 0..1 (NaN as 0) as bytes, rounded to nearest.
HWY_INLINE VI toByte(VF value) {
    const DF df;
    value = hn::IfThenElse(value == value, value, hn::Zero(df));
    value = hn::Min(hn::Max(value, hn::Zero(df)), hn::Set(df, 1.f));
    return hn::NearestInt(hn::Mul(value, hn::Set(df, 255.f)));
}

HWY_INLINE VU packBgra(VI b, VI g, VI r, VI a) {
    const DU du;
    return hn::BitCast(
        du, hn::Or(hn::Or(b, hn::ShiftLeft<8>(g)), hn::Or(hn::ShiftLeft<16>(r), hn::ShiftLeft<24>(a))));
}

/// Loads `count` ≤ lanes pixels (the rest zero).
HWY_INLINE VU loadPixels(const uint32_t *source, size_t count) {
    const DU du;
    if (count == hn::Lanes(du)) return hn::LoadU(du, source);
    HWY_ALIGN uint32_t lanes[hn::MaxLanes(du)] = {};
    memcpy(lanes, source, count * 4);
    return hn::Load(du, lanes);
}

HWY_INLINE void storePixels(VU pixels, uint32_t *target, size_t count) {
    const DU du;
    if (count == hn::Lanes(du)) {
        hn::StoreU(pixels, du, target);
        return;
    }
    HWY_ALIGN uint32_t lanes[hn::MaxLanes(du)];
    hn::Store(pixels, du, lanes);
    memcpy(target, lanes, count * 4);
}

// ---- Map Image Colors

void MapColorsRows(const ImageView &in, const MutableImageView &out, const uint8_t *strip, uint32_t count,
                   float amount, uint32_t rowBegin, uint32_t rowEnd) {
    const DF df;
    const DI di;
    const DU du;
    const size_t lanes = hn::Lanes(df);
    const VF inverse255 = hn::Set(df, 1.f / 255.f);
    const VF one = hn::Set(df, 1.f);
    const VF zero = hn::Zero(df);
    const VF amountV = hn::Set(df, amount);
    const VF lastIndex = hn::Set(df, static_cast<float>(count - 1));
    const VI lastPair = hn::Set(di, static_cast<int32_t>(count >= 2 ? count - 2 : 0));
    const uint32_t *stripWords = reinterpret_cast<const uint32_t *>(strip);
    for (uint32_t y = rowBegin; y < rowEnd; ++y) {
        const auto *source = reinterpret_cast<const uint32_t *>(in.pixels + y * in.bytesPerRow);
        auto *target = reinterpret_cast<uint32_t *>(out.pixels + y * out.bytesPerRow);
        for (size_t x = 0; x < in.width; x += lanes) {
            const size_t n = std::min<size_t>(lanes, in.width - x);
            const VU pixels = loadPixels(source + x, n);
            const VF b = hn::Mul(hn::ConvertTo(df, channel(pixels, 0)), inverse255);
            const VF g = hn::Mul(hn::ConvertTo(df, channel(pixels, 8)), inverse255);
            const VF r = hn::Mul(hn::ConvertTo(df, channel(pixels, 16)), inverse255);
            const VF a = hn::Mul(hn::ConvertTo(df, channel(pixels, 24)), inverse255);
            // Brightness of the colour without its premultiplication; 0 where nothing is visible.
            const VF weighted = hn::MulAdd(r, hn::Set(df, .299f),
                                           hn::MulAdd(g, hn::Set(df, .587f), hn::Mul(b, hn::Set(df, .114f))));
            const VF lum = hn::IfThenElse(a > zero, hn::Div(weighted, a), zero);
            // Position along the strip between the first and the last pixel centre; NaN brightness is 0.
            VF position = hn::Mul(hn::Min(hn::Max(lum, zero), one), lastIndex);
            position = hn::IfThenElse(position == position, position, zero);
            VI index = hn::Min(hn::ConvertTo(di, position), lastPair);
            const VF weight = hn::Min(hn::Sub(position, hn::ConvertTo(df, index)), one);
            const VU first = hn::GatherIndex(du, stripWords, index);
            const VU second =
                count >= 2 ? hn::GatherIndex(du, stripWords, hn::Add(index, hn::Set(di, 1))) : first;
            VF channels[4] = {b, g, r, a};
            VI bytes[4];
            for (int c = 0; c < 4; ++c) {
                const VF from = hn::Mul(hn::ConvertTo(df, channel(first, 8 * c)), inverse255);
                const VF to = hn::Mul(hn::ConvertTo(df, channel(second, 8 * c)), inverse255);
                const VF gradient = hn::MulAdd(hn::Sub(to, from), weight, from);
                // mix(o, g, amount) × o.a
                const VF mixed = hn::MulAdd(hn::Sub(gradient, channels[c]), amountV, channels[c]);
                bytes[c] = toByte(hn::Mul(mixed, a));
            }
            storePixels(packBgra(bytes[0], bytes[1], bytes[2], bytes[3]), target + x, n);
        }
    }
}

// ---- Frost Image

/// Whole floats as integers; values beyond 32 bits (infinite displacements) as the lowest integer, which
/// the edge clamp turns into the first texel, as the x86 conversion llvmpipe uses does.
HWY_INLINE VI toFixed(VF whole) {
    const DF df;
    const DI di;
    const auto tooLarge = whole >= hn::Set(df, 2147483648.f);
    return hn::IfThenElse(hn::RebindMask(di, tooLarge), hn::Set(di, INT32_MIN), hn::ConvertTo(di, whole));
}

/// One displaced sample's colour channel (`shift`) and alpha, blended from four texels with 8-bit weights:
/// sums of 0..255 × 65536.
HWY_INLINE void sample(const uint32_t *pixels, size_t wordsPerRow, VF px, VF py, VI maxX, VI maxY, int shift,
                       VI &colour, VI &alpha) {
    const DF df;
    const DI di;
    const DU du;
    const VI fixedX = toFixed(hn::Floor(hn::Mul(px, hn::Set(df, 256.f))));
    const VI fixedY = toFixed(hn::Floor(hn::Mul(py, hn::Set(df, 256.f))));
    const VI wx = hn::And(fixedX, hn::Set(di, 255));
    const VI wy = hn::And(fixedY, hn::Set(di, 255));
    const VI zero = hn::Zero(di);
    const VI x0i = hn::ShiftRight<8>(fixedX);
    const VI y0i = hn::ShiftRight<8>(fixedY);
    // Clamped to the edge, as the pool's textures are.
    const VI x0 = hn::Min(hn::Max(x0i, zero), maxX);
    const VI x1 = hn::Min(hn::Max(hn::Add(x0i, hn::Set(di, 1)), zero), maxX);
    const VI row0 =
        hn::Mul(hn::Min(hn::Max(y0i, zero), maxY), hn::Set(di, static_cast<int32_t>(wordsPerRow)));
    const VI row1 = hn::Mul(hn::Min(hn::Max(hn::Add(y0i, hn::Set(di, 1)), zero), maxY),
                            hn::Set(di, static_cast<int32_t>(wordsPerRow)));
    const VU t00 = hn::GatherIndex(du, pixels, hn::Add(row0, x0));
    const VU t01 = hn::GatherIndex(du, pixels, hn::Add(row0, x1));
    const VU t10 = hn::GatherIndex(du, pixels, hn::Add(row1, x0));
    const VU t11 = hn::GatherIndex(du, pixels, hn::Add(row1, x1));
    const VI ix = hn::Sub(hn::Set(di, 256), wx);
    const VI iy = hn::Sub(hn::Set(di, 256), wy);
    auto blend = [&](int s) {
        const VI top = hn::Add(hn::Mul(channel(t00, s), ix), hn::Mul(channel(t01, s), wx));
        const VI bottom = hn::Add(hn::Mul(channel(t10, s), ix), hn::Mul(channel(t11, s), wx));
        return hn::Add(hn::Mul(top, iy), hn::Mul(bottom, wy));
    };
    colour = blend(shift);
    alpha = blend(24);
}

/// One row of the frost, given each field's displacement at every pixel of the row (in texture units, noise
/// × amount), `fields` rows of `stride` floats each for x and for y.
void FrostRow(const ImageView &in, uint32_t *target, uint32_t y, const float *dx, const float *dy,
              size_t stride, int fields, const NoxFrostedGlassValues &values) {
    const DF df;
    const DI di;
    const size_t lanes = hn::Lanes(df);
    const auto *pixels = reinterpret_cast<const uint32_t *>(in.pixels);
    const size_t wordsPerRow = in.bytesPerRow / 4;
    const float width = static_cast<float>(in.width), height = static_cast<float>(in.height);
    const VF widthV = hn::Set(df, width), heightV = hn::Set(df, height);
    const VF half = hn::Set(df, .5f);
    const VI maxX = hn::Set(di, static_cast<int32_t>(in.width - 1));
    const VI maxY = hn::Set(di, static_cast<int32_t>(in.height - 1));
    const float spread = values.chromaticAberration / 3.f;
    const VF factors[3] = {hn::Set(df, 1.f - spread), hn::Set(df, 1.f), hn::Set(df, 1.f + spread)};
    // The same position in the input (gl_FragCoord / viewport size).
    const VF vy = hn::Div(hn::Set(df, static_cast<float>(y) + .5f), heightV);
    const VF scale = hn::Set(df, 1.f / (255.f * 65536.f));
    const VF inverseFields = hn::Set(df, 1.f / static_cast<float>(fields));
    const VF zero = hn::Zero(df), one = hn::Set(df, 1.f);
    const VF tint[4] = {hn::Set(df, values.color[2]), hn::Set(df, values.color[1]),
                        hn::Set(df, values.color[0]), hn::Set(df, values.color[3])};
    for (size_t x = 0; x < in.width; x += lanes) {
        const size_t n = std::min<size_t>(lanes, in.width - x);
        const VF vx =
            hn::Div(hn::Add(hn::ConvertTo(df, hn::Iota(di, static_cast<int32_t>(x))), half), widthV);
        VF sum[4] = {zero, zero, zero, zero};  // blue, green, red, alpha
        for (int field = 0; field < fields; ++field) {
            const VF ddx = hn::LoadU(df, dx + field * stride + x);
            const VF ddy = hn::LoadU(df, dy + field * stride + x);
            VF alphas = zero;
            for (int s = 0; s < 3; ++s) {
                // Red from the least displaced sample, green from the middle one, blue from the most.
                const int shift = 16 - 8 * s;
                const VF px = hn::Sub(hn::Mul(hn::MulAdd(ddx, factors[s], vx), widthV), half);
                const VF py = hn::Sub(hn::Mul(hn::MulAdd(ddy, factors[s], vy), heightV), half);
                VI colour, alpha;
                sample(pixels, wordsPerRow, px, py, maxX, maxY, shift, colour, alpha);
                sum[2 - s] = hn::Add(sum[2 - s], hn::Mul(hn::ConvertTo(df, colour), scale));
                alphas = hn::Add(alphas, hn::Mul(hn::ConvertTo(df, alpha), scale));
            }
            sum[3] = hn::Add(sum[3], hn::Mul(alphas, hn::Set(df, 1.f / 3.f)));
        }
        VF a = hn::Mul(sum[3], inverseFields);
        VI bytes[4];
        const auto visible = a > zero;
        const VF tintedAlpha = hn::Mul(a, tint[3]);
        for (int c = 0; c < 3; ++c) {
            VF colour = hn::Mul(sum[c], inverseFields);
            // Tint the colour without its premultiplication, clamp, premultiply again.
            colour = hn::IfThenElse(visible, hn::Div(colour, a), colour);
            colour = hn::Mul(colour, tint[c]);
            colour = hn::IfThenElse(colour == colour, colour, zero);
            colour = hn::Min(hn::Max(colour, zero), one);
            bytes[c] = toByte(hn::Mul(colour, tintedAlpha));
        }
        bytes[3] = toByte(tintedAlpha);
        storePixels(packBgra(bytes[0], bytes[1], bytes[2], bytes[3]), target + x, n);
    }
}

}  // namespace nox::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <algorithm>
#include <thread>

#include "platform/dispatch/NoxDispatch.h"

namespace nox::kernels {

HWY_EXPORT(MapColorsRows);
HWY_EXPORT(FrostRow);

namespace {

// ---- The noise, as the shaders' noise snippet computes it (single precision, the same steps)

inline float mod289(float x) {
    return x - std::floor(x * (1.f / 289.f)) * 289.f;
}

inline float permute(float x) {
    return mod289((x * 34.f + 1.f) * x);
}

inline float step(float edge, float x) {
    return x < edge ? 0.f : 1.f;
}

inline void gradient(float hash, float &gx, float &gy, float &gz) {
    const float j = hash - 49.f * std::floor(hash * (1.f / 49.f));
    const float a = std::floor(j * (1.f / 7.f));
    const float b = j - 7.f * a;
    gx = a * (2.f / 7.f) - (6.f / 7.f);
    gy = b * (2.f / 7.f) - (6.f / 7.f);
    gz = 1.f - std::fabs(gx) - std::fabs(gy);
    const float lower = step(gz, 0.f);
    const float sx = step(0.f, gx) * 2.f - 1.f;
    const float sy = step(0.f, gy) * 2.f - 1.f;
    const float fx = sx * (1.f - std::fabs(gy));
    const float fy = sy * (1.f - std::fabs(gx));
    gx = gx + (fx - gx) * lower;
    gy = gy + (fy - gy) * lower;
    const float inverseLength = 1.f / std::sqrt(gx * gx + gy * gy + gz * gz);
    gx *= inverseLength;
    gy *= inverseLength;
    gz *= inverseLength;
}

void simplex2(const float v[3], float &outX, float &outY) {
    const float skew = 1.f / 3.f, unskew = 1.f / 6.f;
    const float s = (v[0] + v[1] + v[2]) * skew;
    const float cell[3] = {std::floor(v[0] + s), std::floor(v[1] + s), std::floor(v[2] + s)};
    const float u = (cell[0] + cell[1] + cell[2]) * unskew;
    const float x0[3] = {v[0] - cell[0] + u, v[1] - cell[1] + u, v[2] - cell[2] + u};
    const float larger[3] = {step(x0[1], x0[0]), step(x0[2], x0[1]), step(x0[0], x0[2])};
    const float smallerZxy[3] = {1.f - larger[2], 1.f - larger[0], 1.f - larger[1]};
    float first[3], second[3];
    for (int k = 0; k < 3; ++k) {
        first[k] = std::min(larger[k], smallerZxy[k]);
        second[k] = std::max(larger[k], smallerZxy[k]);
    }
    float corner[4][3];
    for (int k = 0; k < 3; ++k) {
        corner[0][k] = x0[k];
        corner[1][k] = x0[k] - first[k] + unskew;
        corner[2][k] = x0[k] - second[k] + 2.f * unskew;
        corner[3][k] = x0[k] - 1.f + 3.f * unskew;
    }
    float i[3];
    for (int k = 0; k < 3; ++k) i[k] = cell[k] - 289.f * std::floor(cell[k] * (1.f / 289.f));
    const float offsets[3][4] = {
        {0.f, first[0], second[0], 1.f}, {0.f, first[1], second[1], 1.f}, {0.f, first[2], second[2], 1.f}};
    float resultX = 0.f, resultY = 0.f;
    for (int c = 0; c < 4; ++c) {
        const float hash =
            permute(permute(permute(i[2] + offsets[2][c]) + i[1] + offsets[1][c]) + i[0] + offsets[0][c]);
        float ax, ay, az, bx, by, bz;
        gradient(hash, ax, ay, az);
        gradient(permute(hash), bx, by, bz);
        const float *o = corner[c];
        float falloff = std::max(.6f - (o[0] * o[0] + o[1] * o[1] + o[2] * o[2]), 0.f);
        falloff *= falloff;
        falloff *= falloff;
        resultX += falloff * (ax * o[0] + ay * o[1] + az * o[2]);
        resultY += falloff * (bx * o[0] + by * o[1] + bz * o[2]);
    }
    outX = 32.f * resultX;
    outY = 32.f * resultY;
}

void fractal(float v[3], NoxInteger levels, float roughness, float spacing, float &outX, float &outY) {
    float sumX = 0.f, sumY = 0.f, amplitude = 1.f, amplitudes = 0.f;
    for (NoxInteger level = 0; level < levels; ++level) {
        float x, y;
        simplex2(v, x, y);
        sumX += x * amplitude;
        sumY += y * amplitude;
        amplitudes += amplitude;
        amplitude *= roughness;
        v[0] = v[0] * spacing + 5.21f;
        v[1] = v[1] * spacing + 1.37f;
        v[2] = v[2] * spacing;
    }
    outX = amplitudes > 0.f ? sumX / amplitudes : 0.f;
    outY = amplitudes > 0.f ? sumY / amplitudes : 0.f;
}

/// The nearest half-float value, as a render target of half floats stores it.
float roundToHalf(float value) {
    if (!std::isfinite(value)) return value;
    const float magnitude = std::fabs(value);
    if (magnitude >= 65520.f) return std::copysign(INFINITY, value);
    if (magnitude < 6.103515625e-05f)  // below the smallest normal half: steps of 2⁻²⁴
        return std::nearbyint(value * 16777216.f) / 16777216.f;
    uint32_t bits;
    memcpy(&bits, &value, 4);
    bits += 0xfffu + ((bits >> 13) & 1u);
    bits &= ~0x1fffu;
    memcpy(&value, &bits, 4);
    return value;
}

/// Scratch memory of the calling thread, grown as needed and kept: a steady stream allocates nothing.
/// 0 and 1: a row's displacements in x and y; 2: the field of a frost call.
std::vector<float> &scratch(int which) {
    thread_local std::vector<float> buffers[3];
    return buffers[which];
}

}  // namespace

void frostOffset(const NoxFrostedGlassValues &values, float aspectRatio, float s, float t, float field,
                 float *dx, float *dy) {
    float n[3] = {s - .5f - values.noisePosition[0] + field,
                  (t - .5f - values.noisePosition[1]) / aspectRatio, values.noiseTime};
    n[0] *= values.noiseScale;
    n[1] *= values.noiseScale;
    float x, y;
    fractal(n, values.levels, values.roughness, values.spacing, x, y);
    *dx = x * values.noiseAmount;
    *dy = y * values.noiseAmount;
}

void forEachRowBand(uint32_t rows, size_t workPerRow, const std::function<void(uint32_t, uint32_t)> &work) {
    static const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // Below about a quarter of a millisecond of work, another thread costs more than it saves.
    constexpr size_t minimumWorkPerBand = 64 * 1024;
    const size_t total = static_cast<size_t>(rows) * std::max<size_t>(workPerRow, 1);
    const uint32_t bands = static_cast<uint32_t>(
        std::max<size_t>(1, std::min<size_t>({cores, rows, total / minimumWorkPerBand})));
    if (bands <= 1) {
        if (rows) work(0, rows);
        return;
    }
    NoxDispatchGroup group = NoxDispatchGroup_create();
    auto bandStart = [rows, bands](uint32_t band) {
        return static_cast<uint32_t>(static_cast<uint64_t>(rows) * band / bands);
    };
    for (uint32_t band = 1; band < bands; ++band)
        NoxDispatchGroup_async(group, NoxDispatchQueue_getGlobal(),
                               [&, band] { work(bandStart(band), bandStart(band + 1)); });
    work(0, bandStart(1));
    NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_FOREVER);
    NoxDispatchGroup_release(group);
}

void mapColors(const ImageView &in, const MutableImageView &out, const uint8_t *strip, uint32_t count,
               float amount) {
    if (!in.pixels || !out.pixels || !strip || !count || in.width != out.width || in.height != out.height)
        return;
    forEachRowBand(in.height, in.width, [&](uint32_t begin, uint32_t end) {
        HWY_DYNAMIC_DISPATCH(MapColorsRows)(in, out, strip, count, amount, begin, end);
    });
}

bool frost(const ImageView &in, const MutableImageView &out, const NoxFrostedGlassValues &values,
           uint32_t fieldWide, uint32_t fieldHigh) {
    if (!in.pixels || !out.pixels || in.width != out.width || in.height != out.height || !in.width ||
        !in.height)
        return false;
    // Texel indices are 32-bit lanes.
    if (in.bytesPerRow / 4 * static_cast<uint64_t>(in.height) > INT32_MAX) return false;
    const int fields = static_cast<int>(std::max<NoxInteger>(1, values.iterations));
    const uint32_t width = in.width, height = in.height;
    const size_t stride = (width + 31) / 32 * 32;
    const bool fromField = fieldWide >= 2 && fieldHigh >= 2;
    // The field: texel (i, j) holds the displacement at texture coordinate (i, j) / (size − 1) of each
    // field, rounded to half floats.
    std::vector<float> &field = scratch(2);
    if (fromField) {
        field.resize(static_cast<size_t>(fieldWide) * fieldHigh * 2 * fields);
        forEachRowBand(
            fieldHigh, static_cast<size_t>(fieldWide) * 40 * values.levels * fields,
            [&](uint32_t begin, uint32_t end) {
                for (uint32_t j = begin; j < end; ++j)
                    for (uint32_t i = 0; i < fieldWide; ++i)
                        for (int f = 0; f < fields; ++f) {
                            float dx, dy;
                            frostOffset(values, values.aspectRatio,
                                        static_cast<float>(i) / static_cast<float>(fieldWide - 1),
                                        static_cast<float>(j) / static_cast<float>(fieldHigh - 1),
                                        static_cast<float>(f), &dx, &dy);
                            float *texel =
                                &field[((static_cast<size_t>(j) * fieldWide + i) * fields + f) * 2];
                            texel[0] = roundToHalf(dx);
                            texel[1] = roundToHalf(dy);
                        }
            });
    }
    const size_t perPixelWork = fromField ? 40 : 40 + 60 * static_cast<size_t>(values.levels);
    forEachRowBand(
        height, static_cast<size_t>(width) * perPixelWork * fields, [&](uint32_t begin, uint32_t end) {
            std::vector<float> &dx = scratch(0);
            std::vector<float> &dy = scratch(1);
            dx.resize(stride * fields);
            dy.resize(stride * fields);
            for (uint32_t y = begin; y < end; ++y) {
                const float t = (static_cast<float>(y) + .5f) / static_cast<float>(height);
                if (fromField) {
                    // The field filtered as a texture is: bilinear, float weights, clamped at the edges.
                    const float v = t * static_cast<float>(fieldHigh - 1);
                    const uint32_t j0 = std::min(static_cast<uint32_t>(v), fieldHigh - 1);
                    const uint32_t j1 = std::min(j0 + 1, fieldHigh - 1);
                    const float wv = v - static_cast<float>(j0);
                    for (uint32_t x = 0; x < width; ++x) {
                        const float s = (static_cast<float>(x) + .5f) / static_cast<float>(width);
                        const float u = s * static_cast<float>(fieldWide - 1);
                        const uint32_t i0 = std::min(static_cast<uint32_t>(u), fieldWide - 1);
                        const uint32_t i1 = std::min(i0 + 1, fieldWide - 1);
                        const float wu = u - static_cast<float>(i0);
                        for (int f = 0; f < fields; ++f) {
                            auto at = [&](uint32_t i, uint32_t j, int component) {
                                return field[((static_cast<size_t>(j) * fieldWide + i) * fields + f) * 2 +
                                             component];
                            };
                            for (int component = 0; component < 2; ++component) {
                                const float top = at(i0, j0, component) +
                                                  (at(i1, j0, component) - at(i0, j0, component)) * wu;
                                const float bottom = at(i0, j1, component) +
                                                     (at(i1, j1, component) - at(i0, j1, component)) * wu;
                                (component ? dy : dx)[f * stride + x] = top + (bottom - top) * wv;
                            }
                        }
                    }
                } else {
                    for (uint32_t x = 0; x < width; ++x) {
                        const float s = (static_cast<float>(x) + .5f) / static_cast<float>(width);
                        for (int f = 0; f < fields; ++f)
                            frostOffset(values, values.aspectRatio, s, t, static_cast<float>(f),
                                        &dx[f * stride + x], &dy[f * stride + x]);
                    }
                }
                HWY_DYNAMIC_DISPATCH(FrostRow)
                (in, reinterpret_cast<uint32_t *>(out.pixels + y * out.bytesPerRow), y, dx.data(), dy.data(),
                 stride, fields, values);
            }
        });
    return true;
}

}  // namespace nox::kernels

#endif  // HWY_ONCE
