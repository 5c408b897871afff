/*
 * Implements images backed by an OpenGL texture, by CPU pixels, or by both. A memory image starts
 * with pixels only; its texture is made inside a GL block when first asked for, and the name is
 * then published atomically. In the other direction, NoxImage_getBuffer reads a texture back and
 * keeps each layout in a per-image cache, which an upload seeds with the caller's own buffer.
 * NoxImage_free gives back the texture, the pixels and the cached buffers, so pointers handed out
 * last as long as the image. Drawn and interprocess forms go through operations installed by
 * setDrawingOperations.
 */
#include "type/NoxImage.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"
#include "platform/yuv/NoxYuv.hh"
#include "type/NoxImageInternal.hh"
#include "type/NoxImageMemoryPool.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxImage.h"

namespace {

constexpr const char *cpuQueueLabel = "org.glimmerpane.image.cpu";

// Copies the C string and frees it; a constant without a name gives an empty string. These names
// double as cache keys in NoxImage_getBuffer and uploadKey, so both have to build them here to
// match.
std::string glName(GLenum value) {
    char *name = NoxGl_stringForConstant(value);
    std::string text = name ? name : "";
    free(name);
    return text;
}

// Turns the integer stored by jsonOfAddress back into a pointer. json-c gives 0 for JSON it can't
// read as a number, which becomes null. Nothing here checks the address, so a caller must have
// written the number itself or verify the result before using it.
void *addressOf(json_object *json) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(json_object_get_int64(json)));
}

// Stores the address as a bare number: the JSON owns nothing it points to, and putting the JSON
// frees neither image nor buffer.
json_object *jsonOfAddress(const void *address) {
    return json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)));
}

// ---- Memory images

/// The texture name as published so far (0: none yet). A memory image's texture is published inside a GL
/// block while readers outside one may look.
GLuint publishedTextureName(NoxImage image) {
    // The acquire load pairs with the release store in uploadMemory, so a thread that sees a
    // nonzero name also sees what was written before it was published.
    return __atomic_load_n(&image->glTextureName, __ATOMIC_ACQUIRE);
}

}  // namespace

/// A memory image's pixels and who frees them. A deferred image's pixels are made inside `produced`; until
/// then `pixels` is null and only that once-block touches `pixels`, `freeCallback` and `producer`.
struct NoxImageMemoryState {
    unsigned char *pixels;
    // Distance in bytes between the starts of two rows: at least four times the width and a
    // multiple of four, so it may include padding.
    size_t bytesPerRow;
    NoxImagePixelOrder order;
    NoxImageBufferFreeCallback freeCallback;
    // Set before the image is registered and not changed afterwards, so memoryPixels can test it
    // without a lock.
    bool deferred = false;
    NoxImagePixelProducer producer;
    NoxDispatchOnce produced;
};

namespace {

// The deferred maker passes null pixels and no callback, because memoryPixels fills in both later.
NoxImageMemoryState *newMemoryState(unsigned char *pixels, size_t bytesPerRow, NoxImagePixelOrder order,
                                    NoxImageBufferFreeCallback freeCallback) {
    auto *memory = new NoxImageMemoryState{};
    memory->pixels = pixels;
    memory->bytesPerRow = bytesPerRow;
    memory->order = order;
    memory->freeCallback = std::move(freeCallback);
    return memory;
}

/// An image record for memory pixels, without a texture yet; its `memory` is the caller's to set.
NoxImage newMemoryRecord(unsigned int pixelsWide, unsigned int pixelsHigh, bool opaque) {
    NoxImage image = new _NoxImage{};
    // Opacity is recorded in the internal format: a GL_RGB texture keeps no alpha, although the
    // pixels in memory still take four bytes each.
    image->glInternalFormat = opaque ? GL_RGB : GL_RGBA;
    image->glTextureTarget = GL_TEXTURE_2D;
    image->pixelsWide = pixelsWide;
    image->pixelsHigh = pixelsHigh;
    image->scaleFactor = 1;
    return image;
}

/// The memory image's pixels, made first for a deferred image; null when they couldn't be.
unsigned char *memoryPixels(NoxImage image) {
    NoxImageMemoryState &memory = *image->memory;
    if (!memory.deferred) return memory.pixels;
    // Callers arriving together share one run of this block. A failed allocation is final as well:
    // the block doesn't run again, and later calls keep returning null.
    NoxDispatch_once(&memory.produced, [&] {
        // Deferred rows have no padding, so a 100×50 image takes 400 × 50 = 20000 bytes. The same
        // count is captured below for handing the buffer back to the pool.
        const size_t bytes = memory.bytesPerRow * image->pixelsHigh;
        unsigned char *pixels = nox::image::takePooledBuffer(bytes);
        if (!pixels) {
            NOX_LOG(NoxLogError, "Couldn't allocate %zu bytes for a %llux%llu image.", bytes,
                    static_cast<unsigned long long>(image->pixelsWide),
                    static_cast<unsigned long long>(image->pixelsHigh));
        } else {
            // A producer that reports failure leaves transparent black instead of whatever it or
            // the pooled buffer had left there.
            if (!memory.producer(pixels, memory.bytesPerRow)) memset(pixels, 0, bytes);
            memory.freeCallback = [bytes](void *buffer) {
                nox::image::givePooledBufferBack(static_cast<unsigned char *>(buffer), bytes);
            };
        }
        // The producer isn't called again, so dropping it here releases whatever it captured.
        memory.producer = nullptr;
        memory.pixels = pixels;
    });
    return memory.pixels;
}

/// Makes the memory image's texture and publishes its name; inside a block. False (logged) on failure.
bool uploadMemory(NoxImage image, NoxGlContext context) {
    const NoxImageMemoryState &memory = *image->memory;
    // The pixels are made before a texture is taken, so a failure here leaves no texture to hand
    // back.
    const unsigned char *pixels = memoryPixels(image);
    if (!pixels) return false;
    const GLenum format = memory.order == NoxImagePixelOrder_Bgra ? GL_BGRA : GL_RGBA;
    const GLuint texture =
        NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, image->glInternalFormat,
                             image->pixelsWide, image->pixelsHigh, format, nullptr);
    if (!texture) return false;
    // Drains errors left by earlier GL calls, so that the check after the upload reports this
    // upload alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Strides are whole pixels (the maker checks that they hold a row), so a row length walks them.
    const bool padded = memory.bytesPerRow != 4 * image->pixelsWide;
    // With a width of 100 and 416 bytes per row, GL steps 104 pixels from row to row and uploads
    // the first 100 of each.
    if (padded) glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(memory.bytesPerRow / 4));
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(image->pixelsWide),
                    static_cast<GLsizei>(image->pixelsHigh), format, GL_UNSIGNED_BYTE, pixels);
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, 0);
    // Unpack settings belong to the context and outlive this call, so the default of 0 goes back
    // for the next upload.
    if (padded) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (error != GL_NO_ERROR) {
        NOX_LOG(NoxLogError, "Couldn't upload a %llux%llu memory image: OpenGL Error %d",
                static_cast<unsigned long long>(image->pixelsWide),
                static_cast<unsigned long long>(image->pixelsHigh), static_cast<int>(error));
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, image->glInternalFormat,
                                image->pixelsWide, image->pixelsHigh, texture);
        return false;
    }
    // The image's hold on the texture, given back in NoxImage_free. It comes before the store, so
    // a reader that sees the name finds the texture already held.
    NoxGlTexture_retain(texture, nullptr, nullptr);
    __atomic_store_n(&image->glTextureName, texture, __ATOMIC_RELEASE);
    return true;
}

