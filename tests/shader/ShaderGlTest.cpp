// The shader in the GPU context: building programs, problems, activation with stored and system uniforms,
// texture units, image macros on real textures, noise textures, framebuffer snapshots and the lock.

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/shader/ShaderTestSupport.hh"
#include "type/NoxShaderPrivate.hh"

using test_support::Held;

namespace {

// Gives the shader a fragment source for individual triangles only; the other two sources are
// null. Fragment sources in this file read fragmentTextureCoordinate without supplying it, so they
// rely on the shader's own vertex stage to write it. The result carries the reference from
// NoxShader_make, and the tests hand it to Held.
NoxShader makeShader(const char *name, const char *fragment) {
    NoxShader shader = NoxShader_make(name);
    NoxShader_addSource(shader, NoxMesh_IndividualTriangles, nullptr, nullptr, fragment);
    return shader;
}

// Reads a scalar int, bool or sampler uniform back from the linked program; for a sampler the
// value is its texture unit. An unknown name gives location -1, for which GL records an error and
// writes nothing, so the odd start value comes back and can't be mistaken for a real 0 or 1.
GLint uniformInt(GLuint program, const char *name) {
    GLint value = -12345;
    glGetUniformiv(program, glGetUniformLocation(program, name), &value);
    return value;
}

// GL writes as many floats as the uniform's type has, whatever count says, so the buffer is sized
// for the largest, a mat4 with 16, and cut down afterwards. An array location covers one element,
// which is why callers ask for names such as "weights[2]".
std::vector<float> uniformFloats(GLuint program, const char *name, size_t count) {
    std::vector<float> values(16, -1.f);
    glGetUniformfv(program, glGetUniformLocation(program, name), values.data());
    values.resize(count);
    return values;
}

TEST(ShaderGl, CompileProblemsAreReportedAndABrokenProgramIsNeverBuiltAgain) {
    Held<NoxShader> shader(makeShader("broken",
                                      "#version 120\n"
                                      "void main()\n"
                                      "{\n"
                                      "    gl_FragColor = vec4(undeclaredValue);\n"
                                      "}\n"));
    test_support::perform([&](NoxGlContext context) {
        NoxShaderIssues first;
        // The first attempt really compiles, so this is the call that has to deliver the
        // compiler's message.
        EXPECT_FALSE(NoxShader_upload(shader, NoxMesh_IndividualTriangles, context, &first));
        // Asserted, not just expected, because the next lines index the first issue.
        ASSERT_FALSE(first.isEmpty());
        EXPECT_EQ(first.issues()[0].stage, NoxShaderIssues::Fragment);
        EXPECT_EQ(first.issues()[0].lineNumber, 4);
        EXPECT_NE(first.issues()[0].message.find("undeclaredValue"), std::string::npos);

        NoxShaderIssues second;
        // The failure is remembered: the second upload still returns false but has nothing new to
        // report. Without that, a broken shader would be compiled again for each draw.
        EXPECT_FALSE(NoxShader_upload(shader, NoxMesh_IndividualTriangles, context, &second));
        EXPECT_TRUE(second.isEmpty()) << "compiled again:\n" << test_support::issuesText(second);
        // Two attempts also show that a refused activation doesn't keep the shader's lock. No
        // deactivation follows here, so a lock left taken would block the second attempt.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_FALSE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, nullptr));
        // A program without sources can't be built either.
        EXPECT_FALSE(NoxShader_upload(shader, NoxMesh_Points, context, nullptr));
        EXPECT_FALSE(NoxShader_getAttributeLocations(shader, NoxMesh_Points, context, nullptr, nullptr,
                                                     nullptr, nullptr));
    });
    // Compare the next test, where a shader whose fragment program did build gives false.
    EXPECT_TRUE(NoxShader_isTransformFeedback(shader));
}

TEST(ShaderGl, ActivationUploadsStoredValuesAndTheSystemsUniforms) {
    // The sum reads each uniform because a GLSL compiler may drop unused ones, and a dropped
    // uniform has no location to read back. The drawn colour itself is of no interest; nothing is
    // drawn in this test.
    Held<NoxShader> shader(makeShader("values", R"(#version 120
uniform vec4 tint;
uniform bool flag;
uniform int count;
uniform float real;
uniform vec2 p2;
uniform vec3 p3;
uniform vec4 p4;
uniform mat2 m2;
uniform mat3 m3;
uniform mat4 m4;
uniform float weights[4];
uniform int _weights_length;
uniform bool flags[2];
uniform int counts[2];
uniform vec2 points2[2];
uniform vec3 points3[1];
uniform vec4 points4[1];
uniform vec4 colors[2];
uniform int FRAMEINDEX;
uniform float TIMEDELTA;
uniform vec4 DATE;
void main()
{
    float sum = (flag ? 1. : 0.) + float(count) + real + p2.x + p3.x + p4.x + m2[1][1] + m3[2][2] + m4[3][3]
              + weights[0] + weights[1] + weights[2] + weights[3] + float(_weights_length)
              + (flags[0] ? 1. : 0.) + (flags[1] ? 1. : 0.) + float(counts[0] + counts[1])
              + points2[0].x + points2[1].y + points3[0].z + points4[0].w + colors[0].r + colors[1].a
              + float(FRAMEINDEX) + TIMEDELTA + DATE.x;
    gl_FragColor = tint + vec4(sum);
}
)"));
    // Colours are uploaded premultiplied: .5 times alpha .5 gives .25 in red, green and blue,
    // while alpha stays .5.
    NoxShader_setUniform_NoxColor(shader, "tint", NoxColor{.5, .5, .5, .5});
    NoxShader_setUniform_NoxBoolean(shader, "flag", 1);
    NoxShader_setUniform_NoxInteger(shader, "count", -3);
    NoxShader_setUniform_NoxReal(shader, "real", .75);
    NoxShader_setUniform_NoxPoint2d(shader, "p2", NoxPoint2d{1, 2});
    // The point has a fourth member, set to 0 here, which the vec3 doesn't receive; the readback
    // expects 1, 2, 3.
    NoxShader_setUniform_NoxPoint3d(shader, "p3", NoxPoint3d{1, 2, 3, 0});
    NoxShader_setUniform_NoxPoint4d(shader, "p4", NoxPoint4d{1, 2, 3, 4});
    // Matrices are expected back in the same float order as given. GLSL stores them by column, so
    // m2[1][1] is the fourth float, 4.
    const float m2[4] = {1, 2, 3, 4}, m3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    float m4[16];
    // Steps of one half, from 0 to 7.5, are exact in a float, which allows the comparison with
    // plain equality.
    for (int i = 0; i < 16; ++i) m4[i] = static_cast<float>(i) / 2;
    NoxShader_setUniform_mat2(shader, "m2", m2);
    NoxShader_setUniform_mat3(shader, "m3", m3);
    NoxShader_setUniform_mat4(shader, "m4", m4);

    // Three values go into an array declared with four elements. The shader learns the used count
    // from _weights_length, expected as 3 below. Powers of two survive the conversion from double
    // to float unchanged.
    Held<NoxList_NoxReal> weights(NoxListCreate_NoxReal());
    for (double w : {.5, .25, .125}) NoxListAppendValue_NoxReal(weights, w);
    Held<NoxList_NoxBoolean> flags(NoxListCreateWithCount_NoxBoolean(2, 1));
    Held<NoxList_NoxInteger> counts(NoxListCreate_NoxInteger());
    NoxListAppendValue_NoxInteger(counts, 7);
    NoxListAppendValue_NoxInteger(counts, -8);
    Held<NoxList_NoxPoint2d> points2(NoxListCreateWithCount_NoxPoint2d(2, NoxPoint2d{3, 4}));
    Held<NoxList_NoxPoint3d> points3(NoxListCreateWithCount_NoxPoint3d(1, NoxPoint3d{5, 6, 7, 0}));
    Held<NoxList_NoxPoint4d> points4(NoxListCreateWithCount_NoxPoint4d(1, NoxPoint4d{1, 2, 3, 9}));
    Held<NoxList_NoxColor> colors(NoxListCreate_NoxColor());
    NoxListAppendValue_NoxColor(colors, NoxColor{1, 1, 1, 1});
    // The second colour checks premultiplication inside a list: {1, .5, 0, .5} arrives as {.5,
    // .25, 0, .5}.
    NoxListAppendValue_NoxColor(colors, NoxColor{1, .5, 0, .5});
    NoxShader_setUniform_NoxList_NoxReal(shader, "weights", weights);
    NoxShader_setUniform_NoxList_NoxBoolean(shader, "flags", flags);
    NoxShader_setUniform_NoxList_NoxInteger(shader, "counts", counts);
    NoxShader_setUniform_NoxList_NoxPoint2d(shader, "points2", points2);
    NoxShader_setUniform_NoxList_NoxPoint3d(shader, "points3", points3);
    NoxShader_setUniform_NoxList_NoxPoint4d(shader, "points4", points4);
    NoxShader_setUniform_NoxList_NoxColor(shader, "colors", colors);
    NoxShader_setUniform_NoxReal(shader, "notInTheProgram", 1);  // skipped

    test_support::perform([&](NoxGlContext context) {
        NoxShaderIssues issues;
        // Building ahead of the loop puts the compiler's messages into the test output if the
        // source is rejected; the activations below take no issues argument.
        ASSERT_TRUE(NoxShader_upload(shader, NoxMesh_IndividualTriangles, context, &issues))
            << test_support::issuesText(issues);
        // FRAMEINDEX counts activations from 0, so the three rounds expect 0, 1 and 2. The upload
        // above must not count as one.
        for (int frame = 0; frame < 3; ++frame) {
            NoxGlProgram program{0, nullptr};
            ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, &program));
            const GLuint p = program.programName;
            GLint current = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &current);
            EXPECT_EQ(static_cast<GLuint>(current), p);
            EXPECT_EQ(uniformInt(p, "FRAMEINDEX"), frame);
            // The stored values don't change between rounds and are checked once. TIMEDELTA is
            // left to the later rounds, because the first activation has no earlier one to measure
            // from.
            if (frame == 0) {
                EXPECT_EQ(uniformFloats(p, "tint", 4), (std::vector<float>{.25f, .25f, .25f, .5f}));
                EXPECT_EQ(uniformInt(p, "flag"), 1);
                EXPECT_EQ(uniformInt(p, "count"), -3);
                EXPECT_EQ(uniformFloats(p, "real", 1), (std::vector<float>{.75f}));
                EXPECT_EQ(uniformFloats(p, "p2", 2), (std::vector<float>{1, 2}));
                EXPECT_EQ(uniformFloats(p, "p3", 3), (std::vector<float>{1, 2, 3}));
                EXPECT_EQ(uniformFloats(p, "p4", 4), (std::vector<float>{1, 2, 3, 4}));
                EXPECT_EQ(uniformFloats(p, "m2", 4), std::vector<float>(m2, m2 + 4));
                EXPECT_EQ(uniformFloats(p, "m3", 9), std::vector<float>(m3, m3 + 9));
                EXPECT_EQ(uniformFloats(p, "m4", 16), std::vector<float>(m4, m4 + 16));
                EXPECT_EQ(uniformFloats(p, "weights[0]", 1), (std::vector<float>{.5f}));
                EXPECT_EQ(uniformFloats(p, "weights[2]", 1), (std::vector<float>{.125f}));
                EXPECT_EQ(uniformInt(p, "_weights_length"), 3);
                EXPECT_EQ(uniformInt(p, "flags[1]"), 1);
                EXPECT_EQ(uniformInt(p, "counts[1]"), -8);
                EXPECT_EQ(uniformFloats(p, "points2[1]", 2), (std::vector<float>{3, 4}));
                EXPECT_EQ(uniformFloats(p, "points3[0]", 3), (std::vector<float>{5, 6, 7}));
                EXPECT_EQ(uniformFloats(p, "points4[0]", 4), (std::vector<float>{1, 2, 3, 9}));
                EXPECT_EQ(uniformFloats(p, "colors[1]", 4), (std::vector<float>{.5f, .25f, 0, .5f}));
                // DATE holds year, month, day and seconds since midnight. Months run from 1 to 12.
                const std::vector<float> date = uniformFloats(p, "DATE", 4);
                EXPECT_GE(date[0], 2024);
                EXPECT_GE(date[1], 1);
                EXPECT_LE(date[1], 12);
                EXPECT_GE(date[2], 1);
                // A day has 86400 seconds, but a float near that size moves in steps of 1/128, so
                // 86399.999 rounds up to 86400. The limit of 86401 leaves room for this.
                EXPECT_LT(date[3], 86401);
            } else {
                // The time between two rounds can be too short to measure, so 0 is accepted; 10
                // seconds is only a generous upper limit for a slow machine.
                const float delta = uniformFloats(p, "TIMEDELTA", 1)[0];
                EXPECT_GE(delta, 0);
                EXPECT_LT(delta, 10);
            }
            // Needed in each round, because the activation keeps the shader locked and the next
            // one would otherwise wait for it.
            NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
    EXPECT_FALSE(NoxShader_isTransformFeedback(shader));
}

TEST(ShaderGl, ImagesTakeTextureUnitsInOrderWithTheirSizes) {
    Held<NoxImage> first(test_support::makeSolidImage(4, 2, {255, 0, 0, 255}));
    // Three columns, five rows and four bytes per pixel make 60 bytes, all 9. The content is
    // irrelevant; only the size and the texture kind are checked.
    Held<NoxImage> rectangle(
        test_support::makeRectangleImage(std::vector<unsigned char>(3 * 5 * 4, 9), 3, 5));
    Held<NoxShader> shader(makeShader("units", R"(#version 120
#extension GL_ARB_texture_rectangle : enable
uniform sampler2D first;
uniform sampler2D empty;
uniform sampler2DRect rectangle;
uniform vec4 _first_imgRect;
uniform vec2 _first_imgSize;
uniform int _first_flip;
uniform vec4 _rectangle_imgRect;
varying vec2 fragmentTextureCoordinate;
void main()
{
    gl_FragColor = texture2D(first, fragmentTextureCoordinate) + texture2D(empty, fragmentTextureCoordinate)
                 + texture2DRect(rectangle, fragmentTextureCoordinate) + _first_imgRect + _rectangle_imgRect
                 + vec4(_first_imgSize, float(_first_flip), 0.);
}
)"));
    NoxShader_setUniform_NoxImage(shader, "first", first);
    // A null image still takes a texture unit. If it were skipped, the rectangle image would move
    // from unit 2 to unit 1.
    NoxShader_setUniform_NoxImage(shader, "empty", nullptr);
    NoxShader_setUniform_NoxImage(shader, "rectangle", rectangle);

    test_support::perform([&](NoxGlContext context) {
        NoxGlProgram program{0, nullptr};
        ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, &program));
        const GLuint p = program.programName;
        // A sampler uniform holds the number of its texture unit. The expected order 0, 1, 2
        // matches both the declarations in the source and the order of the setters.
        EXPECT_EQ(uniformInt(p, "first"), 0);
        EXPECT_EQ(uniformInt(p, "empty"), 1);
        EXPECT_EQ(uniformInt(p, "rectangle"), 2);
        // A 2D texture is addressed from 0 to 1, whatever its size. The rectangle texture below is
        // addressed in texels, so its rectangle ends at 3 and 5.
        EXPECT_EQ(uniformFloats(p, "_first_imgRect", 4), (std::vector<float>{0, 0, 1, 1}));
        EXPECT_EQ(uniformFloats(p, "_first_imgSize", 2), (std::vector<float>{4, 2}));
        EXPECT_EQ(uniformInt(p, "_first_flip"), 0);
        EXPECT_EQ(uniformFloats(p, "_rectangle_imgRect", 4), (std::vector<float>{0, 0, 3, 5}));

        GLint bound = 0;
        // Binding queries answer for the active unit only, so the unit has to be selected before
        // each one.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), first->glTextureName);
        glActiveTexture(GL_TEXTURE2);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), rectangle->glTextureName);

        // Unit 2 is still active from the query above, so the check for GL_TEXTURE0 passes only if
        // deactivation selects it again itself.
        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE0);
        // Relies on unit 0 being active, as just checked, and so looks at the first image's unit.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        glActiveTexture(GL_TEXTURE2);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
        EXPECT_EQ(bound, 0);
        // The test changed the active unit to inspect it and puts it back, since the context is
        // shared with later work.
        glActiveTexture(GL_TEXTURE0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
}

TEST(ShaderGl, ImageMacrosFollowTheImagesTextureKindAndRebuildWhenItChanges) {
    Held<NoxImage> red(test_support::makeSolidImage(1, 1, {255, 0, 0, 255}));
    Held<NoxImage> green(test_support::makeRectangleImage({0, 255, 0, 255}, 1, 1));
    // The commented-out uniform line means nothing to GLSL. The shader reads it to learn that
    // inputImage is an image, and the sampler type and lookup behind the macro then depend on the
    // image's texture kind.
    Held<NoxShader> shader(makeShader("macro", R"(#version 120
//uniform NoxImage inputImage;
varying vec2 fragmentTextureCoordinate;
void main()
{
    gl_FragColor = IMG_THIS_PIXEL(inputImage);
}
)"));
    // Going from 2D to rectangle and back to 2D tests the switch in both directions, so a program
    // kept from the first round must not be used for the wrong kind.
    const std::vector<int> expectations[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
    NoxImage inputs[] = {red, green, red};
    for (int i = 0; i < 3; ++i) {
        // The inputs are a single pixel, so any coordinate samples the same colour and the result
        // depends only on the right sampler being used.
        NoxShader_setUniform_NoxImage(shader, "inputImage", inputs[i]);
        Held<NoxImage> output(NoxImageRenderer_render(shader, 2, 2, NoxImageColorDepth_8));
        ASSERT_NE(output.get(), nullptr) << i;
        EXPECT_TRUE(test_support::near(test_support::pixelAt(test_support::readPixels(output).rgba, 2, 1, 1),
                                       expectations[i], 0))
            << i;
    }
}

TEST(ShaderGl, NoiseTexturesHoldThePermutedGradients) {
    Held<NoxShader> shader(makeShader("noise", R"(#version 120
uniform sampler2D perlinTexture;
uniform sampler2D gradTexture;
uniform bool showGradients;
varying vec2 fragmentTextureCoordinate;
void main()
{
    gl_FragColor = showGradients ? texture2D(gradTexture, fragmentTextureCoordinate)
                                 : texture2D(perlinTexture, fragmentTextureCoordinate);
}
)"));
    // An opaque output has no alpha channel and would read back as 255 everywhere, which would
    // lose the fourth byte of the noise texels.
    NoxShader_setTransparent(shader, true);  // keep the alpha channel
    std::vector<unsigned char> pixels[2];
    // One render per texture: index 0 holds the perlin texels and index 1 the gradients, selected
    // by the uniform.
    for (int gradients = 0; gradients < 2; ++gradients) {
        NoxShader_setUniform_NoxBoolean(shader, "showGradients", static_cast<NoxBoolean>(gradients));
        // At 256 by 256 each output pixel falls on the centre of one texel, so the bytes can be
        // compared without any blending between neighbours.
        Held<NoxImage> output(NoxImageRenderer_render(shader, 256, 256, NoxImageColorDepth_8));
        ASSERT_NE(output.get(), nullptr);
        pixels[gradients] = test_support::readPixels(output).rgba;
    }
    // Texel (row i, column j) from k = P[(P[i] + j) mod 256] of the reference permutation.
    const struct {
        unsigned row, column;
        std::vector<int> perlin, grad;
    } table[] = {
        {0, 0, {64, 128, 0, 17}, {128, 128, 64, 0}},
        {0, 1, {0, 64, 128, 182}, {0, 0, 64, 128}},
        {5, 200, {0, 0, 64, 107}, {128, 64, 0, 0}},
        {255, 255, {0, 64, 0, 253}, {0, 128, 0, 64}},
    };
    // Tolerance is 0 because these are table values and not colours that were computed and
    // rounded. Note the argument order: pixelAt takes x before y, so column comes before row.
    for (const auto &row : table) {
        EXPECT_TRUE(
            test_support::near(test_support::pixelAt(pixels[0], 256, row.column, row.row), row.perlin, 0))
            << row.row << "," << row.column;
        EXPECT_TRUE(
            test_support::near(test_support::pixelAt(pixels[1], 256, row.column, row.row), row.grad, 0))
            << row.row << "," << row.column;
    }
    // Along a row the perlin texture's alpha runs through the whole permutation.
    std::vector<bool> seen(256, false);
    // Covers row 0 only, the first 1024 bytes. The alpha of column c is byte 4c + 3, so column 255
    // reads byte 1023.
    for (unsigned column = 0; column < 256; ++column) seen[pixels[0][4 * column + 3]] = true;
    // With 256 columns and 256 distinct values, each value occurs exactly once, which is what
    // makes the row a permutation.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(ShaderGl, FramebufferSnapshotsLiveFromActivationToDeactivation) {
    Held<NoxShader> shader(makeShader("snapshots", R"(#version 120
uniform sampler2D colorBuffer;
uniform sampler2D depthBuffer;
varying vec2 fragmentTextureCoordinate;
void main()
{
    gl_FragColor = texture2D(colorBuffer, fragmentTextureCoordinate) + texture2D(depthBuffer, fragmentTextureCoordinate);
}
)"));
    test_support::perform([&](NoxGlContext context) {
        // The snapshots are taken from whatever framebuffer is bound at activation, so the test
        // first builds one of a known size, 8 by 4.
        const GLuint target = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA,
                                                   8, 4, GL_RGBA, nullptr);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // Only a colour texture is attached. The depth snapshot is still expected to exist after
        // activation.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        glViewport(0, 0, 8, 4);
        // The clear has to come before the activation, because the snapshot copies what the
        // framebuffer holds at that moment.
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);

        NoxGlProgram program{0, nullptr};
        ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, &program));
        // Asserted because the following lines read through both pointers.
        ASSERT_NE(shader->colorBuffer, nullptr);
        ASSERT_NE(shader->depthBuffer, nullptr);
        EXPECT_EQ(shader->colorBuffer->pixelsWide, 8u);
        EXPECT_EQ(shader->colorBuffer->pixelsHigh, 4u);
        EXPECT_EQ(shader->colorBuffer->glInternalFormat, static_cast<GLuint>(GL_RGBA));
        EXPECT_EQ(shader->depthBuffer->glInternalFormat, static_cast<GLuint>(GL_DEPTH_COMPONENT16));
        // The snapshots take texture units like stored images do, in the order colour, then depth.
        EXPECT_EQ(uniformInt(program.programName, "colorBuffer"), 0);
        EXPECT_EQ(uniformInt(program.programName, "depthBuffer"), 1);
        std::vector<unsigned char> snapshot(8 * 4 * 4);
        // Read while the shader is still active, since deactivation drops the snapshot. The buffer
        // holds 8 times 4 times 4, or 128 bytes, and the pixel checked is the far corner.
        glBindTexture(GL_TEXTURE_2D, shader->colorBuffer->glTextureName);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, snapshot.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_TRUE(test_support::near(test_support::pixelAt(snapshot, 8, 7, 3), {0, 255, 0, 255}, 0));
        const NoxImage colorBuffer = shader->colorBuffer;
        // Without this extra reference the image could be gone after deactivation, and its
        // reference count could no longer be read.
        NoxRetain(colorBuffer);

        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
        EXPECT_EQ(shader->colorBuffer, nullptr);
        EXPECT_EQ(shader->depthBuffer, nullptr);
        // A count of 1 shows that the shader gave up its own reference and didn't merely clear its
        // pointer.
        EXPECT_EQ(NoxHeap_getReferenceCount(colorBuffer), 1);  // only this test's reference is left
        NoxRelease(colorBuffer);

        // The framebuffer is unbound and deleted first, so the texture is no longer attached to
        // anything when it returns to the pool under the format and size it was taken with.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 8, 4, target);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
}

TEST(ShaderGl, TheCurrentProgramIsTrackedPerContext) {
    Held<NoxShader> shader(makeShader("tracked", "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n"));
    test_support::perform([&](NoxGlContext context) {
        NoxGlProgram program{0, nullptr};
        ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, &program));
        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
        // Deactivation leaves the program recorded as the context's current one.
        EXPECT_EQ(NoxShaderContextMap.at(context), program.programName);

        // Resetting must clear both the GL state and the record, which are checked separately
        // below.
        NoxShader_resetContext(context);
        GLint current = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(current, 0);
        // at() throws for a missing key, so this also requires the context's entry to remain, with
        // the value 0.
        EXPECT_EQ(NoxShaderContextMap.at(context), 0u);

        // A program made current behind the map's back doesn't fool the next activation.
        ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, &program));
        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
        // After this call the map still names the shader's program while GL has none. An
        // activation that trusted the map alone would skip glUseProgram and draw without a
        // program.
        glUseProgram(0);
        ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, &program));
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(static_cast<GLuint>(current), program.programName);
        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
    });
}

