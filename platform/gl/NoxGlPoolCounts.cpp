// The pools' counts, gathered from the library's parts, and their report as the "gl" section of the
// process's resource counts (platform/heap/NoxResources.h), which the library hands in when it loads.

#include "platform/gl/NoxGlPoolPrivate.hh"
#include "platform/heap/NoxResources.h"

namespace {

void reportCounts(NoxResourceCountFunction count, void *countContext) {
    const NoxGlPoolCounts counts = NoxGlPool_getCounts();
    const struct {
        const char *name;
        uint64_t value;
    } named[] = {
        {"textures", counts.textures},
        {"freeTextures", counts.freeTextures},
        {"retainedTextures", counts.retainedTextures},
        {"buffers", counts.buffers},
        {"freeBuffers", counts.freeBuffers},
        {"retainedBuffers", counts.retainedBuffers},
        {"namesToDelete", counts.namesToDelete},
        {"surfaces", counts.surfaces},
        {"freeSurfaces", counts.freeSurfaces},
        {"handedOutSurfaces", counts.handedOutSurfaces},
        {"shaders", counts.shaders},
        {"programs", counts.programs},
        {"bytes", counts.bytes},
    };
    for (const auto &entry : named) count(countContext, entry.name, entry.value);
}

/// Reports while the library is loaded.
struct Registration {
    Registration() { NoxResources_setReporter("gl", reportCounts); }
    ~Registration() { NoxResources_setReporter("gl", nullptr); }
} registration;

}  // namespace

extern "C" NoxGlPoolCounts NoxGlPool_getCounts(void) {
    NoxGlPoolCounts counts{};
    NoxGlPool_countTexturesAndBuffers(&counts);
    NoxGlSurfacePool_count(&counts);
    NoxGlsl_countCaches(&counts);
    counts.bytes = NoxGlPool_getVRAMAllocated();
    return counts;
}
