// Shaders: #include of the snippet library, problems by stage and line, the shader and program caches,
// and what the snippets compute.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "tests/support/GlDrawing.h"
#include "tests/support/TemporaryFolder.h"

namespace {

// Names as they stand between the quotes of an #include. The last two are whole geometry stages
// and are compiled one at a time; the others are pulled into larger shaders. A snippet missing
// from this list goes unnoticed, so a new one needs its name here.
const char *const snippetNames[] = {"NoxGlslAlpha.glsl", "NoxGlslProjection.glsl", "NoxGlslRandom.glsl",
                                    "NoxGlslHsl.glsl",   "NoxGlslTangent.glsl",    "noise3D.glsl",
                                    "lighting.glsl",     "trianglePoint.glsl",     "triangleLine.glsl"};

TEST(GlShader, TheLibraryHasEverySnippet) {
    for (const char *name : snippetNames) EXPECT_NE(NoxGlsl_getSnippet(name), nullptr) << name;
    // An unknown name gives null, which is how a caller can tell a missing snippet from one that
    // exists.
    EXPECT_EQ(NoxGlsl_getSnippet("missing.glsl"), nullptr);
}

// The fragment snippets share one program, so a name clash between two of them fails the build
// too. The geometry snippets can't share one, as each supplies the main function of its stage.
TEST(GlShader, EverySnippetCompilesAndLinksWhereItIsUsed) {
    // Calls every function the system's shaders use, so none can be left out by the compiler unchecked.
    const char *fragment =
        "#version 120\n"
        "#include \"NoxGlslAlpha.glsl\"\n"
        "#include \"NoxGlslRandom.glsl\"\n"
        "#include \"NoxGlslHsl.glsl\"\n"
        "#include \"NoxGlslTangent.glsl\"\n"
        "#include \"noise3D.glsl\"\n"
        "#include \"lighting.glsl\"\n"
        "#include \"NoxGlslAlpha.glsl\"\n"  // a second include of a file adds nothing
        "uniform sampler2D image;\n"
        "uniform sampler2DRect rectangle;\n"
        "uniform vec4 _image_imgRect;\n"
        "uniform vec2 _image_imgSize;\n"
        "uniform bool _image_flip;\n"
        "varying vec2 fragmentTextureCoordinate;\n"
        "void main() {\n"
        "    vec4 c = NoxGlsl_sample(image, isf_FragNormCoord) + NoxGlsl_sampleRect(rectangle, vec2(1.));\n"
        "    c += VVSAMPLER_2DBYPIXEL(image, _image_imgRect, _image_imgSize, _image_flip, vec2(1.));\n"
        "    c += VVSAMPLER_2DBYNORM(image, _image_imgRect, _image_imgSize, 0, vec2(.5));\n"
        "    c.rgb += NoxGlsl_rgbToHsl(c.rgb) + NoxGlsl_hslToRgb(c.rgb) + NoxGlsl_calculateTangent(c.rgb);\n"
        "    c.rg += NoxGlsl_random2D2D(c.ba) + snoise3D2DFractal(c.rgb, 3, .5, 2.);\n"
        "    c.rgb += NoxGlsl_random2D3D(c.rg);\n"
        "    c += calculateLighting(c.rgb, vec3(0., 0., 1.), c, vec4(1.), 10.);\n"
        "    NoxGlsl_discardInvisible(c.a);\n"
        "    gl_FragColor = c;\n"
        "}\n";
    // The point and line stages as the shader type builds them: a 1.20 vertex stage handing world-space
    // attributes to the library's geometry stage.
    const char *geometryVertex =
        "#version 120\n"
        "attribute vec3 position;\n"
        "attribute vec3 normal;\n"
        "attribute vec2 textureCoordinate;\n"
        "attribute vec4 vertexColor;\n"
        "uniform mat4 modelviewMatrix;\n"
        "varying vec4 geometryPosition;\n"
        "varying vec3 geometryNormal;\n"
        "varying vec2 geometryTextureCoordinate;\n"
        "varying vec4 geometryVertexColor;\n"
        "void main() {\n"
        "    geometryPosition = modelviewMatrix * vec4(position, 1.);\n"
        "    geometryNormal = normal;\n"
        "    geometryTextureCoordinate = textureCoordinate;\n"
        "    geometryVertexColor = vertexColor;\n"
        "    gl_Position = geometryPosition;\n"
        "}\n";
    // The vertex stage above writes only varyings whose names start with geometry, so these two
    // have to come from the geometry stage. The link fails if a snippet stops writing them or
    // renames them.
    const char *geometryFragment =
        "#version 120\n"
        "varying vec2 fragmentTextureCoordinate;\n"
        "varying vec4 fragmentVertexColor;\n"
        "void main() { gl_FragColor = vec4(fragmentTextureCoordinate, 0., 1.) * fragmentVertexColor; }\n";

    test_support::perform([&](NoxGlContext context) {
        test_support::buildProgram(context, test_support::quadVertexSource(), fragment);

        // Two programs that differ only in the geometry stage; the snippet's file name also serves
        // as the program's description.
        for (const char *snippet : {"trianglePoint.glsl", "triangleLine.glsl"}) {
            // One collector takes the problems of all three stages and of the link, so the message
            // below shows whichever step failed.
            NoxShaderIssues issues;
            // GLSL 1.20 has no geometry stage of its own, so the extension has to be enabled, and
            // #version must stay ahead of it and of the include.
            const std::string geometrySource =
                std::string("#version 120\n#extension GL_EXT_geometry_shader4 : enable\n#include \"") +
                snippet + "\"\n";
            GLuint v = NoxGlShader_use(context, GL_VERTEX_SHADER, geometryVertex, &issues);
            GLuint g = NoxGlShader_use(context, GL_GEOMETRY_SHADER, geometrySource.c_str(), &issues);
            GLuint f = NoxGlShader_use(context, GL_FRAGMENT_SHADER, geometryFragment, &issues);
            NoxGlProgram program = NoxGlProgram_use(context, snippet, v, g, f, 5, 2, &issues);
            EXPECT_NE(program.programName, 0u) << snippet << "\n" << test_support::issuesText(issues);
        }
    });
}

// Each case holds one deliberate mistake. The check is that the first problem points at the text
// the shader's writer sees, whatever the includes or a raised version do to the text the driver
// compiles.
TEST(GlShader, ProblemsAreReportedByStageAndLine) {
    const struct {
        const char *what;
        // The GL enum handed to the compiler. The stage below is the constant expected in the
        // report, so the mapping from one to the other is tested as well.
        GLenum type;
        const char *source;
        int stage;
        int line;
        // Only a part of the message is compared, since the rest of the wording comes from the
        // driver and differs between systems.
        const char *messageHas;
    } cases[] = {
        {"plain fragment", GL_FRAGMENT_SHADER,
         "#version 120\n"
         "void main() {\n"
         "    gl_FragColor = vec4(1.);\n"
         "    gl_FragColor += undeclaredThing;\n"
         "}\n",
         NoxShaderIssues::Fragment, 4, "undeclaredThing"},
        {"after includes", GL_VERTEX_SHADER,
         "#version 120\n"
         "#include \"NoxGlslProjection.glsl\"\n"
         "#include \"noise3D.glsl\"\n"
         "attribute vec4 position;\n"
         "void main() {\n"
         "    gl_Position = NoxGlsl_projectPosition(position) * missingScale;\n"
         "}\n",
         NoxShaderIssues::Vertex, 6, "missingScale"},
        {"after an automatic include", GL_FRAGMENT_SHADER,
         "#version 120\n"
         "varying vec2 fragmentTextureCoordinate;\n"
         "uniform sampler2D image;\n"
         "void main() {\n"
         "    gl_FragColor = texture2D(image, isf_FragNormCoord) + notHere;\n"
         "}\n",
         NoxShaderIssues::Fragment, 5, "notHere"},
        {"geometry raised to 1.50", GL_GEOMETRY_SHADER,
         "#version 120\n"
         "#extension GL_EXT_geometry_shader4 : enable\n"
         "layout(points) in;\n"
         "layout(points, max_vertices = 1) out;\n"
         "void main() { EmitVertex() + 1; }\n",
         NoxShaderIssues::Geometry, 5, ""},
        {"inside a snippet", GL_VERTEX_SHADER,
         "#version 120\n"
         "uniform vec3 aspectRatio;\n"
         "#include \"NoxGlslProjection.glsl\"\n"
         "void main() { gl_Position = NoxGlsl_projectPosition(gl_Vertex); }\n",
         NoxShaderIssues::Vertex, NoxShaderIssues::NoLine, "NoxGlslProjection.glsl:"},
        {"unknown include", GL_FRAGMENT_SHADER,
         "#version 120\n"
         "\n"
         "#include \"nowhere.glsl\"\n"
         "void main() { gl_FragColor = vec4(1.); }\n",
         NoxShaderIssues::Fragment, 3, "nowhere.glsl"},
    };
    test_support::perform([&](NoxGlContext context) {
        for (const auto &c : cases) {
            // A new collector for each case, so that the first entry belongs to this source and
            // not to the one before.
            NoxShaderIssues issues;
            EXPECT_EQ(NoxGlShader_use(context, c.type, c.source, &issues), 0u) << c.what;
            // Has to be fatal, because front() on an empty list is undefined. It leaves the
            // lambda, so the cases after it are not run.
            ASSERT_FALSE(issues.isEmpty()) << c.what;
            const auto &first = issues.issues().front();
            EXPECT_EQ(first.stage, c.stage) << c.what;
            EXPECT_EQ(first.lineNumber, c.line) << c.what << ": " << first.message;
            EXPECT_NE(first.message.find(c.messageHas), std::string::npos) << c.what << ": " << first.message;
        }
    });
}

// Caching is observed through the names that come back: GL gives a new object a name that isn't in
// use, so the same name means the same object.
TEST(GlShader, CompiledShadersAndLinkedProgramsAreCached) {
    const char *fragment =
        "#version 120\n"
        "#include \"NoxGlslAlpha.glsl\"\n"
        "uniform sampler2D image;\n"
        "uniform float weights[4];\n"
        "varying vec2 fragmentTextureCoordinate;\n"
        "void main() { gl_FragColor = NoxGlsl_sample(image, fragmentTextureCoordinate) * weights[2]; }\n";
    const char *broken = "#version 120\nvoid main() { gl_FragColor = nonsense; }\n";
    test_support::perform([&](NoxGlContext context) {
        NoxShaderIssues issues;
        GLuint v = NoxGlShader_use(context, GL_VERTEX_SHADER, test_support::quadVertexSource(), &issues);
        GLuint f = NoxGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
        // Without this, two failed compiles would both give 0 and pass the comparison that follows
        // as if it were a cache hit.
        ASSERT_TRUE(v && f) << test_support::issuesText(issues);
        EXPECT_EQ(NoxGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues), f);
        // The same text under another type. A cache keyed by source alone would hand back f; any
        // other result passes, 0 included.
        EXPECT_NE(NoxGlShader_use(context, GL_VERTEX_SHADER, fragment, &issues), f) << "cached by type too";

        // A failing source fails again at once, with the same problems.
        NoxShaderIssues first, second;
        // Two separate collectors, so the second call has to supply the problems itself. A cache
        // that remembered only the failure would leave the second one empty.
        EXPECT_EQ(NoxGlShader_use(context, GL_FRAGMENT_SHADER, broken, &first), 0u);
        EXPECT_EQ(NoxGlShader_use(context, GL_FRAGMENT_SHADER, broken, &second), 0u);
        EXPECT_EQ(test_support::issuesText(first), test_support::issuesText(second));
        // Rules out that the two texts above match merely because neither call reported anything.
        EXPECT_FALSE(first.isEmpty());

        // The 0 between the vertex and fragment shaders means that there is no geometry stage.
        NoxGlProgram program = NoxGlProgram_use(context, "cached", v, 0, f, 0, 1, &issues);
        ASSERT_NE(program.programName, 0u) << test_support::issuesText(issues);
        NoxGlProgram again = NoxGlProgram_use(context, "cached", v, 0, f, 0, 1, &issues);
        EXPECT_EQ(again.programName, program.programName);
        // A cached program has to bring its table of uniform locations along, since the lookups
        // below go through the NoxGlProgram value.
        EXPECT_EQ(again.uniformLocations, program.uniformLocations);
        // Same shaders and description; only the 5 in place of the 0 after the fragment shader
        // differs, and that must be enough for a separate program.
        EXPECT_NE(NoxGlProgram_use(context, "cached", v, 0, f, 5, 1, &issues).programName,
                  program.programName)
            << "cached by assembly method too";

        EXPECT_EQ(NoxGlProgram_getUniformLocation(program, "image"),
                  glGetUniformLocation(program.programName, "image"));
        // The comparison above would also hold if both sides were -1, so this makes sure that the
        // uniform was really found.
        EXPECT_GE(NoxGlProgram_getUniformLocation(program, "image"), 0);
        EXPECT_GE(NoxGlProgram_getUniformLocation(program, "weights[0]"), 0);
        // GL accepts an array's bare name as its first element, and the table has to do the same
        // whichever of the two spellings the driver lists.
        EXPECT_EQ(NoxGlProgram_getUniformLocation(program, "weights"),
                  NoxGlProgram_getUniformLocation(program, "weights[0]"));
        // Compared with the driver's own answer, so the test makes no assumption about how the
        // locations of array elements are numbered.
        EXPECT_EQ(NoxGlProgram_getUniformLocation(program, "weights[2]"),
                  glGetUniformLocation(program.programName, "weights[2]"));
        // The program has no such uniform. GL silently ignores a glUniform call with location -1,
        // so callers can set a uniform without asking whether the shader uses it.
        EXPECT_EQ(NoxGlProgram_getUniformLocation(program, "TIMEDELTA"), -1);
        EXPECT_TRUE(issues.isEmpty()) << test_support::issuesText(issues);
    });
}

