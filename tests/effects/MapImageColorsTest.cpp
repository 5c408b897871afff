// Map Image Colors: the node and NoxImage_mapColors against a CPU reference of the colour map.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "node/nox.image/nox.image.color.map.h"
#include "tests/effects/EffectsTestSupport.hh"
#include "type/list/NoxList_NoxColor.h"

namespace {

using test_support::Held;
using test_support::effects::ImageOutput;
using test_support::effects::Pixel;

// Runs the node's event on small RGBA images and checks the pixels read back, either against a
// double-precision model or against bytes worked out by hand. A test builds its colour list with
// makeColors, which hands ownership to the caller, and passes it through the fixture's map, which
// fires the event and returns what the output port holds. The model in reference first rounds the
// colours to strip bytes with stripByte, because that loss shows in the output, and then repeats
// lookup, blend and alpha in doubles. The remaining tests cover missing inputs, image formats,
// extreme numbers and the module's description.
NoxList_NoxColor makeColors(const std::vector<NoxColor> &colors) {
    NoxList_NoxColor list = NoxListCreate_NoxColor();
    for (const NoxColor &color : colors) NoxListAppendValue_NoxColor(list, color);
    return list;
}

// The expected bytes in CompositionColoursAtTheEndsAndMiddleOfTheBrightness are worked out from
// these values, so the two have to change together.
const std::vector<NoxColor> compositionColors = {
    {.21f, .27f, .12f, 1}, {.6f, .6f, .6f, 1}, {.42f, .64f, 1, 1}};

/// A strip byte as the node makes it: single precision, truncated toward zero, the low 8 bits.
int stripByte(float value) {
    // The remainder of a negative number is negative in C++, so 256 is added before the second
    // remainder: -63.75 becomes -63 and then 193, while 382.5 becomes 382 and then 126. The value
    // must be finite and fit a long, so lists with NaN or infinity cannot go through the model.
    const long whole = static_cast<long>(value);
    return static_cast<int>(((whole % 256) + 256) % 256);
}

/// The colour map computed on the CPU: luminance of the un-premultiplied colour, remapped onto the strip's
/// pixel centres, the strip blended linearly between neighbouring pixels, mixed with the input by `amount`,
/// times the input's alpha.
std::vector<Pixel> reference(const std::vector<unsigned char> &input, const std::vector<NoxColor> &colors,
                             double amount) {
    // Needs at least one colour, as n is a divisor below and n - 1 would wrap at zero. Empty lists
    // have their own test.
    const size_t n = colors.size();
    std::vector<Pixel> strip(n);
    for (size_t k = 0; k < n; ++k) {
        const NoxColor &c = colors[k];
        // Alpha is multiplied in before truncation, in single precision: green 1 at alpha .5 is
        // 127.5 and is stored as 127.
        strip[k] = {{stripByte(c.a * c.r * 255.f) / 255., stripByte(c.a * c.g * 255.f) / 255.,
                     stripByte(c.a * c.b * 255.f) / 255., stripByte(c.a * 255.f) / 255.}};
    }
    std::vector<Pixel> output;
    for (const Pixel &o : test_support::effects::toPixels(input)) {
        const double a = o.c[3];
        const double lum = a > 0 ? (.299 * o.c[0] + .587 * o.c[1] + .114 * o.c[2]) / a : 0;
        // Half the width of a strip pixel. It maps luminance 0 and 1 to the centres of the first
        // and last pixel; with three colours the range is 1/6 to 5/6.
        const double w = 1. / static_cast<double>(n) / 2;
        const double at = std::fmin(std::fmax(lum * (1 - 2 * w) + w, w), 1 - w);
        // Linear filtering: texel centres at (i + 0.5) / n.
        const double u = at * static_cast<double>(n) - .5;
        const auto i0 = static_cast<size_t>(std::fmax(std::floor(u), 0.));
        // At luminance 1 the left pixel is already the last one, so its neighbour is held there
        // too instead of running past the strip.
        const size_t i1 = std::min(i0 + 1, n - 1);
        const double f = u - std::floor(u);
        Pixel m{};
        for (int k = 0; k < 4; ++k) {
            const double g = strip[i0].c[k] * (1 - f) + strip[i1].c[k] * f;
            // The blend is multiplied by the input's alpha once more, in the alpha channel as
            // well, so partly transparent pixels become more transparent even at amount 0.
            m.c[k] = (o.c[k] + (g - o.c[k]) * amount) * a;
        }
        output.push_back(m);
    }
    return output;
}

class MapImageColors : public ::testing::Test {
protected:
    /// The node's output for `image` (null colours when `colors` is null).
    NoxImage map(NoxImage image, NoxList_NoxColor colors, double opacity) {
        // Lists are reference-counted, so the port is built with the list type's own retain and
        // release functions.
        test_support::Input<NoxList_NoxColor> colorsPort(colors, NoxList_NoxColor_retain,
                                                         NoxList_NoxColor_release);
        node_.nodeEvent(nox_image_color_map__nodeEvent, image, colorsPort, opacity, output_);
        // The image belongs to the output port, so the tests use it without a Held and finish
        // reading it before they call map again, which writes to the same port.
        return output_.get();
    }

