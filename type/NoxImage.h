#pragma once

// NoxImage: the value that flows along image cables, a reference-counted handle to pixels of known size:
// one OpenGL texture in the shared context (gpu/NoxGlContext.hh), or 8-bit premultiplied pixels in memory
// whose texture is made only when something asks for it.
//
// Residency. An image is made either on a texture (every maker below but NoxImage_makeInMemory) or in
// memory (NoxImage_makeInMemory: the frame path of the CPU image backend, type/NoxImageBackend.h).
//   operation                                    on a texture image        on a memory image
//   NoxImage_getGlTextureName                    its texture               uploads once, then that texture
//   NoxImage_getMemory                           false                     the pixels, no copy
//   NoxImage_getBuffer (GL_BGRA / GL_RGBA in     read back once, cached    the memory itself when its order
//     the image's order, rows packed)                                      matches; else read via the texture
//   shader uniforms, copies, blur, surfaces,     the texture               the texture (made on first use)
//     the interprocess form, wrap modes
//   size, depth, summary, JSON, comparison       no GL work                no GL work but for comparisons
//                                                                          across residencies
// Code that reads the texture name always goes through NoxImage_getGlTextureName, never the field.
//
// The texture is either pool-owned (it came from NoxGlTexturePool_use and goes back to the pool when the
// last record naming it is freed) or client-owned (it belongs to someone else, a camera frame or a shared
// surface, and the client's free callback gets it back). CPU pixels become an image without a copy on
// the image's side (the image takes ownership of the buffer); an image's pixels are read back to CPU
// memory once per pixel layout and cached for the image's lifetime, on the image's own serial queue.
//
// JSON forms:
//   {"pointer": address}                                   the in-process form; an address is used only
//                                                          when it is a live image of this process
//   {"ioSurface": id, "pixelsWide": w, "pixelsHigh": h, "scaleFactor": s}
//                                                          the interprocess form (a shared surface that
//                                                          another process of the user can read)
//   {"pixelsWide": w, "pixelsHigh": h, "color": colour}    read only: a solid-colour image
//
// Thread-safety: every operation may be called from any thread. All GL work runs inside
// NoxGlContext_perform blocks; a memory image's pixels are written only by its maker before the image is
// published and are immutable afterwards; its texture is made at most once, inside a GL block (blocks are
// serialised, so two first readers never make two textures).

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "gpu/NoxGlContext.hh"
#include "gpu/NoxGlPool.h"
#include "platform/dispatch/NoxDispatch.h"
#include "type/NoxColor.h"
#include "type/NoxImageColorDepth.h"
#include "type/NoxImageWrapMode.h"
#include "type/NoxPoint2d.h"
#include "type/list/NoxList.h"

struct json_object;

/// The image record, registered with the reference counter with the deallocator NoxImage_free. The
/// fields up to `freeCallbackContext` are laid out as those of NoxGlTextureRecord (gpu/NoxGlPool.h), which
/// is what a client-owned image's free callback receives.
typedef struct _NoxImage {
    /// GL texture name; 0 while a memory image has no texture yet. Read it with NoxImage_getGlTextureName.
    uint32_t glTextureName;
    uint32_t glInternalFormat;  ///< internal format of the texture (GL_RGBA, GL_RGBA16F_ARB, …)
    uint64_t glTextureTarget;   ///< GL_TEXTURE_2D (the default) or GL_TEXTURE_RECTANGLE
    uint64_t pixelsWide;
    uint64_t pixelsHigh;
    float scaleFactor;          ///< points to pixels, 1 when made
    void *freeCallbackContext;  ///< the client's value for a client-owned texture; null otherwise

    /// Set once `cpuQueue` and `cpuData` exist.
    NoxDispatchOnce cpuQueueInitialized;
    /// Serialises the CPU-side buffer work on this image ("org.glimmerpane.image.cpu").
    NoxDispatchQueue cpuQueue;
    /// The cache of CPU buffers: pixel layout key → {"buffer": address, "freeCallback": address of a
    /// NoxImageBufferFreeCallback that frees it}. Touched only on `cpuQueue`, or by the maker before the
    /// image is published.
    struct json_object *cpuData;
    /// The pixels of a memory image (null for an image made on a texture): set by the maker, immutable
    /// once the image is published.
    struct NoxImageMemoryState *memory;
} * NoxImage;
NOX_LIST_TYPEDEF(NoxImage)

