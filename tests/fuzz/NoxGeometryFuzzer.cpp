// libFuzzer target for the readers of the points, the colour and the transforms: any text reaching a
// port is read, and whatever comes back is summarised and printed. A point or colour printed, read back
// and printed again must print the same, since the string form is how values travel between processes.
// How to build and run: see tests/fuzz/CMakeLists.txt (corpus: tests/fuzz/corpus/geometry).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "type/NoxColor.h"
#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxPoint4d.h"
#include "type/NoxTransform.h"
#include "type/NoxTransform2d.h"

namespace {

/// Reads `text`, prints the value, reads the printed text and prints again: the two prints must agree.
template <typename Value>
void readPrintAndReadBack(const char *text, Value (*makeFromString)(const char *), char *(*getString)(Value),
                          char *(*getSummary)(Value)) {
    Value value = makeFromString(text);
    free(getSummary(value));
    char *printed = getString(value);
    char *again = getString(makeFromString(printed));
    if (std::strcmp(printed, again) != 0) __builtin_trap();
    free(printed);
    free(again);
}

template <typename Value>
void readAndPrint(const char *text, Value (*makeFromString)(const char *), char *(*getString)(Value),
                  char *(*getSummary)(Value)) {
    Value value = makeFromString(text);
    free(getSummary(value));
    free(getString(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *input = text.c_str();

    readPrintAndReadBack(input, NoxPoint2d_makeFromString, NoxPoint2d_getString, NoxPoint2d_getSummary);
    readPrintAndReadBack(input, NoxPoint3d_makeFromString, NoxPoint3d_getString, NoxPoint3d_getSummary);
    readPrintAndReadBack(input, NoxPoint4d_makeFromString, NoxPoint4d_getString, NoxPoint4d_getSummary);
    readPrintAndReadBack(input, NoxColor_makeFromString, NoxColor_getString, NoxColor_getSummary);
    free(NoxColor_getShortSummary(NoxColor_makeFromString(input)));
    readPrintAndReadBack(input, NoxTransform2d_makeFromString, NoxTransform2d_getString,
                         NoxTransform2d_getSummary);
    readAndPrint(input, NoxTransform_makeFromString, NoxTransform_getString, NoxTransform_getSummary);

    NoxTransform transform = NoxTransform_makeFromString(input);
    float matrix[16], inverse[16];
    NoxTransform_getMatrix(transform, matrix);
    NoxTransform_invertMatrix4x4(matrix, inverse);
    NoxTransform made = NoxTransform_makeFromMatrix4x4(inverse);
    NoxTransform_getEuler(made);
    NoxTransform_getQuaternion(transform);
    NoxTransform_getDirection(transform);
    return 0;
}
