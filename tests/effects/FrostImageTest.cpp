// Frost Image: the node through the harness, as the composition calls it.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "library/NoxImageRenderer.h"
#include "node/nox.image/nox.image.frost.h"
#include "tests/effects/EffectsTestSupport.hh"
#include "type/NoxImageBackend.h"
#include "type/NoxShaderPrivate.hh"

namespace {

using test_support::Held;
using test_support::effects::ImageOutput;
using test_support::effects::Pixel;

/// The port values after `image`, with the composition's values as defaults.
struct FrostValues {
    NoxColor color{.88000303506851196f, .93000686168670654f, 1, .39000535011291504f};
    double brightness = 3;
    NoxPoint2d noiseCenter{0, 0};
    double noiseTime = 0;
    double noiseAmount = .1;
    double noiseScale = .16;
    double chromaticAberration = .1;
    NoxInteger levels = 1;
    double roughness = .5;
    double spacing = 2;
    NoxInteger iterations = 1;
};

class FrostImage : public ::testing::Test {
protected:
    void SetUp() override {
        node_.init(nox_image_frost__nodeInstanceInit, nox_image_frost__nodeInstanceFini);
    }

    // Sends one event with the values in the order of the node's ports, so the argument list must
    // follow the event function's signature. The image returned is the one held by the output
    // slot; read it before calling again, since a later event can replace or clear it.
    NoxImage frost(NoxImage image, const FrostValues &v) {
        node_.call(nox_image_frost__nodeInstanceEvent, image, v.color, v.brightness, v.noiseCenter,
                   v.noiseTime, v.noiseAmount, v.noiseScale, v.chromaticAberration, v.levels, v.roughness,
                   v.spacing, v.iterations, output_);
        return output_.get();
    }
    std::vector<unsigned char> frostPixels(NoxImage image, const FrostValues &v) {
        return test_support::readRGBA(frost(image, v));
    }
    // Reaches into the node's instance data, so that tests can look at the uniforms and noise
    // settings left by the last event.
    NoxShader shader() { return node_.instance<nox_image_frost_Instance>()->frostedGlassShader; }

    test_support::NodeHarness node_;
    // The slot gets the retain and release functions with which it manages its own reference to
    // the output image.
    ImageOutput output_{test_support::effects::retainImage, test_support::effects::releaseImage};
};

/// A grey ramp with detail in both directions, RGB.
NoxImage makeGreyRamp(unsigned width, unsigned height) {
    std::vector<unsigned char> bytes;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Values wrap at 256: pixel (63, 31) is 567 + 155 = 722, stored as 210. The three
            // channels are equal, so any colour in a result comes from the effect.
            const auto v = static_cast<unsigned char>((x * 9 + y * 5) % 256);
            bytes.insert(bytes.end(), {v, v, v});
        }
    return test_support::makeImage(bytes, GL_RGB, width, height);
}

TEST_F(FrostImage, WithoutDisplacementTheInputIsTinted) {
    const auto pixels = test_support::effects::fixturePixels();
    Held<NoxImage> input(test_support::makeImage(pixels, GL_RGBA, 8, 4));
    // Negative amounts share the expectation for 0: they must not displace in the opposite
    // direction.
    for (double amount : {0., -1., -1e9}) {
        for (double brightness : {1., 3.}) {
            FrostValues values;
            values.noiseAmount = amount;
            values.brightness = brightness;
            values.color = NoxColor{.5f, .9f, .3f, .7f};
            std::vector<Pixel> expected;
            for (Pixel p : test_support::effects::toPixels(pixels)) {
                // The tint applies to straight colour, so alpha is divided out first. Fully
                // transparent pixels are skipped, which avoids dividing by zero.
                if (p.c[3] > 0)
                    for (int k = 0; k < 3; ++k) p.c[k] /= p.c[3];
                const double tint[4] = {values.color.r * brightness, values.color.g * brightness,
                                        values.color.b * brightness, values.color.a};
                for (int k = 0; k < 4; ++k) p.c[k] *= tint[k];
                // Colour is limited to 0..1 before the new alpha is multiplied in. With brightness
                // 3 the red tint is 1.5, so an opaque red of .8 becomes 1.2, is cut to 1 and ends
                // as .7. Limiting after the multiplication would give .84.
                for (int k = 0; k < 3; ++k) p.c[k] = std::fmin(std::fmax(p.c[k], 0.), 1.) * p.c[3];
                expected.push_back(p);
            }
            EXPECT_TRUE(test_support::effects::allNear(frostPixels(input, values), expected, 2))
                << "amount " << amount << ", brightness " << brightness;
        }
    }
}

