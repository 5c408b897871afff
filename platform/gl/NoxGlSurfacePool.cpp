// Shared surfaces on the GPU side: copying between textures and surfaces, and the pool of surfaces that
// images are rendered into for other processes.
//
// A surface is plain shared memory, so a "surface-backed" texture is a copy: the sender renders into a
// rectangle texture and copies it into the surface when it hands the surface out; the reader uploads the
// surface into a texture. Pool surfaces are RGBA8, which both copies move without conversion (llvmpipe
// converts BGRA byte by byte, about ten times slower); BGRA8 surfaces from elsewhere upload as RGBA with a
// red/blue swizzle, which is as fast.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "gpu/NoxGlPool.h"
#include "platform/gl/NoxGlPoolPrivate.hh"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

constexpr double handedOutLifetime = 30;  // seconds a reader may take before its surface is removed
constexpr size_t maxHandedOut = 32;
constexpr double idleLifetime = 5;

struct Entry {
    NoxSurface *surface;
    GLuint texture;
    double since;  // when it came back (handed out or not)
};

/// Thread-safety: `mutex` guards both lists.
struct SurfacePool {
    nox::Mutex mutex;
    std::vector<Entry> available NOX_GUARDED_BY(mutex);  // back in the pool; may still be handed out
    std::unordered_map<NoxSurface *, Entry> inUse NOX_GUARDED_BY(mutex);
};

SurfacePool &surfacePool() {
    static SurfacePool *made = new SurfacePool;
    return *made;
}

void destroy(const Entry &entry) {
    NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA,
                            NoxSurface_getWidth(entry.surface), NoxSurface_getHeight(entry.surface),
                            entry.texture);
    NoxSurface_release(entry.surface);
}

/// Under the lock: removes entries idle too long, handed out too long, or handed out beyond the limit.
void collectStale(SurfacePool &pool, double now, std::vector<Entry> &stale) NOX_REQUIRES(pool.mutex) {
    size_t handedOut = 0;
    for (const Entry &entry : pool.available)
        if (NoxSurface_isHandedOut(entry.surface)) ++handedOut;
    // Entries are in the order they came back, so the oldest handed-out ones go first.
    std::vector<Entry> keep;
    for (const Entry &entry : pool.available) {
        const bool out = NoxSurface_isHandedOut(entry.surface);
        bool remove = now - entry.since > (out ? handedOutLifetime : idleLifetime);
        if (out && !remove && handedOut > maxHandedOut) remove = true;
        if (out && remove) --handedOut;
        (remove ? stale : keep).push_back(entry);
    }
    pool.available.swap(keep);
}

bool textureHasSize(GLenum target, unsigned long width, unsigned long height) {
    GLint textureWidth = 0, textureHeight = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &textureWidth);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    return static_cast<unsigned long>(textureWidth) == width &&
           static_cast<unsigned long>(textureHeight) == height;
}

}  // namespace

void NoxGlSurfacePool_count(NoxGlPoolCounts *counts) {
    SurfacePool &pool = surfacePool();
    nox::Lock lock(pool.mutex);
    counts->surfaces = pool.available.size() + pool.inUse.size();
    counts->freeSurfaces = pool.available.size();
    counts->handedOutSurfaces = 0;
    for (const Entry &entry : pool.available)
        if (NoxSurface_isHandedOut(entry.surface)) ++counts->handedOutSurfaces;
}

extern "C" {

bool NoxGlTexture_uploadSurface(NoxGlContext, GLenum target, GLuint texture, NoxIoSurface surface) {
    if (!texture || !surface) return false;
    const unsigned long width = NoxSurface_getWidth(surface);
    const unsigned long height = NoxSurface_getHeight(surface);
    const size_t bytesPerRow = NoxSurface_getBytesPerRow(surface);
    const bool bgra = NoxSurface_getFormat(surface) == NoxSurfaceFormat_BGRA8;

    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytesPerRow == 4 * width ? 0 : static_cast<GLint>(bytesPerRow / 4));

    glBindTexture(target, texture);
    const void *pixels = NoxSurface_getBaseAddress(surface);
    if (textureHasSize(target, width, height))
        glTexSubImage2D(target, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                        GL_UNSIGNED_BYTE, pixels);
    else
        glTexImage2D(target, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    const GLint swizzle[] = {bgra ? GL_BLUE : GL_RED, GL_GREEN, bgra ? GL_RED : GL_BLUE, GL_ALPHA};
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glBindTexture(target, 0);

    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    NoxGlPool_noteSwizzle(texture, bgra);

    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        NOX_LOG(NoxLogError, "Couldn't upload surface %u into texture %u (GL error 0x%x).",
                NoxSurface_getId(surface), texture, error);
        return false;
    }
    return true;
}

