// The CPU image backend's effects against the GL shaders on llvmpipe (through NoxImage_mapColors and the
// Frost Image node, each backend forced in turn), and the kernels' SIMD code on every target Highway
// compiled against a scalar double-precision reference.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "library/NoxImageKernels.hh"
#include "node/nox.image/nox.image.color.map.h"
#include "node/nox.image/nox.image.frost.h"
#include "tests/effects/EffectsTestSupport.hh"
#include "type/NoxImageBackend.h"
#include "type/NoxImageMemoryPool.hh"
#include "type/list/NoxList_NoxColor.h"

namespace {

using test_support::Held;

// Compares image effects in two ways: one backend against the other, and each SIMD target against
// plain double-precision loops. For the first, runBoth gives an effect the same BGRA bytes as a
// texture and then as a memory image, and compare reduces the two results to their largest byte
// difference. For the second, referenceMapColors and referenceFrost work out the expected bytes
// once, and each target then fills fresh buffers of its own. The forced backend and the forced
// target are settings held outside the tests' own objects, so they must be set before the effect
// runs and reset afterwards.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/// Random premultiplied BGRA pixels (each colour byte at most the alpha byte), rows bottom first.
std::vector<uint8_t> randomPixels(unsigned width, unsigned height, unsigned seed) {
    // A fixed seed gives the same pixels on each run, so a reported byte position can be
    // reproduced.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size_t{width} * height * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // At least a quarter of the pixels come out opaque, and the rest spread over all alphas,
        // including 0, where the colour bytes must be 0 too.
        const unsigned alpha = random() % 4 == 0 ? 255 : random() % 256;
        for (int c = 0; c < 3; ++c) bytes[i + c] = static_cast<uint8_t>(alpha ? random() % (alpha + 1) : 0);
        bytes[i + 3] = static_cast<uint8_t>(alpha);
    }
    return bytes;
}

/// The same pixels as an image of each residency: on a texture, and in memory.
NoxImage textureImage(const std::vector<uint8_t> &bgra, unsigned width, unsigned height) {
    return test_support::makeImage(bgra, GL_BGRA, width, height);
}

// The copy assumes rows packed without padding, and bgra must hold exactly width * height * 4
// bytes. A failed allocation comes back as a null image, with nothing copied.
NoxImage memoryImage(const std::vector<uint8_t> &bgra, unsigned width, unsigned height) {
    unsigned char *pixels = nullptr;
    NoxImage image = nox::image::makePooledMemoryImage(width, height, false, &pixels);
    if (image) memcpy(pixels, bgra.data(), bgra.size());
    return image;
}

// Returns a copy, so the bytes stay valid after the image is released. A null image and an image
// without a readable buffer both give an empty vector, which the callers detect by size.
std::vector<uint8_t> bgraOf(NoxImage image) {
    if (!image) return {};
    const unsigned char *bytes = NoxImage_getBuffer(image, GL_BGRA);
    return bytes ? std::vector<uint8_t>(bytes, bytes + image->pixelsWide * image->pixelsHigh * 4)
                 : std::vector<uint8_t>{};
}

struct Difference {
    int largest = 0;
    size_t channelsOverOne = 0;
    size_t firstAt = 0;
};

// Stops at the end of the shorter vector, so a caller has to check the sizes itself: an empty
// result would otherwise compare as equal. The subtraction is done in int and cannot wrap; bytes 3
// and 250 differ by 247.
Difference compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    Difference difference;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(a[i] - b[i]);
        // The strict comparison keeps the earliest byte among equal largest differences. If
        // nothing differs, firstAt stays 0.
        if (d > difference.largest) {
            difference.largest = d;
            difference.firstAt = i;
        }
        if (d > 1) ++difference.channelsOverOne;
    }
    return difference;
}

struct Size {
    unsigned width, height;
};

