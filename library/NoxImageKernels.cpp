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
// foreach_target.h includes the file named here again for each enabled target, with a different
// HWY_NAMESPACE each time. The vector code down to HWY_AFTER_NAMESPACE is therefore compiled
// several times, and the part under HWY_ONCE a single time. The path must go on naming this very
// file.
#define HWY_TARGET_INCLUDE "library/NoxImageKernels.cpp"
#include "library/NoxImageKernels.hh"

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>
#include <cstring>
#include <vector>

// Between this and HWY_AFTER_NAMESPACE functions are compiled with the current target's
// instructions. A function that uses vectors has to stand inside the pair, and plain code that
// must run on every processor outside it.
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
    // The mask leaves at most 255, so reading the lanes as signed changes nothing. For 0x80402010
    // and shift 16, the shift gives 0x8040 and the mask 0x40, a red of 64.
    return hn::BitCast(di, hn::And(hn::ShiftRightSame(pixels, shift), hn::Set(du, 0xffu)));
}

/// Floats 0..1 (NaN as 0) as bytes, rounded to nearest.
HWY_INLINE VI toByte(VF value) {
    const DF df;
    // NaN is the one value unequal to itself. It has to go before Min and Max, whose result for
    // NaN differs between targets.
    value = hn::IfThenElse(value == value, value, hn::Zero(df));
    value = hn::Min(hn::Max(value, hn::Zero(df)), hn::Set(df, 1.f));
    // NearestInt rounds ties to even: 0.5 becomes 127.5 and then 128.
    return hn::NearestInt(hn::Mul(value, hn::Set(df, 255.f)));
}

// Nothing is masked here, so each argument must already be 0..255, as toByte leaves it; a larger
// or negative one would spill into the neighbouring channels. Blue 1, green 2, red 3 and alpha 255
// give 0xff030201.
HWY_INLINE VU packBgra(VI b, VI g, VI r, VI a) {
    const DU du;
    return hn::BitCast(
        du, hn::Or(hn::Or(b, hn::ShiftLeft<8>(g)), hn::Or(hn::ShiftLeft<16>(r), hn::ShiftLeft<24>(a))));
}

/// Loads `count` ≤ lanes pixels (the rest zero).
HWY_INLINE VU loadPixels(const uint32_t *source, size_t count) {
    const DU du;
    if (count == hn::Lanes(du)) return hn::LoadU(du, source);
    // The last group of a row can be shorter than a vector. Going through this buffer keeps the
    // load from reading past the row's end. MaxLanes is the compile-time bound an array needs,
    // while Lanes may be known only at run time.
    HWY_ALIGN uint32_t lanes[hn::MaxLanes(du)] = {};
    memcpy(lanes, source, count * 4);
    return hn::Load(du, lanes);
}

// Writes exactly `count` pixels. A full store at a row's end would overwrite what follows it,
// possibly the first row of a band that another thread is drawing.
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
    // Needs `count` of at least 1, which mapColors checks: 0 − 1 would wrap to a huge unsigned
    // number.
    const VF lastIndex = hn::Set(df, static_cast<float>(count - 1));
    // The index stops one short of the last pixel so that index + 1 stays inside the strip. With
    // 256 pixels and brightness 1, the position is 255, the index 254 and the weight 1, which is
    // exactly the last pixel.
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
            // ConvertTo truncates, which equals the floor here because the position is never
            // negative.
            VI index = hn::Min(hn::ConvertTo(di, position), lastPair);
            const VF weight = hn::Min(hn::Sub(position, hn::ConvertTo(df, index)), one);
            const VU first = hn::GatherIndex(du, stripWords, index);
            // A strip of one pixel has no neighbour to read, so the first is used twice and the
            // weight has no effect.
            const VU second =
                count >= 2 ? hn::GatherIndex(du, stripWords, hn::Add(index, hn::Set(di, 1))) : first;
            // In byte order, so that index c goes with shift 8 × c of the strip's pixels and with
            // packBgra's arguments.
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
    // 2³¹ is the first float too large for a signed 32-bit integer; the next one below,
    // 2147483520, still converts exactly.
    const auto tooLarge = whole >= hn::Set(df, 2147483648.f);
    // The caller's shift by 8 turns INT32_MIN into −8388608, which its clamp then takes to texel
    // 0.
    return hn::IfThenElse(hn::RebindMask(di, tooLarge), hn::Set(di, INT32_MIN), hn::ConvertTo(di, whole));
}

