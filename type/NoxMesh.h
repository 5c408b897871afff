#pragma once

// NoxMesh: reference-counted geometry. Per-vertex positions, normals, texture coordinates and colours, an
// optional element (index) list, and the way the elements (or the vertices, when there are no elements)
// form primitives: the element assembly method, which also picks a shader's program (type/NoxShader.h).
//
// A mesh's data lives on the CPU (malloc'd arrays the mesh owns), on the GPU (one combined vertex buffer
// and one element buffer from the buffer pool, gpu/NoxGlPool.h), or both; each side is made from the other
// on demand. The combined buffer holds the positions (3 floats a vertex) from byte 0, then, for each
// attribute present and in this order, the normals (3 floats), texture coordinates (2 floats) and colours
// (4 floats, premultiplied); floats that no attribute writes hold -42.
//
// Upload and download run in NoxGlContext_perform blocks and check what is missing inside the block, so
// several threads may read one mesh (bounds, CPU arrays) at once. Changing a mesh (set…, remove…) while
// another thread uses it is the caller's business.
//
// Sizes are bounded: a mesh has at most NoxMesh_maxVertexCount vertices and NoxMesh_maxElementCount
// elements; anything larger is refused with a log line.
//
// JSON form: {"pointer": address}. Reading it uses an address only when it is a live mesh of this
// process (or one of the shared meshes); any other address reads as null.

#include <stdbool.h>
#include <stdint.h>

#include "gpu/NoxGlContext.hh"
#include "type/NoxColor.h"
#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/list/NoxList_NoxColor.h"
#include "type/list/NoxList_NoxPoint2d.h"
#include "type/list/NoxList_NoxPoint3d.h"

struct json_object;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Element assembly method and face culling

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

/// Which faces are not drawn.
#ifdef __cplusplus
typedef enum : int {
#else
typedef enum {
#endif
    NoxMesh_CullNone = 0,        ///< every face is drawn
    NoxMesh_CullBackfaces = 1,   ///< GL_BACK (the default)
    NoxMesh_CullFrontfaces = 2,  ///< GL_FRONT
} NoxMesh_FaceCulling;

/// The method's text ("individualTriangles", …); null for a value above 5. The text is static.
const char *NoxMesh_cStringForElementAssemblyMethod(NoxMesh_ElementAssemblyMethod method);
/// The method named by `text` (exact, case-sensitive); any other text, and null, give individual triangles.
NoxMesh_ElementAssemblyMethod NoxMesh_elementAssemblyMethodFromCString(const char *text);
/// The GL primitive of the method: GL_TRIANGLES for individual triangles and for values outside 1 to 5.
GLenum NoxMesh_getGlModeForElementAssemblyMethod(NoxMesh_ElementAssemblyMethod method);

// ---- The record

/// The mesh record, zero-initialised, registered with the reference counter with the deallocator
/// NoxMesh_free.
/// Thread-safety: once shared, changed only by NoxMesh_upload and NoxMesh_download, inside GL blocks (one
/// thread at a time holds the context).
typedef struct _NoxMesh {
    uint32_t vertexCount;
    float *positions;           ///< 3 floats a vertex, or null
    float *normals;             ///< 3 floats a vertex, or null
    float *textureCoordinates;  ///< 2 floats a vertex, or null
    float *colors;              ///< 4 floats a vertex (premultiplied), or null

    uint32_t elementCount;
    uint32_t *elements;  ///< one index per element, or null

    NoxMesh_ElementAssemblyMethod elementAssemblyMethod;
    double primitiveSize;  ///< the size of points or lines
    NoxMesh_FaceCulling faceCulling;

    GLuint combinedBuffer;        ///< the GPU vertex data; 0 when not uploaded
    uint32_t combinedBufferSize;  ///< bytes
    unsigned long normalOffset;   ///< byte offsets in the combined buffer; 0 when absent
    unsigned long textureCoordinateOffset;
    unsigned long colorOffset;

    GLuint elementBuffer;        ///< the GPU indices; 0 when none
    uint32_t elementBufferSize;  ///< bytes
} * NoxMesh;

/// An axis-aligned box given by its centre and size.
typedef struct NoxBox {
    NoxPoint3d center;
    NoxPoint3d size;
} NoxBox;

/// The largest vertex and element counts a mesh may have.
enum { NoxMesh_maxVertexCount = 1 << 24, NoxMesh_maxElementCount = 1 << 26 };

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxMesh__moduleDetails;

// ---- Making

/// Allocates (malloc) each array whose out pointer is non-null at its size for `vertexCount` vertices
/// (positions and normals 3 floats, texture coordinates 2, colours 4); the elements only when
/// `elementCount` is non-zero (else null is written). Counts above the limits, or a failed allocation,
/// write null everywhere (logged).
void NoxMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                float **textureCoordinates, float **colors, unsigned int elementCount,
                                unsigned int **elements);
