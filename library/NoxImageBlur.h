#pragma once

// Image blur on the GPU (libNoxImageBlur). A kernel's weights live in a one-row float image (tap 0 the
// centre, tap i the pixel i away), which the blur shader walks: separable two-pass blurs for Gaussian,
// linear and box kernels, a disc blur, a one-direction blur at an angle, and radial blurs (towards a
// centre, or rotating about it). Each may be masked by a second image, whose lightness scales the blur
// per pixel (black: unblurred), and may grow the output so that the blur spills past the edges.
//
// Outputs are new images (count 0) at the input's colour depth and wrap mode, drawn through the image
// renderer (library/NoxImageRenderer.h). A radius below 0.0001 pixels answers the input itself.
//
// Limits: a weight table has at most NoxImageBlur_maxWeightCount taps; a Gaussian radius is taken as at
// most NoxImageBlur_maxGaussianRadius pixels (beyond it the table, cut where a weight falls to 1/2550,
// would shrink again and vanish); a disc blur samples at most NoxImageBlur_maxDiscExtent pixels out each
// way (lower quality beyond); an output larger than a texture may be is refused. Each is logged.
//
// Threads: a blur object may be used from any thread. Its two shaders serve one call at a time; a call
// that finds them busy draws with shaders of its own (same programs, so nothing is compiled again).

#include <stdbool.h>

#include "type/NoxImage.h"
#include "type/NoxPoint2d.h"

/// The blur object: two retained shaders, registered with the reference counter with the deallocator
/// NoxImageBlur_free. Retain and release it with NoxRetain and NoxRelease.
typedef struct _NoxImageBlur *NoxImageBlur;

/// Kernel shapes.
typedef enum {
    NoxImageBlur_Shape_Gaussian = 0,
    NoxImageBlur_Shape_Linear = 1,  ///< weights falling linearly to 0 at 1.4 × the radius
    NoxImageBlur_Shape_Box = 2,     ///< equal weights out to the radius (the last tap its fraction)
    NoxImageBlur_Shape_Disc = 3,    ///< a round kernel, in one pass
} NoxImageBlur_Shape;

/// How a radial blur spreads: along the line from the centre (a zoom) or around the centre (a spin).
typedef enum {
    NoxImageBlur_Dispersion_Linear = 0,
    NoxImageBlur_Dispersion_Radial = 1,
} NoxImageBlur_Dispersion;

/// Which side of each pixel a one-direction or radial blur gathers from.
typedef enum {
    NoxImageBlur_Symmetry_Forward = 0,
    NoxImageBlur_Symmetry_Backward = 1,
    NoxImageBlur_Symmetry_Both = 2,
} NoxImageBlur_Symmetry;

enum {
    NoxImageBlur_maxWeightCount = 16384,
    NoxImageBlur_maxGaussianRadius = 1000,
    NoxImageBlur_maxDiscExtent = 128,
};

extern "C" {

/// A blur object with its "Blur Shader" and "Disc Blur Shader".
NoxImageBlur NoxImageBlur_make(void);
/// The deallocator: releases the shaders.
void NoxImageBlur_free(void *blur);

/// The weight table of the shape for `radius` pixels as an n × 1 GL_LUMINANCE32F_ARB image (n from 1 to
/// NoxImageBlur_maxWeightCount; tap 0 first). Gaussian: the pixel-wide integrals of a normal curve of
/// deviation 0.6 × radius, down to the first at or below 1/2550. Linear: 1 − i / (1.4 × radius + 1).
/// Box and disc: ⌈radius + 1⌉ taps of 1, the last being the radius's fraction when it has one. A radius
/// that is NaN or negative counts as 0 (NaN logged); infinite or huge ones are clamped (logged). Null
/// when no image could be made.
NoxImage NoxImageBlur_calculateWeights(NoxImageBlur_Shape shape, double radius);

/// Blurs the image by `radius` pixels (times the image's scale factor): Gaussian, linear and box kernels
/// in two passes (horizontal, then vertical), the disc in one. `quality` (0 to 1; the disc at least
/// 0.01) is the share of taps sampled; below 0.75 the sample positions are jittered against banding.
/// With `expandBounds` the output grows by the kernel's reach on every side, transparent beyond the
/// input. The mask, when non-null, scales the radius by its lightness at each pixel. Null for a null
/// image or a null blur object, or when drawing fails.
NoxImage NoxImageBlur_blur(NoxImageBlur blur, NoxImage image, NoxImage mask, NoxImageBlur_Shape shape,
                           bool expandBounds, double radius, double quality);
/// One pass along the direction `angle` degrees from the x axis (counter-clockwise), gathering from both
/// sides when `symmetric`, else from behind only.
NoxImage NoxImageBlur_blurDirectionally(NoxImageBlur blur, NoxImage image, NoxImage mask,
                                        NoxImageBlur_Shape shape, bool symmetric, bool expandBounds,
                                        double radius, double quality, double angle);
/// One pass towards `center` (the system's coordinates over the image: x from -1 to 1) for a linear
/// dispersion, or rotating about it for a radial one (whose weights span twice the radius).
NoxImage NoxImageBlur_blurRadially(NoxImageBlur blur, NoxImage image, NoxImage mask, NoxImageBlur_Shape shape,
                                   NoxImageBlur_Dispersion dispersion, NoxImageBlur_Symmetry symmetry,
                                   NoxPoint2d center, double radius, double quality, bool expandBounds);

/// A Gaussian blur of `radius` pixels at full quality, without mask or growth, through a temporary blur
/// object.
NoxImage NoxImage_blur(NoxImage image, double radius);

}  // extern "C"
