/*
 * Evaluates one of two one-dimensional noise functions at a position and rescales the result
 * linearly into the caller's range. The noise is shifted to start at zero, multiplied by the width
 * of the target range, divided by the width of the noise range and shifted to scaledStart. With a
 * noise range of −1..1, noise 0.5 and a target of 10..20 give (0.5 + 1) * 10 / 2 + 10 = 17.5.
 */
#include "node/nox.noise/nox.noise.gradient.NoxReal.NoxReal.h"

#include "library/NoxGradientNoiseCommon.h"

extern "C" {

const char *nox_noise_gradient_NoxReal_NoxReal__moduleDetails =
    "{ \"title\" : \"Make Gradient Noise\", \"keywords\" : [ \"perlin\", \"simplex\", \"random\", "
    "\"pseudo\", "
    "\"natural\" ], \"version\" : \"2.0.0\", \"dependencies\" : [ \"NoxGradientNoiseCommon\" ], "
    "\"genericTypes\" : { \"NoxGenericType1\" : { \"compatibleTypes\" : [ \"NoxReal\", \"NoxPoint2d\", "
    "\"NoxPoint3d\", \"NoxPoint4d\" ] }, \"NoxGenericType2\" : { \"compatibleTypes\" : [ \"NoxReal\", "
    "\"NoxPoint2d\", \"NoxPoint3d\", \"NoxPoint4d\" ] } }, \"node\" : { \"exampleCompositions\" : [ "
    "\"ShowGradientNoise.nox\" ] } }";

void nox_noise_gradient_NoxReal_NoxReal__nodeEvent(NoxReal position, NoxGradientNoise gradientNoise,
                                                   NoxReal scaledStart, NoxReal scaledEnd, NoxReal *value) {
    if (!value) return;

    // An unknown noise kind maps the noise value 0, the middle of the range, rather than whatever the
    // output held before.
    NoxReal noise = 0;
    if (gradientNoise == NoxGradientNoise_Perlin)
        noise = NoxGradientNoise_perlin_NoxReal_NoxReal(position);
    else if (gradientNoise == NoxGradientNoise_Simplex)
        noise = NoxGradientNoise_simplex_NoxReal_NoxReal(position);

    NoxReal minimum, maximum;
    NoxReal_getGradientRange(&minimum, &maximum);
    // This is the divisor below, so it must not be zero.
    const NoxReal sourceSpan = NoxReal_makeNonzero(NoxReal_subtract(maximum, minimum));
    // Negative when scaledEnd lies below scaledStart, which is what flips the output: for 20..10
    // the span is −10, and noise 0.5 gives 12.5.
    const NoxReal targetSpan = NoxReal_subtract(scaledEnd, scaledStart);
    *value = NoxReal_add(
        NoxReal_divide(NoxReal_scale(NoxReal_subtract(noise, minimum), targetSpan), sourceSpan), scaledStart);
}

}  // extern "C"
