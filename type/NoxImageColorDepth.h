#pragma once

// NoxImageColorDepth: the number of bits per colour channel of an image, a plain enumeration type.
// JSON form: the strings "8bpc", "16bpc" and "32bpc".

#include <GL/gl.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef enum {
    NoxImageColorDepth_8 = 0,   ///< 8-bit unsigned integer per channel
    NoxImageColorDepth_16 = 1,  ///< 16-bit (half) float per channel
    NoxImageColorDepth_32 = 2,  ///< 32-bit float per channel
} NoxImageColorDepth;
NOX_LIST_TYPEDEF(NoxImageColorDepth)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxImageColorDepth__moduleDetails;

/// "16bpc" gives 16-bit, "32bpc" 32-bit; anything else (also JSON that is not a string, and null) 8-bit.
NoxImageColorDepth NoxImageColorDepth_makeFromJson(struct json_object *json);
/// The JSON string "8bpc", "16bpc" or "32bpc"; "" for any other value. The caller owns the object.
struct json_object *NoxImageColorDepth_getJson(NoxImageColorDepth value);
/// "8 bits per channel", "16 …", "32 …" ("0 bits per channel" for any other value); the caller frees it.
char *NoxImageColorDepth_getSummary(NoxImageColorDepth value);
/// The list 8, 16, 32 bits, freshly made (count zero).
NoxList_NoxImageColorDepth NoxImageColorDepth_getAllowedValues(void);
NoxImageColorDepth NoxImageColorDepth_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxImageColorDepth_getString(NoxImageColorDepth value);
void NoxImageColorDepth_retain(NoxImageColorDepth value);
void NoxImageColorDepth_release(NoxImageColorDepth value);

/// The internal format of a texture holding pixels of `baseFormat` at `depth`:
///   GL_RGB, GL_BGR, GL_YCBCR_422_APPLE → GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB
///   GL_RGBA, GL_BGRA                   → GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB
///   GL_LUMINANCE                       → GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB
///   GL_LUMINANCE_ALPHA                 → GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB,
///                                        GL_LUMINANCE_ALPHA32F_ARB
/// Any other base format is logged and gives GL_RGB.
GLuint NoxImageColorDepth_getGlInternalFormat(GLuint baseFormat, NoxImageColorDepth depth);

#ifdef __cplusplus
}
#endif
