/*
 * Converts a noise choice to and from JSON and text, and describes it for people. Reading goes
 * through readNames, which accepts four names, and writing through writtenForm, which uses two, so
 * "perlin" reads as 0 and is written back as "rectangular".
 */
#include "type/NoxGradientNoise.h"

#include <json-c/json.h>

#include "type/NoxEnumeration.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxGradientNoise.h"

namespace {

// Two names may share a value, so this table can't be turned round for writing.
constexpr nox::EnumerationName readNames[] = {
    {"rectangular", NoxGradientNoise_Perlin},
    {"perlin", NoxGradientNoise_Perlin},
    {"triangular", NoxGradientNoise_Simplex},
    {"simplex", NoxGradientNoise_Simplex},
};

struct Written {
    const char *json;
    const char *summary;
};

// Keeps the JSON name and the summary of a value side by side. A value outside the enumeration
// gets empty strings rather than null, so both callers can pass the result on unchecked.
Written writtenForm(NoxGradientNoise value) {
    switch (value) {
        case NoxGradientNoise_Perlin:
            return {"rectangular", "Rectangular (Perlin)"};
        case NoxGradientNoise_Simplex:
            return {"triangular", "Triangular (Simplex)"};
        default:
            return {"", ""};
    }
}

}  // namespace

extern "C" {

const char *NoxGradientNoise__moduleDetails =
    R"({"title":"Gradient Noise","description":"A method for generating gradient noise.",)"
    R"("keywords":["perlin","simplex"],"version":"1.0.0","dependencies":["NoxList_NoxGradientNoise"]})";

NoxGradientNoise NoxGradientNoise_makeFromJson(json_object *json) {
    return nox::readEnumeration(json, readNames, NoxGradientNoise_Perlin);
}

json_object *NoxGradientNoise_getJson(NoxGradientNoise value) {
    return json_object_new_string(writtenForm(value).json);
}

char *NoxGradientNoise_getSummary(NoxGradientNoise value) {
    return nox::copyText(writtenForm(value).summary);
}

NoxGradientNoise NoxGradientNoise_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxGradientNoise_makeFromJson);
}

char *NoxGradientNoise_getString(NoxGradientNoise value) {
    return nox::printJson(NoxGradientNoise_getJson(value));
}

// The value is a plain integer, so there is nothing to count.
void NoxGradientNoise_retain(NoxGradientNoise) {}

void NoxGradientNoise_release(NoxGradientNoise) {}

NoxList_NoxGradientNoise NoxGradientNoise_getAllowedValues(void) {
    NoxList_NoxGradientNoise values = NoxListCreate_NoxGradientNoise();
    NoxListAppendValue_NoxGradientNoise(values, NoxGradientNoise_Perlin);
    NoxListAppendValue_NoxGradientNoise(values, NoxGradientNoise_Simplex);
    return values;
}

}  // extern "C"
