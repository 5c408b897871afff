// The built-in shaders: every factory builds its programs, derived uniform values, gradient strips, and
// known pixels from the image copies, the colour shader, the gradient and the frosted glass.

#include <cmath>

#include "tests/shader/ShaderTestSupport.hh"
#include "type/NoxShaderPrivate.hh"

using test_support::Held;
using test_support::uniformNamed;

namespace {

// One row of the factory table: the name the made shader must carry, a function that makes a fresh
// shader, and whether its programs also build for points and lines. Triangles must build for every
// row.
struct Factory {
    const char *name;
    std::function<NoxShader()> make;
    bool allThree;
};

/// Images every image factory can use, made once for the file.
NoxImage sharedImage() {
    // The static's initialiser runs once, on first use. The retain is never paired with a release,
    // so the image outlives the shaders that are made with it and released again in each test.
    static NoxImage image = [] {
        NoxImage made = test_support::makeSolidImage(2, 2, {255, 255, 255, 255});
        NoxRetain(made);
        return made;
    }();
    return image;
}
NoxImage sharedRectangleImage() {
    static NoxImage image = [] {
        // 16 bytes are 2 × 2 RGBA pixels, all opaque white.
        NoxImage made = test_support::makeRectangleImage(std::vector<unsigned char>(16, 255), 2, 2);
        NoxRetain(made);
        return made;
    }();
    return image;
}

// Lists calls rather than finished shaders, so each shader is made when its row is tested and
// released before the next. The colours are locals of this function, so the lambdas that use them
// capture by value; references would dangle once the table is returned. The last two rows reach
// the lit shaders through the one-argument makers for a colour and an image, and so repeat two
// names from further up.
std::vector<Factory> factories() {
    const NoxColor white{1, 1, 1, 1}, grey{.5, .5, .5, 1};
    return {
        {"Default Shader (Checkerboard)", [] { return NoxShader_makeDefaultShader(); }, true},
        {"Image Shader (Unlit)", [] { return NoxShader_makeUnlitImageShader(sharedImage(), 1); }, true},
        {"Image Shader (Unlit, AlphaPassthru)",
         [] { return NoxShader_makeUnlitAlphaPassthruImageShader(sharedImage(), true); }, false},
        {"Image Shader (GL_TEXTURE_RECTANGLE)",
         [] { return NoxShader_makeGlTextureRectangleShader(sharedRectangleImage(), 1); }, false},
        {"Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)",
         [] { return NoxShader_makeGlTextureRectangleAlphaPassthruShader(sharedRectangleImage(), true); },
         false},
        {"Color Shader (Unlit)", [=] { return NoxShader_makeUnlitColorShader(white); }, true},
        {"Circle Shader", [=] { return NoxShader_makeUnlitCircleShader(white, .5); }, true},
        {"Checkmark Shader", [=] { return NoxShader_makeUnlitCheckmarkShader(white, grey, .2); }, false},
        {"Rounded Rectangle Shader",
         [=] { return NoxShader_makeUnlitRoundedRectangleShader(white, 1, .5, 2); }, false},
        {"Rounded Rectangle Track Shader",
         [=] { return NoxShader_makeUnlitRoundedRectangleTrackShader(true, grey, white, 1, .5, 4, .3); },
         false},
        {"Color Shader (Lit)", [=] { return NoxShader_makeLitColorShader(grey, white, .5); }, true},
        {"Image Shader (Lit)", [=] { return NoxShader_makeLitImageShader(sharedImage(), 1, white, .5); },
         true},
        {"Image Details Shader (Lit)",
         [] { return NoxShader_makeLitImageDetailsShader(sharedImage(), 1, sharedImage(), nullptr); }, true},
        {"Linear Gradient Shader", [] { return NoxShader_makeLinearGradientShader(); }, false},
        {"Radial Gradient Shader", [] { return NoxShader_makeRadialGradientShader(); }, false},
        {"Frosted Glass Shader", [] { return NoxShader_makeFrostedGlassShader(); }, true},
        {"Color Shader (Lit)", [=] { return NoxShader_make_NoxColor(grey); }, true},
        {"Image Shader (Lit)", [] { return NoxShader_make_NoxImage(sharedImage()); }, true},
    };
}

TEST(BuiltInShaders, EveryFactoryMakesItsShaderAndEveryProgramBuilds) {
    for (const Factory &factory : factories()) {
        // Held releases the shader at the end of each round, so the table's shaders don't pile up.
        Held<NoxShader> shader(factory.make());
        ASSERT_NE(shader.get(), nullptr) << factory.name;
        EXPECT_EQ(shader->name, factory.name);
        test_support::perform([&](NoxGlContext context) {
            // Collects what went wrong in the upload, so that a failure shows the issues next to
            // the factory's name.
            NoxShaderIssues issues;
            EXPECT_TRUE(NoxShader_upload(shader, NoxMesh_IndividualTriangles, context, &issues))
                << factory.name << "\n"
                << test_support::issuesText(issues);
            for (NoxMesh_ElementAssemblyMethod method : {NoxMesh_Points, NoxMesh_IndividualLines}) {
                NoxShaderIssues primitiveIssues;
                // Checked in both directions: a shader marked false must refuse points and lines,
                // not merely go untested. Its upload issues are then expected, and are printed
                // just when the result differs from the table.
                EXPECT_EQ(NoxShader_upload(shader, method, context, &primitiveIssues), factory.allThree)
                    << factory.name << " method " << method << "\n"
                    << test_support::issuesText(primitiveIssues);
                // The count has to agree with the upload result: 2 where points and lines are
                // supported, 1 where they aren't.
                EXPECT_EQ(NoxShader_getExpectedOutputPrimitiveCount(shader, method),
                          factory.allThree ? 2u : 1u)
                    << factory.name;
            }
        });
    }
}

TEST(BuiltInShaders, ImageFactoriesAndNullImages) {
    // These factories need an image and give null without one, so a caller must check the result
    // before using it.
    EXPECT_EQ(NoxShader_makeGlTextureRectangleShader(nullptr, 1), nullptr);
    EXPECT_EQ(NoxShader_makeGlTextureRectangleAlphaPassthruShader(nullptr, false), nullptr);
    EXPECT_EQ(NoxShader_makeLitImageShader(nullptr, 1, NoxColor{1, 1, 1, 1}, .5), nullptr);
    EXPECT_EQ(NoxShader_makeLitImageDetailsShader(nullptr, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(NoxShader_make_NoxImage(nullptr), nullptr);
    // The 2D shaders draw without a texture.
    for (NoxShader made : {NoxShader_makeUnlitImageShader(nullptr, 1),
                           NoxShader_makeUnlitAlphaPassthruImageShader(nullptr, false)}) {
        Held<NoxShader> shader(made);
        // Getting a shader isn't enough here: it must also render with no image set.
        Held<NoxImage> output(NoxImageRenderer_render(shader, 2, 2, NoxImageColorDepth_8));
        EXPECT_NE(output.get(), nullptr) << shader->name;
    }
}

TEST(BuiltInShaders, FactoriesDeriveTheirValues) {
    Held<NoxShader> circle(NoxShader_makeUnlitCircleShader(NoxColor{1, 1, 1, 1}, 3));
    Held<NoxShader> checkmark(
        NoxShader_makeUnlitCheckmarkShader(NoxColor{1, 1, 1, 1}, NoxColor{0, 0, 0, 1}, .1));
    Held<NoxShader> rounded(NoxShader_makeUnlitRoundedRectangleShader(NoxColor{1, 1, 1, 1}, 2, .5, 3));
    Held<NoxShader> track(NoxShader_makeUnlitRoundedRectangleTrackShader(
        true, NoxColor{0, 0, 0, 1}, NoxColor{1, 1, 1, 1}, -1, 2, 4, .25));
    Held<NoxShader> lit(NoxShader_makeLitColorShader(NoxColor{1, 0, 0, 1}, NoxColor{1, 1, 1, 1}, .9));
    Held<NoxShader> rectangle(NoxShader_makeGlTextureRectangleShader(sharedRectangleImage(), .5));
    // The lit shader turns specularity into a power: .9 gives 1 / (1.0001 - .9), about 9.99. The
    // extra .0001 keeps the divisor above zero when the specularity is 1.
    const struct {
        NoxShader shader;
        const char *uniform;
        double value;
    } reals[] = {
        {circle, "sharpness", 1},     {rounded, "sharpness", 1}, {rounded, "roundness", .5},
        {rounded, "aspect", 3},       {track, "sharpness", 0},   {track, "roundness", 1},
        {track, "progress", .25},     {rectangle, "alpha", .5},  {lit, "specularPower", 1. / (1.0001 - .9)},
        {checkmark, "thickness", .1},
    };
    for (const auto &row : reals) {
        const NoxShaderUniform *uniform = uniformNamed(row.shader, row.uniform);
        ASSERT_NE(uniform, nullptr) << row.shader->name << " " << row.uniform;
        EXPECT_DOUBLE_EQ(uniform->real, row.value) << row.shader->name << " " << row.uniform;
    }
    // The boolean is stored in the uniform's integer field, and the texture size in texels comes
    // from the 2 × 2 image itself, not from an argument.
    EXPECT_EQ(uniformNamed(track, "isHorizontal")->integer, 1);
    EXPECT_EQ(std::vector<float>(uniformNamed(rectangle, "textureSize")->floats,
                                 uniformNamed(rectangle, "textureSize")->floats + 2),
              (std::vector<float>{2, 2}));

    // The circle and both rounded rectangles have half the object scale; the checkmark and the lit
    // colour shader keep 1.
    const struct {
        NoxShader shader;
        float scale;
    } scales[] = {{circle, .5f}, {rounded, .5f}, {track, .5f}, {checkmark, 1}, {lit, 1}};
    for (const auto &row : scales) EXPECT_EQ(row.shader->objectScale, row.scale) << row.shader->name;

    Held<NoxShader> frost(NoxShader_makeFrostedGlassShader());
    // Must not count as opaque, since its output needs an alpha channel even over an opaque input.
    EXPECT_FALSE(NoxShader_isOpaque(frost));
}

// ---- Gradients

NoxList_NoxColor colorList(std::initializer_list<NoxColor> colors) {
    // The new list is handed to the caller, and the tests wrap it in Held so that it is released
    // with their scope.
    NoxList_NoxColor list = NoxListCreate_NoxColor();
    for (const NoxColor &color : colors) NoxListAppendValue_NoxColor(list, color);
    return list;
}

TEST(BuiltInShaders, GradientStripsBlendEachColourIntoTheNext) {
    {
        Held<NoxList_NoxColor> colors(colorList({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}));
        Held<NoxImage> strip(NoxShader_makeGradientStrip(colors));
        ASSERT_NE(strip.get(), nullptr);
        // Each step from one colour to the next takes 16 texels and the last colour adds one: (3 -
        // 1) × 16 + 1 = 33. Colour k therefore sits exactly on texel 16k.
        EXPECT_EQ(strip->pixelsWide, 33u);
        EXPECT_EQ(strip->pixelsHigh, 1u);
        EXPECT_EQ(strip->glInternalFormat, static_cast<GLuint>(GL_RGB));  // all opaque
        const auto pixels = test_support::readPixels(strip).rgba;
        // Compared with tolerance 0, so the rounding counts. At texel 4 red is 255 × .75 = 191.25
        // and green 255 × .25 = 63.75, stored as 191 and 63; rounding to nearest would give 64 for
        // green.
        const struct {
            unsigned texel;
            std::vector<int> rgba;
        } table[] = {
            {0, {255, 0, 0, 255}},    {4, {191, 63, 0, 255}},  // a quarter of the way: truncated, not rounded
            {8, {127, 127, 0, 255}},  {16, {0, 255, 0, 255}},  // exactly the second colour
            {24, {0, 127, 127, 255}}, {32, {0, 0, 255, 255}},
        };
        for (const auto &row : table)
            EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, 33, row.texel, 0), row.rgba, 0))
                << row.texel;
    }
    {
        // Colours blend premultiplied: half-way from opaque red to transparent blue keeps red's hue.
        Held<NoxList_NoxColor> colors(colorList({{1, 0, 0, 1}, {0, 0, 1, 0}}));
        Held<NoxImage> strip(NoxShader_makeGradientStrip(colors));
        ASSERT_NE(strip.get(), nullptr);
        EXPECT_EQ(strip->pixelsWide, 17u);
        // A single colour that isn't opaque is enough to give the strip an alpha channel.
        EXPECT_EQ(strip->glInternalFormat, static_cast<GLuint>(GL_RGBA));
        const auto pixels = test_support::readPixels(strip).rgba;
        // Half of opaque red is 127.5 in both red and alpha, stored as 127 and 127. Dividing red
        // by alpha gives full red again; blending the plain colours would have mixed in blue from
        // a colour that can't be seen.
        EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, 17, 8, 0), {127, 0, 0, 127}, 0));
        EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, 17, 16, 0), {0, 0, 0, 0}, 0));
    }
    {
        // No colours: one transparent texel.
        Held<NoxImage> strip(NoxShader_makeGradientStrip(nullptr));
        // A null list is valid input and still gives an image, so the shader has something to
        // sample.
        ASSERT_NE(strip.get(), nullptr);
        EXPECT_EQ(strip->pixelsWide, 1u);
        EXPECT_EQ(strip->glInternalFormat, static_cast<GLuint>(GL_RGBA));
    }
}

