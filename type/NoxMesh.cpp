/*
 * Keeps vertex geometry in two forms, CPU arrays and pooled OpenGL buffers, and moves data between
 * them on demand. Making a mesh from arrays fills a record, registers it for reference counting
 * and uploads it; the attributes are packed one after another in one combined buffer, where an
 * offset of 0 marks normals, texture coordinates or colours as absent. Asking for one form first
 * transfers what it lacks, inside a NoxGlContext_perform block. An upload is skipped while a
 * combined buffer exists, so changed arrays reach the GPU through NoxMesh_setCPUBuffers, which
 * drops the old buffers first.
 */
#include "type/NoxMesh.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "gpu/NoxGlPool.h"
#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"

namespace {

// ---- Element assembly method

const char *const methodTexts[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                   "individualLines",     "lineStrip",     "points"};
// The draw modes run parallel to methodTexts: entry i of both belongs to the method with enum
// value i, and methodCount bounds both arrays, so a new method needs an entry in each at the same
// place.
const GLenum methodModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN,
                              GL_LINES,     GL_LINE_STRIP,     GL_POINTS};
constexpr unsigned methodCount = sizeof methodTexts / sizeof methodTexts[0];

// ---- Sizes

constexpr size_t positionFloats = 3;
constexpr size_t normalFloats = 3;
constexpr size_t textureCoordinateFloats = 2;
constexpr size_t colorFloats = 4;
/// What no attribute writes in the combined buffer.
constexpr float unwritten = -42;

// Takes an unsigned long so that a wide count can be tested before it is narrowed to unsigned int.
// The maximum itself still passes; anything above it is logged and refused.
bool vertexCountFits(unsigned long vertexCount) {
    if (vertexCount <= NoxMesh_maxVertexCount) return true;
    NOX_LOG(NoxLogError, "A mesh of %lu vertices is more than the %d a mesh may have.", vertexCount,
            NoxMesh_maxVertexCount);
    return false;
}

bool elementCountFits(unsigned long elementCount) {
    if (elementCount <= NoxMesh_maxElementCount) return true;
    NOX_LOG(NoxLogError, "A mesh of %lu elements is more than the %d a mesh may have.", elementCount,
            NoxMesh_maxElementCount);
    return false;
}

// Gives a malloc copy that the caller owns. Null means no source, nothing to copy or no memory, so
// an absent attribute stays absent in the copy.
float *copyFloats(const float *source, size_t count) {
    if (!source || count == 0) return nullptr;
    auto *copy = static_cast<float *>(malloc(count * sizeof(float)));
    if (copy) memcpy(copy, source, count * sizeof(float));
    return copy;
}

void freeCPUArrays(NoxMesh mesh) {
    free(mesh->positions);
    free(mesh->normals);
    free(mesh->textureCoordinates);
    free(mesh->colors);
    free(mesh->elements);
    mesh->positions = mesh->normals = mesh->textureCoordinates = mesh->colors = nullptr;
    mesh->elements = nullptr;
}

/// Gives the GPU buffers back to the pool and forgets them.
void releaseGPUBuffers(NoxMesh mesh) {
    // Name 0 is OpenGL's "no buffer", so nothing is given back for it. The size passed along is
    // the one recorded when the mesh got the buffer.
    if (mesh->combinedBuffer)
        NoxGlPool_release(NoxGlPool_ArrayBuffer, mesh->combinedBufferSize, mesh->combinedBuffer);
    if (mesh->elementBuffer)
        NoxGlPool_release(NoxGlPool_ElementArrayBuffer, mesh->elementBufferSize, mesh->elementBuffer);
    // Clearing the name lets uploadInBlock run again, because it returns at once while a combined
    // buffer is set. The offsets go too, as a nonzero one says that the attribute is present.
    mesh->combinedBuffer = 0;
    mesh->combinedBufferSize = 0;
    mesh->normalOffset = mesh->textureCoordinateOffset = mesh->colorOffset = 0;
    mesh->elementBuffer = 0;
    mesh->elementBufferSize = 0;
}

// calloc leaves the arrays null and the buffer names, offsets, counts and primitive size zero,
// which is a valid empty mesh. The record isn't reference counted until registered() or shared()
// has handled it.
NoxMesh makeRecord() {
    NoxMesh mesh = static_cast<NoxMesh>(calloc(1, sizeof(struct _NoxMesh)));
    if (!mesh) return nullptr;
    mesh->elementAssemblyMethod = NoxMesh_IndividualTriangles;
    mesh->faceCulling = NoxMesh_CullBackfaces;
    return mesh;
}

/// A mesh record owning the arrays, not yet registered or uploaded. Arrays beyond the limits are freed.
NoxMesh makeUnregistered(unsigned int vertexCount, float *positions, float *normals,
                         float *textureCoordinates, float *colors, unsigned int elementCount,
                         unsigned int *elements, NoxMesh_ElementAssemblyMethod method) {
    NoxMesh mesh = nullptr;
    // Null stands for refused counts as well as a failed allocation, so one branch covers both.
    // The arrays belong to this function from the moment of the call, and freeing a null one does
    // nothing.
    if (vertexCountFits(vertexCount) && elementCountFits(elementCount)) mesh = makeRecord();
    if (!mesh) {
        free(positions);
        free(normals);
        free(textureCoordinates);
        free(colors);
        free(elements);
        return nullptr;
    }
    mesh->vertexCount = vertexCount;
    mesh->positions = positions;
    mesh->normals = normals;
    mesh->textureCoordinates = textureCoordinates;
    mesh->colors = colors;
    // Without an index list the vertices are the elements.
    mesh->elementCount = elements ? elementCount : 0;
    mesh->elements = elements;
    mesh->elementAssemblyMethod = method;
    return mesh;
}

// NoxMesh_free is both the function that destroys the mesh and the mark by which
// NoxMesh_makeFromJson recognises a live one, so ordinary meshes have to be registered with this
// same function.
NoxMesh registered(NoxMesh mesh) {
    if (mesh) NoxRegister(mesh, NoxMesh_free);
    return mesh;
}

/// The byte range [offset, offset + bytes) lies in a buffer of `size` bytes.
bool fitsIn(unsigned long offset, unsigned long long bytes, unsigned long size) {
    // Subtracting after the first test avoids an overflowing sum and an underflowing difference.
    // With a size of 128, offset 96 and 32 bytes pass as 32 <= 32, while offset 100 fails as 32 >
    // 28.
    return offset <= size && bytes <= size - offset;
}

