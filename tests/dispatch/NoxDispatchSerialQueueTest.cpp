// Serial queues: order, mutual exclusion, sync/async interplay, lifetime, isCurrent.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/dispatch/NoxDispatchTestSupport.hh"

using namespace test_support::dispatch;

// Drives serial queues from one or several threads and checks order, exclusion, reentry and
// lifetime. Tasks mostly record what they saw in variables captured by reference, so a blocking
// step (an empty sync, a join, a semaphore or a group wait) has to come before the test reads them
// or leaves their scope. Semaphores also hold a queue's first task in place, so that later
// submissions pile up behind it. Some tests release their queue while tasks are pending and rely
// on those tasks to keep it alive.
TEST(NoxDispatchSerialQueue, ConcurrentSubmittersSeeTheirOrderKeptAndTasksNeverOverlap) {
    constexpr int kSubmitters = 4;
    constexpr int kTasksEach = 2000;  // far more than a drain runs before yielding its thread
    SerialQueue queue;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> notCurrent{0};
    // Only touched from the queue's tasks: ThreadSanitizer reports any overlap as a race.
    std::vector<std::vector<int>> seen(kSubmitters);

    std::vector<std::thread> submitters;
    for (int submitter = 0; submitter < kSubmitters; ++submitter) {
        submitters.emplace_back([&, submitter] {
            for (int index = 0; index < kTasksEach; ++index) {
                NoxDispatch_async(queue, [&, submitter, index] {
                    // Raised on entry and lowered on exit: an old value other than 0 means that
                    // another task was still inside.
                    if (running.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    if (!NoxDispatchQueue_isCurrent(queue)) {
                        ++notCurrent;
                    }
                    seen[submitter].push_back(index);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (std::thread &submitter : submitters) {
        submitter.join();
    }
    // The submitters are joined, so this empty block queues behind all 8000 tasks. Once it returns
    // they have run, and `seen` can be read without a lock.
    NoxDispatch_sync(queue, [] {});

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(notCurrent.load(), 0);
    for (int submitter = 0; submitter < kSubmitters; ++submitter) {
        // The size is asserted first because the loop below indexes up to kTasksEach.
        ASSERT_EQ(seen[submitter].size(), static_cast<size_t>(kTasksEach));
        for (int index = 0; index < kTasksEach; ++index) {
            ASSERT_EQ(seen[submitter][index], index) << "submitter " << submitter;
        }
    }
}

namespace {

// Each letter is one submission from the test thread: 'a' async, 's' sync, 'n' a sync whose block
// submits one more async (which must come right after it, before anything submitted later).
struct InterleavingCase {
    // A letter's position in the string is the id that its task logs.
    const char *operations;
    bool slowFirstTask;  // keeps the queue busy so the syncs wait their turn behind a running drain
};

// Also serves as the test name suffix, where GoogleTest accepts only letters, digits and
// underscores; a busy "asasasas" becomes "asasasas_busy".
std::string describe(const InterleavingCase &c) {
    return std::string(c.operations) + (c.slowFirstTask ? "_busy" : "");
}

void PrintTo(const InterleavingCase &c, std::ostream *out) {
    *out << describe(c);
}

}  // namespace

class NoxDispatchSyncAsyncInterleaving : public testing::TestWithParam<InterleavingCase> {};

TEST_P(NoxDispatchSyncAsyncInterleaving, RunsEverythingInSubmissionOrder) {
    const std::string operations = GetParam().operations;
    SerialQueue queue;
    std::mutex logMutex;
    std::vector<int> log;
    // The lock is needed because the test thread reads the log between submissions, while tasks on
    // the queue may still be appending.
    const auto record = [&](int id) {
        std::lock_guard lock(logMutex);
        log.push_back(id);
    };
    // Compares only the beginning, since the log may already hold more than is certain. After the
    // first 'n' of "nnnn" it is {0} or {0, 1000}, depending on whether the nested async has run;
    // both start with {0}.
    const auto logPrefixMatches = [&](const std::vector<int> &expected) {
        std::lock_guard lock(logMutex);
        return log.size() >= expected.size() && std::equal(expected.begin(), expected.end(), log.begin());
    };

    std::vector<int> expected;
    for (int id = 0; id < static_cast<int>(operations.size()); ++id) {
        // Has an effect only in the 'a' branch, so a case with a slow first task must start with
        // 'a'.
        const bool slow = id == 0 && GetParam().slowFirstTask;
        switch (operations[id]) {
            case 'a':
                NoxDispatch_async(queue, [&, id, slow] {
                    if (slow) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    record(id);
                });
                expected.push_back(id);
                break;
            case 's':
                NoxDispatch_sync(queue, [&, id] { record(id); });
                expected.push_back(id);
                EXPECT_TRUE(logPrefixMatches(expected)) << "after sync " << id;
                break;
            case 'n':
                NoxDispatch_sync(queue, [&, id] {
                    record(id);
                    // The offset keeps nested ids apart from string positions, which stay below 8
                    // in the patterns used.
                    NoxDispatch_async(queue, [&, id] { record(1000 + id); });
                });
                expected.push_back(id);
                EXPECT_TRUE(logPrefixMatches(expected)) << "after sync " << id;
                // Added after the check, because the sync may return before the nested async has
                // run. It still precedes all later letters: "aanaasna" must end as 0, 1, 2, 1002,
                // 3, 4, 5, 6, 1006, 7.
                expected.push_back(1000 + id);
                break;
        }
    }
    // Waits for trailing asyncs, so that the log is complete and can be compared whole.
    NoxDispatch_sync(queue, [] {});
    std::lock_guard lock(logMutex);
    EXPECT_EQ(log, expected);
}

INSTANTIATE_TEST_SUITE_P(Patterns, NoxDispatchSyncAsyncInterleaving,
                         testing::Values(InterleavingCase{"ssss", false}, InterleavingCase{"aaasaas", false},
                                         InterleavingCase{"asasasas", true},
                                         InterleavingCase{"aanaasna", true}, InterleavingCase{"nnnn", false}),
                         [](const testing::TestParamInfo<InterleavingCase> &info) {
                             return describe(info.param);
                         });

TEST(NoxDispatchSerialQueue, SyncFromAnotherThreadWaitsForTheRunningTask) {
    SerialQueue queue;
    NoxDispatchSemaphore release = NoxDispatchSemaphore_create(0);
    std::atomic<bool> firstDone{false};
    NoxDispatch_async(queue, [&] {
        NoxDispatchSemaphore_wait(release, NOX_DISPATCH_TIME_FOREVER);
        firstDone = true;
    });
    std::atomic<bool> syncReturned{false};
    // A plain bool is enough: the block writes it before the caller's sync returns, and the test
    // reads it after joining that thread.
    bool sawFirstDone = false;
    std::thread caller([&] {
        NoxDispatch_sync(queue, [&] { sawFirstDone = firstDone.load(); });
        syncReturned = true;
    });
    // The first task cannot finish before the signal below, so neither can the sync.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(syncReturned.load());
    NoxDispatchSemaphore_signal(release);
    caller.join();
    EXPECT_TRUE(sawFirstDone);
    NoxDispatchSemaphore_release(release);
}

TEST(NoxDispatchSerialQueue, SyncsWaitingTogetherEachReturnOnceTheirOwnBlockHasRun) {
    constexpr int kCallers = 6;
    SerialQueue queue;
    NoxDispatchSemaphore release = NoxDispatchSemaphore_create(0);
    // Parks the queue until the signal below, so that the callers' syncs have something to wait
    // behind.
    NoxDispatch_async(queue, [&] { NoxDispatchSemaphore_wait(release, NOX_DISPATCH_TIME_FOREVER); });
    // Plain ints on purpose: a caller reads its own element right after its sync returns, so the
    // sync itself must make the block's write visible.
    std::vector<int> ran(kCallers, 0);
    std::atomic<int> returnedEarly{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
            // Every other caller puts a task of its own between the turns.
            if (caller % 2) NoxDispatch_async(queue, [] {});
            NoxDispatch_sync(queue, [&ran, caller] { ++ran[caller]; });
            // 0 here means that the sync returned before its own block had run, perhaps woken by
            // another caller's turn; 2 would mean that the block ran twice.
            if (ran[caller] != 1) ++returnedEarly;
        });
    }
    // The callers queue their turns behind the blocked task.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    NoxDispatchSemaphore_signal(release);
    for (std::thread &caller : callers) caller.join();
    EXPECT_EQ(returnedEarly.load(), 0);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), kCallers);
    NoxDispatchSemaphore_release(release);
}

namespace {

// How the block that syncs back onto its own queue is reached.
enum class Reentry { DirectlyFromTask, ThroughGlobalSync };

const char *describe(Reentry reentry) {
    return reentry == Reentry::DirectlyFromTask ? "DirectlyFromTask" : "ThroughGlobalSync";
}

void PrintTo(Reentry reentry, std::ostream *out) {
    *out << describe(reentry);
}

}  // namespace

class NoxDispatchSyncFromOwnQueue : public testing::TestWithParam<Reentry> {};

TEST_P(NoxDispatchSyncFromOwnQueue, RunsInlineAndWarnsOnce) {
    // The label is looked for in the warning below, which shows that the message names the queue
    // concerned.
    SerialQueue queue("reentered");
    std::thread::id taskThread;
    std::thread::id blockThread;
    bool currentInBlock = false;
    // Capturing starts before the task is submitted and ends after the flush below, because the
    // warning is printed while the task runs, possibly on another thread.
    testing::internal::CaptureStderr();
    NoxDispatch_async(queue, [&] {
        taskThread = std::this_thread::get_id();
        const auto reenter = [&] {
            NoxDispatch_sync(queue, [&] {
                blockThread = std::this_thread::get_id();
                currentInBlock = NoxDispatchQueue_isCurrent(queue);
            });
        };
        if (GetParam() == Reentry::DirectlyFromTask) {
            reenter();
        } else {
            // Here the innermost current queue is the global one, so the reentry is found only if
            // the outer serial queue is remembered too. The thread check below also needs the
            // global sync to run its block on the calling thread.
            NoxDispatch_sync(NoxDispatchQueue_getGlobal(), reenter);
        }
    });
    // Once this returns the task is over, so the two thread ids and the flag can be read without a
    // lock.
    NoxDispatch_sync(queue, [] {});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(blockThread, taskThread);
    EXPECT_TRUE(currentInBlock);
    EXPECT_EQ(countWarnings(errors), 1) << errors;
    EXPECT_NE(errors.find("reentered"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Paths, NoxDispatchSyncFromOwnQueue,
                         testing::Values(Reentry::DirectlyFromTask, Reentry::ThroughGlobalSync),
                         [](const testing::TestParamInfo<Reentry> &info) { return describe(info.param); });

TEST(NoxDispatchSerialQueue, ReleasedQueueStillRunsItsPendingTasks) {
    constexpr int kTasks = 500;
    NoxDispatchQueue queue = NoxDispatchQueue_createSerial("released");
    NoxDispatchSemaphore done = NoxDispatchSemaphore_create(0);
    // Shared with the tasks rather than captured by reference: if the ASSERT below leaves the test
    // early, tasks still pending keep a valid counter.
    auto ran = std::make_shared<std::atomic<int>>(0);
    // Keeps the queue busy for a moment, so that the release below is likely to come while tasks
    // are still pending.
    NoxDispatch_async(queue, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    for (int index = 0; index < kTasks; ++index) {
        NoxDispatch_async(queue, [queue, ran, done] {
            EXPECT_TRUE(NoxDispatchQueue_isCurrent(queue));
            EXPECT_STREQ(NoxDispatchQueue_getLabel(queue), "released");
            // fetch_add gives the old value, so only the task that finds 499 signals, and it does
            // so once.
            if (ran->fetch_add(1) + 1 == kTasks) {
                NoxDispatchSemaphore_signal(done);
            }
        });
    }
    // Drops the creator's reference. The tasks go on using the bare handle they captured, which
    // holds only as long as pending tasks keep the queue alive.
    NoxDispatchQueue_release(queue);
    ASSERT_EQ(NoxDispatchSemaphore_wait(done, generousDeadline()), 0);
    EXPECT_EQ(ran->load(), kTasks);
    NoxDispatchSemaphore_release(done);
}

TEST(NoxDispatchSerialQueue, LabelsAndCurrentQueue) {
    SerialQueue named("nox.test.named");
    NoxDispatchQueue unnamed = NoxDispatchQueue_createSerial(nullptr);
    NoxDispatchQueue global = NoxDispatchQueue_getGlobal();
    EXPECT_STREQ(NoxDispatchQueue_getLabel(named), "nox.test.named");
    EXPECT_STREQ(NoxDispatchQueue_getLabel(unnamed), "");
    EXPECT_EQ(global, NoxDispatchQueue_getGlobal());
    EXPECT_FALSE(NoxDispatchQueue_isCurrent(named));
    EXPECT_FALSE(NoxDispatchQueue_isCurrent(global));

    struct Observation {
        bool named = false, unnamed = false, global = false;
    };
    Observation inNamed, inGlobalAsync, inGlobalSync;
    // The braces fill the fields in declaration order, so these three calls must stay in the order
    // named, unnamed, global.
    const auto observe = [&](Observation &into) {
        into = {NoxDispatchQueue_isCurrent(named), NoxDispatchQueue_isCurrent(unnamed),
                NoxDispatchQueue_isCurrent(global)};
    };
    NoxDispatch_sync(named, [&] { observe(inNamed); });
    NoxDispatchSemaphore done = NoxDispatchSemaphore_create(0);
    NoxDispatch_async(global, [&] {
        observe(inGlobalAsync);
        NoxDispatchSemaphore_signal(done);
    });
    // The async task writes inGlobalAsync before it signals, so this wait has to come before the
    // checks that read it.
    ASSERT_EQ(NoxDispatchSemaphore_wait(done, generousDeadline()), 0);
    NoxDispatch_sync(global, [&] { observe(inGlobalSync); });

    EXPECT_TRUE(inNamed.named && !inNamed.unnamed && !inNamed.global);
    EXPECT_TRUE(!inGlobalAsync.named && !inGlobalAsync.unnamed && inGlobalAsync.global);
    EXPECT_TRUE(!inGlobalSync.named && !inGlobalSync.unnamed && inGlobalSync.global);
    EXPECT_FALSE(NoxDispatchQueue_isCurrent(named));

    // Retaining and releasing the global queue does nothing.
    NoxDispatchQueue_retain(global);
    NoxDispatchQueue_release(global);
    NoxDispatchQueue_release(global);
    NoxDispatch_sync(global, [] {});
    NoxDispatchQueue_release(unnamed);
    NoxDispatchSemaphore_release(done);
}

TEST(NoxDispatchSerialQueue, ManyQueuesRunSideBySideWhenTheirTasksWaitForEachOther) {
    // Each queue's single task waits until every other queue's task has started: only possible if the
    // queues do not share one thread.
    constexpr int kQueues = 48;
    std::vector<NoxDispatchQueue> queues;
    std::atomic<int> started{0};
    NoxDispatchSemaphore allStarted = NoxDispatchSemaphore_create(0);
    NoxDispatchGroup group = NoxDispatchGroup_create();
    for (int index = 0; index < kQueues; ++index) {
        queues.push_back(NoxDispatchQueue_createSerial("side-by-side"));
        NoxDispatchGroup_async(group, queues.back(), [&] {
            // The task that brings the count to 48 posts 48 permits, one for each task including
            // itself, as it goes on to the same wait as the others.
            if (started.fetch_add(1) + 1 == kQueues) {
                for (int other = 0; other < kQueues; ++other) {
                    NoxDispatchSemaphore_signal(allStarted);
                }
            }
            NoxDispatchSemaphore_wait(allStarted, NOX_DISPATCH_TIME_FOREVER);
        });
        // The group's task may still be blocked at this point; the queue has to outlive its last
        // outside reference until that task ends.
        NoxDispatchQueue_release(queues.back());
    }
    // Also protects the locals: the tasks use `started` and `allStarted` by reference, and the
    // semaphore is released below. If a queue could not get a thread, this would time out instead
    // of hanging.
    EXPECT_EQ(NoxDispatchGroup_wait(group, generousDeadline()), 0);
    EXPECT_EQ(started.load(), kQueues);
    NoxDispatchGroup_release(group);
    NoxDispatchSemaphore_release(allStarted);
}