/// What the gradient shader computes for x along the gradient, from the strip's bytes (one channel).
double expectedGradient(double x, int colorCount, const std::vector<double> &strip) {
    const double spans = colorCount - 1;
    // With a single colour there are no spans, and the division by spans below would be by zero,
    // so x stays as it is.
    if (spans > 0) {
        const double scaled = x * spans, whole = std::floor(scaled), f = scaled - whole;
        // Eases between neighbouring colours while leaving the colours themselves in place: f = 0
        // and f = 1 map to themselves, and f = .25 becomes .0625 × 2.5 = .15625.
        x = (whole + f * f * (3 - 2 * f)) / spans;
    }
    const double texels = static_cast<double>(strip.size());
    // w is half a texel. Squeezing 0..1 into w..1 - w makes both ends land on the centres of the
    // outer texels: with 17 texels, 0 becomes 1/34 and 1 becomes 33/34, which are positions 0 and
    // 16 below. The end colours then show unblended.
    const double w = 1 / (2 * texels);
    x = std::fmin(std::fmax(x * (1 - 2 * w) + w, w), 1 - w);
    // Linear filtering between texel centres.
    const double position = x * texels - .5;
    const auto left = static_cast<size_t>(std::floor(position));
    // At the far end left is already the last texel, so its right neighbour is limited to the
    // strip; the weight f is 0 there.
    const size_t right = std::min(left + 1, strip.size() - 1);
    const double f = position - std::floor(position);
    return strip[left] * (1 - f) + strip[right] * f;
}

