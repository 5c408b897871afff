// Buffer and texture pools, and the reference counts of GL names.
//
// Recycling: a texture the pool made remembers its real (target, internal format, width, height); when it
// comes back it joins the free list of that key, whatever key the caller names (a record may describe a
// texture at another size). Free objects unused for `idleLifetime` are deleted, at most `maxFreePerKey`
// wait per key. Deleting needs the context, so names to delete are collected by any thread and deleted at
// the next use, which runs inside a perform block.

#include "gpu/NoxGlPool.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/gl/NoxGlPoolPrivate.hh"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

constexpr double idleLifetime = 5;  // seconds a free object waits for reuse
constexpr size_t maxFreePerKey = 32;
// Seconds between two sweeps of the free lists, so frequent calls to the use functions don't walk
// every list each time.
constexpr double trimInterval = 1;

// Two textures can stand in for each other only when all four fields match, because storage is
// never resized or reformatted on reuse.
struct TextureKey {
    GLenum target;
    GLenum internalFormat;
    unsigned long width;
    unsigned long height;
    bool operator==(const TextureKey &other) const {
        return target == other.target && internalFormat == other.internalFormat && width == other.width &&
               height == other.height;
    }
};

struct TextureKeyHash {
    size_t operator()(const TextureKey &key) const {
        // Each field gets 16 bits of its own: the sides are at most 65535, which
        // NoxGlTexturePool_use checks before it builds a key. A 1920x1080 key thus carries 1920 in
        // bits 16 to 31 and 1080 in bits 0 to 15. Equality still compares the full fields, so a
        // collision would cost time, not correctness.
        return std::hash<uint64_t>()((uint64_t(key.target) << 48) ^ (uint64_t(key.internalFormat) << 32) ^
                                     (uint64_t(key.width) << 16) ^ key.height);
    }
};

struct BufferKey {
    int kind;
    unsigned long bytes;
    bool operator==(const BufferKey &other) const { return kind == other.kind && bytes == other.bytes; }
};

struct BufferKeyHash {
    size_t operator()(const BufferKey &key) const {
        return std::hash<uint64_t>()(uint64_t(key.bytes) * 2 + key.kind);
    }
};

// An object waiting for reuse and the time it was put on its list. Names are appended as they come
// back, so the front of a list is the oldest, which collectStale relies on.
struct FreeName {
    GLuint name;
    double since;
};

// The references to one texture. A null callback means that the pool disposes of the texture at
// the last release; otherwise the callback is told and the pool leaves the name alone.
struct Counted {
    int count = 0;
    NoxGlTextureFreeCallback callback = nullptr;
    void *callbackContext = nullptr;
};

/// Thread-safety: `mutex` guards every field; GL calls are made outside it.
struct Pools {
    nox::Mutex mutex;

    std::unordered_map<TextureKey, std::vector<FreeName>, TextureKeyHash> freeTextures NOX_GUARDED_BY(mutex);
    std::unordered_map<GLuint, TextureKey> madeTextures
        NOX_GUARDED_BY(mutex);  // storage of every texture made
    // A name has an entry only while it is retained: the first retain makes it, and the last
    // release or a disuse erases it. The same holds for `bufferCounts`, except that buffers have
    // no disuse.
    std::unordered_map<GLuint, Counted> textureCounts NOX_GUARDED_BY(mutex);
    // Textures whose channel swizzle was changed, as reported through NoxGlPool_noteSwizzle. It
    // lets reuse skip the reset for textures that still have the identity mapping.
    std::unordered_set<GLuint> swizzledTextures NOX_GUARDED_BY(mutex);
    std::vector<GLuint> texturesToDelete NOX_GUARDED_BY(mutex);