TEST(GlShader, ProjectionWithIdentityMatricesLeavesPositionsAlone) {
    // Each pixel writes its own texture coordinate; any other placement of the quad would show.
    const char *fragment =
        "#version 120\n"
        "varying vec2 fragmentTextureCoordinate;\n"
        "void main() { gl_FragColor = vec4(fragmentTextureCoordinate, 0., 1.); }\n";
    test_support::perform([&](NoxGlContext context) {
        NoxGlProgram program =
            test_support::buildProgram(context, test_support::quadVertexSource(), fragment);
        // Width and height differ, so swapped axes or sizes can't pass by accident.
        const unsigned width = 8, height = 4;
        // A float target keeps the coordinates unrounded; with 8 bits per channel the error could
        // reach about 0.002, far above the tolerance used below.
        auto pixels = test_support::drawAndRead<float>(context, program, width, height, GL_RGBA32F_ARB,
                                                       GL_RGBA, GL_FLOAT, 4);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                // Four floats per pixel, row after row: pixel (3, 1) starts at (1 * 8 + 3) * 4 =
                // 44.
                const float *p = &pixels[(y * width + x) * 4];
                // Interpolated values are taken at pixel centres, hence the half: column 3 of 8
                // expects 3.5 / 8 = 0.4375, and row 1 of 4 expects 1.5 / 4 = 0.375. Row 0 holds
                // the smallest vertical coordinate.
                EXPECT_NEAR(p[0], (x + .5f) / width, 1e-5) << x << "," << y;
                EXPECT_NEAR(p[1], (y + .5f) / height, 1e-5) << x << "," << y;
                EXPECT_EQ(p[3], 1.f);
            }
    });
}

