#pragma once

// The node class "nox.noise.gradient.NoxReal.NoxReal" (Make Gradient Noise): a position turned into a
// smoothly varying pseudo-random value, mapped from the noise range −1..1 into scaledStart..scaledEnd.
// Stateless; callable from any thread.
//
// Ports: refresh (event), position (NoxReal), gradientNoise (NoxGradientNoise), scaledStart and
// scaledEnd (NoxReal), value (NoxReal output).

#include "type/NoxGradientNoise.h"
#include "type/NoxReal.h"

extern "C" {

/// The class's metadata text.
extern const char *nox_noise_gradient_NoxReal_NoxReal__moduleDetails;

/// Writes to `value` the one-dimensional Perlin (gradientNoise 0) or simplex (1) noise at `position`,
/// mapped linearly so that −1 gives scaledStart and 1 gives scaledEnd (an inverted range flips the
/// output). Any other noise kind counts as noise 0: the value is the middle of the range.
void nox_noise_gradient_NoxReal_NoxReal__nodeEvent(NoxReal position, NoxGradientNoise gradientNoise,
                                                   NoxReal scaledStart, NoxReal scaledEnd, NoxReal *value);

}  // extern "C"
