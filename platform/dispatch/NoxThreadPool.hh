#pragma once

// The thread pool behind every dispatch queue.
//
// Jobs start in the order they were submitted, on as many threads as it takes: a job submitted while
// no thread is idle gets a new thread (up to maxThreads), so jobs that block waiting for each other
// cannot starve the pool. Threads that find nothing to do for the idle timeout exit.
//
// Thread-safety: any thread; `mutex_` guards the jobs, the thread and idle counts, the cap report and
// the idle timeout.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>

#include "platform/dispatch/NoxDispatch.h"
#include "platform/log/NoxThreadSafety.hh"

/// One unit of work for the pool: `run(job)` is called on a pool thread. Global-queue tasks carry
/// their block; serial-queue drain jobs carry only their queue in `context`, so draining costs no
/// allocation. `run` is called from several threads: any pool thread, with other jobs running at once.
struct NoxPoolJob {
    void (*run)(NoxPoolJob &job) = nullptr;
    void *context = nullptr;
    NoxDispatchBlock block;
};

class NoxThreadPool {
public:
    static constexpr unsigned maxThreads = 512;
    static constexpr int64_t defaultIdleTimeoutNanoseconds = 5'000'000'000;

    /// The process-wide pool, created on first use and never destroyed.
    static NoxThreadPool &shared();

    /// Queues the job; starts a thread for it when no idle thread is left to take it.
    void submit(NoxPoolJob &&job) NOX_EXCLUDES(mutex_);
    /// Queues a job from inside a running job whose thread is about to go back for more work (a serial
    /// queue yielding after a batch). That thread counts as a taker, so no thread is started for it.
    void resubmitFromWorker(NoxPoolJob &&job) NOX_EXCLUDES(mutex_);

    unsigned threadCount() NOX_EXCLUDES(mutex_);
    /// How long a thread may idle before it exits. Waiting threads pick up a new value at once.
    void setIdleTimeout(int64_t nanoseconds) NOX_EXCLUDES(mutex_);

private:
    NoxThreadPool() = default;
    void enqueue(NoxPoolJob &&job, unsigned spareTakers) NOX_EXCLUDES(mutex_);
    void workerMain() NOX_EXCLUDES(mutex_);

    nox::Mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<NoxPoolJob> jobs_ NOX_GUARDED_BY(mutex_);
    unsigned threads_ NOX_GUARDED_BY(mutex_) = 0;
    /// Threads waiting for a job (including ones woken but not yet running again).
    unsigned idle_ NOX_GUARDED_BY(mutex_) = 0;
    bool reportedCap_ NOX_GUARDED_BY(mutex_) = false;
    std::chrono::nanoseconds idleTimeout_ NOX_GUARDED_BY(mutex_){defaultIdleTimeoutNanoseconds};
};