// ---- Upload and download (inside a NoxGlContext_perform block)

void uploadInBlock(NoxMesh mesh, NoxGlContext context) {
    // An existing combined buffer is taken as current, even if the arrays have changed since. A
    // mesh without vertices gets no buffers.
    if (mesh->combinedBuffer || mesh->vertexCount == 0) return;
    const size_t n = mesh->vertexCount;

    // Layout: positions, then the attributes present in order. The counts are bounded, so the size fits
    // in 32 bits.
    size_t cursor = n * positionFloats * sizeof(float);
    // Zero can mean absent because the positions take the first bytes. For 4 vertices with normals
    // and texture coordinates but no colours, normals start at byte 48, texture coordinates at 96,
    // and the size is 128.
    unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
    if (mesh->normals) {
        normalOffset = cursor;
        cursor += n * normalFloats * sizeof(float);
    }
    if (mesh->textureCoordinates) {
        textureCoordinateOffset = cursor;
        cursor += n * textureCoordinateFloats * sizeof(float);
    }
    if (mesh->colors) {
        colorOffset = cursor;
        cursor += n * colorFloats * sizeof(float);
    }
    const size_t size = cursor;

    // Room for positions is reserved even if the mesh has none. A null source is skipped by
    // place(), so that stretch keeps the marker value.
    std::vector<float> block(size / sizeof(float), unwritten);
    // Offsets are in bytes but the block is counted in floats, hence the division: byte 48 is
    // float 12.
    auto place = [&](const float *source, unsigned long offset, size_t floatsPerVertex) {
        if (source) std::copy(source, source + n * floatsPerVertex, block.begin() + offset / sizeof(float));
    };
    place(mesh->positions, 0, positionFloats);
    place(mesh->normals, normalOffset, normalFloats);
    place(mesh->textureCoordinates, textureCoordinateOffset, textureCoordinateFloats);
    place(mesh->colors, colorOffset, colorFloats);

    // The element buffer's binding belongs to the vertex array that is bound; a temporary one keeps the
    // caller's untouched.
    GLint previousVertexArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);

    // The mesh takes its own reference to the pool's buffer and records the size, because
    // releaseGPUBuffers has to name both when giving it back. If the pool has none to give, the
    // record stays unchanged and a later upload tries again.
    const GLuint combined = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, size);
    if (!combined) {
        NOX_LOG(NoxLogError, "Couldn't get a vertex buffer of %zu bytes.", size);
    } else {
        NoxGlPool_retain(combined);
        glBindBuffer(GL_ARRAY_BUFFER, combined);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), block.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        mesh->combinedBuffer = combined;
        mesh->combinedBufferSize = static_cast<uint32_t>(size);
        mesh->normalOffset = normalOffset;
        mesh->textureCoordinateOffset = textureCoordinateOffset;
        mesh->colorOffset = colorOffset;

        if (mesh->elements && mesh->elementCount && !mesh->elementBuffer) {
            const size_t elementBytes = static_cast<size_t>(mesh->elementCount) * sizeof(uint32_t);
            const GLuint elementBuffer = NoxGlPool_use(context, NoxGlPool_ElementArrayBuffer, elementBytes);
            if (!elementBuffer) {
                NOX_LOG(NoxLogError, "Couldn't get an element buffer of %zu bytes.", elementBytes);
            } else {
                NoxGlPool_retain(elementBuffer);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
                glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(elementBytes),
                                mesh->elements);
                mesh->elementBuffer = elementBuffer;
                mesh->elementBufferSize = static_cast<uint32_t>(elementBytes);
            }
        }
    }

    // With the caller's vertex array bound again, the element buffer binding made above stays with
    // the temporary one and goes when that is deleted.
    glBindVertexArray(static_cast<GLuint>(previousVertexArray));
    glDeleteVertexArrays(1, &vertexArray);
    glFlush();
}

// Fills just the CPU arrays that are null, so GPU contents don't overwrite arrays already there.
// Normals, texture coordinates and colours also need a nonzero offset, since 0 marks them as
// absent; positions sit at the start and need none.
void downloadInBlock(NoxMesh mesh) {
    if (!mesh->combinedBuffer) return;
    const size_t n = mesh->vertexCount;
    const bool wantPositions = !mesh->positions && n;
    const bool wantNormals = !mesh->normals && mesh->normalOffset && n;
    const bool wantTextureCoordinates = !mesh->textureCoordinates && mesh->textureCoordinateOffset && n;
    const bool wantColors = !mesh->colors && mesh->colorOffset && n;
    const bool wantElements = !mesh->elements && mesh->elementBuffer && mesh->elementBufferSize;
    if (!wantPositions && !wantNormals && !wantTextureCoordinates && !wantColors && !wantElements) return;

    // The copy-read target plays no part in drawing, and its earlier binding is put back at the
    // end, so the caller's state doesn't change.
    GLint previousCopyRead = 0;
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previousCopyRead);

    if (wantPositions || wantNormals || wantTextureCoordinates || wantColors) {
        const size_t size = mesh->combinedBufferSize;
        std::vector<float> block(size / sizeof(float));
        glBindBuffer(GL_COPY_READ_BUFFER, mesh->combinedBuffer);
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(block.size() * sizeof(float)),
                           block.data());
        // Offsets can come from the caller of NoxMesh_makeFromGPUBuffers, which checks their range
        // but not that they are multiples of 4. A refused attribute keeps its null array, and the
        // others are still taken.
        auto take = [&](unsigned long offset, size_t floatsPerVertex, const char *what) -> float * {
            if (offset % sizeof(float) || !fitsIn(offset, n * floatsPerVertex * sizeof(float), size)) {
                NOX_LOG(NoxLogError, "The mesh's %s lie outside its vertex buffer; left out.", what);
                return nullptr;
            }
            return copyFloats(block.data() + offset / sizeof(float), n * floatsPerVertex);
        };
        if (wantPositions) mesh->positions = take(0, positionFloats, "positions");
        if (wantNormals) mesh->normals = take(mesh->normalOffset, normalFloats, "normals");
        if (wantTextureCoordinates)
            mesh->textureCoordinates =
                take(mesh->textureCoordinateOffset, textureCoordinateFloats, "texture coordinates");
        if (wantColors) mesh->colors = take(mesh->colorOffset, colorFloats, "colors");
    }

    if (wantElements) {
        // Copies the whole element buffer, which may be larger than the list needs; elementCount
        // still says how many entries count.
        auto *elements = static_cast<uint32_t *>(malloc(mesh->elementBufferSize));
        if (elements) {
            glBindBuffer(GL_COPY_READ_BUFFER, mesh->elementBuffer);
            glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(mesh->elementBufferSize),
                               elements);
            mesh->elements = elements;
        }
    }
    glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(previousCopyRead));
}

