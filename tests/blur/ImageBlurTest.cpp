// Image blur: the weight tables, sizes and formats of the outputs, pixels against a CPU reference of the
// separable Gaussian, the disc, directional and radial blurs, masks, and what bad input gives.

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "library/NoxImageBlur.h"
#include "tests/support/GlDrawing.h"
#include "tests/support/Held.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LogCapture.h"

using test_support::Held;
using test_support::logOf;
using test_support::makeImage;
using test_support::near;
using test_support::pixelAt;
using test_support::readRGBA;

namespace {

// Draws blurs and checks the results on the CPU. Small images are made from bytes, blurred through
// a NoxImageBlur object, read back as RGBA bytes and compared with computed values or with another
// blur's result, often within 1 or 2 byte steps to allow for rounding. Weight tables are
// one-sided: entry 0 is the centre and entry i serves the pixels i away on either side, so a
// kernel's sum counts every entry but the first twice. Warnings are checked by running a call
// inside logOf and searching the text it returns. Blurred images go into Held, save where the
// input itself or null is expected.
std::vector<float> weightsOf(NoxImageBlur_Shape shape, double radius) {
    Held<NoxImage> image(NoxImageBlur_calculateWeights(shape, radius));
    if (!image.get()) return {};
    EXPECT_EQ(image->glInternalFormat, static_cast<GLuint>(GL_LUMINANCE32F_ARB));
    EXPECT_EQ(image->pixelsHigh, 1u);
    // Read back as float BGRA: a luminance texture reads back as red.
    const auto *bgra = reinterpret_cast<const float *>(NoxImage_getBuffer(image, GL_RGBA32F_ARB));
    // A failed read-back leaves the table empty, which the callers' size checks then report.
    std::vector<float> w;
    // Red is the third float of a BGRA pixel, hence the offset of 2: weight 3 is read from
    // bgra[14].
    for (size_t i = 0; bgra && i < image->pixelsWide; ++i) w.push_back(bgra[4 * i + 2]);
    return w;
}

/// An opaque black RGBA image with one white pixel at (x, y).
NoxImage dotImage(unsigned width, unsigned height, unsigned x, unsigned y) {
    std::vector<unsigned char> bytes(4 * width * height, 0);
    // Alpha is every fourth byte, from index 3. It is set for the black pixels too, so that a blur
    // mixes opaque pixels and the result's alpha stays 255.
    for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
    // Rows are packed without padding: in a 9 pixel wide image the dot at (4, 4) starts at byte 4
    // × (4 × 9 + 4) = 160.
    const size_t at = 4 * (static_cast<size_t>(y) * width + x);
    bytes[at] = bytes[at + 1] = bytes[at + 2] = 255;
    return makeImage(bytes, GL_RGBA, width, height);
}

/// An opaque image whose pixels vary, so that any blur changes them.
NoxImage noiseImage(unsigned width, unsigned height) {
    std::vector<unsigned char> bytes(4 * width * height);
    // The fixed seed gives the same pixels on every run, so two images of one size are equal and a
    // failure can be repeated.
    unsigned state = 12345;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A linear congruential generator that relies on unsigned overflow wrapping round. The
        // pixels take its top byte, because the low bits of such a generator repeat after short
        // periods.
        state = state * 1103515245 + 12345;
        bytes[i] = i % 4 == 3 ? 255 : static_cast<unsigned char>(state >> 24);
    }
    return makeImage(bytes, GL_RGBA, width, height);
}

// An opaque grey image. As a mask, value 0 holds the blur back and 255 lets it through in full.
NoxImage solidImage(unsigned width, unsigned height, unsigned char value) {
    return test_support::makeSolidImage(width, height, {value, value, value, 255});
}

// The largest difference between two bytes at the same place, alpha included.
int maxDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    // Bytes differ by at most 255, so 1000 fails every upper bound used in these tests when the
    // sizes don't match.
    if (a.size() != b.size()) return 1000;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// ---- Weights

