/*
 * Converts a colour depth between its enum value, its JSON string, a readable summary and the GL
 * internal format for a texture. The text forms are built on the JSON ones: parsing goes through
 * makeFromJson and printing through getJson, so a new depth needs both kept in step.
 */
#include "type/NoxImageColorDepth.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

#include "gpu/NoxGlContext.hh"
#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxImageColorDepth.h"

extern "C" {

const char *NoxImageColorDepth__moduleDetails =
    R"({"title":"Image Color Depth","description":"The number of bits per channel of an image.",)"
    R"("keywords":["bpc","bits","precision","float","half"],"version":"1.0.0",)"
    R"("dependencies":["NoxList_NoxImageColorDepth"]})";

NoxImageColorDepth NoxImageColorDepth_makeFromJson(json_object *json) {
    if (!json || !json_object_is_type(json, json_type_string)) return NoxImageColorDepth_8;
    // The text belongs to the JSON object, so it is compared in place and not freed.
    const char *text = json_object_get_string(json);
    if (strcmp(text, "16bpc") == 0) return NoxImageColorDepth_16;
    if (strcmp(text, "32bpc") == 0) return NoxImageColorDepth_32;
    // "8bpc" has no test of its own: it ends here with unknown strings, so callers can't tell a
    // bad value from a real 8-bit one.
    return NoxImageColorDepth_8;
}

json_object *NoxImageColorDepth_getJson(NoxImageColorDepth value) {
    switch (value) {
        case NoxImageColorDepth_8:
            return json_object_new_string("8bpc");
        case NoxImageColorDepth_16:
            return json_object_new_string("16bpc");
        case NoxImageColorDepth_32:
            return json_object_new_string("32bpc");
    }
    // Reached only by a value outside the enum. It doesn't survive a round trip: makeFromJson
    // reads "" back as 8-bit.
    return json_object_new_string("");
}

char *NoxImageColorDepth_getSummary(NoxImageColorDepth value) {
    int bits = 0;
    switch (value) {
        case NoxImageColorDepth_8:
            bits = 8;
            break;
        case NoxImageColorDepth_16:
            bits = 16;
            break;
        case NoxImageColorDepth_32:
            bits = 32;
            break;
    }
    return nox::formatText("%d bits per channel", bits);
}

NoxList_NoxImageColorDepth NoxImageColorDepth_getAllowedValues(void) {
    NoxList_NoxImageColorDepth values = NoxListCreate_NoxImageColorDepth();
    for (NoxImageColorDepth depth : {NoxImageColorDepth_8, NoxImageColorDepth_16, NoxImageColorDepth_32})
        NoxListAppendValue_NoxImageColorDepth(values, depth);
    return values;
}

NoxImageColorDepth NoxImageColorDepth_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxImageColorDepth_makeFromJson);
}

char *NoxImageColorDepth_getString(NoxImageColorDepth value) {
    return nox::printJson(NoxImageColorDepth_getJson(value));
}

// A plain enum value owns nothing, so there is no count to keep.
void NoxImageColorDepth_retain(NoxImageColorDepth) {}

void NoxImageColorDepth_release(NoxImageColorDepth) {}

GLuint NoxImageColorDepth_getGlInternalFormat(GLuint baseFormat, NoxImageColorDepth depth) {
    // Columns: 8, 16 and 32 bits per channel.
    auto byDepth = [depth](GLuint eight, GLuint sixteen, GLuint thirtyTwo) {
        // A depth outside the enum falls into the 8-bit column.
        return depth == NoxImageColorDepth_32 ? thirtyTwo : depth == NoxImageColorDepth_16 ? sixteen : eight;
    };
    // BGR and BGRA describe the order of pixels in memory, not a storage format, so they share the
    // RGB and RGBA rows: GL_BGRA at 16 bits gives GL_RGBA16F_ARB.
    switch (baseFormat) {
        case GL_RGB:
        case GL_BGR:
        case GL_YCBCR_422_APPLE:
            return byDepth(GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB);
        case GL_RGBA:
        case GL_BGRA:
            return byDepth(GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB);
        case GL_LUMINANCE:
            return byDepth(GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB);
        case GL_LUMINANCE_ALPHA:
            return byDepth(GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB);
        default: {
            char *name = NoxGl_stringForConstant(baseFormat);
            NOX_LOG(NoxLogError, "Unknown baseFormat %x (%s)", baseFormat, name);
            // The constant's name is a heap string owned here, so it is freed once logged.
            free(name);
            // The fallback ignores `depth`: an unknown format at 32 bits still gives plain GL_RGB,
            // not a float format.
            return GL_RGB;
        }
    }
}

}  // extern "C"