TEST(ShaderGl, TheLockIsHeldFromActivationToDeactivation) {
    Held<NoxShader> shader(makeShader("locked",
                                      "#version 120\nuniform float value;\n"
                                      "void main() { gl_FragColor = vec4(value); }\n"));
    // A deactivation without an activation gives nothing away.
    NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, nullptr);
    // Wait returns 0 when it gets the semaphore and nonzero on timeout. An unmatched deactivation
    // that signalled anyway would raise the count to 2, and the second wait would then succeed
    // too.
    ASSERT_EQ(NoxDispatchSemaphore_wait(shader->lock, NOX_DISPATCH_TIME_NOW), 0);
    EXPECT_NE(NoxDispatchSemaphore_wait(shader->lock, NOX_DISPATCH_TIME_NOW), 0);
    // Gives back the one successful wait; otherwise the activation below would never get the lock.
    NoxDispatchSemaphore_signal(shader->lock);

    std::atomic<bool> stored{false};
    // Declared outside the block so that the thread can outlive it and be joined after perform
    // returns.
    std::thread setter;
    test_support::perform([&](NoxGlContext context) {
        ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, nullptr));
        // The setter needs the same lock as the draw, so it should stop inside the call and reach
        // the flag only after deactivation.
        setter = std::thread([&] {
            NoxShader_setUniform_NoxReal(shader, "value", 1);
            stored = true;
        });
        // Gives the new thread time to start and arrive at the lock before the flag is looked at.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(stored.load()) << "a value changed during the draw";
        // Releases the setter. It has to happen before the join, since joining while the lock is
        // held would wait forever.
        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
    });
    setter.join();
    EXPECT_TRUE(stored.load());
}