    test_support::NodeHarness node_;
    // gtest builds a new fixture for each test, so an output is carried over between calls within
    // a test but not between tests.
    ImageOutput output_{test_support::effects::retainImage, test_support::effects::releaseImage};
};

TEST_F(MapImageColors, MatchesTheCpuReferenceWithinTwoLevels) {
    const auto pixels = test_support::effects::fixturePixels();
    Held<NoxImage> input(test_support::makeImage(pixels, GL_RGBA, 8, 4));
    // Lists of 3, 2, 5 and 10 colours, some partly transparent, so that both ways of looking up a
    // colour are compared with the same model.
    const std::vector<std::vector<NoxColor>> gradients = {
        compositionColors,
        {{0, 0, 0, 1}, {1, 1, 1, 1}},
        {{1, 0, 0, 1}, {0, 1, 0, .5f}, {0, 0, 1, 1}, {1, 1, 0, .25f}, {1, 1, 1, 1}},
        // Longer lists are looked up in the strip image rather than blended from uniforms.
        {{1, 0, 0, 1},
         {0, 1, 0, .5f},
         {0, 0, 1, 1},
         {1, 1, 0, .25f},
         {1, 1, 1, 1},
         {0, 0, 0, 1},
         {.5f, .25f, .75f, 1},
         {0, 1, 1, .75f},
         {1, 0, 1, 1},
         {.2f, .4f, .6f, 1}},
    };
    for (const auto &colors : gradients)
        for (double opacity : {1., .5, .2}) {
            Held<NoxList_NoxColor> list(makeColors(colors));
            NoxImage mapped = map(input, list, opacity);
            ASSERT_NE(mapped, nullptr);
            EXPECT_EQ(mapped->pixelsWide, 8u);
            EXPECT_EQ(mapped->pixelsHigh, 4u);
            EXPECT_EQ(mapped->glInternalFormat, static_cast<GLuint>(GL_RGBA));
            EXPECT_TRUE(test_support::effects::allNear(test_support::readRGBA(mapped),
                                                       reference(pixels, colors, opacity), 2))
                << colors.size() << " colours, opacity " << opacity;
        }
}

TEST_F(MapImageColors, CompositionColoursAtTheEndsAndMiddleOfTheBrightness) {
    // Opaque black, mid-grey and white pick the first, second and last colour.
    Held<NoxImage> input(
        test_support::makeImage({0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}, GL_RGBA, 3, 1));
    Held<NoxList_NoxColor> list(makeColors(compositionColors));
    const auto out = test_support::readRGBA(map(input, list, 1));
    // Three pixels of four bytes. The size is checked first because pixelAt then reads at fixed
    // positions.
    ASSERT_EQ(out.size(), 12u);
    // The colour .21, .27, .12 times 255 is 53.55, 68.85, 30.6, truncated to 53, 68, 30.
    EXPECT_TRUE(test_support::near(test_support::pixelAt(out, 3, 0, 0), {53, 68, 30, 255}, 1));
    // Byte 128 is slightly above one half, so the lookup lands about .004 past the second colour.
    // This shifts blue by less than half a level.
    EXPECT_TRUE(test_support::near(test_support::pixelAt(out, 3, 1, 0), {153, 153, 153, 255}, 2));
    EXPECT_TRUE(test_support::near(test_support::pixelAt(out, 3, 2, 0), {107, 163, 255, 255}, 1));
}

TEST_F(MapImageColors, NullAndDegenerateInputs) {
    const auto pixels = test_support::effects::fixturePixels();
    Held<NoxImage> input(test_support::makeImage(pixels, GL_RGBA, 8, 4));
    Held<NoxList_NoxColor> colors(makeColors(compositionColors));
    Held<NoxList_NoxColor> empty(makeColors({}));

    EXPECT_EQ(map(nullptr, colors, 1), nullptr) << "null image";
    // The output port now holds the input image, so the null expected next shows that an empty
    // list clears the output instead of leaving the earlier result in place.
    EXPECT_EQ(map(input, nullptr, 1), input.get()) << "null colours pass the image itself";
    EXPECT_EQ(map(input, empty, 1), nullptr) << "no colours to map to";
    EXPECT_EQ(NoxImage_mapColors(nullptr, nullptr, 1), nullptr);
}

TEST_F(MapImageColors, OneColourEverywhereAndOpacityZeroKeepsTheInputTimesItsAlpha) {
    const auto pixels = test_support::effects::fixturePixels();
    Held<NoxImage> input(test_support::makeImage(pixels, GL_RGBA, 8, 4));
    const NoxColor only{.25f, .5f, .75f, 1};
    Held<NoxList_NoxColor> one(makeColors({only}));

    // With a single colour the luminance has no influence: each pixel is the strip's 63, 127, 191
    // scaled by the input's alpha.
    std::vector<Pixel> expected;
    for (const Pixel &o : test_support::effects::toPixels(pixels))
        expected.push_back(
            {{stripByte(only.r * 255.f) / 255. * o.c[3], stripByte(only.g * 255.f) / 255. * o.c[3],
              stripByte(only.b * 255.f) / 255. * o.c[3], o.c[3]}});
    EXPECT_TRUE(test_support::effects::allNear(test_support::readRGBA(map(input, one, 1)), expected, 2));

    Held<NoxList_NoxColor> colors(makeColors(compositionColors));
    // The vector is filled again by appending, so the first set must go. At opacity 0 the colours
    // drop out, but the factor of alpha remains and squares the alpha channel.
    expected.clear();
    for (const Pixel &o : test_support::effects::toPixels(pixels))
        expected.push_back({{o.c[0] * o.c[3], o.c[1] * o.c[3], o.c[2] * o.c[3], o.c[3] * o.c[3]}});
    EXPECT_TRUE(test_support::effects::allNear(test_support::readRGBA(map(input, colors, 0)), expected, 2));
}

TEST_F(MapImageColors, StripBytesArePremultipliedTruncatedAndKeepTheirLowByte) {
    // One colour over an opaque input: the output is the strip pixel itself.
    Held<NoxImage> input(test_support::makeImage({10, 20, 30, 255, 200, 100, 0, 255}, GL_RGBA, 2, 1));
    const struct {
        NoxColor color;
        std::vector<int> expected;  // RGBA bytes
    } table[] = {
        {{1, .5f, 0, 1}, {255, 127, 0, 255}},             // 127.5 truncates to 127
        {{1, 1, 1, .5f}, {127, 127, 127, 127}},           // premultiplied by alpha
        {{1.5f, .2f, .1f, 1}, {382 % 256, 51, 25, 255}},  // beyond 1: the low byte of 382
        {{-.25f, 0, 0, 1}, {256 - 63, 0, 0, 255}},        // -63.75 truncates to -63, low byte 193
    };
    for (const auto &row : table) {
        Held<NoxList_NoxColor> list(makeColors({row.color}));
        const auto out = test_support::readRGBA(map(input, list, 1));
        ASSERT_EQ(out.size(), 8u);
        // Both input pixels are opaque but differ in colour, and both must give the same bytes.
        // The tolerance is 0 because nothing is blended here.
        for (unsigned x = 0; x < 2; ++x)
            EXPECT_TRUE(test_support::near(test_support::pixelAt(out, 2, x, 0), row.expected, 0))
                << row.color.r << " " << row.color.g << " " << row.color.b << " " << row.color.a;
    }
}

TEST_F(MapImageColors, OutputKeepsSizeAndDepthAndHasAlpha) {
    Held<NoxList_NoxColor> colors(makeColors(compositionColors));
    // Three bytes per pixel, an input without alpha, whereas the output is expected to be RGBA.
    Held<NoxImage> rgb(test_support::makeSolidImage(5, 3, {40, 80, 120}));
    NoxImage mapped = map(rgb, colors, 1);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->glInternalFormat, static_cast<GLuint>(GL_RGBA));
    EXPECT_EQ(mapped->pixelsWide, 5u);
    EXPECT_EQ(mapped->pixelsHigh, 3u);
    EXPECT_EQ(test_support::pixelAt(test_support::readRGBA(mapped), 5, 2, 1)[3], 255)
        << "opaque stays opaque";