// Checks statistics rather than exact values, so the noise may differ slightly between drivers.
// The three bounds work together: not flat, not too large, and no jumps.
TEST(GlShader, FractalNoiseGivesSmoothOffsetsOfAboutUnitSize) {
    const char *fragment =
        "#version 120\n"
        "#include \"noise3D.glsl\"\n"
        "uniform int levels;\n"
        "varying vec2 fragmentTextureCoordinate;\n"
        "void main() {\n"
        "    vec2 d = snoise3D2DFractal(vec3(fragmentTextureCoordinate * 6.25, 17.3), levels, .5, 2.);\n"
        "    gl_FragColor = vec4(d, 0., 1.);\n"
        "}\n";
    test_support::perform([&](NoxGlContext context) {
        NoxGlProgram program =
            test_support::buildProgram(context, test_support::quadVertexSource(), fragment);
        // The number of levels is a uniform, so one program serves both runs: a single layer of
        // noise, then a sum of four.
        for (int levels : {1, 4}) {
            const unsigned size = 64;
            // glUniform1i writes to the program in use, so the value is set from the callback that
            // belongs to the draw and not ahead of it.
            auto pixels = test_support::drawAndRead<float>(
                context, program, size, size, GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT, 4,
                [&] { glUniform1i(NoxGlProgram_getUniformLocation(program, "levels"), levels); });
            double sumSquares = 0, largest = 0, largestStep = 0;
            for (unsigned y = 0; y < size; ++y)
                for (unsigned x = 0; x < size; ++x)
                    for (unsigned c = 0; c < 2; ++c) {
                        const float value = pixels[(y * size + x) * 4 + c];
                        // std::max(largest, NaN) returns largest, so a NaN would slip past the
                        // maximum unseen if it weren't stopped here.
                        ASSERT_TRUE(std::isfinite(value));
                        sumSquares += value * value;
                        largest = std::max(largest, std::fabs(double(value)));
                        // The first pixel of a row has no left neighbour; the value before it in
                        // the buffer belongs to the end of the previous row. Only horizontal steps
                        // are measured.
                        if (x > 0)
                            largestStep = std::max(
                                largestStep, std::fabs(double(value - pixels[(y * size + x - 1) * 4 + c])));
                    }
            // The mean runs over 64 * 64 * 2 = 8192 values, two for each pixel.
            const double rms = std::sqrt(sumSquares / (size * size * 2));
            // Noise that came out as zero everywhere would meet both upper bounds; this is the
            // check that catches it.
            EXPECT_GT(rms, 0.1) << levels;
            EXPECT_LT(largest, 1.5) << levels;
            // The image spans 6.25 noise units over 64 pixels, so neighbours lie about 0.1 units
            // apart and the value should change little between them.
            EXPECT_LT(largestStep, 0.5) << "smooth between neighbouring pixels; levels " << levels;
        }
    });
}