TEST(BuiltInShaders, TheLinearGradientMapsPositionsThroughTheStrip) {
    Held<NoxList_NoxColor> colors(colorList({{0, 0, 0, 1}, {1, 1, 1, 1}}));
    Held<NoxShader> shader(NoxShader_makeLinearGradientShader());
    // Runs from the middle of the left edge to the middle of the right edge, so the colour depends
    // on x alone and one row of pixels is enough to check.
    NoxShader_setLinearGradientShaderValues(shader, colors, NoxPoint2d{0, .5f}, NoxPoint2d{1, .5f}, 2, 0);
    EXPECT_EQ(uniformNamed(shader, "inputColorCount")->integer, 2);
    // Two colours make a strip of 16 + 1 texels. The shader needs this count besides the number of
    // colours, one for the half-texel inset and the other for the easing. The aspect 2 arrives as
    // its reciprocal, .5.
    EXPECT_EQ(uniformNamed(shader, "stripColorCount")->integer, 17);
    EXPECT_DOUBLE_EQ(uniformNamed(shader, "aspect")->real, .5);
    // Both colours have alpha 1, which makes the shader opaque and the rendered image below
    // GL_RGB.
    EXPECT_TRUE(NoxShader_isOpaque(shader));

    constexpr unsigned width = 64;
    Held<NoxImage> output(NoxImageRenderer_render(shader, width, 2, NoxImageColorDepth_8));
    ASSERT_NE(output.get(), nullptr);
    EXPECT_EQ(output->glInternalFormat, static_cast<GLuint>(GL_RGB));
    std::vector<double> strip;
    // Rebuilds the strip's bytes with the same truncation as the real one: texel 8 is 127.5 and
    // becomes 127.
    for (int t = 0; t < 17; ++t) strip.push_back(std::trunc(t / 16. * 255.));
    const auto pixels = test_support::readPixels(output).rgba;
    for (unsigned x = 0; x < width; ++x) {
        // Samples at pixel centres. For x = 16 the position is 16.5 / 64 = .2578, eased to .1651,
        // which is 2.642 texels along the strip. Texels 2 and 3 hold 31 and 47, so the expected
        // grey is 31 + .642 × 16, rounded to 41. The tolerance of 2 leaves room for the precision
        // of the graphics hardware's filtering.
        const int expected = static_cast<int>(std::lround(expectedGradient((x + .5) / width, 2, strip)));
        EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, width, x, 1),
                                       {expected, expected, expected, 255}, 2))
            << x;
    }
}

