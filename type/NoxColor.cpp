/*
 * Parses, formats, compares and computes with colours held as four unclamped floats. Reading
 * starts from opaque black and overwrites only the components the input supplies, whichever JSON
 * form it takes. Hex text and HTML summaries share one 8-bit conversion, so their digits agree.
 * Averaging and brightness work on premultiplied components, while the HSL conversions use the
 * colour as stored and carry alpha through unchanged.
 */
#include "type/NoxColor.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "type/NoxInteger.h"
#include "type/NoxReal.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxColor.h"

namespace {

constexpr NoxColor opaqueBlack = {0, 0, 0, 1};

/// The 8-bit value of a component: 255 from 1 up, the integer part of 255 × c between 0 and 1, 0 below
/// (and for NaN).
unsigned eightBit(float component) {
    // Testing the range before the cast matters, as converting a negative, oversized or NaN float
    // to unsigned is undefined. The cast truncates: 0.5 gives 127, not 128.
    if (component >= 1) return 255;
    if (component > 0) return static_cast<unsigned>(255 * component);
    return 0;
}

/// "#rrggbb" (or "#rrggbbaa" with alpha) of the 8-bit values, lower-case digits, into `text`.
void formatHex(NoxColor color, bool includeAlpha, char (&text)[10]) {
    // The longest form, '#' with eight digits and the terminator, fills the ten characters
    // exactly.
    if (includeAlpha)
        std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", eightBit(color.r), eightBit(color.g),
                      eightBit(color.b), eightBit(color.a));
    else
        std::snprintf(text, sizeof text, "#%02x%02x%02x", eightBit(color.r), eightBit(color.g),
                      eightBit(color.b));
}

float hexDigit(char digit) {
    return static_cast<float>(NoxInteger_makeFromHexByte(digit));
}

float hexPair(const char *digits) {
    // The pair is one byte scaled to 0 to 1: "80" is 16 × 8 + 0 = 128, giving about 0.502.
    return (16 * hexDigit(digits[0]) + hexDigit(digits[1])) / 255.0f;
}

/// Reads "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (a character that is not a hexadecimal digit counts
/// as 0); any other length leaves `color` as it is.
void readHex(const char *text, NoxColor &color) {
    // The lengths include the '#'. The forms with alpha read it first, then fall through to the
    // matching form without it; the shorter forms leave the caller's alpha alone.
    switch (std::strlen(text)) {
        case 5:
            // Dividing one digit by 15 equals doubling it: 8 / 15 is the same as 0x88 / 255, about
            // 0.533.
            color.a = hexDigit(text[4]) / 15.0f;
            [[fallthrough]];
        case 4:
            color.r = hexDigit(text[1]) / 15.0f;
            color.g = hexDigit(text[2]) / 15.0f;
            color.b = hexDigit(text[3]) / 15.0f;
            break;
        case 9:
            color.a = hexPair(text + 7);
            [[fallthrough]];
        case 7:
            color.r = hexPair(text + 1);
            color.g = hexPair(text + 3);
            color.b = hexPair(text + 5);
            break;
        default:
            break;
    }
}

constexpr float third = 1.0f / 3.0f;
constexpr float sixth = 1.0f / 6.0f;
constexpr float twoThirds = 2.0f / 3.0f;

/// One component of an HSL colour, from the hue shifted by `t` and the two lightness bounds p and q.
float hueToComponent(float p, float q, float t) {
    // One correction is enough because the caller passes a hue in 0 to 1 shifted by at most a
    // third, so t stays between -1/3 and 4/3.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    // Around the hue circle the component climbs from p to q over the first sixth, holds q until
    // one half, falls back to p by two thirds and stays there. At t = 1/12 it is midway between p
    // and q.
    if (t < sixth) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < twoThirds) return p + (q - p) * (twoThirds - t) * 6;
    return p;
}

double clampUnit(double value) {
    // NaN needs its own test, since std::clamp would hand it back unchanged.
    return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
}

}  // namespace