// Only the last size, with 2,073,600 pixels, exceeds the tests' limit of 100000 for running all
// cases; 4095 x 3 has just 12,285 pixels but long, odd rows.
const Size sizes[] = {{1, 1}, {7, 5}, {33, 17}, {4095, 3}, {1920, 1080}};

class BackendsForced : public ::testing::Test {
protected:
    // runBoth leaves the CPU backend forced. Resetting here rather than at the end of a test body
    // also covers a test that a fatal assertion ended early.
    void TearDown() override { NoxImageBackend_setForTesting(-1); }

    /// The image made by `effect` on each backend from the same pixels.
    template <class Effect>
    void runBoth(const std::vector<uint8_t> &bgra, Size size, Effect effect, std::vector<uint8_t> &gl,
                 std::vector<uint8_t> &cpu) {
        // The backend is chosen before the input is made, and the inner scope ends the life of
        // both images before the other backend is forced.
        NoxImageBackend_setForTesting(NoxImageBackend_Gl);
        {
            Held<NoxImage> input(textureImage(bgra, size.width, size.height));
            Held<NoxImage> output(effect(input.get()));
            gl = bgraOf(output.get());
        }
        NoxImageBackend_setForTesting(NoxImageBackend_Cpu);
        {
            Held<NoxImage> input(memoryImage(bgra, size.width, size.height));
            Held<NoxImage> output(effect(input.get()));
            // A fatal assertion in a helper leaves only the helper. The cpu vector then stays
            // empty, and the caller's own size check stops the test. A null output passes here and
            // also ends as an empty vector.
            ASSERT_TRUE(!output.get() || NoxImage_getMemory(output.get(), nullptr))
                << "the CPU backend drew on GL";
            cpu = bgraOf(output.get());
        }
    }
};

// ---- Map Image Colors

NoxList_NoxColor colorList(unsigned count) {
    // The steps differ per channel and fmod wraps them below 1, so neighbouring colours are far
    // apart. Colour 2, for example, is about (.95, .82, .18) with alpha .5, as every third colour
    // is half transparent. The caller owns the list.
    NoxList_NoxColor list = NoxListCreate_NoxColor();
    for (unsigned k = 0; k < count; ++k)
        NoxListAppendValue_NoxColor(list,
                                    NoxColor{std::fmod(.21f + .37f * k, 1.f), std::fmod(.6f + .11f * k, 1.f),
                                             std::fmod(.12f + .53f * k, 1.f), k % 3 == 2 ? .5f : 1.f});
    return list;
}

TEST_F(BackendsForced, MapColorsAgreesWithTheShaderWithinOneLevel) {
    const unsigned counts[] = {1, 3, 8, 9};
    // The two ends, a true mix and the values that are not finite. NaN is still compared between
    // the backends, because the isinf test below does not catch it.
    const float amounts[] = {0, 1, .37f, nan, inf, -inf};
    unsigned seed = 1;
    for (Size size : sizes) {
        const std::vector<uint8_t> bgra = randomPixels(size.width, size.height, seed++);
        for (unsigned count : counts)
            for (float amount : amounts) {
                // The smaller sizes run all 24 combinations of count and amount; 1920 x 1080 runs
                // one.
                if (size.width * size.height > 100000 && !(count == 3 && amount == 1))
                    continue;  // one large case
                Held<NoxList_NoxColor> colors(colorList(count));
                std::vector<uint8_t> gl, cpu;
                runBoth(
                    bgra, size, [&](NoxImage in) { return NoxImage_mapColors(in, colors.get(), amount); }, gl,
                    cpu);
                SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << ", " << count
                                                  << " colours, amount " << amount);
                // Together these two checks ensure that neither result is empty, so the comparison
                // covers all bytes and the indexing in the failure message is valid.
                ASSERT_EQ(gl.size(), cpu.size());
                ASSERT_FALSE(cpu.empty());
                // An infinite opacity makes infinities and NaNs of mix(): where llvmpipe's lerp and rounding
                // take them differs from these kernels (both give defined bytes); not compared.
                if (std::isinf(amount)) continue;
                const Difference difference = compare(gl, cpu);
                EXPECT_LE(difference.largest, 1)
                    << "at byte " << difference.firstAt << ": GL " << int(gl[difference.firstAt]) << ", CPU "
                    << int(cpu[difference.firstAt]);
            }
    }
}