// ---- The CPU buffer cache
//
// cpuData maps a key naming a pixel layout to {"buffer": address, "freeCallback": address of a
// NoxImageBufferFreeCallback}. While one reader reads a layout back, its entry is {"pending": true}: other
// readers of that layout wait for it instead of reading it again.

void createCpuState(NoxImage image) {
    // Runs at the first buffer upload or cached read-back, so an image that needs neither has no
    // queue and no cache. The once-block keeps two first readers from making separate caches.
    NoxDispatch_once(&image->cpuQueueInitialized, [image] {
        image->cpuQueue = NoxDispatchQueue_createSerial(cpuQueueLabel);
        image->cpuData = json_object_new_object();
    });
}

json_object *makeCacheEntry(void *buffer, NoxImageBufferFreeCallback freeCallback) {
    json_object *entry = json_object_new_object();
    json_object_object_add(entry, "buffer", jsonOfAddress(buffer));
    // The entry can hold only an address, so the callback is moved to the heap; freeCacheEntry
    // runs it and deletes it.
    json_object_object_add(entry, "freeCallback",
                           jsonOfAddress(new NoxImageBufferFreeCallback(std::move(freeCallback))));
    return entry;
}

/// The buffer of a finished entry; null for a pending one.
unsigned char *bufferOfEntry(json_object *entry) {
    json_object *buffer = nullptr;
    // A pending entry has no "buffer" member, which is how NoxImage_getBuffer tells it from a
    // finished one.
    if (!json_object_object_get_ex(entry, "buffer", &buffer)) return nullptr;
    return static_cast<unsigned char *>(addressOf(buffer));
}

void freeCacheEntry(json_object *entry) {
    json_object *buffer = nullptr, *callback = nullptr;
    // A pending entry owns nothing and ends here. For a finished one this must run before
    // json_object_put, which frees the numbers but not the buffer and callback they point to.
    if (!json_object_object_get_ex(entry, "buffer", &buffer) ||
        !json_object_object_get_ex(entry, "freeCallback", &callback))
        return;
    auto *freeCallback = static_cast<NoxImageBufferFreeCallback *>(addressOf(callback));
    if (*freeCallback) (*freeCallback)(addressOf(buffer));
    delete freeCallback;
}

/// Readers waiting for another reader's read-back of the same layout sleep here; every finished read-back
/// advances the generation and wakes them to look again.
struct ReadBackWaiters {
    nox::Mutex mutex;
    std::condition_variable changed;
    // One counter serves every image, so an advance may come from an unrelated read-back, and a
    // woken reader has to check its own cache again.
    uint64_t generation NOX_GUARDED_BY(mutex) = 0;
};

ReadBackWaiters &readBackWaiters() {
    static ReadBackWaiters *waiters = new ReadBackWaiters;  // outlives static teardown
    return *waiters;
}

uint64_t readBackGeneration() {
    ReadBackWaiters &waiters = readBackWaiters();
    nox::Lock lock(waiters.mutex);
    return waiters.generation;
}

void waitForReadBackAfter(uint64_t generation) {
    ReadBackWaiters &waiters = readBackWaiters();
    nox::Lock lock(waiters.mutex);
    // If the caller saw 7 and the count is already 8, the predicate holds at once and there is no
    // sleep. It also sends the thread back to sleep after a wake-up without a change.
    waiters.changed.wait(lock.native(), [&waiters, generation]() NOX_REQUIRES(waiters.mutex) {
        return waiters.generation != generation;
    });
}

void announceReadBack() {
    ReadBackWaiters &waiters = readBackWaiters();
    {
        nox::Lock lock(waiters.mutex);
        ++waiters.generation;
    }
    // Notifying after the lock is released lets woken threads take the mutex without first waiting
    // for this one.
    waiters.changed.notify_all();
}

// ---- Read-back layouts

struct ReadLayout {
    // Multiplied by the field below, this gives the size of one pixel in the buffer: 4 × 2 = 8
    // bytes for GL_RGBA16F_ARB.
    unsigned int channels;
    unsigned int bytesPerChannel;
    GLenum format;
    GLenum type;
};

// Splits a requested format into the separate format and type that glGetTexImage takes.
// GL_RGBA32F_ARB, GL_RGBA16F_ARB and GL_RGBA16I_EXT come back in blue, green, red, alpha order, as
// their GL_BGRA entries show. For an unknown format `layout` stays unset, so the caller must test
// the result first.
bool readLayoutFor(GLenum requestedFormat, ReadLayout *layout) {
    switch (requestedFormat) {
        case GL_RGB:
            *layout = {3, 1, GL_RGB, GL_UNSIGNED_BYTE};
            return true;
        case GL_RGBA:
            *layout = {4, 1, GL_RGBA, GL_UNSIGNED_BYTE};
            return true;
        case GL_LUMINANCE:
            *layout = {1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE};
            return true;
        case GL_LUMINANCE_ALPHA:
            *layout = {2, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE};
            return true;
        case GL_BGR:
            *layout = {3, 1, GL_BGR, GL_UNSIGNED_BYTE};
            return true;
        case GL_BGRA:
            *layout = {4, 1, GL_BGRA, GL_UNSIGNED_BYTE};
            return true;
        case GL_DEPTH_COMPONENT16:
            *layout = {1, 2, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT};
            return true;
        case GL_R16:
            *layout = {1, 2, GL_RED, GL_UNSIGNED_SHORT};
            return true;
        case GL_RGBA32F_ARB:
            *layout = {4, 4, GL_BGRA, GL_FLOAT};
            return true;
        case GL_RGBA16F_ARB:
            *layout = {4, 2, GL_BGRA, GL_HALF_FLOAT};
            return true;
        case GL_RGBA16I_EXT:
            *layout = {4, 2, GL_BGRA, GL_UNSIGNED_SHORT};
            return true;
        default:
            return false;
    }
}

/// `a` × `b`, false when it overflows.
bool multiply(size_t a, size_t b, size_t *product) {
    return !__builtin_mul_overflow(a, b, product);
}