TEST(BuiltInShaders, TheRadialGradientRunsFromTheCentreToTheRadius) {
    Held<NoxList_NoxColor> colors(colorList({{1, 0, 0, 1}, {0, 0, 1, 1}}));
    Held<NoxShader> shader(NoxShader_makeRadialGradientShader());
    // The centre {0, 0} arrives as {.5, .5} and the radius 1 as .5, so positions centred on the
    // image become texture coordinates from 0 to 1. The vertical scale 16 / 32 = .5 keeps the
    // gradient round on a wide image, and the negative noise amount is limited to 0.
    NoxShader_setRadialGradientShaderValues(shader, colors, NoxPoint2d{0, 0}, 1, 32, 16, -5);
    EXPECT_EQ(std::vector<float>(uniformNamed(shader, "center")->floats,
                                 uniformNamed(shader, "center")->floats + 2),
              (std::vector<float>{.5f, .5f}));
    EXPECT_DOUBLE_EQ(uniformNamed(shader, "radius")->real, .5);
    EXPECT_EQ(uniformNamed(shader, "scale")->floats[1], .5f);
    EXPECT_DOUBLE_EQ(uniformNamed(shader, "noiseAmount")->real, 0);

    Held<NoxImage> output(NoxImageRenderer_render(shader, 32, 16, NoxImageColorDepth_8));
    ASSERT_NE(output.get(), nullptr);
    const auto pixels = test_support::readPixels(output).rgba;
    // The image has an even number of pixels both ways, so no pixel centre falls on the gradient's
    // centre; this one is half a pixel off along each axis, hence limits instead of an exact
    // colour.
    const auto centre = test_support::pixelAt(pixels, 32, 16, 8);
    EXPECT_GT(centre[0], 245);  // 1/32 of the radius away: nearly the first colour
    EXPECT_LT(centre[2], 10);
    // The corner is .484 from the centre horizontally and .234 vertically after scaling, about
    // .538 in all. That is beyond the radius of .5, so the last colour must appear exactly.
    EXPECT_TRUE(
        test_support::near(test_support::pixelAt(pixels, 32, 0, 0), {0, 0, 255, 255}, 0));  // past the radius
}