// ---- Frost Image

struct FrostCase {
    // More than a label: AgreesWithTheShaderWithinTwoOrThreeLevels picks the cases for the largest
    // size by this text, so renaming one of those two cases here alone would drop it there.
    const char *name;
    NoxColor color{.88f, .93f, 1, .39f};
    float brightness = 3;
    NoxPoint2d center{0, 0};
    float time = .37f;
    float amount = 2;
    float scale = .16f;
    float aberration = .1f;
    NoxInteger levels = 1;
    float roughness = .5f;
    float spacing = 2;
    NoxInteger iterations = 1;
    /// False where infinities reach the arithmetic: llvmpipe's conversions of infinite sample positions and
    /// colours differ from the kernels' (both give defined bytes of the right size); compared for size only.
    bool compared = true;
    /// The largest difference allowed, in levels.
    int tolerance = 2;
};

std::vector<FrostCase> frostCases() {
    std::vector<FrostCase> cases;
    // Each case starts from fresh defaults, so changes do not add up from one case to the next.
    // The change is applied at once, which is why the lambdas in the loop below may capture its
    // variables by reference.
    auto with = [&](const char *name, auto change) {
        FrostCase c;
        c.name = name;
        change(c);
        cases.push_back(c);
    };
    with("the composition's values", [](FrostCase &) {});
    with("no aberration", [](FrostCase &c) { c.aberration = 0; });
    with("aberration 2", [](FrostCase &c) { c.aberration = 2; });
    with("no displacement", [](FrostCase &c) { c.amount = -1; });
    with("transparent tint", [](FrostCase &c) { c.color.a = 0; });
    with("two fields, three levels", [](FrostCase &c) { c.iterations = 2, c.levels = 3; });
    // At the camera's size the CPU reads three fields from its noise field while GL, whose noise image
    // holds two, works them out at every pixel: the field's filtering moves a sample by a fraction of a
    // pixel.
    with("three fields", [](FrostCase &c) { c.iterations = 3, c.tolerance = 3; });
    with("fine noise", [](FrostCase &c) { c.scale = .01f; });
    const float odd[] = {nan, inf, -inf};
    for (float value : odd) {
        // Infinite values turn off the byte comparison for tint, brightness, amount and roughness.
        // The other five inputs stay compared even when infinite, and NaN stays compared for all
        // nine.
        const bool infinite = std::isinf(value);
        with("odd tint", [&](FrostCase &c) { c.color.r = value, c.color.a = value, c.compared = !infinite; });
        with("odd brightness", [&](FrostCase &c) { c.brightness = value, c.compared = !infinite; });
        with("odd centre", [&](FrostCase &c) { c.center.x = value; });
        with("odd time", [&](FrostCase &c) { c.time = value; });
        with("odd amount", [&](FrostCase &c) { c.amount = value, c.compared = !infinite; });
        with("odd scale", [&](FrostCase &c) { c.scale = value; });
        with("odd aberration", [&](FrostCase &c) { c.aberration = value; });
        with("odd roughness",
             [&](FrostCase &c) { c.roughness = value, c.levels = 2, c.compared = !infinite; });
        with("odd spacing", [&](FrostCase &c) { c.spacing = value, c.levels = 2; });
    }
    return cases;
}

