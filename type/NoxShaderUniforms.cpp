// Uploading a shader's uniforms when it is activated: the values stored in it, and the system's own
// (the noise lookup textures, snapshots of the framebuffer being drawn into, time, date, frame index).

#include "type/NoxShaderUniforms.hh"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "platform/noise/NoxGradientNoiseTable.hh"
#include "type/NoxShaderPrivate.hh"

using nox::shader::imageType;
using nox::shader::isListType;

// Lines are logged under the shader module's name, "type/NoxShader", like the rest of the module.

namespace {

// ---- The system's uniforms

/// The elapsed-time clock: monotonic seconds since the module loaded.
double elapsedTime() {
    // The first call fixes the origin and itself returns a value close to zero. steady_clock
    // ignores changes to the system's time, so later readings never run backwards.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
// Calling the clock during static initialisation starts it at load. Without this, the origin would
// be the first shader activation.
[[maybe_unused]] const double startElapsedClock = elapsedTime();

// The gradient directions of three-dimensional noise (the twelve cube edges, four repeated).
const signed char perlinGradients[16][3] = {
    {0, 1, 1}, {0, 1, -1}, {0, -1, 1}, {0, -1, -1}, {1, 0, 1},  {1, 0, -1},  {-1, 0, 1}, {-1, 0, -1},
    {1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1}};

/// The 32 four-dimensional gradients: one zero component (first, second, third, fourth) and ±1 in the
/// other three, the signs running + + +, + + −, … − − − within each group.
void gradient4(unsigned index, int g[4]) {
    // The index must stay below 32; beyond that no component is zero and the shift count for the
    // fourth one wraps. For index 13, zero is 1 and signs is 5 (binary 101), so components 0, 2
    // and 3 take −, + and −, giving {-1, 0, 1, -1}.
    const unsigned zero = index / 8, signs = index % 8;
    int other = 0;
    for (unsigned c = 0; c < 4; ++c) {
        if (c == zero) {
            g[c] = 0;
            continue;
        }
        const unsigned bit = 2 - other++;  // the first non-zero component takes the slowest-changing sign
        g[c] = (signs >> bit) & 1 ? -1 : 1;
    }
}

/// A 256 × 256 noise lookup texture, BGRA bytes per texel; see NoxShader.h.
GLuint makeNoiseTexture(NoxGlContext context, bool gradients) {
    std::vector<unsigned char> texels(256 * 256 * 4);
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned j = 0; j < 256; ++j) {
            const auto &permutation = NoxGradientNoiseTable::permutation;
            // The row is hashed first, then the column is added and hashed again. The modulo keeps
            // the sum within the table's period: with permutation[i] at 200 and j at 100, the
            // outer lookup uses entry 300 % 256 = 44.
            const unsigned k = permutation[(permutation[i] + j) % 256];
            unsigned char *bgra = &texels[(i * 256 + j) * 4];
            if (gradients) {
                int g[4];
                gradient4(k % 32, g);
                // The mapping 64 * g + 64 turns −1, 0 and 1 into 0, 64 and 128, which fit an
                // unsigned byte; dividing the byte by 64 and subtracting 1 gives the direction
                // back. Bytes are stored blue first, so g[0] goes to index 2 and reaches a shader
                // as red.
                bgra[0] = static_cast<unsigned char>(64 * g[2] + 64);
                bgra[1] = static_cast<unsigned char>(64 * g[1] + 64);
                bgra[2] = static_cast<unsigned char>(64 * g[0] + 64);
                bgra[3] = static_cast<unsigned char>(64 * g[3] + 64);
            } else {
                const signed char *g = perlinGradients[k % 16];
                bgra[0] = static_cast<unsigned char>(64 * g[2] + 64);
                bgra[1] = static_cast<unsigned char>(64 * g[1] + 64);
                bgra[2] = static_cast<unsigned char>(64 * g[0] + 64);
                // A three-component gradient leaves alpha free, so it carries the hash value k
                // unscaled. One texture lookup then yields both the gradient and a value to hash
                // further with.
                bgra[3] = static_cast<unsigned char>(k);
            }
        }
    const GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_NoAllocation, GL_TEXTURE_2D,
                                                GL_RGBA, 256, 256, GL_BGRA, nullptr);
    if (!texture) return 0;
    NoxGlTexture_retain(texture, nullptr, nullptr);  // kept for the life of the process
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL copies the texels before this returns, so the local vector may go out of scope. The REV
    // type reads each texel as a 32-bit word with blue in its lowest byte, which on a
    // little-endian machine is the byte order written above.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
    // Repeating makes lattice coordinates past 256 wrap around, in step with the modulo used when
    // the table was filled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Neighbouring texels are unrelated hash results, so blending them would give directions that
    // are not in the table. GL's default minifying filter also expects mipmaps, and only level 0
    // exists here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Each kind of texture is built at most once, on its first request, and the stored name is
// returned from then on. A later call may pass another context, so the contexts need to share
// textures for that name to mean the same thing in them.
GLuint noiseTexture(NoxGlContext context, bool gradients) {
    static NoxDispatchOnce perlinOnce, gradOnce;
    static GLuint perlin = 0, grad = 0;
    NoxDispatch_once(gradients ? &gradOnce : &perlinOnce,
                     [&] { (gradients ? grad : perlin) = makeNoiseTexture(context, gradients); });
    return gradients ? grad : perlin;
}

// ---- Stored values

void warnMissingUniform(NoxShader shader, const std::string &name) {
    // GL also reports no location for a uniform that is declared but has no effect on the shader's
    // output, so this warning can appear for a name that is present in the source.
    if (NoxIsDebugEnabled())
        NOX_LOG_AS("type/NoxShader", NoxLogWarning,
                   "Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
                   shader->name.c_str(), name.c_str());
}

/// Uploads a list uniform to the array at `location`; answers the element count, or -1 for a list type
/// that has no GL form.
long uploadList(const NoxShaderUniform &uniform, GLint location) {
    // The type string alone decides how the untyped list pointer is cast, so it must match the
    // list that was stored.
    const std::string &type = uniform.type;
    if (type == "NoxList_NoxBoolean" || type == "NoxList_NoxInteger") {
        // glUniform1iv reads an array of GLint, so the elements are converted one at a time
        // instead of passing the list's own memory.
        std::vector<GLint> values;
        if (type == "NoxList_NoxBoolean") {
            auto list = static_cast<NoxList_NoxBoolean>(uniform.list);
            const NoxBoolean *data = NoxListGetData_NoxBoolean(list);
            for (unsigned long i = 0, n = NoxListGetCount_NoxBoolean(list); i < n; ++i)
                values.push_back(static_cast<GLint>(data[i]));
        } else {
            auto list = static_cast<NoxList_NoxInteger>(uniform.list);
            const NoxInteger *data = NoxListGetData_NoxInteger(list);
            for (unsigned long i = 0, n = NoxListGetCount_NoxInteger(list); i < n; ++i)
                values.push_back(static_cast<GLint>(data[i]));
        }
        // An empty list uploads nothing and the program's array keeps its earlier contents. The
        // returned 0 lets the caller tell the shader that no element is valid.
        if (!values.empty()) glUniform1iv(location, static_cast<GLsizei>(values.size()), values.data());
        return static_cast<long>(values.size());
    }

    // The remaining types are flattened into consecutive floats, with components recording how
    // many belong to one element.
    std::vector<GLfloat> values;
    unsigned components = 1;
    if (type == "NoxList_NoxReal") {
        auto list = static_cast<NoxList_NoxReal>(uniform.list);
        const NoxReal *data = NoxListGetData_NoxReal(list);
        for (unsigned long i = 0, n = NoxListGetCount_NoxReal(list); i < n; ++i)
            values.push_back(static_cast<GLfloat>(data[i]));
    } else if (type == "NoxList_NoxPoint2d") {
        components = 2;
        auto list = static_cast<NoxList_NoxPoint2d>(uniform.list);
        const NoxPoint2d *data = NoxListGetData_NoxPoint2d(list);
        for (unsigned long i = 0, n = NoxListGetCount_NoxPoint2d(list); i < n; ++i)
            values.insert(values.end(), {data[i].x, data[i].y});
    } else if (type == "NoxList_NoxPoint3d") {
        components = 3;
        auto list = static_cast<NoxList_NoxPoint3d>(uniform.list);
        const NoxPoint3d *data = NoxListGetData_NoxPoint3d(list);
        for (unsigned long i = 0, n = NoxListGetCount_NoxPoint3d(list); i < n; ++i)
            values.insert(values.end(), {data[i].x, data[i].y, data[i].z});
    } else if (type == "NoxList_NoxPoint4d") {
        components = 4;
        auto list = static_cast<NoxList_NoxPoint4d>(uniform.list);
        const NoxPoint4d *data = NoxListGetData_NoxPoint4d(list);
        for (unsigned long i = 0, n = NoxListGetCount_NoxPoint4d(list); i < n; ++i)
            values.insert(values.end(), {data[i].x, data[i].y, data[i].z, data[i].w});
    } else if (type == "NoxList_NoxColor") {
        components = 4;
        auto list = static_cast<NoxList_NoxColor>(uniform.list);
        const NoxColor *data = NoxListGetData_NoxColor(list);  // premultiplied when stored
        for (unsigned long i = 0, n = NoxListGetCount_NoxColor(list); i < n; ++i)
            values.insert(values.end(), {data[i].r, data[i].g, data[i].b, data[i].a});
    } else {
        // A negative answer keeps an unsupported type distinct from an empty list, which answers
        // 0.
        return -1;
    }
    // GL wants the number of elements, not floats: three 3D points make 9 floats, and 9 / 3 gives
    // a count of 3.
    const auto count = static_cast<GLsizei>(values.size() / components);
    if (count > 0) {
        switch (components) {
            case 1:
                glUniform1fv(location, count, values.data());
                break;
            case 2:
                glUniform2fv(location, count, values.data());
                break;
            case 3:
                glUniform3fv(location, count, values.data());
                break;
            default:
                glUniform4fv(location, count, values.data());
                break;
        }
    }
    return count;
}

/// A snapshot of the framebuffer being drawn into (colour or depth) in a pool texture bound on the active
/// unit; null when no texture could be had.
NoxImage snapshotFramebuffer(NoxGlContext context, bool depth, GLsizei width, GLsizei height) {
    const GLenum internalFormat = depth ? GL_DEPTH_COMPONENT16 : GL_RGBA;
    const GLuint texture = NoxGlTexturePool_use(
        context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, static_cast<unsigned long>(width),
        static_cast<unsigned long>(height), depth ? GL_DEPTH_COMPONENT : GL_BGRA, nullptr);
    if (!texture) return nullptr;
    glBindTexture(GL_TEXTURE_2D, texture);

    GLint readFramebuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    if (depth) {
        // Copying depth from a framebuffer that has none is an error that would linger in GL; the
        // snapshot then keeps the texture's contents.
        GLint hasDepth = 0;
        // A framebuffer object is asked whether anything is attached for depth. Framebuffer 0 has
        // no such attachment point, so its number of depth bits is used instead, any non-zero
        // number meaning yes.
        if (readFramebuffer) {
            GLint objectType = GL_NONE;
            glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &objectType);
            hasDepth = objectType != GL_NONE;
        } else {
            glGetIntegerv(GL_DEPTH_BITS, &hasDepth);
        }
        if (hasDepth) glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 0, 0, width, height, 0);
        return NoxImage_make(texture, GL_DEPTH_COMPONENT16, static_cast<unsigned long>(width),
                             static_cast<unsigned long>(height));
    }

    GLint sampleBuffers = 0, drawFramebuffer = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    // GL refuses the plain copy only for multisampled framebuffer objects, so framebuffer 0 takes
    // the other branch even when it is multisampled.
    if (sampleBuffers && drawFramebuffer) {
        // A multisampled framebuffer can't be copied from; resolve it into the texture instead.
        GLuint resolve = 0;
        glGenFramebuffers(1, &resolve);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        // The framebuffer being drawn into becomes the source while the temporary one is the
        // destination. glReadBuffer and glDrawBuffer below act on those two bindings, so they must
        // come after both binds.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        // A multisample resolve needs source and destination rectangles of the same size, so no
        // scaling can be done in this step.
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        // The original draw target has to be bound again before the temporary framebuffer is
        // deleted: deleting a bound framebuffer makes GL fall back to framebuffer 0, and the
        // caller's drawing would go there.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glDeleteFramebuffers(1, &resolve);
    } else {
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0);
    }
    return NoxImage_make(texture, GL_RGBA, static_cast<unsigned long>(width),
                         static_cast<unsigned long>(height));
}

}  // namespace