// ---- Shared meshes

NoxMesh quadMesh(bool withNormals) {
    // The corners run bottom left, bottom right, top left, top right in a unit square centred on
    // the origin. Triangles 2, 0, 1 and 1, 3, 2 both wind counter-clockwise seen from +z, OpenGL's
    // default for a front face, so back-face culling keeps them.
    const float positions[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};
    const float textureCoordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
    const unsigned int elements[] = {2, 0, 1, 1, 3, 2};
    float *p = nullptr, *nor = nullptr, *t = nullptr;
    unsigned int *e = nullptr;
    NoxMesh_allocateCPUBuffers(4, &p, withNormals ? &nor : nullptr, &t, nullptr, 6, &e);
    memcpy(p, positions, sizeof positions);
    memcpy(t, textureCoordinates, sizeof textureCoordinates);
    memcpy(e, elements, sizeof elements);
    for (int i = 0; nor && i < 4; ++i) {
        nor[3 * i] = nor[3 * i + 1] = 0;
        nor[3 * i + 2] = 1;
    }
    return makeUnregistered(4, p, nor, t, nullptr, 6, e, NoxMesh_IndividualTriangles);
}

NoxMesh equilateralTriangleMesh() {
    float *p, *nor, *t;
    unsigned int *e;
    NoxMesh_allocateCPUBuffers(3, &p, &nor, &t, nullptr, 3, &e);
    const float textureCoordinates[] = {0.5f, 1, 0, 0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        // The corners lie at 90, 210 and 330 degrees on a circle of radius 1/√3, about 0.577,
        // which makes the sides 1 long: the lower two are at x = -0.5 and 0.5, y about -0.289.
        const double angle = i * 2 * M_PI / 3 + M_PI / 2;
        p[3 * i] = static_cast<float>(cos(angle) / sqrt(3.));
        p[3 * i + 1] = static_cast<float>(sin(angle) / sqrt(3.));
        p[3 * i + 2] = 0;
        nor[3 * i] = nor[3 * i + 1] = 0;
        nor[3 * i + 2] = 1;
        e[i] = static_cast<unsigned>(i);
    }
    memcpy(t, textureCoordinates, sizeof textureCoordinates);
    return makeUnregistered(3, p, nor, t, nullptr, 3, e, NoxMesh_TriangleStrip);
}

// Faces don't share vertices, because a corner needs a different normal on each of the faces that
// meet there. That makes 6 × 4 = 24 vertices and 6 × 6 = 36 elements.
NoxMesh cubeMesh() {
    // Faces +z, +x, -y, -x, +y, -z: each by its normal and the two axes its corners run along, chosen so
    // that (u, v) = (0, 0), (1, 0), (0, 1), (1, 1) wind counter-clockwise seen from outside.
    struct Face {
        float normal[3], u[3], v[3];
    };
    const Face faces[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    float *p, *nor, *t;
    unsigned int *e;
    NoxMesh_allocateCPUBuffers(24, &p, &nor, &t, nullptr, 36, &e);
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (unsigned f = 0; f < 6; ++f) {
        for (unsigned c = 0; c < 4; ++c) {
            const unsigned vertex = 4 * f + c;
            for (int axis = 0; axis < 3; ++axis) {
                // Half the normal reaches the face's centre, and ±0.5 along the two axes reaches
                // the corner. For face 0, corner 0: (0, 0, 0.5) + (-0.5, 0, 0) + (0, -0.5, 0) =
                // (-0.5, -0.5, 0.5).
                p[3 * vertex + axis] = 0.5f * faces[f].normal[axis] +
                                       (corners[c][0] - 0.5f) * faces[f].u[axis] +
                                       (corners[c][1] - 0.5f) * faces[f].v[axis];
                nor[3 * vertex + axis] = faces[f].normal[axis];
            }
            t[2 * vertex] = corners[c][0];
            t[2 * vertex + 1] = corners[c][1];
        }
        const unsigned base = 4 * f;
        // The quad's pattern shifted by the face's first vertex: face 1 has base 4 and gets 6, 4,
        // 5, 5, 7, 6.
        const unsigned indices[] = {base + 2, base, base + 1, base + 1, base + 3, base + 2};
        memcpy(e + 6 * f, indices, sizeof indices);
    }
    return makeUnregistered(24, p, nor, t, nullptr, 36, e, NoxMesh_IndividualTriangles);
}

/// Makes a shared mesh once: registered as a singleton and uploaded.
NoxMesh shared(NoxMesh made) {
    if (!made) return nullptr;
    NoxRegisterSingleton(made);
    NoxMesh_upload(made);
    return made;
}

// The local static is built and uploaded on the first call, and C++ makes other threads wait until
// that is done. The three functions below work the same way.
NoxMesh &quadSingleton() {
    static NoxMesh mesh = shared(quadMesh(true));
    return mesh;
}
NoxMesh &quadWithoutNormalsSingleton() {
    static NoxMesh mesh = shared(quadMesh(false));
    return mesh;
}
NoxMesh &triangleSingleton() {
    static NoxMesh mesh = shared(equilateralTriangleMesh());
    return mesh;
}
NoxMesh &cubeSingleton() {
    static NoxMesh mesh = shared(cubeMesh());
    return mesh;
}

/// The shared meshes made so far (compared by address, never followed).
std::atomic<NoxMesh> madeSingletons[4];

// A null address has to be refused, since it would match the empty slots of shared meshes not made
// yet.
bool isMadeSingleton(const void *address) {
    for (auto &made : madeSingletons)
        if (address && made.load() == address) return true;
    return false;
}

// Repeated calls store the same pointer again. Keeping this record lets isMadeSingleton answer
// without calling the singleton functions, which would make the meshes.
NoxMesh noteSingleton(int index, NoxMesh mesh) {
    madeSingletons[index].store(mesh);
    return mesh;
}

// ---- Point meshes

template <typename Point>
NoxMesh makePointMesh(unsigned long count, const Point *data, NoxList_NoxColor colors,
                      NoxMesh_ElementAssemblyMethod method, double primitiveSize) {
    // Points left over after the last complete primitive are dropped: 7 points as individual
    // triangles give 6 vertices. Zero covers an empty list, too few points and an unknown method,
    // and all of them yield null.
    const unsigned long n = NoxMesh_getCompleteElementCountForMethod(count, method);
    if (n == 0 || !vertexCountFits(n)) return nullptr;
    const auto vertexCount = static_cast<unsigned int>(n);
    const unsigned long colorCount = NoxListGetCount_NoxColor(colors);
    const NoxColor *colorData = NoxListGetData_NoxColor(colors);

    float *positions, *normals, *vertexColors = nullptr;
    NoxMesh_allocateCPUBuffers(vertexCount, &positions, &normals, nullptr,
                               colorCount ? &vertexColors : nullptr, 0, nullptr);
    if (!positions || !normals || (colorCount && !vertexColors)) {
        free(positions);
        free(normals);
        free(vertexColors);
        return nullptr;
    }
    for (unsigned long j = 0; j < n; ++j) {
        positions[3 * j] = data[j].x;
        positions[3 * j + 1] = data[j].y;
        if constexpr (std::is_same_v<Point, NoxPoint3d>)
            positions[3 * j + 2] = data[j].z;
        else
            positions[3 * j + 2] = 0;
        normals[3 * j] = normals[3 * j + 1] = 0;
        normals[3 * j + 2] = 1;
        if (colorCount) {
            // Spreads the colour list evenly over the points, first to first and last to last.
            // With 5 points and 3 colours, the values 0, 0.5, 1, 1.5 and 2 round to indices 0, 1,
            // 1, 2 and 2. A single point divides by 1 instead of 0 and takes the first colour.
            const double span = n > 1 ? static_cast<double>(n - 1) : 1.;
            auto index = static_cast<unsigned long>(lround(static_cast<double>(j) / span * (colorCount - 1)));
            index = std::min(index, colorCount - 1);
            const NoxColor c = colorData[index];
            // Vertex colours are stored with alpha multiplied in: red 1 at alpha 0.5 becomes 0.5,
            // 0, 0, 0.5.
            vertexColors[4 * j] = c.r * c.a;
            vertexColors[4 * j + 1] = c.g * c.a;
            vertexColors[4 * j + 2] = c.b * c.a;
            vertexColors[4 * j + 3] = c.a;
        }
    }
    // The arrays now belong to the mesh, or are freed if it can't be made; the setter below then
    // gets null and does nothing.
    NoxMesh mesh = NoxMesh_makeFromCPUBuffers(vertexCount, positions, normals, nullptr, vertexColors, 0,
                                              nullptr, method);
    NoxMesh_setPrimitiveSize(mesh, primitiveSize);
    return mesh;
}

}  // namespace

