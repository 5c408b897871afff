// NoxDispatch_after: one timer thread holds the delayed blocks and hands each to its queue when due,
// so a waiting block never occupies a pool thread.

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/dispatch/NoxDispatchTime.hh"
#include "platform/log/NoxThreadSafety.hh"

namespace {

struct TimerEntry {
    NoxDispatchTime when;
    uint64_t sequence;  // keeps blocks due at the same time in submission order
    NoxDispatchQueue queue;
    NoxDispatchBlock block;
};

/// Heap order: the entry that is due first is on top.
bool isDueLater(const TimerEntry &a, const TimerEntry &b) {
    return a.when != b.when ? a.when > b.when : a.sequence > b.sequence;
}

/// Thread-safety: any thread schedules; `mutex_` guards the entries, the sequence and the started flag,
/// which the timer thread reads too.
class DispatchTimer {
public:
    static DispatchTimer &shared() {
        // Leaked on purpose, like the pool: the detached timer thread waits on this state until the
        // process ends.
        static DispatchTimer *timer = new DispatchTimer;
        return *timer;
    }

    void schedule(NoxDispatchTime when, NoxDispatchQueue queue, NoxDispatchBlock &&block)
        NOX_EXCLUDES(mutex_) {
        bool wake;
        {
            nox::Lock lock(mutex_);
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
            const uint64_t sequence = nextSequence_++;
            entries_.push_back(TimerEntry{when, sequence, queue, std::move(block)});
            std::push_heap(entries_.begin(), entries_.end(), isDueLater);
            // The timer thread only needs to hear about it if it is now the first one due.
            wake = entries_.front().sequence == sequence;
        }
        if (wake) {
            changed_.notify_one();
        }
    }

private:
    void run() NOX_EXCLUDES(mutex_) {
        pthread_setname_np(pthread_self(), "nox-timer");
        nox::Lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                changed_.wait(lock.native());
                continue;
            }
            const NoxDispatchTime due = entries_.front().when;
            if (NoxDispatchTime_now() < due) {
                changed_.wait_until(lock.native(), NoxDispatchTime_toDeadline(due));
                continue;
            }
            std::pop_heap(entries_.begin(), entries_.end(), isDueLater);
            {
                TimerEntry entry = std::move(entries_.back());
                entries_.pop_back();
                lock.unlock();
                NoxDispatch_async(entry.queue, std::move(entry.block));
                NoxDispatchQueue_release(entry.queue);
            }
            lock.lock();
        }
    }

    nox::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<TimerEntry> entries_ NOX_GUARDED_BY(mutex_);
    uint64_t nextSequence_ NOX_GUARDED_BY(mutex_) = 0;
    bool started_ NOX_GUARDED_BY(mutex_) = false;
};

}  // namespace

extern "C" void NoxDispatch_after(NoxDispatchTime when, NoxDispatchQueue queue, NoxDispatchBlock block) {
    if (!block || NoxDispatchTime_isForever(when)) {
        // A block due at FOREVER would never run.
        return;
    }
    if (when == NOX_DISPATCH_TIME_NOW || when <= NoxDispatchTime_now()) {
        NoxDispatch_async(queue, std::move(block));
        return;
    }
    NoxDispatchQueue_retain(queue);  // released once the block has been handed to the queue
    DispatchTimer::shared().schedule(when, queue, std::move(block));
}