// ---- The image copies and the colour shader

/// 4 × 2 premultiplied RGBA pixels, one of them fully transparent, bottom row first.
const std::vector<unsigned char> sourcePixels = {
    255, 0,   0,   255, 0, 255, 0, 255, 0,  0,  255, 255, 10, 20, 30, 40,   // bottom row
    100, 100, 100, 200, 0, 0,   0, 0,   50, 60, 70,  80,  1,  2,  3,  255,  // top row
};

TEST(BuiltInShaders, AlphaPassthroughCopiesArePixelExact) {
    Held<NoxImage> flat(test_support::makeImage(sourcePixels, GL_RGBA, 4, 2));
    Held<NoxImage> rectangle(test_support::makeRectangleImage(sourcePixels, 4, 2));
    // A row is 4 pixels × 4 bytes = 16 bytes, so this puts the top row first and the bottom row
    // after it.
    std::vector<unsigned char> flipped(sourcePixels.begin() + 16, sourcePixels.end());
    flipped.insert(flipped.end(), sourcePixels.begin(), sourcePixels.begin() + 16);
    // Each shader made here is taken over by a Held in the loop. The expected bytes are held by
    // reference, so sourcePixels and flipped must outlive the table.
    const struct {
        const char *what;
        NoxShader shader;
        const std::vector<unsigned char> &expected;
    } table[] = {
        {"2D", NoxShader_makeUnlitAlphaPassthruImageShader(flat, false), sourcePixels},
        {"2D flipped", NoxShader_makeUnlitAlphaPassthruImageShader(flat, true), flipped},
        {"rectangle", NoxShader_makeGlTextureRectangleAlphaPassthruShader(rectangle, false), sourcePixels},
        {"rectangle flipped", NoxShader_makeGlTextureRectangleAlphaPassthruShader(rectangle, true), flipped},
    };
    for (const auto &row : table) {
        Held<NoxShader> shader(row.shader);
        Held<NoxImage> copy(NoxImageRenderer_render(shader, 4, 2, NoxImageColorDepth_8));
        ASSERT_NE(copy.get(), nullptr) << row.what;
        EXPECT_EQ(copy->glInternalFormat, static_cast<GLuint>(GL_RGBA)) << row.what;
        // Compares every byte with no tolerance. Values such as 10, 20, 30, 40 would come back
        // changed if the copy divided by alpha and multiplied again, or blended with the
        // background.
        EXPECT_EQ(test_support::readPixels(copy).rgba, row.expected) << row.what;
    }

    // An image without alpha copies into a texture without alpha.
    Held<NoxImage> rgb(test_support::makeSolidImage(3, 3, {9, 99, 199}));
    Held<NoxShader> shader(NoxShader_makeUnlitAlphaPassthruImageShader(rgb, false));
    Held<NoxImage> copy(NoxImageRenderer_render(shader, 3, 3, NoxImageColorDepth_8));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(copy->glInternalFormat, static_cast<GLuint>(GL_RGB));
    EXPECT_TRUE(test_support::near(test_support::pixelAt(test_support::readPixels(copy).rgba, 3, 2, 2),
                                   {9, 99, 199, 255}, 0));
}