extern "C" {

const char *NoxMesh__moduleDetails =
    R"({"title":"Mesh","description":"A 3D shape made of vertices and the points, lines or triangles they form.",)"
    R"("keywords":["3D","geometry","vertices","polygon"],"version":"1.0.0",)"
    R"("dependencies":["NoxColor","NoxPoint2d","NoxPoint3d","NoxList_NoxColor","NoxList_NoxPoint2d",)"
    R"("NoxList_NoxPoint3d","NoxGlContext","NoxGlPool"]})";

// ---- Element assembly method

const char *NoxMesh_cStringForElementAssemblyMethod(NoxMesh_ElementAssemblyMethod method) {
    // As unsigned, a negative value turns into a huge index, so one comparison rejects both ends.
    const unsigned index = static_cast<unsigned>(method);
    return index < methodCount ? methodTexts[index] : nullptr;
}

// Null or an unknown text gives individual triangles. The match is exact, and the index found
// becomes the enum value, which ties the order of methodTexts to the enum.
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

// ---- Making

void NoxMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                float **textureCoordinates, float **colors, unsigned int elementCount,
                                unsigned int **elements) {
    float **arrays[] = {positions, normals, textureCoordinates, colors};
    const size_t floatsPerVertex[] = {positionFloats, normalFloats, textureCoordinateFloats, colorFloats};
    // Cleared before the first possible return, so the caller finds null rather than an
    // uninitialised pointer however this ends.
    for (float **array : arrays)
        if (array) *array = nullptr;
    if (elements) *elements = nullptr;
    if (!vertexCountFits(vertexCount) || !elementCountFits(elementCount)) return;

    bool failed = false;
    // At least one float is requested even for 0 vertices, because malloc(0) may return null,
    // which would count as a failure.
    for (int i = 0; i < 4; ++i)
        if (arrays[i]) {
            *arrays[i] = static_cast<float *>(
                malloc(std::max<size_t>(1, vertexCount * floatsPerVertex[i]) * sizeof(float)));
            failed |= !*arrays[i];
        }
    if (elements && elementCount) {
        *elements = static_cast<unsigned int *>(malloc(elementCount * sizeof(unsigned int)));
        failed |= !*elements;
    }
    if (!failed) return;
    NOX_LOG(NoxLogError, "Couldn't allocate a mesh of %u vertices and %u elements.", vertexCount,
            elementCount);
    // All or nothing: if one allocation failed, the others are given back and cleared too.
    // NoxMesh_makePlane relies on this when it tests just one of its arrays.
    for (float **array : arrays)
        if (array) {
            free(*array);
            *array = nullptr;
        }
    if (elements) {
        free(*elements);
        *elements = nullptr;
    }
}

// Takes over the malloc'ed arrays in every case. They are freed even if the counts are refused, so
// the caller must not use them after a null result. A mesh that is made keeps them after the
// upload.
NoxMesh NoxMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                   float *textureCoordinates, float *colors, unsigned int elementCount,
                                   unsigned int *elements, NoxMesh_ElementAssemblyMethod method) {
    NoxMesh mesh = registered(makeUnregistered(vertexCount, positions, normals, textureCoordinates, colors,
                                               elementCount, elements, method));
    NoxMesh_upload(mesh);
    return mesh;
}

