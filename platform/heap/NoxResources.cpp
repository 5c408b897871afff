// The table of resource reporters, and the heap's own section.

#include "platform/heap/NoxResources.h"

#include <map>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

constexpr const char *heapSection = "heap";

void reportHeap(NoxResourceCountFunction count, void *countContext) {
    count(countContext, "values", NoxHeap_getLiveValueCount());
}

/// Thread-safety: `mutex` guards `reporters`, and is held while they report.
struct Reporters {
    nox::Mutex mutex;
    std::map<std::string, NoxResourceReporter> reporters NOX_GUARDED_BY(mutex) = {{heapSection, reportHeap}};
};

Reporters &table() {
    // Never destroyed: a library's clean-up at exit may still remove its reporter.
    static Reporters *made = new Reporters;
    return *made;
}

struct SectionCount {
    NoxResourceSectionCountFunction count;
    void *context;
    const char *section;
};

void countInSection(void *countContext, const char *name, uint64_t value) {
    const auto *target = static_cast<const SectionCount *>(countContext);
    if (name) target->count(target->context, target->section, name, value);
}

}  // namespace

extern "C" {

void NoxResources_setReporter(const char *section, NoxResourceReporter reporter) {
    if (!section || !*section) return;
    Reporters &t = table();
    nox::Lock lock(t.mutex);
    if (reporter)
        t.reporters[section] = reporter;
    else
        t.reporters.erase(section);
}

void NoxResources_report(NoxResourceSectionCountFunction count, void *context) {
    if (!count) return;
    Reporters &t = table();
    nox::Lock lock(t.mutex);
    for (const auto &[section, reporter] : t.reporters) {
        SectionCount target{count, context, section.c_str()};
        reporter(countInSection, &target);
    }
}

}  // extern "C"