/// One displaced sample's colour channel (`shift`) and alpha, blended from four texels with 8-bit weights:
/// 0..255.
HWY_INLINE void sample(const uint32_t *pixels, size_t wordsPerRow, VF px, VF py, VI maxX, VI maxY, int shift,
                       VF &colour, VF &alpha) {
    const DF df;
    const DI di;
    const DU du;
    // The lower 8 bits are the weight and the rest the texel: 10.75 becomes 2752, texel 10 with
    // weight 192 of 256. Floor, not truncation, keeps this right left of the image: −0.25 becomes
    // −64, texel −1 with weight 192.
    const VI fixedX = toFixed(hn::Floor(hn::Mul(px, hn::Set(df, 256.f))));
    const VI fixedY = toFixed(hn::Floor(hn::Mul(py, hn::Set(df, 256.f))));
    const VI wx = hn::And(fixedX, hn::Set(di, 255));
    const VI wy = hn::And(fixedY, hn::Set(di, 255));
    const VI zero = hn::Zero(di);
    // On signed lanes this shift rounds towards minus infinity, so that it pairs with the mask
    // above for negative positions too.
    const VI x0i = hn::ShiftRight<8>(fixedX);
    const VI y0i = hn::ShiftRight<8>(fixedY);
    // Clamped to the edge, as the pool's textures are.
    const VI x0 = hn::Min(hn::Max(x0i, zero), maxX);
    // Stepped from the unclamped x0i. For a position at texel −1, both neighbours then clamp to
    // texel 0 and the edge colour comes out unmixed; stepping from the clamped x0 would blend in
    // texel 1.
    const VI x1 = hn::Min(hn::Max(hn::Add(x0i, hn::Set(di, 1)), zero), maxX);
    // Row offsets count pixels in 32-bit lanes. frost refuses images with more than INT32_MAX
    // words, so neither the product nor the sum with x overflows.
    const VI row0 =
        hn::Mul(hn::Min(hn::Max(y0i, zero), maxY), hn::Set(di, static_cast<int32_t>(wordsPerRow)));
    const VI row1 = hn::Mul(hn::Min(hn::Max(hn::Add(y0i, hn::Set(di, 1)), zero), maxY),
                            hn::Set(di, static_cast<int32_t>(wordsPerRow)));
    const VU t00 = hn::GatherIndex(du, pixels, hn::Add(row0, x0));
    const VU t01 = hn::GatherIndex(du, pixels, hn::Add(row0, x1));
    const VU t10 = hn::GatherIndex(du, pixels, hn::Add(row1, x0));
    const VU t11 = hn::GatherIndex(du, pixels, hn::Add(row1, x1));
    // Blended in floats, with the 8-bit weights: every step is exact.
    const VF weightX = hn::Mul(hn::ConvertTo(df, wx), hn::Set(df, 1.f / 256.f));
    const VF weightY = hn::Mul(hn::ConvertTo(df, wy), hn::Set(df, 1.f / 256.f));
    // A result has at most 8 integer bits and, after two 8-bit weights, 16 fractional ones. These
    // 24 bits just fit a float's significand, so targets with and without a fused MulAdd agree.
    auto blend = [&](int s) {
        const VF c00 = hn::ConvertTo(df, channel(t00, s)), c01 = hn::ConvertTo(df, channel(t01, s));
        const VF c10 = hn::ConvertTo(df, channel(t10, s)), c11 = hn::ConvertTo(df, channel(t11, s));
        const VF top = hn::MulAdd(hn::Sub(c01, c00), weightX, c00);
        const VF bottom = hn::MulAdd(hn::Sub(c11, c10), weightX, c10);
        return hn::MulAdd(hn::Sub(bottom, top), weightY, top);
    };
    colour = blend(shift);
    alpha = blend(24);
}