NoxMesh NoxMesh_makeFromGPUBuffers(unsigned int vertexCount, GLuint combinedBuffer,
                                   unsigned int combinedBufferSize, unsigned long normalOffset,
                                   unsigned long textureCoordinateOffset, unsigned long colorOffset,
                                   unsigned int elementCount, GLuint elementBuffer,
                                   unsigned int elementBufferSize, NoxMesh_ElementAssemblyMethod method) {
    if (!vertexCountFits(vertexCount) || !elementCountFits(elementCount)) return nullptr;
    const unsigned long long n = vertexCount;
    // An offset of 0 means that the attribute isn't there, so its range isn't checked. The
    // products are formed in 64 bits, so a large count can't wrap into a size that seems to fit.
    const bool fits =
        (!combinedBuffer || fitsIn(0, n * positionFloats * sizeof(float), combinedBufferSize)) &&
        (!normalOffset || fitsIn(normalOffset, n * normalFloats * sizeof(float), combinedBufferSize)) &&
        (!textureCoordinateOffset ||
         fitsIn(textureCoordinateOffset, n * textureCoordinateFloats * sizeof(float), combinedBufferSize)) &&
        (!colorOffset || fitsIn(colorOffset, n * colorFloats * sizeof(float), combinedBufferSize)) &&
        (!elementBuffer || fitsIn(0, elementCount * sizeof(uint32_t), elementBufferSize));
    if (!fits) {
        NOX_LOG(NoxLogError,
                "The mesh's attributes don't fit in its buffers (%u vertices in %u bytes, %u elements "
                "in %u bytes).",
                vertexCount, combinedBufferSize, elementCount, elementBufferSize);
        return nullptr;
    }
    NoxMesh mesh = makeRecord();
    if (!mesh) return nullptr;
    mesh->vertexCount = vertexCount;
    // Counts, sizes and offsets without a buffer behind them are stored as 0, since other methods
    // take a nonzero value as a sign that the data exists.
    mesh->elementCount = elementBuffer ? elementCount : 0;
    mesh->elementAssemblyMethod = method;
    mesh->combinedBuffer = combinedBuffer;
    mesh->combinedBufferSize = combinedBuffer ? combinedBufferSize : 0;
    mesh->normalOffset = combinedBuffer ? normalOffset : 0;
    mesh->textureCoordinateOffset = combinedBuffer ? textureCoordinateOffset : 0;
    mesh->colorOffset = combinedBuffer ? colorOffset : 0;
    mesh->elementBuffer = elementBuffer;
    mesh->elementBufferSize = elementBuffer ? elementBufferSize : 0;
    // The mesh adds its own references, which NoxMesh_free gives back; those the caller holds
    // remain the caller's. A refusal above happens before this point and leaves the references as
    // they were.
    NoxGlPool_retain(combinedBuffer);
    NoxGlPool_retain(elementBuffer);
    return registered(mesh);
}

/// Gives `copy` the way `mesh` is drawn and a reference to each of its GPU buffers.
static void shareDrawingAndGpuSide(NoxMesh copy, NoxMesh mesh) {
    copy->elementAssemblyMethod = mesh->elementAssemblyMethod;
    copy->primitiveSize = mesh->primitiveSize;
    copy->faceCulling = mesh->faceCulling;
    copy->combinedBuffer = mesh->combinedBuffer;
    copy->combinedBufferSize = mesh->combinedBufferSize;
    copy->normalOffset = mesh->normalOffset;
    copy->textureCoordinateOffset = mesh->textureCoordinateOffset;
    copy->colorOffset = mesh->colorOffset;
    copy->elementBuffer = mesh->elementBuffer;
    copy->elementBufferSize = mesh->elementBufferSize;
    // The copy and the original both give the buffers back when freed, so the copy needs
    // references of its own.
    NoxGlPool_retain(copy->combinedBuffer);
    NoxGlPool_retain(copy->elementBuffer);
}

// CPU arrays are duplicated, while GPU buffers are shared. Nothing is transferred between the
// sides: an array that the source has just on the GPU stays null in the copy and can be downloaded
// later from the shared buffer.
NoxMesh NoxMesh_copy(NoxMesh mesh) {
    if (!mesh) return nullptr;
    NoxMesh copy = makeRecord();
    if (!copy) return nullptr;
    const size_t n = mesh->vertexCount;
    copy->vertexCount = mesh->vertexCount;
    copy->positions = copyFloats(mesh->positions, n * positionFloats);
    copy->normals = copyFloats(mesh->normals, n * normalFloats);
    copy->textureCoordinates = copyFloats(mesh->textureCoordinates, n * textureCoordinateFloats);
    copy->colors = copyFloats(mesh->colors, n * colorFloats);
    // Copied even without a CPU list, since the indices may exist just in the shared element
    // buffer.
    copy->elementCount = mesh->elementCount;
    if (mesh->elements && mesh->elementCount) {
        copy->elements = static_cast<uint32_t *>(malloc(mesh->elementCount * sizeof(uint32_t)));
        if (copy->elements) memcpy(copy->elements, mesh->elements, mesh->elementCount * sizeof(uint32_t));
    }
    shareDrawingAndGpuSide(copy, mesh);
    return registered(copy);
}

NoxMesh NoxMesh_copyShallow(NoxMesh mesh) {
    if (!mesh) return nullptr;
    // A mesh that only has CPU data would leave the copy empty.
    NoxMesh_upload(mesh);
    NoxMesh copy = makeRecord();
    if (!copy) return nullptr;
    // The CPU arrays stay null; NoxMesh_getCPUBuffers on the copy fetches them from the shared
    // buffers when asked.
    copy->vertexCount = mesh->vertexCount;
    copy->elementCount = mesh->elementCount;
    shareDrawingAndGpuSide(copy, mesh);
    return registered(copy);
}

NoxMesh NoxMesh_make_NoxPoint2d(NoxList_NoxPoint2d points, NoxList_NoxColor colors,
                                NoxMesh_ElementAssemblyMethod method, double primitiveSize) {
    return makePointMesh<NoxPoint2d>(NoxListGetCount_NoxPoint2d(points), NoxListGetData_NoxPoint2d(points),
                                     colors, method, primitiveSize);
}

NoxMesh NoxMesh_make_NoxPoint3d(NoxList_NoxPoint3d points, NoxList_NoxColor colors,
                                NoxMesh_ElementAssemblyMethod method, double primitiveSize) {
    return makePointMesh<NoxPoint3d>(NoxListGetCount_NoxPoint3d(points), NoxListGetData_NoxPoint3d(points),
                                     colors, method, primitiveSize);
}