TEST_F(FrostImage, WithoutAberrationGreyStaysGreyAndWithItTheChannelsPart) {
    Held<NoxImage> input(makeGreyRamp(64, 32));
    FrostValues values;
    values.color = NoxColor{1, 1, 1, 1};
    values.brightness = 1;
    values.noiseAmount = 1;
    values.noiseTime = .3;
    values.chromaticAberration = 0;
    const auto grey = frostPixels(input, values);
    // An empty readback would make the loop below count nothing and pass.
    ASSERT_FALSE(grey.empty());
    int coloured = 0;
    // Neighbouring channels may differ by one byte through rounding; more than that counts as
    // colour.
    for (size_t i = 0; i < grey.size(); i += 4)
        coloured += std::abs(grey[i] - grey[i + 1]) > 1 || std::abs(grey[i + 1] - grey[i + 2]) > 1;
    EXPECT_EQ(coloured, 0);

    values.chromaticAberration = 2;
    const auto parted = frostPixels(input, values);
    coloured = 0;
    for (size_t i = 0; i < parted.size(); i += 4)
        coloured += parted[i] != parted[i + 1] || parted[i + 1] != parted[i + 2];
    EXPECT_GT(coloured, 0);

    // Beyond the range: 5 draws as 2, -1 as 0.
    values.chromaticAberration = 5;
    EXPECT_EQ(frostPixels(input, values), parted);
    values.chromaticAberration = -1;
    EXPECT_EQ(frostPixels(input, values), grey);
}

TEST_F(FrostImage, TheFrostDriftsWithTimeAndRepeatsForTheSameTime) {
    Held<NoxImage> input(makeGreyRamp(64, 32));
    FrostValues values;
    values.noiseAmount = 1;
    values.noiseTime = 1.25;
    const auto first = frostPixels(input, values);
    // Equal bytes from a second event show that the frost depends on its inputs alone, not on the
    // previous draw or on chance.
    EXPECT_EQ(frostPixels(input, values), first);
    values.noiseTime = 2.5;
    EXPECT_NE(frostPixels(input, values), first);
    values.noiseAmount = 0;
    EXPECT_NE(frostPixels(input, values), first) << "the noise displaces";
}

TEST_F(FrostImage, ATransparentTintGivesATransparentImage) {
    Held<NoxImage> input(test_support::makeImage(test_support::effects::fixturePixels(), GL_RGBA, 8, 4));
    FrostValues values;
    values.color = NoxColor{1, .5f, .2f, 0};
    const auto pixels = frostPixels(input, values);
    // Checked first because the expected vector takes its length from the result: an empty
    // readback would equal an empty vector.
    ASSERT_EQ(pixels.size(), 8u * 4 * 4);
    EXPECT_EQ(pixels, std::vector<unsigned char>(pixels.size(), 0));
}