    std::unordered_map<BufferKey, std::vector<FreeName>, BufferKeyHash> freeBuffers NOX_GUARDED_BY(mutex);
    std::unordered_set<GLuint> madeBuffers NOX_GUARDED_BY(mutex);  // every buffer made and not yet deleted
    std::unordered_map<GLuint, int> bufferCounts NOX_GUARDED_BY(mutex);
    // Each name is paired with its size in bytes, which deleteCollected needs to lower the memory
    // total.
    std::vector<std::pair<GLuint, unsigned long>> buffersToDelete NOX_GUARDED_BY(mutex);

    double lastTrim NOX_GUARDED_BY(mutex) = 0;
};

Pools &pools() {
    static Pools *made = new Pools;  // never freed: textures may come back until the process ends
    return *made;
}

// Atomic rather than guarded by the pool mutex, since it changes both with that mutex held and
// without it.
std::atomic<unsigned long long> vramAllocated{0};
// The total at which usage was last noted for the log, kept so that a message appears once per
// step and not at each allocation.
std::atomic<unsigned long long> vramLogged{0};

// An estimate for the memory total. The same function serves when a texture is made and when it is
// deleted, so the two amounts cancel out. GL_RGBA8 takes the default of 4, so a 1920x1080 texture
// counts as 8,294,400 bytes.
unsigned long bytesPerPixel(GLenum internalFormat) {
    switch (internalFormat) {
        case GL_RGBA32F_ARB:
            return 16;
        case GL_RGB32F_ARB:
            return 12;
        case GL_RGBA16F_ARB:
        case GL_RGBA16:
        case GL_RGBA16I_EXT:
        case GL_RGBA16UI:
            return 8;
        case GL_RGB16F_ARB:
        case GL_RGB16:
            return 6;
        case GL_LUMINANCE_ALPHA32F_ARB:
        case GL_RG32F:
            return 8;
        case GL_LUMINANCE32F_ARB:
        case GL_R32F:
        case GL_LUMINANCE_ALPHA16F_ARB:
        case GL_RG16F:
            return 4;
        case GL_LUMINANCE16F_ARB:
        case GL_R16F:
        case GL_R16:
        case GL_DEPTH_COMPONENT16:
        case GL_LUMINANCE8_ALPHA8:
        case GL_LUMINANCE_ALPHA:
        case GL_RG8:
            return 2;
        case GL_LUMINANCE8:
        case GL_LUMINANCE:
        case GL_R8:
        case GL_RED:
        case GL_ALPHA8:
        case GL_ALPHA:
            return 1;
        default:
            return 4;
    }
}

/// A pixel format and type that specify storage of the internal format without data.
void storageFormatAndType(GLenum internalFormat, GLenum *format, GLenum *type) {
    // No pixels are passed, yet GL still checks that format and type suit the internal format:
    // depth, depth-stencil and integer storage each reject a plain GL_RGBA upload format. A new
    // internal format of one of these classes needs a case here, or glTexImage2D fails.
    switch (internalFormat) {
        case GL_DEPTH_COMPONENT:
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32:
            *format = GL_DEPTH_COMPONENT;
            *type = GL_UNSIGNED_SHORT;
            return;
        case GL_DEPTH_COMPONENT32F:
            *format = GL_DEPTH_COMPONENT;
            *type = GL_FLOAT;
            return;
        case GL_DEPTH_STENCIL:
        case GL_DEPTH24_STENCIL8:
            *format = GL_DEPTH_STENCIL;
            *type = GL_UNSIGNED_INT_24_8;
            return;
        case GL_RGBA16I_EXT:
        case GL_RGBA32I:
        case GL_RGBA8I:
            *format = GL_RGBA_INTEGER;
            *type = GL_SHORT;
            return;
        case GL_RGBA16UI:
        case GL_RGBA32UI:
        case GL_RGBA8UI:
            *format = GL_RGBA_INTEGER;
            *type = GL_UNSIGNED_SHORT;
            return;
        default:
            *format = GL_RGBA;
            *type = GL_UNSIGNED_BYTE;
    }
}

