// The matrix table against the standards' own definition: R'G'B' taken to Y'CbCr by the forward equations
// (Y' = Kr·R' + Kg·G' + Kb·B', Cb and Cr the scaled blue and red differences, with the range's scale and
// offset) comes back through each matrix unchanged.

#include <gtest/gtest.h>

#include <random>

#include "platform/yuv/NoxYuv.hh"

namespace {

struct Standard {
    const char *name;
    const NoxYuvMatrix &matrix;
    double kr, kb;
    bool limited;
};

const Standard standards[] = {
    {"BT.601 limited", NoxYuv_bt601Limited, 0.299, 0.114, true},
    {"BT.601 full", NoxYuv_bt601Full, 0.299, 0.114, false},
    {"BT.709 limited", NoxYuv_bt709Limited, 0.2126, 0.0722, true},
    {"BT.709 full", NoxYuv_bt709Full, 0.2126, 0.0722, false},
};

TEST(YuvMatrix, InvertsTheForwardEquations) {
    std::mt19937 random(709601);
    std::uniform_real_distribution<double> unit(0, 1);
    for (const Standard &s : standards) {
        SCOPED_TRACE(s.name);
        const double kg = 1 - s.kr - s.kb;
        const double lumaRange = s.limited ? 219 : 255, chromaRange = s.limited ? 224 : 255;
        const double lumaOffset = s.limited ? 16 : 0;
        for (int i = 0; i < 1000; ++i) {
            const double r = unit(random), g = unit(random), b = unit(random);
            const double luma = s.kr * r + kg * g + s.kb * b;
            const double y = lumaOffset + lumaRange * luma;
            const double cb = 128 + chromaRange * (b - luma) / (2 * (1 - s.kb));
            const double cr = 128 + chromaRange * (r - luma) / (2 * (1 - s.kr));
            // Through the matrix with the samples as reals (the conversion is affine, so the integer
            // function's form applies to fractional offsets as well).
            const NoxYuvMatrix &m = s.matrix;
            const double yy = m.luma * (y - m.lumaOffset), u = cb - 128, v = cr - 128;
            EXPECT_NEAR(yy + m.redFromV * v, 255 * r, 1e-9);
            EXPECT_NEAR(yy - m.greenFromU * u - m.greenFromV * v, 255 * g, 1e-9);
            EXPECT_NEAR(yy + m.blueFromU * u, 255 * b, 1e-9);
        }
    }
}

TEST(YuvMatrix, BlackAndWhite) {
    // With neutral chroma, limited range has black at Y 16 and white at 235; full range at 0 and 255.
    for (const Standard &s : standards) {
        SCOPED_TRACE(s.name);
        const int black = s.limited ? 16 : 0, white = s.limited ? 235 : 255;
        const NoxYuvRgb k = NoxYuv_toRgb(s.matrix, black, 128, 128);
        const NoxYuvRgb w = NoxYuv_toRgb(s.matrix, white, 128, 128);
        for (double channel : {k.r, k.g, k.b}) EXPECT_NEAR(channel, 0, 1e-9);
        for (double channel : {w.r, w.g, w.b}) EXPECT_NEAR(channel, 255, 1e-9);
    }
}

TEST(YuvMatrix, FixedPointFormsRoundTheTable) {
    for (const NoxYuvMatrix *m : {&NoxYuv_bt601Limited, &NoxYuv_bt709Limited, &NoxYuv_bt601Full}) {
        const NoxYuvFixedMatrix f = NoxYuv_makeFixed(*m);
        const std::pair<int, double> pairs[] = {{f.luma, m->luma},
                                                {f.redFromV, m->redFromV},
                                                {f.greenFromU, m->greenFromU},
                                                {f.greenFromV, m->greenFromV},
                                                {f.blueFromU, m->blueFromU}};
        for (const auto &[fixed, exact] : pairs) EXPECT_LE(std::abs(fixed - exact * NoxYuv_fixedOne), 0.5);
        EXPECT_EQ(f.lumaOffset, m->lumaOffset);
    }
}

}  // namespace
