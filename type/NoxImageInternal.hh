#pragma once

// Between the parts of the image type: the in-process type (NoxImage.cpp) and the operations that draw
// (copies, solid colours, the interprocess form).

#include <string>

#include "type/NoxImage.h"

namespace nox::image {

/// The cache key of an uploaded buffer: the GL name of its format, then its depth when not 8-bit, the
/// unpack alignment when not 1 and the bytes per row when rows are not packed.
std::string uploadKey(GLenum format, NoxImageColorDepth depth, int alignment, unsigned int bytesPerRow);

/// Reads the JSON forms that draw: {"color", "pixelsWide", "pixelsHigh"} and the interprocess form
/// {"ioSurface", "pixelsWide", "pixelsHigh", "scaleFactor"}; null for any other object.
NoxImage makeFromDrawnJson(struct json_object *json, unsigned long pixelsWide, unsigned long pixelsHigh);

}  // namespace nox::image
