#pragma once

// NoxTriggerSet: a set of callbacks that are changed and fired one operation at a time, on a serial
// queue of the set's own. Firing waits until every callback has returned, so a callback must not call
// back into the same set (it would be waiting for itself).

#include <functional>
#include <set>
#include <utility>

#include "platform/dispatch/NoxDispatch.h"

template <typename T, typename C>
class NoxTriggerSet {
public:
    using Trigger = void (*)(T value);
    using TriggerWithContext = void (*)(T value, C context);

    NoxTriggerSet() : queue_(NoxDispatchQueue_createSerial("NoxTriggerSet")) {}
    ~NoxTriggerSet() { NoxDispatchQueue_release(queue_); }
    NoxTriggerSet(const NoxTriggerSet &) = delete;
    NoxTriggerSet &operator=(const NoxTriggerSet &) = delete;

    /// Adds `trigger`; adding one that is already in the set changes nothing.
    void addTrigger(Trigger trigger) {
        NoxDispatch_sync(queue_, [&] { triggers_.insert(trigger); });
    }

    /// Adds `trigger`, to be called with `context`.
    void addTrigger(TriggerWithContext trigger, C context) {
        NoxDispatch_sync(queue_, [&] { triggersWithContext_.insert({trigger, context}); });
    }

    /// Removes `trigger`, and every callback registered with a context whose function is `trigger`.
    void removeTrigger(Trigger trigger) {
        NoxDispatch_sync(queue_, [&] {
            triggers_.erase(trigger);
            const void *address = reinterpret_cast<const void *>(trigger);
            std::erase_if(triggersWithContext_, [address](const std::pair<TriggerWithContext, C> &entry) {
                return reinterpret_cast<const void *>(entry.first) == address;
            });
        });
    }

    /// Calls every callback with `value`: the plain ones in order of their addresses, then those with a
    /// context. Returns when all have returned.
    void fire(T value) {
        NoxDispatch_sync(queue_, [&] {
            for (Trigger trigger : triggers_) trigger(value);
            for (const auto &[trigger, context] : triggersWithContext_) trigger(value, context);
        });
    }

    /// The number of callbacks of both kinds.
    size_t size() {
        size_t count = 0;
        NoxDispatch_sync(queue_, [&] { count = triggers_.size() + triggersWithContext_.size(); });
        return count;
    }

private:
    NoxDispatchQueue queue_;
    std::set<Trigger> triggers_;
    std::set<std::pair<TriggerWithContext, C>> triggersWithContext_;
};
