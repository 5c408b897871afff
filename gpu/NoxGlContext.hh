#pragma once

// The shared OpenGL context (libNoxGlContext).
//
// The program has one OpenGL context, shared by every image, shader and mesh. GL work runs only inside a
// block given to NoxGlContext_perform, which holds the context for that block alone; inside the block
// plain GL calls reach the shared context. The context is a desktop OpenGL compatibility-profile context
// (GLSL 1.20 sources, luminance formats and rectangle textures work), made through EGL: on Mesa with
// the surfaceless platform (no display server), elsewhere with the vendor's EGL through the same code.
//
// Including this header gives the GL declarations (<GL/gl.h>, <GL/glext.h> with prototypes); linking
// NoxGlContext links the GL library.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <functional>
#include <map>

/// The shared context, as a block receives it. Opaque; one value for the life of the process.
typedef struct NoxGlContextImpl *NoxGlContext;

/// A description of the pixel format (framebuffer configuration) of the shared context.
typedef struct NoxGlPixelFormatImpl *NoxGlPixelFormat;

/// A block of GL work. Called from several threads: on the thread that performs it (or, with the GL
/// thread, on that one thread), one block at a time with the context current.
using NoxGlContextBlock = std::function<void(NoxGlContext context)>;

/// The program last made current on each context (glUseProgram), kept by the shader type so that it can
/// skip redundant glUseProgram calls. The shader type guards it with its own lock.
using NoxShaderContextMapType = std::map<NoxGlContext, GLuint>;

extern "C" {

/// Runs the block synchronously with the shared context current and held for it alone; returns when the
/// block has returned. Any thread may call it; a block may call it again (the nested block runs at once,
/// inside the outer one). The block must not wait for another thread that is itself waiting to perform.
/// An exception leaving the block is logged and goes no further.
/// If no OpenGL context can be made on this machine, the block does not run (logged once).
void NoxGlContext_perform(NoxGlContextBlock block);

/// NoxGlContext_perform for callers without C++: runs `function(context, userData)`.
void NoxGlContext_performFunction(void (*function)(NoxGlContext context, void *userData), void *userData);

/// True for a 3.2 Core Profile context. The shared context is a compatibility-profile context: false.
bool NoxGlContext_isOpenGL32Core(NoxGlContext context);

/// The shared context's pixel format, for APIs that ask for one (video texture caches). The flags ask for
/// a depth buffer and a 3.2 Core Profile; the display mask selects displays (-1: all). The shared context
/// renders into textures only, so the description is that of its configuration whatever the flags say.
/// The caller releases it with NoxGlPixelFormat_release.
NoxGlPixelFormat NoxGlContext_makePlatformPixelFormat(bool hasDepthBuffer, bool openGL32Core,
                                                      int displayMask);
void NoxGlPixelFormat_release(NoxGlPixelFormat pixelFormat);
/// The depth-buffer bits and the core-profile flag a pixel format was asked for.
int NoxGlPixelFormat_getDepthBits(NoxGlPixelFormat pixelFormat);
bool NoxGlPixelFormat_isOpenGL32Core(NoxGlPixelFormat pixelFormat);

/// A heap text with the GL name of the constant ("GL_RGBA", "GL_TEXTURE_RECTANGLE", …), or
/// "(unknown: 0x…)" for a value the table doesn't know. The caller frees it.
char *NoxGl_stringForConstant(GLenum value);

/// How NoxGlContext_perform runs blocks; see NoxGlContext.cpp for the measurements behind the default.
/// - caller: the calling thread makes the context current under a lock and releases it afterwards;
/// - glThread: one thread keeps the context current and runs every block, the callers wait.
/// Chosen once, at the first perform, from GLIMMERPANE_GL_THREADING ("caller" or "thread") or else the
/// default (caller).
typedef enum { NoxGlContextThreading_caller = 0, NoxGlContextThreading_glThread = 1 } NoxGlContextThreading;
NoxGlContextThreading NoxGlContext_getThreading(void);

/// True when the calling thread is inside a NoxGlContext_perform block.
bool NoxGlContext_isPerforming(void);

extern NoxShaderContextMapType NoxShaderContextMap;

}  // extern "C"