/// One row of the frost. `dx` and `dy` hold each field's displacement (in texture units, noise × amount),
/// `fields` rows of `stride` floats: with `fieldWide` 0, one per pixel of the row; otherwise the field's
/// row at this pixel row's height (already blended between the field's two nearest rows), `fieldWide`
/// texels wide, which is read with linear filtering at each pixel's texture coordinate, as the shader reads
/// its noise image.
void FrostRow(const ImageView &in, uint32_t *target, uint32_t y, const float *dx, const float *dy,
              size_t stride, int fields, uint32_t fieldWide, const NoxFrostedGlassValues &values) {
    const DF df;
    const DI di;
    const size_t lanes = hn::Lanes(df);
    const auto *pixels = reinterpret_cast<const uint32_t *>(in.pixels);
    // Gathers index whole pixels, so the row pitch must be a multiple of 4 bytes.
    const size_t wordsPerRow = in.bytesPerRow / 4;
    const VF widthV = hn::Set(df, static_cast<float>(in.width));
    const VF heightV = hn::Set(df, static_cast<float>(in.height));
    const VF half = hn::Set(df, .5f);
    const VI maxX = hn::Set(di, static_cast<int32_t>(in.width - 1));
    const VI maxY = hn::Set(di, static_cast<int32_t>(in.height - 1));
    // An aberration of 0.3 gives the factors 0.9, 1 and 1.1; with 0 the three samples fall on the
    // same spot.
    const float spread = values.chromaticAberration / 3.f;
    const VF factors[3] = {hn::Set(df, 1.f - spread), hn::Set(df, 1.f), hn::Set(df, 1.f + spread)};
    // The same position in the input (gl_FragCoord / viewport size).
    const VF vy = hn::Div(hn::Set(df, static_cast<float>(y) + .5f), heightV);
    const VF scale = hn::Set(df, 1.f / 255.f);
    const VF inverseFields = hn::Set(df, 1.f / static_cast<float>(fields));
    const VF zero = hn::Zero(df), one = hn::Set(df, 1.f);
    // Reordered to blue, green, red, alpha, to go with the indices of `sum` and `bytes`.
    const VF tint[4] = {hn::Set(df, values.color[2]), hn::Set(df, values.color[1]),
                        hn::Set(df, values.color[0]), hn::Set(df, values.color[3])};
    // The test keeps 0 − 1 from wrapping to 4294967295 when there is no field.
    const VF lastTexel = hn::Set(df, static_cast<float>(fieldWide ? fieldWide - 1 : 0));
    const VI lastTexelIndex = hn::Set(di, static_cast<int32_t>(fieldWide ? fieldWide - 1 : 0));
    for (size_t x = 0; x < in.width; x += lanes) {
        const size_t n = std::min<size_t>(lanes, in.width - x);
        const VF vx =
            hn::Div(hn::Add(hn::ConvertTo(df, hn::Iota(di, static_cast<int32_t>(x))), half), widthV);
        // Where each pixel reads the field: its two nearest texels and the weight between them.
        VI i0 = hn::Zero(di), i1 = hn::Zero(di);
        VF wu = zero;
        if (fieldWide) {
            // The field's first and last texels lie at the coordinates 0 and 1, so the scale is
            // the width less one. With 5 texels, a coordinate of 0.625 gives 2.5: texels 2 and 3,
            // weight 0.5.
            const VF u = hn::Mul(vx, lastTexel);
            i0 = hn::Min(hn::ConvertTo(di, u), lastTexelIndex);
            i1 = hn::Min(hn::Add(i0, hn::Set(di, 1)), lastTexelIndex);
            wu = hn::Sub(u, hn::ConvertTo(df, i0));
        }
        VF sum[4] = {zero, zero, zero, zero};  // blue, green, red, alpha
        for (int field = 0; field < fields; ++field) {
            const float *fieldX = dx + field * stride, *fieldY = dy + field * stride;
            VF ddx, ddy;
            if (fieldWide) {
                const VF x0 = hn::GatherIndex(df, fieldX, i0), x1 = hn::GatherIndex(df, fieldX, i1);
                const VF y0 = hn::GatherIndex(df, fieldY, i0), y1 = hn::GatherIndex(df, fieldY, i1);
                ddx = hn::MulAdd(hn::Sub(x1, x0), wu, x0);
                ddy = hn::MulAdd(hn::Sub(y1, y0), wu, y0);
            } else {
                // Loads a full vector even where fewer pixels remain, which is why frost pads each
                // row to a multiple of 16 floats. The surplus lanes are computed but not stored.
                ddx = hn::LoadU(df, fieldX + x);
                ddy = hn::LoadU(df, fieldY + x);
            }
            VF alphas = zero;
            for (int s = 0; s < 3; ++s) {
                // Red from the least displaced sample, green from the middle one, blue from the most.
                const int shift = 16 - 8 * s;
                // Texel centres lie at half positions. Without displacement, pixel x maps to x +
                // 0.5, and taking off the half brings it back to texel x, so that it reads itself
                // rather than a blend with its neighbour.
                const VF px = hn::Sub(hn::Mul(hn::MulAdd(ddx, factors[s], vx), widthV), half);
                const VF py = hn::Sub(hn::Mul(hn::MulAdd(ddy, factors[s], vy), heightV), half);
                VF colour, alpha;
                sample(pixels, wordsPerRow, px, py, maxX, maxY, shift, colour, alpha);
                sum[2 - s] = hn::MulAdd(colour, scale, sum[2 - s]);
                alphas = hn::MulAdd(alpha, scale, alphas);
            }
            // The three samples can differ in alpha, so the pixel gets their mean.
            sum[3] = hn::Add(sum[3], hn::Mul(alphas, hn::Set(df, 1.f / 3.f)));
        }
        const VF a = hn::Mul(sum[3], inverseFields);
        // Where the summed alpha is 0 the division below would give infinity or NaN, so the colour
        // is kept as it is there.
        const auto visible = a > zero;
        const VF tintedAlpha = hn::Mul(a, tint[3]);
        VI bytes[4];
        for (int c = 0; c < 3; ++c) {
            VF colour = hn::Mul(sum[c], inverseFields);
            // Tint the colour without its premultiplication, clamp, premultiply again.
            colour = hn::IfThenElse(visible, hn::Div(colour, a), colour);
            colour = hn::Mul(colour, tint[c]);
            colour = hn::IfThenElse(colour == colour, colour, zero);
            // One channel's sample can outweigh the mean alpha. If only the red sample hits an
            // opaque red pixel, alpha is 1/3 and red 1, which divides to 3. Clamped to 1 before it
            // is multiplied by the alpha again, the colour can't exceed the alpha that is stored.
            colour = hn::Min(hn::Max(colour, zero), one);
            bytes[c] = toByte(hn::Mul(colour, tintedAlpha));
        }
        bytes[3] = toByte(tintedAlpha);
        storePixels(packBgra(bytes[0], bytes[1], bytes[2], bytes[3]), target + x, n);
    }
}

