// The image operations that draw (libNoxImageTransfer): copies into new pool textures, solid-colour
// images, the interprocess form (the image rendered into a shared surface that another process of the user
// reads by its id) and the receiving side of that form for other processes. They are declared with the
// image type in type/NoxImage.h; they draw through the built-in shaders and the image renderer, which sit
// above the value types, so they live here and hand the type module the two operations its JSON forms need
// when this library loads.

#include <json-c/json.h>

#include <cstdlib>
#include <mutex>

#include "gpu/NoxGlsl.hh"
#include "library/NoxImageRenderer.h"
#include "platform/dispatch/NoxDispatch.h"
#include "platform/heap/NoxHeap.h"
#include "platform/surface/NoxSurface.h"
#include "type/NoxImage.h"
#include "type/NoxImageInternal.hh"
#include "type/NoxShader.h"
#include "type/NoxTypeConvention.hh"

// These operations belong to the image type; their messages name its module.

namespace {

/// Holds a shader (retained) while it draws.
class HeldShader {
public:
    // Every caller in this file wraps a freshly made shader in this holder, so an early return or
    // the end of a scope gives the reference up without further cleanup.
    explicit HeldShader(NoxShader shader) : shader_(shader) { NoxShader_retain(shader_); }
    ~HeldShader() { NoxShader_release(shader_); }
    // A copy would release the shader a second time without a retain of its own, so copying is
    // ruled out.
    HeldShader(const HeldShader &) = delete;
    HeldShader &operator=(const HeldShader &) = delete;
    NoxShader get() const { return shader_; }

private:
    NoxShader shader_;
};

/// The alpha-passthrough shader for the image's target; null (logged) for any other target.
NoxShader alphaPassthroughShaderFor(NoxImage image, bool flip) {
    switch (image->glTextureTarget) {
        case GL_TEXTURE_2D:
            return NoxShader_makeUnlitAlphaPassthruImageShader(image, flip);
        case GL_TEXTURE_RECTANGLE:
            return NoxShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
        default: {
            // The name comes back as heap memory that this branch owns, so it is freed once the
            // message is written.
            char *name = NoxGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
            NOX_LOG_AS("type/NoxImage", NoxLogError, "Unknown glTextureTarget %s", name);
            free(name);
            return nullptr;
        }
    }
}

/// An integer member of the JSON object; 0 when it is missing.
uint64_t integerMember(json_object *json, const char *key) {
    // json-c leaves the member null for a JSON null, and reading that as an integer gives 0, the
    // same answer as for a missing key.
    json_object *member = nullptr;
    if (!json_object_object_get_ex(json, key, &member)) return 0;
    const int64_t value = json_object_get_int64(member);
    // Negative values become 0 too, so the callers' single test for zero rejects missing, zero and
    // negative members alike: -5 reads as 0, 640 as 640.
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

/// Looks the surface of an interprocess form up; null (logged) when it is gone.
NoxIoSurface lookUpSurface(uint32_t id) {
    // A surface found here comes with a reference that the caller has to give up with
    // NoxSurface_release or pass on to its own caller.
    NoxIoSurface surface = NoxSurface_lookup(id);
    if (!surface)
        NOX_LOG_AS("type/NoxImage", NoxLogError, "IOSurfaceLookup(%d) failed.", static_cast<int>(id));
    return surface;
}

// ---- Reading the drawn JSON forms

/// The shared-surface form: the surface's pixels uploaded into a rectangle texture, wrapped as a
/// client-owned image and copied into a 2D image of the requested size.
NoxImage makeFromSurface(uint32_t id, unsigned long width, unsigned long height, float scaleFactor) {
    // These are filled in by the block below and read after it, which relies on the block having
    // finished when NoxGlContext_perform returns.
    NoxIoSurface surface = nullptr;
    GLuint texture = 0;
    unsigned long surfaceWidth = 0, surfaceHeight = 0;
    NoxGlContext_perform([&](NoxGlContext context) {
        surface = lookUpSurface(id);
        if (!surface) return;
        // The texture takes the surface's own size, whatever the JSON says.
        surfaceWidth = NoxSurface_getWidth(surface);
        surfaceHeight = NoxSurface_getHeight(surface);
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE,
                                       GL_RGBA, surfaceWidth, surfaceHeight, GL_BGRA, surface);
        // Submits the upload, so that the texture's contents can be used from another context that
        // shares it.
        glFlush();
    });
    if (!surface) return nullptr;

    NoxImage copy = nullptr;
    if (texture) {
        // The wrapper records the same format and size that the pool was asked for above.
        // NoxImage_IOSurfaceTextureFree passes them back to the pool, so the two calls have to
        // stay in step.
        NoxImage wrapper = NoxImage_makeClientOwnedGlTextureRectangle(
            texture, GL_RGBA, surfaceWidth, surfaceHeight, NoxImage_IOSurfaceTextureFree, nullptr);
        NoxImage_retain(wrapper);
        {
            // The inner scope ends the hold on the shader before the wrapper it reads from is
            // released.
            HeldShader shader(NoxShader_makeGlTextureRectangleShader(wrapper, 1));
            copy = NoxImageRenderer_render(shader.get(), static_cast<uint32_t>(width),
                                           static_cast<uint32_t>(height), NoxImage_getColorDepth(wrapper));
        }
        NoxImage_release(wrapper);
    }
    // Signalling tells the surface's pool that this reader is done, so it has to follow the copy.
    // It also happens when no texture could be made, since otherwise the surface would stay handed
    // out.
    NoxIoSurfacePool_signal(surface);
    NoxSurface_release(surface);
    // The renderer gave the copy the wrapper's scale factor. The one from the JSON replaces it.
    if (copy) copy->scaleFactor = scaleFactor;
    return copy;
}

// Builds an image from either drawn form: a "color" member is tried first, then "ioSurface", and
// JSON with neither gives null. The JSON must hold a positive width and height even when the
// caller asks for a size of its own.
NoxImage makeFromDrawnJson(json_object *json, unsigned long pixelsWide, unsigned long pixelsHigh) {
    const uint64_t jsonWidth = integerMember(json, "pixelsWide");
    const uint64_t jsonHeight = integerMember(json, "pixelsHigh");
    if (!jsonWidth || !jsonHeight) return nullptr;

    json_object *member = nullptr;
    if (json_object_object_get_ex(json, "color", &member))
        // A solid colour is made at the size the JSON gives.
        return NoxImage_makeColorImage(NoxColor_makeFromJson(member), static_cast<unsigned int>(jsonWidth),
                                       static_cast<unsigned int>(jsonHeight));

    if (json_object_object_get_ex(json, "ioSurface", &member)) {
        // JSON without a scale factor describes an image at scale 1.
        float scaleFactor = 1;
        json_object *scale = nullptr;
        if (json_object_object_get_ex(json, "scaleFactor", &scale))
            scaleFactor = static_cast<float>(json_object_get_double(scale));
        // Each dimension falls back to the JSON separately, so the proportions are not kept: a
        // request for 320 by 0 on a 640 by 480 form gives 320 by 480.
        const unsigned long width = pixelsWide ? pixelsWide : jsonWidth;
        const unsigned long height = pixelsHigh ? pixelsHigh : jsonHeight;
        return makeFromSurface(static_cast<uint32_t>(json_object_get_int64(member)), width, height,
                               scaleFactor);
    }
    return nullptr;
}

// ---- Drawing a shared surface in a receiving process

struct SurfaceDrawing {
    // Stays 0 until everything else in the record is ready, so a non-zero program is the one sign
    // that drawing is possible.
    GLuint program = 0;
    // OpenGL ignores a uniform set at location -1, so that is the neutral value before the program
    // is linked.
    GLint textureLocation = -1;
    GLint offsetAndSizeLocation = -1;
    GLuint vertexArray = 0;
    GLuint buffer = 0;
};

// Gives the vertex stage in the GLSL dialect of the context: version 1.50 with in and out for a
// core profile, 1.20 with attribute and varying otherwise. Both use the same input names, so the
// attribute setup in surfaceDrawing serves either one.
const char *surfaceVertexSource(bool core) {
    return core ? "#version 150\n"
                  "in vec2 position;\n"
                  "in vec2 textureCoordinate;\n"
                  "out vec2 fragmentTextureCoordinate;\n"
                  "void main() {\n"
                  "    fragmentTextureCoordinate = textureCoordinate;\n"
                  "    gl_Position = vec4(position, 0., 1.);\n"
                  "}\n"
                : "#version 120\n"
                  "attribute vec2 position;\n"
                  "attribute vec2 textureCoordinate;\n"
                  "varying vec2 fragmentTextureCoordinate;\n"
                  "void main() {\n"
                  "    fragmentTextureCoordinate = textureCoordinate;\n"
                  "    gl_Position = vec4(position, 0., 1.);\n"
                  "}\n";
}

// Rectangle textures are sampled in texels rather than from 0 to 1, so the shader scales the
// quad's coordinate by a size and adds an offset. With offset (0, 600) and size (800, -600), the
// coordinate (0.5, 0.25) reads texel (400, 450). The negative height is what turns the picture
// over.
const char *surfaceFragmentSource(bool core) {
    return core ? "#version 150\n"
                  "uniform sampler2DRect receiveTexture;\n"
                  "uniform vec4 receiveTextureOffsetAndSize;\n"
                  "in vec2 fragmentTextureCoordinate;\n"
                  "out vec4 fragmentColor;\n"
                  "void main() {\n"
                  "    fragmentColor = texture(receiveTexture, receiveTextureOffsetAndSize.xy\n"
                  "                            + fragmentTextureCoordinate * "
                  "receiveTextureOffsetAndSize.zw);\n"
                  "}\n"
                : "#version 120\n"
                  "uniform sampler2DRect receiveTexture;\n"
                  "uniform vec4 receiveTextureOffsetAndSize;\n"
                  "varying vec2 fragmentTextureCoordinate;\n"
                  "void main() {\n"
                  "    gl_FragColor = texture2DRect(receiveTexture, receiveTextureOffsetAndSize.xy\n"
                  "                                 + fragmentTextureCoordinate * "
                  "receiveTextureOffsetAndSize.zw);\n"
                  "}\n";
}

// Compiles one stage and answers its name, or 0 after deleting a shader that failed. It needs a
// current context.
GLuint compileSurfaceShader(GLenum type, const char *source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0, length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating null, so 1 means an empty log. Compilers may also
    // leave warnings for a shader that compiled, which is why the log is written before the status
    // is tested.
    if (length > 1) {
        std::string log(static_cast<size_t>(length), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        NOX_LOG_AS("type/NoxImage", NoxLogInfo, "%s", log.c_str());
    }
    if (!compiled) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

/// The program, buffer and vertex array that draw surfaces; made once per process, in the first block that
/// needs them.
const SurfaceDrawing &surfaceDrawing(NoxGlContext context) {
    // The block runs a single time whatever its outcome. If compiling or linking fails, the
    // program stays 0, nothing is tried again, and every later drawSurface answers false.
    static NoxDispatchOnce once;
    static SurfaceDrawing drawing;
    NoxDispatch_once(&once, [context] {
        // The first context to get here decides the GLSL dialect for the whole process.
        const bool core = NoxGlContext_isOpenGL32Core(context);
        GLuint vertex = compileSurfaceShader(GL_VERTEX_SHADER, surfaceVertexSource(core));
        GLuint fragment = compileSurfaceShader(GL_FRAGMENT_SHADER, surfaceFragmentSource(core));
        if (!vertex || !fragment) return;
        GLuint program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        // A linked program keeps its own executable, so the two stages can be detached and deleted
        // as soon as linking is done, whether it worked or not.
        glDetachShader(program, vertex);
        glDetachShader(program, fragment);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            NOX_LOG_AS("type/NoxImage", NoxLogError, "Couldn't link the program that draws shared surfaces.");
            glDeleteProgram(program);
            return;
        }

        // Two triangles covering the viewport: x, y, s, t.
        static const float quad[] = {-1, -1, 0, 0, 1,  -1, 1, 0, -1, 1,  0, 1,
                                     1,  1,  1, 1, -1, 1,  0, 1, 1,  -1, 1, 0};
        // Six vertices of four floats at 4 bytes each make 96 bytes. A change to the vertex count
        // also has to reach the glDrawArrays call in drawSurface.
        static_assert(sizeof quad == 96);
        glGenVertexArrays(1, &drawing.vertexArray);
        // The vertex array is bound first because it records the attribute settings that follow,
        // and each of those remembers the buffer bound at the time. Drawing later needs only the
        // vertex array.
        glBindVertexArray(drawing.vertexArray);
        glGenBuffers(1, &drawing.buffer);
        glBindBuffer(GL_ARRAY_BUFFER, drawing.buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        NoxGlPool_logVRAMAllocated(sizeof quad);
        const GLint position = glGetAttribLocation(program, "position");
        const GLint textureCoordinate = glGetAttribLocation(program, "textureCoordinate");
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        // Vertices are 16 bytes apart: the position takes bytes 0 to 7 and the texture coordinate
        // bytes 8 to 15, hence the offset of two floats below.
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
        glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 2, GL_FLOAT, GL_FALSE,
                              4 * sizeof(float), reinterpret_cast<const void *>(2 * sizeof(float)));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);

        drawing.textureLocation = glGetUniformLocation(program, "receiveTexture");
        drawing.offsetAndSizeLocation = glGetUniformLocation(program, "receiveTextureOffsetAndSize");
        // Set last, because drawSurface takes a non-zero program to mean that the locations and
        // the vertex array are valid as well.
        drawing.program = program;
    });
    return drawing;
}

/// Draws the surface into the bound framebuffer: stretched over the viewport, or at its own scale centred
/// horizontally; flipped vertically with `flip`. Inside a block.
bool drawSurface(NoxGlContext context, NoxIoSurface surface, bool flip, bool stretch) {
    const SurfaceDrawing &drawing = surfaceDrawing(context);
    if (!drawing.program) return false;
    const unsigned long width = NoxSurface_getWidth(surface), height = NoxSurface_getHeight(surface);
    // The pool provides a rectangle texture with the surface's pixels, at the surface's own size.
    // It is borrowed for this one draw and handed back below.
    GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE,
                                          GL_RGBA, width, height, GL_BGRA, surface);
    if (!texture) {
        NOX_LOG_AS("type/NoxImage", NoxLogError, "Couldn't allocate texture.");
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR)
            NOX_LOG_AS("type/NoxImage", NoxLogInfo, "OpenGL Error: %d", static_cast<int>(error));
        return false;
    }

    // The target's size is taken from the current viewport, so the caller must have set that
    // before calling.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float vw = static_cast<float>(viewport[2]), vh = static_cast<float>(viewport[3]);
    // Holds the start x, start y, width and height to read, in texels. For an 800 by 600 surface
    // and a 400 by 300 viewport, stretching gives (0, 0, 800, 600), and (0, 600, 800, -600) when
    // flipped. Unstretched, it gives (200, 0, 400, 300), and (0, 300) replaces the vertical pair's
    // start and end when flipped: y runs from 300 down to 0.
    const float offsetAndSize[4] = {
        stretch ? 0.f : (w - vw) * 0.5f,
        stretch ? (flip ? h : 0.f) : (flip ? vh : 0.f),
        stretch ? w : vw,
        stretch ? (flip ? -h : h) : (flip ? -vh : vh),
    };

    // The sampler uniform is set to 0 below, which means texture unit 0, so the texture has to be
    // bound on that unit.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glUseProgram(drawing.program);
    glUniform1i(drawing.textureLocation, 0);
    glUniform4fv(drawing.offsetAndSizeLocation, 1, offsetAndSize);
    glBindVertexArray(drawing.vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // The bindings go back to 0, not to what they were before, so a caller that needs its own
    // program, vertex array or rectangle texture must bind it again.
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    // The pool gets the texture back under the same allocation kind, target, format and size it
    // was requested with.
    NoxGlTexturePool_disuse(NoxGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, width, height,
                            texture);
    // The program last made current on the context changed behind the shader type's back.
    NoxShader_resetContext(context);
    return true;
}

