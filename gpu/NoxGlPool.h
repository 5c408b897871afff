#pragma once

// Pools of GL buffers, textures and shared surfaces, and the reference counts of GL names (libNoxGlPool).
//
// Every GL object the system draws with comes from a pool and goes back to it: textures are recycled by
// (target, internal format, width, height), buffers by (kind, size), shared surfaces by size. A pooled
// object that nobody has asked for again within a few seconds is deleted. The functions that take a
// context run inside a NoxGlContext_perform block; the retain, release and disuse functions may be called
// from any thread, inside a block or not.

#include <stdint.h>

#include "gpu/NoxGlContext.hh"
#include "platform/surface/NoxSurface.h"

struct _NoxImage;

/// A shared surface (platform/surface) as the GPU support library hands it out: the interprocess form of
/// an image, found by other processes of the user through its 32-bit global id.
typedef NoxSurface *NoxIoSurface;

/// What a texture's free callback receives when the texture's last reference goes: the texture and its
/// description, valid only during the call.
///
/// The contract between the pool and the owners of client-owned textures: the pool fills the named fields,
/// zeroes everything else (`zeroed` included) and hands the record over as the callback's argument type.
/// A layer above that describes textures with a record of its own may read this record as its own record
/// in its free callbacks, provided its record begins with these fields at the same offsets and is no larger
/// than this one; every field after `freeCallbackContext` then reads as zero. The image type does so (its
/// client free callbacks take an image, `_NoxImage`) and checks both conditions where it declares its
/// record. The pool knows no more of that record than its name; `zeroed` is room for such a record's other
/// fields, and grows if a record needs more.
typedef struct NoxGlTextureRecord {
    uint32_t glTextureName;
    uint32_t glInternalFormat;
    uint64_t glTextureTarget;
    uint64_t pixelsWide;
    uint64_t pixelsHigh;
    float scaleFactor;
    void *freeCallbackContext;
    unsigned char zeroed[192];
} NoxGlTextureRecord;

/// A client-owned texture's free callback; its argument is a NoxGlTextureRecord (see there), typed as the
/// image record so that the image type's free callbacks are given as they are. Called from several
/// threads: on whichever thread releases the texture's last reference, outside the pool's lock.
typedef void (*NoxGlTextureFreeCallback)(struct _NoxImage *image);

/// Buffer kinds of NoxGlPool_use.
enum { NoxGlPool_ArrayBuffer = 0, NoxGlPool_ElementArrayBuffer = 1 };

/// Texture allocation modes of NoxGlTexturePool_use: a name only (the caller specifies the storage),
/// storage of the requested size, or a rectangle texture filled from a shared surface.
enum {
    NoxGlTexturePool_NoAllocation = 0,
    NoxGlTexturePool_Allocate = 1,
    NoxGlTexturePool_AllocateIOSurface = 2
};

extern "C" {

// ---- Buffers

/// A buffer of the kind (GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER storage) with at least `bytes` of
/// storage, recycled when one of that kind and size is free. Its count starts at 0 (see retain). Leaves
/// the kind's binding at 0. 0 on failure.
GLuint NoxGlPool_use(NoxGlContext context, int kind, unsigned long bytes);

/// Counts a reference to a GL buffer name. The location is for diagnostics.
void NoxGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function);
/// Takes a reference away; at zero the buffer goes back to the pool of (kind, bytes). Releasing a name
/// that has no references is logged with the location and otherwise ignored.
void NoxGlPool_releaseF(int kind, unsigned long bytes, GLuint name, const char *file, unsigned int line,
                        const char *function);
#define NoxGlPool_retain(name) NoxGlPool_retainF(name, __FILE__, __LINE__, __func__)
#define NoxGlPool_release(kind, bytes, name) \
    NoxGlPool_releaseF(kind, bytes, name, __FILE__, __LINE__, __func__)

/// Accounting of GPU memory, for diagnostics only (logged when debug logging is on and the total passes
/// another 64 MB).
void NoxGlPool_logVRAMAllocated(unsigned long bytes);
void NoxGlPool_logVRAMFreed(unsigned long bytes);
/// Bytes currently accounted as allocated.
unsigned long long NoxGlPool_getVRAMAllocated(void);

// ---- Textures

/// A texture of the target and internal format. Mode 0: a new name (target and sizes are not used).
/// Mode 1: a texture with storage of the size, whose contents are undefined, recycled from the pool when
/// one of the same (target, internal format, width, height) is free (`format`, the layout the caller will
/// upload, doesn't change the storage, which follows the internal format). Mode 2: a rectangle texture
/// holding a copy of `surface`'s pixels (RGBA8 surfaces upload as they are; BGRA8 surfaces upload as RGBA
/// with a red/blue swizzle). Widths and heights are 1 to 65535 (16-bit); anything else fails (logged).
/// Filters are GL_LINEAR, wrapping GL_CLAMP_TO_EDGE. The count of the returned name is 0. Leaves the target's
/// binding at 0. 0 on failure.
GLuint NoxGlTexturePool_use(NoxGlContext context, int mode, GLenum target, GLenum internalFormat,
                            unsigned long width, unsigned long height, GLenum format, NoxIoSurface surface);

/// Puts a texture obtained from NoxGlTexturePool_use back at once, whatever its count (mode 0 textures,
/// whose storage the pool doesn't know, are deleted).
void NoxGlTexturePool_disuse(int mode, GLenum target, GLenum internalFormat, unsigned long width,
                             unsigned long height, GLuint name);

