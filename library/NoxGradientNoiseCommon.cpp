/*
 * Computes gradient noise with file-local cores, one Perlin and one simplex for each input
 * dimension from one to four, behind exported C functions. A core floors its input to a cell,
 * turns the cell's corners into hashes by nested lookups in the shared permutation table, and
 * weighs a gradient at each corner. The Perlin cores blend the 2ⁿ corners of a box, while the
 * simplex cores sum the n + 1 corners of a simplex. The fromReal and fromPoint templates build
 * outputs of several components by calling one core on changed inputs. Nothing is kept between
 * calls, so their order doesn't matter.
 */
#include "library/NoxGradientNoiseCommon.h"

#include <cmath>

#include "platform/noise/NoxGradientNoiseTable.hh"

extern "C" {

const char *NoxGradientNoiseCommon__moduleDetails =
    R"({"title":"NoxGradientNoiseCommon","dependencies":["NoxReal","NoxPoint2d","NoxPoint3d","NoxPoint4d"]})";

}  // extern "C"

namespace {

using NoxGradientNoiseTable::perm;

/// A floored coordinate as a lattice coordinate 0–255: the integer masked to its low byte. Coordinates
/// beyond the range of an int are reduced modulo 256 first (the same result), and non-finite ones give 0,
/// so no input reaches an undefined conversion.
inline int lattice(double floored) {
    // The upper bound is strict because 2147483648 is one more than an int holds. Masking wraps
    // negatives the right way too: −1 gives 255, the cell just below 0. NaN fails both comparisons
    // and falls to the next test.
    if (floored >= -2147483648.0 && floored < 2147483648.0) return static_cast<int>(floored) & 255;
    if (!std::isfinite(floored)) return 0;
    double wrapped = std::fmod(floored, 256.0);
    // fmod keeps the sign of its first argument: for −4294967297 it gives −1, which becomes 255,
    // just as masking −1 would.
    if (wrapped < 0) wrapped += 256.0;
    return static_cast<int>(wrapped) & 255;
}

// Perlin's quintic blend, 6t⁵ − 15t⁴ + 10t³. It maps 0 to 0, 0.5 to 0.5 and 1 to 1, and its first
// and second derivatives vanish at both ends, so neighbouring cells join without a visible crease.
inline double fade(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}
// The weight comes first, unlike in std::lerp. A weight of 0 gives exactly a.
inline double lerp(double w, double a, double b) {
    return a + w * (b - a);
}

// Bits 0–2 choose a slope of 1 to 8 and bit 3 its sign, so the slope is never 0. The result is the
// slope times the distance from the corner.
inline double grad1d(int hash, double x) {
    float g = static_cast<float>((hash & 7) + 1);
    if (hash & 8) g = -g;
    return g * x;
}

// The low four bits choose a signed sum of two coordinates: 0–3 take x and y, 4–7 x and z, 8–11 y
// and z. The four left over repeat earlier pairs: 12 and 14 take y and x, 13 and 15 take y and z.
// Bit 0 negates the first term, bit 1 the second.
inline double grad3d(int hash, double x, double y, double z) {
    const int h = hash & 15;
    const double u = h < 8 ? x : y;
    const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// With z at 0, some hashes leave only one term, so 2D gradients point along an axis as well as
// diagonally.
inline double grad2dPerlin(int hash, double x, double y) {
    return grad3d(hash, x, y, 0);
}

// Sums three of the four coordinates. Bits 3 and 4 of the hash choose which three, bits 0–2 their
// signs.
inline double grad4dPerlin(int hash, double x, double y, double z, double w) {
    const int h = hash & 31;
    double a, b, c;
    switch (h >> 3) {
        case 1:
            a = w, b = x, c = y;
            break;
        case 2:
            a = z, b = w, c = x;
            break;
        // Groups 0 and 3 both land here, so y, z, w is chosen twice as often as either other
        // triple.
        default:
            a = y, b = z, c = w;
            break;
    }
    // A set bit keeps the sign here, the reverse of the other gradient functions. Swapping the two
    // would change the noise for every input.
    return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

// Eight gradients of equal length, (±1, ±2) and (±2, ±1): bit 2 decides which axis gets the factor
// 2.
inline double grad2dSimplex(int hash, double x, double y) {
    const int h = hash & 7;
    const double u = h < 4 ? x : y;
    const double v = h < 4 ? y : x;
    return ((h & 1) ? -u : u) + ((h & 2) ? -2.0 * v : 2.0 * v);
}

// Leaves out one coordinate by range of h: below 8 it is w, 8–15 z, 16–23 y, and from 24 x. Bits
// 0–2 negate the three that remain.
inline float grad4dSimplex(int hash, float x, float y, float z, float w) {
    const int h = hash & 31;
    const float u = h < 24 ? x : y;
    const float v = h < 16 ? y : z;
    const float t = h < 8 ? z : w;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v) + ((h & 4) ? -t : t);
}

// Perlin cores.

double perlin1(double x) {
    // Floor, not truncation, keeps x − floored within 0 to 1 for negative inputs too: −0.25 lies
    // in cell −1 at 0.75.
    const double floored = std::floor(x);
    const int X = lattice(floored);
    x -= floored;
    // The lookup is doubled although one coordinate needs only one; dropping a level would give
    // different noise.
    const int h0 = perm[perm[X]];
    const int h1 = perm[perm[X + 1]];
    // The factor 0.25 brings the peak to 1: halfway between corners with slopes 8 and −8, both
    // contributions are 4, so the blend is 4.
    return 0.25 * lerp(fade(x), grad1d(h0, x), grad1d(h1, x - 1));
}

double perlin2(NoxPoint2d p) {
    // The floors are floats, but the fractions are taken in double, so the subtraction adds no
    // float rounding.
    const float fx = std::floor(p.x), fy = std::floor(p.y);
    const int X = lattice(fx), Y = lattice(fy);
    const double x = static_cast<double>(p.x) - fx, y = static_cast<double>(p.y) - fy;
    // X + 1 is not masked, so it can be 256, and with table entries of 0–255, A + 1 can reach 511.
    // The table has to be that long and repeat after entry 255, or the noise would jump where the
    // lattice wraps.
    const int A = perm[X] + Y, B = perm[X + 1] + Y;
    const double u = fade(x), v = fade(y);
    // The extra lookup stands where perlin3 adds Z, so this hash is the one perlin3 gets for a z
    // of 0.
    const double c00 = grad2dPerlin(perm[perm[A]], x, y);
    const double c10 = grad2dPerlin(perm[perm[B]], x - 1, y);
    const double c01 = grad2dPerlin(perm[perm[A + 1]], x, y - 1);
    const double c11 = grad2dPerlin(perm[perm[B + 1]], x - 1, y - 1);
    return lerp(v, lerp(u, c00, c10), lerp(u, c01, c11));
}

double perlin3(NoxPoint3d p) {
    const double fx = std::floor(static_cast<double>(p.x)), fy = std::floor(static_cast<double>(p.y)),
                 fz = std::floor(static_cast<double>(p.z));
    const int X = lattice(fx), Y = lattice(fy), Z = lattice(fz);
    const double x = p.x - fx, y = p.y - fy, z = p.z - fz;
    const double u = fade(x), v = fade(y), w = fade(z);
    // The hash is built up one axis at a time, and corners share the prefixes: A and B fix x, then
    // AA, AB, BA and BB fix y and add Z. The last step in z is the + 1 in the lookups below.
    const int A = perm[X] + Y, AA = perm[A] + Z, AB = perm[A + 1] + Z;
    const int B = perm[X + 1] + Y, BA = perm[B] + Z, BB = perm[B + 1] + Z;
    // Blends along x, then y, then z. Each corner's gradient gets the offset from that corner,
    // hence the − 1 wherever the corner is on the far side.
    return lerp(
        w,
        lerp(v, lerp(u, grad3d(perm[AA], x, y, z), grad3d(perm[BA], x - 1, y, z)),
             lerp(u, grad3d(perm[AB], x, y - 1, z), grad3d(perm[BB], x - 1, y - 1, z))),
        lerp(v, lerp(u, grad3d(perm[AA + 1], x, y, z - 1), grad3d(perm[BA + 1], x - 1, y, z - 1)),
             lerp(u, grad3d(perm[AB + 1], x, y - 1, z - 1), grad3d(perm[BB + 1], x - 1, y - 1, z - 1))));
}

double perlin4(NoxPoint4d p) {
    const double floors[4] = {std::floor(static_cast<double>(p.x)), std::floor(static_cast<double>(p.y)),
                              std::floor(static_cast<double>(p.z)), std::floor(static_cast<double>(p.w))};
    const int X = lattice(floors[0]), Y = lattice(floors[1]), Z = lattice(floors[2]), W = lattice(floors[3]);
    const double x = p.x - floors[0], y = p.y - floors[1], z = p.z - floors[2], w = p.w - floors[3];
    const double fades[4] = {fade(x), fade(y), fade(z), fade(w)};
    // c[l][k][j][i]: the contribution of the corner (i, j, k, l).
    double c[2][2][2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l) {
                    // x is the innermost lookup and w the outermost. The simplex cores nest the
                    // other way round, with the last coordinate innermost.
                    const int hash = perm[perm[perm[perm[X + i] + Y + j] + Z + k] + W + l];
                    c[l][k][j][i] = grad4dPerlin(hash, x - i, y - j, z - k, w - l);
                }
    // The 16 corners collapse to 8 along x, 4 along y, 2 along z and 1 along w.
    double alongZ[2];
    for (int l = 0; l < 2; ++l) {
        double alongY[2];
        for (int k = 0; k < 2; ++k) {
            alongY[k] = lerp(fades[1], lerp(fades[0], c[l][k][0][0], c[l][k][0][1]),
                             lerp(fades[0], c[l][k][1][0], c[l][k][1][1]));
        }
        alongZ[l] = lerp(fades[2], alongY[0], alongY[1]);
    }
    return lerp(fades[3], alongZ[0], alongZ[1]);
}

// Simplex cores: each corner contributes t⁴ × gradient for its falloff t, nothing where t is negative.

double simplex1(double x) {
    const double i0 = std::floor(x);
    const double x0 = x - i0;
    const double x1 = x0 - 1;
    const int I = lattice(i0);
    // x0 runs from 0 up to 1 and x1 from −1 up to 0, so neither falloff can be negative and no
    // test is needed, unlike in the higher dimensions. Squaring twice gives the fourth power.
    float t0 = static_cast<float>(1 - x0 * x0);
    t0 *= t0;
    t0 *= t0;
    float t1 = static_cast<float>(1 - x1 * x1);
    t1 *= t1;
    t1 *= t1;
    // 0.395 scales the peak to about 1: at x0 = 0.5 each falloff is 0.75⁴ ≈ 0.316, and slopes of 8
    // and −8 make the sum about 2.53.
    return 0.395f * (t0 * grad1d(perm[I], x0) + t1 * grad1d(perm[(I + 1) & 255], x1));
}

// The test has to come before the squaring, which would turn a negative falloff into a positive
// contribution from a corner out of reach.
inline double contribution2(double t, double gradient) {
    if (t < 0) return 0;
    t *= t;
    return t * t * gradient;
}

double simplex2(NoxPoint2d p) {
    // F2 is (√3 − 1) / 2 and skews the triangular lattice onto squares; G2 is (3 − √3) / 6 and
    // undoes it.
    const double F2 = 0.366025403, G2 = 0.211324865;
    const double x = p.x, y = p.y;
    const double s = (x + y) * F2;
    const double i = std::floor(x + s), j = std::floor(y + s);
    const double u = (i + j) * G2;
    const double x0 = x - (i - u), y0 = y - (j - u);
    // The larger offset decides which triangle of the skewed square holds the point. For (0.6,
    // 0.2) the cell is (0, 0) and x0 > y0, so the middle corner is (1, 0).
    const int i1 = x0 > y0 ? 1 : 0, j1 = x0 > y0 ? 0 : 1;
    const double x1 = x0 - i1 + G2, y1 = y0 - j1 + G2;
    // 0.42264973 is 2 × G2, the unskewing for a corner two steps away.
    const double x2 = x0 - 1 + 0.42264973, y2 = y0 - 1 + 0.42264973;
    const int ii = lattice(i), jj = lattice(j);
    const double n0 = contribution2(0.5 - x0 * x0 - y0 * y0, grad2dSimplex(perm[ii + perm[jj]], x0, y0));
    const double n1 =
        contribution2(0.5 - x1 * x1 - y1 * y1, grad2dSimplex(perm[ii + i1 + perm[jj + j1]], x1, y1));
    const double n2 =
        contribution2(0.5 - x2 * x2 - y2 * y2, grad2dSimplex(perm[ii + 1 + perm[jj + 1]], x2, y2));
    return 46 * (n0 + n1 + n2);
}

double simplex3(NoxPoint3d p) {
    const double F3 = 0.333333333, G3 = 0.166666667;
    const double falloff = 0.6f;
    const double x = p.x, y = p.y, z = p.z;
    const double s = (x + y + z) * F3;
    const double i = std::floor(x + s), j = std::floor(y + s), k = std::floor(z + s);
    const double u = (i + j + k) * G3;
    const double x0 = x - (i - u), y0 = y - (j - u), z0 = z - (k - u);
    int i1, j1, k1, i2, j2, k2;
    // Orders the three offsets: the second corner steps along the largest, the third along the two
    // largest. Offsets (0.5, 0.2, 0.4) give (1, 0, 0) and then (1, 0, 1).
    if (x0 >= y0) {
        if (y0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        } else if (x0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
        } else {
            i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
        }
    } else {
        if (y0 < z0) {
            i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
        } else if (x0 < z0) {
            i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
        } else {
            i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        }
    }
    // Corner n is n steps from the first, so its offset gets n × G3 back: 1/6, 1/3 and 1/2.
    const double x1 = x0 - i1 + G3, y1 = y0 - j1 + G3, z1 = z0 - k1 + G3;
    const double x2 = x0 - i2 + 0.333333334, y2 = y0 - j2 + 0.333333334, z2 = z0 - k2 + 0.333333334;
    const double x3 = x0 - 1 + 0.500000001, y3 = y0 - 1 + 0.500000001, z3 = z0 - 1 + 0.500000001;
    const int ii = lattice(i), jj = lattice(j), kk = lattice(k);
    const int h0 = perm[ii + perm[jj + perm[kk]]];
    const int h1 = perm[ii + i1 + perm[jj + j1 + perm[kk + k1]]];
    const int h2 = perm[ii + i2 + perm[jj + j2 + perm[kk + k2]]];
    const int h3 = perm[ii + 1 + perm[jj + 1 + perm[kk + 1]]];
    const double n0 = contribution2(falloff - x0 * x0 - y0 * y0 - z0 * z0, grad3d(h0, x0, y0, z0));
    const double n1 = contribution2(falloff - x1 * x1 - y1 * y1 - z1 * z1, grad3d(h1, x1, y1, z1));
    const double n2 = contribution2(falloff - x2 * x2 - y2 * y2 - z2 * z2, grad3d(h2, x2, y2, z2));
    const double n3 = contribution2(falloff - x3 * x3 - y3 * y3 - z3 * z3, grad3d(h3, x3, y3, z3));
    return 32 * (n0 + n1 + n2 + n3);
}

// The float counterpart of contribution2; simplex4 works in float throughout, so changing its
// types would change its results slightly.
inline float contribution4(float t, float gradient) {
    if (t < 0) return 0;
    t *= t;
    return t * t * gradient;
}

double simplex4(NoxPoint4d p) {
    const float F4 = 0.309017f, G4 = 0.1381966f;
    const float s = (p.x + p.y + p.z + p.w) * F4;
    const float i = std::floor(p.x + s), j = std::floor(p.y + s), k = std::floor(p.z + s),
                l = std::floor(p.w + s);
    const float u = (i + j + k + l) * G4;
    const float x0 = p.x - (i - u), y0 = p.y - (j - u), z0 = p.z - (k - u), w0 = p.w - (l - u);
    // Six comparisons give each coordinate the number of others it beats. Offsets (0.4, 0.1, 0.3,
    // 0.2) rank 3, 0, 2, 1, so the corners step along x, z, w and then y. A tie goes to the later
    // coordinate, which keeps the ranks distinct.
    const int b1 = x0 > y0, b2 = x0 > z0, b3 = y0 > z0, b4 = x0 > w0, b5 = y0 > w0, b6 = z0 > w0;
    const int rankX = b1 + b2 + b4;
    const int rankY = (1 - b1) + b3 + b5;
    const int rankZ = (1 - b2) + (1 - b3) + b6;
    const int rankW = (1 - b4) + (1 - b5) + (1 - b6);
    // Corner n (1 to 3) has a 1 in each coordinate whose rank is at least 4 − n.
    const int ii = lattice(i), jj = lattice(j), kk = lattice(k), ll = lattice(l);
    // Multiples 0 to 4 of G4, the unskewing for corner n.
    const float offsets[5] = {0, G4, 0.2763932f, 0.41458982f, 0.5527864f};
    float sum = 0;
    for (int n = 0; n <= 4; ++n) {
        const int a = n == 0 ? 0 : (n == 4 ? 1 : rankX >= 4 - n);
        const int b = n == 0 ? 0 : (n == 4 ? 1 : rankY >= 4 - n);
        const int c = n == 0 ? 0 : (n == 4 ? 1 : rankZ >= 4 - n);
        const int d = n == 0 ? 0 : (n == 4 ? 1 : rankW >= 4 - n);
        const float dx = x0 - a + offsets[n], dy = y0 - b + offsets[n], dz = z0 - c + offsets[n],
                    dw = w0 - d + offsets[n];
        const int hash = perm[ii + a + perm[jj + b + perm[kk + c + perm[ll + d]]]];
        sum +=
            contribution4(0.6f - dx * dx - dy * dy - dz * dz - dw * dw, grad4dSimplex(hash, dx, dy, dz, dw));
    }
    return 27 * sum;
}

// Shifted inputs.

inline NoxPoint2d shifted(NoxPoint2d p, float k) {
    // The sum is rounded to a float, so for large coordinates p + 1 can equal p, and the
    // components then coincide.
    return {p.x + k, p.y + k};
}
inline NoxPoint3d shifted(NoxPoint3d p, float k) {
    // The trailing 0 fills the type's fourth slot; the 3D cores read only x, y and z.
    return {p.x + k, p.y + k, p.z + k, 0};
}
inline NoxPoint4d shifted(NoxPoint4d p, float k) {
    return {p.x + k, p.y + k, p.z + k, p.w + k};
}
inline NoxPoint2d negated(NoxPoint2d p) {
    return {-p.x, -p.y};
}
inline NoxPoint3d negated(NoxPoint3d p) {
    return {-p.x, -p.y, -p.z, 0};
}
inline NoxPoint4d negated(NoxPoint4d p) {
    return {-p.x, -p.y, -p.z, -p.w};
}

inline float f(double value) {
    return static_cast<float>(value);
}

// The core is a template argument, so one whose input type doesn't fit fails to compile. Each
// component costs a full evaluation of it.
template <double (*core)(double)>
NoxPoint2d fromReal2(double x) {
    return {f(core(x)), f(core(x + 1))};
}
template <double (*core)(double)>
NoxPoint3d fromReal3(double x) {
    // The components are the same noise moved by one unit, so at a whole x all of them are 0 for
    // Perlin noise.
    return {f(core(x - 1)), f(core(x)), f(core(x + 1)), 0};
}
template <double (*core)(double)>
NoxPoint4d fromReal4(double x) {
    return {f(core(x - 1)), f(core(x)), f(core(x + 1)), f(core(x + 2))};
}
template <typename P, double (*core)(P)>
NoxPoint2d fromPoint2(P p) {
    // The second component mirrors the input instead of moving it, so at the origin both
    // components are equal.
    return {f(core(p)), f(core(negated(p)))};
}
template <typename P, double (*core)(P)>
NoxPoint3d fromPoint3(P p) {
    return {f(core(shifted(p, -1))), f(core(p)), f(core(shifted(p, 1))), 0};
}
template <typename P, double (*core)(P)>
NoxPoint4d fromPoint4(P p) {
    return {f(core(shifted(p, -1))), f(core(p)), f(core(shifted(p, 1))), f(core(shifted(p, 2)))};
}

}  // namespace

extern "C" {

// In these names the input type comes first and the output type second.
NoxReal NoxGradientNoise_perlin_NoxReal_NoxReal(NoxReal x) {
    return perlin1(x);
}
NoxPoint2d NoxGradientNoise_perlin_NoxReal_NoxPoint2d(NoxReal x) {
    return fromReal2<perlin1>(x);
}
NoxPoint3d NoxGradientNoise_perlin_NoxReal_NoxPoint3d(NoxReal x) {
    return fromReal3<perlin1>(x);
}
NoxPoint4d NoxGradientNoise_perlin_NoxReal_NoxPoint4d(NoxReal x) {
    return fromReal4<perlin1>(x);
}
NoxReal NoxGradientNoise_perlin_NoxPoint2d_NoxReal(NoxPoint2d p) {
    return perlin2(p);
}
NoxPoint2d NoxGradientNoise_perlin_NoxPoint2d_NoxPoint2d(NoxPoint2d p) {
    return fromPoint2<NoxPoint2d, perlin2>(p);
}
NoxPoint3d NoxGradientNoise_perlin_NoxPoint2d_NoxPoint3d(NoxPoint2d p) {
    return fromPoint3<NoxPoint2d, perlin2>(p);
}
NoxPoint4d NoxGradientNoise_perlin_NoxPoint2d_NoxPoint4d(NoxPoint2d p) {
    return fromPoint4<NoxPoint2d, perlin2>(p);
}
NoxReal NoxGradientNoise_perlin_NoxPoint3d_NoxReal(NoxPoint3d p) {
    return perlin3(p);
}
NoxPoint2d NoxGradientNoise_perlin_NoxPoint3d_NoxPoint2d(NoxPoint3d p) {
    return fromPoint2<NoxPoint3d, perlin3>(p);
}
NoxPoint3d NoxGradientNoise_perlin_NoxPoint3d_NoxPoint3d(NoxPoint3d p) {
    return fromPoint3<NoxPoint3d, perlin3>(p);
}
NoxPoint4d NoxGradientNoise_perlin_NoxPoint3d_NoxPoint4d(NoxPoint3d p) {
    return fromPoint4<NoxPoint3d, perlin3>(p);
}
NoxReal NoxGradientNoise_perlin_NoxPoint4d_NoxReal(NoxPoint4d p) {
    return perlin4(p);
}
NoxPoint2d NoxGradientNoise_perlin_NoxPoint4d_NoxPoint2d(NoxPoint4d p) {
    return fromPoint2<NoxPoint4d, perlin4>(p);
}
NoxPoint3d NoxGradientNoise_perlin_NoxPoint4d_NoxPoint3d(NoxPoint4d p) {
    return fromPoint3<NoxPoint4d, perlin4>(p);
}
NoxPoint4d NoxGradientNoise_perlin_NoxPoint4d_NoxPoint4d(NoxPoint4d p) {
    return fromPoint4<NoxPoint4d, perlin4>(p);
}

// The simplex functions mirror the Perlin ones; only the core differs.
NoxReal NoxGradientNoise_simplex_NoxReal_NoxReal(NoxReal x) {
    return simplex1(x);
}
NoxPoint2d NoxGradientNoise_simplex_NoxReal_NoxPoint2d(NoxReal x) {
    return fromReal2<simplex1>(x);
}
NoxPoint3d NoxGradientNoise_simplex_NoxReal_NoxPoint3d(NoxReal x) {
    return fromReal3<simplex1>(x);
}
NoxPoint4d NoxGradientNoise_simplex_NoxReal_NoxPoint4d(NoxReal x) {
    return fromReal4<simplex1>(x);
}
NoxReal NoxGradientNoise_simplex_NoxPoint2d_NoxReal(NoxPoint2d p) {
    return simplex2(p);
}
NoxPoint2d NoxGradientNoise_simplex_NoxPoint2d_NoxPoint2d(NoxPoint2d p) {
    return fromPoint2<NoxPoint2d, simplex2>(p);
}
NoxPoint3d NoxGradientNoise_simplex_NoxPoint2d_NoxPoint3d(NoxPoint2d p) {
    return fromPoint3<NoxPoint2d, simplex2>(p);
}
NoxPoint4d NoxGradientNoise_simplex_NoxPoint2d_NoxPoint4d(NoxPoint2d p) {
    return fromPoint4<NoxPoint2d, simplex2>(p);
}
NoxReal NoxGradientNoise_simplex_NoxPoint3d_NoxReal(NoxPoint3d p) {
    return simplex3(p);
}
NoxPoint2d NoxGradientNoise_simplex_NoxPoint3d_NoxPoint2d(NoxPoint3d p) {
    return fromPoint2<NoxPoint3d, simplex3>(p);
}
NoxPoint3d NoxGradientNoise_simplex_NoxPoint3d_NoxPoint3d(NoxPoint3d p) {
    return fromPoint3<NoxPoint3d, simplex3>(p);
}
NoxPoint4d NoxGradientNoise_simplex_NoxPoint3d_NoxPoint4d(NoxPoint3d p) {
    return fromPoint4<NoxPoint3d, simplex3>(p);
}
NoxReal NoxGradientNoise_simplex_NoxPoint4d_NoxReal(NoxPoint4d p) {
    return simplex4(p);
}
NoxPoint2d NoxGradientNoise_simplex_NoxPoint4d_NoxPoint2d(NoxPoint4d p) {
    return fromPoint2<NoxPoint4d, simplex4>(p);
}
NoxPoint3d NoxGradientNoise_simplex_NoxPoint4d_NoxPoint3d(NoxPoint4d p) {
    return fromPoint3<NoxPoint4d, simplex4>(p);
}
NoxPoint4d NoxGradientNoise_simplex_NoxPoint4d_NoxPoint4d(NoxPoint4d p) {
    return fromPoint4<NoxPoint4d, simplex4>(p);
}

}  // extern "C"
