// Colour JSON round trips: the frost tint and the gradient colours reach the graph as JSON text, and a
// runner watching a colour port gets its string form or summary for every event.
// Run: build/release/bin/type_bench

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "type/NoxColor.h"

namespace {

const char *frostTint = R"({"r":0.88000303506851196,"g":0.93000686168670654,"b":1,"a":0.39000535011291504})";

void BM_ColorReadObject(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(NoxColor_makeFromString(frostTint));
}
BENCHMARK(BM_ColorReadObject);

void BM_ColorReadHex(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(NoxColor_makeFromString("\"#e0edff63\""));
}
BENCHMARK(BM_ColorReadHex);

void BM_ColorWrite(benchmark::State &state) {
    NoxColor color = NoxColor_makeFromString(frostTint);
    for (auto _ : state) {
        char *text = NoxColor_getString(color);
        benchmark::DoNotOptimize(text);
        free(text);
    }
}
BENCHMARK(BM_ColorWrite);

void BM_ColorRoundTrip(benchmark::State &state) {
    NoxColor color = NoxColor_makeFromString(frostTint);
    for (auto _ : state) {
        char *text = NoxColor_getString(color);
        color = NoxColor_makeFromString(text);
        free(text);
        benchmark::DoNotOptimize(color);
    }
}
BENCHMARK(BM_ColorRoundTrip);

void BM_ColorSummary(benchmark::State &state) {
    NoxColor color = NoxColor_makeFromString(frostTint);
    for (auto _ : state) {
        char *summary = NoxColor_getSummary(color);
        benchmark::DoNotOptimize(summary);
        free(summary);
    }
}
BENCHMARK(BM_ColorSummary);

}  // namespace
