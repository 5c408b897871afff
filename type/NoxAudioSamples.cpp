/*
 * Builds, serialises and inspects one channel of amplitudes, passed around as a small struct whose
 * samples live in a single reference-counted heap block. Copying the struct copies only the
 * pointer, so copies share the block, and retain and release act on that pointer alone. JSON input
 * gets its storage from the same allocator as direct callers, so both kinds of value are
 * registered alike. The text forms go through the JSON forms in both directions.
 */
#include "type/NoxAudioSamples.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>

#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxAudioSamples.h"

const char *NoxAudioSamples__moduleDetails =
    R"({"title":"Audio Samples","description":"A set of audio amplitudes for a single channel.",)"
    R"("keywords":["sound","waveform","amplitude"],"version":"1.0.0",)"
    R"("dependencies":["NoxReal","NoxList_NoxAudioSamples"]})";

const int64_t NoxAudioSamples_bufferSize = 512;
const double NoxAudioSamples_sampleRate = 48000.0;

// The count and pointer are filled in only once malloc has succeeded, so each early return gives a
// count of 0 with a null pointer. The division by sizeof(double) keeps the byte size from
// wrapping: with a 64-bit size_t the largest accepted count is 2^61 - 1.
NoxAudioSamples NoxAudioSamples_alloc(int64_t count) {
    NoxAudioSamples value{0, nullptr, 0};
    if (count <= 0) return value;
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(double)) {
        NOX_LOG(NoxLogError, "Couldn't allocate %lld audio samples.", static_cast<long long>(count));
        return value;
    }
    double *samples = static_cast<double *>(malloc(static_cast<size_t>(count) * sizeof(double)));
    if (!samples) {
        NOX_LOG(NoxLogError, "Couldn't allocate %lld audio samples.", static_cast<long long>(count));
        return value;
    }
    NoxRegister(samples, free);
    value.sampleCount = count;
    value.samples = samples;
    return value;
}

NoxAudioSamples NoxAudioSamples_makeFromJson(json_object *json) {
    NoxAudioSamples value{0, nullptr, 0};
    json_object *member = nullptr;
    if (json_object_object_get_ex(json, "samples", &member) &&
        json_object_get_type(member) == json_type_array) {
        const size_t count = json_object_array_length(member);
        if (count > 0) {
            value = NoxAudioSamples_alloc(static_cast<int64_t>(count));
            // Bounded by the allocated count, not the array's length, so a failed allocation
            // writes nothing through the null pointer.
            for (int64_t i = 0; i < value.sampleCount; ++i)
                value.samples[i] =
                    NoxReal_makeFromJson(json_object_array_get_idx(member, static_cast<size_t>(i)));
        }
    }
    // Read independently of the samples, so an object with only a rate of 48000 gives no samples
    // at 48000.
    if (json_object_object_get_ex(json, "samplesPerSecond", &member))
        value.samplesPerSecond = NoxReal_makeFromJson(member);
    return value;
}

json_object *NoxAudioSamples_getJson(NoxAudioSamples value) {
    json_object *json = json_object_new_object();
    json_object *samples = json_object_new_array_ext(value.samples ? static_cast<int>(value.sampleCount) : 0);
    if (value.samples)
        for (int64_t i = 0; i < value.sampleCount; ++i)
            json_object_array_add(samples, NoxReal_getJson(value.samples[i]));
    // Adding a member hands its reference to the object, so releasing the outer object is enough.
    json_object_object_add(json, "samples", samples);
    json_object_object_add(json, "samplesPerSecond", NoxReal_getJson(value.samplesPerSecond));
    return json;
}

char *NoxAudioSamples_getSummary(NoxAudioSamples value) {
    // %g drops trailing zeros: 512 samples at 44100 read "512 samples @ 44.1 kHz".
    return nox::formatText("%lld samples @ %g kHz", static_cast<long long>(value.sampleCount),
                           value.samplesPerSecond / 1000);
}

NoxAudioSamples NoxAudioSamples_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxAudioSamples_makeFromJson);
}

char *NoxAudioSamples_getString(NoxAudioSamples value) {
    return nox::printJson(NoxAudioSamples_getJson(value));
}

void NoxAudioSamples_retain(NoxAudioSamples value) {
    NoxRetain(value.samples);
}

void NoxAudioSamples_release(NoxAudioSamples value) {
    NoxRelease(value.samples);
}

bool NoxAudioSamples_isEmpty(NoxAudioSamples value) {
    if (!value.samples) return true;
    // The negated comparison makes a NaN sample count as sound, since NaN fails every ordering
    // test.
    for (int64_t i = 0; i < value.sampleCount; ++i)
        if (!(std::fabs(value.samples[i]) < 0.0001)) return false;
    return true;
}

// Tests the count, not the amplitudes, so a block of silence is both populated and empty.
bool NoxAudioSamples_isPopulated(NoxAudioSamples value) {
    return value.sampleCount > 0;
}