static_assert(offsetof(struct _NoxImage, glTextureName) == offsetof(NoxGlTextureRecord, glTextureName));
static_assert(offsetof(struct _NoxImage, glInternalFormat) == offsetof(NoxGlTextureRecord, glInternalFormat));
static_assert(offsetof(struct _NoxImage, glTextureTarget) == offsetof(NoxGlTextureRecord, glTextureTarget));
static_assert(offsetof(struct _NoxImage, pixelsWide) == offsetof(NoxGlTextureRecord, pixelsWide));
static_assert(offsetof(struct _NoxImage, pixelsHigh) == offsetof(NoxGlTextureRecord, pixelsHigh));
static_assert(offsetof(struct _NoxImage, scaleFactor) == offsetof(NoxGlTextureRecord, scaleFactor));
static_assert(offsetof(struct _NoxImage, freeCallbackContext) ==
              offsetof(NoxGlTextureRecord, freeCallbackContext));
// A client-owned image's free callback reads the pool's record as an image (gpu/NoxGlPool.h).
static_assert(sizeof(struct _NoxImage) <= sizeof(NoxGlTextureRecord));

/// What a client-owned image's owner is called with when the texture's last reference goes: a record
/// holding the texture name, internal format, target, size and `freeCallbackContext`, valid only during
/// the call (it is not a registered image; don't retain it).
typedef void (*NoxImageFreeCallback)(NoxImage image);

/// Frees a CPU pixel buffer that an image took over (NoxImage_makeFromBuffer).
using NoxImageBufferFreeCallback = std::function<void(void *buffer)>;

/// Writes a deferred memory image's pixels when they are first needed (NoxImage_makeInMemoryDeferred):
/// the image's rows of 8-bit premultiplied BGRA, bottom row first, `bytesPerRow` apart. False when it
/// couldn't; the image then holds transparent black. Called at most once, on whichever thread first needs
/// the pixels; dropped afterwards (so whatever it holds is let go).
using NoxImagePixelProducer = std::function<bool(unsigned char *pixels, size_t bytesPerRow)>;

/// Hands the receiving side of the interprocess form a texture of the given size to fill; 0 when none.
using NoxImageTextureProvider = std::function<GLuint(unsigned long pixelsWide, unsigned long pixelsHigh)>;

/// The byte order of a memory image's pixels.
typedef enum NoxImagePixelOrder {
    NoxImagePixelOrder_Bgra = 0,
    NoxImagePixelOrder_Rgba = 1
} NoxImagePixelOrder;

/// What NoxImage_getMemory answers: 8-bit premultiplied pixels, four bytes each, bottom row first, rows
/// `bytesPerRow` apart. Borrowed, valid while the image lives; never written.
typedef struct NoxImageMemory {
    const unsigned char *pixels;
    size_t bytesPerRow;
    NoxImagePixelOrder order;
} NoxImageMemory;

/// A rectangle given by its centre and size.
typedef struct NoxRectangle {
    NoxPoint2d center;
    NoxPoint2d size;
} NoxRectangle;