TEST(BuiltInShaders, UnlitImageAndRectangleShadersScaleByAlpha) {
    Held<NoxImage> flat(test_support::makeImage(sourcePixels, GL_RGBA, 4, 2));
    Held<NoxImage> rectangle(test_support::makeRectangleImage(sourcePixels, 4, 2));
    for (NoxShader made :
         {NoxShader_makeUnlitImageShader(flat, .5), NoxShader_makeGlTextureRectangleShader(rectangle, .5)}) {
        Held<NoxShader> shader(made);
        Held<NoxImage> output(NoxImageRenderer_render(shader, 4, 2, NoxImageColorDepth_8));
        ASSERT_NE(output.get(), nullptr) << shader->name;
        const auto pixels = test_support::readPixels(output).rgba;
        // The pixels are premultiplied, so an alpha of .5 scales all four channels: 255 becomes
        // 127.5, which may round either way and needs the tolerance of 1. In the next check 100
        // and 200 become 50 and 100.
        EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, 4, 0, 0), {128, 0, 0, 128}, 1))
            << shader->name;
        EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, 4, 0, 1), {50, 50, 50, 100}, 1))
            << shader->name;
    }
}

// ---- Frosted glass

TEST(BuiltInShaders, FrostedGlassValuesAreDerivedAsTheNodeGivesThem) {
    Held<NoxShader> shader(NoxShader_makeFrostedGlassShader());
    // Varies just the five values whose limits are tested; the colour, brightness 3, time 1.5 and
    // aspect 16 / 9 stay fixed.
    const auto set = [&](NoxInteger levels, NoxInteger iterations, double noiseAmount, double noiseScale,
                         double aberration) {
        NoxShader_setFrostedGlassShaderValues(shader, levels, iterations, NoxColor{.88f, .93f, 1, .39f}, 3,
                                              NoxPoint2d{0, 0}, 1.5, noiseAmount, noiseScale, aberration, .5,
                                              2, 16. / 9.);
    };
    const auto real = [&](const char *name) { return uniformNamed(shader, name)->real; };
    const auto integer = [&](const char *name) { return uniformNamed(shader, name)->integer; };

    set(1, 1, .1, .16, .1);
    const char *order[] = {
        "color",      "noisePosition", "noiseTime", "noiseAmount", "noiseScale", "chromaticAberration",
        "iterations", "levels",        "roughness", "spacing"};
    ASSERT_EQ(shader->uniforms.size(), 10u);
    // The position of each uniform is checked too, not just that it exists, so adding or moving
    // one in the shader means changing this list.
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(shader->uniforms[i].name, order[i]);
    const NoxShaderUniform *color = uniformNamed(shader, "color");
    EXPECT_EQ(color->type, "NoxColor");
    // Brightness 3 multiplies red, green and blue but not alpha: .88 becomes 2.64 and .39 stays.
    // Values above 1 are kept here. The product is taken in double and then narrowed, since the
    // comparison is exact.
    EXPECT_EQ(std::vector<float>(color->floats, color->floats + 4),
              (std::vector<float>{static_cast<float>(.88f * 3.), static_cast<float>(.93f * 3.), 3, .39f}));
    const NoxShaderUniform *position = uniformNamed(shader, "noisePosition");
    // A zero offset gives the middle of the image, with y stretched by the aspect: .5 × 16 / 9,
    // about .889.
    EXPECT_FLOAT_EQ(position->floats[0], .5f);
    EXPECT_FLOAT_EQ(position->floats[1], .5f * 16 / 9);
    EXPECT_DOUBLE_EQ(real("noiseTime"), 1.5);
    // The noise amount is scaled by a tenth, and the noise scale becomes its reciprocal, 1 / .16 =
    // 6.25.
    EXPECT_DOUBLE_EQ(real("noiseAmount"), .01);
    EXPECT_DOUBLE_EQ(real("noiseScale"), 6.25);
    EXPECT_DOUBLE_EQ(real("chromaticAberration"), .1);
    EXPECT_EQ(integer("iterations"), 1);
    EXPECT_EQ(integer("levels"), 1);

    // Shows the limits. Iterations below 1 become 1, a negative noise amount becomes 0, and the
    // aberration is kept within 0 to 2. The noise scale is inverted with its sign, -.5 giving -2,
    // but its size stops at 1e6, so a scale of 0 doesn't divide by zero.
    const struct {
        NoxInteger levels, iterations;
        double noiseAmount, noiseScale, aberration;
        NoxInteger expectedLevels, expectedIterations;
        double expectedAmount, expectedScale, expectedAberration;
    } table[] = {
        {0, -2, -1, 0, 5, 1, 1, 0, 1e6, 2},
        {3, 4, 2, -1e-7, -1, 1, 4, .2, -1e6, 0},  // four fields leave one octave each
        {-1, 0, 0, -.5, 1.5, 1, 1, 0, -2, 1.5},
    };
    for (const auto &row : table) {
        set(row.levels, row.iterations, row.noiseAmount, row.noiseScale, row.aberration);
        EXPECT_EQ(integer("levels"), row.expectedLevels);
        EXPECT_EQ(integer("iterations"), row.expectedIterations);
        EXPECT_DOUBLE_EQ(real("noiseAmount"), row.expectedAmount);
        // The tolerance grows with the value, because the expected scales run from 2 to a million
        // in size and one fixed margin wouldn't suit both.
        EXPECT_NEAR(real("noiseScale"), row.expectedScale, std::fabs(row.expectedScale) * 1e-9);
        EXPECT_DOUBLE_EQ(real("chromaticAberration"), row.expectedAberration);
    }
}