/// Reads the image's texture back in `layout` into a new malloc'd buffer of the image's size (rows packed,
/// bottom row first); null on failure (logged).
unsigned char *readTexture(NoxImage image, const ReadLayout &layout) {
    const size_t pixelBytes = static_cast<size_t>(layout.channels) * layout.bytesPerChannel;
    size_t rowBytes = 0, size = 0;
    // The products are checked before malloc, since a wrapped one would give a small buffer for GL
    // to overrun. A 1920×1080 GL_RGB image takes 5760 bytes a row and 6220800 in all.
    if (!multiply(pixelBytes, image->pixelsWide, &rowBytes) ||
        !multiply(rowBytes, image->pixelsHigh, &size)) {
        NOX_LOG(NoxLogError, "A %llux%llu image is too large to read back.",
                static_cast<unsigned long long>(image->pixelsWide),
                static_cast<unsigned long long>(image->pixelsHigh));
        return nullptr;
    }
    unsigned char *buffer = static_cast<unsigned char *>(malloc(size));
    if (!buffer) {
        NOX_LOG(NoxLogError, "Couldn't allocate %zu bytes to read the image back.", size);
        return nullptr;
    }

    // For a memory image this may upload the pixels first, so that there is a texture to read.
    const GLuint name = NoxImage_getGlTextureName(image);
    if (!name) {
        free(buffer);
        return nullptr;
    }
    // Stays false if the block isn't run, which then counts as a failure instead of returning an
    // unfilled buffer.
    bool ran = false;
    GLenum error = GL_NO_ERROR;
    bool noStorage = false;
    NoxGlContext_perform([&](NoxGlContext) {
        ran = true;
        const GLenum target = static_cast<GLenum>(image->glTextureTarget);
        while (glGetError() != GL_NO_ERROR) {
        }
        glBindTexture(target, name);

        // A record made from another image's in-process JSON with a new size names a texture of another
        // size: read what the texture holds and keep the part both sizes share, so the read never writes
        // beyond the buffer.
        GLint textureWidth = 0, textureHeight = 0;
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &textureWidth);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &textureHeight);
        if (textureWidth <= 0 || textureHeight <= 0) {
            // A return inside the lambda leaves just the block, so this flag carries the failure
            // out to the cleanup below.
            noStorage = true;
            glBindTexture(target, 0);
            return;
        }
        const bool sameSize = static_cast<uint64_t>(textureWidth) == image->pixelsWide &&
                              static_cast<uint64_t>(textureHeight) == image->pixelsHigh;
        const size_t textureRowBytes = pixelBytes * static_cast<size_t>(textureWidth);
        // With equal sizes GL writes straight into the result; otherwise it writes the whole
        // texture into a temporary buffer sized for the texture.
        unsigned char *destination =
            sameSize
                ? buffer
                : static_cast<unsigned char *>(malloc(textureRowBytes * static_cast<size_t>(textureHeight)));
        if (!destination) {
            error = GL_OUT_OF_MEMORY;
            glBindTexture(target, 0);
            return;
        }

        // GL pads packed rows to 4 bytes by default. A GL_RGB row of 5 pixels has 15 bytes but
        // would take up 16, shifting the later rows and running past the buffer, so such rows are
        // read with alignment 1.
        if (textureRowBytes % 4) glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(target, 0, layout.format, layout.type, destination);
        error = glGetError();
        glBindTexture(target, 0);
        if (textureRowBytes % 4) glPixelStorei(GL_PACK_ALIGNMENT, 4);

        if (!sameSize) {
            // Whatever the texture doesn't cover stays zero. With four-byte pixels, an image 10
            // wide on a texture 6 wide gets 24 bytes copied into each 40-byte row.
            memset(buffer, 0, size);
            const size_t rows = std::min<uint64_t>(image->pixelsHigh, static_cast<uint64_t>(textureHeight));
            const size_t copied = std::min(rowBytes, textureRowBytes);
            for (size_t row = 0; row < rows; ++row)
                memcpy(buffer + row * rowBytes, destination + row * textureRowBytes, copied);
            free(destination);
        }
    });

    if (!ran) {
        free(buffer);
        return nullptr;
    }
    if (noStorage) {
        NOX_LOG(NoxLogError, "Texture %u has no pixels to read back.", name);
        free(buffer);
        return nullptr;
    }
    if (error != GL_NO_ERROR) {
        NOX_LOG(NoxLogInfo, "OpenGL Error: %d", static_cast<int>(error));
        free(buffer);
        return nullptr;
    }
    return buffer;
}

// ---- Uploads

unsigned int bytesPerChannelOf(NoxImageColorDepth depth) {
    return depth == NoxImageColorDepth_32 ? 4 : depth == NoxImageColorDepth_16 ? 2 : 1;
}

// Depths of 16 and 32 bits mean half and full floats whatever the format; only the remaining depth
// lets the format choose its type.
GLenum uploadTypeOf(GLenum format, NoxImageColorDepth depth) {
    if (depth == NoxImageColorDepth_16) return GL_HALF_FLOAT;
    if (depth == NoxImageColorDepth_32) return GL_FLOAT;
    return NoxGlTexture_getType(format);
}

// Shared by the whole process, so the notice and its backtrace appear once, however many images
// are refused.
std::atomic<bool> missingFreeCallbackLogged{false};

/// 8-bit 4:2:2 YCbCr in the byte order Cb Y0 Cr Y1 (two pixels share their chroma; a last odd pixel has
/// neutral red chroma), video range, as RGB floats with the BT.601 matrix that GL's YCbCr textures
/// use. GL uploads these only into YCbCr textures, and the image's texture is an RGB one.
std::vector<float> rgbOfYcbcr(const unsigned char *pixels, unsigned int width, unsigned int height,
                              size_t bytesPerRow) {
    std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
    float *out = rgb.data();
    for (unsigned int y = 0; y < height; ++y) {
        const unsigned char *row = pixels + y * bytesPerRow;
        for (unsigned int x = 0; x < width; ++x) {
            // Clearing the lowest bit gives the even pixel that starts the pair. For x = 3 the
            // pair is 2: Cb is byte 4, Cr byte 6 and the pixel's own luma byte 7. In a row 5 wide,
            // x = 4 has Cb at byte 8 and luma at byte 9, but byte 10 lies past the row's pixels,
            // so Cr is 128.
            const unsigned int pair = x & ~1u;
            const int cb = row[pair * 2];
            const int cr = pair + 1 < width ? row[pair * 2 + 2] : 128;
            const NoxYuvRgb color = NoxYuv_toRgb(NoxYuv_bt601Limited, row[x * 2 + 1], cb, cr);
            // Floats could carry values beyond the video range into the upload, so each channel is
            // bounded to 0 to 1.
            for (double channel : {color.r, color.g, color.b})
                *out++ = std::clamp(static_cast<float>(channel / 255.), 0.f, 1.f);
        }
    }
    return rgb;
}

// ---- Descriptions