TEST(ShaderGl, ValuesTheProgramLacksAreReportedOnlyWhenDebugging) {
    Held<NoxShader> shader(makeShader("sparse", "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n"));
    // A list is stored by a different setter than a single value, so both kinds are tried.
    Held<NoxList_NoxReal> list(NoxListCreateWithCount_NoxReal(2, 1));
    NoxShader_setUniform_NoxReal(shader, "absent", 1);
    NoxShader_setUniform_NoxList_NoxReal(shader, "absentList", list);
    // Capturing starts before the activation, because that is when stored values are matched
    // against the program and the warnings are written.
    testing::internal::CaptureStderr();
    test_support::perform([&](NoxGlContext context) {
        // A value without a matching uniform is no reason to refuse: the activation must succeed
        // whether or not it warns.
        ASSERT_TRUE(NoxShader_activate(shader, NoxMesh_IndividualTriangles, context, nullptr));
        NoxShader_deactivate(shader, NoxMesh_IndividualTriangles, context);
    });
    const std::string log = testing::internal::GetCapturedStderr();
    for (const char *name : {"absent", "absentList"}) {
        // The closing quote belongs to the searched text, so the warning for 'absentList' can't
        // pass for the one about 'absent'.
        const std::string warning = std::string("Warning: Shader 'sparse' has a value for '") + name +
                                    "', but the linked program has no uniform by that name.";
        // Compares two truth values, so the test works in both settings: the warning must be there
        // when debugging is enabled and must be missing when it isn't.
        EXPECT_EQ(log.find(warning) != std::string::npos, NoxIsDebugEnabled()) << log;
    }
}

}  // namespace
