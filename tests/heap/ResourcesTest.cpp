// The process's resource counts: sections reported in the order of their names, reporters replaced and
// removed, and the heap's own count of live values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "platform/heap/NoxResources.h"

namespace {

using Reported = std::vector<std::pair<std::string, uint64_t>>;  // "section.name", value

// Passes the vector through the context pointer, since only a lambda without captures converts to
// a plain function pointer. Entries stay in the order in which they were reported.
Reported report() {
    Reported reported;
    NoxResources_report(
        [](void *context, const char *section, const char *name, uint64_t value) {
            static_cast<Reported *>(context)->push_back({std::string(section) + "." + name, value});
        },
        &reported);
    return reported;
}

// Sorts by key, so the reporting order is lost and has to be checked on the vector; of two entries
// with the same key the first is kept.
std::map<std::string, uint64_t> byName(const Reported &reported) {
    return std::map<std::string, uint64_t>(reported.begin(), reported.end());
}

void reportPool(NoxResourceCountFunction count, void *context) {
    count(context, "textures", 3);
    count(context, "buffers", 1);
}
void reportPoolAgain(NoxResourceCountFunction count, void *context) {
    count(context, "textures", 4);
}
void reportCache(NoxResourceCountFunction count, void *context) {
    count(context, "programs", 7);
    count(context, nullptr, 1);  // ignored
}

TEST(Resources, SectionsAreReportedInTheOrderOfTheirNamesAndCanBeReplacedAndRemoved) {
    NoxResources_setReporter("zzTestPool", reportPool);
    NoxResources_setReporter("aaTestCache", reportCache);
    NoxResources_setReporter("", reportCache);       // ignored
    NoxResources_setReporter(nullptr, reportCache);  // ignored

    Reported reported = report();
    std::vector<std::string> order;
    // "zzTestPool.textures" becomes "zzTestPool". Comparing whole names would also demand an order
    // within a section, and reportPool gives textures before buffers.
    for (const auto &[name, value] : reported) order.push_back(name.substr(0, name.find('.')));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    auto counts = byName(reported);
    EXPECT_EQ(counts["aaTestCache.programs"], 7u);
    EXPECT_EQ(counts["zzTestPool.textures"], 3u);
    EXPECT_EQ(counts["zzTestPool.buffers"], 1u);
    // An accepted empty section name would show up under this key. count() is used because
    // operator[] would insert the key.
    EXPECT_EQ(counts.count(".programs"), 0u);

    NoxResources_setReporter("zzTestPool", reportPoolAgain);
    counts = byName(report());
    EXPECT_EQ(counts["zzTestPool.textures"], 4u);
    // Replacing a reporter drops the old one's counts instead of merging them with the new ones.
    EXPECT_EQ(counts.count("zzTestPool.buffers"), 0u);

    // A null reporter removes the section, which also keeps these names out of tests that run
    // later in the same process.
    NoxResources_setReporter("zzTestPool", nullptr);
    NoxResources_setReporter("aaTestCache", nullptr);
    for (const auto &[name, value] : report()) {
        // rfind from position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_NE(name.rfind("zzTestPool.", 0), 0u) << name;
        EXPECT_NE(name.rfind("aaTestCache.", 0), 0u) << name;
    }
    NoxResources_report(nullptr, nullptr);  // nothing to count into: nothing happens
}

TEST(Resources, TheHeapCountsItsLiveValues) {
    auto values = [] { return byName(report())["heap.values"]; };
    const uint64_t before = values();
    EXPECT_EQ(before, NoxHeap_getLiveValueCount());

    std::vector<void *> made;
    for (int i = 0; i < 10; ++i) {
        made.push_back(malloc(16));
        NoxRegister(made.back(), free);
    }
    void *singleton = malloc(16);
    NoxRegisterSingleton(singleton);
    // The 10 counted values plus the singleton, which counts as live too.
    EXPECT_EQ(values(), before + 11);

    for (void *value : made) {
        NoxRetain(value);
        NoxRelease(value);  // back to 0: freed and forgotten
    }
    EXPECT_EQ(values(), before + 1);  // the singleton stays
}

}  // namespace
