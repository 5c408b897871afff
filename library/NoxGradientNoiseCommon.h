#pragma once

// Gradient noise: Perlin noise (rectangular lattice) and simplex noise (triangular lattice) for inputs of
// one to four dimensions and outputs of one to four components.
//
// The four functions with a real output are the cores. The others call the core of their input's
// dimension on shifted inputs, where p + k is the input with k added to every component (computed in the
// input's own precision):
//
//   output      from a real x                              from a point p
//   NoxReal     core(x)                                    core(p)
//   NoxPoint2d  (core(x), core(x + 1))                     (core(p), core(−p))
//   NoxPoint3d  (core(x − 1), core(x), core(x + 1))        (core(p − 1), core(p), core(p + 1))
//   NoxPoint4d  (core(x − 1), core(x), core(x + 1), core(x + 2))  and likewise for a point
//
// Lattice coordinates wrap at 256. Perlin noise is 0 at every lattice point; the one-dimensional cores
// stay within −1 to 1. A non-finite input gives a non-finite or meaningless value, never a fault.
// Pure functions: no state, no allocation, callable from any thread.

#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxPoint4d.h"
#include "type/NoxReal.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Module metadata (JSON): title and dependencies.
extern const char *NoxGradientNoiseCommon__moduleDetails;

NoxReal NoxGradientNoise_perlin_NoxReal_NoxReal(NoxReal x);
NoxPoint2d NoxGradientNoise_perlin_NoxReal_NoxPoint2d(NoxReal x);
NoxPoint3d NoxGradientNoise_perlin_NoxReal_NoxPoint3d(NoxReal x);
NoxPoint4d NoxGradientNoise_perlin_NoxReal_NoxPoint4d(NoxReal x);
NoxReal NoxGradientNoise_perlin_NoxPoint2d_NoxReal(NoxPoint2d p);
NoxPoint2d NoxGradientNoise_perlin_NoxPoint2d_NoxPoint2d(NoxPoint2d p);
NoxPoint3d NoxGradientNoise_perlin_NoxPoint2d_NoxPoint3d(NoxPoint2d p);
NoxPoint4d NoxGradientNoise_perlin_NoxPoint2d_NoxPoint4d(NoxPoint2d p);
NoxReal NoxGradientNoise_perlin_NoxPoint3d_NoxReal(NoxPoint3d p);
NoxPoint2d NoxGradientNoise_perlin_NoxPoint3d_NoxPoint2d(NoxPoint3d p);
NoxPoint3d NoxGradientNoise_perlin_NoxPoint3d_NoxPoint3d(NoxPoint3d p);
NoxPoint4d NoxGradientNoise_perlin_NoxPoint3d_NoxPoint4d(NoxPoint3d p);
NoxReal NoxGradientNoise_perlin_NoxPoint4d_NoxReal(NoxPoint4d p);
NoxPoint2d NoxGradientNoise_perlin_NoxPoint4d_NoxPoint2d(NoxPoint4d p);
NoxPoint3d NoxGradientNoise_perlin_NoxPoint4d_NoxPoint3d(NoxPoint4d p);
NoxPoint4d NoxGradientNoise_perlin_NoxPoint4d_NoxPoint4d(NoxPoint4d p);

NoxReal NoxGradientNoise_simplex_NoxReal_NoxReal(NoxReal x);
NoxPoint2d NoxGradientNoise_simplex_NoxReal_NoxPoint2d(NoxReal x);
NoxPoint3d NoxGradientNoise_simplex_NoxReal_NoxPoint3d(NoxReal x);
NoxPoint4d NoxGradientNoise_simplex_NoxReal_NoxPoint4d(NoxReal x);
NoxReal NoxGradientNoise_simplex_NoxPoint2d_NoxReal(NoxPoint2d p);
NoxPoint2d NoxGradientNoise_simplex_NoxPoint2d_NoxPoint2d(NoxPoint2d p);
NoxPoint3d NoxGradientNoise_simplex_NoxPoint2d_NoxPoint3d(NoxPoint2d p);
NoxPoint4d NoxGradientNoise_simplex_NoxPoint2d_NoxPoint4d(NoxPoint2d p);
NoxReal NoxGradientNoise_simplex_NoxPoint3d_NoxReal(NoxPoint3d p);
NoxPoint2d NoxGradientNoise_simplex_NoxPoint3d_NoxPoint2d(NoxPoint3d p);
NoxPoint3d NoxGradientNoise_simplex_NoxPoint3d_NoxPoint3d(NoxPoint3d p);
NoxPoint4d NoxGradientNoise_simplex_NoxPoint3d_NoxPoint4d(NoxPoint3d p);
NoxReal NoxGradientNoise_simplex_NoxPoint4d_NoxReal(NoxPoint4d p);
NoxPoint2d NoxGradientNoise_simplex_NoxPoint4d_NoxPoint2d(NoxPoint4d p);
NoxPoint3d NoxGradientNoise_simplex_NoxPoint4d_NoxPoint3d(NoxPoint4d p);
NoxPoint4d NoxGradientNoise_simplex_NoxPoint4d_NoxPoint4d(NoxPoint4d p);

#ifdef __cplusplus
}
#endif