class FrostBackends : public BackendsForced {
protected:
    // The fixture holds its own reference to the instance from here until TearDown, and this one
    // instance serves all cases on both backends.
    void SetUp() override {
        instance_ = nox_image_frost__nodeInstanceInit();
        NoxRetain(instance_);
    }
    // Fini needs a live instance, so it runs before the release. The base TearDown must be called
    // by hand because this override replaces it; without the call the forced backend would carry
    // over into the next test.
    void TearDown() override {
        nox_image_frost__nodeInstanceFini(&instance_);
        NoxRelease(instance_);
        BackendsForced::TearDown();
    }
    // The result starts as null, so an event that sets no output is seen as an empty image.
    // runBoth puts the returned image in a Held.
    NoxImage frost(NoxImage in, const FrostCase &c) {
        NoxImage out = nullptr;
        nox_image_frost__nodeInstanceEvent(&instance_, in, c.color, c.brightness, c.center, c.time, c.amount,
                                           c.scale, c.aberration, c.levels, c.roughness, c.spacing,
                                           c.iterations, &out);
        return out;
    }
    nox_image_frost_Instance *instance_ = nullptr;
};

TEST_F(FrostBackends, AgreesWithTheShaderWithinTwoOrThreeLevels) {
    unsigned seed = 100;
    for (Size size : sizes) {
        // Smooth content, as a camera gives: random pixels would turn every rounding of a sample position
        // into a full-range difference.
        std::vector<uint8_t> bgra(size_t{size.width} * size.height * 4);
        std::mt19937 random(seed++);
        // A phase from 0 to 9.9 radians gives each size a different picture.
        const double phase = random() % 100 / 10.;
        for (unsigned y = 0; y < size.height; ++y)
            for (unsigned x = 0; x < size.width; ++x) {
                uint8_t *p = &bgra[(size_t{y} * size.width + x) * 4];
                // Alpha runs from .2 to 1 and so never reaches 0, which keeps the division by
                // alpha well defined.
                const double a = .6 + .4 * std::sin(x * .013 + phase);
                p[3] = static_cast<uint8_t>(255 * a);
                // Multiplying by a keeps the colour premultiplied. Red changes by less than 8
                // levels from one column to the next, so a sample position off by a hundredth of a
                // pixel moves it by less than a tenth of a level.
                p[2] = static_cast<uint8_t>(255 * a * (.5 + .5 * std::sin(x * .05 + y * .031)));
                p[1] = static_cast<uint8_t>(255 * a * (.5 + .5 * std::cos(y * .043 - x * .02)));
                p[0] = static_cast<uint8_t>(255 * a * (.5 + .5 * std::sin((x + y) * .027 + phase)));
            }
        for (const FrostCase &c : frostCases()) {
            // At the camera's size: the composition's values, where both backends read a noise field, and
            // three fields, which only the CPU's field holds (GL works them out at every pixel).
            if (size.width * size.height > 100000 && std::string(c.name) != "the composition's values" &&
                std::string(c.name) != "three fields")
                continue;
            std::vector<uint8_t> gl, cpu;
            runBoth(
                bgra, size, [&](NoxImage in) { return frost(in, c); }, gl, cpu);
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << ", " << c.name);
            // For cases that are not compared this is the whole check: both backends return the
            // same number of bytes.
            ASSERT_EQ(gl.size(), cpu.size());
            if (!c.compared) continue;
            const Difference difference = compare(gl, cpu);
            EXPECT_LE(difference.largest, c.tolerance)
                << "at byte " << difference.firstAt << ": GL " << int(gl[difference.firstAt]) << ", CPU "
                << int(cpu[difference.firstAt]);
        }
    }
}

// ---- Every SIMD target against the double-precision reference