TEST(ImageBlur, GaussianWeightsRunToTheFirstAtOrBelowATenthOfAByteStep) {
    for (double radius : {1., 4., 16.}) {
        const std::vector<float> w = weightsOf(NoxImageBlur_Shape_Gaussian, radius);
        ASSERT_GE(w.size(), 2u) << radius;
        // Weight i is the share of a Gaussian that falls on pixel i, from i - 0.5 to i + 0.5,
        // taken as a difference of two erf values. The standard deviation is 0.6 × the radius, and
        // k is 1 / (deviation × √2), as erf needs it.
        const double k = 1 / (radius * 0.6 * std::sqrt(2.));
        for (size_t i = 0; i < w.size(); ++i)
            EXPECT_FLOAT_EQ(w[i], float((std::erf(k * (i + 0.5)) - std::erf(k * (i - 0.5))) / 2)) << radius;
        // A byte step is 1/255, so a tenth of it is 1/2550. The last weight must be at or below
        // that and the one before it above, which fixes the exact length of the table.
        EXPECT_LE(w.back(), 1. / 2550) << radius;
        EXPECT_GT(w[w.size() - 2], 1. / 2550) << radius;
    }
    // With radius 1 the deviation is 0.6: weight 2 is about 0.0062, still above 1/2550 (about
    // 0.00039), and weight 3 is about 0.000015, so the table ends there with 4 entries.
    EXPECT_EQ(weightsOf(NoxImageBlur_Shape_Gaussian, 1).size(), 4u);
}

// Box and disc tables hold a 1 for the centre and for each whole pixel of the radius, then the
// fraction left over: 2.5 gives 1, 1, 1, 0.5, while 2 has no fraction and gets no closing 0. The
// linear table falls by 1/2.4 a pixel at radius 1 and stops before it would go negative: entry 3
// would be 1 - 3/2.4 = -0.25.
TEST(ImageBlur, LinearBoxAndDiscWeights) {
    const struct {
        NoxImageBlur_Shape shape;
        double radius;
        std::vector<float> weights;
    } table[] = {
        {NoxImageBlur_Shape_Box, 2.5, {1, 1, 1, .5f}},
        {NoxImageBlur_Shape_Box, 2, {1, 1, 1}},
        {NoxImageBlur_Shape_Box, .25, {1, .25f}},
        {NoxImageBlur_Shape_Disc, 2.5, {1, 1, 1, .5f}},
        {NoxImageBlur_Shape_Linear, 1, {1, float(1 - 1 / 2.4), float(1 - 2 / 2.4)}},
    };
    for (const auto &row : table) {
        const std::vector<float> w = weightsOf(row.shape, row.radius);
        ASSERT_EQ(w.size(), row.weights.size()) << row.shape << " " << row.radius;
        for (size_t i = 0; i < w.size(); ++i)
            EXPECT_FLOAT_EQ(w[i], row.weights[i]) << row.shape << " " << row.radius;
    }
}

