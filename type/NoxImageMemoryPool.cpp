#include "type/NoxImageMemoryPool.hh"

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

/// The pool keeps at most this many bytes of free buffers: a handful of 1080p frames. Beyond it, freed
/// buffers go back to the system (a size change leaves the old size's buffers to age out).
constexpr size_t keptBytes = 64u << 20;

struct FreeBuffer {
    unsigned char *data;
    size_t bytes;
};

/// Thread-safety: `mutex` guards `free` and `freeBytes`.
struct Pool {
    nox::Mutex mutex;
    std::vector<FreeBuffer> free NOX_GUARDED_BY(mutex);
    size_t freeBytes NOX_GUARDED_BY(mutex) = 0;
};

Pool &pool() {
    static Pool *shared = new Pool;  // outlives static teardown: images may be freed late
    return *shared;
}

unsigned char *takeFromPool(size_t bytes) {
    Pool &p = pool();
    {
        nox::Lock lock(p.mutex);
        for (auto it = p.free.begin(); it != p.free.end(); ++it)
            if (it->bytes == bytes) {
                unsigned char *data = it->data;
                p.freeBytes -= bytes;
                p.free.erase(it);
                return data;
            }
    }
    // Cache-line aligned, so that the kernels' rows start on a line.
    return static_cast<unsigned char *>(aligned_alloc(64, (bytes + 63) / 64 * 64));
}

void giveBackToPool(unsigned char *data, size_t bytes) {
    Pool &p = pool();
    {
        nox::Lock lock(p.mutex);
        // The newest at the back; the oldest go first when the pool is full.
        p.free.push_back({data, bytes});
        p.freeBytes += bytes;
        while (p.freeBytes > keptBytes && !p.free.empty()) {
            free(p.free.front().data);
            p.freeBytes -= p.free.front().bytes;
            p.free.erase(p.free.begin());
        }
    }
}

}  // namespace

namespace nox::image {

NoxImage makePooledMemoryImage(unsigned int pixelsWide, unsigned int pixelsHigh, bool opaque,
                               unsigned char **pixels) {
    if (!pixelsWide || !pixelsHigh) return nullptr;
    const size_t bytesPerRow = size_t{4} * pixelsWide;
    const size_t bytes = bytesPerRow * pixelsHigh;
    unsigned char *data = takeFromPool(bytes);
    if (!data) {
        NOX_LOG(NoxLogError, "Couldn't allocate %zu bytes for a %ux%u image.", bytes, pixelsWide, pixelsHigh);
        return nullptr;
    }
    NoxImage image = NoxImage_makeInMemory(
        data, bytesPerRow, NoxImagePixelOrder_Bgra, pixelsWide, pixelsHigh, opaque,
        [bytes](void *buffer) { giveBackToPool(static_cast<unsigned char *>(buffer), bytes); });
    if (!image) {
        free(data);
        return nullptr;
    }
    if (pixels) *pixels = data;
    return image;
}

unsigned char *takePooledBuffer(size_t bytes) {
    return takeFromPool(bytes);
}

void givePooledBufferBack(unsigned char *buffer, size_t bytes) {
    if (buffer) giveBackToPool(buffer, bytes);
}

size_t pooledMemoryBytes() {
    Pool &p = pool();
    nox::Lock lock(p.mutex);
    return p.freeBytes;
}

}  // namespace nox::image
