/*
 * Maps an element assembly method to its text and its GL primitive, and text back to a method,
 * through two tables in the same order. The enumerator's value is the index into both, so a new
 * enumerator needs an entry at the same position in each.
 */
#include "type/NoxMeshElementAssemblyMethod.h"

#include <cstring>

namespace {
const char *const methodTexts[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                   "individualLines",     "lineStrip",     "points"};
const GLenum methodModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN,
                              GL_LINES,     GL_LINE_STRIP,     GL_POINTS};
constexpr unsigned methodCount = sizeof methodTexts / sizeof methodTexts[0];
}  // namespace

extern "C" {

const char *NoxMesh_cStringForElementAssemblyMethod(NoxMesh_ElementAssemblyMethod method) {
    // A negative value becomes a huge unsigned one, -1 turning into 4294967295, so the single
    // upper-bound test rejects it too.
    const unsigned index = static_cast<unsigned>(method);
    return index < methodCount ? methodTexts[index] : nullptr;
}

NoxMesh_ElementAssemblyMethod NoxMesh_elementAssemblyMethodFromCString(const char *text) {
    if (text)
        for (unsigned i = 0; i < methodCount; ++i)
            if (strcmp(text, methodTexts[i]) == 0) return static_cast<NoxMesh_ElementAssemblyMethod>(i);
    return NoxMesh_IndividualTriangles;
}

GLenum NoxMesh_getGlModeForElementAssemblyMethod(NoxMesh_ElementAssemblyMethod method) {
    const unsigned index = static_cast<unsigned>(method);
    return index < methodCount ? methodModes[index] : GL_TRIANGLES;
}

}  // extern "C"
