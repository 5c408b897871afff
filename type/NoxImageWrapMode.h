#pragma once

// NoxImageWrapMode: what an image shows when sampled outside its edges, a plain enumeration type.
// JSON form: the strings "none", "clamp", "repeat" and "mirror".

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef enum {
    NoxImageWrapMode_None = 0,            ///< transparent outside (GL_CLAMP_TO_BORDER)
    NoxImageWrapMode_ClampEdge = 1,       ///< the edge pixels stretch out (GL_CLAMP_TO_EDGE)
    NoxImageWrapMode_Repeat = 2,          ///< tiles (GL_REPEAT)
    NoxImageWrapMode_MirroredRepeat = 3,  ///< tiles mirrored every other time (GL_MIRRORED_REPEAT)
} NoxImageWrapMode;
NOX_LIST_TYPEDEF(NoxImageWrapMode)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxImageWrapMode__moduleDetails;

/// "none", "clamp", "repeat", "mirror" (exact case); anything else gives none.
NoxImageWrapMode NoxImageWrapMode_makeFromJson(struct json_object *json);
/// The JSON string of the mode; "" for any other value. The caller owns the object.
struct json_object *NoxImageWrapMode_getJson(NoxImageWrapMode value);
/// "None", "Clamp Edge", "Repeat", "Mirror Repeat"; "" for any other value. The caller frees it.
char *NoxImageWrapMode_getSummary(NoxImageWrapMode value);
/// The list none, clamp, repeat, mirror, freshly made (count zero).
NoxList_NoxImageWrapMode NoxImageWrapMode_getAllowedValues(void);
NoxImageWrapMode NoxImageWrapMode_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxImageWrapMode_getString(NoxImageWrapMode value);
void NoxImageWrapMode_retain(NoxImageWrapMode value);
void NoxImageWrapMode_release(NoxImageWrapMode value);

#ifdef __cplusplus
}
#endif