const char *describeInternalFormat(GLuint internalFormat) {
    switch (internalFormat) {
        case GL_DEPTH_COMPONENT:
        case GL_LUMINANCE16F_ARB:
            return "intensity, 16-bit signed float";
        case GL_RGB:
            return "RGB, each channel 8-bit unsigned integer";
        case GL_RGBA:
            return "RGBA, each channel 8-bit unsigned integer";
        case GL_LUMINANCE8:
            return "intensity, 8-bit unsigned integer";
        case GL_LUMINANCE8_ALPHA8:
            return "intensity+alpha, each channel 8-bit unsigned integer";
        case GL_RGBA32F_ARB:
            return "RGBA, each channel 32-bit signed float";
        case GL_RGB32F_ARB:
            return "RGB, each channel 32-bit signed float";
        case GL_LUMINANCE32F_ARB:
            return "intensity, 32-bit signed float";
        case GL_LUMINANCE_ALPHA32F_ARB:
            return "intensity+alpha, each channel 32-bit signed float";
        case GL_RGBA16F_ARB:
            return "RGBA, each channel 16-bit signed float";
        case GL_RGB16F_ARB:
            return "RGB, each channel 16-bit signed float";
        case GL_LUMINANCE_ALPHA16F_ARB:
            return "intensity+alpha, each channel 16-bit signed float";
        default:
            return "(unknown)";
    }
}

/// The operations of the drawing library, once it has loaded.
std::atomic<const nox::image::DrawingOperations *> drawingOperations{nullptr};

/// The drawing operations, or null after saying (once per process) that the drawing library isn't loaded.
const nox::image::DrawingOperations *drawing() {
    // The acquire load pairs with the release store in setDrawingOperations: a caller that sees
    // the pointer also sees a filled-in table.
    const nox::image::DrawingOperations *operations = drawingOperations.load(std::memory_order_acquire);
    static std::atomic<bool> logged{false};
    if (!operations && !logged.exchange(true))
        NOX_LOG(NoxLogError,
                "Copies, solid-colour images and the interprocess form of images need "
                "libNoxImageTransfer, "
                "which isn't loaded.");
    return operations;
}

// Common end of the texture makers, which check the name and the size beforehand. The texture is
// held together with the client's callback and context, or with null for both when it came through
// NoxImage_make.
NoxImage makeRecord(GLuint name, GLuint internalFormat, GLenum target, unsigned long width,
                    unsigned long height, NoxImageFreeCallback freeCallback, void *freeCallbackContext) {
    NoxImage t = new _NoxImage{};
    t->glTextureName = name;
    t->glInternalFormat = internalFormat;
    t->glTextureTarget = target;
    t->pixelsWide = width;
    t->pixelsHigh = height;
    t->scaleFactor = 1;
    t->freeCallbackContext = freeCallbackContext;
    NoxRegister(t, NoxImage_free);
    NoxGlTexture_retain(name, freeCallback, freeCallbackContext);
    return t;
}

}  // namespace

extern "C" {

const char *NoxImage__moduleDetails =
    R"({"title":"Image","description":"An image residing in GPU memory (an OpenGL texture).",)"
    R"("keywords":["bitmap","picture","texture","frame"],"version":"1.0.0",)"
    R"("dependencies":["NoxColor","NoxImageColorDepth","NoxImageWrapMode","NoxList_NoxImage","NoxShader",)"
    R"("NoxImageRenderer","NoxGlContext","NoxGlPool","NoxSurface"]})";

// ---- Construction and ownership

NoxImage NoxImage_make(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                       unsigned long pixelsHigh) {
    // Takes the size on trust and doesn't ask GL whether the texture has it; readTexture copes
    // with a mismatch.
    if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
    return makeRecord(glTextureName, glInternalFormat, GL_TEXTURE_2D, pixelsWide, pixelsHigh, nullptr,
                      nullptr);
}

NoxImage NoxImage_makeClientOwned(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh, NoxImageFreeCallback freeCallback,
                                  void *freeCallbackContext) {
    if (!freeCallback) {
        NOX_LOG(NoxLogError, "freeCallback may not be NULL.");
        return nullptr;
    }
    if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
    return makeRecord(glTextureName, glInternalFormat, GL_TEXTURE_2D, pixelsWide, pixelsHigh, freeCallback,
                      freeCallbackContext);
}

NoxImage NoxImage_makeClientOwnedGlTextureRectangle(GLuint glTextureName, GLuint glInternalFormat,
                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
                                                    NoxImageFreeCallback freeCallback,
                                                    void *freeCallbackContext) {
    if (!freeCallback) {
        NOX_LOG(NoxLogError, "freeCallback may not be NULL.");
        return nullptr;
    }
    if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
    // GL refuses to bind a texture name to a target other than its first, so the record keeps the
    // rectangle target for later binds.
    return makeRecord(glTextureName, glInternalFormat, GL_TEXTURE_RECTANGLE, pixelsWide, pixelsHigh,
                      freeCallback, freeCallbackContext);
}

NoxImage NoxImage_makeFromBuffer(const void *pixels, GLuint format, unsigned int pixelsWide,
                                 unsigned int pixelsHigh, NoxImageColorDepth colorDepth,
                                 NoxImageBufferFreeCallback freeCallback) {
    // A stride of 0 stands for rows without padding.
    return NoxImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, colorDepth,
                                             std::move(freeCallback));
}