void setDefaultParameters(GLenum target) {
    // GL's own default minifying filter expects mipmaps, but the pool specifies level 0 only, so
    // without this a 2D texture would be incomplete. The calls act on whatever is bound to the
    // target, so the texture must be bound first.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

GLenum bindingQuery(GLenum target) {
    return target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D;
}

/// Under the pool lock: moves free objects that waited too long, or beyond the per-key limit, to the
/// delete lists.
void collectStale(Pools &p, double now, bool force) NOX_REQUIRES(p.mutex) {
    // Sweeps at most once per `trimInterval` unless forced. An object may therefore outlive
    // `idleLifetime` by about a second, or longer if nobody calls a use function, and a list may
    // exceed `maxFreePerKey` between sweeps.
    if (!force && now - p.lastTrim < trimInterval) return;
    p.lastTrim = now;
    for (auto entry = p.freeTextures.begin(); entry != p.freeTextures.end();) {
        auto &names = entry->second;
        // Checks the oldest name first and stops at the first one that may stay. With 35 fresh
        // names on a list, the three oldest go because of the limit of 32; with 10 names, only
        // those idle for more than 5 seconds go.
        while (!names.empty() && (names.size() > maxFreePerKey || now - names.front().since > idleLifetime)) {
            p.texturesToDelete.push_back(names.front().name);
            names.erase(names.begin());
        }
        // Drops keys whose list ran empty, so sizes no longer in use don't pile up in the map.
        // `erase` returns the next entry, which keeps the loop valid.
        entry = names.empty() ? p.freeTextures.erase(entry) : std::next(entry);
    }
    for (auto entry = p.freeBuffers.begin(); entry != p.freeBuffers.end();) {
        auto &names = entry->second;
        while (!names.empty() && (names.size() > maxFreePerKey || now - names.front().since > idleLifetime)) {
            // The size comes from the key, as FreeName doesn't hold it.
            p.buffersToDelete.push_back({names.front().name, entry->first.bytes});
            names.erase(names.begin());
        }
        entry = names.empty() ? p.freeBuffers.erase(entry) : std::next(entry);
    }
}

/// Inside a perform block: deletes what was collected. Takes the lock itself.
void deleteCollected() {
    Pools &p = pools();
    std::vector<GLuint> textures;
    std::vector<std::pair<GLuint, unsigned long>> buffers;
    bool freedPoolStorage = false;  // storage the pool made, not a texture handed to it to delete
    {
        nox::Lock lock(p.mutex);
        collectStale(p, NoxLogGetTime(), false);
        // Swapping empties the shared lists in one step, so the GL deletes below can run without
        // the lock while other threads queue further names.
        textures.swap(p.texturesToDelete);
        buffers.swap(p.buffersToDelete);
        for (GLuint name : textures) {
            // Forget the names before GL deletes them. GL may hand out a deleted name again, and
            // an old entry would then give the new texture the wrong size, or a swizzle it doesn't
            // have. Names the pool gave no storage have no entry here and leave the memory total
            // as it is.
            auto made = p.madeTextures.find(name);
            if (made != p.madeTextures.end()) {
                NoxGlPool_logVRAMFreed(made->second.width * made->second.height *
                                       bytesPerPixel(made->second.internalFormat));
                p.madeTextures.erase(made);
                freedPoolStorage = true;
            }
            p.swizzledTextures.erase(name);
        }
        for (auto &buffer : buffers) p.madeBuffers.erase(buffer.first);
        freedPoolStorage = freedPoolStorage || !buffers.empty();
    }
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    for (auto &buffer : buffers) {
        glDeleteBuffers(1, &buffer.first);
        NoxGlPool_logVRAMFreed(buffer.second);
    }
    // A software renderer keeps texture storage in the process's heap, where the allocator holds on to the
    // pages of freed blocks: after the frame size changes, the old size's textures would stay resident for
    // good. Give the pages back once the pool's own objects are deleted (rarely: an idle object waits
    // `idleLifetime`), never for a texture merely handed to it to delete, which may happen every frame.
    if (freedPoolStorage) {
        // Waits until GL has carried out the deletes, so that the storage is back in the heap
        // before the heap is trimmed.
        glFinish();
        malloc_trim(0);
    }
}

/// Under the pool lock: a texture comes back. Recycled under the key of its real storage when the pool
/// made it, else deleted.
void recycleTexture(Pools &p, GLuint name) NOX_REQUIRES(p.mutex) {
    auto made = p.madeTextures.find(name);
    if (made == p.madeTextures.end()) {
        p.texturesToDelete.push_back(name);
        return;
    }
    // Files the texture under its recorded key and stamps it with the current time, which keeps
    // the list ordered from oldest to newest. The texture stays in `madeTextures` while it is
    // free.
    p.freeTextures[made->second].push_back({name, NoxLogGetTime()});
}

/// Under the pool lock: a free texture of the key, or 0.
GLuint takeFreeTexture(Pools &p, const TextureKey &key) NOX_REQUIRES(p.mutex) {
    auto entry = p.freeTextures.find(key);
    if (entry == p.freeTextures.end() || entry->second.empty()) return 0;
    // Taking from the back also lets the names at the front grow old, so a surplus left by a busy
    // moment ages out instead of being kept alive by rotation.
    GLuint name = entry->second.back().name;  // the most recently used: likeliest still in cache
    entry->second.pop_back();
    return name;
}

/// The formats of four channels, red, green, blue and alpha; every format with alpha that isn't one of
/// these has it alone or beside luminance.
bool isRgbaFormat(GLenum format) {
    switch (format) {
        case GL_RGBA:
        case GL_BGRA:
        case GL_RGBA8:
        case GL_RGBA16:
        case GL_RGBA16F_ARB:
        case GL_RGBA32F_ARB:
        case GL_RGBA16I_EXT:
        case GL_RGBA16UI:
        case GL_SRGB8_ALPHA8:
        case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
        case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
        case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- Shared with the other parts of the library (NoxGlPoolPrivate.hh)

void NoxGlPool_countTexturesAndBuffers(NoxGlPoolCounts *counts) {
    Pools &p = pools();
    nox::Lock lock(p.mutex);
    // `textures` and `buffers` include the free ones, so those in use are the difference between
    // the two counts. The retained counts are numbers of names, not of references. One lock covers
    // all the reads, so the figures belong to the same moment.
    counts->textures = p.madeTextures.size();
    counts->freeTextures = 0;
    for (const auto &entry : p.freeTextures) counts->freeTextures += entry.second.size();
    counts->retainedTextures = p.textureCounts.size();
    counts->buffers = p.madeBuffers.size();
    counts->freeBuffers = 0;
    for (const auto &entry : p.freeBuffers) counts->freeBuffers += entry.second.size();
    counts->retainedBuffers = p.bufferCounts.size();
    counts->namesToDelete = p.texturesToDelete.size() + p.buffersToDelete.size();
}

// Must be called whenever a texture's swizzle changes. The reset in NoxGlTexturePool_use depends
// on this set alone and doesn't ask GL.
void NoxGlPool_noteSwizzle(GLuint texture, bool swizzled) {
    Pools &p = pools();
    nox::Lock lock(p.mutex);
    if (swizzled)
        p.swizzledTextures.insert(texture);
    else
        p.swizzledTextures.erase(texture);
}

extern "C" {

// ---- Buffers

GLuint NoxGlPool_use(NoxGlContext, int kind, unsigned long bytes) {
    // Returns a buffer of exactly `bytes` bytes, reused or new, or 0 for an unknown kind, a zero
    // size or lack of memory. The contents are undefined, and a reused buffer may still hold its
    // former data. The name comes without a reference: the caller retains it, and the last release
    // puts it back on the free list.
    if (kind != NoxGlPool_ArrayBuffer && kind != NoxGlPool_ElementArrayBuffer) {
        NOX_LOG(NoxLogError, "Unknown buffer kind %d.", kind);
        return 0;
    }
    if (bytes == 0) return 0;
    deleteCollected();

    Pools &p = pools();
    const BufferKey key{kind, bytes};
    {
        nox::Lock lock(p.mutex);
        auto entry = p.freeBuffers.find(key);
        if (entry != p.freeBuffers.end() && !entry->second.empty()) {
            // Popping the name under the lock makes it this caller's alone. No GL call is needed,
            // since the buffer's storage already has the right size.
            GLuint name = entry->second.back().name;
            entry->second.pop_back();
            return name;
        }
    }

    const GLenum target = kind == NoxGlPool_ArrayBuffer ? GL_ARRAY_BUFFER : GL_ELEMENT_ARRAY_BUFFER;
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(target, name);
    // Null data reserves the storage without filling it.
    glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(target, 0);
    if (glGetError() == GL_OUT_OF_MEMORY) {
        NOX_LOG(NoxLogError, "Out of memory making a buffer of %lu bytes.", bytes);
        glDeleteBuffers(1, &name);
        return 0;
    }
    NoxGlPool_logVRAMAllocated(bytes);
    nox::Lock lock(p.mutex);
    p.madeBuffers.insert(name);
    return name;
}

void NoxGlPool_retainF(GLuint name, const char *, unsigned int, const char *) {
    if (name == 0) return;
    Pools &p = pools();
    nox::Lock lock(p.mutex);
    ++p.bufferCounts[name];
}

// Drops one reference and, at zero, makes the buffer available for reuse. The kind and size given
// here become its key, so they must be the ones it was made with. No GL call is made, so this
// needs no context.
void NoxGlPool_releaseF(int kind, unsigned long bytes, GLuint name, const char *file, unsigned int line,
                        const char *function) {
    if (name == 0) return;
    Pools &p = pools();
    nox::Lock lock(p.mutex);
    auto counted = p.bufferCounts.find(name);
    if (counted == p.bufferCounts.end()) {
        // Logged with the caller's file, line and function, so that the message points at the
        // unbalanced release. The buffer is not put on a free list.
        NoxLog(file, line, function, "Error: Released buffer %u, which has no references.", name);
        return;
    }
    if (--counted->second > 0) return;
    p.bufferCounts.erase(counted);
    p.freeBuffers[BufferKey{kind, bytes}].push_back({name, NoxLogGetTime()});
}

void NoxGlPool_logVRAMAllocated(unsigned long bytes) {
    // `+=` on an atomic returns the new total, so each thread tests the value that its own
    // addition produced.
    const unsigned long long total = vramAllocated += bytes;
    constexpr unsigned long long step = 64ull << 20;
    unsigned long long logged = vramLogged.load();
    // The mark moves to a multiple of 64 MB: at a total of 200 MB it becomes 192 MB, and the next
    // message waits for 256 MB. If several threads cross a step together, only the one whose
    // exchange succeeds logs. The mark moves even when debugging is off.
    if (total >= logged + step && vramLogged.compare_exchange_strong(logged, total / step * step) &&
        NoxIsDebugEnabled())
        NOX_LOG(NoxLogInfo, "GPU memory in use: %llu MB", total >> 20);
}

void NoxGlPool_logVRAMFreed(unsigned long bytes) {
    unsigned long long current = vramAllocated.load();
    // Stops at 0 instead of wrapping round when more is freed than was counted. A failed exchange
    // reloads `current`, so the subtraction is redone from the latest total.
    while (!vramAllocated.compare_exchange_weak(current, current >= bytes ? current - bytes : 0)) {
    }
    unsigned long long logged = vramLogged.load();
    // Halves the mark until it no longer exceeds the total, so that renewed growth is logged
    // again. With a mark of 192 MB and a total of 40 MB it goes to 96, 48 and then 24 MB, and the
    // next message comes at 88 MB.
    while (logged > vramAllocated.load() && !vramLogged.compare_exchange_weak(logged, logged / 2)) {
    }
}

unsigned long long NoxGlPool_getVRAMAllocated(void) {
    return vramAllocated.load();
}

// ---- Textures

GLuint NoxGlTexturePool_use(NoxGlContext context, int mode, GLenum target, GLenum internalFormat,
                            unsigned long width, unsigned long height, GLenum, NoxIoSurface surface) {
    deleteCollected();
    Pools &p = pools();

    // Only a name is made; the caller gives it storage. It isn't entered in `madeTextures`, so
    // when it comes back it is deleted and not recycled.
    if (mode == NoxGlTexturePool_NoAllocation) {
        GLuint name = 0;
        glGenTextures(1, &name);
        return name;
    }
    if (mode != NoxGlTexturePool_Allocate && mode != NoxGlTexturePool_AllocateIOSurface) {
        NOX_LOG(NoxLogError, "Unknown texture allocation mode %d.", mode);
        return 0;
    }
    if (mode == NoxGlTexturePool_AllocateIOSurface) {
        if (!surface) {
            NOX_LOG(NoxLogError, "A surface-backed texture needs a surface.");
            return 0;
        }
        // The texture takes the surface's size.
        target = GL_TEXTURE_RECTANGLE;
        // The surface's size also goes into the key, so a surface-backed texture shares its free
        // list with plain rectangle textures of the same format and size.
        width = NoxSurface_getWidth(surface);
        height = NoxSurface_getHeight(surface);
    }
    // The upper limit keeps each side within its 16 bits of the key's hash and makes the later
    // casts to GLsizei lossless.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        char *targetName = NoxGl_stringForConstant(target);
        NOX_LOG(NoxLogError, "Can't make a %lux%lu %s texture (each side must be 1 to 65535 pixels).", width,
                height, targetName);
        free(targetName);
        return 0;
    }

    const TextureKey key{target, internalFormat, width, height};
    GLuint name = 0;
    bool wasSwizzled = false;
    {
        nox::Lock lock(p.mutex);
        name = takeFreeTexture(p, key);
        // Reads and clears the swizzle mark in one step. The identity mapping is restored below,
        // so the mark would be out of date afterwards.
        if (name) wasSwizzled = p.swizzledTextures.erase(name) > 0;
    }

    GLint previous = 0;
    glGetIntegerv(bindingQuery(target), &previous);
    if (name) {
        glBindTexture(target, name);
        // The former user may have changed the filters or wrapping, so a reused texture gets the
        // same parameters as a new one. Its old pixels stay.
        setDefaultParameters(target);
        if (wasSwizzled) {
            const GLint identity[] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
            glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, identity);
        }
    } else {
        // Clears errors left by earlier GL calls, so that the check after glTexImage2D sees only
        // what this block caused.
        while (glGetError() != GL_NO_ERROR) {
        }
        glGenTextures(1, &name);
        glBindTexture(target, name);
        setDefaultParameters(target);
        GLenum format, type;
        storageFormatAndType(internalFormat, &format, &type);
        glTexImage2D(target, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, format, type, nullptr);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            char *targetName = NoxGl_stringForConstant(target);
            char *formatName = NoxGl_stringForConstant(internalFormat);
            char *errorName = NoxGl_stringForConstant(error);
            NOX_LOG(NoxLogError, "Couldn't make a %lux%lu %s texture of %s: %s", width, height, targetName,
                    formatName, errorName);
            // NoxGl_stringForConstant returns a string that the caller must free.
            free(targetName);
            free(formatName);
            free(errorName);
            glBindTexture(target, static_cast<GLuint>(previous));
            glDeleteTextures(1, &name);
            return 0;
        }
        NoxGlPool_logVRAMAllocated(width * height * bytesPerPixel(internalFormat));
        nox::Lock lock(p.mutex);
        // Records the real storage. From now on the texture is recycled under this key, even if it
        // is returned with other values.
        p.madeTextures[name] = key;
    }
    glBindTexture(target, 0);

    if (mode == NoxGlTexturePool_AllocateIOSurface &&
        !NoxGlTexture_uploadSurface(context, target, name, surface)) {
        // A failed upload sends the texture back to the free list, since its storage is still good
        // for another caller.
        NoxGlTexturePool_disuse(mode, target, internalFormat, width, height, name);
        return 0;
    }
    return name;
}

// Returns a texture at once, whatever its count: the references are dropped and no free callback
// runs. Only `mode` and `name` matter, as the size and format come from the pool's own record.
void NoxGlTexturePool_disuse(int mode, GLenum, GLenum, unsigned long, unsigned long, GLuint name) {
    if (name == 0) return;
    Pools &p = pools();
    nox::Lock lock(p.mutex);
    p.textureCounts.erase(name);
    if (mode == NoxGlTexturePool_NoAllocation)
        p.texturesToDelete.push_back(name);
    else
        recycleTexture(p, name);
}

void NoxGlTexture_retain(GLuint name, NoxGlTextureFreeCallback freeCallback, void *freeCallbackContext) {
    if (name == 0) return;
    Pools &p = pools();
    nox::Lock lock(p.mutex);
    Counted &counted = p.textureCounts[name];
    // Only the retain that takes the count from 0 to 1 can set the callback. Callbacks passed by
    // later retains are ignored, even if the first retain gave none.
    if (counted.count++ == 0 && freeCallback) {
        counted.callback = freeCallback;
        counted.callbackContext = freeCallbackContext;
    }
}

void NoxGlTexture_release(int mode, GLenum target, GLenum internalFormat, unsigned long width,
                          unsigned long height, GLuint name) {
    if (name == 0) return;
    Pools &p = pools();
    Counted released;
    {
        nox::Lock lock(p.mutex);
        auto counted = p.textureCounts.find(name);
        if (counted == p.textureCounts.end()) {
            NOX_LOG(NoxLogError, "Released texture %u, which has no references.", name);
            return;
        }
        // Copy the entry before erasing it, because the callback is needed after the lock is gone.
        // With the entry erased first, a callback that retains the same name starts a new count.
        if (--counted->second.count > 0) return;
        released = counted->second;
        p.textureCounts.erase(counted);
        if (!released.callback) {
            if (mode == NoxGlTexturePool_NoAllocation)
                p.texturesToDelete.push_back(name);
            else
                recycleTexture(p, name);
            return;
        }
    }

    // The client owns the texture: tell it, outside the lock (the callback may use the pool).
    NoxGlTextureRecord record;
    memset(&record, 0, sizeof record);
    // The record lives on this stack frame, so the callback may use it only until it returns.
    // Fields not set here are zero.
    record.glTextureName = name;
    record.glInternalFormat = internalFormat;
    record.glTextureTarget = target;
    record.pixelsWide = width;
    record.pixelsHigh = height;
    record.scaleFactor = 1;
    record.freeCallbackContext = released.callbackContext;
    released.callback(reinterpret_cast<struct _NoxImage *>(&record));
}

int NoxGlTexture_getRetainCount(GLuint name) {
    Pools &p = pools();
    nox::Lock lock(p.mutex);
    auto counted = p.textureCounts.find(name);
    return counted == p.textureCounts.end() ? 0 : counted->second.count;
}

GLenum NoxGlTexture_getType(GLenum format) {
    switch (format) {
        case GL_YCBCR_422_APPLE:
            return GL_UNSIGNED_SHORT_8_8_APPLE;
        case GL_DEPTH_COMPONENT:
        case GL_DEPTH_COMPONENT16:
            return GL_UNSIGNED_SHORT;
        default:
            return GL_UNSIGNED_BYTE;
    }
}

unsigned int NoxGlTexture_getChannelCount(GLenum format) {
    // The four-channel formats are answered here, so the switch lists only formats with fewer
    // channels. A new four-channel format belongs in isRgbaFormat, which also serves the alpha
    // test.
    if (isRgbaFormat(format)) return 4;
    switch (format) {
        case GL_RED:
        case GL_GREEN:
        case GL_BLUE:
        case GL_ALPHA:
        case GL_ALPHA8:
        case GL_LUMINANCE:
        case GL_LUMINANCE8:
        case GL_LUMINANCE16:
        case GL_LUMINANCE16F_ARB:
        case GL_LUMINANCE32F_ARB:
        case GL_INTENSITY:
        case GL_INTENSITY8:
        case GL_R8:
        case GL_R16:
        case GL_R16F:
        case GL_R32F:
        case GL_DEPTH_COMPONENT:
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32:
        case GL_DEPTH_COMPONENT32F:
            return 1;
        case GL_LUMINANCE_ALPHA:
        case GL_LUMINANCE8_ALPHA8:
        case GL_LUMINANCE_ALPHA16F_ARB:
        case GL_LUMINANCE_ALPHA32F_ARB:
        case GL_RG:
        case GL_RG8:
        case GL_RG16:
        case GL_RG16F:
        case GL_RG32F:
        // Packed 4:2:2 video has two components per pixel: a luma sample and one of the two chroma
        // samples, which neighbouring pixels share.
        case GL_YCBCR_422_APPLE:
            return 2;
        case GL_RGB:
        case GL_BGR:
        case GL_RGB8:
        case GL_RGB16:
        case GL_RGB16F_ARB:
        case GL_RGB32F_ARB:
        case GL_SRGB8:
        case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
            return 3;
        default: {
            char *name = NoxGl_stringForConstant(format);
            NOX_LOG(NoxLogError, "Unknown format %s.", name);
            free(name);
            return 4;
        }
    }
}

bool NoxGlTexture_formatHasAlphaChannel(GLenum format) {
    if (isRgbaFormat(format)) return true;
    switch (format) {
        case GL_ALPHA:
        case GL_ALPHA8:
        case GL_LUMINANCE_ALPHA:
        case GL_LUMINANCE8_ALPHA8:
        case GL_LUMINANCE_ALPHA16F_ARB:
        case GL_LUMINANCE_ALPHA32F_ARB:
            return true;
        default:
            return false;
    }
}

// Finds GL unpack settings that describe rows of `bytesPerRow` bytes, or sets `repack` when none
// fit and the rows must be copied first. A `bytesPerRow` of 0 means tightly packed rows.
// `bytesPerPixel` must not be 0 when `bytesPerRow` isn't.
NoxGlUnpackRows NoxGlTexture_getUnpackRows(unsigned long width, unsigned int bytesPerRow,
                                           unsigned int bytesPerPixel) {
    const auto roundUp = [](long value, long alignment) {
        return (value + alignment - 1) / alignment * alignment;
    };
    NoxGlUnpackRows rows{1, 0, false};
    const long packed = static_cast<long>(width) * bytesPerPixel;
    if (bytesPerRow == 0 || bytesPerRow == packed) return rows;
    // Tries padding by alignment alone: 5 pixels of 3 bytes make 15, and rows of 16 bytes fit
    // alignment 4. Alignment 1 would mean packed rows, which have already returned.
    for (int alignment : {4, 2, 8})
        if (roundUp(packed, alignment) == static_cast<long>(bytesPerRow)) {
            rows.alignment = alignment;
            return rows;
        }
    // Otherwise looks for a longer row in pixels. For 5 pixels of 3 bytes in rows of 32 bytes,
    // length 10 gives 30, which alignment 4 rounds up to 32. Rows of 19 bytes match no length from
    // 6 down to 5, so they need repacking. Rows shorter than the packed size skip the loop and end
    // the same way.
    for (long length = bytesPerRow / bytesPerPixel; length >= static_cast<long>(width); --length)
        for (int alignment : {1, 2, 4, 8})
            if (roundUp(length * bytesPerPixel, alignment) == static_cast<long>(bytesPerRow)) {
                rows.alignment = alignment;
                rows.rowLengthPixels = static_cast<int>(length);
                return rows;
            }
    rows.repack = true;
    return rows;
}

}  // extern "C"
