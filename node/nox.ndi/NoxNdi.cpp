#include "node/nox.ndi/NoxNdi.h"

#include <atomic>

#include "node/nox.ndi/NoxNdiInternal.hh"
#include "platform/dispatch/NoxDispatch.h"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"
#include "platform/ndi/NoxNdiLib.h"

extern "C" {
const char *NoxNdi__moduleDetails = R"({"title":"NoxNdi","dependencies":["NoxList_NoxNdiSource","libndi"]})";
}

namespace {

/// The number of outstanding uses. Changed only under `stateMutex`, so that the use that makes the finder
/// and the disuse that destroys it never overlap a use or disuse on another thread (a second user must not
/// go on before the first has made the queue); read freely.
std::atomic<int32_t> useCount{0};
nox::Mutex stateMutex;
/// Written before the queue exists and afterwards only on the queue, where every query reads it.
NDIlib_find_instance_t finder = nullptr;
/// Published and withdrawn under `stateMutex`.
NoxDispatchQueue sourcesQueue NOX_GUARDED_BY(stateMutex) = nullptr;

/// The sources queue with a reference for the caller, or null.
NoxDispatchQueue retainQueue() {
    nox::Lock lock(stateMutex);
    if (sourcesQueue) NoxDispatchQueue_retain(sourcesQueue);
    return sourcesQueue;
}

}  // namespace

namespace nox::ndi {

bool withCurrentSources(const std::function<void(const NDIlib_source_t *sources, uint32_t count)> &block) {
    NoxDispatchQueue queue = retainQueue();
    if (!queue) return false;
    NoxDispatch_sync(queue, [&] {
        uint32_t count = 0;
        const NDIlib_source_t *sources = finder ? NDIlib_find_get_current_sources(finder, &count) : nullptr;
        block(sources, sources ? count : 0);
    });
    NoxDispatchQueue_release(queue);
    return true;
}

}  // namespace nox::ndi

extern "C" {

void NoxNdi_use(void) {
    nox::Lock lock(stateMutex);
    if (useCount.fetch_add(1) != 0) return;

    if (NoxIsDebugEnabled()) {
        const char *version = NDIlib_version();
        NOX_LOG(NoxLogInfo, "%s", version ? version : "");
    }
    if (!NDIlib_is_supported_CPU()) {
        NOX_LOG(NoxLogError, "NDI isn't available on this CPU.");
        return;
    }
    NDIlib_find_create_t settings{};
    settings.show_local_sources = true;
    settings.p_groups = nullptr;
    settings.p_extra_ips = nullptr;
    finder = NDIlib_find_create_v2(&settings);
    if (!finder) NOX_LOG(NoxLogError, "Couldn't create finder.");
    sourcesQueue = NoxDispatchQueue_createSerial("nox.ndi.sources");
}

void NoxNdi_disuse(void) {
    nox::Lock lock(stateMutex);
    if (useCount.load() == 0) {
        NOX_LOG(NoxLogError, "Unbalanced NoxNdi_use() / _disuse() calls.");
        return;
    }
    if (useCount.fetch_sub(1) != 1) return;

    NoxDispatchQueue queue = sourcesQueue;
    sourcesQueue = nullptr;
    if (!queue) return;  // NDI wasn't available: nothing was made
    // Destroyed on the queue, after any query that got hold of the queue before it was withdrawn.
    NoxDispatch_sync(queue, [] {
        if (finder) NDIlib_find_destroy(finder);
        finder = nullptr;
    });
    NoxDispatchQueue_release(queue);
}

int NoxNdi_getUseCount(void) {
    return useCount.load();
}

NoxList_NoxNdiSource NoxNdi_getSources(void) {
    NoxList_NoxNdiSource list = NoxListCreate_NoxNdiSource();
    nox::ndi::withCurrentSources([&](const NDIlib_source_t *sources, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            NoxListAppendValue_NoxNdiSource(list, NoxNdiSource_makeFromNLS(&sources[i]));
    });
    return list;
}

}  // extern "C"
