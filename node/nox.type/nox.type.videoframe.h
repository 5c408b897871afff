#pragma once

// The frame conversion node classes:
//   "nox.type.videoframe.image" (Convert Frame to Image): ports refresh, frame, image (output);
//   "nox.type.videoframe.real" (Convert Frame to Timestamp): ports refresh, frame, timestamp (output).
//
// The image goes to the output slot without a reference of its own: the caller retains what it finds
// there after the call.

#include "type/NoxImage.h"
#include "type/NoxReal.h"
#include "type/NoxVideoFrame.h"

extern "C" {

extern const char *nox_type_videoframe_image__moduleDetails;
extern const char *nox_type_videoframe_real__moduleDetails;

/// The frame's image (null for a frame without one).
void nox_type_videoframe_image__nodeEvent(NoxVideoFrame frame, NoxImage *image);
/// The frame's timestamp in seconds.
void nox_type_videoframe_real__nodeEvent(NoxVideoFrame frame, NoxReal *timestamp);

}  // extern "C"
