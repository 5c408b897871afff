// Pictures for tests: PNG files keep the rows in their order, and a comparison outside the tolerance
// fails with where and by how much, leaving the actual, expected and difference pictures behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/Pixels.h"

namespace {

// The three columns and three rows checked here differ in red, green and alpha, and the picture
// isn't square, so mixed-up rows, columns or channels would show up in a comparison.
test_support::Pixels gradient() {
    return test_support::Pixels::generate(5, 3, [](unsigned x, unsigned y) {
        return std::array<uint8_t, 4>{uint8_t(x * 50), uint8_t(y * 100), uint8_t(7), uint8_t(255 - x)};
    });
}

TEST(Pixels, PngKeepsEveryPixelAndTheRowOrder) {
    const test_support::Pixels written = gradient();
    const std::string path = test_support::artifactFolder() + "pixels-test-round-trip.png";
    ASSERT_TRUE(test_support::writePng(path, written));
    const std::optional<test_support::Pixels> read = test_support::readPng(path);
    unlink(path.c_str());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 5u);
    EXPECT_EQ(read->height, 3u);
    EXPECT_EQ(read->rgba, written.rgba);
    // By the formula, x = 4 gives red 4 * 50 = 200 and alpha 255 - 4 = 251, and y = 2 gives green
    // 200.
    EXPECT_EQ(read->at(4, 2), (std::array<uint8_t, 4>{200, 200, 7, 251}));
    // The file was unlinked above, so this covers reading a path that doesn't exist.
    EXPECT_FALSE(test_support::readPng(path));
}

TEST(Pixels, ComparisonWithinAToleranceNamesTheLargestDifferenceAndWritesPictures) {
    const test_support::Pixels expected = gradient();
    test_support::Pixels actual = expected;
    // Byte (1 * 5 + 3) * 4 + 2 = 34 goes from 7 to 10, the only difference between the pictures.
    actual.rgba[(1 * 5 + 3) * 4 + 2] += 3;  // pixel (3, 1), blue
    // The tolerance is inclusive: a difference of exactly 3 passes at 3 and fails at 2 below.
    EXPECT_TRUE(test_support::imagesNear(actual, expected, 3, "pixels-test-near"));

    const std::string base = test_support::artifactFolder() + "pixels-test-far";
    const ::testing::AssertionResult far = test_support::imagesNear(actual, expected, 2, "pixels-test-far");
    ASSERT_FALSE(far);
    const std::string message = far.message();
    EXPECT_NE(message.find("1 of 15 pixels differ by more than 2"), std::string::npos) << message;
    EXPECT_NE(message.find("the largest difference is 3 in B at (3, 1)"), std::string::npos) << message;
    for (const char *suffix : {"-actual.png", "-expected.png", "-difference.png"}) {
        EXPECT_NE(message.find(base + suffix), std::string::npos) << message;
        EXPECT_TRUE(test_support::readPng(base + suffix)) << suffix;
        unlink((base + suffix).c_str());
    }
    // A tolerance of 255 admits any channel difference, so only the size can make this comparison
    // fail.
    const test_support::Pixels smaller = test_support::Pixels::solid(4, 3, {0, 0, 0, 255});
    const ::testing::AssertionResult sized =
        test_support::imagesNear(smaller, expected, 255, "pixels-test-size");
    EXPECT_FALSE(sized);
    EXPECT_NE(std::string(sized.message()).find("4×3, expected 5×3"), std::string::npos) << sized.message();
    for (const char *suffix : {"-actual.png", "-expected.png"})
        unlink((test_support::artifactFolder() + "pixels-test-size" + suffix).c_str());
}

}  // namespace