NoxImage NoxImage_makeFromBufferWithStride(const void *pixels, GLuint format, unsigned int pixelsWide,
                                           unsigned int pixelsHigh, unsigned int bytesPerRow,
                                           NoxImageColorDepth colorDepth,
                                           NoxImageBufferFreeCallback freeCallback) {
    if (!pixels || !pixelsWide || !pixelsHigh) return nullptr;
    if (!freeCallback) {
        if (!missingFreeCallbackLogged.exchange(true)) {
            NOX_LOG(
                NoxLogInfo,
                "NoxImage_makeFromBuffer() and NoxImage_makeFromBufferWithStride() now take ownership of "
                "`pixels`, and therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm "
                "giving up and outputting an empty image.  Please update the plugin listed in the backtrace "
                "below.");
            NoxLog_backtrace();
        }
        return nullptr;
    }

    const GLuint internalFormat = NoxImageColorDepth_getGlInternalFormat(format, colorDepth);
    // YCbCr pixels are two bytes each, whatever precision the texture has.
    const bool ycbcr = format == GL_YCBCR_422_APPLE;
    // Four channels at 16-bit depth make 4 × 2 = 8 bytes, so 100 such pixels need 800 bytes a row.
    const unsigned int bytesPerPixel =
        ycbcr ? 2 : NoxGlTexture_getChannelCount(format) * bytesPerChannelOf(colorDepth);
    const GLenum type = uploadTypeOf(format, colorDepth);
    const NoxGlUnpackRows rows = NoxGlTexture_getUnpackRows(pixelsWide, bytesPerRow, bytesPerPixel);
    const unsigned long packedRowBytes = static_cast<unsigned long>(pixelsWide) * bytesPerPixel;

    // Zero is exempt because it means packed. For 100 four-byte pixels a stride of 396 is refused:
    // each row's last pixel would come from the next row, and on the last row from beyond the
    // buffer.
    if (bytesPerRow != 0 && bytesPerRow < packedRowBytes) {
        NOX_LOG(NoxLogError, "Rows of %u bytes can't hold %u pixels of %u bytes.", bytesPerRow, pixelsWide,
                bytesPerPixel);
        return nullptr;
    }
    // A notice, not a failure: the upload goes on through a packed copy. YCbCr is left out because
    // its rows are converted in any case.
    if (rows.repack && !ycbcr) {
        NOX_LOG(NoxLogInfo, "Not sure how to handle this stride:");
        NOX_LOG(NoxLogInfo, "\t%dx%d", pixelsWide, pixelsHigh);
        NOX_LOG(NoxLogInfo, "\tbytesPerRow   = %d", bytesPerRow);
        NOX_LOG(NoxLogInfo, "\tbytesPerPixel = %d", bytesPerPixel);
        NOX_LOG(NoxLogInfo, "\tleftoverBytes = %d", static_cast<int>(bytesPerRow - packedRowBytes));
    }

    GLuint texture = 0;
    GLenum error = GL_NO_ERROR;
    NoxGlContext_perform([&](NoxGlContext context) {
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat,
                                       pixelsWide, pixelsHigh, format, nullptr);
        // The texture name is still 0 here, which is enough for the check after the block to
        // return null.
        if (!texture) return;

        // Rows that no unpack setting walks are uploaded from a packed copy; YCbCr from an RGB conversion.
        unsigned char *packed = nullptr;
        const void *source = pixels;
        GLenum uploadFormat = format, uploadType = type;
        bool converted = false;
        std::vector<float> rgb;
        if (ycbcr) {
            // The vector is declared outside this branch so that its floats still exist when
            // glTexSubImage2D reads `source`.
            rgb = rgbOfYcbcr(static_cast<const unsigned char *>(pixels), pixelsWide, pixelsHigh,
                             bytesPerRow ? bytesPerRow : packedRowBytes);
            source = rgb.data();
            uploadFormat = GL_RGB;
            uploadType = GL_FLOAT;
            converted = true;
        } else if (rows.repack) {
            packed = static_cast<unsigned char *>(malloc(packedRowBytes * pixelsHigh));
            if (!packed) {
                // The texture has already been taken, so this code makes the error path after the
                // block give it back.
                error = GL_OUT_OF_MEMORY;
                return;
            }
            // With 12 bytes of pixels per row and a stride of 17, row 2 moves from byte 34 to byte
            // 24, leaving out the 5 trailing bytes of each row.
            for (unsigned int row = 0; row < pixelsHigh; ++row)
                memcpy(packed + row * packedRowBytes,
                       static_cast<const unsigned char *>(pixels) + row * bytesPerRow, packedRowBytes);
            source = packed;
            converted = true;
        }

        while (glGetError() != GL_NO_ERROR) {
        }
        // A converted source has rows without gaps, so the caller's stride settings no longer
        // describe it.
        const int alignment = converted ? 1 : rows.alignment;
        const int rowLength = converted ? 0 : rows.rowLengthPixels;
        if (alignment != 4) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        if (rowLength) glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(pixelsWide),
                        static_cast<GLsizei>(pixelsHigh), uploadFormat, uploadType, source);
        error = glGetError();
        glBindTexture(GL_TEXTURE_2D, 0);
        // 4 and 0 are GL's defaults. Uploads that don't set them rely on finding them, as
        // uploadMemory does with the row length of packed rows.
        if (alignment != 4) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (rowLength) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glFlush();
        // glTexSubImage2D has taken its copy by the time it returns, so the packed rows can go;
        // free accepts null when there were none.
        free(packed);
    });
    if (!texture) return nullptr;
    if (error != GL_NO_ERROR) {
        std::string formatName = glName(format);
        NOX_LOG(NoxLogError, "Couldn't upload %ux%u pixels of %s: OpenGL Error %d", pixelsWide, pixelsHigh,
                formatName.c_str(), static_cast<int>(error));
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, pixelsWide,
                                pixelsHigh, texture);
        return nullptr;
    }

    NoxImage image = NoxImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
    createCpuState(image);
    // The key describes the caller's buffer, not the converted upload. At 8 bits, alignment 1 and
    // no row length it is the bare format name, the key that NoxImage_getBuffer looks up, so
    // asking for that format returns the caller's buffer without a read-back. Other layouts get a
    // longer key and are not mistaken for it.
    const std::string key = nox::image::uploadKey(format, colorDepth, rows.repack ? 1 : rows.alignment,
                                                  (rows.repack || rows.rowLengthPixels) ? bytesPerRow : 0);
    // No other thread has the image yet, so the cache is written without going through its queue.
    // From here the buffer is the image's, and its callback runs in NoxImage_free.
    json_object_object_add(image->cpuData, key.c_str(),
                           makeCacheEntry(const_cast<void *>(pixels), std::move(freeCallback)));
    return image;
}

NoxImage NoxImage_makeInMemory(unsigned char *pixels, size_t bytesPerRow, NoxImagePixelOrder order,
                               unsigned int pixelsWide, unsigned int pixelsHigh, bool opaque,
                               NoxImageBufferFreeCallback freeCallback) {
    if (!pixels || !pixelsWide || !pixelsHigh || !freeCallback) return nullptr;
    // A width of 100 needs at least 400 bytes a row. 402 is refused because uploadMemory gives GL
    // the stride in whole pixels; 416 passes as 104 pixels.
    if (bytesPerRow < size_t{4} * pixelsWide || bytesPerRow % 4) {
        NOX_LOG(NoxLogError, "Rows of %zu bytes can't hold %u four-byte pixels.", bytesPerRow, pixelsWide);
        return nullptr;
    }
    NoxImage image = newMemoryRecord(pixelsWide, pixelsHigh, opaque);
    image->memory = newMemoryState(pixels, bytesPerRow, order, std::move(freeCallback));
    // Registration comes last, so a record that the reference counter knows is already complete.
    NoxRegister(image, NoxImage_free);
    return image;
}

GLuint NoxImage_getGlTextureName(NoxImage image) {
    if (!image) return 0;
    GLuint name = publishedTextureName(image);
    // A nonzero name ends the call without entering a GL block. A 0 is final too, unless there are
    // memory pixels to upload.
    if (name || !image->memory) return name;
    // Blocks are serialised: whoever runs first makes the texture, later ones find it.
    NoxGlContext_perform([&](NoxGlContext context) {
        // Tested again inside the block because two callers may both have seen 0; without this the
        // later one would make a second texture and overwrite the name of the first.
        if (!publishedTextureName(image)) uploadMemory(image, context);
    });
    // Still 0 if the upload failed. The failure isn't recorded, so the next call tries the upload
    // again.
    return publishedTextureName(image);
}

NoxImage NoxImage_makeInMemoryDeferred(unsigned int pixelsWide, unsigned int pixelsHigh, bool opaque,
                                       NoxImagePixelProducer producer) {
    if (!pixelsWide || !pixelsHigh || !producer) return nullptr;
    NoxImage image = newMemoryRecord(pixelsWide, pixelsHigh, opaque);
    // Just the layout is fixed now, as packed BGRA rows, which lets NoxImage_getBuffer hand out
    // the pixels directly for GL_BGRA. The buffer itself is taken when memoryPixels first runs.
    image->memory = newMemoryState(nullptr, size_t{4} * pixelsWide, NoxImagePixelOrder_Bgra, nullptr);
    image->memory->deferred = true;
    image->memory->producer = std::move(producer);
    NoxRegister(image, NoxImage_free);
    return image;
}

