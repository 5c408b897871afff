// Monotonic times and NoxDispatch_after.

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "tests/dispatch/NoxDispatchTestSupport.hh"

using namespace test_support::dispatch;

namespace {

NoxDispatchTime monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<NoxDispatchTime>(now.tv_sec) * 1'000'000'000u +
           static_cast<NoxDispatchTime>(now.tv_nsec);
}

constexpr int64_t kMaxDelta = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinDelta = std::numeric_limits<int64_t>::min();

struct MakeCase {
    NoxDispatchTime when;
    int64_t delta;
    NoxDispatchTime expected;
};

}  // namespace

TEST(NoxDispatchTime, MakeAddsAndSaturates) {
    const MakeCase cases[] = {
        {1000, 500, 1500},
        {1000, -500, 500},
        {1000, 0, 1000},
        {1000, -1000, 1},  // never reaches 0, which would read as "now"
        {1000, -5000, 1},
        {1000, kMinDelta, 1},
        {1000, kMaxDelta, 1000 + static_cast<NoxDispatchTime>(kMaxDelta)},
        {NOX_DISPATCH_TIME_FOREVER - 10, 100, NOX_DISPATCH_TIME_FOREVER},
        {NOX_DISPATCH_TIME_FOREVER - 10, 9, NOX_DISPATCH_TIME_FOREVER - 1},
        {static_cast<NoxDispatchTime>(kMaxDelta) + 2, kMaxDelta, NOX_DISPATCH_TIME_FOREVER},
        {NOX_DISPATCH_TIME_FOREVER, 5, NOX_DISPATCH_TIME_FOREVER},
        {NOX_DISPATCH_TIME_FOREVER, -5, NOX_DISPATCH_TIME_FOREVER},
        {NOX_DISPATCH_TIME_FOREVER, kMinDelta, NOX_DISPATCH_TIME_FOREVER},
    };
    for (const MakeCase &c : cases) {
        EXPECT_EQ(NoxDispatchTime_make(c.when, c.delta), c.expected)
            << "when " << c.when << ", delta " << c.delta;
    }
}

TEST(NoxDispatchTime, NowIsTheMonotonicClock) {
    for (const int64_t delta : {int64_t{0}, int64_t{1'000'000'000}, int64_t{-1'000}}) {
        const NoxDispatchTime before = monotonicNow();
        const NoxDispatchTime made = NoxDispatchTime_make(NOX_DISPATCH_TIME_NOW, delta);
        const NoxDispatchTime after = monotonicNow();
        EXPECT_GE(made, before + delta);
        EXPECT_LE(made, after + delta);
    }
}

TEST(NoxDispatchAfter, RunsBlocksInTheOrderTheyAreDue) {
    // Submitted out of order; equal times keep their submission order; a time already past runs at once.
    // The ids name the expected place. Times are far enough apart that only a stall of 100 ms in the
    // middle of the submissions could change the order.
    struct Delayed {
        int id;
        int64_t delayMilliseconds;
    };
    const Delayed delayed[] = {{0, -200}, {5, 200}, {1, 0}, {3, 100}, {2, 0}, {4, 150}};
    NoxDispatchQueue queue = NoxDispatchQueue_createSerial("after");
    NoxDispatchSemaphore done = NoxDispatchSemaphore_create(0);
    std::mutex orderMutex;
    std::vector<int> order;
    bool allOnQueue = true;
    const NoxDispatchTime base = deadlineIn(100'000'000);
    for (const Delayed &entry : delayed) {
        NoxDispatch_after(NoxDispatchTime_make(base, entry.delayMilliseconds * 1'000'000), queue, [&, entry] {
            std::lock_guard lock(orderMutex);
            allOnQueue = allOnQueue && NoxDispatchQueue_isCurrent(queue);
            order.push_back(entry.id);
            NoxDispatchSemaphore_signal(done);
        });
    }
    // The pending blocks keep the queue alive.
    NoxDispatchQueue_release(queue);
    for (size_t index = 0; index < std::size(delayed); ++index) {
        ASSERT_EQ(NoxDispatchSemaphore_wait(done, generousDeadline()), 0);
    }
    std::lock_guard lock(orderMutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(allOnQueue);
    NoxDispatchSemaphore_release(done);
}

TEST(NoxDispatchAfter, DoesNotRunEarly) {
    NoxDispatchSemaphore done = NoxDispatchSemaphore_create(0);
    const NoxDispatchTime due = deadlineIn(30'000'000);
    std::atomic<NoxDispatchTime> ranAt{0};
    NoxDispatch_after(due, NoxDispatchQueue_getGlobal(), [&] {
        ranAt = monotonicNow();
        NoxDispatchSemaphore_signal(done);
    });
    ASSERT_EQ(NoxDispatchSemaphore_wait(done, generousDeadline()), 0);
    EXPECT_GE(ranAt.load(), due);
    NoxDispatchSemaphore_release(done);
}

TEST(NoxDispatchAfter, WaitingBlocksHoldNoPoolThread) {
    // More delayed blocks than the pool could ever have threads: if each held one while waiting, the
    // block submitted afterwards could not run.
    constexpr int kDelayed = 600;
    for (int index = 0; index < kDelayed; ++index) {
        NoxDispatch_after(deadlineIn(3'600'000'000'000), NoxDispatchQueue_getGlobal(), [] {});
    }
    NoxDispatchSemaphore ran = NoxDispatchSemaphore_create(0);
    NoxDispatch_async(NoxDispatchQueue_getGlobal(), [ran] { NoxDispatchSemaphore_signal(ran); });
    EXPECT_EQ(NoxDispatchSemaphore_wait(ran, generousDeadline()), 0);
    NoxDispatchSemaphore_release(ran);
}
