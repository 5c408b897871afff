// The reference counter: a sharded table from registered addresses to their counts and deallocators.
// Retain and release sit on the per-frame path, so each takes one short lock on one of many shards.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

struct Entry {
    int count;
    NoxDeallocator deallocator;
    bool isSingleton;
};

/// Thread-safety: `mutex` guards the entries.
struct alignas(64) Shard {
    nox::Mutex mutex;
    std::unordered_map<const void *, Entry> entries NOX_GUARDED_BY(mutex);
};

constexpr size_t shardCount = 64;

/// Thread-safety: any thread; each shard's own lock guards its entries, `reportedMutex_` the reported
/// addresses.
class ReferenceCounter {
public:
    Shard &shardFor(const void *pointer) {
        // Heap addresses are at least 16-byte aligned; mix the higher bits in.
        uintptr_t p = reinterpret_cast<uintptr_t>(pointer) >> 4;
        p ^= p >> 7;
        p ^= p >> 17;
        return shards_[p % shardCount];
    }

    /// Logs a misuse of an address once, so a faulty caller in a loop doesn't flood the log.
    void reportOnce(const void *pointer, const char *what) {
        {
            nox::Lock lock(reportedMutex_);
            if (reported_.size() >= maxReported || !reported_.insert(pointer).second) return;
        }
        NoxLogMessage(NoxLogError, NOX_LOG_SOURCE, __LINE__, "NoxRelease", "%s %p.", what, pointer);
        if (NoxIsDebugEnabled()) NoxLog_backtrace();
    }

    /// The registered values, counted one shard at a time (each under its own lock).
    uint64_t liveCount() {
        uint64_t total = 0;
        for (Shard &shard : shards_) {
            nox::Lock lock(shard.mutex);
            total += shard.entries.size();
        }
        return total;
    }

private:
    static constexpr size_t maxReported = 1024;
    std::array<Shard, shardCount> shards_;
    nox::Mutex reportedMutex_;
    std::unordered_set<const void *> reported_ NOX_GUARDED_BY(reportedMutex_);
};

ReferenceCounter &counter() {
    // Never destroyed: values may be released by threads that outlive static destruction.
    static ReferenceCounter *instance = new ReferenceCounter;
    return *instance;
}

NOX_ADDRESS_ONLY(1)
void registerEntry(const void *pointer, Entry entry, const char *file, unsigned line, const char *function,
                   const char *variable) {
    if (!pointer) return;
    Shard &shard = counter().shardFor(pointer);
    bool wasLive;
    {
        nox::Lock lock(shard.mutex);
        auto [it, inserted] = shard.entries.try_emplace(pointer, entry);
        wasLive = !inserted;
        if (wasLive) it->second = entry;
    }
    if (wasLive)
        NoxLog(file, line, function, "Warning: %s (%p) was registered again while still registered.",
               variable ? variable : "value", pointer);
}

}  // namespace

extern "C" {

void NoxRegisterF(const void *heapPointer, NoxDeallocator deallocator, const char *file, unsigned int line,
                  const char *function, const char *variable) {
    registerEntry(heapPointer, Entry{0, deallocator, false}, file, line, function, variable);
}

void NoxRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *function,
                           const char *variable) {
    registerEntry(heapPointer, Entry{0, nullptr, true}, file, line, function, variable);
}

int NoxRetain(const void *heapPointer) {
    if (!heapPointer) return -1;
    Shard &shard = counter().shardFor(heapPointer);
    nox::Lock lock(shard.mutex);
    auto it = shard.entries.find(heapPointer);
    if (it == shard.entries.end()) return -1;
    if (it->second.isSingleton) return 0;
    return ++it->second.count;
}

int NoxRelease(const void *heapPointer) {
    if (!heapPointer) return -1;
    Shard &shard = counter().shardFor(heapPointer);
    NoxDeallocator deallocator = nullptr;
    int count;
    {
        nox::Lock lock(shard.mutex);
        auto it = shard.entries.find(heapPointer);
        if (it == shard.entries.end()) {
            count = -2;
        } else if (it->second.isSingleton) {
            count = 0;
        } else if (it->second.count == 0) {
            count = -3;
        } else {
            count = --it->second.count;
            if (count == 0) {
                deallocator = it->second.deallocator;
                shard.entries.erase(it);
            }
        }
    }
    if (count == -2) {
        counter().reportOnce(heapPointer, "Released an address that is not registered:");
        return -1;
    }
    if (count == -3) {
        counter().reportOnce(heapPointer, "Released a value more often than it was retained:");
        return -1;
    }
    if (deallocator) deallocator(const_cast<void *>(heapPointer));
    return count;
}

bool NoxHeap_isLive(const void *heapPointer, NoxDeallocator deallocator) {
    if (!heapPointer) return false;
    Shard &shard = counter().shardFor(heapPointer);
    nox::Lock lock(shard.mutex);
    auto it = shard.entries.find(heapPointer);
    if (it == shard.entries.end()) return false;
    return !deallocator || it->second.deallocator == deallocator;
}

int NoxHeap_getReferenceCount(const void *heapPointer) {
    if (!heapPointer) return -1;
    Shard &shard = counter().shardFor(heapPointer);
    nox::Lock lock(shard.mutex);
    auto it = shard.entries.find(heapPointer);
    return it == shard.entries.end() ? -1 : it->second.count;
}

uint64_t NoxHeap_getLiveValueCount(void) {
    return counter().liveCount();
}

}  // extern "C"
