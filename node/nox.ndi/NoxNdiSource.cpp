/*
 * Describes an NDI source by name, address and port, converts that record to and from the NDI
 * library's form and JSON, and matches a partial description against the sources the finder sees.
 * NoxNdiSource_realize answers a complete description by itself and otherwise passes the finder's
 * list to NoxNdiSource_realizeAmong, which picks the first match and converts it with
 * NoxNdiSource_makeFromNLS. The texts are reference-counted through retain and release; records
 * made for the library are plain heap memory, given back through NoxNdiSource_freeNLS.
 */
#include "node/nox.ndi/NoxNdiSource.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "node/nox.ndi/NoxNdiInternal.hh"
#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"

extern "C" {
const char *NoxNdiSource__moduleDetails =
    R"({"title":"NDI Source","description":"Information about an NDI device.",)"
    R"("keywords":["ndi","network","video","source","device"],"version":"1.0.0",)"
    R"("dependencies":["NoxText","NoxInteger","NoxList_NoxNdiSource","NoxNdi"]})";
}

namespace {

/// "address:port" of a source's address and port.
std::string addressText(NoxNdiSource source) {
    return std::string(source.ipAddress ? source.ipAddress : "") + ":" + std::to_string(source.port);
}

/// The value of the decimal digits at the start of `text`; the largest 64-bit number when they exceed it.
NoxInteger leadingNumber(const char *text) {
    NoxInteger value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const int digit = *text - '0';
        // Tested before multiplying, so the sum can't overflow: at 922337203685477580 a further 7
        // gives exactly the largest value, while an 8 lowers the limit to 922337203685477579 and
        // returns the largest value early.
        if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

NoxNdiSource copyOf(NoxNdiSource source) {
    return NoxNdiSource{source.name ? NoxText_make(source.name) : nullptr,
                        source.ipAddress ? NoxText_make(source.ipAddress) : nullptr, source.port};
}

bool textLess(NoxText a, NoxText b) {
    return NoxText_isLessThan(a, b);
}

}  // namespace

extern "C" {

NoxNdiSource NoxNdiSource_makeFromNLS(const NDIlib_source_t *source) {
    NoxNdiSource result{nullptr, nullptr, 0};
    if (!source || !source->p_url_address) return result;
    const char *colon = strchr(source->p_url_address, ':');
    if (!colon) return result;
    result.name = source->p_ndi_name ? NoxText_make(source->p_ndi_name) : nullptr;
    result.ipAddress =
        NoxText_makeWithMaxLength(source->p_url_address, static_cast<size_t>(colon - source->p_url_address));
    result.port = leadingNumber(colon + 1);
    return result;
}

// The strings are the record's own heap copies, so it can outlive the source's texts. The caller
// frees it with NoxNdiSource_freeNLS.
NDIlib_source_t *NoxNdiSource_toNLS(NoxNdiSource source) {
    NDIlib_source_t *record = static_cast<NDIlib_source_t *>(calloc(1, sizeof(NDIlib_source_t)));
    if (!record) return nullptr;
    record->p_ndi_name = source.name ? strdup(source.name) : nullptr;
    record->p_url_address =
        source.ipAddress ? nox::formatText("%s:%lld", source.ipAddress, static_cast<long long>(source.port))
                         : nullptr;
    return record;
}

void NoxNdiSource_freeNLS(NDIlib_source_t *source) {
    if (!source) return;
    free(const_cast<char *>(source->p_ndi_name));
    free(const_cast<char *>(source->p_url_address));
    free(source);
}

// An address outranks a name: once one is given, the name isn't consulted. When nothing matches,
// out is left untouched.
bool NoxNdiSource_realizeAmong(NoxNdiSource source, const NDIlib_source_t *sources, uint32_t count,
                               NoxNdiSource *out) {
    if (!sources) count = 0;
    const bool hasName = NoxText_isPopulated(source.name);
    const bool hasAddress = NoxText_isPopulated(source.ipAddress);
    const NDIlib_source_t *found = nullptr;

    if (!hasName && !hasAddress) {
        if (count) found = &sources[0];
    } else if (!hasAddress) {
        // The requested name is the pattern and each listed name the text tested against it, so
        // several sources may fit; the first in list order wins.
        const NoxTextComparison wildcard{NoxTextComparison_MatchesWildcard, false};
        for (uint32_t i = 0; i < count && !found; ++i)
            if (sources[i].p_ndi_name && NoxText_compare(sources[i].p_ndi_name, wildcard, source.name))
                found = &sources[i];
    } else {
        const std::string wanted = addressText(source);
        for (uint32_t i = 0; i < count && !found; ++i)
            if (sources[i].p_url_address && NoxText_areEqual(sources[i].p_url_address, wanted.c_str()))
                found = &sources[i];
        if (!found && source.port == 0) {
            // By host alone: the source's host must be the whole requested address (not merely its
            // beginning, which would take 10.0.0.1 for 10.0.0.12); a requested address that holds a
            // colon names a host and port, and must equal the source's address.
            const std::string requested = source.ipAddress;
            const bool requestedHasPort = requested.find(':') != std::string::npos;
            for (uint32_t i = 0; i < count && !found; ++i) {
                const char *address = sources[i].p_url_address;
                const char *colon = address ? strchr(address, ':') : nullptr;
                if (!colon) continue;
                const std::string compared = requestedHasPort
                                                 ? std::string(address)
                                                 : std::string(address, static_cast<size_t>(colon - address));
                if (compared == requested) found = &sources[i];
            }
        }
    }

    if (!found) return false;
    if (out) *out = NoxNdiSource_makeFromNLS(found);
    return true;
}

bool NoxNdiSource_realize(NoxNdiSource source, NoxNdiSource *out) {
    // A full description needs no lookup, so this succeeds without a finder and even when the
    // source isn't on the network. Port 0 or one above 65535 goes to the lookup.
    if (NoxText_isPopulated(source.name) && NoxText_isPopulated(source.ipAddress) && source.port >= 1 &&
        source.port <= 65535) {
        if (out) *out = copyOf(source);
        return true;
    }
    bool found = false;
    NoxNdiSource result{nullptr, nullptr, 0};
    // Without a queue the block doesn't run and found stays false. The match is converted inside
    // the block because the library's records are valid only there.
    nox::ndi::withCurrentSources([&](const NDIlib_source_t *sources, uint32_t count) {
        found = NoxNdiSource_realizeAmong(source, sources, count, &result);
    });
    if (!found) return false;
    if (out) {
        *out = result;
    } else {
        // With no out to take them, the new texts are retained and released once, which frees them
        // if nobody else holds them.
        NoxNdiSource_retain(result);
        NoxNdiSource_release(result);
    }
    return true;
}

// ---- Type module

NoxNdiSource NoxNdiSource_makeFromJson(json_object *json) {
    // Members missing from the JSON keep these defaults, so a partial object gives a partial
    // description that can still be realized.
    NoxNdiSource source{nullptr, nullptr, 0};
    json_object *member = nullptr;
    if (json_object_object_get_ex(json, "name", &member)) source.name = NoxText_makeFromJson(member);
    if (json_object_object_get_ex(json, "ipAddress", &member))
        source.ipAddress = NoxText_makeFromJson(member);
    if (json_object_object_get_ex(json, "port", &member)) source.port = NoxInteger_makeFromJson(member);
    return source;
}

json_object *NoxNdiSource_getJson(NoxNdiSource source) {
    json_object *json = json_object_new_object();
    if (source.name) json_object_object_add(json, "name", NoxText_getJson(source.name));
    if (source.ipAddress) json_object_object_add(json, "ipAddress", NoxText_getJson(source.ipAddress));
    json_object_object_add(json, "port", NoxInteger_getJson(source.port));
    return json;
}

char *NoxNdiSource_getSummary(NoxNdiSource source) {
    const long long port = static_cast<long long>(source.port);
    if (source.name && source.ipAddress)
        return nox::formatText("%s (%s:%lld)", source.name, source.ipAddress, port);
    if (source.name) return nox::copyText(source.name);
    if (source.ipAddress) return nox::formatText("%s:%lld", source.ipAddress, port);
    // With neither text, NoxNdiSource_realizeAmong takes the first listed source, whatever the
    // port.
    return nox::copyText("First available public source");
}

char *NoxNdiSource_getShortSummary(NoxNdiSource source) {
    if (source.name) return nox::copyText(source.name);
    if (source.ipAddress)
        return nox::formatText("%s:%lld", source.ipAddress, static_cast<long long>(source.port));
    return nox::copyText("First");
}

NoxNdiSource NoxNdiSource_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxNdiSource_makeFromJson);
}

