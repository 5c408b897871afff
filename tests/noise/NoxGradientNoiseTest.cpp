// Gradient noise functions: lattice zeros, continuity, the 256-wrap, ranges, the shifted-input
// compositions of the point outputs, and values worked out by hand from the permutation table.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <type_traits>

#include "library/NoxGradientNoiseCommon.h"
#include "platform/noise/NoxGradientNoiseTable.hh"

namespace {

// The cores under their own short names.
double perlin1(double x) {
    return NoxGradientNoise_perlin_NoxReal_NoxReal(x);
}
double perlin2(NoxPoint2d p) {
    return NoxGradientNoise_perlin_NoxPoint2d_NoxReal(p);
}
double perlin3(NoxPoint3d p) {
    return NoxGradientNoise_perlin_NoxPoint3d_NoxReal(p);
}
double perlin4(NoxPoint4d p) {
    return NoxGradientNoise_perlin_NoxPoint4d_NoxReal(p);
}
double simplex1(double x) {
    return NoxGradientNoise_simplex_NoxReal_NoxReal(x);
}
double simplex2(NoxPoint2d p) {
    return NoxGradientNoise_simplex_NoxPoint2d_NoxReal(p);
}
double simplex3(NoxPoint3d p) {
    return NoxGradientNoise_simplex_NoxPoint3d_NoxReal(p);
}
double simplex4(NoxPoint4d p) {
    return NoxGradientNoise_simplex_NoxPoint4d_NoxReal(p);
}

NoxPoint3d p3(float x, float y, float z) {
    return {x, y, z, 0};
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(GradientNoiseTable, IsThePermutationOfTheReferenceStoredTwice) {
    using NoxGradientNoiseTable::perm;
    const std::set<int> distinct(perm.begin(), perm.begin() + 256);
    EXPECT_EQ(distinct.size(), 256u);
    const int start[8] = {151, 160, 137, 91, 90, 15, 131, 13};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(perm[i], start[i]) << i;
    EXPECT_EQ(perm[255], 180);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(perm[i], perm[i + 256]) << i;
}

// Entries of the table used by the worked values below:
//   perm[0] = 151, perm[1] = 160, perm[2] = 137, perm[3] = 91,
//   perm[17] = 36, perm[119] = 86, perm[137] = 147, perm[151] = 17, perm[152] = 182, perm[160] = 119,
//   perm[161] = 248, perm[182] = 108, perm[248] = 128.
TEST(GradientNoise, ValuesWorkedOutByHand) {
    // Perlin, x = 0.5: X = 0, h0 = perm[perm[0]] = perm[151] = 17, h1 = perm[perm[1]] = perm[160] = 119.
    //   grad1d(17, 0.5): 17 & 7 = 1 → g = 2, 17 & 8 = 0 → +2; 2 × 0.5 = 1.
    //   grad1d(119, −0.5): 119 & 7 = 7 → g = 8, 119 & 8 = 0 → +8; 8 × −0.5 = −4.
    //   fade(0.5) = 0.5; lerp = 1 + 0.5 × (−4 − 1) = −1.5; × 0.25 = −0.375.
    EXPECT_DOUBLE_EQ(perlin1(0.5), -0.375);
    // Perlin, x = 0.25: same hashes; fade(0.25) = 0.015625 × (0.25 × (1.5 − 15) + 10) = 0.103515625.
    //   grad1d(17, 0.25) = 0.5; grad1d(119, −0.75) = −6; lerp = 0.5 + 0.103515625 × (−6.5) = −0.1728515625;
    //   × 0.25 = −0.043212890625.
    EXPECT_DOUBLE_EQ(perlin1(0.25), -0.043212890625);
    // Perlin, x = 1.5: X = 1, h0 = perm[perm[1]] = 119, h1 = perm[perm[2]] = perm[137] = 147.
    //   grad1d(119, 0.5) = 4; grad1d(147, −0.5): 147 & 7 = 3 → g = 4, 147 & 8 = 0; 4 × −0.5 = −2.
    //   lerp = 4 + 0.5 × (−2 − 4) = 1; × 0.25 = 0.25.
    EXPECT_DOUBLE_EQ(perlin1(1.5), 0.25);

    // Simplex, x = 0.5: i0 = 0, x0 = 0.5, x1 = −0.5; t0 = t1 = 0.75, t⁴ = 0.31640625.
    //   grad1d(perm[0] = 151, 0.5): 151 & 7 = 7 → 8, 151 & 8 = 0 → +8; = 4.
    //   grad1d(perm[1] = 160, −0.5): 160 & 7 = 0 → 1, 160 & 8 = 0 → +1; = −0.5.
    //   0.31640625 × (4 − 0.5) = 1.107421875; × 0.395f.
    EXPECT_DOUBLE_EQ(simplex1(0.5), static_cast<double>(0.395f) * 1.107421875);
    // Simplex, x = 2.25: i0 = 2, x0 = 0.25, x1 = −0.75; t0 = 0.9375, t0⁴ = 0.7724761962890625;
    //   t1 = 0.4375, t1⁴ = 0.0366363525390625.
    //   grad1d(perm[2] = 137, 0.25): 137 & 7 = 1 → 2, 137 & 8 = 8 → −2; = −0.5.
    //   grad1d(perm[3] = 91, −0.75): 91 & 7 = 3 → 4, 91 & 8 = 8 → −4; = 3.
    //   0.7724761962890625 × −0.5 + 0.0366363525390625 × 3 = −0.27632904052734375; × 0.395f.
    EXPECT_DOUBLE_EQ(simplex1(2.25), static_cast<double>(0.395f) * -0.27632904052734375);

    // Perlin 2-D, (0.5, 0.5): corner hashes perm[perm[perm[X + i] + Y + j]]:
    //   c00: perm[perm[151]] = perm[17] = 36;   c10: perm[perm[160]] = perm[119] = 86;
    //   c01: perm[perm[152]] = perm[182] = 108; c11: perm[perm[161]] = perm[248] = 128.
    //   grad2dPerlin(36, 0.5, 0.5): h' = 4 → u = x, v = 0 (z); + + → 0.5.
    //   grad2dPerlin(86, −0.5, 0.5): h' = 6 → u = x, v = 0; +u, −v → −0.5.
    //   grad2dPerlin(108, 0.5, −0.5): h' = 12 → u = y = −0.5, v = x = 0.5; + + → 0.
    //   grad2dPerlin(128, −0.5, −0.5): h' = 0 → u = x, v = y; + + → −1.
    //   fades 0.5: lerp(0.5, 0.5, −0.5) = 0; lerp(0.5, 0, −1) = −0.5; lerp(0.5, 0, −0.5) = −0.25.
    EXPECT_DOUBLE_EQ(perlin2({0.5f, 0.5f}), -0.25);

    // Perlin 3-D, (0.25, 0, 0): fade(0) = 0, so only the corners (0, 0, 0) and (1, 0, 0) count.
    //   h000 = perm[perm[perm[0]] + 0] = perm[perm[151]] = perm[17] = 36 → grad3d(36, 0.25, 0, 0) = 0.25;
    //   h100 = perm[perm[perm[1]]] = perm[119] = 86 → grad3d(86, −0.75, 0, 0) = −0.75.
    //   lerp(0.103515625, 0.25, −0.75) = 0.25 − 0.103515625 = 0.146484375.
    EXPECT_DOUBLE_EQ(perlin3(p3(0.25f, 0, 0)), 0.146484375);

    // Simplex 2-D, (0.5, 0): s = 0.5 × 0.366025403, i = j = 0, u = 0; x0 = 0.5, y0 = 0 → middle corner (1,
    // 0).
    //   Corner 0: t = 0.5 − 0.25 = 0.25, t⁴ = 0.00390625; hash perm[0 + perm[0]] = perm[151] = 17, h' = 1:
    //     u = 0.5, v = 0 → −0.5; n0 = −0.001953125.
    //   Corner 1: (x1, y1) = (−0.288675135, 0.211324865); t = 0.5 − 0.083333333 − 0.044658198 = 0.372008468,
    //     t⁴ = 0.019151947; hash perm[1 + perm[0]] = perm[152] = 182, h' = 6: u = y1, v = x1, +u − 2v
    //     = 0.788675135; n1 = 0.015104608.
    //   Corner 2: (x2, y2) = (−0.07735027, −0.57735027); t = 0.5 − 0.005983064 − 0.333333334 = 0.160683601,
    //     t⁴ = 0.000666633; hash perm[1 + perm[1]] = perm[161] = 248, h' = 0: x2 + 2 y2 = −1.23205081;
    //     n2 = −0.000821325.
    //   46 × (−0.001953125 + 0.015104608 − 0.000821325) = 0.567187273.
    EXPECT_NEAR(simplex2({0.5f, 0}), 0.567187273, 1e-8);
}

TEST(GradientNoise, PerlinIsZeroAtLatticePoints) {
    for (double x : {0.0, 1.0, 2.0, -1.0, -7.0, 255.0, 256.0, 1000.0}) {
        EXPECT_EQ(perlin1(x), 0.0) << x;
        const float f = static_cast<float>(x);
        EXPECT_EQ(perlin2({f, -f}), 0.0) << x;
        EXPECT_EQ(perlin3(p3(f, 3, -f)), 0.0) << x;
        EXPECT_EQ(perlin4({f, -2, 5, f}), 0.0) << x;
    }
}

TEST(GradientNoise, ContinuousAcrossIntegers) {
    // Just below and just above an integer, in each dimension in turn.
    const double below = 3 - 1e-9, above = 3 + 1e-9;
    EXPECT_NEAR(perlin1(below), perlin1(above), 1e-7);
    EXPECT_NEAR(simplex1(below), simplex1(above), 1e-7);
    const float fBelow = std::nextafter(3.0f, 0.0f), fAbove = std::nextafter(3.0f, 4.0f);
    for (int axis = 0; axis < 4; ++axis) {
        NoxPoint4d a = {0.3f, 1.7f, -2.4f, 0.6f}, b = a;
        (&a.x)[axis] = fBelow;
        (&b.x)[axis] = fAbove;
        EXPECT_NEAR(perlin4(a), perlin4(b), 1e-5) << axis;
        if (axis < 3) {
            EXPECT_NEAR(perlin3(p3(a.x, a.y, a.z)), perlin3(p3(b.x, b.y, b.z)), 1e-5) << axis;
        }
        if (axis < 2) {
            EXPECT_NEAR(perlin2({a.x, a.y}), perlin2({b.x, b.y}), 1e-5) << axis;
            EXPECT_NEAR(simplex2({a.x, a.y}), simplex2({b.x, b.y}), 1e-5) << axis;
        }
    }
}

TEST(GradientNoise, LatticeWrapsAt256) {
    for (double x : {0.375, 3.625, -5.25}) {
        EXPECT_EQ(perlin1(x), perlin1(x + 256)) << x;
        EXPECT_EQ(simplex1(x), simplex1(x + 256)) << x;
        EXPECT_EQ(perlin1(x), perlin1(x - 512)) << x;
        const float f = static_cast<float>(x);
        EXPECT_EQ(perlin2({f, 0.5f}), perlin2({f + 256, 0.5f})) << x;
        EXPECT_EQ(perlin2({0.5f, f}), perlin2({0.5f, f - 256})) << x;
        EXPECT_EQ(perlin3(p3(0.25f, f, 0.75f)), perlin3(p3(0.25f, f + 256, 0.75f))) << x;
        EXPECT_EQ(perlin4({0.25f, 0.5f, 0.75f, f}), perlin4({0.25f, 0.5f, 0.75f, f + 256})) << x;
    }
    // Far beyond the range of an int the lattice still wraps: 2³¹ is a multiple of 256.
    EXPECT_EQ(perlin1(2147483648.0 + 0.5), -0.375);
    EXPECT_EQ(perlin1(-2147483648.0 * 4 + 0.5), -0.375);
}

TEST(GradientNoise, OneDimensionalOutputsStayWithinMinusOneToOne) {
    double perlinLow = 0, perlinHigh = 0, simplexLow = 0, simplexHigh = 0;
    for (int i = -2560; i <= 256 * 64; ++i) {
        const double x = i / 64.0 + 1.0 / 128;
        const double p = perlin1(x), s = simplex1(x);
        ASSERT_LE(std::fabs(p), 1.0) << x;
        ASSERT_LE(std::fabs(s), 1.0) << x;
        perlinLow = std::min(perlinLow, p), perlinHigh = std::max(perlinHigh, p);
        simplexLow = std::min(simplexLow, s), simplexHigh = std::max(simplexHigh, s);
    }
    // The range is used, not just respected.
    EXPECT_LT(perlinLow, -0.5);
    EXPECT_GT(perlinHigh, 0.5);
    EXPECT_LT(simplexLow, -0.5);
    EXPECT_GT(simplexHigh, 0.5);
}

TEST(GradientNoise, HigherDimensionalCoresVaryAndStayFinite) {
    // A sweep through negative and positive cells: every value finite, of modest size, and not constant.
    using Core2 = double (*)(NoxPoint2d);
    using Core3 = double (*)(NoxPoint3d);
    using Core4 = double (*)(NoxPoint4d);
    for (auto [core2, core3, core4] : {std::tuple<Core2, Core3, Core4>{perlin2, perlin3, perlin4},
                                       std::tuple<Core2, Core3, Core4>{simplex2, simplex3, simplex4}}) {
        std::set<double> seen;
        for (int i = 0; i < 2000; ++i) {
            const float a = -20 + i * 0.0213f, b = 7 - i * 0.0117f, c = i * 0.0071f - 3, d = -i * 0.0193f;
            for (double value : {core2({a, b}), core3(p3(a, b, c)), core4({a, b, c, d})}) {
                ASSERT_TRUE(std::isfinite(value));
                ASSERT_LE(std::fabs(value), 2.0);
                seen.insert(value);
            }
        }
        EXPECT_GT(seen.size(), 1000u);
    }
}

TEST(GradientNoise, NonFiniteAndHugeInputsGiveAValueWithoutFault) {
    for (double x : {nan, inf, -inf, 1e300, -1e300, 3e9, -3e9}) {
        (void)perlin1(x);
        (void)simplex1(x);
        const float f = static_cast<float>(x);
        for (NoxPoint4d p :
             {NoxPoint4d{f, 0.5f, 0.5f, 0.5f}, NoxPoint4d{0.5f, f, f, 0.5f}, NoxPoint4d{f, f, f, f}}) {
            (void)perlin2({p.x, p.y});
            (void)perlin3(p3(p.x, p.y, p.z));
            (void)perlin4(p);
            (void)simplex2({p.x, p.y});
            (void)simplex3(p3(p.x, p.y, p.z));
            (void)simplex4(p);
        }
    }
    // Beyond 2⁵³ every double is an integer: a lattice point, where Perlin noise is 0.
    EXPECT_EQ(perlin1(1e300), 0.0);
    EXPECT_EQ(perlin1(-1e300), 0.0);
    EXPECT_TRUE(std::isnan(perlin1(nan)));
}

// The point outputs: each component is the core of the input's dimension at a shifted input.

struct RealInputCase {
    const char *name;
    double (*core)(double);
    NoxPoint2d (*to2)(double);
    NoxPoint3d (*to3)(double);
    NoxPoint4d (*to4)(double);
};

TEST(GradientNoise, PointOutputsFromARealAreTheCoreAtShiftedInputs) {
    const RealInputCase cases[] = {
        {"perlin", perlin1, NoxGradientNoise_perlin_NoxReal_NoxPoint2d,
         NoxGradientNoise_perlin_NoxReal_NoxPoint3d, NoxGradientNoise_perlin_NoxReal_NoxPoint4d},
        {"simplex", simplex1, NoxGradientNoise_simplex_NoxReal_NoxPoint2d,
         NoxGradientNoise_simplex_NoxReal_NoxPoint3d, NoxGradientNoise_simplex_NoxReal_NoxPoint4d},
    };
    auto f = [](double v) { return static_cast<float>(v); };
    for (const RealInputCase &c : cases) {
        for (double x : {0.3, -4.72, 17.125}) {
            SCOPED_TRACE(testing::Message() << c.name << " x=" << x);
            const NoxPoint2d p2 = c.to2(x);
            EXPECT_EQ(p2.x, f(c.core(x)));
            EXPECT_EQ(p2.y, f(c.core(x + 1)));
            const NoxPoint3d p3 = c.to3(x);
            EXPECT_EQ(p3.x, f(c.core(x - 1)));
            EXPECT_EQ(p3.y, f(c.core(x)));
            EXPECT_EQ(p3.z, f(c.core(x + 1)));
            const NoxPoint4d p4 = c.to4(x);
            EXPECT_EQ(p4.x, f(c.core(x - 1)));
            EXPECT_EQ(p4.y, f(c.core(x)));
            EXPECT_EQ(p4.z, f(c.core(x + 1)));
            EXPECT_EQ(p4.w, f(c.core(x + 2)));
        }
    }
    // Worked values carried through: perlin(0.5) = −0.375 and perlin(1.5) = 0.25.
    const NoxPoint2d worked = NoxGradientNoise_perlin_NoxReal_NoxPoint2d(0.5);
    EXPECT_EQ(worked.x, -0.375f);
    EXPECT_EQ(worked.y, 0.25f);
}

// The number of components of a point type (a 3-D point carries a fourth, unused float).
template <typename P>
constexpr size_t components = std::is_same_v<P, NoxPoint2d>   ? 2
                              : std::is_same_v<P, NoxPoint3d> ? 3
                                                              : 4;

template <typename P>
P shift(P p, float k) {
    P result = p;
    for (size_t i = 0; i < components<P>; ++i) (&result.x)[i] += k;
    return result;
}

template <typename P>
P negate(P p) {
    P result = p;
    for (size_t i = 0; i < components<P>; ++i) (&result.x)[i] = -(&result.x)[i];
    return result;
}

template <typename P>
struct PointInputCase {
    const char *name;
    double (*core)(P);
    double (*toReal)(P);
    NoxPoint2d (*to2)(P);
    NoxPoint3d (*to3)(P);
    NoxPoint4d (*to4)(P);
};

template <typename P>
void expectPointCompositions(const PointInputCase<P> &c, P p) {
    SCOPED_TRACE(c.name);
    auto f = [](double v) { return static_cast<float>(v); };
    EXPECT_EQ(c.toReal(p), c.core(p));
    const NoxPoint2d p2 = c.to2(p);
    EXPECT_EQ(p2.x, f(c.core(p)));
    EXPECT_EQ(p2.y, f(c.core(negate(p))));
    const NoxPoint3d p3 = c.to3(p);
    EXPECT_EQ(p3.x, f(c.core(shift(p, -1))));
    EXPECT_EQ(p3.y, f(c.core(p)));
    EXPECT_EQ(p3.z, f(c.core(shift(p, 1))));
    const NoxPoint4d p4 = c.to4(p);
    EXPECT_EQ(p4.x, f(c.core(shift(p, -1))));
    EXPECT_EQ(p4.y, f(c.core(p)));
    EXPECT_EQ(p4.z, f(c.core(shift(p, 1))));
    EXPECT_EQ(p4.w, f(c.core(shift(p, 2))));
}

TEST(GradientNoise, PointOutputsFromAPointAreTheCoreAtShiftedInputs) {
    const PointInputCase<NoxPoint2d> cases2[] = {
        {"perlin 2", perlin2, NoxGradientNoise_perlin_NoxPoint2d_NoxReal,
         NoxGradientNoise_perlin_NoxPoint2d_NoxPoint2d, NoxGradientNoise_perlin_NoxPoint2d_NoxPoint3d,
         NoxGradientNoise_perlin_NoxPoint2d_NoxPoint4d},
        {"simplex 2", simplex2, NoxGradientNoise_simplex_NoxPoint2d_NoxReal,
         NoxGradientNoise_simplex_NoxPoint2d_NoxPoint2d, NoxGradientNoise_simplex_NoxPoint2d_NoxPoint3d,
         NoxGradientNoise_simplex_NoxPoint2d_NoxPoint4d},
    };
    const PointInputCase<NoxPoint3d> cases3[] = {
        {"perlin 3", perlin3, NoxGradientNoise_perlin_NoxPoint3d_NoxReal,
         NoxGradientNoise_perlin_NoxPoint3d_NoxPoint2d, NoxGradientNoise_perlin_NoxPoint3d_NoxPoint3d,
         NoxGradientNoise_perlin_NoxPoint3d_NoxPoint4d},
        {"simplex 3", simplex3, NoxGradientNoise_simplex_NoxPoint3d_NoxReal,
         NoxGradientNoise_simplex_NoxPoint3d_NoxPoint2d, NoxGradientNoise_simplex_NoxPoint3d_NoxPoint3d,
         NoxGradientNoise_simplex_NoxPoint3d_NoxPoint4d},
    };
    const PointInputCase<NoxPoint4d> cases4[] = {
        {"perlin 4", perlin4, NoxGradientNoise_perlin_NoxPoint4d_NoxReal,
         NoxGradientNoise_perlin_NoxPoint4d_NoxPoint2d, NoxGradientNoise_perlin_NoxPoint4d_NoxPoint3d,
         NoxGradientNoise_perlin_NoxPoint4d_NoxPoint4d},
        {"simplex 4", simplex4, NoxGradientNoise_simplex_NoxPoint4d_NoxReal,
         NoxGradientNoise_simplex_NoxPoint4d_NoxPoint2d, NoxGradientNoise_simplex_NoxPoint4d_NoxPoint3d,
         NoxGradientNoise_simplex_NoxPoint4d_NoxPoint4d},
    };
    for (const auto &c : cases2) expectPointCompositions(c, NoxPoint2d{0.3f, -1.6f});
    for (const auto &c : cases3) expectPointCompositions(c, p3(0.3f, -1.6f, 2.45f));
    for (const auto &c : cases4) expectPointCompositions(c, NoxPoint4d{0.3f, -1.6f, 2.45f, -0.8f});

    // The Perlin 2-D point from a point: (core(a, b), core(−a, −b)), with the worked core(0.5, 0.5) = −0.25.
    const NoxPoint2d worked = NoxGradientNoise_perlin_NoxPoint2d_NoxPoint2d({0.5f, 0.5f});
    EXPECT_EQ(worked.x, -0.25f);
    EXPECT_EQ(worked.y, static_cast<float>(perlin2({-0.5f, -0.5f})));
}

TEST(GradientNoise, ModuleDetailsNameTheModuleAndItsDependencies) {
    json_object *details = json_tokener_parse(NoxGradientNoiseCommon__moduleDetails);
    ASSERT_NE(details, nullptr);
    json_object *title = nullptr, *dependencies = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
    EXPECT_STREQ(json_object_get_string(title), "NoxGradientNoiseCommon");
    ASSERT_TRUE(json_object_object_get_ex(details, "dependencies", &dependencies));
    ASSERT_EQ(json_object_array_length(dependencies), 4u);
    const char *expected[] = {"NoxReal", "NoxPoint2d", "NoxPoint3d", "NoxPoint4d"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(dependencies, i)), expected[i]);
    json_object_put(details);
}

}  // namespace
