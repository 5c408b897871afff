#include "platform/surface/NoxSurface.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

constexpr uint32_t headerMagic = 0x53584f4e;  // "NOXS" in memory
constexpr uint32_t headerVersion = 1;
constexpr size_t headerSize = 64;  // pixel rows start here, 64-byte aligned

/// The start of every segment. Written once by the creator before the id is handed to anyone, except
/// `handedOut`, which any process of the user may change at any time (always atomically).
struct SegmentHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t headerSize;
    uint32_t id;
    uint64_t width;
    uint64_t height;
    uint32_t format;
    uint32_t bytesPerRow;
    uint32_t handedOut;
    uint32_t creatorPid;
    uint8_t reserved[16];
};
static_assert(sizeof(SegmentHeader) == headerSize, "the header fills the space before the rows");

bool isKnownFormat(uint32_t format) {
    return format == NoxSurfaceFormat_RGBA8 || format == NoxSurfaceFormat_BGRA8;
}

/// Names of the segments this process created and has not removed yet, removed at exit so that a
/// process that ends without releasing its surfaces leaves nothing behind in /dev/shm.
/// Thread-safety: `mutex` guards the ids.
struct OwnedNames {
    nox::Mutex mutex;
    std::set<uint32_t> ids NOX_GUARDED_BY(mutex);
};

OwnedNames &ownedNames() {
    static OwnedNames *names = [] {
        auto *made = new OwnedNames;  // never freed: the exit handler may run after static destructors
        atexit([] {
            OwnedNames &all = ownedNames();
            nox::Lock lock(all.mutex);
            for (uint32_t id : all.ids) {
                char name[64];
                NoxSurface_getSegmentName(id, name, sizeof name);
                shm_unlink(name);
            }
            all.ids.clear();
        });
        return made;
    }();
    return *names;
}

uint32_t newCandidateId() {
    uint32_t id = 0;
    while (id == 0) {
        if (getrandom(&id, sizeof id, 0) != sizeof id) {
            // Without the kernel's generator, mix the time and the process id.
            static std::atomic<uint32_t> counter{0};
            id = static_cast<uint32_t>(NoxLogGetTime() * 1e6) ^ (static_cast<uint32_t>(getpid()) << 16) ^
                 (++counter * 2654435761u);
        }
    }
    return id;
}

/// Maps `size` bytes of the segment `fd` for reading and writing and closes `fd`; null (and a log line
/// that names the segment `name`) when the mapping fails.
void *mapSegment(int fd, size_t size, const char *name) {
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    if (mapping != MAP_FAILED) return mapping;
    NOX_LOG(NoxLogError, "Couldn't map the shared memory segment %s: %s", name, strerror(mapError));
    return nullptr;
}

}  // namespace

/// Thread-safety: immutable after creation but for the atomic count (the header's `handedOut` is changed
/// atomically, by any process of the user).
struct NoxSurface {
    std::atomic<int> referenceCount{1};
    uint32_t id = 0;
    unsigned long width = 0;
    unsigned long height = 0;
    NoxSurfaceFormat format = NoxSurfaceFormat_RGBA8;
    size_t bytesPerRow = 0;
    size_t mappedSize = 0;
    SegmentHeader *header = nullptr;
    bool isOwner = false;
};

extern "C" {

void NoxSurface_getSegmentName(uint32_t id, char *name, size_t size) {
    snprintf(name, size, "/glimmerpane-%u-%08x", static_cast<unsigned>(geteuid()), id);
}

NoxSurface *NoxSurface_create(unsigned long width, unsigned long height, NoxSurfaceFormat format) {
    if (width == 0 || height == 0 || width > NOX_SURFACE_MAX_DIMENSION ||
        height > NOX_SURFACE_MAX_DIMENSION) {
        NOX_LOG(NoxLogError, "Can't make a %lux%lu surface (each side must be 1 to %u pixels).", width,
                height, NOX_SURFACE_MAX_DIMENSION);
        return nullptr;
    }
    if (!isKnownFormat(format)) {
        NOX_LOG(NoxLogError, "Unknown surface format 0x%x.", static_cast<unsigned>(format));
        return nullptr;
    }

    const size_t bytesPerRow = 4 * width;
    const size_t size = headerSize + bytesPerRow * height;

    OwnedNames &owned = ownedNames();
    for (int attempt = 0; attempt < 32; ++attempt) {
        const uint32_t id = newCandidateId();
        char name[64];
        NoxSurface_getSegmentName(id, name, sizeof name);
        int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            NOX_LOG(NoxLogError, "Couldn't create the shared memory segment %s: %s", name, strerror(errno));
            return nullptr;
        }
        // The umask can only take permissions away; make sure the segment is the user's alone.
        fchmod(fd, 0600);
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            NOX_LOG(NoxLogError, "Couldn't size the shared memory segment %s to %zu bytes: %s", name, size,
                    strerror(errno));
            close(fd);
            shm_unlink(name);
            return nullptr;
        }
        void *mapping = mapSegment(fd, size, name);
        if (!mapping) {
            shm_unlink(name);
            return nullptr;
        }

        auto *header = static_cast<SegmentHeader *>(mapping);
        header->version = headerVersion;
        header->headerSize = headerSize;
        header->id = id;
        header->width = width;
        header->height = height;
        header->format = format;
        header->bytesPerRow = static_cast<uint32_t>(bytesPerRow);
        header->creatorPid = static_cast<uint32_t>(getpid());
        __atomic_store_n(&header->handedOut, 0u, __ATOMIC_RELAXED);
        // The magic last: a reader that maps the segment while it is being set up rejects it.
        __atomic_store_n(&header->magic, headerMagic, __ATOMIC_RELEASE);

        {
            nox::Lock lock(owned.mutex);
            owned.ids.insert(id);
        }

        return new NoxSurface{.id = id,
                              .width = width,
                              .height = height,
                              .format = format,
                              .bytesPerRow = bytesPerRow,
                              .mappedSize = size,
                              .header = header,
                              .isOwner = true};
    }
    NOX_LOG(NoxLogError, "Couldn't find an unused surface id.");
    return nullptr;
}