extern "C" {

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxImage__moduleDetails;

// ---- Construction and ownership

/// A pool-owned image on `glTextureName` (target GL_TEXTURE_2D, scale 1); the texture is retained without
/// a callback and released in allocation mode 1 when the image is freed. Null when the name, width or
/// height is 0.
NoxImage NoxImage_make(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                       unsigned long pixelsHigh);
/// An image on a texture that belongs to the caller: when the last reference to the texture name goes,
/// `freeCallback` receives a record of the texture with `freeCallbackContext`, and the texture is not
/// recycled. A null callback is logged and gives null; so does a zero name or size (not logged).
NoxImage NoxImage_makeClientOwned(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh, NoxImageFreeCallback freeCallback,
                                  void *freeCallbackContext);
/// As NoxImage_makeClientOwned, on a GL_TEXTURE_RECTANGLE texture.
NoxImage NoxImage_makeClientOwnedGlTextureRectangle(GLuint glTextureName, GLuint glInternalFormat,
                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
                                                    NoxImageFreeCallback freeCallback,
                                                    void *freeCallbackContext);
/// NoxImage_makeFromBufferWithStride with tightly packed rows.
NoxImage NoxImage_makeFromBuffer(const void *pixels, GLuint format, unsigned int pixelsWide,
                                 unsigned int pixelsHigh, NoxImageColorDepth colorDepth,
                                 NoxImageBufferFreeCallback freeCallback);
/// Uploads CPU pixels (bottom row first, in `format`: GL_RGB, GL_BGR, GL_RGBA, GL_BGRA, GL_LUMINANCE,
/// GL_LUMINANCE_ALPHA, …; 8-bit unsigned, half-float or float channels by `colorDepth`) into a new
/// pool texture. `bytesPerRow` 0 means packed rows. The image takes ownership of `pixels`: they stay
/// untouched until the image is freed, then `freeCallback` frees them; NoxImage_getBuffer of the
/// uploaded format (packed rows) answers `pixels` itself. Null pixels, a zero size or a null
/// `freeCallback` give null (the last is logged once per process); rows whose stride has no GL unpack
/// setting are logged and give an image with undefined contents.
NoxImage NoxImage_makeFromBufferWithStride(const void *pixels, GLuint format, unsigned int pixelsWide,
                                           unsigned int pixelsHigh, unsigned int bytesPerRow,
                                           NoxImageColorDepth colorDepth,
                                           NoxImageBufferFreeCallback freeCallback);
/// A memory image: `pixelsWide` × `pixelsHigh` 8-bit premultiplied pixels in `order`, bottom row first,
/// rows `bytesPerRow` apart (at least 4 × width). The image takes ownership of `pixels` and hands them to
/// `freeCallback` when it is freed; the caller may still fill them until it publishes the image. An
/// `opaque` image reads as GL_RGB (its alpha bytes are 255), otherwise GL_RGBA; either is 8-bit. Its
/// texture is made when something first asks for it. Null (and nothing freed) for null pixels, a zero
/// size, a stride too small or a null callback.
NoxImage NoxImage_makeInMemory(unsigned char *pixels, size_t bytesPerRow, NoxImagePixelOrder order,
                               unsigned int pixelsWide, unsigned int pixelsHigh, bool opaque,
                               NoxImageBufferFreeCallback freeCallback);
/// A BGRA memory image whose pixels `producer` writes into a pooled buffer the first time anything needs
/// them (NoxImage_getMemory, NoxImage_getBuffer, its texture); an image freed before that never costs
/// the work. Opaque as for NoxImage_makeInMemory. Null for a zero size or a null producer.
NoxImage NoxImage_makeInMemoryDeferred(unsigned int pixelsWide, unsigned int pixelsHigh, bool opaque,
                                       NoxImagePixelProducer producer);
/// The texture of the image, made from a memory image's pixels at the first call (its count then belongs
/// to the image); 0 for null or when the texture couldn't be made (logged). Inside or outside a GL block.
GLuint NoxImage_getGlTextureName(NoxImage image);
/// Writes the memory image's pixels to `memory` and answers true; false for null and for images made on a
/// texture.
bool NoxImage_getMemory(NoxImage image, NoxImageMemory *memory);
/// The deallocator: gives the texture back (or to its owner) and frees the cached CPU buffers.
void NoxImage_free(void *image);
void NoxImage_retain(NoxImage image);
void NoxImage_release(NoxImage image);

// ---- Pixels and properties

/// The image's pixels in `requestedFormat`, bottom row first, rows packed: GL_RGB, GL_RGBA, GL_BGR,
/// GL_BGRA, GL_LUMINANCE, GL_LUMINANCE_ALPHA (8-bit), GL_DEPTH_COMPONENT16, GL_R16 (16-bit unsigned),
/// GL_RGBA16I_EXT (16-bit unsigned, BGRA order), GL_RGBA16F_ARB (half float, BGRA order),
/// GL_RGBA32F_ARB (float, BGRA order). The buffer belongs to the image and stays valid while the image
/// lives; it is read once per format and cached. Null for a null image, an unknown format, a depth
/// image asked for anything but GL_DEPTH_COMPONENT16, or a failed read (each logged).
const unsigned char *NoxImage_getBuffer(NoxImage image, GLuint requestedFormat);
/// 8, 16 or 32 bits per channel by the internal format; a null image is 8-bit.
NoxImageColorDepth NoxImage_getColorDepth(NoxImage image);
/// The texture's GL_TEXTURE_WRAP_S as a wrap mode (any GL value outside the table reads as none).
NoxImageWrapMode NoxImage_getWrapMode(NoxImage image);
/// Sets GL_TEXTURE_WRAP_S and GL_TEXTURE_WRAP_T of the texture. Textures are shared by every image on
/// them, so this affects them all.
void NoxImage_setWrapMode(NoxImage image, NoxImageWrapMode wrapMode);
/// The rectangle centred at (0, 0), 2 wide and 2 × pixelsHigh / pixelsWide high.
NoxRectangle NoxImage_getRectangle(NoxImage image);
/// Non-null with a non-zero width and height.
bool NoxImage_isPopulated(NoxImage image);
/// True for null or zero size, or when every pixel is fully transparent.
bool NoxImage_isEmpty(NoxImage image);
/// True when no pixel's luminance byte exceeds `threshold` (0 to 255); false for null or zero size.
bool NoxImage_isBlackOrTransparent(NoxImage image, unsigned char threshold);

// ---- Comparison

/// Both null, the same texture, or the same size and every 8-bit BGRA channel within `tolerance` (a
/// one-channel image is compared with the red, green and blue of a four-channel one).
bool NoxImage_areEqualWithinTolerance(NoxImage a, NoxImage b, unsigned char tolerance);
bool NoxImage_areEqual(NoxImage a, NoxImage b);
/// Null after any image; then by width, then by height.
bool NoxImage_isLessThan(NoxImage a, NoxImage b);

// ---- Type module

/// NoxImage_makeFromJsonWithDimensions with 0, 0.
NoxImage NoxImage_makeFromJson(struct json_object *json);
/// Reads the in-process, interprocess and colour forms (see the header comment). Asking the pointer form
/// for another size gives a new record on the same texture; 0, 0 means the image's own size.
NoxImage NoxImage_makeFromJsonWithDimensions(struct json_object *json, unsigned long pixelsWide,
                                             unsigned long pixelsHigh);
/// {"pointer": address}; null for a null image. The caller owns the object.
struct json_object *NoxImage_getJson(NoxImage image);
/// Size, scale, pixel description and GL description (HTML); "No image" for null. The caller frees it.
char *NoxImage_getSummary(NoxImage image);
NoxImage NoxImage_makeFromString(const char *text);
/// Compact JSON text of the in-process form ("null" for null); the caller frees it.
char *NoxImage_getString(NoxImage image);

// ---- Copies, solid colours and the interprocess form
//
// These draw through the built-in shaders and the image renderer, so they are in libNoxImageTransfer
// (library/NoxImageTransfer.cpp), which programs using them link; loaded, it also gives the type's JSON
// reading the colour and shared-surface forms, and NoxImage_getInterprocessJson its drawing (without it,
// those give null and say so once).

/// A copy in a new pool texture (GL_TEXTURE_2D) at the source's colour depth, mirrored vertically with
/// `flip`, of the forced size where it is non-zero; with `forceAlpha` the copy keeps an alpha channel.
/// Null for a null image or a target other than GL_TEXTURE_2D and GL_TEXTURE_RECTANGLE (logged).
NoxImage NoxImage_makeCopy(NoxImage image, bool flip, unsigned int forcedWidth, unsigned int forcedHeight,
                           bool forceAlpha);
/// An opaque copy in a new GL_TEXTURE_RECTANGLE texture of the same size and depth.
NoxImage NoxImage_makeGlTextureRectangleCopy(NoxImage image);
/// A solid-colour 8-bit image; null for a zero size.
NoxImage NoxImage_makeColorImage(NoxColor color, unsigned int pixelsWide, unsigned int pixelsHigh);
/// {"ioSurface", "pixelsWide", "pixelsHigh", "scaleFactor"}: the image rendered into a shared surface that
/// another process of the user can read. Null for a null image or when no surface could be made.
struct json_object *NoxImage_getInterprocessJson(NoxImage image);
/// The interprocess form as compact JSON text ("null" for null); the caller frees it.
char *NoxImage_getInterprocessString(NoxImage image);
/// The free callback of an image wrapping a surface's texture: hands the texture back to the pool.
void NoxImage_IOSurfaceTextureFree(NoxImage image);

// ---- Receiving the interprocess form in another process

/// Asks `provider` for a texture of the form's size, fills it (as a GL_TEXTURE_RECTANGLE texture) from
/// the shared surface and answers its name; 0 when a key is missing, the provider gives 0 or the surface
/// is gone (logged). The size and the surface (one reference, which the caller releases after signalling
/// it with NoxIoSurfacePool_signal) are written through the out pointers that are non-null.
GLuint NoxImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *json,
                                                            NoxImageTextureProvider provider,
                                                            unsigned long *outputPixelsWide,
                                                            unsigned long *outputPixelsHigh,
                                                            NoxIoSurface *outputIoSurface);
/// Fills the caller's rectangle texture `clientTexture` of the given size from the form's surface
/// (stretched when the sizes differ). The surface is written through `outputIoSurface` as above. False
/// for texture 0, a missing key or a surface that is gone.
bool NoxImage_resolveInterprocessJsonUsingClientTexture(struct json_object *json, GLuint clientTexture,
                                                        unsigned long clientWidth, unsigned long clientHeight,
                                                        NoxIoSurface *outputIoSurface);
/// Draws the form's surface into the currently bound framebuffer (inside a NoxGlContext_perform block,
/// through `context`), flipped vertically with `flip`, stretched to the viewport with `stretch` (else
/// centred at its own size); then signals and releases the surface. False when it can't be read.
bool NoxImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *json, NoxGlContext context,
                                                     bool flip, bool stretch);

}  // extern "C"