// Negative radii are taken quietly and leave the shortest table of their shape: the centre alone
// for a box or disc, and a closing weight as well for a Gaussian. Radii that are not a number or
// too large are logged, and the table's length stays within NoxImageBlur_maxWeightCount.
TEST(ImageBlur, BadRadiiGiveBoundedTables) {
    const struct {
        NoxImageBlur_Shape shape;
        double radius;
        size_t count;
        bool logged;
    } table[] = {
        {NoxImageBlur_Shape_Gaussian, NAN, 2, true},  // as radius 0: the centre, then a weight of 0
        {NoxImageBlur_Shape_Gaussian, -3, 2, false},
        {NoxImageBlur_Shape_Box, -3, 1, false},
        {NoxImageBlur_Shape_Box, 1e300, NoxImageBlur_maxWeightCount, true},
        {NoxImageBlur_Shape_Box, INFINITY, NoxImageBlur_maxWeightCount, true},
        {NoxImageBlur_Shape_Linear, 1e9, NoxImageBlur_maxWeightCount, true},
        {NoxImageBlur_Shape_Disc, -INFINITY, 1, false},
    };
    for (const auto &row : table) {
        std::vector<float> w;
        const std::string log = logOf([&] { w = weightsOf(row.shape, row.radius); });
        EXPECT_EQ(w.size(), row.count) << row.shape << " " << row.radius;
        EXPECT_EQ(log.find("Warning: Blur radius") != std::string::npos, row.logged) << log;
        // No infinity or NaN may get from the radius into the table, as it would spread to every
        // pixel the kernel touches.
        for (float weight : w) EXPECT_TRUE(std::isfinite(weight));
    }

    // Past its largest radius a Gaussian table would shrink (every weight below the cut) and vanish; it is
    // taken at that radius instead, so larger radii never blur less.
    std::vector<float> huge;
    const std::string log = logOf([&] { huge = weightsOf(NoxImageBlur_Shape_Gaussian, INFINITY); });
    EXPECT_NE(log.find("library/NoxImageBlur"), std::string::npos) << log;
    // Infinity, 5000 and the largest radius must give the very same table, and one longer than at
    // 500. That shows the table stops growing at the limit but does not shrink on the way there.
    EXPECT_EQ(huge, weightsOf(NoxImageBlur_Shape_Gaussian, NoxImageBlur_maxGaussianRadius));
    EXPECT_GT(huge.size(), weightsOf(NoxImageBlur_Shape_Gaussian, 500).size());
    EXPECT_EQ(huge, weightsOf(NoxImageBlur_Shape_Gaussian, 5000));
}

// ---- Sizes and formats

TEST(ImageBlur, TinyRadiiAnswerTheInputItself) {
    // Compares pointers, not pixels: with a radius this small the calls hand back the input image
    // instead of a copy. That holds even where expanding is asked for, so the result does not grow
    // either.
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(noiseImage(8, 8));
    for (double radius : {0., 5e-5, -1., -HUGE_VAL}) {
        EXPECT_EQ(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, true, radius, 1),
                  image.get());
        EXPECT_EQ(NoxImageBlur_blurDirectionally(blur, image, nullptr, NoxImageBlur_Shape_Box, true, true,
                                                 radius, 1, 0),
                  image.get());
        EXPECT_EQ(NoxImageBlur_blurRadially(blur, image, nullptr, NoxImageBlur_Shape_Box,
                                            NoxImageBlur_Dispersion_Radial, NoxImageBlur_Symmetry_Both,
                                            NoxPoint2d{0, 0}, radius, 1, true),
                  image.get());
    }
    // The plain NoxImage_blur keeps the same rule. A radius that is not a number counts as no blur
    // but is logged, and a null image gives null.
    EXPECT_EQ(NoxImage_blur(image, 0), image.get());
    const std::string log = logOf([&] { EXPECT_EQ(NoxImage_blur(image, NAN), image.get()); });
    EXPECT_NE(log.find("Warning: Blur radius is not a number"), std::string::npos) << log;
    EXPECT_EQ(NoxImage_blur(nullptr, 3), nullptr);
    const std::string noBlur = logOf([&] {
        // Without a blur object the answer is null and not the input, so callers can tell this
        // error from a radius too small to matter.
        EXPECT_EQ(NoxImageBlur_blur(nullptr, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 3, 1),
                  nullptr);
    });
    EXPECT_NE(noBlur.find("Error: No blur object."), std::string::npos) << noBlur;
}