// ---- The frost's noise, as the shaders' noise snippet computes it, a vector of positions at a time

HWY_INLINE VF mod289(VF x) {
    // Brings a whole number into 0..288, negative ones included: 300 becomes 11 and −1 becomes
    // 288.
    const DF df;
    return hn::Sub(x, hn::Mul(hn::Floor(hn::Mul(x, hn::Set(df, 1.f / 289.f))), hn::Set(df, 289.f)));
}

// Scrambles a whole number into another within 0..288: 10 gives 341 × 10 = 3410, and 3410 − 11 ×
// 289 = 231. The largest input simplex2 passes is 288 + 288 + 1 = 577, whose product 11320163 is
// below 2²⁴, so a float still holds it exactly.
HWY_INLINE VF permute(VF x) {
    const DF df;
    return mod289(hn::Mul(hn::Add(hn::Mul(x, hn::Set(df, 34.f)), hn::Set(df, 1.f)), x));
}

/// step(edge, x): 0 where x < edge, else 1.
HWY_INLINE VF step(VF edge, VF x) {
    // Equality gives 1, and so does a NaN on either side, because the comparison is then false;
    // the scalar step below does the same.
    const DF df;
    return hn::IfThenZeroElse(x < edge, hn::Set(df, 1.f));
}

// Turns a hash into a unit vector. The hash modulo 49 picks a point on a 7 × 7 grid over
// −6/7..6/7, which is lifted onto an octahedron by gz = 1 − |gx| − |gy|. Points whose gz is 0 or
// less are folded over to the lower half, and the result is scaled to length 1.
HWY_INLINE void gradient(VF hash, VF &gx, VF &gy, VF &gz) {
    const DF df;
    const VF one = hn::Set(df, 1.f), zero = hn::Zero(df);
    const VF j = hn::Sub(hash, hn::Mul(hn::Set(df, 49.f), hn::Floor(hn::Mul(hash, hn::Set(df, 1.f / 49.f)))));
    const VF a = hn::Floor(hn::Mul(j, hn::Set(df, 1.f / 7.f)));
    const VF b = hn::Sub(j, hn::Mul(hn::Set(df, 7.f), a));
    gx = hn::Sub(hn::Mul(a, hn::Set(df, 2.f / 7.f)), hn::Set(df, 6.f / 7.f));
    gy = hn::Sub(hn::Mul(b, hn::Set(df, 2.f / 7.f)), hn::Set(df, 6.f / 7.f));
    gz = hn::Sub(hn::Sub(one, hn::Abs(gx)), hn::Abs(gy));
    const VF lower = step(gz, zero);
    const VF sx = hn::Sub(hn::Mul(step(zero, gx), hn::Set(df, 2.f)), one);
    const VF sy = hn::Sub(hn::Mul(step(zero, gy), hn::Set(df, 2.f)), one);
    // Both folded values are taken from the unfolded gx and gy, so they have to be computed before
    // either is replaced.
    const VF fx = hn::Mul(sx, hn::Sub(one, hn::Abs(gy)));
    const VF fy = hn::Mul(sy, hn::Sub(one, hn::Abs(gx)));
    gx = hn::Add(gx, hn::Mul(hn::Sub(fx, gx), lower));
    gy = hn::Add(gy, hn::Mul(hn::Sub(fy, gy), lower));
    const VF length = hn::Sqrt(hn::Add(hn::Add(hn::Mul(gx, gx), hn::Mul(gy, gy)), hn::Mul(gz, gz)));
    // The length can't be 0: on the octahedron the absolute values of the three components add up
    // to 1, folded or not.
    const VF inverseLength = hn::Div(one, length);
    gx = hn::Mul(gx, inverseLength);
    gy = hn::Mul(gy, inverseLength);
    gz = hn::Mul(gz, inverseLength);
}

// Separate multiplications and additions instead of MulAdd, which fuses on some targets and rounds
// differently. The order is that of the scalar simplex2.
HWY_INLINE VF dot3(const VF a[3], VF b0, VF b1, VF b2) {
    return hn::Add(hn::Add(hn::Mul(a[0], b0), hn::Mul(a[1], b1)), hn::Mul(a[2], b2));
}

