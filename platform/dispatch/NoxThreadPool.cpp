#include "platform/dispatch/NoxThreadPool.hh"

#include <pthread.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/dispatch/NoxDispatchTesting.hh"
#include "platform/log/NoxLog.h"

NoxThreadPool &NoxThreadPool::shared() {
    // Leaked on purpose: pool threads are detached and may still be waiting on the mutex and condition
    // variable while the process exits, so this state must outlive every static destructor.
    static NoxThreadPool *pool = new NoxThreadPool;
    return *pool;
}

void NoxThreadPool::submit(NoxPoolJob &&job) {
    enqueue(std::move(job), 0);
}

void NoxThreadPool::resubmitFromWorker(NoxPoolJob &&job) {
    enqueue(std::move(job), 1);
}

void NoxThreadPool::enqueue(NoxPoolJob &&job, unsigned spareTakers) {
    bool wake;
    bool start = false;
    bool reportCap = false;
    {
        nox::Lock lock(mutex_);
        jobs_.push_back(std::move(job));
        wake = idle_ > 0;
        // Every queued job needs a thread that will take it even if all running jobs block: an idle
        // thread, or a new one.
        if (jobs_.size() > idle_ + spareTakers) {
            if (threads_ < maxThreads) {
                ++threads_;
                start = true;
            } else if (!reportedCap_) {
                reportedCap_ = true;
                reportCap = true;
            }
        }
    }
    if (wake) {
        wakeup_.notify_one();
    }
    if (start) {
        try {
            std::thread([this] { workerMain(); }).detach();
        } catch (const std::system_error &error) {
            {
                nox::Lock lock(mutex_);
                --threads_;
            }
            NOX_LOG(NoxLogWarning,
                    "NoxDispatch could not start a pool thread (%s); the job waits for a busy one",
                    error.what());
        }
    }
    if (reportCap) {
        NOX_LOG(NoxLogWarning,
                "NoxDispatch pool reached its limit of %u threads; further jobs wait for a free thread",
                maxThreads);
    }
}

unsigned NoxThreadPool::threadCount() {
    nox::Lock lock(mutex_);
    return threads_;
}

void NoxThreadPool::setIdleTimeout(int64_t nanoseconds) {
    {
        nox::Lock lock(mutex_);
        idleTimeout_ = std::chrono::nanoseconds(nanoseconds);
    }
    wakeup_.notify_all();
}

void NoxThreadPool::workerMain() {
    pthread_setname_np(pthread_self(), "nox-dispatch");
    nox::Lock lock(mutex_);
    for (;;) {
        while (!jobs_.empty()) {
            {
                NoxPoolJob job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job.run(job);
                // The job, and whatever its block captured, is destroyed here, outside the lock.
            }
            lock.lock();
        }

        ++idle_;
        const auto idleSince = std::chrono::steady_clock::now();
        bool expired = false;
        while (jobs_.empty()) {
            // Recomputed on every wake-up so that a changed idle timeout applies to waiting threads too.
            const auto deadline = idleSince + idleTimeout_;
            if (std::chrono::steady_clock::now() >= deadline) {
                expired = true;
                break;
            }
            wakeup_.wait_until(lock.native(), deadline);
        }
        --idle_;
        if (expired) {
            --threads_;
            return;
        }
    }
}

extern "C" unsigned NoxDispatch_getPoolThreadCount(void) {
    return NoxThreadPool::shared().threadCount();
}

extern "C" void NoxDispatch_setPoolIdleTimeout(int64_t nanoseconds) {
    NoxThreadPool::shared().setIdleTimeout(nanoseconds > 0 ? nanoseconds
                                                           : NoxThreadPool::defaultIdleTimeoutNanoseconds);
}
