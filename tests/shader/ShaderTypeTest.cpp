// The shader as a value: uniform records, sources, image macros, opacity, coordinates and the type module.

#include <json-c/json.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "tests/shader/ShaderTestSupport.hh"
#include "tests/support/TemporaryFolder.h"
#include "type/NoxShaderPrivate.hh"
#include "type/NoxTypeConvention.hh"

using test_support::Held;
using test_support::uniformNamed;

namespace {

// The value goes 1.5, then 3.25, then -7 under one name: each call must overwrite the existing
// record, so three setter calls with two names still leave two records.
TEST(ShaderType, SettingANameAgainKeepsOneRecordWithTheLatestTypeAndValue) {
    Held<NoxShader> shader(NoxShader_make("uniforms"));
    NoxShader_setUniform_NoxReal(shader, "value", 1.5);
    NoxShader_setUniform_NoxReal(shader, "other", 2);
    NoxShader_setUniform_NoxReal(shader, "value", 3.25);
    ASSERT_EQ(shader->uniforms.size(), 2u);
    // The values in this file that are compared with EXPECT_EQ, such as 3.25 here, are exact in
    // binary floating point, so no tolerance is needed.
    EXPECT_EQ(uniformNamed(shader, "value")->real, 3.25);

    // Using another setter on the same name must change the type text and fill the integer field
    // as well. A record that kept its old type would hold a value in one field and announce
    // another.
    NoxShader_setUniform_NoxInteger(shader, "value", -7);
    ASSERT_EQ(shader->uniforms.size(), 2u);
    EXPECT_EQ(uniformNamed(shader, "value")->type, "NoxInteger");
    EXPECT_EQ(uniformNamed(shader, "value")->integer, -7);
    EXPECT_EQ(shader->uniforms.front().name, "value");  // replaced in place, order kept
}

TEST(ShaderType, EverySetterStoresItsTypeAndValue) {
    Held<NoxShader> shader(NoxShader_make("types"));
    NoxShader_setUniform_NoxBoolean(shader, "b", 1);
    // This value needs more than 32 bits, so the later comparison fails if the number is narrowed
    // anywhere on its way into the record.
    NoxShader_setUniform_NoxInteger(shader, "i", 1LL << 40);
    NoxShader_setUniform_NoxReal(shader, "r", .125);
    NoxShader_setUniform_NoxPoint2d(shader, "p2", NoxPoint2d{1, 2});
    NoxShader_setUniform_NoxPoint3d(shader, "p3", NoxPoint3d{1, 2, 3, 0});
    NoxShader_setUniform_NoxPoint4d(shader, "p4", NoxPoint4d{1, 2, 3, 4});
    // Straight colour goes in and premultiplied colour is stored: each channel becomes .5 * .5 =
    // .25 while alpha stays .5.
    NoxShader_setUniform_NoxColor(shader, "c", NoxColor{.5, .5, .5, .5});
    // Every entry within a matrix differs from the others, so a transposed, shifted or shortened
    // copy can't compare equal.
    const float m2[4] = {1, 2, 3, 4}, m3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    float m4[16];
    for (int i = 0; i < 16; ++i) m4[i] = static_cast<float>(i);
    NoxShader_setUniform_mat2(shader, "m2", m2);
    NoxShader_setUniform_mat3(shader, "m3", m3);
    NoxShader_setUniform_mat4(shader, "m4", m4);

    // An empty list of floats means that the loop checks only the row's type. Those values are
    // compared one by one after the loop, since they are kept in the integer, real or matrix
    // field.
    const struct {
        const char *name, *type;
        std::vector<float> floats;
    } expected[] = {
        {"b", "NoxBoolean", {}},
        {"i", "NoxInteger", {}},
        {"r", "NoxReal", {}},
        {"p2", "NoxPoint2d", {1, 2, 0, 0}},
        {"p3", "NoxPoint3d", {1, 2, 3, 0}},
        {"p4", "NoxPoint4d", {1, 2, 3, 4}},
        {"c", "NoxColor", {.25f, .25f, .25f, .5f}},  // premultiplied
        {"m2", "mat2", {}},
        {"m3", "mat3", {}},
        {"m4", "mat4", {}},
    };
    for (const auto &e : expected) {
        const NoxShaderUniform *uniform = uniformNamed(shader, e.name);
        // A missing record has to end the test here, because the next lines follow the pointer.
        ASSERT_NE(uniform, nullptr) << e.name;
        EXPECT_EQ(uniform->type, e.type) << e.name;
        if (!e.floats.empty()) {
            // Four floats are compared whatever the type, so the row for the 2D point also
            // requires the two components it doesn't use to be 0.
            EXPECT_EQ(std::vector<float>(uniform->floats, uniform->floats + 4), e.floats) << e.name;
        }
    }
    EXPECT_EQ(uniformNamed(shader, "b")->integer, 1);
    EXPECT_EQ(uniformNamed(shader, "i")->integer, 1LL << 40);
    EXPECT_EQ(uniformNamed(shader, "r")->real, .125);
    // Comparing vectors checks the length too: the records must hold exactly 4, 9 and 16 floats.
    EXPECT_EQ(uniformNamed(shader, "m2")->matrix, std::vector<float>(m2, m2 + 4));
    EXPECT_EQ(uniformNamed(shader, "m3")->matrix, std::vector<float>(m3, m3 + 9));
    EXPECT_EQ(uniformNamed(shader, "m4")->matrix, std::vector<float>(m4, m4 + 16));

    // Nothing happens for a null shader, name or matrix.
    NoxShader_setUniform_NoxReal(nullptr, "r", 1);
    NoxShader_setUniform_NoxReal(shader, nullptr, 1);
    NoxShader_setUniform_mat4(shader, "none", nullptr);
    // Ten names were set above, b to m4. The null matrix must not have added a record named
    // "none".
    EXPECT_EQ(shader->uniforms.size(), 10u);
}

// Reference counts tell the two ways of storing apart: a list of reals is shared with the caller
// and gains a reference, while a colour list is stored as a new list that belongs to the shader.
TEST(ShaderType, ListsAreHeldWhileStoredAndColourListsArePremultipliedCopies) {
    Held<NoxShader> shader(NoxShader_make("lists"));
    Held<NoxList_NoxReal> reals(NoxListCreate_NoxReal());
    NoxListAppendValue_NoxReal(reals, 1);
    NoxShader_setUniform_NoxList_NoxReal(shader, "reals", reals);
    // One reference belongs to the Held above, the other to the shader.
    EXPECT_EQ(NoxHeap_getReferenceCount(reals.get()), 2);
    EXPECT_EQ(uniformNamed(shader, "reals")->type, "NoxList_NoxReal");

    Held<NoxList_NoxColor> colors(NoxListCreate_NoxColor());
    NoxListAppendValue_NoxColor(colors, NoxColor{1, .5, 0, .5});
    NoxShader_setUniform_NoxList_NoxColor(shader, "colors", colors);
    // This points at a record inside the shader's own container, so it is used up before the next
    // setter call changes that container.
    const NoxShaderUniform *stored = uniformNamed(shader, "colors");
    ASSERT_NE(stored->list, colors.get());
    // List positions start at 1, so this reads the one colour appended: {1, .5, 0, .5} is stored
    // with red 1 * .5 = .5, green .5 * .5 = .25 and alpha still .5.
    const NoxColor premultiplied = NoxListGetValue_NoxColor(static_cast<NoxList_NoxColor>(stored->list), 1);
    EXPECT_FLOAT_EQ(premultiplied.r, .5f);
    EXPECT_FLOAT_EQ(premultiplied.g, .25f);
    EXPECT_FLOAT_EQ(premultiplied.a, .5f);
    EXPECT_EQ(NoxListGetValue_NoxColor(colors, 1).r, 1.f);  // the caller's list is left as it was
    // Nobody but the shader holds the copy, so letting go of the record is enough to free it.
    EXPECT_EQ(NoxHeap_getReferenceCount(stored->list), 1);

    // Replacing a list lets go of the old one.
    NoxShader_setUniform_NoxReal(shader, "reals", 0);
    // The setter for a real takes over the record that held the list, and the count falls from 2
    // back to the one reference of Held.
    EXPECT_EQ(NoxHeap_getReferenceCount(reals.get()), 1);

    // Every list type records its own type text.
    Held<NoxList_NoxBoolean> booleans(NoxListCreate_NoxBoolean());
    Held<NoxList_NoxInteger> integers(NoxListCreate_NoxInteger());
    Held<NoxList_NoxPoint2d> points2(NoxListCreate_NoxPoint2d());
    Held<NoxList_NoxPoint3d> points3(NoxListCreate_NoxPoint3d());
    Held<NoxList_NoxPoint4d> points4(NoxListCreate_NoxPoint4d());
    NoxShader_setUniform_NoxList_NoxBoolean(shader, "l1", booleans);
    NoxShader_setUniform_NoxList_NoxInteger(shader, "l2", integers);
    NoxShader_setUniform_NoxList_NoxPoint2d(shader, "l3", points2);
    NoxShader_setUniform_NoxList_NoxPoint3d(shader, "l4", points3);
    NoxShader_setUniform_NoxList_NoxPoint4d(shader, "l5", points4);
    const char *types[] = {"NoxList_NoxBoolean", "NoxList_NoxInteger", "NoxList_NoxPoint2d",
                           "NoxList_NoxPoint3d", "NoxList_NoxPoint4d"};
    // The names count from 1 and the array from 0: types[0] belongs to "l1".
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(uniformNamed(shader, ("l" + std::to_string(i + 1)).c_str())->type, types[i]);
}

TEST(ShaderType, ImagesAreHeldWhileStoredAndReleasedWithTheShader) {
    Held<NoxImage> image(test_support::makeSolidImage(2, 2, {1, 2, 3, 4}));
    ASSERT_NE(image.get(), nullptr);
    image->scaleFactor = 2;
    {
        // The inner scope ends the shader's life before the image's, so that the count after it
        // shows what the shader released.
        Held<NoxShader> shader(NoxShader_make("images"));
        // This uniform is set first and holds no image, so the search for the first image below
        // has to pass over it.
        NoxShader_setUniform_NoxImage(shader, "none", nullptr);
        NoxShader_setUniform_NoxImage(shader, "image", image);
        EXPECT_EQ(NoxHeap_getReferenceCount(image.get()), 2);
        EXPECT_EQ(NoxShader_getUniform_NoxImage(shader, "image"), image.get());
        EXPECT_EQ(NoxShader_getUniform_NoxImage(shader, "missing"), nullptr);
        EXPECT_EQ(NoxShader_getFirstImage(shader), image.get());  // the first one holding an image
    }
    // A count of 1 shows that the shader gave up its reference, and also that the two getters
    // handed out the image without leaving a reference of their own.
    EXPECT_EQ(NoxHeap_getReferenceCount(image.get()), 1);
}

// Each addSource call names a mesh method, which picks the program it fills, followed by the
// vertex, geometry and fragment sources in that order.
TEST(ShaderType, SourcesGetTheDefaultVertexStageWhenNoneIsGiven) {
    Held<NoxShader> shader(NoxShader_make("sources"));
    // This fragment source reads fragmentVertexColor and must be paired with the default vertex
    // stage that has vertex colour. The source for points below doesn't read it and gets the plain
    // default.
    NoxShader_addSource(
        shader, NoxMesh_IndividualTriangles, nullptr, nullptr,
        "varying vec4 fragmentVertexColor;\nvoid main() { gl_FragColor = fragmentVertexColor; }\n");
    EXPECT_EQ(shader->triangleProgram.vertexSource, nox::defaultVertexSourceWithVertexColor);
    // Empty strings count as sources not given, just as null does above.
    NoxShader_addSource(shader, NoxMesh_Points, "", "", "void main() { gl_FragColor = vec4(1.); }\n");
    EXPECT_EQ(shader->pointProgram.vertexSource, nox::defaultVertexSource);
    EXPECT_TRUE(shader->pointProgram.geometrySource.empty());
    // Empty geometry and fragment sources leave those stages as they were.
    NoxShader_addSource(shader, NoxMesh_Points, "custom", nullptr, "");
    EXPECT_EQ(shader->pointProgram.vertexSource, "custom");
    // The vertex source was replaced by the same call, so this checks that the stages are updated
    // one by one: the fragment source from the earlier call survives.
    EXPECT_NE(shader->pointProgram.fragmentSource, "");
    NoxShader_addSource(nullptr, NoxMesh_Points, "custom", nullptr, nullptr);  // nothing
}

TEST(ShaderType, AShaderFileBecomesTheTriangleProgram) {
    const test_support::TemporaryFolder folder("glimmerpane-shader-file");
    const std::string path = folder.path() + "/Ripple.fs";
    {
        // The inner scope closes the stream, which writes the text out to disk before the file is
        // read back.
        std::ofstream file(path);
        // The source written here only includes the library file and never mentions
        // NoxGlsl_random2D1D, so finding that name in the program later proves that the include
        // was replaced by its text.
        file << "#version 120\n#include \"NoxGlslRandom.glsl\"\nvoid main() { gl_FragColor = vec4(1.); }\n";
    }
    const auto shaderFile = NoxShaderFile::makeFromPath(path);
    ASSERT_NE(shaderFile, nullptr);
    Held<NoxShader> shader(NoxShader_makeFromFile(shaderFile.get()));
    // The name is the file's name without folder and extension: "Ripple.fs" gives "Ripple".
    EXPECT_EQ(shader->name, "Ripple");
    EXPECT_NE(shader->triangleProgram.fragmentSource.find("NoxGlsl_random2D1D"),
              std::string::npos);  // expanded
    EXPECT_EQ(shader->triangleProgram.vertexSource,
              nox::defaultVertexSource);  // the file has no vertex stage
    // A shader file fills the triangle program only; the program for points stays empty.
    EXPECT_TRUE(shader->pointProgram.fragmentSource.empty());
    EXPECT_EQ(NoxShader_makeFromFile(nullptr), nullptr);
}

TEST(ShaderType, ElementAssemblyMethodsPickTheProgram) {
    Held<NoxShader> shader(NoxShader_make("methods"));
    // The methods are written as plain numbers, which pins the enumeration's values along with the
    // mapping. The member pointer says which of the shader's three programs is expected. Number 42
    // stands for a value with no name: it falls to the program for points and has no text.
    const struct {
        int method;
        NoxSubshader _NoxShader::*program;
        const char *text;
    } table[] = {
        {0, &_NoxShader::triangleProgram, "individualTriangles"},
        {1, &_NoxShader::triangleProgram, "triangleStrip"},
        {2, &_NoxShader::triangleProgram, "triangleFan"},
        {3, &_NoxShader::lineProgram, "individualLines"},
        {4, &_NoxShader::lineProgram, "lineStrip"},
        {5, &_NoxShader::pointProgram, "points"},
        {42, &_NoxShader::pointProgram, nullptr},
    };
    for (const auto &row : table) {
        const auto method = static_cast<NoxMesh_ElementAssemblyMethod>(row.method);
        // Addresses are compared, not contents, so the function must answer the shader's own
        // program and not an equal copy. Changes made through the result then reach the shader.
        EXPECT_EQ(&nox::subshaderFor(shader, method), &(shader.get()->*row.program)) << row.method;
        if (row.text) {
            EXPECT_STREQ(NoxMesh_cStringForElementAssemblyMethod(method), row.text);
            // The text has to lead back to the same method, not merely to one that shares its
            // program.
            EXPECT_EQ(NoxMesh_elementAssemblyMethodFromCString(row.text), method);
        } else {
            EXPECT_EQ(NoxMesh_cStringForElementAssemblyMethod(method), nullptr);
        }
    }
    // Reading the text is case-sensitive: "Points" isn't "points", so it is treated as unknown and
    // falls back to individual triangles, as null does.
    EXPECT_EQ(NoxMesh_elementAssemblyMethodFromCString("Points"), NoxMesh_IndividualTriangles);
    EXPECT_EQ(NoxMesh_elementAssemblyMethodFromCString(nullptr), NoxMesh_IndividualTriangles);

    EXPECT_EQ(NoxShader_getExpectedOutputPrimitiveCount(shader, NoxMesh_Points), 1u);
    // The settings belong to the program, not to the single method. A count of 2 set through line
    // strips is read back through individual lines, because both use lineProgram, and the flag set
    // for triangle fans shows up for individual triangles in the same way.
    NoxShader_setExpectedOutputPrimitiveCount(shader, NoxMesh_LineStrip, 2);
    EXPECT_EQ(NoxShader_getExpectedOutputPrimitiveCount(shader, NoxMesh_IndividualLines), 2u);
    NoxShader_setMayChangeOutputPrimitiveCount(shader, NoxMesh_TriangleFan, true);
    EXPECT_TRUE(NoxShader_getMayChangeOutputPrimitiveCount(shader, NoxMesh_IndividualTriangles));
    // For a null shader the getters answer 0 or false.
    EXPECT_EQ(NoxShader_getExpectedOutputPrimitiveCount(nullptr, NoxMesh_Points), 0u);
    EXPECT_FALSE(NoxShader_getMayChangeOutputPrimitiveCount(nullptr, NoxMesh_Points));
    EXPECT_FALSE(NoxShader_isTransformFeedback(nullptr));
    EXPECT_TRUE(NoxShader_isTransformFeedback(shader));  // nothing compiled yet
}

// ---- Image macros

struct MacroFixture : ::testing::Test {
    // A new shader starts with a reference count of 0, so it is retained by hand here and released
    // in TearDown. The images are held only until this method returns; after that the uniforms'
    // references keep them alive for the test.
    void SetUp() override {
        flat = NoxShader_make("macros");
        NoxRetain(flat);
        rectangle = NoxShader_make("macros");
        NoxRetain(rectangle);
        Held<NoxImage> flatImage(test_support::makeSolidImage(1, 1, {0, 0, 0, 255}));
        Held<NoxImage> rectangleImage(test_support::makeRectangleImage({0, 0, 0, 255}, 1, 1));
        // The expected texts depend on these targets. A failed ASSERT here makes GoogleTest skip
        // the test's body but still run TearDown, so both shaders are released.
        ASSERT_EQ(flatImage->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
        ASSERT_EQ(rectangleImage->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
        NoxShader_setUniform_NoxImage(flat, "inputImage", flatImage);
        NoxShader_setUniform_NoxImage(rectangle, "inputImage", rectangleImage);
    }
    void TearDown() override {
        NoxRelease(flat);
        NoxRelease(rectangle);
    }
    // Holds the shader's lock for the length of the expansion and names the fragment stage, which
    // the reported issues must then carry. Without `issues` the same text is produced and problems
    // go unreported.
    std::string expand(NoxShader shader, const std::string &source, NoxShaderIssues *issues = nullptr) {
        nox::ShaderLock lock(shader);
        return nox::expandImageMacros(shader, NoxShaderIssues::Fragment, source, issues);
    }
    // Its image uses GL_TEXTURE_2D.
    NoxShader flat = nullptr;
    // Its image uses GL_TEXTURE_RECTANGLE.
    NoxShader rectangle = nullptr;
};

// Every source is expanded once with each shader. The pixel and norm pixel macros put the
// rectangle, size and flip variables, named after the image, in front of the caller's coordinate:
// for inputImage these are _inputImage_imgRect, _inputImage_imgSize and _inputImage_flip. A
// commented NoxImage declaration turns into a real sampler declaration whose type must match the
// lookup function, sampler2D with texture2D or sampler2DRect with texture2DRect.
TEST_F(MacroFixture, MacrosExpandByTheImageTexturesKind) {
    const struct {
        const char *source, *flatResult, *rectangleResult;
    } table[] = {
        {"IMG_THIS_PIXEL(inputImage)", "texture2D(inputImage, isf_FragNormCoord)",
         "texture2DRect(inputImage, isf_FragNormCoord)"},
        {"IMG_THIS_NORM_PIXEL(inputImage)", "texture2D(inputImage, isf_FragNormCoord)",
         "texture2DRect(inputImage, isf_FragNormCoord)"},
        {"IMG_PIXEL(inputImage, p)",
         "VVSAMPLER_2DBYPIXEL(inputImage, _inputImage_imgRect, _inputImage_imgSize, _inputImage_flip, p)",
         "VVSAMPLER_2DRECTBYPIXEL(inputImage, _inputImage_imgRect, _inputImage_imgSize, _inputImage_flip, "
         "p)"},
        {"IMG_NORM_PIXEL(inputImage, q)",
         "VVSAMPLER_2DBYNORM(inputImage, _inputImage_imgRect, _inputImage_imgSize, _inputImage_flip, q)",
         "VVSAMPLER_2DRECTBYNORM(inputImage, _inputImage_imgRect, _inputImage_imgSize, _inputImage_flip, q)"},
        // White space is allowed between an image macro and its parenthesis, not for the size macros.
        {"IMG_PIXEL (inputImage, p)",
         "VVSAMPLER_2DBYPIXEL (inputImage, _inputImage_imgRect, _inputImage_imgSize, _inputImage_flip, p)",
         "VVSAMPLER_2DRECTBYPIXEL (inputImage, _inputImage_imgRect, _inputImage_imgSize, _inputImage_flip, "
         "p)"},
        {"IMG_SIZE(inputImage) + IMG_SIZE (inputImage)", "_inputImage_imgSize + IMG_SIZE (inputImage)",
         "_inputImage_imgSize + IMG_SIZE (inputImage)"},
        {"LIST_LENGTH(weights)", "_weights_length", "_weights_length"},
        // An image without a uniform takes the 2D form.
        {"IMG_THIS_PIXEL(other)", "texture2D(other, isf_FragNormCoord)",
         "texture2D(other, isf_FragNormCoord)"},
        {"//uniform NoxImage inputImage;\nIMG_THIS_PIXEL(inputImage)",
         "uniform sampler2D inputImage;\ntexture2D(inputImage, isf_FragNormCoord)",
         "uniform sampler2DRect inputImage;\ntexture2DRect(inputImage, isf_FragNormCoord)"},
        // Only the declaration of the image itself, not one whose name merely begins the same.
        {"//uniform NoxImage inputImage2;\n//uniform NoxImage inputImage;\nIMG_THIS_PIXEL(inputImage)",
         "//uniform NoxImage inputImage2;\nuniform sampler2D inputImage;\ntexture2D(inputImage, "
         "isf_FragNormCoord)",
         "//uniform NoxImage inputImage2;\nuniform sampler2DRect inputImage;\n"
         "texture2DRect(inputImage, isf_FragNormCoord)"},
    };
    for (const auto &row : table) {
        EXPECT_EQ(expand(flat, row.source), row.flatResult) << row.source;
        EXPECT_EQ(expand(rectangle, row.source), row.rectangleResult) << row.source;
    }
    // The expanded text only fits one kind of texture, so the uniform must also remember the
    // target it was expanded for. The image is the only uniform here, hence front().
    EXPECT_EQ(flat->uniforms.front().compiledTextureTarget, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(rectangle->uniforms.front().compiledTextureTarget, static_cast<GLenum>(GL_TEXTURE_RECTANGLE));
}

// Two problems in one source: IMG_PIXEL is followed by " +" instead of a parenthesis, and "ghost"
// has no uniform. Neither stops the expansion. The broken macro stays as it was written, the
// unknown image takes the 2D form, and the valid macro between them is still expanded.
TEST_F(MacroFixture, ProblemsAreReportedForTheStage) {
    NoxShaderIssues issues;
    const std::string result = expand(
        flat, "//uniform NoxImage inputImage\nIMG_PIXEL + IMG_THIS_PIXEL(inputImage) + IMG_THIS_PIXEL(ghost)",
        &issues);
    EXPECT_EQ(result,
              "uniform sampler2D inputImage\nIMG_PIXEL + texture2D(inputImage, isf_FragNormCoord) + "
              "texture2D(ghost, isf_FragNormCoord)");
    // The count is asserted because the next lines index the list.
    ASSERT_EQ(issues.issues().size(), 2u) << test_support::issuesText(issues);
    EXPECT_EQ(issues.issues()[0].message, "Syntax error in IMG_PIXEL: expected '('.");
    EXPECT_EQ(issues.issues()[1].message, "Unknown image \"ghost\".");
    // Macro problems carry the stage passed to the expansion, but no line number.
    for (const auto &issue : issues.issues()) {
        EXPECT_EQ(issue.stage, NoxShaderIssues::Fragment);
        EXPECT_EQ(issue.lineNumber, NoxShaderIssues::NoLine);
    }
}

// ---- Opacity and coordinates

TEST(ShaderType, OpacityFollowsColoursAlphaAndImages) {
    // Three components make an RGB image and four an RGBA one. The second image's pixels have
    // alpha 255, yet the table expects it not to be opaque: having an alpha channel decides, not
    // the values in it.
    Held<NoxImage> rgb(test_support::makeSolidImage(1, 1, {1, 2, 3}));
    Held<NoxImage> rgba(test_support::makeSolidImage(1, 1, {1, 2, 3, 255}));
    Held<NoxList_NoxColor> opaqueColors(NoxListCreateWithCount_NoxColor(2, NoxColor{1, 0, 0, 1}));
    Held<NoxList_NoxColor> someTransparent(NoxListCreateWithCount_NoxColor(2, NoxColor{1, 0, 0, 1}));
    // The transparent colour comes last, behind two opaque ones, so looking only at the first
    // colour would give the wrong answer.
    NoxListAppendValue_NoxColor(someTransparent, NoxColor{0, 0, 0, .5});

    // Each row sets up one shader through its function. The lists and images are captured by
    // reference, which is fine because the functions run before this test returns. A real affects
    // opacity only under the name "alpha": .5 stored as "beta" leaves the shader opaque.
    const struct {
        const char *what;
        std::function<void(NoxShader)> set;
        bool opaque;
    } table[] = {
        {"no uniforms", [](NoxShader) {}, true},
        {"transparent flag", [](NoxShader s) { NoxShader_setTransparent(s, true); }, false},
        {"opaque colour",
         [](NoxShader s) {
             NoxShader_setUniform_NoxColor(s, "c", NoxColor{1, 1, 1, 1});
         },
         true},
        {"translucent colour",
         [](NoxShader s) {
             // Alpha just below 1 already counts as translucent; there is no tolerance.
             NoxShader_setUniform_NoxColor(s, "c", NoxColor{1, 1, 1, .99f});
         },
         false},
        {"opaque colour list",
         [&](NoxShader s) { NoxShader_setUniform_NoxList_NoxColor(s, "l", opaqueColors); }, true},
        {"colour list with a transparent colour",
         [&](NoxShader s) { NoxShader_setUniform_NoxList_NoxColor(s, "l", someTransparent); }, false},
        {"alpha 1", [](NoxShader s) { NoxShader_setUniform_NoxReal(s, "alpha", 1); }, true},
        {"alpha below 1", [](NoxShader s) { NoxShader_setUniform_NoxReal(s, "alpha", .5); }, false},
        {"another real below 1", [](NoxShader s) { NoxShader_setUniform_NoxReal(s, "beta", .5); }, true},
        {"RGB image", [&](NoxShader s) { NoxShader_setUniform_NoxImage(s, "i", rgb); }, true},
        {"RGBA image", [&](NoxShader s) { NoxShader_setUniform_NoxImage(s, "i", rgba); }, false},
        {"no image", [&](NoxShader s) { NoxShader_setUniform_NoxImage(s, "i", nullptr); }, true},
    };
    for (const auto &row : table) {
        // Every row gets a new shader, since a uniform left from an earlier row would affect the
        // answer.
        Held<NoxShader> shader(NoxShader_make(row.what));
        row.set(shader);
        EXPECT_EQ(NoxShader_isOpaque(shader), row.opaque) << row.what;
    }
    // No shader counts as opaque.
    EXPECT_TRUE(NoxShader_isOpaque(nullptr));
}

TEST(ShaderType, CoordinateConversions) {
    // The image is 4 by 2, so its aspect ratio matters: x runs from -1 to 1 across the width,
    // while y only runs from -.5 to .5 over the height.
    Held<NoxImage> image(test_support::makeSolidImage(4, 2, {0, 0, 0, 0}));
    NoxPoint2d p = NoxShader_samplerCoordinatesFromNoxCoordinates(NoxPoint2d{1, .5f}, image);
    // Horizontally the result is x / 2 + 1/2, so 1 gives 1 and, in the next case, -1 gives 0.
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 1);  // y / 2 / (2 / 4) + 1/2
    p = NoxShader_samplerCoordinatesFromNoxCoordinates(NoxPoint2d{-1, 0}, image);
    EXPECT_FLOAT_EQ(p.x, 0);
    EXPECT_FLOAT_EQ(p.y, .5f);
    // The full width is 2 in Nox coordinates and 1 in sampler coordinates, so a size is halved,
    // with no offset added as there is for positions.
    EXPECT_EQ(NoxShader_samplerSizeFromNoxSize(3), 1.5);
    // Rectangle textures are addressed in pixels: .5 * 640 = 320 and .25 * 480 = 120, with y not
    // flipped.
    p = NoxShader_samplerRectCoordinatesFromNormalizedCoordinates(NoxPoint2d{.5f, .25f}, 640, 480);
    EXPECT_FLOAT_EQ(p.x, 320);
    EXPECT_FLOAT_EQ(p.y, 120);
}

// ---- Type module

TEST(ShaderType, JsonFormsUseOnlyLiveShaders) {
    // A shader's JSON form is only its address, so reading it back must yield the same record and
    // not a copy.
    Held<NoxShader> shader(NoxShader_make("Named"));
    char *text = NoxShader_getString(shader);
    const std::string expected =
        "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(shader.get())) + "}";
    // With a std::string on one side this compares the characters, not the pointers.
    EXPECT_EQ(text, expected);
    EXPECT_EQ(NoxShader_makeFromString(text), shader.get());
    // The text belongs to the caller, who frees it.
    free(text);
    text = NoxShader_getInterprocessString(shader);
    EXPECT_EQ(text, expected);
    free(text);

    // Dead, foreign and null addresses read as null. (The default shader is made first, so that it can't
    // take the dead shader's memory.)
    NoxShader_makeDefaultShader();
    NoxShader dead = NoxShader_make("dead");
    // The address is written down while the shader still exists; the retain and release after it
    // bring the count back to 0 and free the record.
    const std::string deadText = "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(dead)) + "}";
    NoxRetain(dead);
    NoxRelease(dead);
    EXPECT_EQ(NoxShader_makeFromString(deadText.c_str()), nullptr);
    // A list is a live heap object too, so being live isn't enough: the address must be that of a
    // shader.
    Held<NoxList_NoxReal> notAShader(NoxListCreate_NoxReal());
    const std::string foreign =
        "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(notAShader.get())) + "}";
    EXPECT_EQ(NoxShader_makeFromString(foreign.c_str()), nullptr);
    EXPECT_EQ(NoxShader_makeFromString("{\"pointer\":12345678}"), nullptr);
    EXPECT_EQ(NoxShader_makeFromString("{\"pointer\":0}"), nullptr);