/// The colour map in double precision, as the shader states it.
std::vector<uint8_t> referenceMapColors(const std::vector<uint8_t> &bgra, const std::vector<uint8_t> &strip,
                                        double amount) {
    // The strip holds BGRA pixels like the image, and needs at least one, since count - 1 is
    // unsigned and would wrap at zero.
    const size_t count = strip.size() / 4;
    std::vector<uint8_t> out(bgra.size());
    auto byte = [](double v) {
        // NaN is replaced first because clamp would let it through and lround has no defined
        // result for it.
        if (!(v == v)) v = 0;
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0., 1.) * 255));
    };
    for (size_t i = 0; i < bgra.size(); i += 4) {
        double o[4];
        for (int c = 0; c < 4; ++c) o[c] = bgra[i + c] / 255.;
        // Index 2 is red in BGRA order. Dividing by alpha undoes the premultiplication; a
        // transparent pixel takes luminance 0, and its output is 0 anyway because of the final
        // factor.
        const double lum = o[3] > 0 ? (.299 * o[2] + .587 * o[1] + .114 * o[0]) / o[3] : 0;
        double position = std::clamp(lum, 0., 1.) * static_cast<double>(count - 1);
        // With four colours, luminance .5 gives position 1.5: first 1, second 2, weight .5.
        // Luminance 1 gives position 3, where first is held at 2 and the weight of 1 selects the
        // last colour exactly. A single colour uses index 0 twice.
        const size_t first = std::min(static_cast<size_t>(position), count >= 2 ? count - 2 : 0);
        const size_t second = std::min(first + 1, count - 1);
        const double weight = std::min(position - static_cast<double>(first), 1.);
        for (int c = 0; c < 4; ++c) {
            const double g =
                strip[4 * first + c] / 255. * (1 - weight) + strip[4 * second + c] / 255. * weight;
            // The mix is multiplied by the input's alpha in all four channels, alpha included. At
            // amount 0 an alpha byte of 128 therefore becomes 64.
            out[i + c] = byte((o[c] * (1 - amount) + g * amount) * o[3]);
        }
    }
    return out;
}

/// The frost in double precision with exact bilinear weights, the displacement worked out at every pixel.
std::vector<uint8_t> referenceFrost(const std::vector<uint8_t> &bgra, unsigned width, unsigned height,
                                    const NoxFrostedGlassValues &values) {
    std::vector<uint8_t> out(bgra.size());
    auto texel = [&](long x, long y, int c) {
        // Positions outside the image repeat the edge pixel. The coordinates are signed so that -1
        // reaches the clamp as a negative number.
        x = std::clamp<long>(x, 0, width - 1);
        y = std::clamp<long>(y, 0, height - 1);
        return bgra[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4 + c] / 255.;
    };
    auto sample = [&](double px, double py, int c) {
        // Whole positions are pixel centres here, so an offset of zero returns the pixel itself.
        // Position 2.25 takes three quarters of column 2 and one quarter of column 3.
        const double fx = std::floor(px), fy = std::floor(py);
        const double wx = px - fx, wy = py - fy;
        const long x = static_cast<long>(fx), y = static_cast<long>(fy);
        return (texel(x, y, c) * (1 - wx) + texel(x + 1, y, c) * wx) * (1 - wy) +
               (texel(x, y + 1, c) * (1 - wx) + texel(x + 1, y + 1, c) * wx) * wy;
    };
    const double spread = values.chromaticAberration / 3.;
    // The factors scale one displacement for red, green and blue in that order. An aberration of
    // .6 gives .8, 1 and 1.2; zero makes the three samples coincide.
    const double factors[3] = {1 - spread, 1, 1 + spread};
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int field = 0; field < values.iterations; ++field) {
                float dx, dy;
                // The offset comes from the kernels' own function in single precision, as a
                // fraction of the image size, and is scaled to pixels below. Double precision
                // begins at the sample position.
                nox::kernels::frostOffset(values, values.aspectRatio, (x + .5f) / width, (y + .5f) / height,
                                          static_cast<float>(field), &dx, &dy);
                for (int s = 0; s < 3; ++s) {
                    const double px = x + dx * factors[s] * width, py = y + dy * factors[s] * height;
                    if (!std::isfinite(px) || !std::isfinite(py)) continue;  // compared where defined only
                    // Sample s supplies one colour channel, 2 - s in BGRA order, while alpha is
                    // the mean over all three samples.
                    sum[2 - s] += sample(px, py, 2 - s);
                    sum[3] += sample(px, py, 3) / 3;
                }
            }
            // Needs at least one iteration, as the sums are averaged over the fields.
            const double a = sum[3] / values.iterations;
            uint8_t *p = &out[(size_t{y} * width + x) * 4];
            const double tintedAlpha = a * values.color[3];
            for (int c = 0; c < 3; ++c) {
                double colour = sum[c] / values.iterations;
                if (a > 0) colour /= a;
                // The tint is stored red first, hence 2 - c. Clamping comes before the
                // multiplication by the tinted alpha, so a strong tint cannot lift a colour above
                // its alpha: .4 at alpha .8 is .5, a tint of 3 makes 1.5, and the clamp returns it
                // to 1.
                colour *= values.color[2 - c];
                if (!(colour == colour)) colour = 0;
                const double v = std::clamp(colour, 0., 1.) * tintedAlpha;
                p[c] = static_cast<uint8_t>(std::lround(std::clamp(v == v ? v : 0, 0., 1.) * 255));
            }
            const double alpha = tintedAlpha == tintedAlpha ? tintedAlpha : 0;
            p[3] = static_cast<uint8_t>(std::lround(std::clamp(alpha, 0., 1.) * 255));
        }
    return out;
}