// Two noise values for one 3D position. The skew by a third of the sum finds the cell, and the
// order of the coordinates inside it picks the tetrahedron. Its four corners each add a gradient's
// dot product, faded with distance. Both results share corners and hashes and differ in the
// gradient, the second coming from the hash permuted once more.
HWY_INLINE void simplex2(const VF v[3], VF &outX, VF &outY) {
    const DF df;
    const VF one = hn::Set(df, 1.f), zero = hn::Zero(df);
    const VF s = hn::Mul(hn::Add(hn::Add(v[0], v[1]), v[2]), hn::Set(df, 1.f / 3.f));
    const VF cell[3] = {hn::Floor(hn::Add(v[0], s)), hn::Floor(hn::Add(v[1], s)),
                        hn::Floor(hn::Add(v[2], s))};
    const VF u = hn::Mul(hn::Add(hn::Add(cell[0], cell[1]), cell[2]), hn::Set(df, 1.f / 6.f));
    const VF x0[3] = {hn::Add(hn::Sub(v[0], cell[0]), u), hn::Add(hn::Sub(v[1], cell[1]), u),
                      hn::Add(hn::Sub(v[2], cell[2]), u)};
    // Pairwise comparisons x ≥ y, y ≥ z and z ≥ x. Together with their opposites below they rank
    // the coordinates without a branch, which lanes with different orders could not share.
    const VF larger[3] = {step(x0[1], x0[0]), step(x0[2], x0[1]), step(x0[0], x0[2])};
    const VF smallerZxy[3] = {hn::Sub(one, larger[2]), hn::Sub(one, larger[0]), hn::Sub(one, larger[1])};
    VF offsets[4][3], corners[4][3], i[3];
    for (int k = 0; k < 3; ++k) {
        offsets[0][k] = zero;
        offsets[1][k] = hn::Min(larger[k], smallerZxy[k]);
        offsets[2][k] = hn::Max(larger[k], smallerZxy[k]);
        offsets[3][k] = one;
        corners[0][k] = x0[k];
        corners[1][k] = hn::Add(hn::Sub(x0[k], offsets[1][k]), hn::Set(df, 1.f / 6.f));
        corners[2][k] = hn::Add(hn::Sub(x0[k], offsets[2][k]), hn::Set(df, 2.f * (1.f / 6.f)));
        corners[3][k] = hn::Add(hn::Sub(x0[k], one), hn::Set(df, 3.f * (1.f / 6.f)));
        // Wrapping the cell to 0..288 keeps the hash's products exact far from the origin; the
        // hash thereby repeats every 289 cells along an axis.
        i[k] = hn::Sub(cell[k],
                       hn::Mul(hn::Set(df, 289.f), hn::Floor(hn::Mul(cell[k], hn::Set(df, 1.f / 289.f)))));
    }
    VF resultX = zero, resultY = zero;
    for (int c = 0; c < 4; ++c) {
        const VF *o = corners[c];
        const VF hash = permute(hn::Add(
            hn::Add(permute(hn::Add(hn::Add(permute(hn::Add(i[2], offsets[c][2])), i[1]), offsets[c][1])),
                    i[0]),
            offsets[c][0]));
        VF ax, ay, az, bx, by, bz;
        gradient(hash, ax, ay, az);
        gradient(permute(hash), bx, by, bz);
        // A corner's share is (0.6 − distance²)⁴ and ends at a squared distance of 0.6. Without
        // the Max, the even power would turn negative differences from far corners into positive
        // shares.
        VF falloff = hn::Max(hn::Sub(hn::Set(df, .6f), dot3(o, o[0], o[1], o[2])), zero);
        falloff = hn::Mul(falloff, falloff);
        falloff = hn::Mul(falloff, falloff);
        resultX = hn::Add(resultX, hn::Mul(falloff, dot3(o, ax, ay, az)));
        resultY = hn::Add(resultY, hn::Mul(falloff, dot3(o, bx, by, bz)));
    }
    outX = hn::Mul(hn::Set(df, 32.f), resultX);
    outY = hn::Mul(hn::Set(df, 32.f), resultY);
}