namespace nox::shader {

/// Uploads the stored uniforms and the system's uniforms; the caller holds the lock, the program is current.
void uploadUniforms(NoxShader shader, NoxGlContext context, const NoxGlProgram &program) {
    const auto location = [&](const std::string &name) {
        return NoxGlProgram_getUniformLocation(program, name.c_str());
    };
    // The next free texture unit, shared by image uniforms, noise textures and snapshots, and
    // advanced only when the program has the sampler. With two images and perlinTexture in use,
    // they take units 0, 1 and 2, and a colour snapshot takes 3.
    GLenum unit = 0;
    // Records that a stored image already feeds the sampler named colorBuffer, so that the
    // snapshot further down does not replace it.
    bool colorBufferSupplied = false;

    for (const NoxShaderUniform &uniform : shader->uniforms) {
        if (isListType(uniform.type)) {
            // The location of element 0 is the start of the array; the glUniform…v calls fill the
            // elements after it from there.
            const GLint arrayLocation = location(uniform.name + "[0]");
            if (arrayLocation == -1) {
                warnMissingUniform(shader, uniform.name);
                continue;
            }
            const long count = uploadList(uniform, arrayLocation);
            if (count < 0) {
                if (NoxIsDebugEnabled())
                    NOX_LOG_AS("type/NoxShader", NoxLogWarning,
                               "Shader '%s' has unknown type '%s' for uniform '%s'.", shader->name.c_str(),
                               uniform.type.c_str(), uniform.name.c_str());
                continue;
            }
            // The length is a separate, optional uniform: a list called weights reports its
            // element count through _weights_length. It is set for empty lists too, which is how a
            // shader learns to ignore old array contents.
            const GLint lengthLocation = location("_" + uniform.name + "_length");
            if (lengthLocation != -1) glUniform1i(lengthLocation, static_cast<GLint>(count));
            continue;
        }

        // These companion uniforms are set before the sampler itself is looked up, so they are
        // filled in even if the program turns out not to use the sampler. With no image they keep
        // their previous values.
        if (uniform.type == imageType && uniform.image) {
            const NoxImage image = uniform.image;
            const auto width = static_cast<GLfloat>(image->pixelsWide);
            const auto height = static_cast<GLfloat>(image->pixelsHigh);
            const GLint rect = location("_" + uniform.name + "_imgRect");
            if (rect != -1) {
                // 2D textures are sampled with coordinates from 0 to 1, while the other case uses
                // pixels: a 640 × 480 image gets the rectangle (0, 0, 640, 480).
                if (image->glTextureTarget == GL_TEXTURE_2D)
                    glUniform4f(rect, 0, 0, 1, 1);
                else
                    glUniform4f(rect, 0, 0, width, height);
            }
            const GLint size = location("_" + uniform.name + "_imgSize");
            if (size != -1) glUniform2f(size, width, height);
            const GLint flip = location("_" + uniform.name + "_flip");
            if (flip != -1) glUniform1i(flip, 0);
        }

        const GLint at = location(uniform.name);
        if (at == -1) {
            warnMissingUniform(shader, uniform.name);
            continue;
        }
        const std::string &type = uniform.type;
        if (type == imageType) {
            glActiveTexture(GL_TEXTURE0 + unit);
            if (uniform.image) {
                // A memory image makes its texture here, at its first draw.
                glBindTexture(static_cast<GLenum>(uniform.image->glTextureTarget),
                              NoxImage_getGlTextureName(uniform.image));
            } else {
                // With no image there is no target to go by, so both are cleared. Otherwise the
                // sampler could read a texture left on this unit by earlier drawing.
                glBindTexture(GL_TEXTURE_2D, 0);
                glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            }
            // A sampler uniform takes the plain unit number, not the GL_TEXTURE0-based constant
            // given to glActiveTexture.
            glUniform1i(at, static_cast<GLint>(unit));
            if (uniform.name == "colorBuffer") colorBufferSupplied = true;
            ++unit;
        } else if (type == "NoxBoolean" || type == "NoxInteger") {
            glUniform1i(at, static_cast<GLint>(uniform.integer));
        } else if (type == "NoxReal") {
            glUniform1f(at, static_cast<GLfloat>(uniform.real));
        } else if (type == "NoxPoint2d") {
            glUniform2fv(at, 1, uniform.floats);
        } else if (type == "NoxPoint3d") {
            glUniform3fv(at, 1, uniform.floats);
        } else if (type == "NoxPoint4d" || type == "NoxColor") {
            glUniform4fv(at, 1, uniform.floats);
        } else if (type == "mat2" && uniform.matrix.size() == 4) {
            glUniformMatrix2fv(at, 1, GL_FALSE, uniform.matrix.data());
        } else if (type == "mat3" && uniform.matrix.size() == 9) {
            glUniformMatrix3fv(at, 1, GL_FALSE, uniform.matrix.data());
        } else if (type == "mat4" && uniform.matrix.size() == 16) {
            glUniformMatrix4fv(at, 1, GL_FALSE, uniform.matrix.data());
        } else {
            // This is logged whether or not debugging is enabled, and the loop goes on to the next
            // uniform, leaving this one at its earlier value.
            NOX_LOG_AS("type/NoxShader", NoxLogError, "Unknown type %s for '%s'", type.c_str(),
                       uniform.name.c_str());
        }
    }

    // The pass with false handles perlinTexture and the one with true handles gradTexture. A
    // texture is built only when a program actually has the matching sampler.
    for (const bool gradients : {false, true}) {
        const GLint at = location(gradients ? "gradTexture" : "perlinTexture");
        if (at == -1) continue;
        // The unit must be selected before noiseTexture is called: building a texture binds and
        // then unbinds it on the active unit, which would otherwise clear an image bound above.
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, noiseTexture(context, gradients));
        glUniform1i(at, static_cast<GLint>(unit));
        ++unit;
    }