extern "C" {

const char *NoxColor__moduleDetails =
    R"({"title":"Color","description":"A color, with component values specifying red, green, blue, and alpha (opacity).",)"
    R"("keywords":["rgba"],"version":"1.0.0","dependencies":["NoxList_NoxColor","NoxReal","NoxText"]})";

NoxColor NoxColor_makeFromJson(json_object *json) {
    NoxColor color = opaqueBlack;
    // Lets the array and object forms fill the components by index, in the order r, g, b, a.
    float *components[] = {&color.r, &color.g, &color.b, &color.a};
    switch (json_object_get_type(json)) {
        case json_type_array: {
            size_t length = json_object_array_length(json);
            // A short array leaves the remaining defaults, so [1, 0.5] gives (1, 0.5, 0, 1);
            // elements past the fourth are ignored.
            for (size_t i = 0; i < 4 && i < length; ++i)
                *components[i] =
                    static_cast<float>(json_object_get_double(json_object_array_get_idx(json, i)));
            break;
        }
        case json_type_string: {
            const char *text = json_object_get_string(json);
            // In the comma-separated form sscanf stops at the first part it can't match, and the
            // components after it keep their defaults: "1, 0.5" also gives (1, 0.5, 0, 1).
            if (text[0] == '#')
                readHex(text, color);
            else
                std::sscanf(text, "%20g, %20g, %20g, %20g", &color.r, &color.g, &color.b, &color.a);
            break;
        }
        default: {
            // Non-objects have no members, so null and other kinds stay opaque black.
            static constexpr const char *keys[] = {"r", "g", "b", "a"};
            // A missing member keeps its default, so an object with only r set to 1 reads as
            // opaque red.
            for (size_t i = 0; i < 4; ++i) {
                json_object *member = nullptr;
                if (json_object_object_get_ex(json, keys[i], &member))
                    *components[i] = static_cast<float>(NoxReal_makeFromJson(member));
            }
            break;
        }
    }
    return color;
}

json_object *NoxColor_getJson(NoxColor color) {
    json_object *json = json_object_new_object();
    // The object is new and the keys are distinct literals, so json-c can skip both the search for
    // an existing key and the copying of each key.
    const unsigned flags = JSON_C_OBJECT_ADD_KEY_IS_NEW | JSON_C_OBJECT_KEY_IS_CONSTANT;
    json_object_object_add_ex(json, "r", NoxReal_getJson(color.r), flags);
    json_object_object_add_ex(json, "g", NoxReal_getJson(color.g), flags);
    json_object_object_add_ex(json, "b", NoxReal_getJson(color.b), flags);
    json_object_object_add_ex(json, "a", NoxReal_getJson(color.a), flags);
    return json;
}

NoxText NoxColor_getHex(NoxColor color, bool includeAlpha) {
    char hex[10];
    formatHex(color, includeAlpha, hex);
    return NoxText_make(hex);
}

char *NoxColor_getSummary(NoxColor color) {
    char hex[10];
    // Used for both the swatch's background and the Hex row, so neither reflects alpha; it appears
    // only in the numeric rows.
    formatHex(color, false, hex);
    return nox::formatText(
        "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } "
        "</style> "
        "<table cellspacing=6> "
        "<tr> <td class='left'><span style='background-color:%s;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> "
        "<th>Red</th> <th>Green</th> <th>Blue</th> <th>Alpha</th> </tr> "
        "<tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> </tr> "
        "<tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> <td>%d</td> </tr> "
        "<tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> "
        "</table>",
        hex, color.r, color.g, color.b, color.a, static_cast<int>(eightBit(color.r)),
        static_cast<int>(eightBit(color.g)), static_cast<int>(eightBit(color.b)),
        static_cast<int>(eightBit(color.a)), hex);
}

char *NoxColor_getShortSummary(NoxColor color) {
    return nox::formatText(
        "<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> "
        "%4.02f, %4.02f, %4.02f, %4.02f",
        eightBit(color.r), eightBit(color.g), eightBit(color.b), color.r, color.g, color.b, color.a);
}

NoxColor NoxColor_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxColor_makeFromJson);
}

char *NoxColor_getString(NoxColor color) {
    return nox::printJson(NoxColor_getJson(color));
}

void NoxColor_retain(NoxColor) {}

void NoxColor_release(NoxColor) {}

bool NoxColor_areEqual(NoxColor a, NoxColor b) {
    return NoxReal_areEqual(a.r, b.r) && NoxReal_areEqual(a.g, b.g) && NoxReal_areEqual(a.b, b.b) &&
           NoxReal_areEqual(a.a, b.a);
}

bool NoxColor_areEqualWithinTolerance(NoxColor a, NoxColor b, double tolerance) {
    float limit = static_cast<float>(tolerance);
    // A NaN component fails its comparison, so such a colour is not within tolerance even of
    // itself.
    return std::fabs(a.r - b.r) <= limit && std::fabs(a.g - b.g) <= limit && std::fabs(a.b - b.b) <= limit &&
           std::fabs(a.a - b.a) <= limit;
}

bool NoxColor_isLessThan(NoxColor a, NoxColor b) {
    const float left[] = {a.r, a.g, a.b, a.a};
    const float right[] = {b.r, b.g, b.b, b.a};
    // The first component that differs decides. If neither side is less, as with a NaN, the pair
    // counts as a tie and the next one is tried.
    for (int i = 0; i < 4; ++i) {
        if (left[i] < right[i]) return true;
        if (right[i] < left[i]) return false;
    }
    return false;
}

NoxColor NoxColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha) {
    // Returns before any clamping, so a lightness of 1.5 comes back as components of 1.5. Negative
    // saturations take this path too; a NaN one doesn't, and is turned into 0 further down.
    if (saturation < 0.00001) {
        float grey = static_cast<float>(lightness);
        return {grey, grey, grey, static_cast<float>(alpha)};
    }

    // fmod keeps the sign of the hue; a negative hue is taken a turn up so that every shifted hue below
    // lands in 0 to 1 after one correction (a hue of −0.9 would otherwise give a negative blue).
    hue = std::fmod(hue, 1.0);
    if (hue < 0) hue += 1;
    float h = static_cast<float>(hue);
    float s = static_cast<float>(clampUnit(saturation));
    float l = static_cast<float>(clampUnit(lightness));
    // q is the largest component and p the smallest, placed evenly around the lightness. With
    // saturation 1 and lightness 0.5, q = 0.5 + 1 - 0.5 = 1 and p = 0, so a hue of 0 gives red 1
    // and the others about 0.
    float q = lightness < 0.5 ? l * (1 + s) : l + s - l * s;
    float p = 2 * l - q;
    return {hueToComponent(p, q, h + third), hueToComponent(p, q, h), hueToComponent(p, q, h - third),
            static_cast<float>(alpha)};
}

