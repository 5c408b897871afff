#include "type/NoxImageMemoryPool.hh"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

/// Free buffers the pool keeps for reuse: enough for the frames under way in a stream (the camera's image
/// and each effect's output, two frames deep) and no more.
constexpr size_t keptBuffers = 8;

struct FreeBuffer {
    unsigned char *data;
    size_t bytes;
};

/// Thread-safety: `mutex` guards every field.
struct Pool {
    nox::Mutex mutex;
    std::vector<FreeBuffer> free NOX_GUARDED_BY(mutex);
    size_t freeBytes NOX_GUARDED_BY(mutex) = 0;
    /// The size asked for last: buffers of any other size belong to a frame size that has gone.
    size_t currentBytes NOX_GUARDED_BY(mutex) = 0;
};

Pool &pool() {
    static Pool *shared = new Pool;  // outlives static teardown: images may be freed late
    return *shared;
}

/// Buffers are mapped pages of their own, so that a buffer let go goes back to the system at once, whatever
/// the allocator would keep (after a frame size change, the old size's memory must not stay resident).
size_t mappedSize(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

unsigned char *mapBuffer(size_t bytes) {
    void *data = mmap(nullptr, mappedSize(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : static_cast<unsigned char *>(data);
}

void unmapBuffer(unsigned char *data, size_t bytes) {
    munmap(data, mappedSize(bytes));
}

unsigned char *takeFromPool(size_t bytes) {
    Pool &p = pool();
    std::vector<FreeBuffer> stale;
    {
        nox::Lock lock(p.mutex);
        p.currentBytes = bytes;
        for (auto it = p.free.begin(); it != p.free.end(); ++it)
            if (it->bytes == bytes) {
                unsigned char *data = it->data;
                p.freeBytes -= bytes;
                p.free.erase(it);
                return data;
            }
        // None of this size: the ones kept are of a size that has gone.
        stale.swap(p.free);
        p.freeBytes = 0;
    }
    for (const FreeBuffer &buffer : stale) unmapBuffer(buffer.data, buffer.bytes);
    return mapBuffer(bytes);
}

void giveBackToPool(unsigned char *data, size_t bytes) {
    Pool &p = pool();
    {
        nox::Lock lock(p.mutex);
        if (bytes == p.currentBytes && p.free.size() < keptBuffers) {
            p.free.push_back({data, bytes});
            p.freeBytes += bytes;
            return;
        }
    }
    unmapBuffer(data, bytes);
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
        giveBackToPool(data, bytes);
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
