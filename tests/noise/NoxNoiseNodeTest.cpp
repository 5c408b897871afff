// The Make Gradient Noise node: noise from the chosen kind, mapped from −1..1 into scaledStart..scaledEnd.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/NoxGradientNoiseCommon.h"
#include "node/nox.noise/nox.noise.gradient.NoxReal.NoxReal.h"
#include "tests/support/NodeHarness.h"
#include "type/NoxGradientNoise.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

/// The node called as the composition calls it (under a composition state, through its output slot).
class MakeGradientNoiseNode : public testing::Test {
protected:
    /// The node's value for the given inputs; the output slot holds `previous` before the call.
    double run(double position, NoxGradientNoise kind, double start, double end, double previous = 123.0) {
        *value_.slot() = previous;
        harness_.nodeEvent(nox_noise_gradient_NoxReal_NoxReal__nodeEvent, position, kind, start, end, value_);
        return value_.get();
    }

    test_support::NodeHarness harness_;
    test_support::Output<NoxReal> value_;
};

TEST_F(MakeGradientNoiseNode, MapsTheNoiseIntoTheRange) {
    // Noise values worked out by hand (see NoxGradientNoiseTest): perlin(0.5) = −0.375, perlin(1.5) = 0.25,
    // simplex(0.5) = 0.395f × 1.107421875.
    const double simplexHalf = static_cast<double>(0.395f) * 1.107421875;
    struct Case {
        double position;
        NoxGradientNoise kind;
        double start, end, expected;
    } cases[] = {
        // A lattice point gives Perlin noise 0: the middle of the composition's range 0..0.5.
        {0, NoxGradientNoise_Perlin, 0, 0.5, 0.25},
        {7, NoxGradientNoise_Perlin, -3, 5, 1},
        // (−0.375 + 1) × 0.5 / 2 + 0 = 0.15625.
        {0.5, NoxGradientNoise_Perlin, 0, 0.5, 0.15625},
        // (0.25 + 1) × 4 / 2 + 2 = 4.5.
        {1.5, NoxGradientNoise_Perlin, 2, 6, 4.5},
        // An inverted range flips the output: (−0.375 + 1) × (0 − 1) / 2 + 1 = 0.6875.
        {0.5, NoxGradientNoise_Perlin, 1, 0, 0.6875},
        // An empty range gives its one value wherever the noise is.
        {0.5, NoxGradientNoise_Perlin, 0.75, 0.75, 0.75},
        {2.25, NoxGradientNoise_Simplex, -2, -2, -2},
        // Simplex noise through the same mapping.
        {0.5, NoxGradientNoise_Simplex, 0, 0.5, (simplexHalf + 1) * 0.25},
        {0.5, NoxGradientNoise_Simplex, 1, 0, 1 - (simplexHalf + 1) / 2},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(run(c.position, c.kind, c.start, c.end), c.expected)
            << "position " << c.position << " kind " << c.kind << " range " << c.start << ".." << c.end;
    }
}

TEST_F(MakeGradientNoiseNode, NoiseMinusOneAndOneLandOnTheRangeEnds) {
    // The mapping is linear with −1 → start and 1 → end; checked against the noise over a sweep.
    for (NoxGradientNoise kind : {NoxGradientNoise_Perlin, NoxGradientNoise_Simplex}) {
        for (int i = 0; i < 400; ++i) {
            const double position = -10 + i * 0.0537;
            const double noise = kind == NoxGradientNoise_Perlin
                                     ? NoxGradientNoise_perlin_NoxReal_NoxReal(position)
                                     : NoxGradientNoise_simplex_NoxReal_NoxReal(position);
            const double forward = run(position, kind, 10, 20);
            const double reversed = run(position, kind, 20, 10);
            ASSERT_NEAR(forward, 15 + 5 * noise, 1e-12) << position;
            ASSERT_NEAR(reversed, 15 - 5 * noise, 1e-12) << position;
            ASSERT_GE(forward, 10.0);
            ASSERT_LE(forward, 20.0);
        }
    }
}

TEST_F(MakeGradientNoiseNode, UnknownNoiseKindGivesTheMiddleOfTheRange) {
    // Whatever the output held before does not leak into the value.
    for (NoxGradientNoise kind : {2, -1, 1000}) {
        EXPECT_DOUBLE_EQ(run(0.5, kind, 0, 0.5, 99), 0.25) << kind;
        EXPECT_DOUBLE_EQ(run(0.5, kind, 4, -2, nan), 1) << kind;
    }
}

TEST_F(MakeGradientNoiseNode, NonFiniteInputsGiveAValueWithoutFault) {
    EXPECT_TRUE(std::isnan(run(nan, NoxGradientNoise_Perlin, 0, 0.5)));
    EXPECT_TRUE(std::isnan(run(inf, NoxGradientNoise_Simplex, 0, 0.5)));
    EXPECT_TRUE(std::isnan(run(0.5, NoxGradientNoise_Perlin, nan, 0.5)));
    EXPECT_TRUE(std::isinf(run(0.5, NoxGradientNoise_Simplex, 0, inf)));
    // A huge position is a lattice point (every double beyond 2⁵³ is an integer): the middle of the range.
    EXPECT_DOUBLE_EQ(run(1e300, NoxGradientNoise_Perlin, 0, 0.5), 0.25);
    EXPECT_DOUBLE_EQ(run(-1e300, NoxGradientNoise_Perlin, 0, 0.5), 0.25);
    // A null output slot is ignored.
    harness_.nodeEvent(nox_noise_gradient_NoxReal_NoxReal__nodeEvent, 0.5, NoxGradientNoise_Perlin, 0.0, 1.0,
                       static_cast<NoxReal *>(nullptr));
}

std::vector<std::string> strings(json_object *array) {
    std::vector<std::string> result;
    for (size_t i = 0; i < json_object_array_length(array); ++i)
        result.push_back(json_object_get_string(json_object_array_get_idx(array, i)));
    return result;
}

TEST(MakeGradientNoiseNodeClass, ModuleDetails) {
    json_object *details = json_tokener_parse(nox_noise_gradient_NoxReal_NoxReal__moduleDetails);
    ASSERT_NE(details, nullptr);
    auto member = [](json_object *object, const char *key) {
        json_object *value = nullptr;
        EXPECT_TRUE(json_object_object_get_ex(object, key, &value)) << key;
        return value;
    };
    EXPECT_STREQ(json_object_get_string(member(details, "title")), "Make Gradient Noise");
    EXPECT_STREQ(json_object_get_string(member(details, "version")), "2.0.0");
    EXPECT_EQ(strings(member(details, "keywords")),
              (std::vector<std::string>{"perlin", "simplex", "random", "pseudo", "natural"}));
    EXPECT_EQ(strings(member(details, "dependencies")), std::vector<std::string>{"NoxGradientNoiseCommon"});

    json_object *genericTypes = member(details, "genericTypes");
    ASSERT_EQ(json_object_object_length(genericTypes), 2);
    json_object_object_foreach(genericTypes, name, genericType) {
        EXPECT_EQ(strings(member(genericType, "compatibleTypes")),
                  (std::vector<std::string>{"NoxReal", "NoxPoint2d", "NoxPoint3d", "NoxPoint4d"}))
            << name;
    }
    EXPECT_EQ(json_object_array_length(member(member(details, "node"), "exampleCompositions")), 1u);
    json_object_put(details);
}

}  // namespace