bool NoxImage_getMemory(NoxImage image, NoxImageMemory *memory) {
    if (!image || !image->memory) return false;
    // A deferred producer runs even when `memory` is null, so the call can also serve to have the
    // pixels made. The pointer handed out belongs to the image and must not outlive it.
    const unsigned char *pixels = memoryPixels(image);
    if (!pixels) return false;
    if (memory) *memory = NoxImageMemory{pixels, image->memory->bytesPerRow, image->memory->order};
    return true;
}

void NoxImage_free(void *value) {
    NoxImage image = static_cast<NoxImage>(value);
    // Uploads copy the pixels into the texture (there is no client storage to detach first), and other
    // records may still name the texture, so it is handed back as it is. A memory image may never have
    // made one.
    if (const GLuint name = publishedTextureName(image))
        NoxGlTexture_release(NoxGlTexturePool_Allocate, static_cast<GLenum>(image->glTextureTarget),
                             image->glInternalFormat, image->pixelsWide, image->pixelsHigh, name);
    if (NoxImageMemoryState *memory = image->memory) {
        // A deferred image's pixels exist once its once-block has run, which this frees after.
        if (memory->pixels && memory->freeCallback) memory->freeCallback(memory->pixels);
        delete memory;
    }
    // The queue and the cache are made together in createCpuState, so this one test covers both.
    if (image->cpuQueue) {
        NoxDispatchQueue_release(image->cpuQueue);
        json_object_object_foreach(image->cpuData, key, entry) {
            (void)key;
            freeCacheEntry(entry);
        }
        json_object_put(image->cpuData);
    }
    delete image;
}

void NoxImage_retain(NoxImage image) {
    NoxRetain(image);
}

void NoxImage_release(NoxImage image) {
    NoxRelease(image);
}

// ---- Pixels and properties

