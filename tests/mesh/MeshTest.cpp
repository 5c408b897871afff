// The mesh type: element assembly methods and counts, point meshes, planes and the shared meshes, the
// CPU and GPU sides made from each other, copies, bounds, summaries, the pointer JSON form and the limits.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "tests/support/GlDrawing.h"
#include "tests/support/Held.h"
#include "tests/support/LogCapture.h"
#include "type/NoxMesh.h"
#include "type/NoxText.h"
#include "type/list/NoxList_NoxColor.h"
#include "type/list/NoxList_NoxPoint2d.h"
#include "type/list/NoxList_NoxPoint3d.h"

namespace {

using test_support::Held;
using test_support::logOf;

// NoxMesh_getSummary hands over a heap string that the caller frees. Copying it first lets a test
// compare a summary inline without keeping track of the pointer.
std::string summaryOf(NoxMesh mesh) {
    char *text = NoxMesh_getSummary(mesh);
    std::string copy = text;
    free(text);
    return copy;
}

// Allocated with malloc because NoxMesh_makeFromCPUBuffers takes the arrays over, even when it
// refuses to make a mesh. The tests therefore don't free what they get from here.
float *floats(std::initializer_list<float> values) {
    auto *array = static_cast<float *>(malloc(values.size() * sizeof(float)));
    std::copy(values.begin(), values.end(), array);
    return array;
}

// Handed over to the mesh like the arrays from floats().
unsigned int *indices(std::initializer_list<unsigned int> values) {
    auto *array = static_cast<unsigned int *>(malloc(values.size() * sizeof(unsigned int)));
    std::copy(values.begin(), values.end(), array);
    return array;
}

// A null array gives an empty vector, so an attribute that is unexpectedly missing fails a
// comparison with its expected values instead of crashing the test. Two null arrays compare equal.
std::vector<float> vectorOf(const float *array, size_t count) {
    return array ? std::vector<float>(array, array + count) : std::vector<float>{};
}

/// The whole combined buffer as the GPU holds it.
std::vector<float> gpuFloats(NoxMesh mesh) {
    // combinedBufferSize is in bytes: 84 bytes make 21 floats.
    std::vector<float> data(mesh->combinedBufferSize / sizeof(float));
    // The callback fills `data` by reference and the vector is returned right after, so this
    // relies on perform having run the callback by the time it returns.
    test_support::perform([&](NoxGlContext) {
        glBindBuffer(GL_ARRAY_BUFFER, mesh->combinedBuffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(data.size() * sizeof(float)),
                           data.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    });
    return data;
}

// ---- Methods and counts

TEST(Mesh, ElementAssemblyMethodsHaveTextsAndGlModes) {
    // The last two rows lie just outside the range of methods, 0 to 5. They have no text, and
    // their GL mode falls back to separate triangles.
    const struct {
        int method;
        const char *text;
        GLenum mode;
    } table[] = {
        {0, "individualTriangles", GL_TRIANGLES},
        {1, "triangleStrip", GL_TRIANGLE_STRIP},
        {2, "triangleFan", GL_TRIANGLE_FAN},
        {3, "individualLines", GL_LINES},
        {4, "lineStrip", GL_LINE_STRIP},
        {5, "points", GL_POINTS},
        {6, nullptr, GL_TRIANGLES},
        {-1, nullptr, GL_TRIANGLES},
    };
    for (const auto &row : table) {
        const auto method = static_cast<NoxMesh_ElementAssemblyMethod>(row.method);
        if (row.text) {
            EXPECT_STREQ(NoxMesh_cStringForElementAssemblyMethod(method), row.text);
            EXPECT_EQ(NoxMesh_elementAssemblyMethodFromCString(row.text), method);
        } else {
            EXPECT_EQ(NoxMesh_cStringForElementAssemblyMethod(method), nullptr) << row.method;
        }
        EXPECT_EQ(NoxMesh_getGlModeForElementAssemblyMethod(method), row.mode) << row.method;
    }
    // The match is case-sensitive, and a text that matches nothing reads as method 0.
    EXPECT_EQ(NoxMesh_elementAssemblyMethodFromCString("Points"), NoxMesh_IndividualTriangles);
    // GL_POINTS is 0 as well, so the mode alone doesn't tell a null mesh from a mesh of points.
    EXPECT_EQ(NoxMesh_getGlMode(nullptr), 0u);
    EXPECT_EQ(NoxMesh_getGlMode(NoxMesh_makeEquilateralTriangle()), static_cast<GLenum>(GL_TRIANGLE_STRIP));
}

TEST(Mesh, FaceCullingHasGlValues) {
    Held<NoxMesh> mesh(NoxMesh_makePlane(2, 2));
    EXPECT_EQ(NoxMesh_getFaceCulling(mesh), NoxMesh_CullBackfaces);  // when made
    EXPECT_EQ(NoxMesh_getFaceCullingGL(mesh), static_cast<GLenum>(GL_BACK));
    // Culling front faces needs its own check, since a getter stuck on the default would pass the
    // one above.
    NoxMesh_setFaceCulling(mesh, NoxMesh_CullFrontfaces);
    EXPECT_EQ(NoxMesh_getFaceCullingGL(mesh), static_cast<GLenum>(GL_FRONT));
    NoxMesh_setFaceCulling(mesh, NoxMesh_CullNone);
    // 0 isn't a face that glCullFace accepts. It stands for no culling, so a caller has to test
    // for it before passing the value on to GL.
    EXPECT_EQ(NoxMesh_getFaceCullingGL(mesh), 0u);
    EXPECT_EQ(NoxMesh_getFaceCullingGL(nullptr), 0u);
    // A null mesh culls nothing, unlike a newly made one, which culls its back faces.
    EXPECT_EQ(NoxMesh_getFaceCulling(nullptr), NoxMesh_CullNone);
    NoxMesh_setFaceCulling(nullptr, NoxMesh_CullFrontfaces);  // nothing
}

TEST(Mesh, CountsFollowTheMethod) {
    // n, method, complete, split primitives, split vertices
    const struct {
        unsigned n;
        int method;
        // `complete` is the count cut down to whole primitives, and 0 when there are too few for
        // one. `vertices` is how many are needed once strips and fans are split into separate
        // primitives. Five vertices in a triangle strip make 3 triangles, so 3 × 3 = 9; five in a
        // line strip make 4 lines, so 8. The separate methods have nothing to split and keep their
        // count as it is, with the leftovers: 5 vertices as triangles stay 5, though only 3 are
        // complete.
        unsigned long complete, primitives, vertices;
    } table[] = {
        {5, 0, 3, 1, 5}, {2, 0, 0, 0, 2}, {5, 1, 5, 3, 9}, {2, 1, 0, 0, 0}, {1, 2, 0, 0, 0},
        {4, 2, 4, 2, 6}, {5, 3, 4, 2, 5}, {1, 3, 0, 0, 1}, {1, 4, 0, 0, 0}, {2, 4, 2, 1, 2},
        {5, 4, 5, 4, 8}, {5, 5, 5, 5, 5}, {0, 0, 0, 0, 0}, {0, 4, 0, 0, 0},
    };
    for (const auto &row : table) {
        const auto method = static_cast<NoxMesh_ElementAssemblyMethod>(row.method);
        float *positions = nullptr;
        // The positions are left unfilled because only the counts are read. The mesh made next
        // owns the array.
        NoxMesh_allocateCPUBuffers(row.n, &positions, nullptr, nullptr, nullptr, 0, nullptr);
        Held<NoxMesh> mesh(
            NoxMesh_makeFromCPUBuffers(row.n, positions, nullptr, nullptr, nullptr, 0, nullptr, method));
        EXPECT_EQ(NoxMesh_getCompleteElementCount(mesh), row.complete) << row.n << " " << row.method;
        EXPECT_EQ(NoxMesh_getSplitPrimitiveCount(mesh), row.primitives) << row.n << " " << row.method;
        EXPECT_EQ(NoxMesh_getSplitVertexCount(mesh), row.vertices) << row.n << " " << row.method;
    }
    // Elements, when there are any, are what is counted.
    EXPECT_EQ(NoxMesh_getSplitPrimitiveCount(NoxMesh_makeCube()), 12u);
    EXPECT_EQ(NoxMesh_getCompleteElementCount(nullptr), 0u);
    EXPECT_EQ(NoxMesh_getSplitVertexCount(nullptr), 0u);

    // 6 is one past the last method. The answer is 0 whatever the vertex count, and the log names
    // the method and the source file.
    const std::string log = logOf([] {
        EXPECT_EQ(NoxMesh_getCompleteElementCountForMethod(9, static_cast<NoxMesh_ElementAssemblyMethod>(6)),
                  0u);
    });
    EXPECT_NE(log.find("Error: Unknown submesh element assembly method: 6"), std::string::npos) << log;
    EXPECT_NE(log.find("type/NoxMesh"), std::string::npos) << log;
}

// ---- Making

TEST(Mesh, PointListsKeepCompletePrimitives) {
    Held<NoxList_NoxPoint2d> five(NoxListCreate_NoxPoint2d());
    for (int i = 0; i < 5; ++i) NoxListAppendValue_NoxPoint2d(five, NoxPoint2d{float(i), float(-i)});
    Held<NoxList_NoxPoint2d> one(NoxListCreate_NoxPoint2d());
    NoxListAppendValue_NoxPoint2d(one, NoxPoint2d{1, 1});

    // Vertices that don't complete a primitive are dropped from the end. Five points hold one
    // whole triangle, so 3 are kept; as separate lines they hold two, so 4 are kept.
    Held<NoxMesh> triangles(NoxMesh_make_NoxPoint2d(five, nullptr, NoxMesh_IndividualTriangles, 2));
    ASSERT_NE(triangles.get(), nullptr);
    EXPECT_EQ(triangles->vertexCount, 3u);
    EXPECT_EQ(NoxMesh_getPrimitiveSize(triangles), 2.);
    Held<NoxMesh> lines(NoxMesh_make_NoxPoint2d(five, nullptr, NoxMesh_IndividualLines, 1));
    ASSERT_NE(lines.get(), nullptr);
    EXPECT_EQ(lines->vertexCount, 4u);
    // One point can't make a line, so there is no mesh at all. NoxMesh_makeFromCPUBuffers differs:
    // given 0 vertices, it still makes a mesh.
    EXPECT_EQ(NoxMesh_make_NoxPoint2d(one, nullptr, NoxMesh_LineStrip, 1), nullptr);
    EXPECT_EQ(NoxMesh_make_NoxPoint2d(nullptr, nullptr, NoxMesh_Points, 1), nullptr);

    // Positions with z = 0, normals facing +z, no texture coordinates or elements.
    unsigned int count, elementCount;
    float *positions, *normals, *textureCoordinates, *colors;
    unsigned int *elements;
    NoxMesh_getCPUBuffers(lines, &count, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                          &elements);
    // Twelve floats are the 4 vertices kept. The fifth point, (4, -4), was dropped, so reading
    // further would run past them.
    EXPECT_EQ(vectorOf(positions, 12), (std::vector<float>{0, 0, 0, 1, -1, 0, 2, -2, 0, 3, -3, 0}));
    EXPECT_EQ(vectorOf(normals, 3), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(textureCoordinates, nullptr);
    EXPECT_EQ(colors, nullptr);
    EXPECT_EQ(elements, nullptr);
    EXPECT_EQ(elementCount, 0u);
}

TEST(Mesh, ColoursSpreadOverThePointsPremultiplied) {
    Held<NoxList_NoxPoint3d> points(NoxListCreate_NoxPoint3d());
    for (int i = 0; i < 5; ++i) NoxListAppendValue_NoxPoint3d(points, NoxPoint3d{0, 0, float(i), 0});
    Held<NoxList_NoxColor> colors(NoxListCreate_NoxColor());
    NoxListAppendValue_NoxColor(colors, NoxColor{1, 0, 0, 1});
    // Premultiplying scales red, green and blue by alpha and leaves alpha alone, so this colour
    // reaches the vertices as (0, 0.5, 0, 0.5). The opaque red above stays as it is.
    NoxListAppendValue_NoxColor(colors, NoxColor{0, 1, 0, 0.5f});

    Held<NoxMesh> mesh(NoxMesh_make_NoxPoint3d(points, colors, NoxMesh_Points, 3));
    ASSERT_NE(mesh.get(), nullptr);
    float *positions, *vertexColors;
    NoxMesh_getCPUBuffers(mesh, nullptr, &positions, nullptr, nullptr, &vertexColors, nullptr, nullptr);
    // Index 14 is the z of the fifth vertex. The 2D lists always give z = 0, so this shows that
    // the 3D list's own z is used.
    EXPECT_EQ(positions[3 * 4 + 2], 4.f);  // z kept
    // Vertex j takes colour round(j / 4 × 1): 0, 0, 1 (0.5 rounds up), 1, 1.
    const std::vector<float> red{1, 0, 0, 1}, green{0, 0.5f, 0, 0.5f};
    const std::vector<float> expected[] = {red, red, green, green, green};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(vectorOf(vertexColors + 4 * j, 4), expected[j]) << j;

    // One point takes the first colour.
    Held<NoxList_NoxPoint3d> single(NoxListCreate_NoxPoint3d());
    // With one point the divisor of the spread, the point count less one, is 0. The case therefore
    // needs an answer of its own, with no division.
    NoxListAppendValue_NoxPoint3d(single, NoxPoint3d{});
    Held<NoxMesh> dot(NoxMesh_make_NoxPoint3d(single, colors, NoxMesh_Points, 3));
    NoxMesh_getCPUBuffers(dot, nullptr, nullptr, nullptr, nullptr, &vertexColors, nullptr, nullptr);
    EXPECT_EQ(vectorOf(vertexColors, 4), red);
}

TEST(Mesh, APlaneIsAGridOfTriangles) {
    // The arguments count vertices along each side, not cells: 2 × 2 vertices make one cell of two
    // triangles.
    Held<NoxMesh> plane(NoxMesh_makePlane(2, 2));
    ASSERT_NE(plane.get(), nullptr);
    EXPECT_EQ(plane->vertexCount, 4u);
    EXPECT_EQ(plane->elementCount, 6u);
    EXPECT_EQ(NoxMesh_getElementAssemblyMethod(plane), NoxMesh_IndividualTriangles);
    // The vertices run row by row from the lower left, x fastest, on a square of side 1 centred on
    // the origin.
    EXPECT_EQ(vectorOf(plane->positions, 12),
              (std::vector<float>{-.5f, -.5f, 0, .5f, -.5f, 0, -.5f, .5f, 0, .5f, .5f, 0}));
    EXPECT_EQ(vectorOf(plane->textureCoordinates, 8), (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));
    // Upper left, lower left, lower right, then lower right, upper right, upper left. Both
    // triangles wind counter-clockwise seen from +z, the way the normals face, so the default
    // culling of back faces keeps them.
    EXPECT_EQ(std::vector<unsigned>(plane->elements, plane->elements + 6),
              (std::vector<unsigned>{2, 0, 1, 1, 3, 2}));
    // Six elements of 4 bytes each.
    EXPECT_EQ(NoxMesh_getElementBufferSize(plane), 24u);

    // 3 columns and 4 rows of vertices enclose 2 × 3 = 6 cells, each with 6 elements. Unequal
    // sides show up a mix-up of columns and rows, which a square grid would hide.
    Held<NoxMesh> grid(NoxMesh_makePlane(3, 4));
    EXPECT_EQ(grid->vertexCount, 12u);
    EXPECT_EQ(grid->elementCount, 36u);
    EXPECT_EQ(grid->positions[3 * 11], .5f);  // the last vertex: top right
    EXPECT_EQ(grid->positions[3 * 11 + 1], .5f);
    // The last cell's lower-left vertex is 7: (7 + 3, 7, 8, 8, 11, 10).
    EXPECT_EQ(std::vector<unsigned>(grid->elements + 30, grid->elements + 36),
              (std::vector<unsigned>{10, 7, 8, 8, 11, 10}));
}

TEST(Mesh, PlanesTooSmallOrTooLargeAreRefused) {
    // The first two sizes have no cell. The others are too large, and their products don't fit in
    // 32 bits: 4294967295 × 4294967295 would wrap round to 1, which looks like a small mesh, so
    // the limit has to be checked on a product that hasn't wrapped.
    for (const auto &size : {std::pair{1u, 5u}, {5u, 0u}, {100000u, 100000u}, {4294967295u, 4294967295u}}) {
        const unsigned columns = size.first, rows = size.second;  // clang 14 can't capture a binding
        const std::string log = logOf([&] { EXPECT_EQ(NoxMesh_makePlane(columns, rows), nullptr); });
        EXPECT_NE(log.find("Error: "), std::string::npos) << columns << "×" << rows;
    }
}

TEST(Mesh, SharedMeshesAreMadeOnceAndNeverFreed) {
    // The shared meshes aren't put in a Held, since the tests own no reference to them.
    NoxMesh quad = NoxMesh_makeQuad();
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(NoxMesh_makeQuad(), quad);
    // One retain and two releases would free an ordinary mesh. The fields are read afterwards to
    // show that the quad is still there.
    NoxMesh_retain(quad);
    NoxMesh_release(quad);
    NoxMesh_release(quad);  // a singleton ignores it
    EXPECT_EQ(quad->vertexCount, 4u);
    EXPECT_EQ(std::vector<unsigned>(quad->elements, quad->elements + 6),
              (std::vector<unsigned>{2, 0, 1, 1, 3, 2}));
    EXPECT_NE(quad->normals, nullptr);
    EXPECT_NE(quad->combinedBuffer, 0u);  // uploaded

    NoxMesh bare = NoxMesh_makeQuadWithoutNormals();
    // A missing attribute has a null array on the CPU and offset 0 in the GPU buffer. Offset 0
    // can't be a real place for normals, because the positions come first.
    EXPECT_EQ(bare->normals, nullptr);
    EXPECT_EQ(bare->normalOffset, 0u);
    EXPECT_EQ(vectorOf(bare->positions, 12), vectorOf(quad->positions, 12));

    NoxMesh triangle = NoxMesh_makeEquilateralTriangle();
    ASSERT_EQ(triangle->vertexCount, 3u);
    for (int i = 0; i < 3; ++i)  // on the circle of radius 1/√3, the first at the top
        EXPECT_NEAR(std::hypot(triangle->positions[3 * i], triangle->positions[3 * i + 1]), 1 / std::sqrt(3.),
                    1e-6);
    // 1/√3 is the circumradius of a triangle with sides of length 1. Being on the circle doesn't
    // fix the rotation, so the first vertex's y is checked on its own.
    EXPECT_NEAR(triangle->positions[1], 1 / std::sqrt(3.), 1e-6);
    EXPECT_EQ(vectorOf(triangle->textureCoordinates, 6), (std::vector<float>{.5f, 1, 0, 0, 1, 0}));

    NoxMesh cube = NoxMesh_makeCube();
    // Each of the 6 faces has its own 4 corners, since a corner shared by three faces would need
    // three different normals. The 36 elements are 6 for each face.
    ASSERT_EQ(cube->vertexCount, 24u);
    ASSERT_EQ(cube->elementCount, 36u);
    // A null matrix leaves the positions untransformed.
    const NoxBox box = NoxMesh_bounds(cube, nullptr);
    EXPECT_EQ(box.size.x, 1.f);
    EXPECT_EQ(box.size.y, 1.f);
    EXPECT_EQ(box.size.z, 1.f);
    // Every face's corners sit on its side, and wind counter-clockwise seen from outside.
    for (int f = 0; f < 6; ++f) {
        // Four vertices of 3 floats make 12 floats a face, so this is the normal of the face's
        // first corner, used for all four.
        const float *n = cube->normals + 12 * f;
        // The elements index the vertices of the whole cube, not of the face: face 1 has 6, 4, 5,
        // 5, 7, 6.
        const unsigned *e = cube->elements + 6 * f;
        EXPECT_EQ(
            (std::vector<unsigned>(e, e + 6)),
            (std::vector<unsigned>{4u * f + 2, 4u * f, 4u * f + 1, 4u * f + 1, 4u * f + 3, 4u * f + 2}));
        auto p = [&](unsigned v) { return cube->positions + 3 * v; };
        // The dot product with a unit normal is the distance from the centre along it, so 0.5 for
        // all four corners puts the face flat on its side of the unit cube.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(p(4 * f + c)[0] * n[0] + p(4 * f + c)[1] * n[1] + p(4 * f + c)[2] * n[2], .5f) << f;
        const float *a = p(e[0]), *b = p(e[1]), *c = p(e[2]);
        // Two edges of the first triangle, both from its first vertex. Their cross product points
        // towards the side from which the triangle winds counter-clockwise.
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                    v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                u[0] * v[1] - u[1] * v[0]};
        // Only the sign matters: positive means that the cross product and the outward normal
        // point the same way. A negative one would have the face culled from outside.
        EXPECT_GT(cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2], 0) << f;
    }
}

// ---- The two sides

TEST(Mesh, UploadLaysOutTheAttributesPresentAndDownloadGivesThemBack) {
    // Positions and colours only: the buffer holds 3 + 4 floats a vertex, the colours right after the
    // positions; no normals or texture coordinates come back.
    float *positions = floats({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The last colour has alpha 0.5 and blue 0, and the first has components larger than its alpha
    // pattern would allow if premultiplied. The values must come through as given, since arrays
    // passed in directly aren't premultiplied.
    float *colors = floats({.1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f, .9f, 1, 0, .5f});
    unsigned int *elements = indices({2, 1, 0});
    // The mesh owns the three arrays from here on. The local pointers can still be read below
    // because it keeps the arrays as its CPU side for as long as it lives.
    Held<NoxMesh> mesh(NoxMesh_makeFromCPUBuffers(3, positions, nullptr, nullptr, colors, 3, elements,
                                                  NoxMesh_IndividualTriangles));
    ASSERT_NE(mesh->combinedBuffer, 0u);
    // 3 vertices × 7 floats × 4 bytes = 84 bytes. The colours start after 3 × 3 floats, at byte
    // 36.
    EXPECT_EQ(mesh->combinedBufferSize, 3u * 7 * sizeof(float));
    EXPECT_EQ(mesh->normalOffset, 0u);
    EXPECT_EQ(mesh->textureCoordinateOffset, 0u);
    EXPECT_EQ(mesh->colorOffset, 3u * 3 * sizeof(float));
    std::vector<float> gpu = gpuFloats(mesh);
    // The first 9 of the 21 floats are the positions and the other 12 the colours: each attribute
    // lies in one block, not interleaved by vertex.
    EXPECT_EQ(std::vector<float>(gpu.begin(), gpu.begin() + 9), vectorOf(positions, 9));
    EXPECT_EQ(std::vector<float>(gpu.begin() + 9, gpu.end()), vectorOf(colors, 12));

    Held<NoxMesh> shallow(NoxMesh_copyShallow(mesh));
    EXPECT_EQ(shallow->positions, nullptr);  // nothing on the CPU until asked for
    EXPECT_EQ(shallow->colors, nullptr);
    EXPECT_EQ(shallow->elements, nullptr);
    unsigned int count, elementCount;
    float *p, *n, *t, *c;
    unsigned int *e;
    // Asking for the CPU side is what makes the shallow copy download. The pointers belong to the
    // mesh, so the test doesn't free them.
    NoxMesh_getCPUBuffers(shallow, &count, &p, &n, &t, &c, &elementCount, &e);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(vectorOf(p, 9), vectorOf(positions, 9));
    EXPECT_EQ(vectorOf(c, 12), vectorOf(colors, 12));
    // Both pointers had no value before the call, so the getter has to write null for an attribute
    // that is absent, not skip it.
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(t, nullptr);
    // Asserted, because the next check reads three elements through `e`.
    ASSERT_EQ(elementCount, 3u);
    EXPECT_EQ(std::vector<unsigned>(e, e + 3), (std::vector<unsigned>{2, 1, 0}));

    // Asking again hands out the same arrays.
    float *again;
    NoxMesh_getCPUBuffers(shallow, nullptr, &again, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again, p);
}

TEST(Mesh, FloatsNoAttributeWritesHoldTheMarker) {
    // Normals without positions: the positions' place stays -42 on the GPU.
    float *normals = floats({0, 0, 1, 0, 1, 0});
    // The positions' place is kept even without positions, so the buffer holds 2 × (3 + 3) = 12
    // floats, with the normals from the seventh on.
    Held<NoxMesh> mesh(
        NoxMesh_makeFromCPUBuffers(2, nullptr, normals, nullptr, nullptr, 0, nullptr, NoxMesh_Points));
    const std::vector<float> gpu = gpuFloats(mesh);
    ASSERT_EQ(gpu.size(), 12u);
    EXPECT_EQ(std::vector<float>(gpu.begin(), gpu.begin() + 6), std::vector<float>(6, -42.f));
    EXPECT_EQ(std::vector<float>(gpu.begin() + 6, gpu.end()), (std::vector<float>{0, 0, 1, 0, 1, 0}));
}

TEST(Mesh, GetGPUBuffersUploadsAndHandsOutTheNames) {
    Held<NoxMesh> mesh(NoxMesh_makePlane(3, 3));
    unsigned int count, elementCount;
    GLuint combined, elementBuffer;
    unsigned long normalOffset, textureCoordinateOffset, colorOffset;
    NoxMesh_getGPUBuffers(mesh, &count, &combined, &normalOffset, &textureCoordinateOffset, &colorOffset,
                          &elementCount, &elementBuffer);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(combined, mesh->combinedBuffer);
    EXPECT_NE(combined, 0u);
    // With 9 vertices the positions take 9 × 12 bytes, so the normals start at 108. They take as
    // much again, so the texture coordinates start at 216. There are no colours, hence offset 0.
    EXPECT_EQ(normalOffset, 9u * 12);
    EXPECT_EQ(textureCoordinateOffset, 9u * 24);
    EXPECT_EQ(colorOffset, 0u);
    // 3 × 3 vertices enclose 4 cells of 6 elements.
    EXPECT_EQ(elementCount, 24u);
    EXPECT_NE(elementBuffer, 0u);
}

TEST(Mesh, CopiesAreIndependentAndShareTheGpuBuffers) {
    Held<NoxMesh> source(NoxMesh_makePlane(2, 2));
    // Neither setting is left at its default, or the checks on the copy would pass without
    // anything having been copied.
    NoxMesh_setPrimitiveSize(source, 4);
    NoxMesh_setFaceCulling(source, NoxMesh_CullFrontfaces);
    NoxMesh copy = NoxMesh_copy(source);
    // Retained by hand and not put in a Held, because the test releases the copy before its end.
    NoxMesh_retain(copy);
    ASSERT_NE(copy->positions, source->positions);
    EXPECT_EQ(vectorOf(copy->positions, 12), vectorOf(source->positions, 12));
    EXPECT_EQ(vectorOf(copy->normals, 12), vectorOf(source->normals, 12));
    EXPECT_EQ(vectorOf(copy->textureCoordinates, 8), vectorOf(source->textureCoordinates, 8));
    EXPECT_NE(copy->elements, source->elements);
    // The same GL names: a copy duplicates the CPU arrays but only takes references to the GPU
    // buffers.
    EXPECT_EQ(copy->combinedBuffer, source->combinedBuffer);
    EXPECT_EQ(copy->elementBuffer, source->elementBuffer);
    EXPECT_EQ(NoxMesh_getPrimitiveSize(copy), 4.);
    EXPECT_EQ(NoxMesh_getFaceCulling(copy), NoxMesh_CullFrontfaces);

    // This changes the copy's CPU side alone. The shared GPU buffer still holds the source's
    // values, which the download further down depends on.
    copy->positions[0] = 99;
    copy->elements[0] = 3;
    EXPECT_EQ(source->positions[0], -.5f);
    EXPECT_EQ(source->elements[0], 2u);

    // The copy's references keep the buffers alive past the source's.
    Held<NoxMesh> shallow(NoxMesh_copyShallow(source));
    NoxMesh_release(copy);
    EXPECT_EQ(NoxMesh_copy(nullptr), nullptr);
    EXPECT_EQ(NoxMesh_copyShallow(nullptr), nullptr);
    // The copy is gone by now, and its 99 was not uploaded, so the buffer must still exist and
    // hold the source's positions.
    NoxMesh_download(shallow);
    EXPECT_EQ(vectorOf(shallow->positions, 12), vectorOf(source->positions, 12));
}

TEST(Mesh, AShallowCopyOfACpuOnlyMeshUploadsTheSourceFirst) {
    Held<NoxMesh> source(NoxMesh_makePlane(2, 3));
    // Give it new data, so that it has to upload again.
    float *positions;
    NoxMesh_allocateCPUBuffers(2, &positions, nullptr, nullptr, nullptr, 0, nullptr);
    std::fill(positions, positions + 6, 7.f);
    // The new data replaces the old as a whole: attributes passed as null are dropped, not kept,
    // and so are the elements.
    NoxMesh_setCPUBuffers(source, 2, positions, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(source->elementCount, 0u);
    EXPECT_EQ(source->normalOffset, 0u);
    // The shallow copy has only the GPU buffers to go by, so the 7s must have been uploaded before
    // it takes them over.
    Held<NoxMesh> shallow(NoxMesh_copyShallow(source));
    float *downloaded;
    NoxMesh_getCPUBuffers(shallow, nullptr, &downloaded, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(vectorOf(downloaded, 6), std::vector<float>(6, 7.f));
}

TEST(Mesh, RemovingTextureCoordinatesForgetsBothSides) {
    Held<NoxMesh> mesh(NoxMesh_makePlane(2, 2));
    NoxMesh_removeTextureCoordinates(mesh);
    EXPECT_EQ(mesh->textureCoordinates, nullptr);
    EXPECT_EQ(mesh->textureCoordinateOffset, 0u);
    // The shallow copy knows its attributes only from the GPU side. An offset left behind there
    // would bring the texture coordinates back with the download.
    Held<NoxMesh> shallow(NoxMesh_copyShallow(mesh));
    NoxMesh_download(shallow);
    EXPECT_EQ(shallow->textureCoordinates, nullptr);
    EXPECT_NE(shallow->normals, nullptr);
    NoxMesh_removeTextureCoordinates(nullptr);
}

TEST(Mesh, GpuBuffersThatCantHoldTheAttributesAreRefused) {
    GLuint buffer = 0;
    test_support::perform(
        [&](NoxGlContext context) { buffer = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, 48); });
    ASSERT_NE(buffer, 0u);
    // 4 vertices need 48 bytes of positions; normals at 24 would run past the end.
    const std::string log = logOf([&] {
        // Normals for 4 vertices take 48 bytes, so from 24 they would end at 72.
        EXPECT_EQ(NoxMesh_makeFromGPUBuffers(4, buffer, 48, 24, 0, 0, 0, 0, 0, NoxMesh_Points), nullptr);
        // Five positions need 60 bytes, so even the positions alone don't fit.
        EXPECT_EQ(NoxMesh_makeFromGPUBuffers(5, buffer, 48, 0, 0, 0, 0, 0, 0, NoxMesh_Points), nullptr);
        // Two colours take 32 bytes. Added to this offset, the largest unsigned long, that wraps
        // round to 31, which would seem to fit in 48.
        EXPECT_EQ(NoxMesh_makeFromGPUBuffers(2, buffer, 48, 0, 0, ~0ul, 0, 0, 0, NoxMesh_Points), nullptr);
    });
    EXPECT_NE(log.find("Error: The mesh's attributes don't fit in its buffers"), std::string::npos) << log;

    // Positions and normals of 2 vertices fill it; the mesh takes a reference and gives it back when freed.
    const float data[12] = {1, 2, 3, 4, 5, 6, 0, 0, 1, 0, 0, 1};
    // Two positions fill bytes 0 to 23 and two normals 24 to 47, an exact fit that must be
    // accepted.
    test_support::perform([&](NoxGlContext) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof data, data);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    });
    {
        // The inner block ends the mesh's life before the pool is asked again below. Until its
        // reference is given back, the buffer can't be reused.
        Held<NoxMesh> mesh(NoxMesh_makeFromGPUBuffers(2, buffer, 48, 24, 0, 0, 0, 0, 0, NoxMesh_Points));
        ASSERT_NE(mesh.get(), nullptr);
        NoxMesh_download(mesh);
        EXPECT_EQ(vectorOf(mesh->positions, 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(vectorOf(mesh->normals, 6), (std::vector<float>{0, 0, 1, 0, 0, 1}));
    }
    // Back in the pool: the next buffer of that size is the same one.
    GLuint again = 0;
    test_support::perform(
        [&](NoxGlContext context) { again = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, 48); });
    EXPECT_EQ(again, buffer);
    // A retain and a release send the buffer back to the pool, as the mesh's own pair did.
    NoxGlPool_retain(again);
    NoxGlPool_release(NoxGlPool_ArrayBuffer, 48, again);
}

TEST(Mesh, CountsBeyondTheLimitsAreRefused) {
    const std::string log = logOf([] {
        // Made-up addresses that aren't null, so finding null afterwards proves that the refusal
        // wrote to them. They are not to be read or freed.
        float *positions = reinterpret_cast<float *>(1);
        unsigned int *elements = reinterpret_cast<unsigned int *>(1);
        NoxMesh_allocateCPUBuffers(NoxMesh_maxVertexCount + 1, &positions, nullptr, nullptr, nullptr, 3,
                                   &elements);
        EXPECT_EQ(positions, nullptr);
        EXPECT_EQ(elements, nullptr);
        // Three vertices alone would be fine, but nothing is allocated when the elements are
        // refused.
        NoxMesh_allocateCPUBuffers(3, &positions, nullptr, nullptr, nullptr, 4294967295u, &elements);
        EXPECT_EQ(positions, nullptr);
        // Holds a single vertex, far fewer than the count claims, so the count has to be refused
        // before the array is read.
        float *small = floats({1, 2, 3});
        EXPECT_EQ(NoxMesh_makeFromCPUBuffers(4294967295u, small, nullptr, nullptr, nullptr, 0, nullptr,
                                             NoxMesh_Points),
                  nullptr);  // and frees `small`
    });
    EXPECT_NE(log.find("Error: A mesh of 16777217 vertices is more than"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: A mesh of 4294967295 elements is more than"), std::string::npos) << log;
}

TEST(Mesh, SeveralThreadsDownloadOneMeshOnce) {
    Held<NoxMesh> source(NoxMesh_makePlane(8, 8));
    // The shallow copy starts with no CPU arrays, so all four threads may find the download still
    // to be done.
    Held<NoxMesh> shallow(NoxMesh_copyShallow(source));
    // Sized before the threads start, and each thread writes only its own slot, so the vector
    // needs no lock.
    std::vector<float *> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            NoxMesh_getCPUBuffers(shallow, nullptr, &seen[i], nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    for (auto &thread : threads) thread.join();
    // Equal pointers mean that one download served all the threads. A second one would have handed
    // out another array or replaced the one already given out.
    for (float *p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(vectorOf(seen[0], 64 * 3), vectorOf(source->positions, 64 * 3));
}

// ---- Bounds and summaries

TEST(Mesh, BoundsFollowTheTransform) {
    Held<NoxMesh> plane(NoxMesh_makePlane(3, 3));
    // Scale x by 4, swap y into z, then move by (1, 2, 3): column-major.
    const float matrix[16] = {4, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 2, 3, 1};
    // The plane runs from -0.5 to 0.5 in x and y, with z = 0. Its corner (0.5, 0.5, 0) goes to (3,
    // 2, 3.5) and the opposite one to (-1, 2, 2.5), so the box is 4 wide, flat in y and 1 deep,
    // around (1, 2, 3).
    NoxBox box = NoxMesh_bounds(plane, matrix);
    EXPECT_EQ(box.center.x, 1.f);
    EXPECT_EQ(box.center.y, 2.f);
    EXPECT_EQ(box.center.z, 3.f);
    EXPECT_EQ(box.size.x, 4.f);
    EXPECT_EQ(box.size.y, 0.f);
    EXPECT_EQ(box.size.z, 1.f);

    // A shallow copy downloads its positions for it.
    Held<NoxMesh> shallow(NoxMesh_copyShallow(plane));
    box = NoxMesh_bounds(shallow, matrix);
    EXPECT_EQ(box.size.x, 4.f);

    // With no positions there is nothing to move: the box stays at the origin and doesn't take on
    // the matrix's translation.
    box = NoxMesh_bounds(nullptr, matrix);
    EXPECT_EQ(box.size.x, 0.f);
    EXPECT_EQ(box.center.x, 0.f);
    Held<NoxMesh> empty(
        NoxMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, NoxMesh_Points));
    box = NoxMesh_bounds(empty, matrix);
    EXPECT_EQ(box.center.z, 0.f);
    EXPECT_FALSE(NoxMesh_isPopulated(empty));
    EXPECT_FALSE(NoxMesh_isPopulated(nullptr));
    EXPECT_TRUE(NoxMesh_isPopulated(plane));
}

TEST(Mesh, SummariesDescribeCountsAndAttributes) {
    EXPECT_EQ(summaryOf(nullptr), "Empty mesh");
    Held<NoxMesh> empty(
        NoxMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, NoxMesh_Points));
    EXPECT_EQ(summaryOf(empty), "Mesh without any vertices");

    EXPECT_EQ(summaryOf(NoxMesh_makeQuad()),
              "<div>4 vertices, 2 triangles</div><div>with first position (-0.5, -0.5, 0)</div>"
              "<div>✓ positions</div><div>✓ normals</div><div>✓ texture coordinates</div><div>◻ vertex "
              "colors</div>");
    // rfind with position 0 looks only at the very start, so it returns 0 exactly when the summary
    // begins with this text.
    EXPECT_EQ(summaryOf(NoxMesh_makeEquilateralTriangle())
                  .rfind("<div>3 vertices in a strip of 1 triangle</div>", 0),
              0u);

    Held<NoxList_NoxPoint2d> points(NoxListCreate_NoxPoint2d());
    NoxListAppendValue_NoxPoint2d(points, NoxPoint2d{1, 2});
    Held<NoxList_NoxColor> colors(NoxListCreate_NoxColor());
    NoxListAppendValue_NoxColor(colors, NoxColor{1, 1, 1, 1});
    Held<NoxMesh> dot(NoxMesh_make_NoxPoint2d(points, colors, NoxMesh_Points, 1));
    // One of each takes the singular. Normals are ticked though none were passed in, because
    // meshes made from point lists get them.
    EXPECT_EQ(summaryOf(dot),
              "<div>1 vertex, 1 point</div><div>with first position (1, 2, 0)</div>"
              "<div>✓ positions</div><div>✓ normals</div><div>◻ texture coordinates</div>"
              "<div>✓ vertex colors</div>");

    // The list grows only after `dot` has been made and checked. Its three points give two lines
    // as a strip and one triangle as a fan.
    NoxListAppendValue_NoxPoint2d(points, NoxPoint2d{3, 4});
    NoxListAppendValue_NoxPoint2d(points, NoxPoint2d{5, 6});
    Held<NoxMesh> strip(NoxMesh_make_NoxPoint2d(points, nullptr, NoxMesh_LineStrip, 1));
    Held<NoxMesh> fan(NoxMesh_make_NoxPoint2d(points, nullptr, NoxMesh_TriangleFan, 1));
    EXPECT_EQ(summaryOf(strip).rfind("<div>3 vertices in a strip of 2 lines</div>", 0), 0u);
    EXPECT_EQ(summaryOf(fan).rfind("<div>3 vertices in a fan of 1 triangle</div>", 0), 0u);

    // A shallow copy has its attributes on the GPU only: no first position, but ticks.
    Held<NoxMesh> shallow(NoxMesh_copyShallow(NoxMesh_makeQuad()));
    // The ticks come from the GPU side, and the summary doesn't download the mesh just to give its
    // first position.
    EXPECT_EQ(summaryOf(shallow),
              "<div>4 vertices, 2 triangles</div>"
              "<div>✓ positions</div><div>✓ normals</div><div>✓ texture coordinates</div>"
              "<div>◻ vertex colors</div>");
}

// ---- JSON

TEST(Mesh, ThePointerFormReadsOnlyLiveMeshes) {
    Held<NoxMesh> mesh(NoxMesh_makePlane(2, 2));
    char *text = NoxMesh_getString(mesh);
    // Reading gives back the very same mesh, not a copy, so the text is good only while that mesh
    // lives.
    EXPECT_EQ(NoxMesh_makeFromString(text), mesh.get());
    char *interprocess = NoxMesh_getInterprocessString(mesh);
    EXPECT_STREQ(interprocess, text);
    free(interprocess);
    free(text);

    // A shared mesh, once made, reads back too.
    text = NoxMesh_getString(NoxMesh_makeCube());
    EXPECT_EQ(NoxMesh_makeFromString(text), NoxMesh_makeCube());
    free(text);

    // A freed mesh, a live value of another type and made-up addresses read as null, without being followed.
    NoxMesh gone = NoxMesh_makePlane(2, 2);
    NoxMesh_retain(gone);
    // Taken while the mesh is alive. No other mesh is made before the text is read, as one at the
    // same address could be taken for it.
    char *goneText = NoxMesh_getString(gone);
    NoxMesh_release(gone);
    EXPECT_EQ(NoxMesh_makeFromString(goneText), nullptr);
    free(goneText);
    // The address of a live object, so knowing that something lives there isn't enough: it has to
    // be a mesh.
    Held<NoxText> other(NoxText_make("not a mesh"));
    const std::string otherText =
        "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(other.get())) + "}";
    for (const std::string &json :
         {otherText, std::string("{\"pointer\":1}"), std::string("{\"pointer\":-8}"),
          std::string("{\"pointer\":\"0x1234\"}"), std::string("{\"pointer\":0}"), std::string("{}"),
          std::string("[1]"), std::string("\"mesh\""), std::string("null"), std::string("not json")})
        EXPECT_EQ(NoxMesh_makeFromString(json.c_str()), nullptr) << json;
    EXPECT_EQ(NoxMesh_makeFromJson(nullptr), nullptr);
    EXPECT_EQ(NoxMesh_getJson(nullptr), nullptr);
    // json-c represents JSON null as a null pointer, so the null from NoxMesh_getJson turns into
    // the text "null", still a heap string to free.
    char *nullText = NoxMesh_getString(nullptr);
    EXPECT_STREQ(nullText, "null");
    free(nullText);
}

TEST(Mesh, NullMeshesAnswerZero) {
    EXPECT_EQ(NoxMesh_getElementAssemblyMethod(nullptr), NoxMesh_IndividualTriangles);
    EXPECT_EQ(NoxMesh_getPrimitiveSize(nullptr), 0.);
    EXPECT_EQ(NoxMesh_getElementBufferSize(nullptr), 0u);
    NoxMesh_setPrimitiveSize(nullptr, 3);
    NoxMesh_upload(nullptr);
    NoxMesh_download(nullptr);
    NoxMesh_setCPUBuffers(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // Values other than 0 and null, so the checks below show that the getters reset them. The
    // arguments passed as null are skipped.
    unsigned int count = 7;
    float *positions = reinterpret_cast<float *>(1);
    GLuint combined = 7;
    NoxMesh_getCPUBuffers(nullptr, &count, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(positions, nullptr);
    NoxMesh_getGPUBuffers(nullptr, nullptr, &combined, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(combined, 0u);
}

}  // namespace
