#pragma once

// Shared by NoxReal and NoxInteger: the smallest or largest element of a list of numbers.

namespace nox {

/// Walks `count` numbers from `start`, taking each element that `beats` the running extreme (strictly,
/// so the first of equal extremes wins), and writes the 1-based position of the extreme taken (0 when
/// none beat `start`). An empty list gives 0 at position 0.
template <typename Number, typename Beats>
Number extremeOf(const Number *numbers, unsigned long count, Number start, unsigned long *position,
                 Beats beats) {
    unsigned long found = 0;
    Number extreme = count ? start : Number(0);
    for (unsigned long i = 0; i < count; ++i) {
        if (beats(numbers[i], extreme)) {
            extreme = numbers[i];
            found = i + 1;
        }
    }
    if (position) *position = found;
    return extreme;
}

}  // namespace nox