/// The displacement of one field at `count` texture coordinates (s[k], t): noise × amount, what the
/// shaders' frostOffset gives (the same steps in single precision).
void FrostNoiseRow(const NoxFrostedGlassValues &values, const float *s, float t, float field, size_t count,
                   float *outX, float *outY) {
    const DF df;
    const size_t lanes = hn::Lanes(df);
    // A row has a single height, so this is computed once. The order of subtraction, division and
    // multiplication is that of frostOffset, so that the roundings match.
    const VF y =
        hn::Mul(hn::Div(hn::Set(df, t - .5f - values.noisePosition[1]), hn::Set(df, values.aspectRatio)),
                hn::Set(df, values.noiseScale));
    for (size_t k = 0; k < count; k += lanes) {
        const size_t n = std::min(lanes, count - k);
        // Lanes beyond the last coordinate stay 0, and nothing is read past `count` entries of s.
        HWY_ALIGN float lanesS[hn::MaxLanes(df)] = {};
        memcpy(lanesS, s + k, n * 4);
        // Each field is moved by a whole unit in x before scaling, so that the iterations read
        // different parts of the noise.
        const VF position = hn::Add(
            hn::Sub(hn::Sub(hn::Load(df, lanesS), hn::Set(df, .5f)), hn::Set(df, values.noisePosition[0])),
            hn::Set(df, field));
        VF v[3] = {hn::Mul(position, hn::Set(df, values.noiseScale)), y, hn::Set(df, values.noiseTime)};
        VF sumX = hn::Zero(df), sumY = hn::Zero(df);
        float amplitude = 1.f, amplitudes = 0.f;
        for (NoxInteger level = 0; level < values.levels; ++level) {
            VF x, yy;
            simplex2(v, x, yy);
            sumX = hn::Add(sumX, hn::Mul(x, hn::Set(df, amplitude)));
            sumY = hn::Add(sumY, hn::Mul(yy, hn::Set(df, amplitude)));
            amplitudes += amplitude;
            amplitude *= values.roughness;
            // Each level samples the noise `spacing` times as densely. Without the shifts, a
            // position at 0 in x and y would stay there at every level.
            v[0] = hn::Add(hn::Mul(v[0], hn::Set(df, values.spacing)), hn::Set(df, 5.21f));
            v[1] = hn::Add(hn::Mul(v[1], hn::Set(df, values.spacing)), hn::Set(df, 1.37f));
            v[2] = hn::Mul(v[2], hn::Set(df, values.spacing));
        }
        // With no levels the sum of amplitudes is 0 and the division would be 0 / 0; the
        // displacement is then 0 × amount, as in frostOffset. For 3 levels at roughness 0.5 the
        // divisor is 1 + 0.5 + 0.25 = 1.75.
        const bool averaged = amplitudes > 0.f;
        HWY_ALIGN float lanesX[hn::MaxLanes(df)], lanesY[hn::MaxLanes(df)];
        // sum / amplitudes × amount, in that order (as the shader), where the sum is defined
        hn::Store(averaged ? hn::Mul(hn::Div(sumX, hn::Set(df, amplitudes)), hn::Set(df, values.noiseAmount))
                           : hn::Mul(hn::Zero(df), hn::Set(df, values.noiseAmount)),
                  df, lanesX);
        hn::Store(averaged ? hn::Mul(hn::Div(sumY, hn::Set(df, amplitudes)), hn::Set(df, values.noiseAmount))
                           : hn::Mul(hn::Zero(df), hn::Set(df, values.noiseAmount)),
                  df, lanesY);
        memcpy(outX + k, lanesX, n * 4);
        memcpy(outY + k, lanesY, n * 4);
    }
}

}  // namespace nox::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <algorithm>
#include <thread>

#include "platform/dispatch/NoxDispatch.h"

namespace nox::kernels {

// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH chooses from. It has to stand
// in the namespace that encloses HWY_NAMESPACE, here nox::kernels.
HWY_EXPORT(MapColorsRows);
HWY_EXPORT(FrostRow);
HWY_EXPORT(FrostNoiseRow);

namespace {

// ---- The noise, as the shaders' noise snippet computes it (single precision, the same steps)

inline float mod289(float x) {
    // From here to `fractal` are scalar counterparts of the vector functions above, used by
    // frostOffset for single positions. A change to either set has to be made in the other, or
    // frostOffset and FrostNoiseRow give different displacements.
    return x - std::floor(x * (1.f / 289.f)) * 289.f;
}

inline float permute(float x) {
    return mod289((x * 34.f + 1.f) * x);
}

inline float step(float edge, float x) {
    return x < edge ? 0.f : 1.f;
}

// Hash 100 leaves j = 2, so a = 0 and b = 2, and the point is (−6/7, −2/7) with gz = −1/7. That is
// below 0, so x and y fold to (−5/7, −1/7) before the vector is normalized.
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
        // The corners are reached by stepping along the largest coordinate first. For (0.5, 0.2,
        // 0.1), `larger` is (1, 1, 0) and `smallerZxy` (1, 0, 0), so the second corner is (1, 0,
        // 0) and the third (1, 1, 0).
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
    // Indexed by axis, then corner, the other way round from the vector version's
    // offsets[corner][axis].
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

// Moves v on from level to level in place, so a caller that still needs its position must pass a
// copy.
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
    // 65504 is the largest finite half and 65520 lies midway to the next step, where the tie goes
    // to infinity.
    if (magnitude >= 65520.f) return std::copysign(INFINITY, value);
    if (magnitude < 6.103515625e-05f)  // below the smallest normal half: steps of 2⁻²⁴
        return std::nearbyint(value * 16777216.f) / 16777216.f;
    uint32_t bits;
    memcpy(&bits, &value, 4);
    // Rounds to nearest, ties to even, on the 13 bits a half lacks. Dropped bits of exactly 0x1000
    // carry only if the last kept bit is 1: 1 + 1/2048 becomes 1, but 1 + 3/2048 becomes 1 +
    // 2/1024. A carry out of the significand raises the exponent, which is the right next value.
    bits += 0xfffu + ((bits >> 13) & 1u);
    bits &= ~0x1fffu;
    memcpy(&value, &bits, 4);
    return value;
}

/// Scratch memory of the calling thread, grown as needed and kept: a steady stream allocates nothing.
/// 0 and 1: a row's displacements in x and y; 2: the field of a frost call; 3: texture coordinates.
std::vector<float> &scratch(int which) {
    // Each thread has its own four buffers. Because the calling thread also runs a band, a band
    // may not reuse slot 2 while the field is in it; and bands on other threads must reach the
    // field through the caller's reference, since their own slot 2 is a different vector.
    thread_local std::vector<float> buffers[4];
    return buffers[which];
}

}  // namespace