NoxMesh NoxMesh_makePlane(unsigned int columns, unsigned int rows) {
    // This also keeps the divisors columns - 1 and rows - 1 from being 0.
    if (columns < 2 || rows < 2) {
        NOX_LOG(NoxLogError, "A plane needs at least 2 columns and 2 rows of vertices, not %u × %u.", columns,
                rows);
        return nullptr;
    }
    // Multiplied in 64 bits, so the limit check sees the true vertex count rather than a wrapped
    // one. A plane of 3 columns and 2 rows has 6 vertices and 6 × 2 × 1 = 12 elements.
    const unsigned long long vertexCount = static_cast<unsigned long long>(columns) * rows;
    const unsigned long long elementCount = 6ull * (columns - 1) * (rows - 1);
    if (!vertexCountFits(vertexCount) || !elementCountFits(elementCount)) return nullptr;

    float *positions, *normals, *textureCoordinates;
    unsigned int *elements;
    NoxMesh_allocateCPUBuffers(static_cast<unsigned>(vertexCount), &positions, &normals, &textureCoordinates,
                               nullptr, static_cast<unsigned>(elementCount), &elements);
    if (!positions) return nullptr;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c) {
            const size_t i = static_cast<size_t>(r) * columns + c;
            // The plane has side 1 whatever its resolution; with 3 columns, x is -0.5, 0 and 0.5.
            // The texture coordinates add the 0.5 back and so run from 0 to 1.
            const float x = static_cast<float>(c) / static_cast<float>(columns - 1) - 0.5f;
            const float y = static_cast<float>(r) / static_cast<float>(rows - 1) - 0.5f;
            positions[3 * i] = x;
            positions[3 * i + 1] = y;
            positions[3 * i + 2] = 0;
            normals[3 * i] = normals[3 * i + 1] = 0;
            normals[3 * i + 2] = 1;
            textureCoordinates[2 * i] = x + 0.5f;
            textureCoordinates[2 * i + 1] = y + 0.5f;
        }
    size_t e = 0;
    for (unsigned r = 0; r + 1 < rows; ++r)
        for (unsigned c = 0; c + 1 < columns; ++c) {
            const unsigned i = r * columns + c;
            // The vertex one row up lies columns further on. In the first cell of a 3-column plane
            // the triangles are 3, 0, 1 and 1, 4, 3, counter-clockwise seen from +z like the
            // quad's.
            const unsigned indices[] = {i + columns, i, i + 1, i + 1, i + columns + 1, i + columns};
            memcpy(elements + e, indices, sizeof indices);
            e += 6;
        }
    return NoxMesh_makeFromCPUBuffers(static_cast<unsigned>(vertexCount), positions, normals,
                                      textureCoordinates, nullptr, static_cast<unsigned>(elementCount),
                                      elements, NoxMesh_IndividualTriangles);
}

// The slot numbers of these four functions must differ and stay below the size of madeSingletons.
// Callers share one mesh, so a change to its culling or arrays shows for all of them.
NoxMesh NoxMesh_makeQuad(void) {
    return noteSingleton(0, quadSingleton());
}
NoxMesh NoxMesh_makeQuadWithoutNormals(void) {
    return noteSingleton(1, quadWithoutNormalsSingleton());
}
NoxMesh NoxMesh_makeEquilateralTriangle(void) {
    return noteSingleton(2, triangleSingleton());
}
NoxMesh NoxMesh_makeCube(void) {
    return noteSingleton(3, cubeSingleton());
}

// ---- The two sides

void NoxMesh_setCPUBuffers(NoxMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount,
                           unsigned int *elements) {
    if (!mesh) return;
    if (!vertexCountFits(vertexCount) || !elementCountFits(elementCount)) {
        // The mesh owns what it is handed; what it refuses is freed (unless it is what it holds already).
        for (float *array : {positions, normals, textureCoordinates, colors})
            if (array != mesh->positions && array != mesh->normals && array != mesh->textureCoordinates &&
                array != mesh->colors)
                free(array);
        if (elements != mesh->elements) free(elements);
        return;
    }
    // An array that the field already holds is kept, so a caller can fetch arrays with
    // NoxMesh_getCPUBuffers, edit them in place and hand them back here. A null argument drops the
    // attribute.
    auto replace = [](auto *&field, auto *value) {
        if (field != value) free(field);
        field = value;
    };
    replace(mesh->positions, positions);
    replace(mesh->normals, normals);
    replace(mesh->textureCoordinates, textureCoordinates);
    replace(mesh->colors, colors);
    replace(mesh->elements, elements);
    mesh->vertexCount = vertexCount;
    mesh->elementCount = elements ? elementCount : 0;
    // Has to come before the upload, which would otherwise find a combined buffer and return
    // without sending the new arrays.
    releaseGPUBuffers(mesh);
    NoxMesh_upload(mesh);
}

void NoxMesh_getCPUBuffers(NoxMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount,
                           unsigned int **elements) {
    // Fetches what the CPU side lacks before the pointers are handed out. They still belong to the
    // mesh and become invalid when it is freed or given other arrays. Edits don't reach an
    // existing GPU buffer until NoxMesh_setCPUBuffers is called.
    NoxMesh_download(mesh);
    if (vertexCount) *vertexCount = mesh ? mesh->vertexCount : 0;
    if (positions) *positions = mesh ? mesh->positions : nullptr;
    if (normals) *normals = mesh ? mesh->normals : nullptr;
    if (textureCoordinates) *textureCoordinates = mesh ? mesh->textureCoordinates : nullptr;
    if (colors) *colors = mesh ? mesh->colors : nullptr;
    if (elementCount) *elementCount = mesh ? mesh->elementCount : 0;
    if (elements) *elements = mesh ? mesh->elements : nullptr;
}

void NoxMesh_getGPUBuffers(NoxMesh mesh, unsigned int *vertexCount, GLuint *combinedBuffer,
                           unsigned long *normalOffset, unsigned long *textureCoordinateOffset,
                           unsigned long *colorOffset, unsigned int *elementCount, GLuint *elementBuffer) {
    // Uploading first gives a mesh with just CPU data its buffer names. No reference is added for
    // the caller, so the mesh has to outlive the use of the buffers unless the caller retains
    // them.
    NoxMesh_upload(mesh);
    if (vertexCount) *vertexCount = mesh ? mesh->vertexCount : 0;
    if (combinedBuffer) *combinedBuffer = mesh ? mesh->combinedBuffer : 0;
    if (normalOffset) *normalOffset = mesh ? mesh->normalOffset : 0;
    if (textureCoordinateOffset) *textureCoordinateOffset = mesh ? mesh->textureCoordinateOffset : 0;
    if (colorOffset) *colorOffset = mesh ? mesh->colorOffset : 0;
    if (elementCount) *elementCount = mesh ? mesh->elementCount : 0;
    if (elementBuffer) *elementBuffer = mesh ? mesh->elementBuffer : 0;
}

