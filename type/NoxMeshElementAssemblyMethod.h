#pragma once

// The element assembly method of a mesh: how its vertices (or elements) form primitives. A shader keeps
// one program per primitive kind and picks it by this value (type/NoxShader.h); the image renderer draws
// individual triangles.
//
// This header holds the enumeration and its texts; the mesh type itself builds on it.

#include <GL/gl.h>

#ifdef __cplusplus
extern "C" {
#endif

// A fixed underlying type in C++ keeps values outside the named ones (which the functions below accept)
// well defined; C sees the same 32-bit int.
#ifdef __cplusplus
typedef enum : int {
#else
typedef enum {
#endif
    NoxMesh_IndividualTriangles = 0,  ///< "individualTriangles", GL_TRIANGLES
    NoxMesh_TriangleStrip = 1,        ///< "triangleStrip", GL_TRIANGLE_STRIP
    NoxMesh_TriangleFan = 2,          ///< "triangleFan", GL_TRIANGLE_FAN
    NoxMesh_IndividualLines = 3,      ///< "individualLines", GL_LINES
    NoxMesh_LineStrip = 4,            ///< "lineStrip", GL_LINE_STRIP
    NoxMesh_Points = 5,               ///< "points", GL_POINTS
} NoxMesh_ElementAssemblyMethod;

/// The method's text ("individualTriangles", …); null for a value above 5. The text is static.
const char *NoxMesh_cStringForElementAssemblyMethod(NoxMesh_ElementAssemblyMethod method);
/// The method named by `text` (exact, case-sensitive); any other text, and null, give individual triangles.
NoxMesh_ElementAssemblyMethod NoxMesh_elementAssemblyMethodFromCString(const char *text);
/// The GL primitive of the method: GL_TRIANGLES for individual triangles and for values outside 1 to 5.
GLenum NoxMesh_getGlModeForElementAssemblyMethod(NoxMesh_ElementAssemblyMethod method);

#ifdef __cplusplus
}
#endif