TEST_F(FrostImage, OutputHasTheInputsSizeAndDepthAndAnAlphaChannel) {
    // bytesPerPixel describes the input buffer, channels times bytes per channel: 16-bit RGB is 3
    // × 2 = 6 and 32-bit RGBA is 4 × 4 = 16. RGB rows still expect an RGBA format, as the tint can
    // add transparency.
    const struct {
        NoxImageColorDepth depth;
        GLuint format;
        GLuint expectedInternalFormat;
        unsigned bytesPerPixel;
    } table[] = {
        {NoxImageColorDepth_8, GL_RGB, GL_RGBA, 3},
        {NoxImageColorDepth_8, GL_RGBA, GL_RGBA, 4},
        {NoxImageColorDepth_16, GL_RGB, GL_RGBA16F_ARB, 6},
        {NoxImageColorDepth_32, GL_RGBA, GL_RGBA32F_ARB, 16},
    };
    for (const auto &row : table) {
        // The content doesn't matter here. Width and height differ, so that swapping them would
        // show.
        std::vector<unsigned char> bytes(7 * 5 * row.bytesPerPixel, 0);
        Held<NoxImage> input(test_support::makeImage(bytes, row.format, 7, 5, row.depth));
        NoxImage output = frost(input, FrostValues{});
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->pixelsWide, 7u);
        EXPECT_EQ(output->pixelsHigh, 5u);
        EXPECT_EQ(NoxImage_getColorDepth(output), row.depth);
        EXPECT_EQ(output->glInternalFormat, row.expectedInternalFormat);
    }
}

TEST_F(FrostImage, ANullImageGivesNullAndLeavesTheShaderAlone) {
    EXPECT_EQ(frost(nullptr, FrostValues{}), nullptr);
    // Uniforms are set when an image is drawn, so a fresh node that has only seen a null image has
    // none.
    EXPECT_TRUE(shader()->uniforms.empty());

    Held<NoxImage> input(test_support::makeImage(test_support::effects::fixturePixels(), GL_RGBA, 8, 4));
    ASSERT_NE(frost(input, FrostValues{}), nullptr);
    // Counted after a real draw, to show that the null event below neither adds nor clears
    // uniforms.
    const size_t uniforms = shader()->uniforms.size();
    EXPECT_EQ(frost(nullptr, FrostValues{}), nullptr) << "a null image clears the output";
    EXPECT_EQ(shader()->uniforms.size(), uniforms);
}

// Gives -1 for a uniform that isn't there. The rows below expect at least 1, so a missing uniform
// fails the comparison.
NoxInteger integerUniform(NoxShader shader, const char *name) {
    for (const NoxShaderUniform &uniform : shader->uniforms)
        if (uniform.name == name) return uniform.integer;
    return -1;
}

TEST_F(FrostImage, LevelsAndIterationsAreAtLeastOneAndWithinTheEvaluationBudget) {
    // The shader's uniforms are what is checked: the GL backend draws.
    NoxImageBackend_setForTesting(NoxImageBackend_Gl);
    // A destructor does this because ASSERT_NE can leave the test early, and the backend forced
    // here must not stay in force for later tests.
    struct Restore {
        ~Restore() { NoxImageBackend_setForTesting(-1); }
    } restore;
    Held<NoxImage> input(makeGreyRamp(32, 16));
    FrostValues values;
    values.noiseAmount = 1;
    // At most 4 octaves and 4 fields, and at most 4 noise evaluations per pixel: the octaves give way.
    const struct {
        // Both counts are limited to 1..4, then levels to 4 / iterations in whole numbers. So {4,
        // 2} gives 2 levels, while {4, 3} gives 4 / 3 = 1, and the fields keep their count. The
        // LLONG rows make sure that extreme counts are limited without overflowing.
        NoxInteger levels, iterations, expectedLevels, expectedIterations;
    } table[] = {
        {LLONG_MIN, LLONG_MIN, 1, 1},
        {-3, 0, 1, 1},
        {1, 1, 1, 1},
        {2, 2, 2, 2},
        {3, 1, 3, 1},
        {4, 1, 4, 1},
        {5, 1, 4, 1},
        {LLONG_MAX, 1, 4, 1},
        {1, 4, 1, 4},
        {1, 5, 1, 4},
        {1, LLONG_MAX, 1, 4},
        {4, 2, 2, 2},
        {4, 3, 1, 3},
        {3, 4, 1, 4},
        {LLONG_MAX, LLONG_MAX, 1, 4},
    };
    for (const auto &row : table) {
        values.levels = row.levels;
        values.iterations = row.iterations;
        // The draw must come first: the uniforms read below are those left by this event.
        ASSERT_NE(frost(input, values), nullptr) << row.levels << " " << row.iterations;
        EXPECT_EQ(integerUniform(shader(), "levels"), row.expectedLevels)
            << row.levels << " " << row.iterations;
        EXPECT_EQ(integerUniform(shader(), "iterations"), row.expectedIterations)
            << row.levels << " " << row.iterations;
        // Guards the table itself, so that a new row can't expect more than the budget allows.
        EXPECT_LE(row.expectedLevels * row.expectedIterations, 4);
    }

    // Counts with programs of their own and counts read from the uniforms draw alike.
    values.levels = 0;
    values.iterations = -7;
    const auto one = frostPixels(input, values);
    values.levels = values.iterations = 1;
    EXPECT_EQ(frostPixels(input, values), one);
    // 40 and 40 become 4 fields with 4 / 4 = 1 octave, so the result must match levels 1 and
    // iterations 4, set next.
    values.levels = values.iterations = 40;
    const auto capped = frostPixels(input, values);
    values.levels = 1;
    values.iterations = 4;
    EXPECT_EQ(frostPixels(input, values), capped);
    // 3 levels with 2 iterations are cut to 2 and 2, which is still more than the single octave
    // and field of `one`.
    values.levels = 3;
    values.iterations = 2;
    EXPECT_NE(frostPixels(input, values), one) << "more octaves and fields change the frost";
}

