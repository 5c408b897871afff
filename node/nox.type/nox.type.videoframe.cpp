/*
 * Two converters that each copy one field of a video frame to an output slot. Both write without a
 * check, so the output pointer must point to a valid slot.
 */
#include "node/nox.type/nox.type.videoframe.h"

extern "C" {

const char *nox_type_videoframe_image__moduleDetails =
    "{ \"title\" : \"Convert Frame to Image\", \"keywords\" : [ \"timestamp\" ], \"version\" : \"1.0.0\" }";
const char *nox_type_videoframe_real__moduleDetails =
    "{ \"title\" : \"Convert Frame to Timestamp\", \"keywords\" : [ ], \"version\" : \"1.0.0\" }";

void nox_type_videoframe_image__nodeEvent(NoxVideoFrame frame, NoxImage *image) {
    *image = frame.image;
}

void nox_type_videoframe_real__nodeEvent(NoxVideoFrame frame, NoxReal *timestamp) {
    *timestamp = frame.timestamp;
}

}  // extern "C"