// The output grows on each side by the number of weights less one, the centre being inside
// already. A Gaussian of radius 1 has 4 weights, so 100 × 50 becomes 106 × 56. The input has no
// alpha, yet grown outputs must be RGBA, because their border fades to transparent; outputs of the
// input's own size stay RGB.
TEST(ImageBlur, ExpandingBoundsGrowsTheOutputByTheKernelsReach) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(test_support::makeSolidImage(100, 50, {200, 100, 50}));  // opaque RGB
    const struct {
        NoxImageBlur_Shape shape;
        double radius;
        bool expand;
        unsigned long width, height;
        GLuint format;
        int cornerAlpha;
    } table[] = {
        // 3 weights: 2 more on each side. The square kernel reaches the corner from the input's corner
        // pixel, with 1 of 5 weights on each axis.
        {NoxImageBlur_Shape_Box, 2, true, 104, 54, GL_RGBA, 10},
        {NoxImageBlur_Shape_Gaussian, 1, true, 106, 56, GL_RGBA, 0},
        {NoxImageBlur_Shape_Disc, 2, true, 104, 54, GL_RGBA, 0},  // the round one doesn't
        {NoxImageBlur_Shape_Box, 2, false, 100, 50, GL_RGB, 255},
        {NoxImageBlur_Shape_Disc, 2, false, 100, 50, GL_RGB, 255},
    };
    for (const auto &row : table) {
        Held<NoxImage> out(NoxImageBlur_blur(blur, image, nullptr, row.shape, row.expand, row.radius, 1));
        ASSERT_NE(out.get(), nullptr) << row.shape;
        EXPECT_EQ(out->pixelsWide, row.width) << row.shape;
        EXPECT_EQ(out->pixelsHigh, row.height) << row.shape;
        EXPECT_EQ(out->glInternalFormat, row.format) << row.shape;
        const std::vector<unsigned char> rgba = readRGBA(out);
        // The box's corner pixel gets 1/5 × 1/5 of an opaque pixel, 255 / 25 = 10.2. Outputs that
        // didn't grow have no alpha and read back as opaque, hence 255.
        EXPECT_NEAR(pixelAt(rgba, row.width, 0, 0)[3], row.cornerAlpha, 2) << row.shape;
        if (!row.expand) continue;
        // The colour in the middle, faded at the input's edge.
        EXPECT_TRUE(near(pixelAt(rgba, row.width, row.width / 2, row.height / 2), {200, 100, 50, 255}, 2))
            << row.shape;
        // The column in the output where the input began: (104 - 100) / 2 = 2. For the box of
        // radius 2, 3 of its 5 columns lie on the input there, giving an alpha of about 153, well
        // between the two bounds.
        const int inset = int(row.width - 100) / 2;
        EXPECT_GT(pixelAt(rgba, row.width, inset, row.height / 2)[3], 64) << row.shape;
        EXPECT_LT(pixelAt(rgba, row.width, inset, row.height / 2)[3], 250) << row.shape;
    }

    // Directional and radial blurs grow the same way.
    Held<NoxImage> directional(
        NoxImageBlur_blurDirectionally(blur, image, nullptr, NoxImageBlur_Shape_Box, true, true, 2, 1, 30));
    // Even at 30 degrees the width grows by the full reach of 2 on each side, not by the part of
    // it that runs along x.
    EXPECT_EQ(directional->pixelsWide, 104u);
    Held<NoxImage> spin(NoxImageBlur_blurRadially(blur, image, nullptr, NoxImageBlur_Shape_Box,
                                                  NoxImageBlur_Dispersion_Radial, NoxImageBlur_Symmetry_Both,
                                                  NoxPoint2d{0, 0}, 2, 1, true));
    // A reach of 4 on each side: 100 + 2 × 4 = 108.
    EXPECT_EQ(spin->pixelsWide, 108u);  // a spin's weights span twice the radius
}

TEST(ImageBlur, OutputsKeepTheInputsDepthWrapModeAndScale) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    std::vector<float> pixels(4 * 6 * 6, 0.5f);
    Held<NoxImage> image(test_support::makeImageFromBytes(pixels.data(), pixels.size() * sizeof(float),
                                                          GL_RGBA, 6, 6, 0, NoxImageColorDepth_32));
    ASSERT_NE(image.get(), nullptr);
    // The wrap mode and scale are set to values other than the usual ones, so that an output that
    // merely got defaults would fail.
    NoxImage_setWrapMode(image, NoxImageWrapMode_Repeat);
    image->scaleFactor = 2;
    Held<NoxImage> out(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Box, true, 1, 1));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(NoxImage_getColorDepth(out), NoxImageColorDepth_32);
    EXPECT_EQ(NoxImage_getWrapMode(out), NoxImageWrapMode_Repeat);
    EXPECT_EQ(out->scaleFactor, 2.f);
    // The radius counts in points: 1 × scale 2 is a box of 2 pixels, 3 weights.
    EXPECT_EQ(out->pixelsWide, 10u);
}

// ---- Pixels

/// The separable Gaussian on the CPU: a white dot's neighbour (dx, dy) gets w[dx] w[dy] / sum², the sum
/// running over both sides of each axis.
TEST(ImageBlur, ADotSpreadsIntoTheGaussianWeights) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    const unsigned size = 21, centre = 10;
    Held<NoxImage> dot(dotImage(size, size, centre, centre));
    for (double radius : {1.5, 3.}) {
        const std::vector<float> w = weightsOf(NoxImageBlur_Shape_Gaussian, radius);
        // The kernel must end inside the image: the dot is 10 pixels from every edge, so with
        // fewer than 10 weights no light is lost at an edge and the outermost pixels must stay
        // black.
        ASSERT_LT(w.size(), centre);
        // The centre weight counts once and the others twice, for the pixels on both sides.
        double sum = w[0];
        for (size_t i = 1; i < w.size(); ++i) sum += 2 * w[i];
        Held<NoxImage> out(
            NoxImageBlur_blur(blur, dot, nullptr, NoxImageBlur_Shape_Gaussian, false, radius, 1));
        ASSERT_NE(out.get(), nullptr);
        const std::vector<unsigned char> rgba = readRGBA(out);
        for (int dy = -int(centre); dy <= int(centre); ++dy)
            for (int dx = -int(centre); dx <= int(centre); ++dx) {
                const size_t ax = std::abs(dx), ay = std::abs(dy);
                // Dividing by sum² normalises both passes, one sum for each axis. Distances past
                // the end of the table get 0, not a small remainder, as the kernel is cut off
                // there.
                const double expected =
                    (ax < w.size() && ay < w.size()) ? 255 * w[ax] * w[ay] / (sum * sum) : 0;
                const int v = int(std::lround(expected));
                EXPECT_TRUE(near(pixelAt(rgba, size, centre + dx, centre + dy), {v, v, v, 255}, 2))
                    << "radius " << radius << " at " << dx << "," << dy;
            }
    }
    // NoxImage_blur is the same Gaussian.
    Held<NoxImage> a(NoxImage_blur(dot, 3));
    Held<NoxImage> b(NoxImageBlur_blur(blur, dot, nullptr, NoxImageBlur_Shape_Gaussian, false, 3, 1));
    EXPECT_TRUE(NoxImage_areEqual(a, b));
}

TEST(ImageBlur, ABoxAveragesItsNeighbours) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> dot(dotImage(9, 9, 4, 4));
    // Radius 1.5: weights 1, 1, 0.5; each axis sums to 4, so the dot's 3 × 3 square gets 255 / 16 × the
    // product of the two weights.
    Held<NoxImage> out(NoxImageBlur_blur(blur, dot, nullptr, NoxImageBlur_Shape_Box, false, 1.5, 1));
    const std::vector<unsigned char> rgba = readRGBA(out);
    const double w[] = {1, 1, .5};
    // Goes one pixel past the kernel on purpose, to see that nothing spreads further. Within it,
    // distances 0 and 1 give 255 / 16, about 16; (2, 0) gives 8 and (2, 2) gives 255 × 0.25 / 16,
    // about 4.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int ax = std::abs(dx), ay = std::abs(dy);
            const int v = ax < 3 && ay < 3 ? int(std::lround(255 * w[ax] * w[ay] / 16)) : 0;
            EXPECT_TRUE(near(pixelAt(rgba, 9, 4 + dx, 4 + dy), {v, v, v, 255}, 2)) << dx << "," << dy;
        }
}

TEST(ImageBlur, LowerQualitySamplesFewerTapsButKeepsTheLight) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(noiseImage(32, 32));
    Held<NoxImage> full(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 4, 1));
    Held<NoxImage> half(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 4, .5));
    const std::vector<unsigned char> a = readRGBA(full), b = readRGBA(half);
    ASSERT_EQ(a.size(), b.size());
    double meanA = 0, meanB = 0;
    for (size_t i = 0; i < a.size(); ++i) meanA += a[i], meanB += b[i];
    // Fewer taps must still be divided by their own total. If the skipped ones just went missing,
    // the mean would drop.
    EXPECT_NEAR(meanA / a.size(), meanB / b.size(), 2);
    // A loose bound: single pixels of noise may well differ when other neighbours are sampled, but
    // not by as much as an unrelated picture would.
    EXPECT_LT(maxDifference(a, b), 64);
}

TEST(ImageBlur, ABlackMaskLeavesTheImageUnblurred) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(noiseImage(16, 12));
    Held<NoxImage> black(solidImage(16, 12, 0));
    Held<NoxImage> white(solidImage(16, 12, 255));
    const std::vector<unsigned char> original = readRGBA(image);
    for (NoxImageBlur_Shape shape :
         {NoxImageBlur_Shape_Gaussian, NoxImageBlur_Shape_Box, NoxImageBlur_Shape_Disc}) {
        Held<NoxImage> masked(NoxImageBlur_blur(blur, image, black, shape, false, 3, 1));
        EXPECT_LE(maxDifference(readRGBA(masked), original), 1) << shape;
        // A white mask blurs fully.
        Held<NoxImage> full(NoxImageBlur_blur(blur, image, white, shape, false, 3, 1));
        Held<NoxImage> unmasked(NoxImageBlur_blur(blur, image, nullptr, shape, false, 3, 1));
        EXPECT_LE(maxDifference(readRGBA(full), readRGBA(unmasked)), 1) << shape;
        // Guards the checks above: a blur that did nothing would pass them, so the unmasked one
        // has to change some byte by more than 20.
        EXPECT_GT(maxDifference(readRGBA(unmasked), original), 20) << shape;
    }
    // The directional blur runs along one slanted line, so the mask is checked for it separately.
    Held<NoxImage> directional(NoxImageBlur_blurDirectionally(blur, image, black, NoxImageBlur_Shape_Gaussian,
                                                              true, false, 3, 1, 45));
    EXPECT_LE(maxDifference(readRGBA(directional), original), 1);
}

TEST(ImageBlur, ADiscSpreadsADotRoundAndEvenly) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> dot(dotImage(15, 15, 7, 7));
    Held<NoxImage> out(NoxImageBlur_blur(blur, dot, nullptr, NoxImageBlur_Shape_Disc, false, 3, 1));
    const std::vector<unsigned char> rgba = readRGBA(out);
    // Takes the offset from the dot and returns the red byte, which is enough because the dot is
    // white on black.
    auto at = [&](int dx, int dy) { return pixelAt(rgba, 15, 7 + dx, 7 + dy)[0]; };
    EXPECT_GT(at(0, 0), 0);
    EXPECT_NEAR(at(0, 0), at(2, 0), 1);    // inside: flat
    // Both offsets are √5, about 2.24, from the dot, in different directions.
    EXPECT_NEAR(at(2, 1), at(-1, -2), 1);  // round: same distance, same value
    EXPECT_NEAR(at(3, 0), at(0, -3), 1);
    EXPECT_EQ(at(4, 0), 0);  // outside the radius
    // (3, 3) is about 4.24 away. A square kernel of the same reach would light it, so this tells a
    // disc from a box.
    EXPECT_EQ(at(3, 3), 0);
}

// A symmetric blur spreads the dot both ways along the angle, an asymmetric one just towards it:
// at 180 degrees the dot shows at x - 2 and not at x + 2. At 90 degrees it spreads along y.
TEST(ImageBlur, ADirectionalBlurSpreadsAlongItsAngleOnly) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> dot(dotImage(15, 15, 7, 7));
    const struct {
        double angle;
        bool symmetric;
        int dx, dy;  // where the dot spreads
        bool both;   // to the other side too
    } table[] = {
        {0, true, 2, 0, true}, {90, true, 0, 2, true}, {0, false, 2, 0, false}, {180, false, -2, 0, false}};
    for (const auto &row : table) {
        Held<NoxImage> out(NoxImageBlur_blurDirectionally(blur, dot, nullptr, NoxImageBlur_Shape_Box,
                                                          row.symmetric, false, 3, 1, row.angle));
        const std::vector<unsigned char> rgba = readRGBA(out);
        auto at = [&](int dx, int dy) { return pixelAt(rgba, 15, 7 + dx, 7 + dy)[0]; };
        EXPECT_GT(at(0, 0), 0) << row.angle;
        // Gathering from behind along the angle: the dot shows up ahead of itself.
        EXPECT_GT(at(row.dx, row.dy), 0) << row.angle;
        // The comparison checks both cases in one line: light on the far side when symmetric, none
        // when not.
        EXPECT_EQ(at(-row.dx, -row.dy) > 0, row.both) << row.angle;
        // Swapping dx and dy gives a pixel at a right angle to the spread: (2, 0) becomes (0, 2).
        EXPECT_EQ(at(row.dy, row.dx), 0) << row.angle;  // across the angle: nothing
    }
}

TEST(ImageBlur, RadialBlursLeaveTheirCentreAlone) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    // An odd size puts one pixel exactly at the centre, (16, 16). The blur's centre point {0, 0}
    // stands for that pixel, so it is measured from the middle of the image and not from a corner.
    Held<NoxImage> image(noiseImage(33, 33));
    const std::vector<unsigned char> original = readRGBA(image);
    for (NoxImageBlur_Dispersion dispersion :
         {NoxImageBlur_Dispersion_Linear, NoxImageBlur_Dispersion_Radial}) {
        Held<NoxImage> out(NoxImageBlur_blurRadially(blur, image, nullptr, NoxImageBlur_Shape_Gaussian,
                                                     dispersion, NoxImageBlur_Symmetry_Both, NoxPoint2d{0, 0},
                                                     8, 1, false));
        ASSERT_NE(out.get(), nullptr);
        const std::vector<unsigned char> rgba = readRGBA(out);
        // At the centre the samples coincide, both for lines running through it and for circles
        // around it, so the pixel keeps its value within rounding.
        EXPECT_TRUE(near(pixelAt(rgba, 33, 16, 16), pixelAt(original, 33, 16, 16), 1)) << dispersion;
        EXPECT_GT(maxDifference(rgba, original), 20) << dispersion;  // the rest is blurred
    }
}

TEST(ImageBlur, RectangleInputsAreBlurredLikeTheirCopies) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(noiseImage(12, 10));
    // The same pixels in a rectangle texture, whose coordinates count in pixels and not from 0 to
    // 1. Sampling it like a 2D texture would read the wrong places.
    Held<NoxImage> rectangle(test_support::makeRectangleImage(readRGBA(image), 12, 10));
    Held<NoxImage> a(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 2, 1));
    // The rectangle image serves as its own mask too, so both inputs go through the conversion.
    Held<NoxImage> b(NoxImageBlur_blur(blur, rectangle, rectangle, NoxImageBlur_Shape_Gaussian, false, 2, 1));
    ASSERT_NE(b.get(), nullptr);
    // Outputs are plain 2D textures whatever the input was.
    EXPECT_EQ(b->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
    EXPECT_GT(maxDifference(readRGBA(b), readRGBA(image)), 10);  // blurred, by a mask of its own lightness
    Held<NoxImage> c(NoxImageBlur_blur(blur, rectangle, nullptr, NoxImageBlur_Shape_Gaussian, false, 2, 1));
    // Without a mask the result must match that of the 2D copy, which shows that the conversion
    // neither shifts nor flips the pixels.
    EXPECT_LE(maxDifference(readRGBA(a), readRGBA(c)), 1);
}

// ---- Bad input and threads

TEST(ImageBlur, OutputsLargerThanATextureAreRefused) {
    // Expanding by such a radius asks for an output no texture can hold. The call must give null
    // and log both the radius and the size, not return an image smaller than was asked for.
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(solidImage(4, 4, 128));
    NoxImage out = nullptr;
    const std::string log =
        logOf([&] { out = NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Box, true, 1e12, 1); });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(log.find("Warning: Blur radius"), std::string::npos) << log;
    EXPECT_NE(log.find("larger than a texture may be"), std::string::npos) << log;
}

TEST(ImageBlur, HugeOrUndefinedValuesAreClampedAndStillDraw) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(noiseImage(8, 8));
    std::string log = logOf([&] {
        // Expanding is off, so the output keeps its 8 pixels whatever the radius is. A failed
        // ASSERT returns from the lambda alone, and the log check after it still runs.
        Held<NoxImage> out(
            NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, INFINITY, 1));
        ASSERT_NE(out.get(), nullptr);
        EXPECT_EQ(out->pixelsWide, 8u);
    });
    EXPECT_NE(log.find("Warning: Blur radius inf"), std::string::npos) << log;

    // A disc that far would sample millions of pixels each: it samples fewer, further apart.
    log = logOf([&] {
        Held<NoxImage> out(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Disc, false, 5000, 1));
        ASSERT_NE(out.get(), nullptr);
    });
    EXPECT_NE(log.find("samples too far"), std::string::npos) << log;

    // Undefined quality counts as full quality; quality beyond 0..1 is clamped.
    Held<NoxImage> full(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 2, 1));
    // Equality here is exact, not within a tolerance: both values must end up as the very same
    // draw as quality 1.
    for (double quality : {double(NAN), 7.}) {
        Held<NoxImage> out(
            NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 2, quality));
        EXPECT_TRUE(NoxImage_areEqual(out, full)) << quality;
    }
    Held<NoxImage> none(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 2, -1));
    Held<NoxImage> zero(NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 2, 0));
    // A match also needs the jitter to repeat from one draw to the next, and not come from a fresh
    // random number.
    EXPECT_TRUE(NoxImage_areEqual(none, zero));  // only the centre tap, jittered
}

TEST(ImageBlur, ThreadsShareOneBlurObject) {
    Held<NoxImageBlur> blur(NoxImageBlur_make());
    Held<NoxImage> image(noiseImage(24, 24));
    // Made before the threads start, so each of them compares with a result drawn without any
    // competition.
    Held<NoxImage> expected(
        NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 3, 1));
    // Ints and not bools: std::vector<bool> packs its elements into shared words, so threads
    // writing neighbouring ones would race.
    std::vector<int> same(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Gathers the outcome of all three rounds, so that the checks themselves run on the
            // main thread and name the worker that failed.
            bool all = true;
            for (int i = 0; i < 3; ++i) {
                Held<NoxImage> out(
                    NoxImageBlur_blur(blur, image, nullptr, NoxImageBlur_Shape_Gaussian, false, 3, 1));
                all = all && NoxImage_areEqual(out, expected);
            }
            same[t] = all;
        });
    // Joining comes before the results are read, and keeps the images and the blur object alive
    // until the last thread is done with them.
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(same[t]) << t;
}

}  // namespace
