#pragma once

// NoxAudioSamples: one channel of audio amplitudes, a structure passed by value that holds one heap
// block of samples (retain and release forward to it).
// JSON form: {"samples": [amplitude, …], "samplesPerSecond": rate}.

#include <stdbool.h>
#include <stdint.h>

#include "type/NoxReal.h"
#include "type/list/NoxList.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef struct NoxAudioSamples {
    /// Number of samples in `samples`.
    int64_t sampleCount;
    /// `sampleCount` amplitudes, registered with the reference counter (deallocator `free`); null when
    /// there are none.
    double *samples;
    /// Sampling rate of the buffer.
    NoxReal samplesPerSecond;
} NoxAudioSamples;
NOX_LIST_TYPEDEF(NoxAudioSamples)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxAudioSamples__moduleDetails;

/// The number of samples per channel in one audio buffer: 512.
extern const int64_t NoxAudioSamples_bufferSize;
/// The sampling rate of audio buffers, in samples per second: 48000.
extern const double NoxAudioSamples_sampleRate;

/// A value with a new, uninitialised, registered block of `count` samples and a rate of 0. A count of 0
/// or less gives no samples; so does a count too large to allocate (logged).
NoxAudioSamples NoxAudioSamples_alloc(int64_t count);

/// "samples": a non-empty array gives that many samples, each read with NoxReal_makeFromJson; anything
/// else no samples. "samplesPerSecond" through NoxReal_makeFromJson, 0 when absent.
NoxAudioSamples NoxAudioSamples_makeFromJson(struct json_object *json);
/// {"samples": [...], "samplesPerSecond": rate}, each value through NoxReal_getJson; the caller owns it.
struct json_object *NoxAudioSamples_getJson(NoxAudioSamples value);
/// "N samples @ R kHz"; the caller frees it.
char *NoxAudioSamples_getSummary(NoxAudioSamples value);
NoxAudioSamples NoxAudioSamples_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxAudioSamples_getString(NoxAudioSamples value);
void NoxAudioSamples_retain(NoxAudioSamples value);
void NoxAudioSamples_release(NoxAudioSamples value);

/// True when every sample's magnitude is below 0.0001 (so also without samples).
bool NoxAudioSamples_isEmpty(NoxAudioSamples value);
/// True when there is at least one sample.
bool NoxAudioSamples_isPopulated(NoxAudioSamples value);

#ifdef __cplusplus
}
#endif
