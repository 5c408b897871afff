// Groups: waiting, timeouts, notify, unbalanced leave, lifetime.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/dispatch/NoxDispatchTestSupport.hh"

using namespace test_support::dispatch;

// Exercises groups whose tasks are counted in by `NoxDispatchGroup_async` or by a bare enter, and
// checks what waiters and notify blocks see as the count returns to zero. A wait gives 0 once the
// group is empty and something else when its time runs out first. Where a test needs the group
// busy for certain, it leaves an enter unmatched or parks a task on a semaphore that it signals
// later. Handles are released by hand, normally once the group is empty; the last test drops its
// handle early on purpose.
TEST(NoxDispatchGroup, WaitReturnsOnceEveryTaskHasLeft) {
    constexpr int kTasksPerQueue = 200;
    SerialQueue serial;
    NoxDispatchGroup group = NoxDispatchGroup_create();
    std::atomic<int> ran{0};
    for (int index = 0; index < kTasksPerQueue; ++index) {
        // The blocks hold `ran` by reference, so the wait below must come before the test returns.
        // With one task per queue in each of 200 rounds, it ends at 400.
        NoxDispatchGroup_async(group, serial, [&] { ++ran; });
        NoxDispatchGroup_async(group, NoxDispatchQueue_getGlobal(), [&] { ++ran; });
    }
    EXPECT_EQ(NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_FOREVER), 0);
    EXPECT_EQ(ran.load(), 2 * kTasksPerQueue);
    // An empty group needs no waiting time, so even a deadline of now succeeds.
    EXPECT_EQ(NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_NOW), 0);
    NoxDispatchGroup_release(group);
}

class NoxDispatchGroupTimeout : public testing::TestWithParam<int64_t> {};

TEST_P(NoxDispatchGroupTimeout, WaitTimesOutWhileAnEnterIsUnmatched) {
    NoxDispatchGroup group = NoxDispatchGroup_create();
    // Shows that the failure below comes from the enter and not from the deadline.
    EXPECT_EQ(NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_NOW), 0);
    NoxDispatchGroup_enter(group);
    // The parameter 0 stands for `NOX_DISPATCH_TIME_NOW`; other values go through `deadlineIn`.
    const NoxDispatchTime timeout = GetParam() == 0 ? NOX_DISPATCH_TIME_NOW : deadlineIn(GetParam());
    EXPECT_NE(NoxDispatchGroup_wait(group, timeout), 0);
    NoxDispatchGroup_leave(group);
    EXPECT_EQ(NoxDispatchGroup_wait(group, timeout), 0);
    NoxDispatchGroup_release(group);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, NoxDispatchGroupTimeout, testing::Values(0, 1'000'000, 20'000'000));

TEST(NoxDispatchGroup, WaiterWakesWhenTheLastTaskLeaves) {
    NoxDispatchGroup group = NoxDispatchGroup_create();
    NoxDispatchSemaphore go = NoxDispatchSemaphore_create(0);
    // Keeps the group busy until `go` is signalled.
    NoxDispatchGroup_async(group, NoxDispatchQueue_getGlobal(),
                           [go] { NoxDispatchSemaphore_wait(go, NOX_DISPATCH_TIME_FOREVER); });
    // Starts at -1 so that the 0 expected below can only have come from the waiter.
    std::atomic<long> result{-1};
    // A bounded wait, so a missed wake-up fails the test instead of hanging it.
    std::thread waiter([&] { result = NoxDispatchGroup_wait(group, generousDeadline()); });
    // This may run before or after the waiter has begun to wait; the result must be 0 either way.
    NoxDispatchSemaphore_signal(go);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    NoxDispatchGroup_release(group);
    NoxDispatchSemaphore_release(go);
}