/// A float image whose red and green hold each pixel centre's texture coordinate, so that a frosted
/// pixel's red and green (white tint, no aberration) tell where it was sampled.
NoxImage makeCoordinateImage(unsigned width, unsigned height) {
    // Allocated with malloc because the image is given `free` to dispose of the buffer; the two
    // must stay a pair.
    auto *floats = static_cast<float *>(malloc(sizeof(float) * 4 * width * height));
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            float *p = floats + 4 * (y * width + x);
            // The half moves from the pixel's corner to its centre: at width 1280 the first pixel
            // holds .5 / 1280. A change in red times the width is therefore a shift in pixels.
            p[0] = (static_cast<float>(x) + .5f) / static_cast<float>(width);
            p[1] = (static_cast<float>(y) + .5f) / static_cast<float>(height);
            p[2] = .5f;
            p[3] = 1;
        }
    return NoxImage_makeFromBuffer(floats, GL_RGBA, width, height, NoxImageColorDepth_32, free);
}

TEST_F(FrostImage, TheNoiseImageFollowsTheNoiseAtEveryPixel) {
    // The node draws the displacement into a quarter-size image first and the frost reads it filtered. At
    // the composition's largest amount (displacements of up to about 47 pixels at 720p) that stays within a
    // small fraction of a pixel of the noise worked out at every pixel; an image misplaced by half a texel
    // would be a pixel or more off.
    const unsigned width = 1280, height = 720;
    Held<NoxImage> input(makeCoordinateImage(width, height));
    const struct {
        NoxInteger levels, iterations;
        double scale;
    } table[] = {{1, 1, .16}, {3, 1, .5}, {2, 2, .3}};
    for (const auto &row : table) {
        // White tint, brightness 1 and no aberration leave the sampled coordinates unchanged in
        // the output. Any of them set otherwise would be mistaken for displacement.
        FrostValues values;
        values.color = NoxColor{1, 1, 1, 1};
        values.brightness = 1;
        values.chromaticAberration = 0;
        values.noiseAmount = .5;
        values.noiseTime = 7.3;
        values.levels = row.levels;
        values.iterations = row.iterations;
        values.noiseScale = row.scale;
        // Copies the floats out, as the buffer belongs to the image. A missing buffer gives an
        // empty vector, to be caught by comparing sizes.
        const auto read = [&](NoxImage image) {
            const auto *bgra = reinterpret_cast<const float *>(NoxImage_getBuffer(image, GL_RGBA32F_ARB));
            return bgra ? std::vector<float>(bgra, bgra + 4 * width * height) : std::vector<float>();
        };
        const auto fromImage = read(frost(input, values));
        // Without this the test could pass by comparing the per-pixel noise with itself.
        ASSERT_TRUE(shader()->frostedGlassNoiseFromImage);
        // The shader still holds the values that frost() has just set, so taking away the noise
        // image changes only where the noise comes from. This must follow the frost() call, which
        // provides both.
        NoxShader_setFrostedGlassNoiseImage(shader(), nullptr);
        Held<NoxImage> perPixelImage(NoxImageRenderer_render(shader(), width, height, NoxImageColorDepth_32));
        const auto perPixel = read(perPixelImage);
        // The loop indexes both vectors by the length of the first, so they must be equally long.
        ASSERT_EQ(fromImage.size(), perPixel.size());
        double maximum = 0, sum = 0;
        for (size_t i = 0; i < fromImage.size(); i += 4) {
            // BGRA: red is at 2, green at 1.
            const double dx = (fromImage[i + 2] - perPixel[i + 2]) * width,
                         dy = (fromImage[i + 1] - perPixel[i + 1]) * height;
            const double error = std::hypot(dx, dy);
            maximum = std::max(maximum, error);
            sum += error;
        }
        // The maximum catches a single bad spot, the mean a slight shift of the whole picture that
        // would stay under the maximum.
        EXPECT_LT(maximum, .5) << row.levels << " " << row.iterations;
        EXPECT_LT(sum / (width * height), .05) << row.levels << " " << row.iterations;
    }
}