/// A mesh owning the arrays (malloc'd; any may be null), uploaded at once. Counts above the limits give
/// null (logged), and the arrays are freed.
NoxMesh NoxMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                   float *textureCoordinates, float *colors, unsigned int elementCount,
                                   unsigned int *elements, NoxMesh_ElementAssemblyMethod method);
/// A mesh on GPU buffers from the buffer pool (no CPU data); the mesh retains both buffers and releases
/// them when freed. Null (logged) when the attributes wouldn't fit in the buffers' sizes, or counts are
/// above the limits.
NoxMesh NoxMesh_makeFromGPUBuffers(unsigned int vertexCount, GLuint combinedBuffer,
                                   unsigned int combinedBufferSize, unsigned long normalOffset,
                                   unsigned long textureCoordinateOffset, unsigned long colorOffset,
                                   unsigned int elementCount, GLuint elementBuffer,
                                   unsigned int elementBufferSize, NoxMesh_ElementAssemblyMethod method);
/// A new mesh with copies of every CPU array, the same method, primitive size, culling and GPU buffers
/// (retained again). Null for null.
NoxMesh NoxMesh_copy(NoxMesh mesh);
/// A new mesh sharing only the source's GPU buffers (retained; the source is uploaded first if needed),
/// without CPU arrays until they are downloaded. Null for null.
NoxMesh NoxMesh_copyShallow(NoxMesh mesh);

/// Vertices at the points (z 0), normals (0, 0, 1), coloured by spreading the colours over the points
/// (premultiplied), as many points as make complete primitives of the method. Null when that is none.
NoxMesh NoxMesh_make_NoxPoint2d(NoxList_NoxPoint2d points, NoxList_NoxColor colors,
                                NoxMesh_ElementAssemblyMethod method, double primitiveSize);
NoxMesh NoxMesh_make_NoxPoint3d(NoxList_NoxPoint3d points, NoxList_NoxColor colors,
                                NoxMesh_ElementAssemblyMethod method, double primitiveSize);
/// A grid of columns × rows vertices spanning -0.5..0.5 in x and y, as individual triangles. Null
/// (logged) for fewer than 2 columns or rows, or more vertices than a mesh may have.
NoxMesh NoxMesh_makePlane(unsigned int columns, unsigned int rows);

/// Shared meshes, made once and never freed (retain and release do nothing to them): a unit quad
/// centred at the origin (with and without normals), an equilateral triangle of circumradius 1/√3 as a
/// strip, and a unit cube.
NoxMesh NoxMesh_makeQuad(void);
NoxMesh NoxMesh_makeQuadWithoutNormals(void);
NoxMesh NoxMesh_makeEquilateralTriangle(void);
NoxMesh NoxMesh_makeCube(void);

// ---- The two sides

/// Replaces the CPU arrays (freeing those replaced; the mesh owns the new ones), gives back the GPU
/// buffers and uploads again. Counts above the limits are refused (logged) and the new arrays freed.
void NoxMesh_setCPUBuffers(NoxMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount,
                           unsigned int *elements);
/// Downloads what the CPU lacks, then writes the counts and arrays (owned by the mesh) through the
/// non-null pointers. A null mesh writes 0 and null.
void NoxMesh_getCPUBuffers(NoxMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount,
                           unsigned int **elements);