void NoxMesh_upload(NoxMesh mesh) {
    if (!mesh) return;
    // Checked and done inside the block, which the GPU context serialises, so two threads uploading one
    // mesh make one set of buffers.
    NoxGlContext_perform([mesh](NoxGlContext context) { uploadInBlock(mesh, context); });
}

void NoxMesh_download(NoxMesh mesh) {
    if (!mesh) return;
    NoxGlContext_perform([mesh](NoxGlContext) { downloadInBlock(mesh); });
}

void NoxMesh_removeTextureCoordinates(NoxMesh mesh) {
    if (!mesh) return;
    free(mesh->textureCoordinates);
    mesh->textureCoordinates = nullptr;
    // The coordinates are still in the combined buffer, but without an offset a later download
    // doesn't bring them back. The buffer's recorded size must stay, as it is needed for giving
    // the buffer back.
    mesh->textureCoordinateOffset = 0;
}

// ---- Properties

unsigned long NoxMesh_getSplitPrimitiveCount(NoxMesh mesh) {
    if (!mesh) return 0;
    // With an index list, elements are counted instead of vertices: the quad has 4 vertices but 6
    // elements, hence 2 triangles.
    const unsigned long n = mesh->elementCount ? mesh->elementCount : mesh->vertexCount;
    switch (mesh->elementAssemblyMethod) {
        case NoxMesh_IndividualTriangles:
            return n / 3;
        case NoxMesh_TriangleStrip:
        case NoxMesh_TriangleFan:
            // Elements after the second add one triangle apiece, so 6 give 4. The test keeps 0 or
            // 1 from wrapping around below zero.
            return n >= 2 ? n - 2 : 0;
        case NoxMesh_IndividualLines:
            return n / 2;
        case NoxMesh_LineStrip:
            return n >= 1 ? n - 1 : 0;
        case NoxMesh_Points:
            return n;
    }
    return 0;
}

// Counts the vertices needed once strips and fans are taken apart: a triangle strip of 6 becomes 4
// triangles with 12 vertices, a line strip of 4 becomes 3 lines with 6. The early return for 0
// keeps the line strip formula from wrapping.
unsigned long NoxMesh_getSplitVertexCount(NoxMesh mesh) {
    if (!mesh) return 0;
    const unsigned long n = mesh->elementCount ? mesh->elementCount : mesh->vertexCount;
    if (n == 0) return 0;
    switch (mesh->elementAssemblyMethod) {
        case NoxMesh_TriangleStrip:
        case NoxMesh_TriangleFan:
            return n >= 2 ? 3 * n - 6 : 0;
        case NoxMesh_LineStrip:
            return 2 * n - 2;
        case NoxMesh_IndividualTriangles:
        case NoxMesh_IndividualLines:
        case NoxMesh_Points:
            return n;
    }
    return 0;
}

// Rounds down to what the method can draw completely. Individual lines turn 5 into 4. A strip or
// fan needs 3 elements for its first triangle and then uses all that follow, so 2 give 0 and 5
// stay 5.
unsigned long NoxMesh_getCompleteElementCountForMethod(unsigned long n,
                                                       NoxMesh_ElementAssemblyMethod method) {
    switch (method) {
        case NoxMesh_IndividualTriangles:
            return n / 3 * 3;
        case NoxMesh_TriangleStrip:
        case NoxMesh_TriangleFan:
            return n < 3 ? 0 : n;
        case NoxMesh_IndividualLines:
            return n / 2 * 2;
        case NoxMesh_LineStrip:
            return n < 2 ? 0 : n;
        case NoxMesh_Points:
            return n;
    }
    NOX_LOG(NoxLogError, "Unknown submesh element assembly method: %d", static_cast<int>(method));
    return 0;
}

unsigned long NoxMesh_getCompleteElementCount(NoxMesh mesh) {
    if (!mesh) return 0;
    const unsigned long n = mesh->elementCount ? mesh->elementCount : mesh->vertexCount;
    return NoxMesh_getCompleteElementCountForMethod(n, mesh->elementAssemblyMethod);
}

NoxMesh_ElementAssemblyMethod NoxMesh_getElementAssemblyMethod(NoxMesh mesh) {
    return mesh ? mesh->elementAssemblyMethod : NoxMesh_IndividualTriangles;
}

// Without a mesh the answer is no culling, although a new mesh starts out culling back faces.
NoxMesh_FaceCulling NoxMesh_getFaceCulling(NoxMesh mesh) {
    return mesh ? mesh->faceCulling : NoxMesh_CullNone;
}

void NoxMesh_setFaceCulling(NoxMesh mesh, NoxMesh_FaceCulling faceCulling) {
    if (mesh) mesh->faceCulling = faceCulling;
}

double NoxMesh_getPrimitiveSize(NoxMesh mesh) {
    return mesh ? mesh->primitiveSize : 0;
}

void NoxMesh_setPrimitiveSize(NoxMesh mesh, double primitiveSize) {
    if (mesh) mesh->primitiveSize = primitiveSize;
}

unsigned int NoxMesh_getElementBufferSize(NoxMesh mesh) {
    return mesh ? mesh->elementBufferSize : 0;
}

GLenum NoxMesh_getGlMode(NoxMesh mesh) {
    // GL_POINTS is itself 0 in OpenGL, so the result for null can't be told from that for a point
    // mesh.
    return mesh ? NoxMesh_getGlModeForElementAssemblyMethod(mesh->elementAssemblyMethod) : 0;
}

GLenum NoxMesh_getFaceCullingGL(NoxMesh mesh) {
    if (!mesh) return 0;
    switch (mesh->faceCulling) {
        case NoxMesh_CullBackfaces:
            return GL_BACK;
        case NoxMesh_CullFrontfaces:
            return GL_FRONT;
        case NoxMesh_CullNone:
            break;
    }
    return 0;
}

