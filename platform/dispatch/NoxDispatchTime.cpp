#include "platform/dispatch/NoxDispatchTime.hh"

#include <time.h>

NoxDispatchTime NoxDispatchTime_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<NoxDispatchTime>(now.tv_sec) * 1'000'000'000u +
           static_cast<NoxDispatchTime>(now.tv_nsec);
}

extern "C" NoxDispatchTime NoxDispatchTime_make(NoxDispatchTime when, int64_t deltaNanoseconds) {
    if (when == NOX_DISPATCH_TIME_FOREVER) {
        return NOX_DISPATCH_TIME_FOREVER;
    }
    const NoxDispatchTime base = when == NOX_DISPATCH_TIME_NOW ? NoxDispatchTime_now() : when;
    if (deltaNanoseconds >= 0) {
        const NoxDispatchTime delta = static_cast<NoxDispatchTime>(deltaNanoseconds);
        // Saturate at FOREVER: a time that far away is never reached anyway.
        return delta >= NOX_DISPATCH_TIME_FOREVER - base ? NOX_DISPATCH_TIME_FOREVER : base + delta;
    }
    // Negative delta: -(delta + 1) + 1 avoids negating INT64_MIN.
    const NoxDispatchTime distance = static_cast<NoxDispatchTime>(-(deltaNanoseconds + 1)) + 1;
    // Saturate at 1, the earliest fixed time: 0 would read as "now" if the result were used as a base again.
    return distance >= base ? 1 : base - distance;
}