TEST(NoxDispatchGroup, NotifyRunsOnItsQueueOnlyAfterTheLastLeave) {
    SerialQueue queue("notified");
    NoxDispatchGroup group = NoxDispatchGroup_create();
    NoxDispatchSemaphore notified = NoxDispatchSemaphore_create(0);
    std::atomic<int> notifications{0};
    // A plain bool is enough: it is written only on the serial queue and read after a sync onto
    // that queue.
    bool ranOnQueue = false;
    const auto onEmpty = [&] {
        ranOnQueue = NoxDispatchQueue_isCurrent(queue);
        ++notifications;
        NoxDispatchSemaphore_signal(notified);
    };

    // Two enters, so the first leave takes the count from 2 to 1 and must not notify; the second
    // takes it to 0.
    NoxDispatchGroup_enter(group);
    NoxDispatchGroup_enter(group);
    NoxDispatchGroup_notify(group, queue, onEmpty);
    NoxDispatchGroup_notify(group, queue, onEmpty);
    NoxDispatchGroup_leave(group);
    NoxDispatch_sync(queue, [] {});  // anything already submitted to the queue has run by now
    EXPECT_EQ(notifications.load(), 0);
    NoxDispatchGroup_leave(group);
    // One wait for each of the two registered blocks, as each signals once.
    ASSERT_EQ(NoxDispatchSemaphore_wait(notified, generousDeadline()), 0);
    ASSERT_EQ(NoxDispatchSemaphore_wait(notified, generousDeadline()), 0);
    // The signal is sent from inside the block, so a waiter can wake before the block has
    // returned; the sync lets it finish.
    NoxDispatch_sync(queue, [] {});
    EXPECT_TRUE(ranOnQueue);
    EXPECT_EQ(notifications.load(), 2);

    // An empty group notifies right away.
    NoxDispatchGroup_notify(group, queue, onEmpty);
    ASSERT_EQ(NoxDispatchSemaphore_wait(notified, generousDeadline()), 0);
    NoxDispatchGroup_release(group);
    NoxDispatchSemaphore_release(notified);
}

TEST(NoxDispatchGroup, ExtraLeaveWarnsAndDoesNotGoBelowZero) {
    NoxDispatchGroup group = NoxDispatchGroup_create();
    // Only the extra leave runs under the capture, so the warning counted is its own.
    testing::internal::CaptureStderr();
    NoxDispatchGroup_leave(group);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countWarnings(errors), 1) << errors;
    EXPECT_EQ(NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_NOW), 0);
    // Had the count gone to -1, this enter would leave the group looking empty.
    NoxDispatchGroup_enter(group);
    EXPECT_NE(NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_NOW), 0);
    NoxDispatchGroup_leave(group);
    EXPECT_EQ(NoxDispatchGroup_wait(group, NOX_DISPATCH_TIME_NOW), 0);
    NoxDispatchGroup_release(group);
}

TEST(NoxDispatchGroup, GroupWithWorkOutstandingOutlivesItsLastHandle) {
    SerialQueue queue;
    NoxDispatchSemaphore notified = NoxDispatchSemaphore_create(0);
    NoxDispatchSemaphore go = NoxDispatchSemaphore_create(0);
    NoxDispatchGroup group = NoxDispatchGroup_create();
    NoxDispatchGroup_async(group, NoxDispatchQueue_getGlobal(),
                           [go] { NoxDispatchSemaphore_wait(go, NOX_DISPATCH_TIME_FOREVER); });
    NoxDispatchGroup_notify(group, queue, [notified] { NoxDispatchSemaphore_signal(notified); });
    // The only handle goes while the task is still parked on `go` and the notification is pending.
    // Signalling `go` before this could let the group empty first, and the test would prove
    // nothing.
    NoxDispatchGroup_release(group);
    NoxDispatchSemaphore_signal(go);
    EXPECT_EQ(NoxDispatchSemaphore_wait(notified, generousDeadline()), 0);
    // Lets the notify block return before the semaphore it signals is released.
    NoxDispatch_sync(queue, [] {});
    NoxDispatchSemaphore_release(go);
    NoxDispatchSemaphore_release(notified);
}