/// Renders the frosted glass over `input` as the Frost Image node does.
NoxImage frost(NoxShader shader, NoxImage input, NoxColor tint, double brightness, double noiseTime,
               double noiseAmount, double aberration) {
    // Converted before dividing, as an integer division would drop the fraction for sizes such as
    // 3 × 2.
    const double aspect = static_cast<double>(input->pixelsWide) / static_cast<double>(input->pixelsHigh);
    NoxShader_setFrostedGlassShaderValues(shader, 1, 1, tint, brightness, NoxPoint2d{0, 0}, noiseTime,
                                          noiseAmount, .16, aberration, .5, 2, aspect);
    // The input image isn't among the values set above, so it has to be set separately before
    // rendering. The result has the input's size and colour depth, and the caller releases it.
    NoxShader_setUniform_NoxImage(shader, "colorBuffer", input);
    return NoxImageRenderer_render(shader, static_cast<uint32_t>(input->pixelsWide),
                                   static_cast<uint32_t>(input->pixelsHigh), NoxImage_getColorDepth(input));
}

TEST(BuiltInShaders, FrostedGlassWithoutDisplacementTintsTheInput) {
    Held<NoxShader> shader(NoxShader_makeFrostedGlassShader());
    Held<NoxImage> input(test_support::makeImage(sourcePixels, GL_RGBA, 4, 2));
    const NoxColor tint{.5f, 1, 2, .5f};
    // The noise amount of -1 is limited to 0, which switches the displacement off even though the
    // aberration is .1. Each output pixel then depends on the input pixel at the same place alone,
    // and can be calculated below.
    Held<NoxImage> output(frost(shader, input, tint, 1, 0, -1, .1));
    ASSERT_NE(output.get(), nullptr);
    EXPECT_EQ(output->glInternalFormat, static_cast<GLuint>(GL_RGBA));
    const auto pixels = test_support::readPixels(output).rgba;
    for (unsigned i = 0; i < 8; ++i) {
        double c[4];
        for (int k = 0; k < 4; ++k) c[k] = sourcePixels[4 * i + k] / 255.;
        // A fully transparent pixel has no colour to recover, and dividing by its alpha would be a
        // division by zero.
        if (c[3] > 0)
            for (int k = 0; k < 3; ++k) c[k] /= c[3];
        const double t[4] = {tint.r, tint.g, tint.b, tint.a};
        for (int k = 0; k < 4; ++k) c[k] *= t[k];
        // The order matters: limit the tinted colour first, then multiply by the tinted alpha. The
        // opaque blue pixel is tinted to 2, limited to 1 and multiplied by .5, giving 128; without
        // the limit it would give 255, brighter than its alpha of 128 allows.
        for (int k = 0; k < 3; ++k) c[k] = std::fmin(std::fmax(c[k], 0.), 1.) * c[3];
        std::vector<int> expected;
        for (double v : c) expected.push_back(static_cast<int>(std::lround(v * 255)));
        EXPECT_TRUE(test_support::near(test_support::pixelAt(pixels, 4, i % 4, i / 4), expected, 1))
            << "pixel " << i;
    }
}

