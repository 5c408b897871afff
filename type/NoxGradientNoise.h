#pragma once

// NoxGradientNoise: which gradient noise to compute, a plain enumeration value (32-bit integer).
// JSON form: the string "rectangular" (Perlin noise on a rectangular lattice) or "triangular" (simplex
// noise on a triangular lattice); "perlin" and "simplex" read as well.

#include <stdint.h>

#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef int32_t NoxGradientNoise;
NOX_LIST_TYPEDEF(NoxGradientNoise)

enum {
    NoxGradientNoise_Perlin = 0,   ///< Perlin noise on a rectangular lattice.
    NoxGradientNoise_Simplex = 1,  ///< Simplex noise on a triangular lattice.
};

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxGradientNoise__moduleDetails;

/// The strings "rectangular" and "perlin" give 0, "triangular" and "simplex" give 1; any other JSON
/// (another string, a non-string, null) gives 0.
NoxGradientNoise NoxGradientNoise_makeFromJson(struct json_object *json);
/// The string "rectangular" or "triangular"; the empty string for a value outside the enumeration.
struct json_object *NoxGradientNoise_getJson(NoxGradientNoise value);
/// "Rectangular (Perlin)" or "Triangular (Simplex)"; empty for a value outside the enumeration. The caller
/// frees it.
char *NoxGradientNoise_getSummary(NoxGradientNoise value);
NoxGradientNoise NoxGradientNoise_makeFromString(const char *text);
char *NoxGradientNoise_getString(NoxGradientNoise value);
void NoxGradientNoise_retain(NoxGradientNoise value);
void NoxGradientNoise_release(NoxGradientNoise value);
/// A new list (count zero) of 0, 1.
NoxList_NoxGradientNoise NoxGradientNoise_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
