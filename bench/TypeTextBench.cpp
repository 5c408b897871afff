// The text type's comparisons and summaries: ASCII text takes byte-wise shortcuts, other text is
// compared in its normalised UTF-16 form.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/heap/NoxHeap.h"
#include "type/NoxText.h"

namespace {

/// A registered text held for the length of a benchmark.
class HeldText {
public:
    explicit HeldText(const std::string &contents) : text_(NoxText_make(contents.c_str())) {
        NoxText_retain(text_);
    }
    ~HeldText() { NoxText_release(text_); }
    // A copy would release the same text a second time without having retained it.
    HeldText(const HeldText &) = delete;
    HeldText &operator=(const HeldText &) = delete;
    NoxText get() const { return text_; }

private:
    NoxText text_;
};

std::string repeated(const std::string &piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// The second text is the first plus one byte, so they share their whole prefix: 8 against 9 bytes
// for Arg(1), 1024 against 1025 for Arg(128).
void BM_AreEqualAscii(benchmark::State &state) {
    HeldText a(repeated("abcdefgh", state.range(0))), b(repeated("abcdefgh", state.range(0)) + "x");
    for (auto _ : state) benchmark::DoNotOptimize(NoxText_areEqual(a.get(), b.get()));
}
BENCHMARK(BM_AreEqualAscii)->Arg(1)->Arg(128);

void BM_AreEqualCanonical(benchmark::State &state) {
    // The same word spelled two ways: a precomposed letter (6 UTF-8 bytes per piece) and a plain e
    // with a combining accent (7 bytes). The texts are canonically equal though their bytes and
    // lengths differ, so comparing bytes cannot settle it.
    HeldText a(repeated("caf\u00e9 ", state.range(0))), b(repeated("cafe\u0301 ", state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(NoxText_areEqual(a.get(), b.get()));
}
BENCHMARK(BM_AreEqualCanonical)->Arg(1)->Arg(128);

void BM_IsLessThan(benchmark::State &state) {
    // Each pair differs just in the case of its first letter, so ignoring case there is no early
    // difference to stop at. Argument 1 selects the spelling with a non-ASCII letter, 0 the pure
    // ASCII one.
    HeldText a(state.range(0) ? "Stra\u00dfe" : "Strasse"), b(state.range(0) ? "stra\u00dfe" : "strasse");
    for (auto _ : state) benchmark::DoNotOptimize(NoxText_isLessThanCaseInsensitive(a.get(), b.get()));
}
BENCHMARK(BM_IsLessThan)->ArgName("unicode")->Arg(0)->Arg(1);

/// A pattern that matches the benchmark sentence for each comparison kind.
const char *patternFor(int64_t kind) {
    // The wildcard has a star on both sides to span the whole sentence; in the regular expression
    // the dot stands for the o of "fox j".
    switch (kind) {
        case NoxTextComparison_MatchesWildcard:
            return "*fox*";
        case NoxTextComparison_MatchesRegularExpression:
            return "f.x j";
        default:
            return "lazy";
    }
}

void BM_CompareKinds(benchmark::State &state) {
    HeldText text("The quick brown fox jumps over the lazy dog"), pattern(patternFor(state.range(0)));
    NoxTextComparison comparison{static_cast<int32_t>(state.range(0)), state.range(1) != 0};
    for (auto _ : state) benchmark::DoNotOptimize(NoxText_compare(text.get(), comparison, pattern.get()));
}
BENCHMARK(BM_CompareKinds)
    ->ArgNames({"kind", "caseSensitive"})
    ->Args({NoxTextComparison_Contains, 1})
    ->Args({NoxTextComparison_Contains, 0})
    ->Args({NoxTextComparison_MatchesWildcard, 1})
    ->Args({NoxTextComparison_MatchesRegularExpression, 1});

void BM_Summary(benchmark::State &state) {
    HeldText text(repeated("a<b & \u00e9 ", state.range(0)));
    // The summary is a heap string owned by the caller, so each iteration's time includes freeing
    // it.
    for (auto _ : state) free(NoxText_getSummary(text.get()));
}
BENCHMARK(BM_Summary)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace
