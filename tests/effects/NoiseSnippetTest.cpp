// The noise of the snippet library that the frost draws with: a smooth 2-D offset of unit size that drifts
// with the third coordinate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/GlDrawing.h"

namespace {

/// Draws `expression` (a vec2 of `p`, the pixel's position over the square times 6.25, and the uniform
/// float `z`) into a float texture of size × size; answers the two components per pixel.
std::vector<float> drawNoise(const char *expression, float z, unsigned size = 96) {
    // The expression is pasted into the shader source, so each different one builds its own
    // program. Its two components land in red and green; p runs from 0 to 6.25 across the square.
    const std::string fragment = std::string(
                                     "#version 120\n"
                                     "#include \"noise3D.glsl\"\n"
                                     "uniform float z;\n"
                                     "varying vec2 fragmentTextureCoordinate;\n"
                                     "void main() {\n"
                                     "    vec2 p = fragmentTextureCoordinate * 6.25;\n"
                                     "    gl_FragColor = vec4(") +
                                 expression + ", 0., 1.);\n}\n";
    std::vector<float> values;
    test_support::perform([&](NoxGlContext context) {
        NoxGlProgram program =
            test_support::buildProgram(context, test_support::quadVertexSource(), fragment.c_str());
        // A float target keeps negative offsets and those above 1, which a normalised format would
        // clamp. The uniform is set in the callback because glUniform1f acts on the program
        // currently in use.
        const auto pixels = test_support::drawAndRead<float>(
            context, program, size, size, GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT, 4,
            [&] { glUniform1f(NoxGlProgram_getUniformLocation(program, "z"), z); });
        // Four floats come back per pixel and the first two are kept, so the result holds 2 × size
        // × size values, row by row.
        for (size_t i = 0; i < pixels.size(); i += 4) values.insert(values.end(), {pixels[i], pixels[i + 1]});
    });
    return values;
}

struct FieldStats {
    double mean[2] = {0, 0};
    double rms[2] = {0, 0};
    double largest = 0;
    double largestStep = 0;  // between horizontally or vertically neighbouring pixels
    double correlation = 0;  // between the two components
};

// The size must be the one the field was drawn with, since it alone sets the row length used for
// indexing.
FieldStats statsOf(const std::vector<float> &field, unsigned size = 96) {
    FieldStats s;
    const double count = size * size;
    double cross = 0;
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < size; ++x) {
            // At size 96, the pixel x = 1, y = 2 starts at 2 × (2 × 96 + 1) = 386; its left
            // neighbour is at 384 and the one in the previous row at 194.
            const size_t at = 2 * (static_cast<size_t>(y) * size + x);
            for (unsigned c = 0; c < 2; ++c) {
                const double v = field[at + c];
                // Checked separately because std::max keeps its first argument when the second is
                // NaN, so a NaN would not show in the maxima.
                EXPECT_TRUE(std::isfinite(v));
                s.mean[c] += v / count;
                s.rms[c] += v * v / count;
                s.largest = std::max(s.largest, std::fabs(v));
                // The first column has no left neighbour: going back two floats would reach the
                // end of the previous row, or before the start of the field.
                if (x > 0) s.largestStep = std::max(s.largestStep, std::fabs(v - field[at - 2 + c]));
                if (y > 0) s.largestStep = std::max(s.largestStep, std::fabs(v - field[at - 2 * size + c]));
            }
            cross += field[at] * field[at + 1] / count;
        }
    // Up to here rms holds the mean of the squares.
    for (double &r : s.rms) r = std::sqrt(r);
    // Covariance over the product of the standard deviations, each taken from rms² − mean².
    s.correlation =
        (cross - s.mean[0] * s.mean[1]) / (std::sqrt(s.rms[0] * s.rms[0] - s.mean[0] * s.mean[0]) *
                                           std::sqrt(s.rms[1] * s.rms[1] - s.mean[1] * s.mean[1]));
    return s;
}

TEST(NoiseSnippet, OffsetFieldIsSmoothOfUnitSizeAndItsComponentsIndependent) {
    for (float z : {0.f, 17.3f, -250.5f}) {
        const FieldStats s = statsOf(drawNoise("snoise3D2D(vec3(p, z))", z));
        for (unsigned c = 0; c < 2; ++c) {
            EXPECT_GT(s.rms[c], .15) << "component " << c << " at z " << z;
            EXPECT_LT(s.rms[c], .6) << "component " << c << " at z " << z;
            EXPECT_LT(std::fabs(s.mean[c]), .2) << "component " << c << " at z " << z;
        }
        EXPECT_GT(s.largest, .5) << z;
        EXPECT_LT(s.largest, 1.2) << z;
        // Continuous: four times the pixels, steps about four times smaller.
        const FieldStats fine = statsOf(drawNoise("snoise3D2D(vec3(p, z))", z, 384), 384);
        EXPECT_LT(fine.largestStep, .12) << z;
        // A smooth field's ratio is near .25, while a jump keeps its height at any resolution and
        // would leave it near 1.
        EXPECT_LT(fine.largestStep, s.largestStep * .4) << z;
        EXPECT_LT(std::fabs(s.correlation), .35) << z;
    }
}

TEST(NoiseSnippet, DriftsSmoothlyWithTheThirdCoordinate) {
    const auto at = drawNoise("snoise3D2D(vec3(p, z))", 3.f);
    const auto near = drawNoise("snoise3D2D(vec3(p, z))", 3.01f);
    const auto far = drawNoise("snoise3D2D(vec3(p, z))", 3.5f);
    double nearChange = 0, farChange = 0;
    for (size_t i = 0; i < at.size(); ++i) {
        // The maximum catches a single jumping pixel; the mean below requires change across the
        // field, not just at a few points.
        nearChange = std::max(nearChange, std::fabs(double(near[i] - at[i])));
        farChange += std::fabs(double(far[i] - at[i])) / static_cast<double>(at.size());
    }
    EXPECT_LT(nearChange, .1) << "a small step in time moves the field a little";
    EXPECT_GT(farChange, .1) << "half a unit of time changes it";
    EXPECT_EQ(drawNoise("snoise3D2D(vec3(p, z))", 3.f), at) << "the same point gives the same offset";
}

TEST(NoiseSnippet, OneLevelIsTheOffsetItselfAndOctavesStayOfUnitSize) {
    // With one level, the last two arguments must have no effect, down to exact equality.
    EXPECT_EQ(drawNoise("snoise3D2DFractal(vec3(p, z), 1, .5, 2.)", 1.5f),
              drawNoise("snoise3D2D(vec3(p, z))", 1.5f));
    // Compares only the first pixel's first component.
    EXPECT_EQ(drawNoise("vec2(snoise3D(vec3(p, z)), 0.)", 1.5f)[0],
              drawNoise("snoise3D2D(vec3(p, z))", 1.5f)[0]);
    for (int levels : {2, 4, 16}) {
        const std::string expression =
            "snoise3D2DFractal(vec3(p, z), " + std::to_string(levels) + ", .5, 2.)";
        const FieldStats s = statsOf(drawNoise(expression.c_str(), 1.5f));
        EXPECT_GT(s.rms[0], .1) << levels;
        // The same bound as for the plain offset, so added levels must not add up to a larger one.
        EXPECT_LT(s.largest, 1.2) << levels;
    }
}

}  // namespace