TEST(ImageKernelTargets, EveryCompiledTargetMatchesTheReference) {
    const unsigned width = 37, height = 11;  // odd, and not a whole number of vectors
    const std::vector<uint8_t> bgra = randomPixels(width, height, 7);
    // The frost gets smooth pixels because displaced samples of random ones would magnify tiny
    // position errors. Alpha stays between 128 and 255, and the colours stay at or below it.
    std::vector<uint8_t> smooth(bgra.size());
    for (size_t i = 0; i < smooth.size(); i += 4) {
        const size_t pixel = i / 4;
        smooth[i + 3] = static_cast<uint8_t>(128 + pixel % 128);
        for (int c = 0; c < 3; ++c)
            smooth[i + c] =
                static_cast<uint8_t>(smooth[i + 3] * (.5 + .5 * std::sin(pixel * (.1 + .05 * c))));
    }
    // Four premultiplied BGRA colours, the last one half transparent, so that alpha is blended as
    // well.
    const std::vector<uint8_t> strip = {30,  69,  54,  255, 153, 153, 153, 255,
                                        255, 163, 107, 255, 10,  20,  30,  128};
    const NoxFrostedGlassValues values =
        NoxShader_getFrostedGlassValues(2, 2, NoxColor{.88f, .93f, 1, .39f}, 3, NoxPoint2d{.1f, -.2f}, .37, 3,
                                        .16, .6, .5, 2, static_cast<double>(width) / height);
    const std::vector<uint8_t> expectedMap = referenceMapColors(bgra, strip, .7);
    const std::vector<uint8_t> expectedFrost = referenceFrost(smooth, width, height, values);

    // Lists the targets that are both compiled in and supported by the processor running the test,
    // so coverage depends on the machine.
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (int64_t target : targets) {
        // Makes Highway's dispatch see this target alone, so the calls below run its code rather
        // than the best available.
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        // New zeroed buffers for each target, so bytes written by an earlier target cannot satisfy
        // the checks.
        std::vector<uint8_t> mapped(bgra.size()), frosted(bgra.size());
        nox::kernels::mapColors({bgra.data(), width * 4, width, height},
                                {mapped.data(), width * 4, width, height}, strip.data(), 4, .7f);
        ASSERT_TRUE(nox::kernels::frost({smooth.data(), width * 4, width, height},
                                        {frosted.data(), width * 4, width, height}, values, 0, 0));
        EXPECT_LE(compare(expectedMap, mapped).largest, 1);
        EXPECT_LE(compare(expectedFrost, frosted).largest, 2);
    }
    // Zero removes the override and returns Highway to its normal detection.
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