TEST(FrostedGlassNoiseImage, SizeIsAQuarterWhereTheFeaturesAreLargeEnough) {
    const double nan = std::nan("");
    const struct {
        // Spacing multiplies the scale from one octave to the next. With three levels, spacing 2
        // makes the last octave 2 × 2 = 4 times finer, and .5 makes it four times coarser, so only
        // the first is too fine for a quarter-size image.
        NoxInteger levels, iterations;
        double scale, spacing;
        uint32_t width, height;
        bool expected;
        uint32_t noiseWidth, noiseHeight;
    } table[] = {
        {1, 1, .16, 2, 1280, 720, true, 320, 180},   // the composition at 720p
        {1, 1, .16, 2, 1920, 1080, true, 480, 270},  // and at 1080p
        {1, 1, .16, 2, 1366, 767, true, 342, 192},   // rounded up
        {0, -4, .16, 2, 1280, 720, true, 320, 180},  // counts below 1 count as 1
        {1, 2, .16, 2, 1280, 720, true, 320, 180},   // two fields fit one image
        {1, 3, .16, 2, 1280, 720, false, 0, 0},      // three don't (the CPU's field holds them)
        {3, 1, .16, 2, 1280, 720, false, 0, 0},      // octaves four times finer than 32 texels a unit
        {3, 1, .16, .5, 1280, 720, true, 320, 180},  // octaves that grow coarser
        {1, 1, .16, 2, 160, 90, false, 0, 0},        // a small image: per pixel
        {1, 1, -.16, 2, 1280, 720, true, 320, 180},  // a negative scale mirrors the noise
        {1, 1, 0, 2, 1280, 720, false, 0, 0},        // a million units across
        {1, 1, nan, 2, 1280, 720, false, 0, 0},
        {1, 1, .16, nan, 1280, 720, true, 320, 180},  // spacing unused with one level
        {1, 1, .16, 2, 0, 720, false, 0, 0},
    };
    for (const auto &row : table) {
        uint32_t width = 0, height = 0;
        EXPECT_EQ(NoxShader_getFrostedGlassNoiseImageSize(row.levels, row.iterations, row.scale, row.spacing,
                                                          row.width, row.height, &width, &height),
                  row.expected)
            << row.levels << " " << row.iterations << " " << row.scale << " " << row.width;
        // Sizes are compared only where an image is expected; for the other rows the return value
        // is the whole answer.
        if (row.expected) {
            EXPECT_EQ(width, row.noiseWidth);
            EXPECT_EQ(height, row.noiseHeight);
        }
    }
}

