#pragma once

// The node class "nox.math.multiply.NoxReal" (Multiply, for reals): the product of a list of numbers.
//
// Ports: refresh (event), values (list of reals), product (output real).

#include "type/NoxReal.h"
#include "type/list/NoxList_NoxReal.h"

extern "C" {

extern const char *nox_math_multiply_NoxReal__moduleDetails;

/// The product of the values in list order, starting from 1 (an empty or null list gives 1).
void nox_math_multiply_NoxReal__nodeEvent(NoxList_NoxReal values, NoxReal *product);

}  // extern "C"
