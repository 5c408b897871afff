/*
 * Folds a list of reals into one product, reading it through the list accessors.
 */
#include "node/nox.math/nox.math.multiply.h"

extern "C" {

// Kept exactly as the class has always published it, trailing commas included.
const char *nox_math_multiply_NoxReal__moduleDetails =
    "{ \"title\": \"Multiply\", \"keywords\": [ \"product\", \"times\", \"*\", \"•\", \"×\", \"x\", "
    "\"arithmetic\", \"calculate\", \"component-wise\", \"element-wise\", \"entrywise\", \"Hadamard "
    "product\", "
    "\"Schur product\", \"array\", \"vector\", ], \"version\": \"2.1.0\", \"genericTypes\": { \"NoxReal\": { "
    "\"defaultType\": \"NoxReal\", \"compatibleTypes\": [ \"NoxInteger\", \"NoxReal\", \"NoxPoint2d\", "
    "\"NoxPoint3d\", \"NoxPoint4d\" ], }, }, \"node\": { \"exampleCompositions\": [ ], }, }";

void nox_math_multiply_NoxReal__nodeEvent(NoxList_NoxReal values, NoxReal *product) {
    *product = 1.0;
    const unsigned long count = NoxListGetCount_NoxReal(values);
    // List positions run from 1 to the count, so a count of 0 skips the loop. The values 2, 3 and
    // 4 take the product from 1 to 2, 6 and 24.
    for (unsigned long position = 1; position <= count; ++position)
        *product *= NoxListGetValue_NoxReal(values, position);
}

}  // extern "C"