const unsigned char *NoxImage_getBuffer(NoxImage image, GLuint requestedFormat) {
    if (!image) return nullptr;
    if (image->glInternalFormat == GL_DEPTH_COMPONENT && requestedFormat != GL_DEPTH_COMPONENT16) {
        NOX_LOG(NoxLogError,
                "Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
        return nullptr;
    }
    if (const NoxImageMemoryState *memory = image->memory) {
        const GLenum own = memory->order == NoxImagePixelOrder_Bgra ? GL_BGRA : GL_RGBA;
        // Memory pixels serve directly when order and packing both match. A caller stepping by
        // width × 4 would drift on padded rows, so a padded image goes through its texture and a
        // packed read-back instead.
        if (requestedFormat == own && memory->bytesPerRow == 4 * image->pixelsWide)
            return memoryPixels(image);
    }
    createCpuState(image);
    const std::string key = glName(requestedFormat);

    for (;;) {
        // Cached ends the call. Reading means this caller placed the pending entry and must
        // replace or remove it. OtherReading means that another caller did.
        enum { Cached, Reading, OtherReading } state = Reading;
        const unsigned char *cached = nullptr;
        // Taken on each pass and before the lookup: a read-back finishing between lookup and wait
        // then changes the number, and the wait ends at once instead of missing it.
        const uint64_t generation = readBackGeneration();
        NoxDispatch_sync(image->cpuQueue, [&] {
            json_object *entry = nullptr;
            // Looking up and claiming are one step on the serial queue, so of several readers
            // arriving together just one finds no entry and claims the layout.
            if (!json_object_object_get_ex(image->cpuData, key.c_str(), &entry)) {
                json_object *pending = json_object_new_object();
                json_object_object_add(pending, "pending", json_object_new_boolean(true));
                json_object_object_add(image->cpuData, key.c_str(), pending);
                state = Reading;
            } else if ((cached = bufferOfEntry(entry))) {
                state = Cached;
            } else {
                state = OtherReading;
            }
        });
        if (state == Cached) return cached;

        // Another reader is reading this layout back: wait for its buffer. A caller inside a GL block
        // doesn't wait (that reader may be waiting for this caller's context); it reads the layout itself.
        if (state == OtherReading && !NoxGlContext_isPerforming()) {
            // After waking, the lookup starts over. The entry may be finished, may be gone after a
            // failed read, so that this caller can claim it, or may still be pending when an
            // unrelated read-back did the waking.
            waitForReadBackAfter(generation);
            continue;
        }

        ReadLayout layout;
        unsigned char *buffer = nullptr;
        // An unknown format leaves `buffer` null and goes on to the steps below, so the pending
        // entry is still removed and waiters are still woken.
        if (!readLayoutFor(requestedFormat, &layout))
            NOX_LOG(NoxLogError, "Unknown format %s.", key.c_str());
        else
            buffer = readTexture(image, layout);

        const unsigned char *answer = nullptr;
        NoxDispatch_sync(image->cpuQueue, [&] {
            json_object *entry = nullptr;
            const bool present = json_object_object_get_ex(image->cpuData, key.c_str(), &entry);
            unsigned char *existing = present ? bufferOfEntry(entry) : nullptr;
            // Two callers can have read the same layout, since one inside a GL block doesn't wait.
            // The first to get here stores its buffer; the second frees its own and returns the
            // stored one, so a pointer already handed out stays valid.
            if (existing) {
                answer = existing;
                free(buffer);
            } else if (buffer) {
                // Takes the place of the pending entry, whose JSON json-c releases.
                json_object_object_add(image->cpuData, key.c_str(),
                                       makeCacheEntry(buffer, [](void *b) { free(b); }));
                answer = buffer;
            } else if (present && state == Reading) {
                // After a failure the reader that made the claim removes it, so a later call can
                // try again. A reader that merely read alongside leaves the claim to its owner.
                json_object_object_del(image->cpuData, key.c_str());
            }
        });
        // Comes after the cache is settled, and on failure too: earlier, waiters would wake to the
        // same pending entry, and without it they could sleep on.
        announceReadBack();
        return answer;
    }
}

NoxImageColorDepth NoxImage_getColorDepth(NoxImage image) {
    if (!image) return NoxImageColorDepth_8;
    // Gives the precision of one channel, not of a whole pixel, so GL_RGBA counts as 8. An
    // internal format without a case is logged and counts as 8 too.
    switch (image->glInternalFormat) {
        case GL_RGB:
        case GL_RGBA:
        case GL_BGRA:
        case GL_LUMINANCE8:
        case GL_LUMINANCE8_ALPHA8:
        case GL_RGBA8:
        case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
        case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
            return NoxImageColorDepth_8;
        case GL_DEPTH_COMPONENT:
        case GL_RGB16:
        case GL_RGBA16:
        case GL_RGBA16F_ARB:
        case GL_RGB16F_ARB:
        case GL_LUMINANCE16F_ARB:
        case GL_LUMINANCE_ALPHA16F_ARB:
            return NoxImageColorDepth_16;
        case GL_RGBA32F_ARB:
        case GL_RGB32F_ARB:
        case GL_LUMINANCE32F_ARB:
        case GL_LUMINANCE_ALPHA32F_ARB:
            return NoxImageColorDepth_32;
        default: {
            std::string name = glName(image->glInternalFormat);
            NOX_LOG(NoxLogError, "Unknown glInternalFormat %x (%s)", image->glInternalFormat, name.c_str());
            return NoxImageColorDepth_8;
        }
    }
}

NoxImageWrapMode NoxImage_getWrapMode(NoxImage image) {
    if (!image) return NoxImageWrapMode_None;
    // Keeps its 0 if the block isn't run, which the switch below turns into None.
    GLint wrap = 0;
    const GLuint name = NoxImage_getGlTextureName(image);
    if (!name) return NoxImageWrapMode_None;
    NoxGlContext_perform([&](NoxGlContext) {
        const GLenum target = static_cast<GLenum>(image->glTextureTarget);
        glBindTexture(target, name);
        // Asking for S is enough, because NoxImage_setWrapMode gives S and T the same mode.
        glGetTexParameteriv(target, GL_TEXTURE_WRAP_S, &wrap);
        glBindTexture(target, 0);
    });
    switch (wrap) {
        case GL_CLAMP_TO_EDGE:
            return NoxImageWrapMode_ClampEdge;
        case GL_REPEAT:
            return NoxImageWrapMode_Repeat;
        case GL_MIRRORED_REPEAT:
            return NoxImageWrapMode_MirroredRepeat;
        default:
            return NoxImageWrapMode_None;
    }
}

void NoxImage_setWrapMode(NoxImage image, NoxImageWrapMode wrapMode) {
    if (!image) return;
    // The initial value also covers a mode that has no case below.
    GLint wrap = GL_CLAMP_TO_BORDER;
    switch (wrapMode) {
        case NoxImageWrapMode_None:
            wrap = GL_CLAMP_TO_BORDER;
            break;
        case NoxImageWrapMode_ClampEdge:
            wrap = GL_CLAMP_TO_EDGE;
            break;
        case NoxImageWrapMode_Repeat:
            wrap = GL_REPEAT;
            break;
        case NoxImageWrapMode_MirroredRepeat:
            wrap = GL_MIRRORED_REPEAT;
            break;
    }
    // May upload a memory image, because the mode is stored in the texture and not in the record.
    // Other records naming the same texture therefore get the new mode as well.
    const GLuint name = NoxImage_getGlTextureName(image);
    if (!name) return;
    NoxGlContext_perform([&](NoxGlContext) {
        const GLenum target = static_cast<GLenum>(image->glTextureTarget);
        glBindTexture(target, name);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
        glBindTexture(target, 0);
        // Rectangle textures refuse the repeating modes; that refusal stays with this call.
        while (glGetError() != GL_NO_ERROR) {
        }
        glFlush();
    });
}

NoxRectangle NoxImage_getRectangle(NoxImage image) {
    NoxRectangle rectangle{};
    if (!image || !image->pixelsWide) return rectangle;
    rectangle.size.x = 2;
    // The width is 2 for each image and the height follows from the proportions: 1920×1080 gives 2
    // × 1080 / 1920 = 1.125. The width was checked above, so this doesn't divide by zero.
    rectangle.size.y = static_cast<float>(2. * static_cast<double>(image->pixelsHigh) /
                                          static_cast<double>(image->pixelsWide));
    return rectangle;
}

bool NoxImage_isPopulated(NoxImage image) {
    return image && image->pixelsWide && image->pixelsHigh;
}

bool NoxImage_isEmpty(NoxImage image) {
    if (!NoxImage_isPopulated(image)) return true;
    // Alpha is the fourth byte of a BGRA pixel, and one nonzero alpha settles the answer; the
    // colours aren't looked at. An image whose pixels can't be read counts as empty.
    const unsigned char *pixels = NoxImage_getBuffer(image, GL_BGRA);
    if (!pixels) return true;
    const size_t count = image->pixelsWide * image->pixelsHigh;
    for (size_t i = 0; i < count; ++i)
        if (pixels[i * 4 + 3]) return false;
    return true;
}

bool NoxImage_isBlackOrTransparent(NoxImage image, unsigned char threshold) {
    if (!NoxImage_isPopulated(image)) return false;
    // Compares one luminance byte per pixel and doesn't look at alpha. With a threshold of 10, a
    // byte of 10 passes and 11 ends the search. Unlike in NoxImage_isEmpty, an image that can't be
    // read gives false.
    const unsigned char *pixels = NoxImage_getBuffer(image, GL_LUMINANCE);
    if (!pixels) return false;
    const size_t count = image->pixelsWide * image->pixelsHigh;
    for (size_t i = 0; i < count; ++i)
        if (pixels[i] > threshold) return false;
    return true;
}

// ---- Comparison

bool NoxImage_areEqualWithinTolerance(NoxImage a, NoxImage b, unsigned char tolerance) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh) return false;
    if (a == b) return true;
    // Uses the published names, so comparing doesn't upload a memory image just to learn its
    // texture. A shared texture settles the answer without a read-back.
    const GLuint textureA = publishedTextureName(a), textureB = publishedTextureName(b);
    if (textureA && textureA == textureB) return true;
    if (a->memory && b->memory && memoryPixels(a) && memoryPixels(a) == memoryPixels(b)) return true;

    // Both images are read in one layout whatever their own formats, so their bytes line up. If
    // either can't be read, the two count as different.
    const unsigned char *pa = NoxImage_getBuffer(a, GL_BGRA);
    const unsigned char *pb = NoxImage_getBuffer(b, GL_BGRA);
    if (!pa || !pb) return false;
    const unsigned int channelsA = NoxGlTexture_getChannelCount(a->glInternalFormat);
    const unsigned int channelsB = NoxGlTexture_getChannelCount(b->glInternalFormat);
    const long width = static_cast<long>(a->pixelsWide);
    const size_t pixelCount = a->pixelsWide * a->pixelsHigh;
    // The bytes are promoted to int before the subtraction, so the difference can be negative. A
    // tolerance of 2 accepts 200 against 202 and rejects 200 against 203.
    auto differs = [tolerance](unsigned char x, unsigned char y) { return abs(x - y) > tolerance; };

    if ((channelsA == 4 && channelsB == 1) || (channelsA == 1 && channelsB == 4)) {
        // The one-channel image's intensity stands for each of the other's colour channels.
        const unsigned char *colour = channelsA == 4 ? pa : pb;
        const unsigned char *intensity = channelsA == 4 ? pb : pa;
        for (size_t i = 0; i < pixelCount; ++i) {
            // GL returns the intensity of a luminance texture as red, with green and blue 0. In
            // BGRA order that is l[2], so it is compared with all three colour bytes, and alpha
            // with alpha.
            const unsigned char *c = colour + i * 4, *l = intensity + i * 4;
            if (differs(l[2], c[0]) || differs(l[2], c[1]) || differs(l[2], c[2]) || differs(l[3], c[3])) {
                if (NoxIsDebugEnabled()) {
                    // Goes back to the order a, b for the message, since `colour` and `intensity`
                    // may have swapped them.
                    const unsigned char *x = pa + i * 4, *y = pb + i * 4;
                    NOX_LOG(NoxLogInfo,
                            "Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
                            static_cast<long>(i) % width, static_cast<long>(i) / width, x[2], x[1], x[0],
                            x[3], y[2], y[1], y[0], y[3]);
                }
                return false;
            }
        }
        return true;
    }

    const size_t byteCount = pixelCount * 4;
    for (size_t i = 0; i < byteCount; ++i)
        if (differs(pa[i], pb[i])) {
            if (NoxIsDebugEnabled()) {
                // Turns the byte index into a pixel. At a width of 100, byte 1002 belongs to pixel
                // 250, which is coordinate (50,2).
                const size_t pixel = i / 4;
                const unsigned char *x = pa + pixel * 4, *y = pb + pixel * 4;
                NOX_LOG(
                    NoxLogInfo,
                    "Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs "
                    "%d,%d,%d,%d)",
                    static_cast<long>(pixel) % width, static_cast<long>(pixel) / width, pa[i], pb[i],
                    tolerance, x[2], x[1], x[0], x[3], y[2], y[1], y[0], y[3]);
            }
            return false;
        }
    return true;
}