// The displacement at a single texture coordinate, with the noise position built in the same order
// as in FrostNoiseRow.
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

// Splits the rows into contiguous bands, runs the first on the calling thread and the others on
// the global queue, and returns when all are done. `work` may therefore capture locals by
// reference, but it must bear running at the same time for different bands. With no rows it isn't
// called.
void forEachRowBand(uint32_t rows, size_t workPerRow, const std::function<void(uint32_t, uint32_t)> &work) {
    // hardware_concurrency may answer 0 when the number is unknown, which counts as one core.
    static const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // Below about a quarter of a millisecond of work, another thread costs more than it saves.
    constexpr size_t minimumWorkPerBand = 64 * 1024;
    const size_t total = static_cast<size_t>(rows) * std::max<size_t>(workPerRow, 1);
    // 1080 rows of 1920 units are 2073600, enough for 31 bands, and the limit of 8 cores cuts that
    // to 8. Work below two minimum bands stays on the calling thread.
    const uint32_t bands = static_cast<uint32_t>(
        std::max<size_t>(1, std::min<size_t>({cores, rows, total / minimumWorkPerBand})));
    if (bands <= 1) {
        if (rows) work(0, rows);
        return;
    }
    NoxDispatchGroup group = NoxDispatchGroup_create();
    auto bandStart = [rows, bands](uint32_t band) {
        // Multiplied in 64 bits so that large row counts don't overflow. A band ends where the
        // next begins: 10 rows in 4 bands start at 0, 2, 5 and 7, and the last ends at 10.
        return static_cast<uint32_t>(static_cast<uint64_t>(rows) * band / bands);
    };
    for (uint32_t band = 1; band < bands; ++band)
        NoxDispatchGroup_async(group, NoxDispatchQueue_getGlobal(),
                               [&, band] { work(bandStart(band), bandStart(band + 1)); });
    work(0, bandStart(1));
    // The queued blocks refer to `work` and `bandStart` on this stack frame, so the function can't
    // return before they finish.
    NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_FOREVER);
    NoxDispatchGroup_release(group);
}

void mapColors(const ImageView &in, const MutableImageView &out, const uint8_t *strip, uint32_t count,
               float amount) {
    // Leaves the output untouched when an argument is missing or the sizes differ. The loops use
    // the input's size for both images, so a smaller output would be written out of bounds.
    if (!in.pixels || !out.pixels || !strip || !count || in.width != out.width || in.height != out.height)
        return;
    forEachRowBand(in.height, in.width, [&](uint32_t begin, uint32_t end) {
        HWY_DYNAMIC_DISPATCH(MapColorsRows)(in, out, strip, count, amount, begin, end);
    });
}