/// Counts a reference to a texture. The callback and its context, when given, are remembered for the
/// moment the count returns to zero (the first retain that gives them decides).
void NoxGlTexture_retain(GLuint name, NoxGlTextureFreeCallback freeCallback, void *freeCallbackContext);
/// Takes a reference away. At zero: when the texture has a free callback, the callback gets a record of the
/// texture (name, internal format, target, size, context) and the pool leaves the texture alone; otherwise
/// the texture goes back to the pool of (mode, target, internal format, width, height). Releasing a name
/// that has no references is logged and otherwise ignored.
void NoxGlTexture_release(int mode, GLenum target, GLenum internalFormat, unsigned long width,
                          unsigned long height, GLuint name);
/// The texture's count (0 when it has none). For diagnostics and tests.
int NoxGlTexture_getRetainCount(GLuint name);

/// The GL type for 8-bit data of the pixel format (GL_UNSIGNED_BYTE for the colour formats,
/// GL_UNSIGNED_SHORT for depth, GL_UNSIGNED_SHORT_8_8_APPLE for GL_YCBCR_422_APPLE).
GLenum NoxGlTexture_getType(GLenum format);
/// The number of channels of a pixel or internal format (2 for GL_YCBCR_422_APPLE: two bytes a pixel).
/// Unknown formats are logged and count 4.
unsigned int NoxGlTexture_getChannelCount(GLenum format);
/// True when the pixel or internal format stores alpha.
bool NoxGlTexture_formatHasAlphaChannel(GLenum format);

/// How glTexImage2D and glTexSubImage2D are to walk rows `bytesPerRow` apart (0: packed) holding `width`
/// pixels of `bytesPerPixel` bytes: GL_UNPACK_ALIGNMENT, and GL_UNPACK_ROW_LENGTH (0 when not set).
/// Packed rows use alignment 1; rows padded to the next multiple of 4, 2 or 8 that alignment; otherwise a
/// row length in pixels, with the alignment that pads it to `bytesPerRow`. When no setting walks the rows
/// (`repack`), the caller uploads a packed copy or a row at a time.
typedef struct NoxGlUnpackRows {
    int alignment;
    int rowLengthPixels;
    bool repack;
} NoxGlUnpackRows;
NoxGlUnpackRows NoxGlTexture_getUnpackRows(unsigned long width, unsigned int bytesPerRow,
                                           unsigned int bytesPerPixel);

/// Fills the texture (level 0, bound on `target`) with a copy of the surface's pixels, as mode 2 of
/// NoxGlTexturePool_use does, at the surface's size. Leaves the target's binding at 0. Inside a block.
bool NoxGlTexture_uploadSurface(NoxGlContext context, GLenum target, GLuint texture, NoxIoSurface surface);
/// Copies level 0 of the texture, which must have the surface's size, into the surface's pixels, in the
/// surface's format. Inside a block.
bool NoxGlTexture_downloadToSurface(NoxGlContext context, GLenum target, GLuint texture,
                                    NoxIoSurface surface);

// ---- Shared surfaces

/// A surface of the size (RGBA8) with a rectangle texture (GL_RGBA) to render into, recycled from the pool
/// when one of that size is free and not handed out. The texture belongs to the surface's pool entry.
/// Null on failure.
NoxIoSurface NoxIoSurfacePool_use(NoxGlContext context, unsigned long width, unsigned long height,
                                  GLuint *outputTexture);
/// The surface's 32-bit global id.
uint32_t NoxIoSurfacePool_getId(NoxIoSurface surface);
/// Tells the sender that the reader is done with a surface it was handed: the sender may reuse it.
/// Works from any process that looked the surface up.
void NoxIoSurfacePool_signal(NoxIoSurface surface);
/// Gives a surface back to its pool. With `handedOut`, the texture's pixels are first copied into the
/// surface for the reader, and the surface is not reused until the reader signals it (the pool removes
/// surfaces still unsignalled after 30 seconds, or beyond 32 of them, oldest first).
void NoxIoSurfacePool_disuse(NoxIoSurface surface, bool handedOut);

// ---- Counts

/// What the pools hold at a moment, for diagnostics: the runner link's "resources" request answers it as
/// its "gl" section, under these names. The texture and buffer pools, the surface pool and the shader
/// caches are each read under their own lock, so the parts may be a moment apart.
typedef struct NoxGlPoolCounts {
    uint64_t textures;           ///< textures with storage that the pool made, in use or free
    uint64_t freeTextures;       ///< of those, waiting in the pool to be reused
    uint64_t retainedTextures;   ///< texture names with references (NoxGlTexture_retain), whoever made them
    uint64_t buffers;            ///< buffers that the pool made, in use or free
    uint64_t freeBuffers;        ///< of those, waiting in the pool to be reused
    uint64_t retainedBuffers;    ///< buffer names with references (NoxGlPool_retain)
    uint64_t namesToDelete;      ///< textures and buffers waiting for the next use to delete them
    uint64_t surfaces;           ///< shared surfaces of the surface pool, in use or back in it
    uint64_t freeSurfaces;       ///< of those, back in the pool (handed-out ones included)
    uint64_t handedOutSurfaces;  ///< of those, back but not yet signalled by their reader
    uint64_t shaders;            ///< compiled shaders in the cache (sources that didn't compile included)
    uint64_t programs;           ///< linked programs in the cache (programs that didn't link included)
    uint64_t bytes;              ///< storage accounted to textures and buffers (NoxGlPool_getVRAMAllocated)
} NoxGlPoolCounts;

/// A snapshot of the pools' counts. Any thread, inside a perform block or not; needs no context.
NoxGlPoolCounts NoxGlPool_getCounts(void);

}  // extern "C"