NoxSurface *NoxSurface_lookup(uint32_t id) {
    if (id == 0) return nullptr;
    char name[64];
    NoxSurface_getSegmentName(id, name, sizeof name);
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno != ENOENT)
            NOX_LOG(NoxLogError, "Couldn't open the shared memory segment %s: %s", name, strerror(errno));
        return nullptr;
    }

    struct stat status;
    if (fstat(fd, &status) != 0) {
        NOX_LOG(NoxLogError, "Couldn't examine the shared memory segment %s: %s", name, strerror(errno));
        close(fd);
        return nullptr;
    }
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        NOX_LOG(NoxLogError, "Ignoring the shared memory segment %s: it isn't private to this user.", name);
        close(fd);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    if (size < headerSize) {
        NOX_LOG(NoxLogError, "Ignoring the shared memory segment %s: it is too small (%zu bytes).", name,
                size);
        close(fd);
        return nullptr;
    }
    void *mapping = mapSegment(fd, size, name);
    if (!mapping) return nullptr;

    // Read the header once and use only this copy: the segment's contents are not trusted.
    auto *header = static_cast<SegmentHeader *>(mapping);
    const uint32_t magic = __atomic_load_n(&header->magic, __ATOMIC_ACQUIRE);
    SegmentHeader copy;
    memcpy(&copy, header, sizeof copy);
    const bool consistent = magic == headerMagic && copy.version == headerVersion &&
                            copy.headerSize == headerSize && copy.id == id && copy.width >= 1 &&
                            copy.width <= NOX_SURFACE_MAX_DIMENSION && copy.height >= 1 &&
                            copy.height <= NOX_SURFACE_MAX_DIMENSION && isKnownFormat(copy.format) &&
                            copy.bytesPerRow >= 4 * copy.width &&
                            headerSize + static_cast<size_t>(copy.bytesPerRow) * copy.height <= size;
    if (!consistent) {
        NOX_LOG(NoxLogError, "Ignoring the shared memory segment %s: its header is not that of a surface.",
                name);
        munmap(mapping, size);
        return nullptr;
    }

    return new NoxSurface{.id = id,
                          .width = copy.width,
                          .height = copy.height,
                          .format = static_cast<NoxSurfaceFormat>(copy.format),
                          .bytesPerRow = copy.bytesPerRow,
                          .mappedSize = size,
                          .header = header,
                          .isOwner = false};
}

void NoxSurface_retain(NoxSurface *surface) {
    if (surface) surface->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void NoxSurface_release(NoxSurface *surface) {
    if (!surface) return;
    if (surface->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;

    if (surface->isOwner) {
        char name[64];
        NoxSurface_getSegmentName(surface->id, name, sizeof name);
        shm_unlink(name);
        OwnedNames &owned = ownedNames();
        nox::Lock lock(owned.mutex);
        owned.ids.erase(surface->id);
    }
    munmap(surface->header, surface->mappedSize);
    delete surface;
}

uint32_t NoxSurface_getId(const NoxSurface *surface) {
    return surface ? surface->id : 0;
}
unsigned long NoxSurface_getWidth(const NoxSurface *surface) {
    return surface ? surface->width : 0;
}
unsigned long NoxSurface_getHeight(const NoxSurface *surface) {
    return surface ? surface->height : 0;
}
NoxSurfaceFormat NoxSurface_getFormat(const NoxSurface *surface) {
    return surface ? surface->format : NoxSurfaceFormat_RGBA8;
}
size_t NoxSurface_getBytesPerRow(const NoxSurface *surface) {
    return surface ? surface->bytesPerRow : 0;
}
bool NoxSurface_isOwner(const NoxSurface *surface) {
    return surface && surface->isOwner;
}

void *NoxSurface_getBaseAddress(NoxSurface *surface) {
    return surface ? reinterpret_cast<uint8_t *>(surface->header) + headerSize : nullptr;
}

bool NoxSurface_isHandedOut(const NoxSurface *surface) {
    return surface && __atomic_load_n(&surface->header->handedOut, __ATOMIC_ACQUIRE) != 0;
}

void NoxSurface_setHandedOut(NoxSurface *surface, bool handedOut) {
    if (surface) __atomic_store_n(&surface->header->handedOut, handedOut ? 1u : 0u, __ATOMIC_RELEASE);
}

}  // extern "C"