bool frost(const ImageView &in, const MutableImageView &out, const NoxFrostedGlassValues &values,
           uint32_t fieldWide, uint32_t fieldHigh) {
    // Empty images are refused as well, because FrostRow clamps to width − 1 and height − 1. On
    // false nothing has been drawn.
    if (!in.pixels || !out.pixels || in.width != out.width || in.height != out.height || !in.width ||
        !in.height)
        return false;
    // Texel indices are 32-bit lanes.
    if (in.bytesPerRow / 4 * static_cast<uint64_t>(in.height) > INT32_MAX) return false;
    // At least one field, since FrostRow divides by the number.
    const int fields = static_cast<int>(std::max<NoxInteger>(1, values.iterations));
    const uint32_t width = in.width, height = in.height;
    // Two ways to the displacements: blended from a coarse noise field computed beforehand, or
    // computed for every pixel. The field needs two texels each way, as its coordinates are
    // divided by size − 1.
    const bool fromField = fieldWide >= 2 && fieldHigh >= 2;
    const uint32_t rowWide = fromField ? fieldWide : width;
    // Rows padded to a whole number of vectors (16 floats covers every target).
    const size_t stride = (rowWide + 15) / 16 * 16;

    // The field: texel (i, j) holds the displacement at texture coordinate (i, j) / (size − 1), rounded to
    // half floats; for each field, a plane of rows of x and one of y.
    std::vector<float> &field = scratch(2);
    // Field f has its x plane at 2 × f planes into the buffer and its y plane right after it.
    const size_t plane = stride * fieldHigh;
    if (fromField) {
        field.resize(plane * 2 * fields);
        // This returns only once the whole field is filled, so the drawing bands below can read
        // any of its rows without a lock.
        forEachRowBand(fieldHigh, static_cast<size_t>(fieldWide) * 10 * values.levels * fields,
                       [&](uint32_t begin, uint32_t end) {
                           std::vector<float> &s = scratch(3);
                           s.resize(fieldWide);
                           for (uint32_t i = 0; i < fieldWide; ++i)
                               s[i] = static_cast<float>(i) / static_cast<float>(fieldWide - 1);
                           for (uint32_t j = begin; j < end; ++j)
                               for (int f = 0; f < fields; ++f) {
                                   // Every band writes just its own rows j, so the threads share
                                   // the buffer without overlapping.
                                   float *x = &field[plane * 2 * f + stride * j];
                                   float *y = x + plane;
                                   HWY_DYNAMIC_DISPATCH(FrostNoiseRow)
                                   (values, s.data(),
                                    static_cast<float>(j) / static_cast<float>(fieldHigh - 1),
                                    static_cast<float>(f), fieldWide, x, y);
                                   for (uint32_t i = 0; i < fieldWide; ++i) {
                                       x[i] = roundToHalf(x[i]);
                                       y[i] = roundToHalf(y[i]);
                                   }
                               }
                       });
    }

    // Computing the noise per pixel adds a cost for each level, so smaller images are already
    // split among threads.
    const size_t perPixelWork = fromField ? 40 : 40 + 10 * static_cast<size_t>(values.levels);
    forEachRowBand(
        height, static_cast<size_t>(width) * perPixelWork * fields, [&](uint32_t begin, uint32_t end) {
            std::vector<float> &dx = scratch(0);
            std::vector<float> &dy = scratch(1);
            dx.resize(stride * fields + 16);
            dy.resize(stride * fields + 16);
            std::vector<float> &s = scratch(3);
            // The coordinates are the same for every row, so each band fills them once. They are
            // pixel centres, unlike the field's, which run from 0 to 1 inclusive.
            if (!fromField) {
                s.resize(width);
                for (uint32_t x = 0; x < width; ++x)
                    s[x] = (static_cast<float>(x) + .5f) / static_cast<float>(width);
            }
            for (uint32_t y = begin; y < end; ++y) {
                const float t = (static_cast<float>(y) + .5f) / static_cast<float>(height);
                if (fromField) {
                    // The field's row at this height: the two nearest rows blended with a float weight, as
                    // linear filtering of a float texture does (clamped at the edges).
                    const float v = t * static_cast<float>(fieldHigh - 1);
                    // With 5 field rows and 4 pixel rows, y = 1 gives t = 0.375 and v = 1.5: rows
                    // 1 and 2, weight 0.5.
                    const uint32_t j0 = std::min(static_cast<uint32_t>(v), fieldHigh - 1);
                    const uint32_t j1 = std::min(j0 + 1, fieldHigh - 1);
                    const float wv = v - static_cast<float>(j0);
                    for (int f = 0; f < fields; ++f)
                        for (int component = 0; component < 2; ++component) {
                            const float *top = &field[plane * (2 * f + component) + stride * j0];
                            const float *bottom = &field[plane * (2 * f + component) + stride * j1];
                            float *row = (component ? dy : dx).data() + f * stride;
                            for (uint32_t i = 0; i < fieldWide; ++i)
                                row[i] = top[i] + (bottom[i] - top[i]) * wv;
                        }
                } else {
                    for (int f = 0; f < fields; ++f) HWY_DYNAMIC_DISPATCH(FrostNoiseRow)
                    (values, s.data(), t, static_cast<float>(f), width, dx.data() + f * stride,
                     dy.data() + f * stride);
                }
                // A width of 0 tells FrostRow that dx and dy hold one value per pixel. Displaced
                // samples can come from any input row while other bands are writing, so the output
                // must not share memory with the input.
                HWY_DYNAMIC_DISPATCH(FrostRow)
                (in, reinterpret_cast<uint32_t *>(out.pixels + y * out.bytesPerRow), y, dx.data(), dy.data(),
                 stride, fields, fromField ? fieldWide : 0, values);
            }
        });
    return true;
}

}  // namespace nox::kernels

#endif  // HWY_ONCE