void NoxColor_getHSLA(NoxColor color, double *hue, double *saturation, double *lightness, double *alpha) {
    float maximum = std::max({color.r, color.g, color.b});
    float minimum = std::min({color.r, color.g, color.b});
    float l = (maximum + minimum) / 2;
    float h = l, s = l;
    // A grey has no hue, and leaving here also avoids dividing by a zero difference.
    if (maximum == minimum) {
        h = s = 0;
    } else {
        float d = maximum - minimum;
        // The divisor is the widest spread possible at this lightness, which keeps saturation
        // within 0 to 1 for components in range. For (1, 0.5, 0.5), l is 0.75 and s is 0.5 / (2 -
        // 1.5) = 1.
        s = l > 0.5f ? d / (2 - maximum - minimum) : d / (maximum + minimum);
        // The hue is counted in sixths of a turn from the largest component: red at 0, green at 2,
        // blue at 4. Adding 6 when green is below blue keeps it from going negative: (1, 0, 0.5)
        // gives -0.5 + 6 = 5.5, then 5.5 / 6, about 0.917.
        if (maximum == color.r)
            h = (color.g - color.b) / d + (color.g < color.b ? 6 : 0);
        else if (maximum == color.g)
            h = (color.b - color.r) / d + 2;
        else
            h = (color.r - color.g) / d + 4;
        h /= 6;
    }
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (lightness) *lightness = l;
    if (alpha) *alpha = color.a;
}

// Ignores alpha, unlike the Lightness kind of NoxColor_brightness: white at alpha 0.5 gives 1 here
// and 0.5 there.
double NoxColor_getLightness(NoxColor color) {
    return (std::max({color.r, color.g, color.b}) + std::min({color.r, color.g, color.b})) / 2;
}

NoxColor NoxColor_premultiply(NoxColor color) {
    return {color.r * color.a, color.g * color.a, color.b * color.a, color.a};
}

NoxColor NoxColor_average(NoxList_NoxColor colors) {
    unsigned long count = NoxListGetCount_NoxColor(colors);
    const NoxColor *elements = NoxListGetData_NoxColor(colors);
    NoxColor sum = {0, 0, 0, 0};
    for (unsigned long i = 0; i < count; ++i) {
        // Weighting by alpha and later dividing by the summed alpha undoes the premultiplication:
        // opaque red with a fully transparent blue averages to (1, 0, 0, 0.5).
        NoxColor weighted = NoxColor_premultiply(elements[i]);
        sum.r += weighted.r;
        sum.g += weighted.g;
        sum.b += weighted.b;
        sum.a += weighted.a;
    }
    // Guards the divisions below, by a zero alpha sum and by a zero count alike. The negated form
    // also catches a NaN sum.
    if (!(sum.a >= 0.00001)) return {0, 0, 0, 0};
    return {sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / static_cast<float>(count)};
}

bool NoxColor_areAllOpaque(NoxList_NoxColor colors) {
    unsigned long count = NoxListGetCount_NoxColor(colors);
    const NoxColor *elements = NoxListGetData_NoxColor(colors);
    // Without this the loop would find nothing to reject and report an empty list as opaque.
    if (count == 0) return false;
    for (unsigned long i = 0; i < count; ++i)
        if (!(elements[i].a >= 1)) return false;
    return true;
}

double NoxColor_brightness(NoxColor color, int kind) {
    NoxColor c = NoxColor_premultiply(color);
    switch (kind) {
        case NoxColorBrightness_Luma:
            return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        case NoxColorBrightness_Perceptual:
            // The components are raised to 2.2 before weighting and the sum is brought back with
            // the inverse power. The weights add up to 1, so an opaque grey of 0.5 keeps a
            // brightness of 0.5.
            return std::pow(
                0.2126 * std::pow(c.r, 2.2) + 0.7152 * std::pow(c.g, 2.2) + 0.0722 * std::pow(c.b, 2.2),
                1 / 2.2);
        case NoxColorBrightness_Lightness:
            return (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b})) / 2.0;
        case NoxColorBrightness_Average:
            return (static_cast<double>(c.r) + c.g + c.b) / 3;
        case NoxColorBrightness_Maximum:
            return std::max({c.r, c.g, c.b});
        case NoxColorBrightness_Minimum:
            return std::min({c.r, c.g, c.b});
        case NoxColorBrightness_Red:
            return c.r;
        case NoxColorBrightness_Green:
            return c.g;
        case NoxColorBrightness_Blue:
            return c.b;
        default:
            // Negative kinds end up here as well.
            return color.a;
    }
}

}  // extern "C"
