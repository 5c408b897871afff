#pragma once

// Conversions between NoxDispatchTime and the clocks the waiting primitives use.

#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/dispatch/NoxDispatch.h"

/// The current monotonic time in nanoseconds.
NoxDispatchTime NoxDispatchTime_now();

/// True when waiting until `when` means waiting without a limit. Times past the range of
/// steady_clock (about 292 years of uptime) count as forever too.
inline bool NoxDispatchTime_isForever(NoxDispatchTime when) {
    return when > static_cast<NoxDispatchTime>(std::numeric_limits<int64_t>::max());
}

/// The steady_clock point for a finite time. On Linux steady_clock reads CLOCK_MONOTONIC, so the
/// nanosecond counts match and condition variables wait on the same clock. NOW (0) lies in the past,
/// so a wait until it only tries once.
inline std::chrono::steady_clock::time_point NoxDispatchTime_toDeadline(NoxDispatchTime when) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(static_cast<int64_t>(when)));
}
