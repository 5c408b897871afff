#pragma once

// The main thread's event loop as a test turns it. In the program the main thread serves main-thread work
// (capture sessions are made, started and stopped there; stops happen there) while the runtime's queues
// run node code; a test on the main thread does the same while it waits.
//
//     EXPECT_TRUE(test_support::pumpMainLoopUntil([&] { return state->isStopped(); }));
//     test_support::runOffMainThread([&] { capture = NoxVideoCapture_make(...); });
//
// Header only: a test that uses it links the heap (NoxHeap). Thread-safety: call from the main thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "runtime/core/NoxEventLoop.h"

namespace test_support {

/// Turns the main thread's event loop until `condition` holds or `timeout` passes; false on the timeout.
inline bool pumpMainLoopUntil(const std::function<bool()> &condition,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        NoxEventLoop_processEvent(0);
    }
    return true;
}

/// Turns the main thread's event loop for `duration`.
inline void pumpMainLoopFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) NoxEventLoop_processEvent(0);
}

/// Runs `body` on a worker thread while the calling (main) thread serves main-thread work, as the
/// program's event loop does, until `body` returns.
inline void runOffMainThread(const std::function<void()> &body) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
        NoxEventLoop_wake();
    });
    while (!done) NoxEventLoop_processEvent(0);
    worker.join();
}

}  // namespace test_support