    // A supplied colorBuffer is treated as having no location, which skips the cost of copying the
    // framebuffer.
    const GLint colorBufferLocation = colorBufferSupplied ? -1 : location("colorBuffer");
    const GLint depthBufferLocation = location("depthBuffer");
    if (colorBufferLocation != -1 || depthBufferLocation != -1) {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (colorBufferLocation != -1) {
            glActiveTexture(GL_TEXTURE0 + unit);
            // The snapshot is left bound on the active unit, so the unit is selected first and
            // nothing may rebind it before the draw.
            shader->colorBuffer = snapshotFramebuffer(context, false, viewport[2], viewport[3]);
            // The shader takes its own reference, so the image outlasts this function and is still
            // there for the draw that follows.
            NoxImage_retain(shader->colorBuffer);
            glUniform1i(colorBufferLocation, static_cast<GLint>(unit));
            ++unit;
        }
        if (depthBufferLocation != -1) {
            glActiveTexture(GL_TEXTURE0 + unit);
            shader->depthBuffer = snapshotFramebuffer(context, true, viewport[2], viewport[3]);
            NoxImage_retain(shader->depthBuffer);
            glUniform1i(depthBufferLocation, static_cast<GLint>(unit));
            ++unit;
        }
    }
    // Code that binds a texture without choosing a unit expects unit 0, and would otherwise
    // disturb the last sampler set up here.
    glActiveTexture(GL_TEXTURE0);

