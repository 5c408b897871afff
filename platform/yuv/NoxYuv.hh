#pragma once

// Y'CbCr to R'G'B': the one table of coefficients every conversion in the program takes its numbers from
// (camera frames on the CPU and in the packed 4:2:2 shader, 4:2:2 image uploads, the NDI transport's UYVY
// frames, glimmerpane-receive). Header only, below every other layer: any library, tool or test may
// include it (link the `NoxYuv` interface target).
//
// A matrix is derived from the standard's luma weights Kr and Kb (Kg = 1 − Kr − Kb). With 8-bit samples,
// y = Y − lumaOffset, u = Cb − 128 and v = Cr − 128, the result on the 0–255 scale (before clamping) is
//
//     R = luma·y + redFromV·v
//     G = luma·y − greenFromU·u − greenFromV·v
//     B = luma·y + blueFromU·u
//
// Limited ("video") range puts black at Y 16 and white at Y 235, and spreads chroma over 16–240, so
// luma = 255/219 and the chroma terms carry 255/224; full range uses all 256 codes (luma = 1, offset 0).
//
// Thread-safety: constants and pure functions only.

#include <cstdint>

/// The coefficients of one standard and range; see the file overview for how they apply.
struct NoxYuvMatrix {
    double luma;
    double redFromV;
    double greenFromU;
    double greenFromV;
    double blueFromU;
    int lumaOffset;
};

/// The matrix of a standard with luma weights `kr` and `kb`, in limited or full range.
constexpr NoxYuvMatrix NoxYuv_makeMatrix(double kr, double kb, bool limitedRange) {
    const double kg = 1.0 - kr - kb;
    const double lumaScale = limitedRange ? 255.0 / 219.0 : 1.0;
    const double chromaScale = limitedRange ? 255.0 / 224.0 : 1.0;
    return NoxYuvMatrix{lumaScale,
                        2.0 * (1.0 - kr) * chromaScale,
                        2.0 * (1.0 - kb) * kb / kg * chromaScale,
                        2.0 * (1.0 - kr) * kr / kg * chromaScale,
                        2.0 * (1.0 - kb) * chromaScale,
                        limitedRange ? 16 : 0};
}

/// ITU-R BT.601 (standard definition; what UVC and V4L2 cameras declare for their YUV formats).
constexpr double NoxYuv_bt601Kr = 0.299;
constexpr double NoxYuv_bt601Kb = 0.114;
/// ITU-R BT.709 (high definition; what NDI's UYVY frames carry here).
constexpr double NoxYuv_bt709Kr = 0.2126;
constexpr double NoxYuv_bt709Kb = 0.0722;

constexpr NoxYuvMatrix NoxYuv_bt601Limited = NoxYuv_makeMatrix(NoxYuv_bt601Kr, NoxYuv_bt601Kb, true);
constexpr NoxYuvMatrix NoxYuv_bt601Full = NoxYuv_makeMatrix(NoxYuv_bt601Kr, NoxYuv_bt601Kb, false);
constexpr NoxYuvMatrix NoxYuv_bt709Limited = NoxYuv_makeMatrix(NoxYuv_bt709Kr, NoxYuv_bt709Kb, true);
constexpr NoxYuvMatrix NoxYuv_bt709Full = NoxYuv_makeMatrix(NoxYuv_bt709Kr, NoxYuv_bt709Kb, false);

/// R, G and B of one sample on the 0–255 scale, not clamped.
struct NoxYuvRgb {
    double r;
    double g;
    double b;
};

/// One 8-bit sample (`y`, `cb`, `cr` as stored) through `matrix`, in double precision.
constexpr NoxYuvRgb NoxYuv_toRgb(const NoxYuvMatrix &matrix, int y, int cb, int cr) {
    const double luma = matrix.luma * (y - matrix.lumaOffset);
    const double u = cb - 128, v = cr - 128;
    return NoxYuvRgb{luma + matrix.redFromV * v, luma - matrix.greenFromU * u - matrix.greenFromV * v,
                     luma + matrix.blueFromU * u};
}

/// The same matrix in integers scaled by 2^NoxYuv_fixedBits and rounded, for integer loops and shaders:
/// R = (luma·y + redFromV·v + NoxYuv_fixedHalf) >> NoxYuv_fixedBits, and likewise for G and B, gives the
/// 8-bit result rounded to nearest (within one level of the exact one).
struct NoxYuvFixedMatrix {
    int luma;
    int redFromV;
    int greenFromU;
    int greenFromV;
    int blueFromU;
    int lumaOffset;

    constexpr bool operator==(const NoxYuvFixedMatrix &) const = default;
};

constexpr int NoxYuv_fixedBits = 8;
constexpr int NoxYuv_fixedOne = 1 << NoxYuv_fixedBits;
constexpr int NoxYuv_fixedHalf = NoxYuv_fixedOne / 2;

/// `matrix` scaled by NoxYuv_fixedOne, each coefficient rounded to the nearest integer.
constexpr NoxYuvFixedMatrix NoxYuv_makeFixed(const NoxYuvMatrix &matrix) {
    auto scaled = [](double coefficient) { return static_cast<int>(coefficient * NoxYuv_fixedOne + 0.5); };
    return NoxYuvFixedMatrix{scaled(matrix.luma),       scaled(matrix.redFromV),  scaled(matrix.greenFromU),
                             scaled(matrix.greenFromV), scaled(matrix.blueFromU), matrix.lumaOffset};
}

constexpr NoxYuvFixedMatrix NoxYuv_bt601LimitedFixed = NoxYuv_makeFixed(NoxYuv_bt601Limited);
constexpr NoxYuvFixedMatrix NoxYuv_bt709LimitedFixed = NoxYuv_makeFixed(NoxYuv_bt709Limited);

// The familiar 8-bit integer forms of the two limited-range matrices.
static_assert(NoxYuv_bt601LimitedFixed == NoxYuvFixedMatrix{298, 409, 100, 208, 516, 16});
static_assert(NoxYuv_bt709LimitedFixed == NoxYuvFixedMatrix{298, 459, 55, 136, 541, 16});