TEST(BuiltInShaders, FrostedGlassDisplacesChannelsApartAndDriftsWithTime) {
    // A grey ramp: without chromatic aberration the channels stay equal, with it they part.
    constexpr unsigned width = 64, height = 32;
    std::vector<unsigned char> ramp;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Neighbouring pixels differ by 4 across and 2 upwards, so a displaced sample is
            // likely to show as another grey. The sum reaches 63 × 4 + 31 × 2 = 314 and wraps
            // around at 256. Writing the value three times makes the channels equal to begin with.
            const auto v = static_cast<unsigned char>((x * 4 + y * 2) % 256);
            ramp.insert(ramp.end(), {v, v, v});
        }
    Held<NoxImage> input(test_support::makeImage(ramp, GL_RGB, width, height));
    Held<NoxShader> shader(NoxShader_makeFrostedGlassShader());
    const NoxColor white{1, 1, 1, 1};

    // The reference without displacement, again through a noise amount limited to 0.
    Held<NoxImage> still(frost(shader, input, white, 1, 0, -1, 0));
    ASSERT_NE(still.get(), nullptr);
    EXPECT_EQ(still->glInternalFormat, static_cast<GLuint>(GL_RGBA));  // alpha even for an RGB input
    const auto flat = test_support::readPixels(still).rgba;

    // Four renders with one shader, each changing a single thing from the first: nothing, the
    // time, or the aberration. frost() sets all the values anew, so no render depends on the one
    // before. The pixels are read after the last render, so each result must be an image of its
    // own.
    Held<NoxImage> shared(frost(shader, input, white, 1, .3, 1, 0));
    Held<NoxImage> again(frost(shader, input, white, 1, .3, 1, 0));
    Held<NoxImage> later(frost(shader, input, white, 1, 2.7, 1, 0));
    Held<NoxImage> parted(frost(shader, input, white, 1, .3, 1, 2));
    const auto sharedPixels = test_support::readPixels(shared).rgba,
               partedPixels = test_support::readPixels(parted).rgba;
    EXPECT_NE(sharedPixels, flat) << "no displacement";
    EXPECT_EQ(test_support::readPixels(again).rgba, sharedPixels) << "the same time gives the same frost";
    EXPECT_NE(test_support::readPixels(later).rgba, sharedPixels) << "the frost doesn't drift";
    // Counts the pixels whose channels differ, stepping 4 bytes at a time and leaving alpha out.
    // The shared render may differ by one level through rounding. Subtracting the bytes gives an
    // int, so a negative difference reaches std::abs intact.
    int unequalShared = 0, unequalParted = 0;
    for (size_t i = 0; i < sharedPixels.size(); i += 4) {
        unequalShared += std::abs(sharedPixels[i] - sharedPixels[i + 1]) > 1 ||
                         std::abs(sharedPixels[i + 1] - sharedPixels[i + 2]) > 1;
        unequalParted += partedPixels[i] != partedPixels[i + 1] || partedPixels[i + 1] != partedPixels[i + 2];
    }
    EXPECT_EQ(unequalShared, 0);
    // One differing pixel is enough: how far the channels part depends on the noise, so no exact
    // number is expected.
    EXPECT_GT(unequalParted, 0);
}

}  // namespace
