// The shader type: sources per primitive kind, uniform values, image macros, building programs,
// activation and the JSON forms. Uploading the uniforms at activation is in type/NoxShaderUniforms.cpp.

#include <json-c/json.h>

#include <cctype>
#include <cstring>
#include <map>

#include "platform/heap/NoxHeap.h"
#include "type/NoxShaderPrivate.hh"
#include "type/NoxShaderUniforms.hh"
#include "type/NoxTypeConvention.hh"

namespace {

// ---- Uniform types

using nox::shader::imageType;
using nox::shader::isListType;

/// What a uniform held that must be released once the shader's lock is given up: releasing an image may
/// need the GL context, and a thread inside the context may be waiting for this shader's lock.
struct Released {
    NoxImage image = nullptr;
    void *list = nullptr;
    void release() {
        if (image) NoxImage_release(image);
        if (list) NoxRelease(list);
    }
};

/// Empties the record's value, handing what it retained to `released`.
void clearValue(NoxShaderUniform &uniform, Released &released) {
    // The type still has to be the old one here, since it tells which pointer holds a reference;
    // storeUniform therefore clears the record before it writes the new type.
    // compiledTextureTarget is left as it is, so isOutOfDate can compare the target used at build
    // time with that of the next image.
    if (uniform.type == imageType) released.image = uniform.image;
    if (isListType(uniform.type)) released.list = uniform.list;
    uniform.image = nullptr;
    uniform.list = nullptr;
    uniform.integer = 0;
    uniform.real = 0;
    for (float &f : uniform.floats) f = 0;
    uniform.matrix.clear();
}

// The caller holds the shader's lock for as long as it uses the returned pointer. Null means that
// no value has been stored under the name yet.
NoxShaderUniform *findUniform(NoxShader shader, const char *name) {
    for (NoxShaderUniform &uniform : shader->uniforms)
        if (uniform.name == name) return &uniform;
    return nullptr;
}

/// Stores a value under the name: `fill` writes it into the (emptied or new) record, under the lock.
template <typename Fill>
void storeUniform(NoxShader shader, const char *name, const char *type, Fill fill) {
    if (!shader || !name) return;
    Released released;
    {
        // The inner block gives up the lock before `released` is let go. Within it an existing
        // record is emptied and reused, so a name keeps one record and its place in the order.
        nox::ShaderLock lock(shader);
        NoxShaderUniform *uniform = findUniform(shader, name);
        if (uniform) {
            clearValue(*uniform, released);
        } else {
            shader->uniforms.emplace_back();
            uniform = &shader->uniforms.back();
            uniform->name = name;
        }
        uniform->type = type;
        // `fill` retains the new value before the old one is released below, so storing the same
        // image or list again doesn't drop its last reference in between.
        fill(*uniform);
    }
    released.release();
}

void storeList(NoxShader shader, const char *name, const char *type, void *list) {
    // A null list is stored as null: the record and its type exist, but there is nothing to
    // retain.
    storeUniform(shader, name, type, [list](NoxShaderUniform &uniform) {
        uniform.list = list;
        if (list) NoxRetain(list);
    });
}

void storeMatrix(NoxShader shader, const char *name, const char *type, const float *matrix, size_t count) {
    // A null matrix leaves an earlier value in place, unlike a null list, which replaces it.
    if (!matrix) return;
    storeUniform(shader, name, type, [matrix, count](NoxShaderUniform &uniform) {
        uniform.matrix.assign(matrix, matrix + count);
    });
}

// ---- Process-wide state

/// Guards NoxShaderContextMap.
NoxDispatchSemaphore contextMapLock() {
    // A function's static is initialized once even when several threads arrive together. The
    // single permit makes the semaphore work as a mutex.
    static NoxDispatchSemaphore lock = NoxDispatchSemaphore_create(1);
    return lock;
}
// Calls the function during static initialization, so the semaphore is created at load and not at
// the first activation.
[[maybe_unused]] const NoxDispatchSemaphore makeContextMapLockAtLoad = contextMapLock();

// ---- Building programs

std::string trimmed(const std::string &text) {
    size_t first = 0, last = text.size();
    while (first < last && isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    // Text of nothing but whitespace ends with first == last and gives an empty string.
    return text.substr(first, last - first);
}

bool isIdentifierCharacter(char c) {
    // The cast matters for bytes above 127: where char is signed they are negative, and isalnum
    // has undefined behavior for such values.
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A caller that passes an issues object gets the message there, without a line number. With none,
// as during NoxShader_activate, it goes to the log.
void reportProblem(NoxShaderIssues *issues, int stage, const std::string &message) {
    if (issues)
        issues->addIssue(stage, NoxShaderIssues::NoLine, message);
    else
        NOX_LOG(NoxLogInfo, "%s", message.c_str());
}

/// The program is out of date when an image named in an image macro now has another texture target.
bool isOutOfDate(NoxShader shader) {
    // A recorded target of 0 means that no macro expansion has seen an image under this name, so
    // that uniform doesn't count. Example: a program built while `photo` held a GL_TEXTURE_2D
    // image is out of date once `photo` holds a GL_TEXTURE_RECTANGLE image.
    for (const NoxShaderUniform &uniform : shader->uniforms)
        if (uniform.type == imageType && uniform.image && uniform.compiledTextureTarget &&
            uniform.compiledTextureTarget != uniform.image->glTextureTarget)
            return true;
    return false;
}

/// Builds the subshader's program if needed; the caller holds the lock.
bool buildSubshader(NoxShader shader, NoxSubshader &subshader, NoxMesh_ElementAssemblyMethod method,
                    NoxGlContext context, NoxShaderIssues *issues) {
    // Repeated activations normally end here, with the program already built and the image targets
    // unchanged.
    if (subshader.program.programName) {
        if (!isOutOfDate(shader)) return true;
        // An image macro was expanded for another kind of texture than the image now has: build again
        // for the new one (compiled shaders and linked programs are cached by source, so changing back and
        // forth costs nothing after the first time).
        subshader.program = NoxGlProgram{0, nullptr};
        subshader.vertexShader = subshader.geometryShader = subshader.fragmentShader = 0;
        // The flag is still set from the earlier build; without this reset the check below would
        // refuse the rebuild.
        subshader.compilationAttempted = false;
    }
    // A failed build leaves the flag set and no program, so later calls return false at once,
    // without compiling or reporting again. A primitive kind that was given no source also ends
    // here.
    if (subshader.vertexSource.empty() || subshader.compilationAttempted) return false;
    subshader.compilationAttempted = true;

    // Expansion comes right before compiling because it depends on the uniform values of this
    // moment: the texture target of an image picks its sampler type. It also records that target
    // for isOutOfDate.
    std::string source =
        nox::expandImageMacros(shader, NoxShaderIssues::Vertex, subshader.vertexSource, issues);
    subshader.vertexShader = NoxGlShader_use(context, GL_VERTEX_SHADER, source.c_str(), issues);
    if (!subshader.vertexShader) return false;
    // The geometry and fragment stages are optional. An empty source leaves the shader name at 0,
    // and that 0 is passed on when the program is linked.
    if (!subshader.geometrySource.empty()) {
        source = nox::expandImageMacros(shader, NoxShaderIssues::Geometry, subshader.geometrySource, issues);
        subshader.geometryShader = NoxGlShader_use(context, GL_GEOMETRY_SHADER_EXT, source.c_str(), issues);
        if (!subshader.geometryShader) return false;
    }
    // Without a fragment source no fragment shader name is set, which is the state
    // NoxShader_isTransformFeedback looks for.
    if (!subshader.fragmentSource.empty()) {
        source = nox::expandImageMacros(shader, NoxShaderIssues::Fragment, subshader.fragmentSource, issues);
        subshader.fragmentShader = NoxGlShader_use(context, GL_FRAGMENT_SHADER, source.c_str(), issues);
        if (!subshader.fragmentShader) return false;
    }
    subshader.program =
        NoxGlProgram_use(context, shader->name.c_str(), subshader.vertexShader, subshader.geometryShader,
                         subshader.fragmentShader, method, subshader.expectedOutputPrimitiveCount, issues);
    return subshader.program.programName != 0;
}

// ---- Activation

/// Makes the program current unless the context's current program already is it.
void useProgram(NoxGlContext context, GLuint program) {
    // The lock covers the lookup, the GL query and glUseProgram, so a map entry and the change it
    // describes go together.
    NoxDispatchSemaphore_wait(contextMapLock(), NOX_DISPATCH_TIME_FOREVER);
    bool changed = true;
    // With no entry, or one for a different program, the entry is written at once and the program
    // counts as changed. An equal entry is checked against GL below.
    const auto entry = NoxShaderContextMap.find(context);
    if (entry == NoxShaderContextMap.end())
        NoxShaderContextMap.emplace(context, program);
    else if (entry->second == program)
        changed = false;
    else
        entry->second = program;
    if (!changed) {
        // Code outside this module may have made another program current since; the cached entry is
        // trusted only when GL agrees (a state query, which doesn't wait for the GPU).
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        changed = static_cast<GLuint>(current) != program;
    }
    if (changed) {
        // The validation log is only printed; the program is made current whatever the log says.
        if (NoxIsDebugEnabled()) {
            glValidateProgram(program);
            GLint length = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
            // The reported length includes the terminating null, so 1 stands for an empty log.
            if (length > 1) {
                std::string log(static_cast<size_t>(length), '\0');
                glGetProgramInfoLog(program, length, nullptr, log.data());
                NOX_LOG(NoxLogInfo, "%s", log.c_str());
            }
        }
        glUseProgram(program);
    }
    NoxDispatchSemaphore_signal(contextMapLock());
}

}  // namespace

// ---- Shared with the built-in shaders

namespace nox {

// The attribute names have to match those NoxShader_getAttributeLocations looks up. A fragment
// source paired with this vertex source can read fragmentTextureCoordinate, under exactly that
// name.
const char *const defaultVertexSource =
    "#version 120\n"
    "#include \"NoxGlslProjection.glsl\"\n"
    "uniform mat4 modelviewMatrix;\n"
    "attribute vec3 position;\n"
    "attribute vec2 textureCoordinate;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "void main()\n"
    "{\n"
    "    fragmentTextureCoordinate = textureCoordinate;\n"
    "    gl_Position = NoxGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
    "}\n";

// NoxShader_addSource picks this source when the fragment source mentions fragmentVertexColor.
// With hasVertexColors false the varying is opaque white, so a fragment shader that multiplies by
// it keeps its own color.
const char *const defaultVertexSourceWithVertexColor =
    "#version 120\n"
    "#include \"NoxGlslProjection.glsl\"\n"
    "uniform mat4 modelviewMatrix;\n"
    "uniform bool hasVertexColors;\n"
    "attribute vec3 position;\n"
    "attribute vec2 textureCoordinate;\n"
    "attribute vec4 vertexColor;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "varying vec4 fragmentVertexColor;\n"
    "void main()\n"
    "{\n"
    "    fragmentTextureCoordinate = textureCoordinate;\n"
    "    fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "    gl_Position = NoxGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
    "}\n";

// Strips and fans share the program of their basic primitive, so a source added for individual
// triangles serves all three triangle methods. A method not listed here falls to the point
// program. The reference points into the shader, so the caller holds the lock while using it.
NoxSubshader &subshaderFor(NoxShader shader, NoxMesh_ElementAssemblyMethod method) {
    switch (method) {
        case NoxMesh_IndividualTriangles:
        case NoxMesh_TriangleStrip:
        case NoxMesh_TriangleFan:
            return shader->triangleProgram;
        case NoxMesh_IndividualLines:
        case NoxMesh_LineStrip:
            return shader->lineProgram;
        default:
            return shader->pointProgram;
    }
}

// Rewrites image macros to GLSL in three passes: the sampling macros, the size macros, then the
// image declarations, for which the first pass collects the names. With a 2D image,
// IMG_PIXEL(photo, p) becomes VVSAMPLER_2DBYPIXEL(photo, _photo_imgRect, _photo_imgSize,
// _photo_flip, p), and IMG_THIS_PIXEL(photo) becomes texture2D(photo, isf_FragNormCoord). A
// malformed sampling macro is reported and left in the text. The caller holds the shader's lock,
// because uniform records are read and changed here.
std::string expandImageMacros(NoxShader shader, int stage, const std::string &source,
                              NoxShaderIssues *issues) {
    struct Macro {
        const char *name;
        char end;               // the character that ends the argument naming the image
        bool imageArguments;    // insert the image's rectangle, size and flip (else the fragment's position)
        const char *flat;       // the replacement for 2D textures
        const char *rectangle;  // the replacement for rectangle textures
    };
    // None of these names is contained in another, so a search for one can't match inside another.
    static const Macro macros[] = {
        {"IMG_PIXEL", ',', true, "VVSAMPLER_2DBYPIXEL", "VVSAMPLER_2DRECTBYPIXEL"},
        {"IMG_NORM_PIXEL", ',', true, "VVSAMPLER_2DBYNORM", "VVSAMPLER_2DRECTBYNORM"},
        {"IMG_THIS_PIXEL", ')', false, "texture2D", "texture2DRect"},
        {"IMG_THIS_NORM_PIXEL", ')', false, "texture2D", "texture2DRect"},
    };

    std::string text = source;
    std::map<std::string, GLenum> images;  // in name order; the first occurrence of a name decides
    for (const Macro &macro : macros) {
        const size_t nameLength = strlen(macro.name);
        size_t position = 0;
        while ((position = text.find(macro.name, position)) != std::string::npos) {
            const size_t afterName = position + nameLength;
            // Whitespace may stand between the name and the parenthesis here, unlike in the size
            // macros below.
            size_t open = afterName;
            while (open < text.size() && isspace(static_cast<unsigned char>(text[open]))) ++open;
            if (open >= text.size() || text[open] != '(') {
                reportProblem(issues, stage,
                              std::string("Syntax error in ") + macro.name + ": expected '('.");
                // Moving past the name keeps the loop going forward; a search from the same
                // position would find the same macro again without end.
                position = afterName;
                continue;
            }
            const size_t end = text.find(macro.end, open + 1);
            if (end == std::string::npos) {
                reportProblem(
                    issues, stage,
                    std::string("Syntax error in ") + macro.name + ": expected '" + macro.end + "'.");
                position = afterName;
                continue;
            }
            const std::string image = trimmed(text.substr(open + 1, end - open - 1));

            // The target stays 0 when no image is set under the name, and then the 2D form is
            // chosen both here and in the declaration.
            GLenum target = 0;
            for (NoxShaderUniform &uniform : shader->uniforms)
                if (uniform.type == imageType && uniform.name == image && uniform.image) {
                    target = static_cast<GLenum>(uniform.image->glTextureTarget);
                    uniform.compiledTextureTarget = target;
                    break;
                }
            images.emplace(image, target);

            // The insertion comes before the name is replaced because `end` lies behind
            // `position`: replacing the name first would shift the text and leave `end` at the
            // wrong character.
            text.insert(end, macro.imageArguments
                                 ? ", _" + image + "_imgRect, _" + image + "_imgSize, _" + image + "_flip"
                                 : std::string(", isf_FragNormCoord"));
            const char *replacement = target == GL_TEXTURE_RECTANGLE ? macro.rectangle : macro.flat;
            text.replace(position, nameLength, replacement);
            // Resumes just behind the new name and not behind the whole call, so the same macro
            // nested in the arguments is expanded too.
            position += strlen(replacement);
        }
    }

    // IMG_SIZE(image) and LIST_LENGTH(list), with the parenthesis right after the name.
    static const std::pair<const char *, const char *> sizes[] = {{"IMG_SIZE(", "_imgSize"},
                                                                  {"LIST_LENGTH(", "_length"}};
    // IMG_SIZE(photo) becomes _photo_imgSize and LIST_LENGTH(points) becomes _points_length: the
    // whole call, with both parentheses, is replaced by one name. A call that isn't closed ends
    // the pass for that macro and leaves the rest of the text unchanged.
    for (const auto &[prefix, suffix] : sizes) {
        size_t position = 0;
        while ((position = text.find(prefix, position)) != std::string::npos) {
            const size_t open = position + strlen(prefix);
            const size_t close = text.find(')', open);
            if (close == std::string::npos) break;
            const std::string replacement = "_" + trimmed(text.substr(open, close - open)) + suffix;
            text.replace(position, close + 1 - position, replacement);
            position += replacement.size();
        }
    }

    // The declarations: "//uniform NoxImage name" becomes the sampler for the image's kind of texture.
    for (const auto &[image, target] : images) {
        // The declaration is a GLSL comment until this rewrite, since GLSL has no NoxImage type.
        // For a rectangle texture, "//uniform NoxImage photo" turns into "uniform sampler2DRect
        // photo".
        const std::string declaration = "//uniform NoxImage " + image;
        size_t position = 0;
        for (;;) {
            position = text.find(declaration, position);
            if (position == std::string::npos) break;
            // With the images photo and photo2, the search for photo can hit the declaration of
            // photo2. The character behind the match is then the 2, an identifier character, so
            // the search goes on.
            const size_t after = position + declaration.size();
            if (after >= text.size() || !isIdentifierCharacter(text[after])) break;
            position = after;  // a longer name that begins with this one
        }
        if (position == std::string::npos) {
            if (issues)
                issues->addIssue(stage, NoxShaderIssues::NoLine, "Unknown image \"" + image + "\".");
            else
                NOX_LOG(NoxLogInfo, "Unknown image \"%s\".", image.c_str());
            continue;
        }
        text.replace(position, declaration.size(),
                     std::string("uniform ") +
                         (target == GL_TEXTURE_RECTANGLE ? "sampler2DRect" : "sampler2D") + " " + image);
    }
    return text;
}

void setUniformFloats(NoxShader shader, const char *name, const char *type, const float floats[4]) {
    // Capturing the bare pointer is enough, because the function runs before storeUniform returns.
    // The array has to hold four floats whatever the type.
    storeUniform(shader, name, type, [floats](NoxShaderUniform &uniform) {
        memcpy(uniform.floats, floats, sizeof uniform.floats);
    });
}

// The result isn't handed to NoxRegister; NoxShader_make adds that step. A null name becomes an
// empty one, so later uses of the name need no null check.
NoxShader makeUnregisteredShader(const char *name) {
    NoxShader shader = new _NoxShader;
    shader->name = name ? name : "";
    shader->lock = NoxDispatchSemaphore_create(1);
    return shader;
}

}  // namespace nox

// ---- The module

extern "C" {

// The adjacent literals join into one JSON text, so the space that opens the second piece is what
// separates "lines" from "and".
const char *NoxShader__moduleDetails =
    R"({"title":"Shader","description":"A description of how to color geometry: GLSL sources for points, lines)"
    R"( and triangles, and the values of their uniforms.","keywords":["glsl","opengl","material","surface"],)"
    R"("version":"1.0.0","dependencies":["NoxBoolean","NoxColor","NoxImage","NoxInteger","NoxList_NoxBoolean",)"
    R"("NoxList_NoxColor","NoxList_NoxInteger","NoxList_NoxPoint2d","NoxList_NoxPoint3d","NoxList_NoxPoint4d",)"
    R"("NoxList_NoxReal","NoxPoint2d","NoxPoint3d","NoxPoint4d","NoxReal","NoxText"]})";

NoxShader NoxShader_make(const char *name) {
    NoxShader t = nox::makeUnregisteredShader(name);
    // Registration pairs the shader with NoxShader_free, the same pair NoxShader_makeFromJson asks
    // about when it checks an address.
    NoxRegister(t, NoxShader_free);
    return t;
}

NoxShader NoxShader_makeFromFile(const NoxShaderFile *shaderFile) {
    if (!shaderFile) return nullptr;
    NoxShader shader = NoxShader_make(shaderFile->name().c_str());
    // The file's sources go to the triangle program only. NoxShader_addSource takes an empty
    // source as missing, so a file without a vertex source gets one of the defaults.
    NoxShader_addSource(shader, NoxMesh_IndividualTriangles, shaderFile->expandedVertexSource().c_str(),
                        shaderFile->expandedGeometrySource().c_str(),
                        shaderFile->expandedFragmentSource().c_str());
    return shader;
}

void NoxShader_addSource(NoxShader shader, NoxMesh_ElementAssemblyMethod method, const char *vertexSource,
                         const char *geometrySource, const char *fragmentSource) {
    if (!shader) return;
    nox::ShaderLock lock(shader);
    NoxSubshader &subshader = nox::subshaderFor(shader, method);
    // The fragment source is stored before the vertex source is settled, because the choice of a
    // default searches it. A missing geometry or fragment source leaves an earlier one in place,
    // while a missing vertex source replaces an earlier one with a default.
    if (geometrySource && *geometrySource) subshader.geometrySource = geometrySource;
    if (fragmentSource && *fragmentSource) subshader.fragmentSource = fragmentSource;
    if (vertexSource && *vertexSource)
        subshader.vertexSource = vertexSource;
    else
        subshader.vertexSource = subshader.fragmentSource.find("fragmentVertexColor") != std::string::npos
                                     ? nox::defaultVertexSourceWithVertexColor
                                     : nox::defaultVertexSource;
}

void NoxShader_setExpectedOutputPrimitiveCount(NoxShader shader, NoxMesh_ElementAssemblyMethod method,
                                               unsigned int count) {
    if (!shader) return;
    nox::ShaderLock lock(shader);
    // The count is handed to NoxGlProgram_use when the program is linked, so it has to be set
    // before that to be part of the program.
    nox::subshaderFor(shader, method).expectedOutputPrimitiveCount = count;
}

unsigned int NoxShader_getExpectedOutputPrimitiveCount(NoxShader shader,
                                                       NoxMesh_ElementAssemblyMethod method) {
    if (!shader) return 0;
    nox::ShaderLock lock(shader);
    return nox::subshaderFor(shader, method).expectedOutputPrimitiveCount;
}

void NoxShader_setMayChangeOutputPrimitiveCount(NoxShader shader, NoxMesh_ElementAssemblyMethod method,
                                                bool mayChange) {
    if (!shader) return;
    nox::ShaderLock lock(shader);
    nox::subshaderFor(shader, method).mayChangeOutputPrimitiveCount = mayChange;
}

bool NoxShader_getMayChangeOutputPrimitiveCount(NoxShader shader, NoxMesh_ElementAssemblyMethod method) {
    if (!shader) return false;
    nox::ShaderLock lock(shader);
    return nox::subshaderFor(shader, method).mayChangeOutputPrimitiveCount;
}

void NoxShader_setTransparent(NoxShader shader, bool isTransparent) {
    if (!shader) return;
    nox::ShaderLock lock(shader);
    // True makes NoxShader_isOpaque return false at once; false leaves the decision to the uniform
    // values.
    shader->isTransparent = isTransparent;
}

bool NoxShader_isTransformFeedback(NoxShader shader) {
    if (!shader) return false;
    nox::ShaderLock lock(shader);
    // Looks at compiled shader names and not at sources, so the answer reflects the programs
    // buildSubshader has built so far. One compiled fragment shader among the three programs is
    // enough for false.
    return !shader->pointProgram.fragmentShader && !shader->lineProgram.fragmentShader &&
           !shader->triangleProgram.fragmentShader;
}

// ---- Uniform values

void NoxShader_setUniform_NoxImage(NoxShader shader, const char *name, NoxImage image) {
    storeUniform(shader, name, "NoxImage", [image](NoxShaderUniform &uniform) {
        uniform.image = image;
        // This reference is given up when another value is stored under the name or when the
        // shader is freed.
        NoxImage_retain(image);
    });
}

void NoxShader_setUniform_NoxBoolean(NoxShader shader, const char *name, NoxBoolean value) {
    storeUniform(shader, name, "NoxBoolean",
                 [value](NoxShaderUniform &uniform) { uniform.integer = static_cast<int64_t>(value); });
}

void NoxShader_setUniform_NoxInteger(NoxShader shader, const char *name, NoxInteger value) {
    storeUniform(shader, name, "NoxInteger", [value](NoxShaderUniform &uniform) { uniform.integer = value; });
}

void NoxShader_setUniform_NoxReal(NoxShader shader, const char *name, NoxReal value) {
    storeUniform(shader, name, "NoxReal", [value](NoxShaderUniform &uniform) { uniform.real = value; });
}

void NoxShader_setUniform_NoxPoint2d(NoxShader shader, const char *name, NoxPoint2d value) {
    const float floats[4] = {value.x, value.y, 0, 0};
    nox::setUniformFloats(shader, name, "NoxPoint2d", floats);
}

void NoxShader_setUniform_NoxPoint3d(NoxShader shader, const char *name, NoxPoint3d value) {
    const float floats[4] = {value.x, value.y, value.z, 0};
    nox::setUniformFloats(shader, name, "NoxPoint3d", floats);
}

void NoxShader_setUniform_NoxPoint4d(NoxShader shader, const char *name, NoxPoint4d value) {
    const float floats[4] = {value.x, value.y, value.z, value.w};
    nox::setUniformFloats(shader, name, "NoxPoint4d", floats);
}

void NoxShader_setUniform_NoxColor(NoxShader shader, const char *name, NoxColor value) {
    // The color is stored premultiplied. Its alpha goes to the fourth float, which
    // NoxShader_isOpaque tests.
    const NoxColor premultiplied = NoxColor_premultiply(value);
    const float floats[4] = {premultiplied.r, premultiplied.g, premultiplied.b, premultiplied.a};
    nox::setUniformFloats(shader, name, "NoxColor", floats);
}

void NoxShader_setUniform_NoxList_NoxBoolean(NoxShader shader, const char *name, NoxList_NoxBoolean list) {
    storeList(shader, name, "NoxList_NoxBoolean", list);
}
void NoxShader_setUniform_NoxList_NoxInteger(NoxShader shader, const char *name, NoxList_NoxInteger list) {
    storeList(shader, name, "NoxList_NoxInteger", list);
}
void NoxShader_setUniform_NoxList_NoxReal(NoxShader shader, const char *name, NoxList_NoxReal list) {
    storeList(shader, name, "NoxList_NoxReal", list);
}
void NoxShader_setUniform_NoxList_NoxPoint2d(NoxShader shader, const char *name, NoxList_NoxPoint2d list) {
    storeList(shader, name, "NoxList_NoxPoint2d", list);
}
void NoxShader_setUniform_NoxList_NoxPoint3d(NoxShader shader, const char *name, NoxList_NoxPoint3d list) {
    storeList(shader, name, "NoxList_NoxPoint3d", list);
}
void NoxShader_setUniform_NoxList_NoxPoint4d(NoxShader shader, const char *name, NoxList_NoxPoint4d list) {
    storeList(shader, name, "NoxList_NoxPoint4d", list);
}

void NoxShader_setUniform_NoxList_NoxColor(NoxShader shader, const char *name, NoxList_NoxColor list) {
    if (!shader || !name) return;
    // The colors are changed in a copy, so the caller's list keeps its values.
    NoxList_NoxColor premultiplied = NoxListCopy_NoxColor(list);
    NoxColor *colors = NoxListGetData_NoxColor(premultiplied);
    for (unsigned long i = 0, count = NoxListGetCount_NoxColor(premultiplied); i < count; ++i)
        colors[i] = NoxColor_premultiply(colors[i]);
    // The shader's reference is the copy's only one.
    NoxList_NoxColor_retain(premultiplied);
    // storeList retains the copy a second time; the release below gives up the local reference and
    // leaves the one held by the uniform.
    storeList(shader, name, "NoxList_NoxColor", premultiplied);
    NoxList_NoxColor_release(premultiplied);
}

// Copies 2 by 2 = 4 floats; the mat3 and mat4 versions copy 9 and 16. The caller's array must hold
// at least that many and isn't needed after the call.
void NoxShader_setUniform_mat2(NoxShader shader, const char *name, const float *matrix) {
    storeMatrix(shader, name, "mat2", matrix, 4);
}
void NoxShader_setUniform_mat3(NoxShader shader, const char *name, const float *matrix) {
    storeMatrix(shader, name, "mat3", matrix, 9);
}
void NoxShader_setUniform_mat4(NoxShader shader, const char *name, const float *matrix) {
    storeMatrix(shader, name, "mat4", matrix, 16);
}

NoxImage NoxShader_getUniform_NoxImage(NoxShader shader, const char *name) {
    if (!shader || !name) return nullptr;
    nox::ShaderLock lock(shader);
    // The image is returned without an added reference. A caller that keeps it has to retain it,
    // since storing another value under the name gives up the shader's reference.
    for (const NoxShaderUniform &uniform : shader->uniforms)
        if (uniform.type == imageType && uniform.name == name) return uniform.image;
    return nullptr;
}

NoxImage NoxShader_getFirstImage(NoxShader shader) {
    if (!shader) return nullptr;
    nox::ShaderLock lock(shader);
    // Records keep the order in which their names were first stored, so this is the image under
    // the earliest such name that has one now, not the image set first or last.
    for (const NoxShaderUniform &uniform : shader->uniforms)
        if (uniform.type == imageType && uniform.image) return uniform.image;
    return nullptr;
}

// ---- GL

bool NoxShader_upload(NoxShader shader, NoxMesh_ElementAssemblyMethod method, NoxGlContext context,
                      NoxShaderIssues *issues) {
    if (!shader) return false;
    nox::ShaderLock lock(shader);
    // Also true when the program was built earlier; then nothing is compiled and `issues` gets
    // nothing new.
    return buildSubshader(shader, nox::subshaderFor(shader, method), method, context, issues);
}

bool NoxShader_getAttributeLocations(NoxShader shader, NoxMesh_ElementAssemblyMethod method,
                                     NoxGlContext context, GLint *positionAttribute, GLint *normalAttribute,
                                     GLint *textureCoordinateAttribute, GLint *colorAttribute) {
    if (!shader) return false;
    nox::ShaderLock lock(shader);
    NoxSubshader &subshader = nox::subshaderFor(shader, method);
    // This may compile and link, so the GL context has to be current. On failure the outputs are
    // left untouched.
    if (!buildSubshader(shader, subshader, method, context, nullptr)) return false;
    const GLuint program = subshader.program.programName;
    // glGetAttribLocation gives -1 for a name that isn't an active attribute of the program, so
    // callers have to expect -1 for attributes the shader doesn't use.
    if (positionAttribute) *positionAttribute = glGetAttribLocation(program, "position");
    if (normalAttribute) *normalAttribute = glGetAttribLocation(program, "normal");
    if (textureCoordinateAttribute)
        *textureCoordinateAttribute = glGetAttribLocation(program, "textureCoordinate");
    if (colorAttribute) *colorAttribute = glGetAttribLocation(program, "vertexColor");
    return true;
}

bool NoxShader_activate(NoxShader shader, NoxMesh_ElementAssemblyMethod method, NoxGlContext context,
                        NoxGlProgram *outputProgram) {
    if (!shader) return false;
    // The wait is written out because the lock has to outlive this function: the uniforms must
    // stay as they were uploaded while drawing goes on. A setter called before the deactivation
    // waits for it, so calling one on the drawing thread in between would block for good.
    NoxDispatchSemaphore_wait(shader->lock, NOX_DISPATCH_TIME_FOREVER);
    NoxSubshader &subshader = nox::subshaderFor(shader, method);
    if (!buildSubshader(shader, subshader, method, context, nullptr)) {
        const char *methodText = NoxMesh_cStringForElementAssemblyMethod(method);
        NOX_LOG(NoxLogError, "'%s' doesn't have a program for inputPrimitiveMode '%s'.", shader->name.c_str(),
                methodText ? methodText : "(unknown)");
        // isActive stays false on this path, so a NoxShader_deactivate call that follows finds
        // nothing to undo and leaves the lock alone.
        NoxDispatchSemaphore_signal(shader->lock);
        return false;
    }
    // The program is made current before the upload because glUniform calls write to the current
    // program.
    useProgram(context, subshader.program.programName);
    nox::shader::uploadUniforms(shader, context, subshader.program);
    shader->isActive.store(true, std::memory_order_relaxed);
    if (outputProgram) *outputProgram = subshader.program;
    return true;  // the lock stays held until NoxShader_deactivate
}

void NoxShader_deactivate(NoxShader shader, NoxMesh_ElementAssemblyMethod method, NoxGlContext) {
    if (!shader) return;
    // Only a successful activation leaves the lock held; giving it up otherwise would hand out a second
    // permit.
    if (!shader->isActive.exchange(false, std::memory_order_relaxed)) return;
    // `method` has to select the same program as at activation, since the uniforms found in that
    // program decide which texture units are cleared.
    const NoxSubshader &subshader = nox::subshaderFor(shader, method);
    const auto has = [&](const std::string &name) {
        return NoxGlProgram_getUniformLocation(subshader.program, name.c_str()) != -1;
    };
    // Units are counted through the image uniforms the program uses, then the noise textures, then
    // the snapshots, and the count has to run as it did at activation. An image uniform without an
    // image still takes a unit. Example: of two used image uniforms the first is empty, so unit 0
    // is passed over, the second image is unbound at unit 1, and perlinTexture, if used, at unit
    // 2.
    GLenum unit = 0;
    for (const NoxShaderUniform &uniform : shader->uniforms) {
        if (uniform.type != imageType || !has(uniform.name)) continue;
        if (uniform.image) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(static_cast<GLenum>(uniform.image->glTextureTarget), 0);
        }
        ++unit;
    }
    for (const char *noise : {"perlinTexture", "gradTexture"}) {
        if (!has(noise)) continue;
        glActiveTexture(GL_TEXTURE0 + unit++);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The snapshots are copied to locals because the fields are cleared under the lock, while the
    // images are released after it is given up, for the reason given at Released.
    NoxImage snapshots[2] = {shader->colorBuffer, shader->depthBuffer};
    for (NoxImage snapshot : snapshots) {
        if (!snapshot) continue;
        glActiveTexture(GL_TEXTURE0 + unit++);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The loops above leave some later unit active; going back to unit 0 makes texture calls that
    // don't choose a unit act on the first one.
    glActiveTexture(GL_TEXTURE0);
    shader->colorBuffer = shader->depthBuffer = nullptr;
    NoxDispatchSemaphore_signal(shader->lock);
    for (NoxImage snapshot : snapshots) NoxImage_release(snapshot);
}

void NoxShader_resetContext(NoxGlContext context) {
    NoxDispatchSemaphore_wait(contextMapLock(), NOX_DISPATCH_TIME_FOREVER);
    const auto entry = NoxShaderContextMap.find(context);
    if (entry != NoxShaderContextMap.end()) {
        // With 0 recorded, the next useProgram call for this context sees a different program and
        // calls glUseProgram without asking GL. A context without an entry is treated as changed
        // there anyway, so it is left alone.
        entry->second = 0;
        glUseProgram(0);
    }
    NoxDispatchSemaphore_signal(contextMapLock());
}

bool NoxShader_isOpaque(NoxShader shader) {
    if (!shader) return true;
    nox::ShaderLock lock(shader);
    if (shader->isTransparent) return false;
    for (const NoxShaderUniform &uniform : shader->uniforms) {
        // Written as a negated comparison so that a NaN alpha counts as not opaque.
        if (uniform.type == "NoxColor" && !(uniform.floats[3] >= 1)) return false;
        if (uniform.type == "NoxList_NoxColor" &&
            !NoxColor_areAllOpaque(static_cast<NoxList_NoxColor>(uniform.list)))
            return false;
        // Only a real uniform named exactly "alpha" is taken as an opacity; others of this type
        // don't affect the result.
        if (uniform.type == "NoxReal" && uniform.name == "alpha" && uniform.real < 1) return false;
        // The texture format decides, not the pixels: an image with an alpha channel makes the
        // shader count as not opaque even if its pixels are solid.
        if (uniform.type == imageType && uniform.image &&
            NoxGlTexture_formatHasAlphaChannel(uniform.image->glInternalFormat))
            return false;
    }
    return true;
}

// ---- Coordinates

NoxPoint2d NoxShader_samplerCoordinatesFromNoxCoordinates(NoxPoint2d point, NoxImage image) {
    // An image without a size is taken as square.
    const double aspect =
        image && image->pixelsWide && image->pixelsHigh
            ? static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide)
            : 1.;
    // Maps x from -1..1 to 0..1, and y likewise after scaling by the aspect. Example: for an image
    // 200 wide and 100 high the aspect is 0.5, so the point (1, 0.5) gives x = 0.5 + 0.5 = 1 and y
    // = 0.25 / 0.5 + 0.5 = 1, a corner of the image.
    return NoxPoint2d{static_cast<float>(point.x / 2. + .5), static_cast<float>(point.y / 2. / aspect + .5)};
}

NoxReal NoxShader_samplerSizeFromNoxSize(NoxReal size) {
    // The image is 2 wide in Nox coordinates, from -1 to 1, and 1 wide for the sampler, hence the
    // half. Sizes need no offset, unlike points.
    return size / 2;
}

NoxPoint2d NoxShader_samplerRectCoordinatesFromNormalizedCoordinates(NoxPoint2d point,
                                                                     unsigned long pixelsWide,
                                                                     unsigned long pixelsHigh) {
    // Rectangle textures are addressed in pixels: (0.5, 0.25) in a 640 by 480 image gives (320,
    // 120).
    return NoxPoint2d{static_cast<float>(point.x * static_cast<double>(pixelsWide)),
                      static_cast<float>(point.y * static_cast<double>(pixelsHigh))};
}

bool NoxShader_isPopulated(NoxShader shader) {
    // Compares addresses, so it relies on NoxShader_makeDefaultShader returning the same object at
    // each call.
    return shader && shader != NoxShader_makeDefaultShader();
}

// ---- Type module

NoxShader NoxShader_makeFromJson(json_object *json) {
    if (!json) return nullptr;
    json_object *pointer = nullptr;
    // JSON without a "pointer" member, or of a type other than object, gives the default shader,
    // while a null JSON or a zero address gives null.
    if (json_object_is_type(json, json_type_object) && json_object_object_get_ex(json, "pointer", &pointer)) {
        auto *shader = reinterpret_cast<NoxShader>(static_cast<uintptr_t>(json_object_get_int64(pointer)));
        if (!shader) return nullptr;
        // Only an address that is a live shader of this process is used; anything else reads as null.
        if (NoxHeap_isLive(shader, NoxShader_free) || shader == NoxShader_makeDefaultShader()) return shader;
        return nullptr;
    }
    return NoxShader_makeDefaultShader();
}

json_object *NoxShader_getJson(NoxShader shader) {
    if (!shader) return nullptr;
    json_object *json = json_object_new_object();
    // The address goes through uintptr_t to a signed 64-bit number, and NoxShader_makeFromJson
    // reverses the casts. No reference is added, so the JSON doesn't keep the shader alive.
    json_object_object_add(json, "pointer",
                           json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(shader))));
    return json;
}