// ---- Registration with the type module

json_object *getInterprocessJson(NoxImage image);

// The initialiser runs while the library loads, which hands both functions to the type module
// before its JSON forms need them. The value itself carries no information.
const bool registered = [] {
    nox::image::setDrawingOperations({makeFromDrawnJson, getInterprocessJson});
    return true;
}();

// Renders the image unflipped into a shared surface and describes it under the keys that
// makeFromDrawnJson and the resolve functions read. The result is null for a null image, an
// unknown texture target or a failed draw. The caller owns the returned object.
json_object *getInterprocessJson(NoxImage image) {
    if (!image) return nullptr;
    uint32_t id = 0;
    NoxGlContext_perform([&](NoxGlContext) {
        NoxShader made = alphaPassthroughShaderFor(image, false);
        // Tested before the shader is held; leaving here keeps the id at 0, which becomes the null
        // answer below.
        if (!made) return;
        HeldShader shader(made);
        id = NoxImageRenderer_draw_internal(shader.get(), static_cast<uint32_t>(image->pixelsWide),
                                            static_cast<uint32_t>(image->pixelsHigh),
                                            NoxImage_getColorDepth(image), true, true, 0, nullptr);
        // The reader may be another process, so the drawing commands have to be submitted before
        // the surface's id is given out.
        glFlush();
    });
    if (!id) return nullptr;
    json_object *json = json_object_new_object();
    // The JSON object takes over each value added to it, so releasing the object releases them
    // too.
    json_object_object_add(json, "ioSurface", json_object_new_int64(id));
    json_object_object_add(json, "pixelsWide",
                           json_object_new_int64(static_cast<int64_t>(image->pixelsWide)));
    json_object_object_add(json, "pixelsHigh",
                           json_object_new_int64(static_cast<int64_t>(image->pixelsHigh)));
    json_object_object_add(json, "scaleFactor", json_object_new_double(image->scaleFactor));
    return json;
}

}  // namespace

