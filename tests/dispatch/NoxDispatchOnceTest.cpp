// Once-tokens: exactly one run, concurrent callers wait for it.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/NoxDispatch.h"

// Checks a once-token under contention and after a failed run. In each round eight threads meet at
// a latch and race for a new token; the block must run once, and each caller must find its result
// on return. The second test throws from the block and expects the token to stay usable.
TEST(NoxDispatchOnce, RunsOnceAndEveryCallerReturnsAfterTheRun) {
    constexpr int kRounds = 20;
    constexpr int kCallers = 8;
    for (int round = 0; round < kRounds; ++round) {
        // New in each round, since a token that has completed doesn't run a block again.
        NoxDispatchOnce token;
        std::atomic<int> runs{0};
        int value = 0;  // written by the block only; read by every caller after once returns
        std::atomic<int> callersSeeingValue{0};
        std::latch start(kCallers);
        std::vector<std::thread> callers;
        for (int caller = 0; caller < kCallers; ++caller) {
            callers.emplace_back([&] {
                start.arrive_and_wait();
                NoxDispatch_once(&token, [&] {
                    ++runs;
                    // Keeps the run going while the other callers arrive; one that returned
                    // without waiting would then likely miss the 42.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    value = 42;
                });
                if (value == 42) {
                    ++callersSeeingValue;
                }
            });
        }
        for (std::thread &caller : callers) {
            caller.join();
        }
        // Checked after the joins, when no thread uses this round's locals any more.
        ASSERT_EQ(runs.load(), 1) << "round " << round;
        ASSERT_EQ(callersSeeingValue.load(), kCallers) << "round " << round;
    }
}

TEST(NoxDispatchOnce, ThrowingBlockLetsTheNextCallerRunIt) {
    NoxDispatchOnce token;
    int runs = 0;
    EXPECT_THROW(NoxDispatch_once(&token,
                                  [&] {
                                      ++runs;
                                      throw std::runtime_error("first attempt");
                                  }),
                 std::runtime_error);
    // The throwing run made `runs` 1, this call makes it 2, and the next one must leave it there.
    NoxDispatch_once(&token, [&] { ++runs; });
    NoxDispatch_once(&token, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
}