    // Null JSON gives null; any other JSON the default shader, which itself reads back.
    EXPECT_EQ(NoxShader_makeFromString("null"), nullptr);
    // Text that can't be parsed ends like JSON null. The two texts below are valid JSON but carry
    // no pointer, and give the default shader instead.
    EXPECT_EQ(NoxShader_makeFromString("not json"), nullptr);
    NoxShader defaultShader = NoxShader_makeDefaultShader();
    EXPECT_EQ(NoxShader_makeFromString("{}"), defaultShader);
    EXPECT_EQ(NoxShader_makeFromString("[1]"), defaultShader);
    text = NoxShader_getString(defaultShader);
    EXPECT_EQ(NoxShader_makeFromString(text), defaultShader);
    free(text);

    // json-c represents JSON null as a null object pointer, which is why the text is "null" while
    // the JSON form checked below is a null pointer.
    text = NoxShader_getString(nullptr);
    EXPECT_STREQ(text, "null");
    free(text);
    EXPECT_EQ(NoxShader_getJson(nullptr), nullptr);
}

TEST(ShaderType, SummariesPopulationAndModuleDetails) {
    Held<NoxShader> shader(NoxShader_make("Frosty"));
    char *summary = NoxShader_getSummary(shader);
    EXPECT_STREQ(summary, "Frosty");
    free(summary);
    summary = NoxShader_getSummary(nullptr);
    EXPECT_STREQ(summary, "No shader");
    free(summary);

    EXPECT_TRUE(NoxShader_isPopulated(shader));
    EXPECT_FALSE(NoxShader_isPopulated(nullptr));
    // The default shader is a real record but counts as unpopulated, the same as null.
    EXPECT_FALSE(NoxShader_isPopulated(NoxShader_makeDefaultShader()));
    // Null is replaced by the default shader, while a given shader is passed through as it is,
    // without a copy.
    EXPECT_EQ(NoxShader_make_NoxShader(nullptr), NoxShader_makeDefaultShader());
    EXPECT_EQ(NoxShader_make_NoxShader(shader), shader.get());

    // The default shader is made once and never freed.
    NoxShader defaultShader = NoxShader_makeDefaultShader();
    // One retain is followed by two releases, one more than ordinary counting allows, and the
    // record must still be there with its name intact.
    NoxRetain(defaultShader);
    NoxRelease(defaultShader);
    NoxRelease(defaultShader);
    EXPECT_EQ(NoxShader_makeDefaultShader(), defaultShader);
    EXPECT_EQ(defaultShader->name, "Default Shader (Checkerboard)");

    nox::JsonRef details(json_tokener_parse(NoxShader__moduleDetails));
    ASSERT_NE(details.get(), nullptr);
    // Passing null for the value only asks whether the key exists.
    for (const char *key : {"title", "description", "keywords", "version", "dependencies"})
        EXPECT_TRUE(json_object_object_get_ex(details.get(), key, nullptr)) << key;
}

// A count of 0 right after creation doesn't mean freed: the record stays live until a release
// brings the count back down to 0.
TEST(ShaderType, RecordIsFreedWithItsLastReference) {
    NoxShader shader = NoxShader_make("short-lived");
    EXPECT_TRUE(NoxHeap_isLive(shader, NoxShader_free));
    EXPECT_EQ(NoxHeap_getReferenceCount(shader), 0);
    NoxRetain(shader);
    NoxRelease(shader);
    // The pointer is stale by now and serves only as an address to look up; the test doesn't
    // follow it.
    EXPECT_FALSE(NoxHeap_isLive(shader, NoxShader_free));
}

}  // namespace
