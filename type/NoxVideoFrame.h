#pragma once

// NoxVideoFrame: one frame of video, an image with its timing, a structure passed by value that holds
// one image (retain and release forward to it).
// JSON form: {"image": image, "timestamp": seconds, "duration": seconds}; the interprocess form carries
// the image's interprocess form.

#include <stdbool.h>

#include "type/NoxImage.h"
#include "type/NoxReal.h"
#include "type/list/NoxList.h"

extern "C" {

struct json_object;

typedef struct NoxVideoFrame {
    /// The frame's picture; may be null.
    NoxImage image;
    /// Presentation time in seconds, relative to the first frame of the capture that made it.
    NoxReal timestamp;
    /// How long the frame lasts, in seconds, as the capture device reports it.
    NoxReal duration;
} NoxVideoFrame;
NOX_LIST_TYPEDEF(NoxVideoFrame)

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxVideoFrame__moduleDetails;

/// "image" through NoxImage_makeFromJson (null when absent), "timestamp" and "duration" through
/// NoxReal_makeFromJson (0 when absent).
NoxVideoFrame NoxVideoFrame_makeFromJson(struct json_object *json);
/// {"image", "timestamp", "duration"} in that order; the caller owns it.
struct json_object *NoxVideoFrame_getJson(NoxVideoFrame frame);
/// As NoxVideoFrame_getJson, with the image's interprocess form.
struct json_object *NoxVideoFrame_getInterprocessJson(NoxVideoFrame frame);
/// The image's summary, then the timestamp and the duration in seconds with three decimals (HTML); the
/// caller frees it.
char *NoxVideoFrame_getSummary(NoxVideoFrame frame);
NoxVideoFrame NoxVideoFrame_makeFromString(const char *text);
/// Compact JSON text; the caller frees it.
char *NoxVideoFrame_getString(NoxVideoFrame frame);
/// Compact JSON text of the interprocess form; the caller frees it.
char *NoxVideoFrame_getInterprocessString(NoxVideoFrame frame);
void NoxVideoFrame_retain(NoxVideoFrame frame);
void NoxVideoFrame_release(NoxVideoFrame frame);
/// Timestamps and durations equal by NoxReal_areEqual, images by NoxImage_areEqual.
bool NoxVideoFrame_areEqual(NoxVideoFrame a, NoxVideoFrame b);
/// By timestamp, then duration (NoxReal_isLessThan), then image (NoxImage_isLessThan).
bool NoxVideoFrame_isLessThan(NoxVideoFrame a, NoxVideoFrame b);

}  // extern "C"
