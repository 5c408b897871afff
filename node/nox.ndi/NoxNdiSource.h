#pragma once

// NoxNdiSource: names one NDI source, a structure passed by value holding two texts (retain and release
// forward to them):
//
//   name       the source's NDI name as the NDI library reports it ("HOST (name)"), or null;
//   ipAddress  the host part of its network address, or null;
//   port       the port part of the address, 0 when unknown.
//
// A source with neither a name nor an address stands for the first available public source.
// JSON form: {"name": text, "ipAddress": text, "port": integer}, the texts only when not null.

#include <stdbool.h>
#include <stdint.h>

#include "platform/ndi/NoxNdiLib.h"
#include "type/NoxInteger.h"
#include "type/NoxText.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxNdiSource {
    NoxText name;
    NoxText ipAddress;
    NoxInteger port;
} NoxNdiSource;
NOX_LIST_TYPEDEF(NoxNdiSource)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxNdiSource__moduleDetails;

/// From the NDI library's source record: when the record is present and its address holds a colon, the
/// NDI name, the address up to the first colon, and the decimal digits that follow that colon (0 when
/// there are none; a number too large for 64 bits reads as the largest one). Otherwise all fields null
/// or 0.
NoxNdiSource NoxNdiSource_makeFromNLS(const NDIlib_source_t *source);
/// A new library source record (free it with NoxNdiSource_freeNLS, or free the record and both texts):
/// the NDI name a copy of `name`, the address "ipAddress:port". A null name gives a null NDI name, a null
/// address a null address text.
NDIlib_source_t *NoxNdiSource_toNLS(NoxNdiSource source);
/// Frees a record made by NoxNdiSource_toNLS and its texts. Null is ignored.
void NoxNdiSource_freeNLS(NDIlib_source_t *source);

/// Pins the source to a concrete address. A source with a name, an address and a port from 1 to 65535 is
/// concrete already: `out` gets a copy. Otherwise the sources the process-wide finder sees now are
/// searched (NoxNdiSource_realizeAmong); this needs a NoxNdi_use outstanding. Returns whether a source was
/// found; `out` (new texts) is written only then.
bool NoxNdiSource_realize(NoxNdiSource source, NoxNdiSource *out);
/// The search step of NoxNdiSource_realize over the given library records:
///   - neither name nor address: the first source;
///   - a name and no address: the first source whose NDI name matches the name taken as a
///     case-insensitive wildcard pattern (* ? and [...]);
///   - an address: the first source whose address is "ipAddress:port"; failing that, when the port is 0,
///     the first source on the host `ipAddress` (or at the address `ipAddress`, when that holds a colon).
bool NoxNdiSource_realizeAmong(NoxNdiSource source, const NDIlib_source_t *sources, uint32_t count,
                               NoxNdiSource *out);

/// "name", "ipAddress" through NoxText_makeFromJson (null if absent), "port" through NoxInteger_makeFromJson.
NoxNdiSource NoxNdiSource_makeFromJson(struct json_object *json);
/// {"name" (if not null), "ipAddress" (if not null), "port"}. The caller owns it.
struct json_object *NoxNdiSource_getJson(NoxNdiSource source);
/// "name (address:port)", "name", "address:port" or "First available public source". The caller frees it.
char *NoxNdiSource_getSummary(NoxNdiSource source);
/// The name; else "address:port"; else "First". The caller frees it.
char *NoxNdiSource_getShortSummary(NoxNdiSource source);
NoxNdiSource NoxNdiSource_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxNdiSource_getString(NoxNdiSource source);
void NoxNdiSource_retain(NoxNdiSource source);
void NoxNdiSource_release(NoxNdiSource source);
/// Names equal, addresses equal (NoxText_areEqual) and ports equal.
bool NoxNdiSource_areEqual(NoxNdiSource a, NoxNdiSource b);
/// By name, then address (NoxText_isLessThan), then port.
bool NoxNdiSource_isLessThan(NoxNdiSource a, NoxNdiSource b);
/// True when the name or the address is not empty.
bool NoxNdiSource_isPopulated(NoxNdiSource source);

#ifdef __cplusplus
}
#endif
