#pragma once

// NoxVideoInputDevice: which camera a capture should use and how to recognise it, a structure passed by
// value that holds two texts (retain and release forward to them).
// JSON form: {"matchType": "id-name" | "id", "id": text, "name": text}. A device whose id and name are
// both empty stands for the system's default video device, whatever its match type.

#include <stdbool.h>
#include <stdint.h>

#include "type/NoxText.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/// How a capture recognises the device when it opens it.
typedef enum {
    /// By unique id; failing that, and when the name is not empty, the first video device whose readable
    /// name contains the name.
    NoxVideoInputDevice_MatchIdThenName = 0,
    /// By unique id only.
    NoxVideoInputDevice_MatchId = 1,
} NoxVideoInputDevice_MatchType;

typedef struct NoxVideoInputDevice {
    NoxVideoInputDevice_MatchType matchType;
    /// The capture layer's unique id of the device.
    NoxText id;
    /// The device's readable name (see NoxVideoCapture_getDeviceName).
    NoxText name;
} NoxVideoInputDevice;
NOX_LIST_TYPEDEF(NoxVideoInputDevice)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxVideoInputDevice__moduleDetails;

/// A device with the given match type and copies of the texts (null texts stay null).
NoxVideoInputDevice NoxVideoInputDevice_make(NoxVideoInputDevice_MatchType matchType, const char *id,
                                             const char *name);

/// Starts from match type "id-name" with empty texts; "matchType" through
/// NoxVideoInputDevice_getMatchTypeForString, "id" and "name" through NoxText_makeFromJson. An absent
/// key gives an empty (not null) text, so null JSON gives the default device.
NoxVideoInputDevice NoxVideoInputDevice_makeFromJson(struct json_object *json);
/// {"matchType", "id", "name"} in that order; the caller owns it.
struct json_object *NoxVideoInputDevice_getJson(NoxVideoInputDevice device);
/// "Default device"; or, by match type, "Device with ID "…" ("…")" or "Device with name "…"". The caller
/// frees it.
char *NoxVideoInputDevice_getSummary(NoxVideoInputDevice device);
NoxVideoInputDevice NoxVideoInputDevice_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxVideoInputDevice_getString(NoxVideoInputDevice device);
void NoxVideoInputDevice_retain(NoxVideoInputDevice device);
void NoxVideoInputDevice_release(NoxVideoInputDevice device);
/// Equal match types, and ids and names equal by NoxText_areEqual (a null text equals only a null text).
bool NoxVideoInputDevice_areEqual(NoxVideoInputDevice a, NoxVideoInputDevice b);
/// By match type, then id, then name (NoxText_isLessThan).
bool NoxVideoInputDevice_isLessThan(NoxVideoInputDevice a, NoxVideoInputDevice b);

/// "id" gives NoxVideoInputDevice_MatchId; any other text (null included) gives the id-then-name match.
/// The comparison is case-sensitive.
NoxVideoInputDevice_MatchType NoxVideoInputDevice_getMatchTypeForString(const char *string);
/// "id" for NoxVideoInputDevice_MatchId, "id-name" for any other value. The text is static.
const char *NoxVideoInputDevice_getStringForMatchType(NoxVideoInputDevice_MatchType matchType);

#ifdef __cplusplus
}
#endif