bool NoxGlTexture_downloadToSurface(NoxGlContext, GLenum target, GLuint texture, NoxIoSurface surface) {
    if (!texture || !surface) return false;
    const unsigned long width = NoxSurface_getWidth(surface);
    const unsigned long height = NoxSurface_getHeight(surface);
    const size_t bytesPerRow = NoxSurface_getBytesPerRow(surface);

    glBindTexture(target, texture);
    if (!textureHasSize(target, width, height)) {
        glBindTexture(target, 0);
        NOX_LOG(NoxLogError, "Texture %u doesn't have the size of surface %u (%lux%lu).", texture,
                NoxSurface_getId(surface), width, height);
        return false;
    }
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, bytesPerRow == 4 * width ? 0 : static_cast<GLint>(bytesPerRow / 4));
    const GLenum format = NoxSurface_getFormat(surface) == NoxSurfaceFormat_BGRA8 ? GL_BGRA : GL_RGBA;
    glGetTexImage(target, 0, format, GL_UNSIGNED_BYTE, NoxSurface_getBaseAddress(surface));
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glBindTexture(target, 0);

    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        NOX_LOG(NoxLogError, "Couldn't copy texture %u into surface %u (GL error 0x%x).", texture,
                NoxSurface_getId(surface), error);
        return false;
    }
    return true;
}

NoxIoSurface NoxIoSurfacePool_use(NoxGlContext context, unsigned long width, unsigned long height,
                                  GLuint *outputTexture) {
    if (outputTexture) *outputTexture = 0;
    SurfacePool &pool = surfacePool();
    std::vector<Entry> stale;
    Entry found{nullptr, 0, 0};
    {
        nox::Lock lock(pool.mutex);
        collectStale(pool, NoxLogGetTime(), stale);
        // The most recently returned first: likeliest still in the caches.
        for (auto entry = pool.available.rbegin(); entry != pool.available.rend(); ++entry) {
            if (NoxSurface_getWidth(entry->surface) == width &&
                NoxSurface_getHeight(entry->surface) == height && !NoxSurface_isHandedOut(entry->surface)) {
                found = *entry;
                pool.available.erase(std::next(entry).base());
                pool.inUse[found.surface] = found;
                break;
            }
        }
    }
    for (const Entry &entry : stale) destroy(entry);

    if (!found.surface) {
        NoxSurface *surface = NoxSurface_create(width, height, NoxSurfaceFormat_RGBA8);
        if (!surface) return nullptr;
        GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE,
                                              GL_RGBA, width, height, GL_RGBA, nullptr);
        if (!texture) {
            NoxSurface_release(surface);
            return nullptr;
        }
        found = Entry{surface, texture, 0};
        nox::Lock lock(pool.mutex);
        pool.inUse[surface] = found;
    }
    if (outputTexture) *outputTexture = found.texture;
    return found.surface;
}

uint32_t NoxIoSurfacePool_getId(NoxIoSurface surface) {
    return NoxSurface_getId(surface);
}

void NoxIoSurfacePool_signal(NoxIoSurface surface) {
    NoxSurface_setHandedOut(surface, false);
}

void NoxIoSurfacePool_disuse(NoxIoSurface surface, bool handedOut) {
    if (!surface) return;
    SurfacePool &pool = surfacePool();
    Entry entry;
    {
        nox::Lock lock(pool.mutex);
        auto found = pool.inUse.find(surface);
        if (found == pool.inUse.end()) {
            NOX_LOG(NoxLogError, "Surface %u isn't in use from the surface pool.", NoxSurface_getId(surface));
            return;
        }
        entry = found->second;
        pool.inUse.erase(found);
    }
    if (handedOut) {
        bool copied = false;
        NoxGlContext_perform([&](NoxGlContext context) {
            copied = NoxGlTexture_downloadToSurface(context, GL_TEXTURE_RECTANGLE, entry.texture, surface);
        });
        NoxSurface_setHandedOut(surface, copied);
    }
    entry.since = NoxLogGetTime();
    nox::Lock lock(pool.mutex);
    pool.available.push_back(entry);
}

}  // extern "C"
