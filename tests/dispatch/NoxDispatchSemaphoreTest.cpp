// Counting semaphores: permits, timeouts, wake-ups, no permit lost or made up under contention.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/NoxDispatchTesting.hh"
#include "tests/dispatch/NoxDispatchTestSupport.hh"

using namespace test_support::dispatch;

// Checks a counting semaphore by the results of its own calls: wait gives 0 when it took a permit
// and nonzero when it timed out, while signal gives nonzero when it woke a waiter and 0 when it
// stored the permit. The tests without threads compare those results directly. The contended ones
// count waits in atomics, join their threads, and then poll with NOX_DISPATCH_TIME_NOW to see
// which permits remain. The semaphore is released after the joins, when no thread can still be
// using it.
class NoxDispatchSemaphoreTimeout : public testing::TestWithParam<int64_t> {};

TEST_P(NoxDispatchSemaphoreTimeout, WaitWithoutPermitTimesOut) {
    NoxDispatchSemaphore semaphore = NoxDispatchSemaphore_create(0);
    // Parameter 0 selects the NOW constant itself, a plain poll; the other parameters are
    // nanoseconds, so 1 ms and 20 ms.
    const NoxDispatchTime timeout = GetParam() == 0 ? NOX_DISPATCH_TIME_NOW : deadlineIn(GetParam());
    EXPECT_NE(NoxDispatchSemaphore_wait(semaphore, timeout), 0);
    // The timed-out wait left nothing behind: the next signal stores a permit rather than waking anyone.
    EXPECT_EQ(NoxDispatchSemaphore_signal(semaphore), 0);
    // The computed deadlines have already passed here, yet a stored permit must still be taken:
    // expiry matters only when there is nothing to take.
    EXPECT_EQ(NoxDispatchSemaphore_wait(semaphore, timeout), 0);
    NoxDispatchSemaphore_release(semaphore);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, NoxDispatchSemaphoreTimeout, testing::Values(0, 1'000'000, 20'000'000));

TEST(NoxDispatchSemaphore, CountsPermits) {
    struct Case {
        long initial;
        int signals;
        int expectedPermits;
    };
    // A negative start is a debt that signals pay off first: -2 with three signals leaves 1
    // permit, -1 with one signal leaves 0.
    for (const Case &c : {Case{0, 0, 0}, Case{3, 0, 3}, Case{2, 2, 4}, Case{-2, 3, 1}, Case{-1, 1, 0}}) {
        NoxDispatchSemaphore semaphore = NoxDispatchSemaphore_create(c.initial);
        for (int signal = 0; signal < c.signals; ++signal) {
            EXPECT_EQ(NoxDispatchSemaphore_signal(semaphore), 0);  // nobody is waiting
        }
        int taken = 0;
        while (NoxDispatchSemaphore_wait(semaphore, NOX_DISPATCH_TIME_NOW) == 0) {
            ++taken;
        }
        EXPECT_EQ(taken, c.expectedPermits) << "initial " << c.initial << ", signals " << c.signals;
        NoxDispatchSemaphore_release(semaphore);
    }
}

TEST(NoxDispatchSemaphore, SignalWakesWaitersAndSaysSo) {
    constexpr int kWaiters = 4;
    NoxDispatchSemaphore semaphore = NoxDispatchSemaphore_create(0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int index = 0; index < kWaiters; ++index) {
        waiters.emplace_back([&] {
            if (NoxDispatchSemaphore_wait(semaphore, generousDeadline()) == 0) {
                ++woken;
            }
        });
    }
    // No signal may be sent before all four threads are blocked. An earlier one would store its
    // permit and return 0, which the loop below counts as a failure.
    ASSERT_TRUE(test_support::pollUntil(
        [&] { return NoxDispatchSemaphore_getWaiterCount(semaphore) == kWaiters; }, kGenerousTimeout, 1ms));
    for (int index = 0; index < kWaiters; ++index) {
        EXPECT_NE(NoxDispatchSemaphore_signal(semaphore), 0);
    }
    for (std::thread &waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), kWaiters);
    // Each permit went to a waiter: none is left over.
    EXPECT_NE(NoxDispatchSemaphore_wait(semaphore, NOX_DISPATCH_TIME_NOW), 0);
    NoxDispatchSemaphore_release(semaphore);
}

TEST(NoxDispatchSemaphore, NoPermitIsLostOrMadeUpWhenWaitsTimeOutWhileSignalsArrive) {
    constexpr int kWaiters = 4;
    constexpr int kSignals = 4000;
    NoxDispatchSemaphore semaphore = NoxDispatchSemaphore_create(0);
    std::atomic<bool> signalling{true};
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int index = 0; index < kWaiters; ++index) {
        waiters.emplace_back([&, index] {
            // Short timeouts, so that many waits time out right as a signal serves them.
            const int64_t timeout = 1000 * (index + 1);
            while (signalling) {
                if (NoxDispatchSemaphore_wait(semaphore, deadlineIn(timeout)) == 0) {
                    ++taken;
                }
            }
        });
    }
    std::thread signaller([&] {
        for (int signal = 0; signal < kSignals; ++signal) {
            NoxDispatchSemaphore_signal(semaphore);
        }
        // Cleared after the last signal, so the waiters race against the whole run. Each then
        // leaves once its current short wait is over.
        signalling = false;
    });
    signaller.join();
    for (std::thread &waiter : waiters) {
        waiter.join();
    }
    // Signals that no waiter took are still stored. Taken and left together must make exactly
    // 4000: fewer means a lost permit, more an invented one.
    int left = 0;
    while (NoxDispatchSemaphore_wait(semaphore, NOX_DISPATCH_TIME_NOW) == 0) {
        ++left;
    }
    EXPECT_EQ(taken.load() + left, kSignals);
    NoxDispatchSemaphore_release(semaphore);
}

TEST(NoxDispatchSemaphore, ProducersAndConsumersBalance) {
    constexpr int kPairs = 4;
    constexpr int kPerThread = 2000;
    NoxDispatchSemaphore semaphore = NoxDispatchSemaphore_create(0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int pair = 0; pair < kPairs; ++pair) {
        threads.emplace_back([&] {
            for (int index = 0; index < kPerThread; ++index) {
                if (NoxDispatchSemaphore_wait(semaphore, generousDeadline()) != 0) {
                    ++failures;
                }
            }
        });
        threads.emplace_back([&] {
            for (int index = 0; index < kPerThread; ++index) {
                NoxDispatchSemaphore_signal(semaphore);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // 4 × 2000 signals met 4 × 2000 waits, so the count must be back at zero.
    EXPECT_NE(NoxDispatchSemaphore_wait(semaphore, NOX_DISPATCH_TIME_NOW), 0);
    NoxDispatchSemaphore_release(semaphore);
}
