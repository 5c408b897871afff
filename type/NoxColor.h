#pragma once

// NoxColor: a colour as four single-precision floats, red, green, blue and alpha (opacity), a plain value
// type. The colour components are not multiplied by alpha. The nominal range of every component is 0 to
// 1; stored values are never clamped, conversions to 8-bit values clamp.
// JSON forms read: an object {"r":…,"g":…,"b":…,"a":…}, an array [r, g, b, a], a hexadecimal string
// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa", or a string "r, g, b, a"; written as an object with the
// members r, g, b, a in that order.

#include <stdbool.h>

#include "type/NoxText.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxColor {
    float r;
    float g;
    float b;
    float a;
} NoxColor;
NOX_LIST_TYPEDEF(NoxColor)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxColor__moduleDetails;

/// Starts from opaque black (0, 0, 0, 1) and replaces what the JSON supplies (see the header comment);
/// null and anything unreadable give opaque black.
NoxColor NoxColor_makeFromJson(struct json_object *json);
/// An object {"r":…,"g":…,"b":…,"a":…}, each component written with NoxReal_getJson; the caller owns it.
struct json_object *NoxColor_getJson(NoxColor color);
/// A swatch and a table of the normalised, 8-bit and hexadecimal values (HTML); the caller frees it.
char *NoxColor_getSummary(NoxColor color);
/// A new text "#rrggbb" of the 8-bit components, or "#rrggbbaa" with alpha; lower-case digits.
NoxText NoxColor_getHex(NoxColor color, bool includeAlpha);
/// A swatch followed by the four components with two decimals (HTML, one line); the caller frees it.
char *NoxColor_getShortSummary(NoxColor color);
NoxColor NoxColor_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxColor_getString(NoxColor color);
void NoxColor_retain(NoxColor color);
void NoxColor_release(NoxColor color);

/// Every pair of components equal by NoxReal_areEqual.
bool NoxColor_areEqual(NoxColor a, NoxColor b);
/// Every component differs (in float) by at most `tolerance`.
bool NoxColor_areEqualWithinTolerance(NoxColor a, NoxColor b, double tolerance);
/// Lexicographic in the order red, green, blue, alpha, with plain float comparisons.
bool NoxColor_isLessThan(NoxColor a, NoxColor b);

/// A colour from hue (a full turn is 1), saturation, lightness and alpha. A saturation below 0.00001
/// gives the grey (lightness, lightness, lightness, alpha) with the lightness as given; otherwise the
/// hue wraps into 0 to 1 and the saturation and lightness are clamped to 0 to 1 (NaN counts as 0).
NoxColor NoxColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha);
/// Hue (0 to 1), saturation, lightness and alpha of `color`; any out parameter may be null.
void NoxColor_getHSLA(NoxColor color, double *hue, double *saturation, double *lightness, double *alpha);
/// (max + min) / 2 of red, green and blue.
double NoxColor_getLightness(NoxColor color);
/// The colour with red, green and blue multiplied by alpha (alpha unchanged), as shaders and textures
/// take colours.
NoxColor NoxColor_premultiply(NoxColor color);
/// The alpha-weighted mean of the colours with the mean alpha, so a transparent colour does not tint the
/// result; (0, 0, 0, 0) when the summed alpha is below 0.00001 (an empty or null list included).
NoxColor NoxColor_average(NoxList_NoxColor colors);
/// True when the list has at least one element and every alpha is at least 1.
bool NoxColor_areAllOpaque(NoxList_NoxColor colors);

/// The kinds of brightness NoxColor_brightness computes. Every kind but NoxColorBrightness_Alpha works on
/// the premultiplied colour.
enum {
    NoxColorBrightness_Luma = 0,        ///< 0.299 R + 0.587 G + 0.114 B
    NoxColorBrightness_Perceptual = 1,  ///< (0.2126 R^2.2 + 0.7152 G^2.2 + 0.0722 B^2.2)^(1/2.2)
    NoxColorBrightness_Lightness = 2,   ///< (max + min) / 2
    NoxColorBrightness_Average = 3,     ///< (R + G + B) / 3
    NoxColorBrightness_Maximum = 4,     ///< the largest component
    NoxColorBrightness_Minimum = 5,     ///< the smallest component
    NoxColorBrightness_Red = 6,
    NoxColorBrightness_Green = 7,
    NoxColorBrightness_Blue = 8,
    NoxColorBrightness_Alpha = 9,  ///< alpha (any kind beyond 8 gives it too)
};
/// The brightness of `color` by `kind` (see above).
double NoxColor_brightness(NoxColor color, int kind);

#ifdef __cplusplus
}
#endif
