/*
 * Converts a video frame between its structure, JSON, JSON text and an HTML summary, and compares
 * two frames. The text forms are made by way of the JSON functions, and both JSON forms come from
 * one builder and differ only in how the image is written. Retain and release touch the image
 * alone.
 */
#include "type/NoxVideoFrame.h"

#include <json-c/json.h>

#include <cstdlib>

#include "type/NoxText.h"
#include "type/NoxTypeConvention.hh"

// The adjacent raw literals join into one JSON text, so a piece that ends in the middle of the
// object must carry its own trailing comma.
const char *NoxVideoFrame__moduleDetails =
    R"({"title":"Video Frame","description":"An image and timestamp for a single frame of video.",)"
    R"("keywords":["image","timestamp","duration","camera","movie"],"version":"1.0.0",)"
    R"("dependencies":["NoxImage","NoxReal"]})";

namespace {

// Takes over the caller's reference to `image`: json_object_object_add hands it to the new object,
// which frees it with itself. A null `image` is stored as JSON null, so the key is still written.
json_object *frameJson(NoxVideoFrame frame, json_object *image) {
    json_object *json = json_object_new_object();
    json_object_object_add(json, "image", image);
    json_object_object_add(json, "timestamp", NoxReal_getJson(frame.timestamp));
    json_object_object_add(json, "duration", NoxReal_getJson(frame.duration));
    return json;
}

}  // namespace

NoxVideoFrame NoxVideoFrame_makeFromJson(json_object *json) {
    // These values stand for whatever the JSON lacks. json_object_object_get_ex also returns false
    // for null JSON and for JSON that is not an object, so such input gives exactly this frame.
    NoxVideoFrame frame{nullptr, 0, 0};
    json_object *member = nullptr;
    // `member` is borrowed from `json`, so it must not be put here.
    if (json_object_object_get_ex(json, "image", &member)) frame.image = NoxImage_makeFromJson(member);
    if (json_object_object_get_ex(json, "timestamp", &member)) frame.timestamp = NoxReal_makeFromJson(member);
    if (json_object_object_get_ex(json, "duration", &member)) frame.duration = NoxReal_makeFromJson(member);
    return frame;
}

json_object *NoxVideoFrame_getJson(NoxVideoFrame frame) {
    return frameJson(frame, NoxImage_getJson(frame.image));
}

json_object *NoxVideoFrame_getInterprocessJson(NoxVideoFrame frame) {
    return frameJson(frame, NoxImage_getInterprocessJson(frame.image));
}

char *NoxVideoFrame_getSummary(NoxVideoFrame frame) {
    char *image = NoxImage_getSummary(frame.image);
    char *summary =
        NoxText_format("%s<br />Timestamp: <tt>%.3f</tt> seconds<br />Frame duration: <tt>%.3f</tt> seconds",
                       image ? image : "", frame.timestamp, frame.duration);
    // Freed only now because the format call above reads it; freeing null does nothing.
    free(image);
    return summary ? summary : nox::copyText("");
}

NoxVideoFrame NoxVideoFrame_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxVideoFrame_makeFromJson);
}

char *NoxVideoFrame_getString(NoxVideoFrame frame) {
    return nox::printJson(NoxVideoFrame_getJson(frame));
}

char *NoxVideoFrame_getInterprocessString(NoxVideoFrame frame) {
    return nox::printJson(NoxVideoFrame_getInterprocessJson(frame));
}

void NoxVideoFrame_retain(NoxVideoFrame frame) {
    NoxImage_retain(frame.image);
}

void NoxVideoFrame_release(NoxVideoFrame frame) {
    NoxImage_release(frame.image);
}

bool NoxVideoFrame_areEqual(NoxVideoFrame a, NoxVideoFrame b) {
    // The numbers are compared first, so the images are looked at only when both times are equal.
    return NoxReal_areEqual(a.timestamp, b.timestamp) && NoxReal_areEqual(a.duration, b.duration) &&
           NoxImage_areEqual(a.image, b.image);
}

bool NoxVideoFrame_isLessThan(NoxVideoFrame a, NoxVideoFrame b) {
    // Each time is tested in both directions, because a false first test means either greater or
    // equal. With timestamps 2 and 1 the first test fails and the second succeeds, so the answer
    // is false and the durations are never consulted.
    if (NoxReal_isLessThan(a.timestamp, b.timestamp)) return true;
    if (NoxReal_isLessThan(b.timestamp, a.timestamp)) return false;
    if (NoxReal_isLessThan(a.duration, b.duration)) return true;
    if (NoxReal_isLessThan(b.duration, a.duration)) return false;
    return NoxImage_isLessThan(a.image, b.image);
}
