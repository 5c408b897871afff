#pragma once

// The shader record and the helpers that the built-in shaders (type/NoxShaderShaders.cpp) and the tests
// share with type/NoxShader.cpp.

#include <atomic>
#include <string>
#include <vector>

#include "platform/dispatch/NoxDispatch.h"
#include "type/NoxShader.h"

/// The sources and GL objects of one primitive kind.
struct NoxSubshader {
    std::string vertexSource;  ///< empty when absent
    std::string geometrySource;
    std::string fragmentSource;
    GLuint vertexShader = 0;
    GLuint geometryShader = 0;
    GLuint fragmentShader = 0;
    unsigned int expectedOutputPrimitiveCount = 1;
    bool mayChangeOutputPrimitiveCount = false;
    NoxGlProgram program{0, nullptr};
    /// Set by the first build; a build that failed is not attempted again.
    bool compilationAttempted = false;
};

/// One stored uniform value. Which member holds the value follows `type`: "NoxImage" `image`;
/// "NoxBoolean" and "NoxInteger" `integer`; "NoxReal" `real`; the points and "NoxColor" `floats`;
/// "NoxList_…" `list`; "mat2", "mat3", "mat4" `matrix`.
struct NoxShaderUniform {
    std::string name;
    std::string type;
    NoxImage image = nullptr;
    int64_t integer = 0;
    double real = 0;
    float floats[4] = {0, 0, 0, 0};
    void *list = nullptr;
    std::vector<float> matrix;
    /// For an image named in an image macro: the texture target the program was built for; 0 otherwise.
    GLenum compiledTextureTarget = 0;
};

/// Thread-safety: `lock` (one permit) guards every other field; `isActive` is also read without it.
struct _NoxShader {
    std::string name;
    NoxSubshader pointProgram;
    NoxSubshader lineProgram;
    NoxSubshader triangleProgram;
    std::vector<NoxShaderUniform> uniforms;
    /// 1 when made; some built-in shaders set 0.5. Describes how large the shader draws within its quad.
    float objectScale = 1;
    bool isTransparent = false;
    /// Set by NoxShader_setFrostedGlassNoiseImage: the frosted glass reads its displacement from the image
    /// uniform "frostNoise" instead of working the noise out per pixel.
    bool frostedGlassNoiseFromImage = false;
    NoxImage colorBuffer = nullptr;
    NoxImage depthBuffer = nullptr;
    uint64_t activationCount = 0;
    /// The elapsed-time clock at the last activation, in seconds.
    double lastActivationTime = 0;
    /// One permit: taken by every operation, and held from activation to deactivation.
    NoxDispatchSemaphore lock = nullptr;
    /// Between a successful activation and its deactivation.
    std::atomic<bool> isActive{false};
};

namespace nox {

/// Holds a shader's lock for a scope.
class ShaderLock {
public:
    explicit ShaderLock(NoxShader shader) : shader_(shader) {
        NoxDispatchSemaphore_wait(shader_->lock, NOX_DISPATCH_TIME_FOREVER);
    }
    ~ShaderLock() { NoxDispatchSemaphore_signal(shader_->lock); }
    ShaderLock(const ShaderLock &) = delete;
    ShaderLock &operator=(const ShaderLock &) = delete;

private:
    NoxShader shader_;
};

/// The subshader that draws the method: triangles for 0 to 2, lines for 3 and 4, points otherwise.
NoxSubshader &subshaderFor(NoxShader shader, NoxMesh_ElementAssemblyMethod method);

/// The shader's text with the image macros rewritten for one stage (0 vertex, 1 geometry, 2 fragment);
/// image uniforms named in a macro remember the texture target they were expanded for. Problems go to
/// `issues`, else to the log. The caller holds the shader's lock.
std::string expandImageMacros(NoxShader shader, int stage, const std::string &source,
                              NoxShaderIssues *issues);

/// Stores four floats under the name with the type text as they are (no premultiplication), for values
/// that a built-in shader has already prepared.
void setUniformFloats(NoxShader shader, const char *name, const char *type, const float floats[4]);

/// Makes an unregistered shader (the default shader registers itself as a singleton).
NoxShader makeUnregisteredShader(const char *name);

/// The default vertex sources: without and with vertex colours.
extern const char *const defaultVertexSource;
extern const char *const defaultVertexSourceWithVertexColor;

}  // namespace nox