// Deals with source text only: nothing is compiled, so the test doesn't enter a GL context.
TEST(GlShader, ShaderFilesReadTheirStagesAndExpandIncludes) {
    const test_support::TemporaryFolder folder("glimmerpane-shader");
    const std::string stem = folder.path() + "/Ripple";
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before anything reads it.
    std::ofstream(stem + ".fs") << "#version 120\n#include \"NoxGlslHsl.glsl\"\nvoid main() { gl_FragColor = "
                                   "vec4(NoxGlsl_hslToRgb(vec3(.5)), 1.); }\n";
    std::ofstream(stem + ".vs") << "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";

    // Only the path of the fragment file is passed; the vertex file has to be found beside it by
    // the shared stem.
    auto file = NoxShaderFile::makeFromPath(stem + ".fs");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name(), "Ripple");
    // This signature stands nowhere in the file written above, so finding it shows that the
    // snippet's text was inserted.
    EXPECT_NE(file->expandedFragmentSource().find("vec3 NoxGlsl_hslToRgb(vec3 hsl)"), std::string::npos);
    // A driver doesn't know this directive in GLSL 1.20, so none may be left over, not even one
    // that came in with a snippet.
    EXPECT_EQ(file->expandedFragmentSource().find("#include"), std::string::npos);
    EXPECT_NE(file->expandedVertexSource().find("gl_Position = gl_Vertex"), std::string::npos);
    EXPECT_EQ(file->expandedGeometrySource(), "");
    // A missing file gives null rather than an object without sources, so callers have to check
    // the result.
    EXPECT_EQ(NoxShaderFile::makeFromPath(folder.path() + "/Missing.fs"), nullptr);
}

}  // namespace
