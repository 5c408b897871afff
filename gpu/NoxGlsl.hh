#pragma once

// Shaders and programs (libNoxGlPool): compiling GLSL with `#include` lines resolved from the library's
// snippet files, linking programs, caching both, and reporting problems by stage and line.
//
// The snippet files (platform/gl/glsl/) are compiled into the library, so a program finds them wherever
// it is installed. A source includes one with a line `#include "noise3D.glsl"` (or `<noise3D.glsl>`); a
// snippet is included at most once per source, snippets may include snippets, and `#extension` lines of
// snippets move up below `#version`. `#line` directives keep the line numbers of the including source, so
// problems are reported at its lines; a problem inside a snippet is reported without a line, naming the
// snippet and its line in the message. Sources that use the image-sampling functions
// (VVSAMPLER_2DBYPIXEL, …, isf_FragNormCoord) without including their snippet get "NoxGlslAlpha.glsl"
// included for them.
//
// Snippets: NoxGlslAlpha.glsl (NoxGlsl_sample, NoxGlsl_sampleRect, NoxGlsl_discardInvisible, the
// VVSAMPLER_* functions, isf_FragNormCoord), NoxGlslProjection.glsl (NoxGlsl_projectPosition),
// NoxGlslRandom.glsl (NoxGlsl_random…), NoxGlslHsl.glsl (NoxGlsl_rgbToHsl, NoxGlsl_hslToRgb),
// NoxGlslTangent.glsl (NoxGlsl_calculateTangent), noise3D.glsl (snoise3D, snoise3D2D, snoise3D2DFractal),
// lighting.glsl (calculateLighting), trianglePoint.glsl and triangleLine.glsl (geometry stages that turn
// points and lines into triangles). Geometry sources are compiled as GLSL 1.50 compatibility: a geometry
// source declaring an older version (with or without GL_EXT_geometry_shader4) is raised to it.

#include <memory>
#include <string>
#include <vector>

#include "gpu/NoxGlContext.hh"

/// Collects the problems found while compiling and linking a shader.
class NoxShaderIssues {
public:
    /// Stages: 0 vertex, 1 geometry, 2 fragment. Link problems are reported on the program's last stage.
    enum Stage { Vertex = 0, Geometry = 1, Fragment = 2 };
    /// The line of a problem that has none (or that lies in a snippet).
    static constexpr int NoLine = -1;

    struct Issue {
        int stage;
        int lineNumber;
        std::string message;
    };

    void addIssue(int stage, int lineNumber, const std::string &message) {
        issues_.push_back(Issue{stage, lineNumber, message});
    }
    const std::vector<Issue> &issues() const { return issues_; }
    bool isEmpty() const { return issues_.empty(); }

private:
    std::vector<Issue> issues_;
};

/// A shader made of files: a fragment source and optional vertex and geometry sources.
class NoxShaderFile {
public:
    NoxShaderFile(std::string name, std::string vertexSource, std::string geometrySource,
                  std::string fragmentSource);
    /// Reads the fragment source at `fragmentPath` ("….fs" or "….frag"), with the vertex and geometry
    /// sources beside it when present (same stem, ".vs"/".vert" and ".gs"/".geom"). The name is the stem.
    /// Null (logged) when the fragment source can't be read.
    static std::unique_ptr<NoxShaderFile> makeFromPath(const std::string &fragmentPath);

    std::string name() const { return name_; }
    /// The sources with their `#include` lines resolved; "" for a stage the file doesn't have.
    std::string expandedVertexSource() const;
    std::string expandedGeometrySource() const;
    std::string expandedFragmentSource() const;

private:
    std::string name_;
    std::string vertexSource_;
    std::string geometrySource_;
    std::string fragmentSource_;
};

/// A linked program: its GL name (0 when linking failed) and an opaque lookup of uniform locations.
typedef struct NoxGlProgram {
    GLuint programName;
    void *uniformLocations;
} NoxGlProgram;

extern "C" {

/// A compiled shader of the type (GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER) from the
/// source, with its `#include` lines resolved. Shaders are cached by type and source, so the same text
/// compiles once. Problems go to `issues` when it isn't null, else to the log. 0 on failure (a failing
/// source fails again without recompiling, reporting the same problems). Inside a perform block.
GLuint NoxGlShader_use(NoxGlContext context, GLenum type, const char *source, NoxShaderIssues *issues);

/// The program linking the shaders (geometry 0 when there is none), cached by shaders, element assembly
/// method and expected output primitive count. `name` labels log messages. Problems go to `issues` or the
/// log. A program whose name is 0 on failure. Inside a perform block.
NoxGlProgram NoxGlProgram_use(NoxGlContext context, const char *name, GLuint vertexShader,
                              GLuint geometryShader, GLuint fragmentShader, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, NoxShaderIssues *issues);

/// The location of an active uniform of the program ("name" or "name[0]" for the first element of an
/// array), or -1. Answers from the lookup made at link time; other array elements ("name[3]") are asked
/// of GL when called inside a perform block.
GLint NoxGlProgram_getUniformLocation(NoxGlProgram program, const char *uniformName);

/// The text of a snippet file ("noise3D.glsl"), or null when the library has none of that name.
const char *NoxGlsl_getSnippet(const char *fileName);

}  // extern "C"

/// The source with its `#include` lines resolved, as NoxGlShader_use compiles it. On an unknown snippet,
/// the problem goes to `issues` (stage, line) or the log, and the answer is false.
bool NoxGlsl_expandIncludes(const std::string &source, int stage, std::string &expanded,
                            NoxShaderIssues *issues);