// The field takes three and four iterations, which the noise image refuses, but has the same limit
// on fine octaves. Counts are capped before the test for fineness: 99 iterations count as 4, and
// {8, 4} is left with one octave, so its spacing of 2 no longer matters.
TEST(FrostedGlassNoiseField, HoldsEveryFieldByTheNoiseImagesRule) {
    const struct {
        NoxInteger levels, iterations;
        double spacing;
        bool expected;
    } table[] = {
        {1, 1, 2, true},  {1, 3, 2, true},  {1, 4, 2, true},
        {1, 99, 2, true}, {3, 1, 2, false},  // octaves too fine, as for the noise image
        {2, 2, 2, false},                    // two octaves each, and the second is too fine
        {2, 2, .5, true},                    // octaves that grow coarser
        {8, 4, 2, true},                     // four fields leave one octave each
    };
    for (const auto &row : table) {
        uint32_t width = 0, height = 0;
        EXPECT_EQ(NoxShader_getFrostedGlassNoiseFieldSize(row.levels, row.iterations, .16, row.spacing, 1280,
                                                          720, &width, &height),
                  row.expected)
            << row.levels << " " << row.iterations;
        if (row.expected) {
            // Scale and output size are the same for all rows, so an accepted row gives a quarter
            // of 1280 × 720.
            EXPECT_EQ(width, 320u) << row.levels << " " << row.iterations;
            EXPECT_EQ(height, 180u) << row.levels << " " << row.iterations;
        }
    }
}

TEST(FrostedGlassValues, LeaveTheSourceOfAnotherShaderAlone) {
    const char *source = "#version 120\nuniform vec4 color;\nvoid main() { gl_FragColor = color; }\n";
    Held<NoxShader> shader(NoxShader_make("Mine"));
    // Source is supplied for individual triangles, which is why triangleProgram is the one
    // inspected after the call.
    NoxShader_addSource(shader, NoxMesh_IndividualTriangles, nullptr, nullptr, source);
    NoxShader_setFrostedGlassShaderValues(shader, 1, 1, NoxColor{1, 1, 1, 1}, 1, NoxPoint2d{0, 0}, 0, 1, .16,
                                          .1, .5, 2, 1);
    // Setting the frost's values on a shader with source of its own must not replace that source
    // with a frosted glass program.
    EXPECT_EQ(shader->triangleProgram.fragmentSource, source);
}

TEST_F(FrostImage, OddPortValuesDoNotBreakTheDraw) {
    Held<NoxImage> input(makeGreyRamp(16, 8));
    const double nan = std::nan(""), inf = INFINITY;
    // Each value goes into all the floating-point ports at once, including the centre and the
    // tint's red, so combinations such as a NaN scale with a NaN time are covered.
    for (double value : {nan, inf, -inf, 0., -1e-7, 1e300}) {
        FrostValues values;
        values.brightness = value;
        values.noiseTime = value;
        values.noiseAmount = value;
        values.noiseScale = value;
        values.chromaticAberration = value;
        values.roughness = value;
        values.spacing = value;
        values.noiseCenter = NoxPoint2d{static_cast<float>(value), static_cast<float>(value)};
        values.color = NoxColor{static_cast<float>(value), 1, 1, 1};
        // More than one octave and field, so that roughness and spacing take part in the draw too.
        values.levels = 3;
        values.iterations = 2;
        NoxImage output = frost(input, values);
        ASSERT_NE(output, nullptr) << value;
        // What the pixels should be is left open for such input; the draw only has to give a
        // complete image, 16 × 8 × 4 = 512 bytes.
        EXPECT_EQ(test_support::readRGBA(output).size(), 16u * 8 * 4);
    }
}

// Compares the whole string, so a change to the node's title, keywords, version, dependencies or
// examples has to be repeated here.
TEST(FrostImageModule, Details) {
    EXPECT_STREQ(
        nox_image_frost__moduleDetails,
        "{ \"title\" : \"Frost Image\", \"keywords\" : [ \"filter\", \"texture\", \"perlin\", \"simplex\", "
        "\"gradient\", \"blur\", \"bend\", \"tint\", \"refraction\", \"diffraction\" ], \"version\" : "
        "\"1.1.0\", \"dependencies\" : [ \"NoxImageRenderer\" ], \"node\" : { \"exampleCompositions\" : [ "
        "\"ShowFrostNoise.nox\", \"MakeDriftingClouds.nox\" ] } }");
}

}  // namespace