    const double now = elapsedTime();
    const GLint timeDelta = location("TIMEDELTA");
    // The difference is taken in double precision before narrowing, which keeps short intervals
    // exact enough after a long run. Activations at 12.50 and 12.75 seconds give 0.25.
    if (timeDelta != -1) glUniform1f(timeDelta, static_cast<GLfloat>(now - shader->lastActivationTime));
    // Stored even when the program has no TIMEDELTA, so the field always holds the latest upload's
    // time.
    shader->lastActivationTime = now;

    const GLint date = location("DATE");
    if (date != -1) {
        const double wallClock = NoxLogGetTime();
        const auto seconds = static_cast<time_t>(std::floor(wallClock));
        struct tm local;
        // tm_year counts from 1900 and tm_mon from 0, hence the offsets. The fourth component is
        // the seconds since local midnight with the fraction added back: 14:30:05.25 gives
        // 52205.25. If the conversion fails, the uniform keeps its earlier value.
        if (localtime_r(&seconds, &local))
            glUniform4f(date, static_cast<GLfloat>(local.tm_year + 1900),
                        static_cast<GLfloat>(local.tm_mon + 1), static_cast<GLfloat>(local.tm_mday),
                        static_cast<GLfloat>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec +
                                             (wallClock - std::floor(wallClock))));
    }

    const GLint frameIndex = location("FRAMEINDEX");
    // The count is uploaded before it is advanced, so the shader sees the number of uploads that
    // came before this one, added to the counter's starting value. It advances even when the
    // program has no FRAMEINDEX.
    if (frameIndex != -1) glUniform1i(frameIndex, static_cast<GLint>(shader->activationCount));
    ++shader->activationCount;
}

}  // namespace nox::shader
