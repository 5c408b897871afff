#pragma once

// The node class "nox.image.frost" (Frost Image): distorts an image as if seen through frosted glass.
// Every output pixel samples the input at its own position pushed aside by fractal noise, red, green and
// blue each pushed by a slightly different amount, and the result is tinted.
//
// Ports: refresh (event), image (NoxImage), color (NoxColor, the tint; its alpha scales the opacity),
// brightness (NoxReal, multiplies the tint's red, green and blue), noiseCenter (NoxPoint2d), noiseTime
// (NoxReal, the noise's third coordinate), noiseAmount (NoxReal, displacement strength), noiseScale
// (NoxReal, feature size), chromaticAberration (NoxReal, spread between the channels, 0..2), levels
// (NoxInteger, octaves), roughness and spacing (NoxReal, amplitude and frequency factors per octave),
// iterations (NoxInteger, noise fields averaged), frostedImage (output NoxImage).
//
// levels and iterations below 1 count as 1; above 16 they count as 16, so that no port value can make a
// draw run without end.
//
// Where the noise's finest features span enough pixels (the usual case), the displacement is drawn first
// into a half-float image of a quarter of the width and height and read back filtered by the frost: the
// noise then costs a sixteenth of its work at every pixel, and the displacement differs from it by a
// small fraction of a pixel.
//
// The functions are called under the node's lock; the GL work runs in NoxGlContext_perform blocks.

#include "type/NoxColor.h"
#include "type/NoxImage.h"
#include "type/NoxInteger.h"
#include "type/NoxPoint2d.h"
#include "type/NoxReal.h"
#include "type/NoxShader.h"

extern "C" {

/// The class's metadata text.
extern const char *nox_image_frost__moduleDetails;

/// A node instance's data: a registered heap value (deallocator `free`).
typedef struct nox_image_frost_Instance {
    /// The frosted-glass shader (retained), kept for the instance's life so its program is built once.
    NoxShader frostedGlassShader;
    /// The shader that draws the displacement into a small image first, where that stands in for the noise
    /// at every pixel (NoxShader_getFrostedGlassNoiseImageSize); retained.
    NoxShader noiseShader;
} nox_image_frost_Instance;

/// New instance data holding a new frosted-glass shader and its noise shader; not retained for the caller.
nox_image_frost_Instance *nox_image_frost__nodeInstanceInit(void);
/// Null `image`: `frostedImage` = null, and the shader is left as it was. Otherwise the shader takes the
/// port values and `frostedImage` = a new image of the input's size and colour depth, with an alpha
/// channel (not retained), or null when rendering fails.
void nox_image_frost__nodeInstanceEvent(nox_image_frost_Instance **instance, NoxImage image, NoxColor color,
                                        NoxReal brightness, NoxPoint2d noiseCenter, NoxReal noiseTime,
                                        NoxReal noiseAmount, NoxReal noiseScale, NoxReal chromaticAberration,
                                        NoxInteger levels, NoxReal roughness, NoxReal spacing,
                                        NoxInteger iterations, NoxImage *frostedImage);
/// Releases the shaders.
void nox_image_frost__nodeInstanceFini(nox_image_frost_Instance **instance);

}  // extern "C"
