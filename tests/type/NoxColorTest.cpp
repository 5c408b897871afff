/*
 * Pins the behaviour of NoxColor: reading from JSON, text and HTML forms, HSL conversion, alpha
 * arithmetic, comparison and its defaults inside lists. Most tests walk a table of cases and
 * compare through sameColor, for exact results, or nearColor, where float rounding is expected.
 * Several tests feed one function's output to its counterpart, as with the string form and the HSL
 * conversions, so a change to one side usually needs the other side checked too. NaN, infinities,
 * null pointers and out-of-range components appear throughout because their results are part of
 * the expected behaviour.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/Values.h"
#include "type/NoxColor.h"
#include "type/list/NoxList_NoxColor.h"

using test_support::Held;
using test_support::take;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Within this namespace the name hides any global nan function, which is why the double NaNs below
// are written std::nan("").
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Stricter than == on zeros and looser on NaN: 0 and -0 differ, while two NaNs match whatever
// their bits. The string round trip relies on both, since its colours contain -0 and NaN.
bool sameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

::testing::AssertionResult sameColor(NoxColor got, NoxColor expected) {
    // Alpha is held to the same exact rule as the three colour components.
    if (sameFloat(got.r, expected.r) && sameFloat(got.g, expected.g) && sameFloat(got.b, expected.b) &&
        sameFloat(got.a, expected.a))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), expected (" << expected.r
           << ", " << expected.g << ", " << expected.b << ", " << expected.a << ")";
}

::testing::AssertionResult nearColor(NoxColor got, NoxColor expected, float tolerance = 1e-6f) {
    // Uses the library's own tolerance comparison, so a colour with a NaN component does not match
    // even itself here. Cases that expect NaN have to go through sameColor.
    if (NoxColor_areEqualWithinTolerance(got, expected, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), expected (" << expected.r
           << ", " << expected.g << ", " << expected.b << ", " << expected.a << ")";
}

// Hands the creating and appending functions for this element type to the shared list helper. The
// caller is left with the list and wraps it in a Held.
NoxList_NoxColor makeColors(std::initializer_list<NoxColor> colors) {
    return test_support::makeList(NoxListCreate_NoxColor, NoxListAppendValue_NoxColor, colors);
}

TEST(NoxColor, ReadsJsonForms) {
    struct Case {
        const char *text;
        NoxColor expected;
    };
    // Short hexadecimal forms scale one digit by 15, long ones a pair by 255: the 8 in "#F0F8"
    // gives 8/15, the 80 in "#ff000080" gives 128/255. In "1 ,2" the space before the comma ends
    // the reading, so green keeps 0. Arrays and objects convert differently: true counts as 1 in
    // an array but 0 as an object member. A null replaces the starting value with 0, even for
    // alpha, whereas an absent component leaves alpha at 1.
    const Case cases[] = {
        // Hexadecimal strings, by length.
        {"\"#f00\"", {1, 0, 0, 1}},
        {"\"#F0F8\"", {1, 0, 1, 8 / 15.0f}},
        {"\"#ff000080\"", {1, 0, 0, 128 / 255.0f}},
        {"\"#00Ff00\"", {0, 1, 0, 1}},
        {"\"#123456\"", {0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 1}},
        {"\"#12345\"", {0, 0, 0, 1}},  // six characters: no hexadecimal form
        {"\"#\"", {0, 0, 0, 1}},
        {"\"#1234567890\"", {0, 0, 0, 1}},
        {"\"#zz0\"", {0, 0, 0, 1}},  // a character that is not a digit counts as 0
        {"\"#fzf\"", {1, 0, 1, 1}},
        {"\"#f00\\u0000ffff\"", {1, 0, 0, 1}},  // the text ends at an embedded NUL
        // Other strings: "r, g, b, a", missing components keep 0 and alpha 1.
        {"\"0.5, 0.25\"", {0.5f, 0.25f, 0, 1}},
        {"\"0.1,0.2,0.3,0.4,0.5\"", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"\"1 ,2\"", {1, 0, 0, 1}},
        {"\"red\"", {0, 0, 0, 1}},
        {"\"\"", {0, 0, 0, 1}},
        // Arrays: elements in order with the JSON library's numeric conversion.
        {"[1, 0.5]", {1, 0.5f, 0, 1}},
        {"[]", {0, 0, 0, 1}},
        {"[0.1, 0.2, 0.3, 0.4, 0.5]", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"[\"0.5\", true, [1], null]", {0.5f, 1, 0, 0}},
        {"[1e400]", {inf, 0, 0, 1}},
        // Objects: members r, g, b, a read as reals replace the starting values.
        {"{\"g\": 1}", {0, 1, 0, 1}},
        {"{\"r\": 0.2, \"g\": 0.4, \"b\": 0.6, \"a\": 0.8}", {0.2f, 0.4f, 0.6f, 0.8f}},
        {"{\"r\": \"0.5\", \"a\": \"nan\"}", {0.5f, 0, 0, nan}},
        {"{\"R\": 1, \"a\": null}", {0, 0, 0, 0}},  // keys are lower-case only; null reads as 0
        {"{\"r\": true, \"b\": {}}", {0, 0, 0, 1}},
        {"{\"r\":0.88000303506851196,\"g\":0.93000686168670654,\"b\":1,\"a\":0.39000535011291504}",
         {0.88000303506851196f, 0.93000686168670654f, 1, 0.39000535011291504f}},
        // Everything else stays opaque black.
        {"null", {0, 0, 0, 1}},
        {"0.5", {0, 0, 0, 1}},
        {"false", {0, 0, 0, 1}},
        {"#f00", {0, 0, 0, 1}},  // not JSON
        {"", {0, 0, 0, 1}},
    };
    for (const Case &c : cases) EXPECT_TRUE(sameColor(NoxColor_makeFromString(c.text), c.expected)) << c.text;
    // A null pointer, as text or as a JSON object, falls back to the same opaque black as
    // unreadable text.
    EXPECT_TRUE(sameColor(NoxColor_makeFromString(nullptr), {0, 0, 0, 1}));
    EXPECT_TRUE(sameColor(NoxColor_makeFromJson(nullptr), {0, 0, 0, 1}));
}

TEST(NoxColor, StringForm) {
    struct Case {
        NoxColor color;
        const char *expected;
    };
    // The JSON library writes whole doubles with ".0".
    const Case cases[] = {
        {{0.88000303506851196f, 0.93000686168670654f, 1, 0.39000535011291504f},
         R"({"r":0.88000303506851196,"g":0.93000686168670654,"b":1.0,"a":0.39000535011291504})"},
        {{0, -0.0f, 0.1f, 1}, R"({"r":0.0,"g":-0.0,"b":0.10000000149011612,"a":1.0})"},
        {{nan, inf, -inf, 2}, R"({"r":"nan","g":"inf","b":"-inf","a":2.0})"},
    };
    // Components are widened to double and written with enough digits to recover the float: 0.1f
    // appears as 0.10000000149011612. JSON has no literals for NaN and infinity, so they are
    // written as strings, and the reader must accept those strings as object members. Reading the
    // text back has to restore each component exactly, including the sign of -0.
    for (const Case &c : cases) {
        std::string text = take(NoxColor_getString(c.color));
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(sameColor(NoxColor_makeFromString(text.c_str()), c.color)) << text;
    }
}

TEST(NoxColor, SummariesAreExact) {
    struct Case {
        NoxColor color;
        const char *summary, *shortSummary;
    };
    // The comparison covers the whole markup, so any change in spacing or styling fails here. The
    // normalized row prints components unclamped with three decimals, such as 1.200 and -0.100,
    // and the short form uses two. Truncation also shows in the first colour: 0.25 × 255 = 63.75
    // becomes 63, or 3f, and 0.75 × 255 = 191.25 becomes 191. Alpha has its own column but is left
    // out of the hexadecimal text.
    const Case cases[] = {
        {{1, 0.5f, 0.25f, 0.75f},
         "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } "
         "</style> "
         "<table cellspacing=6> <tr> <td class='left'><span style='background-color:#ff7f3f;'>"
         "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> <th>Blue</th> "
         "<th>Alpha</th> "
         "</tr> <tr> <th>Normalized:</th> <td>1.000</td> <td>0.500</td> <td>0.250</td> <td>0.750</td> </tr> "
         "<tr> <th>8-bit:</th> <td>255</td> <td>127</td> <td>63</td> <td>191</td> </tr> <tr> <th>Hex:</th> "
         "<td class='left' colspan=4>&nbsp;#ff7f3f</td> </tr> </table>",
         "<span style='background-color:#ff7f3f;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.00, 0.50, 0.25, "
         "0.75"},
        // Out-of-range components clamp in the 8-bit and hexadecimal forms; 0.5 × 255 truncates to 127.
        {{1.2f, 0.5f, -0.1f, 1},
         "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } "
         "</style> "
         "<table cellspacing=6> <tr> <td class='left'><span style='background-color:#ff7f00;'>"
         "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> <th>Blue</th> "
         "<th>Alpha</th> "
         "</tr> <tr> <th>Normalized:</th> <td>1.200</td> <td>0.500</td> <td>-0.100</td> <td>1.000</td> </tr> "
         "<tr> <th>8-bit:</th> <td>255</td> <td>127</td> <td>0</td> <td>255</td> </tr> <tr> <th>Hex:</th> "
         "<td class='left' colspan=4>&nbsp;#ff7f00</td> </tr> </table>",
         "<span style='background-color:#ff7f00;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.20, 0.50, -0.10, "
         "1.00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(take(NoxColor_getSummary(c.color)), c.summary);
        EXPECT_EQ(take(NoxColor_getShortSummary(c.color)), c.shortSummary);
    }
}

TEST(NoxColor, EightBitValuesClampAndTruncate) {
    // Seen through the short summary's swatch: 255 from 1 up, the integer part of 255 × c below, 0 for
    // zero, negative and NaN.
    struct Case {
        float component;
        const char *hex;
    };
    // Rounding to nearest would break several rows: 0.999 × 255 = 254.7 must give fe, not ff, and
    // 0.5 must give 7f, not 80. The row with 128/255 checks that a value that came from a byte
    // returns to that byte despite truncation.
    const Case cases[] = {
        {1, "ff"},    {7, "ff"},     {inf, "ff"},   {0.999f, "fe"},       {0.5f, "7f"},
        {0.1f, "19"}, {1e-9f, "00"}, {0, "00"},     {-0.0f, "00"},        {-1, "00"},
        {nan, "00"},  {-inf, "00"},  {0.75f, "bf"}, {128 / 255.0f, "80"},
    };
    for (const Case &c : cases) {
        std::string summary = take(NoxColor_getShortSummary({c.component, c.component, c.component, 1}));
        // The closing semicolon makes the match cover the whole colour, so a swatch with extra
        // alpha digits would not be found.
        std::string swatch = std::string("#") + c.hex + c.hex + c.hex + ";";
        EXPECT_NE(summary.find(swatch), std::string::npos) << c.component << ": " << summary;
    }
    // NaN is printed as text with a leading space in the normalized row, while its 8-bit cell
    // shows 0.
    std::string summary = take(NoxColor_getSummary({nan, 0, 0, 1}));
    EXPECT_NE(summary.find("<td> nan</td> <td>0.000</td>"), std::string::npos) << summary;
    EXPECT_NE(summary.find("<td>0</td> <td>0</td> <td>0</td> <td>255</td>"), std::string::npos) << summary;
}

TEST(NoxColor, HexWithAndWithoutAlpha) {
    const NoxColor color = {1, 0.5f, 0, 0.75f};
    for (bool includeAlpha : {false, true}) {
        NoxText hex = NoxColor_getHex(color, includeAlpha);
        EXPECT_STREQ(hex, includeAlpha ? "#ff7f00bf" : "#ff7f00");
        // The added reference is given back at once, so the pair leaves the text's ownership as
        // the call returned it.
        NoxRetain(hex);
        NoxRelease(hex);
    }
}

TEST(NoxColor, MakeWithHSLA) {
    struct Case {
        double hue, saturation, lightness, alpha;
        NoxColor expected;
    };
    // With p = 2 × l − q, the row for 0.5 saturation and 0.75 lightness gives q = 0.75 + 0.5 −
    // 0.375 = 0.875 and p = 0.625, the largest and smallest components. Hue 0.1 at full saturation
    // has q = 1 and p = 0, so green is 6 × 0.1 = 0.6. Almost zero saturation takes the grey route,
    // where lightness 1.5 passes through unclamped; with real saturation the same lightness is
    // clamped to 1 and gives white.
    const Case cases[] = {
        {2.0 / 3, 1, 0.5, 1, {0, 0, 1, 1}},
        {0, 1, 0.5, 1, {1, 0, 0, 1}},  // blue off 0 by float rounding of the third only
        {1.0 / 3, 1, 0.5, 0.5, {0, 1, 0, 0.5f}},
        {0.5, 1, 0.5, 1, {0, 1, 1, 1}},
        {1.5, 1, 0.5, 1, {0, 1, 1, 1}},       // the hue wraps
        {-0.25, 1, 0.5, 1, {0.5f, 0, 1, 1}},  // as 0.75
        {-0.9, 1, 0.5, 1, {1, 0.6f, 0, 1}},   // as 0.1: every component stays in range
        {0.1, 1, 0.5, 1, {1, 0.6f, 0, 1}},
        {0, 1, 0.25, 1, {0.5f, 0, 0, 1}},                // q = l × (1 + s) below half lightness
        {0, 0.5, 0.75, 1, {0.875f, 0.625f, 0.625f, 1}},  // q = l + s − l × s above
        {0.3, 0, 0.3, 1, {0.3f, 0.3f, 0.3f, 1}},         // grey
        {0.3, 0.000001, 1.5, 2, {1.5f, 1.5f, 1.5f, 2}},  // grey: lightness and alpha as given
        {0.3, 2, 1.5, 1, {1, 1, 1, 1}},                  // clamped saturation and lightness
        {0.3, 1, -1, 1, {0, 0, 0, 1}},
        {0.7, std::nan(""), 0.4, 1, {0.4f, 0.4f, 0.4f, 1}},  // NaN saturation counts as 0
    };
    for (const Case &c : cases)
        EXPECT_TRUE(nearColor(NoxColor_makeWithHSLA(c.hue, c.saturation, c.lightness, c.alpha), c.expected))
            << c.hue << " " << c.saturation << " " << c.lightness;

    // The table's tolerance would hide this rounding residue, so it is pinned separately: red and
    // green are exact, blue is tiny but not zero. Computing the third with another precision can
    // change blue and fail the test.
    NoxColor red = NoxColor_makeWithHSLA(0, 1, 0.5, 1);
    EXPECT_EQ(red.r, 1);
    EXPECT_EQ(red.g, 0);
    EXPECT_NE(red.b, 0);  // the float nearest a third, not a third
    EXPECT_LT(std::fabs(red.b), 0.000001);

    NoxColor odd = NoxColor_makeWithHSLA(std::nan(""), 1, std::nan(""), 1);  // no crash, no NaN colour
    EXPECT_FALSE(std::isnan(odd.r) || std::isnan(odd.g) || std::isnan(odd.b));
}

TEST(NoxColor, GetHSLA) {
    struct Case {
        NoxColor color;
        double hue, saturation, lightness;
    };
    // For {1, 0, 0.5} red is largest, so the hue is (0 − 0.5) / 1 / 6 = −1/12, and adding a whole
    // turn gives 11/12. Saturation divides by a different amount above half lightness: {1, 0.5,
    // 0.5} has a spread of 0.5 and a sum of 1.5, giving 0.5 / (2 − 1.5) = 1. Greys, including
    // white, have no spread, so hue and saturation are expected to be 0 rather than the result of
    // a division by zero.
    const Case cases[] = {
        {{0, 0, 1, 1}, 2.0 / 3, 1, 0.5},
        {{1, 0, 0, 1}, 0, 1, 0.5},
        {{1, 1, 0, 1}, 1.0 / 6, 1, 0.5},       // red and green tie: red wins
        {{1, 0, 0.5f, 1}, 11.0 / 12, 1, 0.5},  // green below blue wraps round
        {{0, 1, 0.5f, 1}, 5.0 / 12, 1, 0.5},
        {{0.2f, 0.2f, 0.2f, 1}, 0, 0, 0.2},
        {{1, 1, 1, 1}, 0, 0, 1},
        {{1, 0.5f, 0.5f, 1}, 0, 1, 0.75},  // above half lightness
        {{0.25f, 0.5f, 0.25f, 1}, 1.0 / 3, 1.0 / 3, 0.375},
    };
    for (const Case &c : cases) {
        // None of the cases expects -1, so an output that was not written shows up as a failure.
        double h = -1, s = -1, l = -1, a = -1;
        NoxColor_getHSLA(c.color, &h, &s, &l, &a);
        EXPECT_NEAR(h, c.hue, 1e-6) << c.color.r << " " << c.color.g << " " << c.color.b;
        EXPECT_NEAR(s, c.saturation, 1e-6);
        EXPECT_NEAR(l, c.lightness, 1e-6);
        EXPECT_EQ(a, c.color.a);
        EXPECT_NEAR(NoxColor_getLightness(c.color), c.lightness, 1e-6);
    }
    NoxColor_getHSLA({0.3f, 0.6f, 0.9f, 1}, nullptr, nullptr, nullptr, nullptr);  // outputs are optional
}

TEST(NoxColor, HslRoundTrips) {
    // The steps are powers of two, so the counters carry no rounding error and saturation reaches
    // exactly 1. Saturation starts above 0 and lightness stays strictly between 0 and 1, because
    // greys, black and white do not keep the hue needed for the way back.
    for (double h = 0; h < 1; h += 0.0625)
        for (double s = 0.125; s <= 1; s += 0.125)
            for (double l = 0.0625; l < 1; l += 0.0625) {
                NoxColor color = NoxColor_makeWithHSLA(h, s, l, 0.5);
                double h2, s2, l2, a2;
                NoxColor_getHSLA(color, &h2, &s2, &l2, &a2);
                // A hue of 0 may come back as 0.9999999; the plain difference is then almost 1,
                // and 1 − turn gives the real distance of 0.0000001.
                double turn = std::fabs(h2 - h);  // hues a whole turn apart are the same hue
                EXPECT_LT(std::min(turn, 1 - turn), 2e-6) << h2 << " for " << h << " " << s << " " << l;
                EXPECT_NEAR(s2, s, 2e-6) << h << " " << s << " " << l;
                EXPECT_NEAR(l2, l, 2e-6) << h << " " << s << " " << l;
                EXPECT_EQ(a2, 0.5);
                EXPECT_TRUE(nearColor(NoxColor_makeWithHSLA(h2, s2, l2, a2), color, 2e-6f));
            }
}

TEST(NoxColor, Premultiply) {
    // Exact comparison works here because the first row uses only binary fractions and the others
    // multiply by 0 or 1. Alpha itself is passed through unchanged.
    EXPECT_TRUE(sameColor(NoxColor_premultiply({1, 0.5f, 0.25f, 0.5f}), {0.5f, 0.25f, 0.125f, 0.5f}));
    EXPECT_TRUE(sameColor(NoxColor_premultiply({1, 1, 1, 0}), {0, 0, 0, 0}));
    EXPECT_TRUE(sameColor(NoxColor_premultiply({0.2f, 0.4f, 0.6f, 1}), {0.2f, 0.4f, 0.6f, 1}));
}

TEST(NoxColor, AverageWeighsByAlpha) {
    struct Case {
        std::vector<NoxColor> colors;
        NoxColor expected;
    };
    // The colour is the alpha-weighted sum divided by the summed alpha, and the resulting alpha is
    // the plain mean. In the third row the weights 0.25 and 0.75 add up to 1, giving red 0.25 and
    // blue 0.75, with alpha 1 / 2 = 0.5. When the summed alpha is too small or NaN the result is
    // all zeros, which avoids dividing by it.
    const Case cases[] = {
        {{{1, 0, 0, 1}, {0, 0, 1, 0}}, {1, 0, 0, 0.5f}},  // a transparent colour does not tint
        {{{1, 0, 0, 1}, {0, 1, 0, 1}}, {0.5f, 0.5f, 0, 1}},
        {{{1, 0, 0, 0.25f}, {0, 0, 1, 0.75f}}, {0.25f, 0, 0.75f, 0.5f}},
        {{{0.3f, 0.6f, 0.9f, 0.5f}}, {0.3f, 0.6f, 0.9f, 0.5f}},
        {{{1, 1, 1, 0}, {1, 1, 1, 0.000001f}}, {0, 0, 0, 0}},  // summed alpha below 0.00001
        {{}, {0, 0, 0, 0}},
        {{{1, 1, 1, nan}}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxColor> list(NoxListCreate_NoxColor());
        for (NoxColor color : c.colors) NoxListAppendValue_NoxColor(list, color);
        EXPECT_TRUE(nearColor(NoxColor_average(list), c.expected)) << c.colors.size() << " colours";
    }
    // A null list gives the same transparent black as an empty one, not the opaque black used for
    // unreadable text.
    EXPECT_TRUE(sameColor(NoxColor_average(nullptr), {0, 0, 0, 0}));
}

TEST(NoxColor, AreAllOpaque) {
    struct Case {
        std::vector<float> alphas;
        bool expected;
    };
    // An empty list is not opaque, although "all of none" would usually be true. Alpha above 1
    // still counts as opaque, and NaN does not.
    const Case cases[] = {
        {{}, false}, {{1}, true}, {{1, 1.5f}, true}, {{1, 0.99f}, false}, {{nan}, false}, {{0}, false},
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxColor> list(NoxListCreate_NoxColor());
        for (float alpha : c.alphas) NoxListAppendValue_NoxColor(list, {0.5f, 0.5f, 0.5f, alpha});
        EXPECT_EQ(NoxColor_areAllOpaque(list), c.expected) << c.alphas.size();
    }
    EXPECT_FALSE(NoxColor_areAllOpaque(nullptr));
}

TEST(NoxColor, BrightnessByKind) {
    // Premultiplied: (0.25, 0.125, 0.5).
    const NoxColor color = {0.5f, 0.25f, 1, 0.5f};
    struct Case {
        int kind;
        double expected;
    };
    // Each kind works on the premultiplied components. Lightness is the mean of the largest and
    // smallest, (0.5 + 0.125) / 2 = 0.3125, and Average is the sum 0.875 over 3. The perceptual
    // kind raises components to 2.2, weighs them, and takes the inverse power of the sum. The
    // out-of-range kinds -1 and 1000 are expected to give 0.5, which equals the Maximum result for
    // this colour.
    const Case cases[] = {
        {NoxColorBrightness_Luma, 0.299 * 0.25 + 0.587 * 0.125 + 0.114 * 0.5},
        {NoxColorBrightness_Perceptual,
         std::pow(0.2126 * std::pow(0.25, 2.2) + 0.7152 * std::pow(0.125, 2.2) + 0.0722 * std::pow(0.5, 2.2),
                  1 / 2.2)},
        {NoxColorBrightness_Lightness, 0.3125},
        {NoxColorBrightness_Average, 0.875 / 3},
        {NoxColorBrightness_Maximum, 0.5},
        {NoxColorBrightness_Minimum, 0.125},
        {NoxColorBrightness_Red, 0.25},
        {NoxColorBrightness_Green, 0.125},
        {NoxColorBrightness_Blue, 0.5},
        {NoxColorBrightness_Alpha, 0.5},
        {-1, 0.5},
        {1000, 0.5},
    };
    for (const Case &c : cases) EXPECT_NEAR(NoxColor_brightness(color, c.kind), c.expected, 1e-7) << c.kind;
    // White at a quarter alpha gives 0.25, so even the maximum is taken after premultiplying.
    EXPECT_EQ(NoxColor_brightness({1, 1, 1, 0.25f}, NoxColorBrightness_Maximum), 0.25);
}

TEST(NoxColor, EqualityToleranceAndOrdering) {
    struct Case {
        NoxColor a, b;
        bool equal, less;
    };
    // Equality allows a small difference, but ordering compares exactly, so the first pair is both
    // equal and less. Code that uses both must not treat them as exclusive. Components are ordered
    // red, green, blue, alpha, and the first difference decides: in the fourth row green 0.2
    // against 0.1 settles it despite the larger blue and alpha. Matching infinities must be equal,
    // which a difference alone cannot show, since inf − inf is NaN.
    const Case cases[] = {
        {{1, 0, 0, 1}, {1.000005f, 0, 0, 1}, true, true},
        {{1, 0, 0, 1}, {1.00002f, 0, 0, 1}, false, true},
        {{0, 0, 0, 1}, {0, 0, 0, 0.99f}, false, false},  // alpha decides last
        {{0.5f, 0.2f, 0, 0}, {0.5f, 0.1f, 1, 1}, false, false},
        {{0.5f, 0.2f, 0, 0}, {0.5f, 0.2f, 0.1f, 0}, false, true},
        {{nan, 0, 0, 1}, {nan, 0, 0, 1}, false, false},
        {{nan, 0, 0, 1}, {nan, 1, 0, 1}, false, true},  // NaN red ties, green decides
        {{inf, 0, 0, 1}, {inf, 0, 0, 1}, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NoxColor_areEqual(c.a, c.b), c.equal) << c.a.r << " " << c.b.r;
        EXPECT_EQ(NoxColor_isLessThan(c.a, c.b), c.less) << c.a.r << " " << c.b.r;
    }

    // The limit is inclusive: red and green differ by exactly 0.25, which passes at 0.25 and fails
    // at 0.24. Alpha is checked like the others, and NaN fails at any of these tolerances.
    EXPECT_TRUE(NoxColor_areEqualWithinTolerance({0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.25f, 0.5f, 1}, 0.25));
    EXPECT_FALSE(NoxColor_areEqualWithinTolerance({0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.25f, 0.5f, 1}, 0.24));
    EXPECT_FALSE(NoxColor_areEqualWithinTolerance({0, 0, 0, 1}, {0, 0, 0, 0.5f}, 0.1));
    EXPECT_FALSE(NoxColor_areEqualWithinTolerance({nan, 0, 0, 1}, {nan, 0, 0, 1}, 1));
}

TEST(NoxColor, ListElementDefaultIsOpaqueBlack) {
    Held<NoxList_NoxColor> empty(NoxListCreate_NoxColor());
    // Reading from an empty list yields the element default, while a position past the end of a
    // filled list, 9 of 3 here, yields the last element.
    EXPECT_TRUE(sameColor(NoxListGetValue_NoxColor(empty, 1), {0, 0, 0, 1}));
    Held<NoxList_NoxColor> three(makeColors({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}));
    EXPECT_TRUE(sameColor(NoxListGetValue_NoxColor(three, 9), {0, 0, 1, 1}));
}

TEST(NoxColor, ModuleDetails) {
    // Parsing and writing the text again without formatting flags removes differences in
    // whitespace, so only content and member order are compared.
    json_object *json = json_tokener_parse(NoxColor__moduleDetails);
    ASSERT_NE(json, nullptr);
    EXPECT_STREQ(
        json_object_to_json_string_ext(json, 0),
        R"({"title":"Color","description":"A color, with component values specifying red, green, blue, )"
        R"(and alpha (opacity).","keywords":["rgba"],"version":"1.0.0",)"
        R"("dependencies":["NoxList_NoxColor","NoxReal","NoxText"]})");
    // The serialized string belongs to the object, so the object may be released only after the
    // comparison.
    json_object_put(json);
}

}  // namespace