char *NoxNdiSource_getString(NoxNdiSource source) {
    return nox::printJson(NoxNdiSource_getJson(source));
}

void NoxNdiSource_retain(NoxNdiSource source) {
    NoxRetain(source.name);
    NoxRetain(source.ipAddress);
}

void NoxNdiSource_release(NoxNdiSource source) {
    NoxRelease(source.name);
    NoxRelease(source.ipAddress);
}

bool NoxNdiSource_areEqual(NoxNdiSource a, NoxNdiSource b) {
    return NoxText_areEqual(a.name, b.name) && NoxText_areEqual(a.ipAddress, b.ipAddress) && a.port == b.port;
}

bool NoxNdiSource_isLessThan(NoxNdiSource a, NoxNdiSource b) {
    // Name decides first, then address, then port. Each text is tested both ways because neither
    // being less means a tie, which passes to the next field. Ports compare as numbers, so 80
    // sorts before 443.
    if (textLess(a.name, b.name)) return true;
    if (textLess(b.name, a.name)) return false;
    if (textLess(a.ipAddress, b.ipAddress)) return true;
    if (textLess(b.ipAddress, a.ipAddress)) return false;
    return a.port < b.port;
}

// A port alone doesn't count, just as it doesn't narrow the search in NoxNdiSource_realizeAmong.
bool NoxNdiSource_isPopulated(NoxNdiSource source) {
    return NoxText_isPopulated(source.name) || NoxText_isPopulated(source.ipAddress);
}

}  // extern "C"