bool NoxImage_areEqual(NoxImage a, NoxImage b) {
    return NoxImage_areEqualWithinTolerance(a, b, 0);
}

bool NoxImage_isLessThan(NoxImage a, NoxImage b) {
    // An image sorts before null. Two images of the same size are neither less than the other,
    // even if their pixels differ: 640×360 comes before 640×480, and both come before 800×100.
    if (!a || !b) return a && !b;
    if (a->pixelsWide != b->pixelsWide) return a->pixelsWide < b->pixelsWide;
    return a->pixelsHigh < b->pixelsHigh;
}

// ---- Type module

NoxImage NoxImage_makeFromJson(json_object *json) {
    // Zero for both sides asks for the image at its own size.
    return NoxImage_makeFromJsonWithDimensions(json, 0, 0);
}

NoxImage NoxImage_makeFromJsonWithDimensions(json_object *json, unsigned long pixelsWide,
                                             unsigned long pixelsHigh) {
    if (!json) return nullptr;
    json_object *pointer = nullptr;
    if (json_object_object_get_ex(json, "pointer", &pointer)) {
        // Only an address that the reference counter knows as a live image is used: text from outside
        // the process must never make it dereference an arbitrary address.
        NoxImage image = static_cast<NoxImage>(addressOf(pointer));
        if (!image || !NoxHeap_isLive(image, NoxImage_free)) return nullptr;
        // A matching size returns the same record, not a new one. A zero on one side alone doesn't
        // match a populated image and is then refused by NoxImage_make, so 640 by 0 gives null.
        if ((!pixelsWide && !pixelsHigh) ||
            (pixelsWide == image->pixelsWide && pixelsHigh == image->pixelsHigh))
            return image;
        // Makes a second record over the same texture: the pixels aren't scaled, only the stated
        // size changes. Asking for the name uploads a memory image first, because the new record
        // has no memory pixels of its own.
        NoxImage resized =
            NoxImage_make(NoxImage_getGlTextureName(image), image->glInternalFormat, pixelsWide, pixelsHigh);
        if (!resized) return nullptr;
        // NoxImage_make sets GL_TEXTURE_2D, so the target of a rectangle texture has to be carried
        // over.
        resized->glTextureTarget = image->glTextureTarget;
        resized->scaleFactor = image->scaleFactor;
        return resized;
    }
    // JSON with neither member is turned away before drawing() is called, so it doesn't set off
    // the message about the missing library.
    if (!json_object_object_get_ex(json, "color", nullptr) &&
        !json_object_object_get_ex(json, "ioSurface", nullptr))
        return nullptr;
    const nox::image::DrawingOperations *operations = drawing();
    return operations ? operations->makeFromDrawnJson(json, pixelsWide, pixelsHigh) : nullptr;
}

json_object *NoxImage_getJson(NoxImage image) {
    if (!image) return nullptr;
    json_object *json = json_object_new_object();
    // Adds no reference, so the address means something only inside this process and while someone
    // still holds the image.
    json_object_object_add(json, "pointer", jsonOfAddress(image));
    return json;
}

char *NoxImage_getSummary(NoxImage image) {
    if (!image) return nox::copyText("No image");
    const std::string target = glName(static_cast<GLenum>(image->glTextureTarget));
    const std::string internalFormat = glName(image->glInternalFormat);
    const char *memory = !image->memory ? ""
                         : image->memory->order == NoxImagePixelOrder_Bgra
                             ? "<div>In memory: BGRA, premultiplied</div>"
                             : "<div>In memory: RGBA, premultiplied</div>";
    // Shows the published name and doesn't make a texture, so a memory image that hasn't been
    // uploaded shows ID 0.
    return nox::formatText(
        "<div>%lu×%lu pixels @ %gx</div><div>%s</div>%s<div>OpenGL: %s, %s, ID %u</div>",
        static_cast<unsigned long>(image->pixelsWide), static_cast<unsigned long>(image->pixelsHigh),
        static_cast<double>(image->scaleFactor), describeInternalFormat(image->glInternalFormat), memory,
        target.c_str(), internalFormat.c_str(), publishedTextureName(image));
}

json_object *NoxImage_getInterprocessJson(NoxImage image) {
    if (!image) return nullptr;
    const nox::image::DrawingOperations *operations = drawing();
    return operations ? operations->getInterprocessJson(image) : nullptr;
}

char *NoxImage_getInterprocessString(NoxImage image) {
    return nox::printJson(NoxImage_getInterprocessJson(image));
}

NoxImage NoxImage_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxImage_makeFromJson);
}

char *NoxImage_getString(NoxImage image) {
    return nox::printJson(NoxImage_getJson(image));
}

}  // extern "C"

namespace nox::image {

// Names the layout of an uploaded buffer by adding to the format name whatever differs from packed
// 8-bit rows. Half floats in GL_BGRA at alignment 4 with a stride of 816 give "GL_BGRA depth=16
// alignment=4 rowLength=816".
std::string uploadKey(GLenum format, NoxImageColorDepth depth, int alignment, unsigned int bytesPerRow) {
    std::string key = glName(format);
    // Half-float and float buffers are not the 8-bit layout that a read-back of the same format gives.
    if (depth == NoxImageColorDepth_16) key += " depth=16";
    if (depth == NoxImageColorDepth_32) key += " depth=32";
    if (alignment != 1) key += " alignment=" + std::to_string(alignment);
    if (bytesPerRow) key += " rowLength=" + std::to_string(bytesPerRow);
    return key;
}

void setDrawingOperations(const DrawingOperations &operations) {
    // The table is copied to the heap, so the caller's object needn't outlive the call, and the
    // release store makes the finished copy visible to drawing().
    drawingOperations.store(new DrawingOperations(operations), std::memory_order_release);
}

}  // namespace nox::image