    std::vector<unsigned char> half(4 * 4 * 2 * 2, 0);  // 4 × 2 half-float RGBA, all zero
    Held<NoxImage> deep(test_support::makeImage(half, GL_RGBA, 4, 2, NoxImageColorDepth_16));
    NoxImage deepMapped = map(deep, colors, 1);
    ASSERT_NE(deepMapped, nullptr);
    // The output follows the input's depth: a 16-bit image must give a half-float result, not the
    // 8-bit format expected above.
    EXPECT_EQ(NoxImage_getColorDepth(deepMapped), NoxImageColorDepth_16);
    EXPECT_EQ(deepMapped->glInternalFormat, static_cast<GLuint>(GL_RGBA16F_ARB));
}

TEST_F(MapImageColors, OddPortValuesDoNotBreakTheDraw) {
    Held<NoxImage> input(test_support::makeImage(test_support::effects::fixturePixels(), GL_RGBA, 8, 4));
    const float nan = std::nanf(""), inf = INFINITY;
    Held<NoxList_NoxColor> odd(makeColors({{nan, inf, -inf, nan}, {1, 1, 1, inf}}));
    // 1e300 is far beyond the largest float, about 3.4e38, so it tests the step to single
    // precision. Only the presence of an image is checked, since no particular pixels are expected
    // from such values.
    for (double opacity : {static_cast<double>(nan), static_cast<double>(inf), -1e300, 1e300}) {
        EXPECT_NE(map(input, odd, opacity), nullptr);
        Held<NoxList_NoxColor> colors(makeColors(compositionColors));
        EXPECT_NE(map(input, colors, opacity), nullptr);
    }
}

TEST(MapImageColorsModule, Details) {
    // The whole string is compared, so a change to the title, keywords, version or example has to
    // be repeated here.
    EXPECT_STREQ(
        nox_image_color_map__moduleDetails,
        "{ \"title\" : \"Map Image Colors\", \"keywords\" : [ \"gradient\", \"heatmap\", \"replace\", "
        "\"colorize\", \"false color\", \"recolor\", \"tint\", \"tone\", \"chroma\", \"correction\", "
        "\"calibration\", \"grading\", \"balance\", \"filter\" ], \"version\" : \"1.0.0\", \"node\" : { "
        "\"exampleCompositions\" : [ \"RecolorImage.nox\" ] } }");
}

}  // namespace
