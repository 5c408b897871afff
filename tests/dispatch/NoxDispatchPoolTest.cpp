// The shared pool: tasks that block on each other never deadlock it, idle threads go away.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>

#include "platform/dispatch/NoxDispatchTesting.hh"
#include "tests/dispatch/NoxDispatchTestSupport.hh"

using namespace test_support::dispatch;

namespace {

// Fills the global queue with tasks that wait for one another, so they can finish only if the pool
// keeps adding threads while others are blocked. The parameterised test does this with three kinds
// of waiting; the second test watches the pool's thread count go up with blocked tasks and back to
// zero when they are done. In both, the tasks belong to a group, and waiting on it with a deadline
// turns a deadlock into a failure.
constexpr int kBlockedTasks = 64;  // well above the core count

// How each task waits until all of them have started.
enum class Rendezvous { Latch, Semaphore, SyncOntoSerialQueue };

// Also supplies the test name suffixes, so the texts must stay unique and free of spaces and
// punctuation.
const char *describe(Rendezvous rendezvous) {
    switch (rendezvous) {
        case Rendezvous::Latch:
            return "Latch";
        case Rendezvous::Semaphore:
            return "Semaphore";
        case Rendezvous::SyncOntoSerialQueue:
            return "SyncOntoSerialQueue";
    }
    return "Unknown";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// enum.
void PrintTo(Rendezvous rendezvous, std::ostream *out) {
    *out << describe(rendezvous);
}

}  // namespace

class NoxDispatchPoolBlocking : public testing::TestWithParam<Rendezvous> {};

TEST_P(NoxDispatchPoolBlocking, GlobalTasksWaitingForEachOtherAllComplete) {
    std::latch allStarted(kBlockedTasks);
    // Used by two of the cases: `Semaphore` takes one permit per task, `SyncOntoSerialQueue` a
    // single one for the task holding the gate.
    NoxDispatchSemaphore permits = NoxDispatchSemaphore_create(0);
    std::atomic<int> started{0};
    SerialQueue gate("gate");
    NoxDispatchGroup group = NoxDispatchGroup_create();

    for (int index = 0; index < kBlockedTasks; ++index) {
        // `index` is captured by value because the loop changes it while tasks run.
        NoxDispatchGroup_async(group, NoxDispatchQueue_getGlobal(), [&, index] {
            // `fetch_add` gives the count before the addition, so exactly one task sees 63 + 1 ==
            // 64, whichever order they start in.
            const bool last = started.fetch_add(1) + 1 == kBlockedTasks;
            switch (GetParam()) {
                case Rendezvous::Latch:
                    allStarted.arrive_and_wait();
                    break;
                case Rendezvous::Semaphore:
                    if (last) {
                        // 64 signals and not 63, because the last task goes on to take a permit as
                        // well.
                        for (int other = 0; other < kBlockedTasks; ++other) {
                            NoxDispatchSemaphore_signal(permits);
                        }
                    }
                    NoxDispatchSemaphore_wait(permits, NOX_DISPATCH_TIME_FOREVER);
                    break;
                case Rendezvous::SyncOntoSerialQueue:
                    // The first task holds the gate queue until the last one has started; the others queue
                    // up behind it with sync.
                    if (last) {
                        // Must come before this task's own sync: behind the held gate it could
                        // never send the permit. If the task with index 0 is itself the last, the
                        // permit is already waiting for it.
                        NoxDispatchSemaphore_signal(permits);
                    }
                    if (index == 0) {
                        NoxDispatch_sync(
                            gate, [&] { NoxDispatchSemaphore_wait(permits, NOX_DISPATCH_TIME_FOREVER); });
                    } else {
                        NoxDispatch_sync(gate, [] {});
                    }
                    break;
            }
        });
    }
    ASSERT_EQ(NoxDispatchGroup_wait(group, generousDeadline()), 0);
    EXPECT_EQ(started.load(), kBlockedTasks);
    NoxDispatchGroup_release(group);
    NoxDispatchSemaphore_release(permits);
}

INSTANTIATE_TEST_SUITE_P(Rendezvous, NoxDispatchPoolBlocking,
                         testing::Values(Rendezvous::Latch, Rendezvous::Semaphore,
                                         Rendezvous::SyncOntoSerialQueue),
                         [](const testing::TestParamInfo<Rendezvous> &info) { return describe(info.param); });

TEST(NoxDispatchPool, GrowsForBlockedTasksAndLetsIdleThreadsGo) {
    // Shortened so that idle threads leave while the test is looking; the end of the test sets it
    // to 0.
    NoxDispatch_setPoolIdleTimeout(50'000'000);
    constexpr int kTasks = 8;
    std::latch allStarted(kTasks);
    std::atomic<unsigned> countWhileBlocked{0};
    NoxDispatchGroup group = NoxDispatchGroup_create();
    for (int index = 0; index < kTasks; ++index) {
        NoxDispatchGroup_async(group, NoxDispatchQueue_getGlobal(), [&] {
            // No task gets past this until all eight are running, which takes eight threads at
            // once.
            allStarted.arrive_and_wait();
            countWhileBlocked = NoxDispatch_getPoolThreadCount();
        });
    }
    ASSERT_EQ(NoxDispatchGroup_wait(group, generousDeadline()), 0);
    // At least, not exactly: the shared pool may still have threads from earlier work.
    EXPECT_GE(countWhileBlocked.load(), static_cast<unsigned>(kTasks));

    // Threads leave in their own time after going idle, so the count is polled rather than read
    // once.
    EXPECT_TRUE(
        test_support::pollUntil([] { return NoxDispatch_getPoolThreadCount() == 0; }, kGenerousTimeout, 1ms))
        << NoxDispatch_getPoolThreadCount() << " threads left";

    // The pool starts over after its threads have gone.
    NoxDispatchSemaphore ran = NoxDispatchSemaphore_create(0);
    NoxDispatch_async(NoxDispatchQueue_getGlobal(), [ran] { NoxDispatchSemaphore_signal(ran); });
    EXPECT_EQ(NoxDispatchSemaphore_wait(ran, generousDeadline()), 0);

    NoxDispatch_setPoolIdleTimeout(0);
    NoxDispatchSemaphore_release(ran);
    NoxDispatchGroup_release(group);
}
