#pragma once

// The camera frame on the CPU image backend (type/NoxImageBackend.h): a memory image whose pixels are
// converted from the captured bytes straight into the image's layout (BGRA, bottom row first) the first
// time anything reads them, so a frame that the frame trigger drops is never converted.
//
//   packed 4:2:2 (YUYV, UYVY), NV12   libyuv, BT.601 limited range (the matrix platform/yuv/NoxYuv.hh
//                                     gives the camera's conversions)
//   MJPEG, JPEG                       TurboJPEG, decoded bottom row first into the image
//   BGRA                              one copy, rows reversed, alpha made opaque
//   the other formats                 the capture layer's conversion, then one copy
//
// The other half of the frame path, on the GL backend, is NoxVideoCapture.cpp's upload and
// NoxVideoPacked422 (the 4:2:2 shader).

#include "platform/capture/NoxCapture.hh"
#include "type/NoxImage.h"

/// The frame's image (count 0): opaque, of the frame's size (a JPEG's own size). Null, with the reason
/// logged (rate-limited: a camera can send bad frames at its frame rate), for bytes too short for the
/// size, unusable sizes and strides, a JPEG whose header can't be read, and formats the capture layer
/// doesn't know. Called on the capture's delivery queue; the conversion runs on the thread that first reads
/// the pixels and holds the sample buffer until then.
NoxImage NoxVideoCpuFrame_makeImage(const NoxCaptureSampleBufferRef &sample);