json_object *NoxShader_getInterprocessJson(NoxShader shader) {
    return NoxShader_getJson(shader);
}

char *NoxShader_getSummary(NoxShader shader) {
    // A copy is returned for null too, so the caller can free the result in either case.
    if (!shader) return strdup("No shader");
    nox::ShaderLock lock(shader);
    return strdup(shader->name.c_str());
}

NoxShader NoxShader_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxShader_makeFromJson);
}
char *NoxShader_getString(NoxShader shader) {
    return nox::printJson(NoxShader_getJson(shader));
}
char *NoxShader_getInterprocessString(NoxShader shader) {
    return nox::printJson(NoxShader_getInterprocessJson(shader));
}
void NoxShader_retain(NoxShader shader) {
    NoxRetain(shader);
}
void NoxShader_release(NoxShader shader) {
    NoxRelease(shader);
}

void NoxShader_free(void *value) {
    auto *shader = static_cast<NoxShader>(value);
    if (!shader) return;
    for (NoxShaderUniform &uniform : shader->uniforms) {
        Released released;
        // clearValue hands over the reference the record holds. It can be released right away
        // because this function doesn't hold the shader's lock.
        clearValue(uniform, released);
        released.release();
    }
    NoxImage_release(shader->colorBuffer);
    NoxImage_release(shader->depthBuffer);
    // The semaphore pointer is a member of the shader, so it has to be released before the delete.
    NoxDispatchSemaphore_release(shader->lock);
    delete shader;
}

}  // extern "C"