/// Uploads if needed, then writes the GPU names and offsets through the non-null pointers.
void NoxMesh_getGPUBuffers(NoxMesh mesh, unsigned int *vertexCount, GLuint *combinedBuffer,
                           unsigned long *normalOffset, unsigned long *textureCoordinateOffset,
                           unsigned long *colorOffset, unsigned int *elementCount, GLuint *elementBuffer);
/// Makes the GPU buffers from the CPU arrays; nothing for null, a mesh already uploaded or one without
/// vertices.
void NoxMesh_upload(NoxMesh mesh);
/// Makes the missing CPU arrays from the GPU buffers; nothing without a combined buffer or when the CPU
/// has everything the GPU has.
void NoxMesh_download(NoxMesh mesh);
/// Forgets the texture coordinates (CPU array and GPU offset).
void NoxMesh_removeTextureCoordinates(NoxMesh mesh);

// ---- Properties

/// Primitives after splitting: with n the element count (the vertex count without elements), n/3
/// triangles, n − 2 for strips and fans, n/2 lines, n − 1 for a line strip, n points.
unsigned long NoxMesh_getSplitPrimitiveCount(NoxMesh mesh);
/// Vertices after splitting strips and fans into individual primitives; 0 for an empty mesh or an
/// unknown method.
unsigned long NoxMesh_getSplitVertexCount(NoxMesh mesh);
/// The number of elements (or vertices) that form complete primitives of the mesh's method.
unsigned long NoxMesh_getCompleteElementCount(NoxMesh mesh);
/// The largest count up to `count` that forms complete primitives of `method`: a multiple of 3 for
/// triangles, of 2 for lines, 0 below 3 for strips and fans and below 2 for a line strip; an unknown
/// method is logged and gives 0.
unsigned long NoxMesh_getCompleteElementCountForMethod(unsigned long count,
                                                       NoxMesh_ElementAssemblyMethod method);

/// Field access; a null mesh answers 0 (and setting does nothing).
NoxMesh_ElementAssemblyMethod NoxMesh_getElementAssemblyMethod(NoxMesh mesh);
NoxMesh_FaceCulling NoxMesh_getFaceCulling(NoxMesh mesh);
void NoxMesh_setFaceCulling(NoxMesh mesh, NoxMesh_FaceCulling faceCulling);
double NoxMesh_getPrimitiveSize(NoxMesh mesh);
void NoxMesh_setPrimitiveSize(NoxMesh mesh, double primitiveSize);
unsigned int NoxMesh_getElementBufferSize(NoxMesh mesh);
/// The GL primitive of the mesh's method; 0 for a null mesh.
GLenum NoxMesh_getGlMode(NoxMesh mesh);
/// GL_BACK, GL_FRONT, or 0 (no culling, or a null mesh).
GLenum NoxMesh_getFaceCullingGL(NoxMesh mesh);

/// The axis-aligned box around the positions mapped by the column-major 4 × 4 matrix (null: identity);
/// centre and size 0 for a null mesh or one without vertices.
NoxBox NoxMesh_bounds(NoxMesh mesh, const float *matrix);
/// Non-null with vertices.
bool NoxMesh_isPopulated(NoxMesh mesh);

// ---- Type module

/// {"pointer": address}; null for a null mesh. The caller owns the object.
struct json_object *NoxMesh_getJson(NoxMesh mesh);
/// The same as NoxMesh_getJson: a mesh can't leave the process.
struct json_object *NoxMesh_getInterprocessJson(NoxMesh mesh);
/// The mesh at the address of {"pointer": address} when it is a live mesh; null otherwise.
NoxMesh NoxMesh_makeFromJson(struct json_object *json);
/// Counts, method and which attributes exist (HTML); "Empty mesh" for null. The caller frees it.
char *NoxMesh_getSummary(NoxMesh mesh);
NoxMesh NoxMesh_makeFromString(const char *text);
/// Compact JSON text ("null" for null); the caller frees it.
char *NoxMesh_getString(NoxMesh mesh);
char *NoxMesh_getInterprocessString(NoxMesh mesh);
void NoxMesh_retain(NoxMesh mesh);
void NoxMesh_release(NoxMesh mesh);
/// The deallocator: frees the CPU arrays and gives the GPU buffers back to the pool.
void NoxMesh_free(void *mesh);

#ifdef __cplusplus
}
#endif