NoxBox NoxMesh_bounds(NoxMesh mesh, const float *matrix) {
    NoxBox box{};
    if (!mesh || mesh->vertexCount == 0) return box;
    // A mesh with just GPU data needs its positions fetched first. If that yields none, the result
    // is the zero box, as for no mesh or no vertices.
    NoxMesh_download(mesh);
    if (!mesh->positions) return box;
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float *m = matrix ? matrix : identity;
    float low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Starting from opposite infinities lets the first vertex set both limits.
        low[axis] = std::numeric_limits<float>::infinity();
        high[axis] = -std::numeric_limits<float>::infinity();
    }
    for (size_t v = 0; v < mesh->vertexCount; ++v) {
        const float *p = mesh->positions + 3 * v;
        for (int axis = 0; axis < 3; ++axis) {
            // The matrix is column-major, with the translation in m[12] to m[14]. Its fourth row
            // isn't used, so there is no perspective division and the matrix has to be affine.
            const float mapped = m[axis] * p[0] + m[4 + axis] * p[1] + m[8 + axis] * p[2] + m[12 + axis];
            low[axis] = std::min(low[axis], mapped);
            high[axis] = std::max(high[axis], mapped);
        }
    }
    box.center = NoxPoint3d{(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2, 0};
    box.size = NoxPoint3d{high[0] - low[0], high[1] - low[1], high[2] - low[2], 0};
    return box;
}

bool NoxMesh_isPopulated(NoxMesh mesh) {
    return mesh && mesh->vertexCount;
}

// ---- Type module

json_object *NoxMesh_getJson(NoxMesh mesh) {
    if (!mesh) return nullptr;
    json_object *json = json_object_new_object();
    // Holds just the address and takes no reference, so the JSON is of use only while something
    // else keeps the mesh alive.
    json_object_object_add(json, "pointer",
                           json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(mesh))));
    return json;
}

json_object *NoxMesh_getInterprocessJson(NoxMesh mesh) {
    return NoxMesh_getJson(mesh);
}

NoxMesh NoxMesh_makeFromJson(json_object *json) {
    json_object *pointer = nullptr;
    if (!json || !json_object_object_get_ex(json, "pointer", &pointer)) return nullptr;
    // Only an address that the reference counter knows as a live mesh (or a shared mesh already made) is
    // used: text from outside the process must never make it dereference an arbitrary address.
    void *address = reinterpret_cast<void *>(static_cast<intptr_t>(json_object_get_int64(pointer)));
    if (!address) return nullptr;
    // Passing NoxMesh_free limits the match to objects registered as meshes. The shared ones are
    // registered without it and so have a test of their own. No reference is added, so a caller
    // that keeps the result has to retain it.
    if (NoxHeap_isLive(address, NoxMesh_free) || isMadeSingleton(address))
        return static_cast<NoxMesh>(address);
    return nullptr;
}

char *NoxMesh_getSummary(NoxMesh mesh) {
    if (!mesh) return nox::copyText("Empty mesh");
    if (mesh->vertexCount == 0) return nox::copyText("Mesh without any vertices");

    // The joiner links the vertex count to the primitive count: the quad reads "4 vertices, 2
    // triangles", a strip of 5 vertices reads "5 vertices in a strip of 3 triangles".
    const char *joiner;
    const char *primitive;
    switch (mesh->elementAssemblyMethod) {
        case NoxMesh_IndividualTriangles:
            joiner = ", ", primitive = "triangle";
            break;
        case NoxMesh_TriangleStrip:
            joiner = " in a strip of ", primitive = "triangle";
            break;
        case NoxMesh_TriangleFan:
            joiner = " in a fan of ", primitive = "triangle";
            break;
        case NoxMesh_IndividualLines:
            joiner = ", ", primitive = "line";
            break;
        case NoxMesh_LineStrip:
            joiner = " in a strip of ", primitive = "line";
            break;
        case NoxMesh_Points:
            joiner = ", ", primitive = "point";
            break;
        default:
            joiner = " (unknown element assembly method)", primitive = "triangle";
            break;
    }
    const unsigned long primitives = NoxMesh_getSplitPrimitiveCount(mesh);

    std::string firstPosition;
    // Shown if the CPU side already has positions; the summary doesn't start a download for them.
    if (mesh->positions) {
        char *point =
            NoxPoint3d_getSummary(NoxPoint3d{mesh->positions[0], mesh->positions[1], mesh->positions[2], 0});
        firstPosition = std::string("<div>with first position (") + (point ? point : "") + ")</div>";
        free(point);
    }
    // An attribute counts as present if either side has it. Positions have no offset of their own,
    // so the combined buffer stands for them.
    auto mark = [&](bool onCPU, bool onGPU) { return onCPU || onGPU ? "✓" : "◻"; };
    return nox::formatText(
        "<div>%u %s%s%lu %s%s</div>%s<div>%s positions</div><div>%s normals</div><div>%s texture "
        "coordinates</div><div>%s vertex colors</div>",
        mesh->vertexCount, mesh->vertexCount == 1 ? "vertex" : "vertices", joiner, primitives, primitive,
        primitives == 1 ? "" : "s", firstPosition.c_str(), mark(mesh->positions, mesh->combinedBuffer),
        mark(mesh->normals, mesh->normalOffset),
        mark(mesh->textureCoordinates, mesh->textureCoordinateOffset), mark(mesh->colors, mesh->colorOffset));
}

NoxMesh NoxMesh_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxMesh_makeFromJson);
}

char *NoxMesh_getString(NoxMesh mesh) {
    return nox::printJson(NoxMesh_getJson(mesh));
}

char *NoxMesh_getInterprocessString(NoxMesh mesh) {
    return nox::printJson(NoxMesh_getInterprocessJson(mesh));
}

void NoxMesh_retain(NoxMesh mesh) {
    NoxRetain(mesh);
}

void NoxMesh_release(NoxMesh mesh) {
    NoxRelease(mesh);
}

// Takes void * because it is handed to NoxRegister as the function that frees the object. The GPU
// buffers are released while the record still exists, since their names and sizes are in it.
void NoxMesh_free(void *value) {
    auto mesh = static_cast<NoxMesh>(value);
    if (!mesh) return;
    freeCPUArrays(mesh);
    releaseGPUBuffers(mesh);
    free(mesh);
}

}  // extern "C"