extern "C" {

// Draws the image into a new texture at the image's own colour depth. A forced dimension of 0
// means the image's own, separately for each: a 640 by 480 image with a forced size of 0 by 240
// gives 640 by 240.
NoxImage NoxImage_makeCopy(NoxImage image, bool flip, unsigned int forcedWidth, unsigned int forcedHeight,
                           bool forceAlpha) {
    (void)registered;
    if (!image) return nullptr;
    NoxShader made = alphaPassthroughShaderFor(image, flip);
    if (!made) return nullptr;
    HeldShader shader(made);
    // An opaque shader would be drawn into a texture without alpha. Marking it transparent makes
    // the renderer choose an RGBA format.
    if (forceAlpha) NoxShader_setTransparent(shader.get(), true);
    return NoxImageRenderer_render(shader.get(),
                                   forcedWidth ? forcedWidth : static_cast<uint32_t>(image->pixelsWide),
                                   forcedHeight ? forcedHeight : static_cast<uint32_t>(image->pixelsHigh),
                                   NoxImage_getColorDepth(image));
}

// Copies into a new rectangle texture of the same size and colour depth. It calls the drawing
// function directly because NoxImageRenderer_render offers no choice of texture target.
NoxImage NoxImage_makeGlTextureRectangleCopy(NoxImage image) {
    if (!image) return nullptr;
    HeldShader shader(NoxShader_makeUnlitImageShader(image, 1));
    GLuint internalFormat = 0;
    const GLuint texture = NoxImageRenderer_draw_internal(
        shader.get(), static_cast<uint32_t>(image->pixelsWide), static_cast<uint32_t>(image->pixelsHigh),
        NoxImage_getColorDepth(image), false, true, 0, &internalFormat);
    if (!texture) return nullptr;
    // The record carries the source's internal format; the pool knows the texture's own.
    NoxImage copy = NoxImage_make(texture, image->glInternalFormat, image->pixelsWide, image->pixelsHigh);
    // NoxImage_make is told neither the target nor the scale factor, so both are filled in here.
    // The target matters later, since alphaPassthroughShaderFor picks its shader by it.
    copy->glTextureTarget = GL_TEXTURE_RECTANGLE;
    copy->scaleFactor = image->scaleFactor;
    return copy;
}

// Fills a new image with one colour at 8 bits per channel. A zero dimension is refused before a
// shader is made.
NoxImage NoxImage_makeColorImage(NoxColor color, unsigned int pixelsWide, unsigned int pixelsHigh) {
    if (!pixelsWide || !pixelsHigh) return nullptr;
    HeldShader shader(NoxShader_makeUnlitColorShader(color));
    return NoxImageRenderer_render(shader.get(), pixelsWide, pixelsHigh, NoxImageColorDepth_8);
}

// The free function for images that wrap a surface's texture: instead of deleting the texture, it
// returns it to the pool it came from. The image's target, format and size must still be those the
// texture was requested with.
void NoxImage_IOSurfaceTextureFree(NoxImage image) {
    NoxGlTexturePool_disuse(NoxGlTexturePool_AllocateIOSurface, static_cast<GLenum>(image->glTextureTarget),
                            image->glInternalFormat, image->pixelsWide, image->pixelsHigh,
                            image->glTextureName);
}

// Fills a texture chosen by the caller with the shared surface's pixels. On an early return of 0
// the size outputs are left untouched and the surface output is null. A non-zero answer means only
// that the provider gave a texture: a failed lookup shows as a null surface, and a failed upload
// is just logged.
GLuint NoxImage_resolveInterprocessJsonUsingTextureProvider(json_object *json,
                                                            NoxImageTextureProvider provider,
                                                            unsigned long *outputPixelsWide,
                                                            unsigned long *outputPixelsHigh,
                                                            NoxIoSurface *outputIoSurface) {
    if (outputIoSurface) *outputIoSurface = nullptr;
    unsigned long width = integerMember(json, "pixelsWide"), height = integerMember(json, "pixelsHigh");
    const uint64_t id = integerMember(json, "ioSurface");
    if (!width || !height || !id || !provider) return 0;
    // The provider is asked with the JSON's size, outside the block and before the surface has
    // been looked up.
    const GLuint texture = provider(width, height);
    if (!texture) return 0;

    NoxIoSurface surface = nullptr;
    NoxGlContext_perform([&](NoxGlContext context) {
        surface = lookUpSurface(static_cast<uint32_t>(id));
        if (!surface) return;
        // The texture holds the surface's pixels at the surface's own size.
        if (!NoxGlTexture_uploadSurface(context, GL_TEXTURE_RECTANGLE, texture, surface))
            NOX_LOG_AS("type/NoxImage", NoxLogError, "Couldn't attach shared surface %u to texture %u.",
                       static_cast<unsigned>(id), texture);
        // From here the reported size is the surface's, which may differ from the JSON's. If the
        // lookup failed, the outputs keep the JSON's size.
        width = NoxSurface_getWidth(surface);
        height = NoxSurface_getHeight(surface);
        glFlush();
    });
    if (outputPixelsWide) *outputPixelsWide = width;
    if (outputPixelsHigh) *outputPixelsHigh = height;
    // A caller that asks for the surface takes over its reference and has to release it; otherwise
    // it is released here. This function does not signal the surface.
    if (outputIoSurface)
        *outputIoSurface = surface;
    else if (surface)
        NoxSurface_release(surface);
    return texture;
}

// Puts the shared surface into a texture the client already has, at the client's size. The JSON's
// width and height only have to be positive; the surface's real size decides between a direct
// upload and a scaled draw. True means the pixels arrived.
bool NoxImage_resolveInterprocessJsonUsingClientTexture(json_object *json, GLuint clientTexture,
                                                        unsigned long clientWidth, unsigned long clientHeight,
                                                        NoxIoSurface *outputIoSurface) {
    if (outputIoSurface) *outputIoSurface = nullptr;
    const uint64_t width = integerMember(json, "pixelsWide"), height = integerMember(json, "pixelsHigh");
    const uint64_t id = integerMember(json, "ioSurface");
    if (!clientTexture || !width || !height || !id || !clientWidth || !clientHeight) return false;

    NoxIoSurface surface = nullptr;
    bool drawn = false;
    NoxGlContext_perform([&](NoxGlContext context) {
        surface = lookUpSurface(static_cast<uint32_t>(id));
        if (!surface) return;
        // A 640 by 480 surface goes straight into a 640 by 480 client texture, while a 320 by 240
        // one takes the drawing branch.
        if (NoxSurface_getWidth(surface) == clientWidth && NoxSurface_getHeight(surface) == clientHeight) {
            drawn = NoxGlTexture_uploadSurface(context, GL_TEXTURE_RECTANGLE, clientTexture, surface);
            if (!drawn)
                NOX_LOG_AS("type/NoxImage", NoxLogError, "Couldn't attach shared surface %u to texture %u.",
                           static_cast<unsigned>(id), clientTexture);
        } else {
            // Another size: draw the surface stretched into fresh storage of the client's size.
            NoxShader_resetContext(context);
            // The client's framebuffer and viewport are saved here and put back after the draw, so
            // its later rendering still lands where it expects.
            GLint previousFramebuffer = 0, previousViewport[4];
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
            glGetIntegerv(GL_VIEWPORT, previousViewport);
            glBindTexture(GL_TEXTURE_RECTANGLE, clientTexture);
            // Passing no pixels allocates storage only, and whatever the client's texture held
            // before is dropped.
            glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, static_cast<GLsizei>(clientWidth),
                         static_cast<GLsizei>(clientHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            GLuint framebuffer = 0;
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, clientTexture,
                                   0);
            // Has to come before drawSurface, whose quad covers just the current viewport.
            glViewport(0, 0, static_cast<GLsizei>(clientWidth), static_cast<GLsizei>(clientHeight));
            drawn = drawSurface(context, surface, false, true);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, 0, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
            glDeleteFramebuffers(1, &framebuffer);
            glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
        }
        glFlush();
    });
    // The surface is handed over even when drawing failed, so a caller that asked for it must
    // release it whatever the result.
    if (outputIoSurface)
        *outputIoSurface = surface;
    else if (surface)
        NoxSurface_release(surface);
    return drawn;
}

// Draws the shared surface into whatever framebuffer is bound, within the current viewport. It
// answers false for incomplete JSON, a surface that is gone or a failed draw.
bool NoxImage_resolveInterprocessJsonOntoFramebuffer(json_object *json, NoxGlContext context, bool flip,
                                                     bool stretch) {
    const uint64_t width = integerMember(json, "pixelsWide"), height = integerMember(json, "pixelsHigh");
    const uint64_t id = integerMember(json, "ioSurface");
    if (!width || !height || !id) return false;
    NoxIoSurface surface = lookUpSurface(static_cast<uint32_t>(id));
    if (!surface) return false;
    bool drawn = false;
    NoxGlContext_perform([&](NoxGlContext performing) {
        // A null context is allowed and means the one the block runs with.
        drawn = drawSurface(context ? context : performing, surface, flip, stretch);
    });
    // Follows the draw, because a signalled surface may be used again by its pool. A failed draw
    // signals as well, so the surface does not stay handed out.
    NoxIoSurfacePool_signal(surface);
    NoxSurface_release(surface);
    return drawn;
}

}  // extern "C"
