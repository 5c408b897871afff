#pragma once

// Between the parts of the image type: the in-process type (type/NoxImage.cpp, libNoxTypes) and the
// operations that draw through the image renderer (library/NoxImageTransfer.cpp, libNoxImageTransfer):
// copies, solid colours and the interprocess form. The renderer sits above the value types, so the
// drawing library hands the type module the operations that the type's JSON forms need when it loads.

#include <string>

#include "type/NoxImage.h"

namespace nox::image {

/// The cache key of an uploaded buffer: the GL name of its format, then its depth when not 8-bit, the
/// unpack alignment when not 1 and the bytes per row when rows are not packed.
std::string uploadKey(GLenum format, NoxImageColorDepth depth, int alignment, unsigned int bytesPerRow);

/// What the drawing library provides to the type module.
struct DrawingOperations {
    /// Reads the JSON forms that draw: {"color", "pixelsWide", "pixelsHigh"} and the interprocess form
    /// {"ioSurface", "pixelsWide", "pixelsHigh", "scaleFactor"}; null for any other object.
    NoxImage (*makeFromDrawnJson)(struct json_object *json, unsigned long pixelsWide,
                                  unsigned long pixelsHigh);
    /// NoxImage_getInterprocessJson.
    struct json_object *(*getInterprocessJson)(NoxImage image);
};

/// Called once by the drawing library as it loads.
void setDrawingOperations(const DrawingOperations &operations);

}  // namespace nox::image
