#pragma once

// The node class "nox.image.color.map" (Map Image Colors): recolours an image through a gradient. Each
// pixel's brightness (of its un-premultiplied colour) picks a colour along a strip made from the list of
// colours, dark to bright, and the result is blended with the input pixel by an opacity.
//
// Ports: refresh (event), image (NoxImage), colors (NoxList_NoxColor), filterOpacity (NoxReal),
// mappedImage (output NoxImage).
//
// Stateless; the function may be called from any thread (the GL work runs in NoxGlContext_perform blocks).

#include "type/NoxImage.h"
#include "type/NoxReal.h"
#include "type/list/NoxList_NoxColor.h"

extern "C" {

/// The class's metadata text.
extern const char *nox_image_color_map__moduleDetails;

/// `mappedImage` = NoxImage_mapColors(image, colors, filterOpacity). The new image is not retained.
void nox_image_color_map__nodeEvent(NoxImage image, NoxList_NoxColor colors, NoxReal filterOpacity,
                                    NoxImage *mappedImage);

/// The image recoloured through the colours: a strip one pixel high with one premultiplied BGRA pixel per
/// colour (bytes truncated toward zero, low 8 bits kept) is sampled, with linear filtering, at the
/// brightness remapped onto the centres of its first and last pixels; the strip colour is mixed with the
/// input pixel by `amount` and multiplied by the input's alpha. The result has an alpha channel and the
/// input's size and colour depth; it is new (count 0).
///
/// Null for a null image or an empty colour list (there is no colour to map to); the input image itself
/// for a null colour list. Null also when rendering fails or the list is wider than a texture can be
/// (65535 colours).
NoxImage NoxImage_mapColors(NoxImage image, NoxList_NoxColor colors, NoxReal amount);

}  // extern "C"
