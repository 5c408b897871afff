// The list family's hot paths: building a list element by element, reading elements by position,
// and the same for a list that holds a reference on each element.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/heap/NoxHeap.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList.hh"
#include "type/list/NoxList_NoxInteger.h"
#include "type/list/NoxList_NoxReal.h"

// A heap element type for the counted side of the template: a registered box.
typedef struct BenchBoxObject *BenchBox;
struct BenchBoxObject {
    int value;
};

extern "C" {
BenchBox BenchBox_makeFromJson(json_object *) {
    return nullptr;
}
json_object *BenchBox_getJson(BenchBox box) {
    return box ? json_object_new_int(box->value) : nullptr;
}
char *BenchBox_getSummary(BenchBox box) {
    return nox::formatText("%d", box ? box->value : 0);
}
void BenchBox_retain(BenchBox box) {
    NoxRetain(box);
}
void BenchBox_release(BenchBox box) {
    NoxRelease(box);
}
NOX_LIST_DECLARE(BenchBox)
}
NOX_LIST_INSTANCE_COUNTED(BenchBox)

namespace {

void freeBox(void *box) {
    delete static_cast<BenchBox>(box);
}

/// Holds a freshly made list for the length of a benchmark.
template <typename List>
struct HeldList {
    explicit HeldList(List list) : list(list) { NoxRetain(list); }
    ~HeldList() { NoxRelease(list); }
    List list;
};

void BM_ListAppend_NoxReal(benchmark::State &state) {
    const long count = state.range(0);
    for (auto _ : state) {
        HeldList<NoxList_NoxReal> held(NoxListCreate_NoxReal());
        for (long i = 0; i < count; ++i) NoxListAppendValue_NoxReal(held.list, static_cast<NoxReal>(i));
        benchmark::DoNotOptimize(NoxListGetData_NoxReal(held.list));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListAppend_NoxReal)->Arg(16)->Arg(1024)->Arg(65536);

void BM_ListGetValue_NoxInteger(benchmark::State &state) {
    const long count = state.range(0);
    HeldList<NoxList_NoxInteger> held(
        NoxListCreateWithCount_NoxInteger(static_cast<unsigned long>(count), 7));
    for (auto _ : state) {
        NoxInteger sum = 0;
        for (long position = 1; position <= count; ++position)
            sum += NoxListGetValue_NoxInteger(held.list, static_cast<unsigned long>(position));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListGetValue_NoxInteger)->Arg(16)->Arg(1024)->Arg(65536);

void BM_ListGetData_NoxReal(benchmark::State &state) {
    // What a shader does: read the contiguous storage directly.
    const long count = state.range(0);
    HeldList<NoxList_NoxReal> held(NoxListCreateWithCount_NoxReal(static_cast<unsigned long>(count), 0.5));
    for (auto _ : state) {
        const NoxReal *data = NoxListGetData_NoxReal(held.list);
        NoxReal sum = 0;
        for (long i = 0; i < count; ++i) sum += data[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListGetData_NoxReal)->Arg(1024)->Arg(65536);

void BM_ListAppendAndRemoveAll_Counted(benchmark::State &state) {
    // Every append retains the element through the reference counter and removal releases it.
    const long count = state.range(0);
    BenchBox box = new BenchBoxObject{1};
    NoxRegister(box, freeBox);
    NoxRetain(box);
    HeldList<NoxList_BenchBox> held(NoxListCreate_BenchBox());
    for (auto _ : state) {
        for (long i = 0; i < count; ++i) NoxListAppendValue_BenchBox(held.list, box);
        benchmark::DoNotOptimize(NoxListGetValue_BenchBox(held.list, static_cast<unsigned long>(count)));
        NoxListRemoveAll_BenchBox(held.list);
    }
    NoxRelease(box);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListAppendAndRemoveAll_Counted)->Arg(16)->Arg(1024);

}  // namespace
